// Small SVG charts drawn from the live numbers: a line chart and a bar chart in one
// frame (view box 340 × 150), with grid, ticks, axis labels, legends and tooltips, in
// the colour tokens of the page.
import { L, say } from "./i18n.js";
import {
  beatHz,
  boardResponse,
  comb,
  hammerPulse,
  hammerSpeed,
  inharmonicCents,
  logSpace,
  loopDbPerSecond,
  noteFrequency,
  partialRatio,
  pulseStepSeconds,
  roomLevel,
} from "./physics.js";
import { svg } from "./svg.js";

export const WIDTH = 340;
export const HEIGHT = 150;
export const PAD = { left: 40, right: 10, top: 10, bottom: 26 };
const PLOT_WIDTH = WIDTH - PAD.left - PAD.right;
const PLOT_HEIGHT = HEIGHT - PAD.top - PAD.bottom;
const LEGEND_STEP = 92;
// The advance of one character of the charts' 9-unit monospaced figures.
const CHAR_WIDTH = 5.4;
const LOWEST_MIDI = 21;

const stripZeros = (text) => (text.includes(".") ? text.replace(/\.?0+$/, "") : text);

// A tick label: thousands as "k" with one decimal, tiny magnitudes in exponential form,
// otherwise at most two decimals; trailing zeros dropped.
export function formatTick(value) {
  const magnitude = Math.abs(value);
  if (magnitude >= 1000) return `${stripZeros((value / 1000).toFixed(1))}k`;
  if (magnitude > 0 && magnitude < 0.01) return value.toExponential(0).replace("e+", "e");
  const text = stripZeros(value.toFixed(2));
  return text === "-0" ? "0" : text;
}

// Ticks from 0 to max in a step of 1, 2 or 5 times a power of ten, at most about three
// steps; [0] when max is not a positive number.
export function niceTicks(max) {
  if (!(max > 0) || !Number.isFinite(max)) return [0];
  const base = 10 ** Math.floor(Math.log10(max / 3));
  const step = [1, 2, 5, 10].map((m) => m * base).find((s) => s >= max / 3);
  const ticks = [];
  for (let i = 0; i * step <= max * 1.0001; i++) ticks.push(Number((i * step).toPrecision(12)));
  return ticks;
}

const colourOf = (token) => `var(--${token ?? "text"})`;

// A series' stroke as an inline style, so that it wins over the page's rules for icons.
const strokeStyle = (series) =>
  `fill: none; stroke: ${colourOf(series.colour)}; stroke-width: ${series.width ?? 1.6}px;` +
  (series.dashed ? " stroke-dasharray: 4 3;" : "") +
  " stroke-linejoin: round; stroke-linecap: round";

// Maps an axis {min, max, log?} onto [from, to].
function scaler(axis, from, to) {
  if (axis.log) {
    const low = Math.log10(axis.min);
    const span = Math.log10(axis.max) - low || 1;
    return (v) => from + ((Math.log10(v) - low) / span) * (to - from);
  }
  const span = axis.max - axis.min || 1;
  return (v) => from + ((v - axis.min) / span) * (to - from);
}

const clampTo = (axis, v) => Math.min(axis.max, Math.max(axis.min, v));
const inside = (axis, v) => v >= axis.min && v <= axis.max && (!axis.log || v > 0);
const round = (v) => Math.round(v * 100) / 100;

// Whether a y tick label at height `at` stays clear of the y label at the top left: a
// long label ("cents") would otherwise run into the top tick's figures.
function clearOfYLabel(label, text, at) {
  if (!label) return true;
  const labelRight = 2 + label.length * CHAR_WIDTH + 3;
  const tickLeft = PAD.left - 5 - text.length * CHAR_WIDTH;
  return at >= PAD.top + 8 || labelRight <= tickLeft;
}

function frame(title, x, y) {
  const sx = scaler(x, PAD.left, WIDTH - PAD.right);
  const sy = scaler(y, HEIGHT - PAD.bottom, PAD.top);
  const base = HEIGHT - PAD.bottom;
  const pieces = [
    svg("title", { text: title }),
    svg(
      "g",
      { class: "grid" },
      (x.ticks ?? []).filter((v) => inside(x, v)).map((v) => {
        const at = round(sx(v));
        return svg("line", { x1: at, x2: at, y1: PAD.top, y2: base });
      }),
      (y.ticks ?? []).filter((v) => inside(y, v)).map((v) => {
        const at = round(sy(v));
        return svg("line", { x1: PAD.left, x2: WIDTH - PAD.right, y1: at, y2: at });
      }),
    ),
    svg("line", { class: "axis", x1: PAD.left, x2: WIDTH - PAD.right, y1: base, y2: base }),
    svg(
      "g",
      { class: "ticks" },
      (x.ticks ?? []).filter((v) => inside(x, v)).map((v) =>
        svg("text", { x: round(sx(v)), y: base + 12, "text-anchor": "middle", text: formatTick(v) }),
      ),
      (y.ticks ?? [])
        .filter((v) => inside(y, v) && clearOfYLabel(y.label, formatTick(v), sy(v)))
        .map((v) => svg("text", { x: PAD.left - 5, y: round(sy(v)) + 3, "text-anchor": "end", text: formatTick(v) })),
    ),
    x.label ? svg("text", { class: "label", x: WIDTH - PAD.right, y: HEIGHT - 2, "text-anchor": "end", text: x.label }) : null,
    y.label ? svg("text", { class: "label", x: 2, y: PAD.top - 1, text: y.label }) : null,
  ];
  const element = svg("svg", {
    class: "chart",
    viewBox: `0 0 ${WIDTH} ${HEIGHT}`,
    role: "img",
    "aria-label": title,
    "data-title": title,
  });
  return { element, pieces, sx, sy };
}

// One entry per labelled series: a short line and the label, along the top of the plot
// (from the left, or from the right when `legend` is "right").
function legendOf(series, legend) {
  const labelled = series.filter((s) => s.label);
  if (!legend || labelled.length === 0) return null;
  const fromRight = legend === "right";
  const start = fromRight ? WIDTH - PAD.right - labelled.length * LEGEND_STEP + 6 : PAD.left + 8;
  const y = PAD.top + 9;
  return svg(
    "g",
    { class: "legend" },
    labelled.map((s, i) => {
      const x = start + i * LEGEND_STEP;
      return svg(
        "g",
        {},
        svg("line", { x1: x, x2: x + 14, y1: y - 3, y2: y - 3, style: strokeStyle(s) }),
        svg("text", { x: x + 18, y, text: s.label }),
      );
    }),
  );
}

// Series of [x, y] points as paths. Points without a finite y or outside the x axis are
// left out; y is held inside its axis.
export function lineChart({ title, x, y, series, legend }) {
  const chart = frame(title, x, y);
  const paths = series.map((s) => {
    const kept = s.points.filter(([px, py]) => py !== null && Number.isFinite(py) && inside(x, px));
    if (kept.length === 0) return null;
    const d = kept
      .map(([px, py], i) => `${i === 0 ? "M" : "L"}${round(chart.sx(px))} ${round(chart.sy(clampTo(y, py)))}`)
      .join("");
    return svg(
      "path",
      { class: "series", d, style: strokeStyle(s) },
      s.label ? svg("title", { text: s.label }) : null,
    );
  });
  chart.element.append(...chart.pieces.filter(Boolean), ...paths.filter(Boolean));
  const key = legendOf(series, legend);
  if (key) chart.element.append(key);
  return chart.element;
}

// Bars from the zero line when it lies inside the y axis, otherwise from the axis
// minimum (so levels in dB rise from the floor), to the value held inside the axis;
// each bar carries its tooltip.
export function barChart({ title, x, y, bars }) {
  const chart = frame(title, x, y);
  // A bar takes 60 % of its slot; an axis of whole numbers wider than the bar count
  // (keys along the keyboard) keeps a slot per number, so sparse bars do not overlap.
  const slots = Math.max(1, bars.length, x.log ? 0 : Math.floor(x.max - x.min));
  const width = Math.max(3, (PLOT_WIDTH / slots) * 0.6);
  const baseValue = y.min < 0 && y.max > 0 ? 0 : y.min;
  const base = chart.sy(baseValue);
  const rects = bars
    .filter((bar) => Number.isFinite(bar.value) && inside(x, bar.x))
    .map((bar) => {
      const top = chart.sy(clampTo(y, bar.value));
      const rising = top <= base;
      const height = Math.max(0.5, Math.abs(base - top));
      return svg(
        "rect",
        {
          class: "bar",
          x: round(chart.sx(bar.x) - width / 2),
          y: round(rising ? base - height : base),
          width: round(width),
          height: round(height),
          rx: 1.5,
          fill: colourOf(bar.colour),
          "fill-opacity": bar.faint ? 0.35 : undefined,
        },
        bar.label ? svg("title", { text: bar.label }) : null,
      );
    });
  if (baseValue !== y.min) {
    const at = round(base);
    rects.unshift(svg("line", { class: "zero", x1: PAD.left, x2: WIDTH - PAD.right, y1: at, y2: at }));
  }
  chart.element.append(...chart.pieces.filter(Boolean), ...rects);
  return chart.element;
}

// ---------------------------------------------------------------------------------------
// The parts' charts. Each takes the page context and returns one chart, or nothing when
// the key under study gives it nothing to show.

const DB_TICKS = [-60, -40, -20, 0];
const OCTAVE_TICKS = [24, 36, 48, 60, 72, 84, 96, 108];
const dB = (amplitude) => 20 * Math.log10(Math.max(amplitude, 1e-3));
const fixed = (value, digits) => value.toFixed(digits);
const fixedPt = (value, digits) => value.toFixed(digits).replace(".", ",");
const keyIndex = (ctx) => ctx.studyMidi - LOWEST_MIDI;

function shownString(ctx) {
  const strings = ctx.key?.strings ?? [];
  return strings[ctx.stringIndex] ?? strings[0];
}

// Evenly spaced values from `from` to `to` inclusive.
function span(from, to, count) {
  return Array.from({ length: count }, (_, i) => from + ((to - from) * i) / (count - 1));
}

export function partialsChart(ctx) {
  const partials = ctx.model?.partials(keyIndex(ctx)) ?? [];
  if (partials.length === 0) return null;
  const count = partials.length;
  return barChart({
    title: say(L("Parciais no ataque", "Partials at the strike")),
    x: { min: 0.5, max: count + 0.5, ticks: [1, 4, 8, 12].filter((n) => n <= count), label: "n" },
    y: { min: -60, max: 0, ticks: DB_TICKS, label: "dB" },
    bars: partials.map((p) => ({
      x: p.n,
      value: dB(p.amplitude),
      colour: "string",
      label: `${p.n}: ${fixed(dB(p.amplitude), 1)} dB`,
    })),
  });
}

export function velocityChart(ctx) {
  const gamma = ctx.snapshot?.instrument?.velocity_curve_exponent;
  if (!Number.isFinite(gamma)) return null;
  const curve = (exponent) => span(0, 128, 65).map((v) => [v, hammerSpeed(v / 127, exponent)]);
  return lineChart({
    title: say(L("Do toque à velocidade do martelo", "Touch to hammer speed")),
    x: { min: 0, max: 127, ticks: [0, 32, 64, 96, 127], label: "MIDI vel" },
    y: { min: 0, max: 4.8, ticks: [0, 2, 4], label: "m/s" },
    series: [
      { points: curve(1), colour: "ref", dashed: true, label: "γ = 1" },
      { points: curve(gamma), colour: "muted", width: 2.2, label: `γ = ${fixed(gamma, 2)}` },
    ],
    legend: true,
  });
}

const BLOWS = [
  [0.25, "pp", "ref"],
  [0.55, "mf", "muted"],
  [0.95, "ff", "hammer"],
];

export function hammerForceChart(ctx) {
  const string = shownString(ctx);
  const gamma = ctx.snapshot?.instrument?.velocity_curve_exponent ?? 1;
  if (!string) return null;
  const pulses = BLOWS.map(([velocity, label, colour]) => ({
    force: hammerPulse(string, hammerSpeed(velocity, gamma)),
    label,
    colour,
  }));
  const longest = Math.max(...pulses.map((p) => p.force.length)) * pulseStepSeconds * 1000;
  const peak = Math.max(...pulses.flatMap((p) => p.force.filter(Number.isFinite)), 0);
  const xMax = 1.05 * longest || 1;
  const yMax = 1.1 * peak || 1;
  return lineChart({
    title: say(L("Força do martelo no tempo", "Hammer force over time")),
    x: { min: 0, max: xMax, ticks: niceTicks(xMax), label: "ms" },
    y: { min: 0, max: yMax, ticks: niceTicks(yMax), label: "N" },
    series: pulses.map(({ force, label, colour }) => {
      const every = Math.max(1, Math.ceil(force.length / 120));
      const points = [];
      for (let i = 0; i < force.length; i += every) points.push([i * pulseStepSeconds * 1000, force[i]]);
      const last = force.length - 1;
      if (last % every !== 0) points.push([last * pulseStepSeconds * 1000, force[last]]);
      return { points, colour, label, width: label === "ff" ? 2 : 1.6 };
    }),
    legend: "right",
  });
}

export function combChart(ctx) {
  const beta = shownString(ctx)?.strike_position;
  if (!Number.isFinite(beta)) return null;
  return barChart({
    title: say(L("Pente do ponto de ataque |sin(nπβ)|", "Strike-point comb |sin(nπβ)|")),
    x: { min: 0.5, max: 24.5, ticks: [1, 8, 16, 24], label: "n" },
    y: { min: -40, max: 0, ticks: [-40, -20, 0], label: "dB" },
    bars: Array.from({ length: 24 }, (_, i) => {
      const n = i + 1;
      const level = dB(comb(n, beta) * n);
      return { x: n, value: level, colour: "hammer", label: `${n}: ${fixed(level, 1)} dB` };
    }),
  });
}

export function inharmonicityChart(ctx) {
  const B = shownString(ctx)?.inharmonicity;
  if (!Number.isFinite(B)) return null;
  const yMax = Math.max(5, 1.1 * inharmonicCents(16, B));
  return lineChart({
    title: say(L("Quanto cada parcial sobe (cents)", "How sharp each partial is (cents)")),
    x: { min: 1, max: 16, ticks: [1, 4, 8, 12, 16], label: "n" },
    y: { min: 0, max: yMax, ticks: niceTicks(yMax), label: "cents" },
    series: [{ points: span(1, 16, 16).map((n) => [n, inharmonicCents(n, B)]), colour: "string", width: 2 }],
  });
}

export function decayChart(ctx) {
  const block = ctx.key?.decay;
  const harmonics = block?.harmonics ?? [];
  if (harmonics.length === 0) return null;
  const points = (rates) => harmonics.map((h, i) => [h, rates?.[i]]);
  const rates = [...(block.prompt_db_s ?? []), ...(block.slow_db_s ?? [])].filter(Number.isFinite);
  const xMax = Math.max(2, ...harmonics.filter(Number.isFinite));
  const yMax = Math.max(1, 1.1 * Math.max(0, ...rates));
  return lineChart({
    title: say(L("A queda de cada parcial (calibrada)", "Each partial’s decay (calibrated)")),
    x: { min: 1, max: xMax, ticks: harmonics, label: "n" },
    y: { min: 0, max: yMax, ticks: niceTicks(yMax), label: "dB/s" },
    series: [
      { points: points(block.prompt_db_s), colour: "string", width: 2, label: say(L("rápida", "prompt")) },
      { points: points(block.slow_db_s), colour: "string2", dashed: true, label: say(L("lenta", "slow")) },
    ],
    legend: true,
  });
}

export function detuneChart(ctx) {
  const strings = ctx.key?.strings ?? [];
  if (strings.length === 0) return null;
  const cents = strings.map((s) => (Number.isFinite(s.detune_cents) ? s.detune_cents : 0));
  const limit = Math.max(2, ...cents.map(Math.abs));
  const spread = Math.max(...cents) - Math.min(...cents);
  const beat = beatHz(noteFrequency(ctx.studyMidi), spread);
  const half = niceTicks(limit).filter((v) => v > 0);
  return barChart({
    title: say(
      L(`Desafinação por corda · batimento ${fixedPt(beat, 2)} Hz`, `Detune per string · beat ${fixed(beat, 2)} Hz`),
    ),
    x: {
      min: 0.5,
      max: strings.length + 0.5,
      ticks: strings.map((_, i) => i + 1),
      label: say(L("corda", "string")),
    },
    y: { min: -limit, max: limit, ticks: [...half.map((v) => -v).reverse(), 0, ...half], label: "cents" },
    bars: cents.map((c, i) => ({
      x: i + 1,
      value: c,
      colour: "string2",
      label: say(L(`corda ${i + 1}: ${fixedPt(c, 2)} cents`, `string ${i + 1}: ${fixed(c, 2)} cents`)),
    })),
  });
}

export function damperChart(ctx) {
  const strength = ctx.snapshot?.instrument?.damper_strength;
  if (!Number.isFinite(strength) || !ctx.key) return null;
  const rate = loopDbPerSecond(1 - strength, noteFrequency(ctx.studyMidi));
  const xMax = Math.min(500, Math.max(20, (60 / rate) * 1000 * 1.2));
  const name = ctx.key.name;
  return lineChart({
    title: say(
      L(`Ao soltar ${name}: ${fixed(rate, 0)} dB/s`, `After releasing ${name}: ${fixed(rate, 0)} dB/s`),
    ),
    x: { min: 0, max: xMax, ticks: niceTicks(xMax), label: "ms" },
    y: { min: -60, max: 0, ticks: DB_TICKS, label: "dB" },
    series: [{ points: span(0, xMax, 80).map((t) => [t, (-rate * t) / 1000]), colour: "damper", width: 2 }],
  });
}

const SYMPATHY_PARTIALS = 10;
const SYMPATHY_CENTS = 12;

// How many of the first ten partials of `study` lie within 12 cents of one of the first
// ten partials of `other`, each key's partials from its first string's B.
export function sharedPartials(study, other) {
  const partialsOf = (key) => {
    const f0 = noteFrequency(key.midi);
    const B = key.strings?.[0]?.inharmonicity ?? 0;
    return span(1, SYMPATHY_PARTIALS, SYMPATHY_PARTIALS).map((n) => f0 * partialRatio(n, B));
  };
  const theirs = partialsOf(other);
  return partialsOf(study).filter((f) =>
    theirs.some((g) => Math.abs(1200 * Math.log2(f / g)) <= SYMPATHY_CENTS),
  ).length;
}

export function sympathyChart(ctx) {
  const study = ctx.key;
  if (!study) return null;
  const bars = [];
  for (const other of ctx.snapshot?.keys ?? []) {
    if (other.midi === study.midi) continue;
    const count = sharedPartials(study, other);
    if (count > 0) bars.push({ x: other.midi, value: count, colour: "pedal", label: `${other.name}: ${count}` });
  }
  return barChart({
    title: say(L(`Teclas que partilham parciais com ${study.name}`, `Keys sharing partials with ${study.name}`)),
    x: { min: 20, max: 109, ticks: OCTAVE_TICKS, label: "MIDI" },
    y: { min: 0, max: 8, ticks: [0, 2, 4, 6, 8], label: "#" },
    bars,
  });
}

export function boardChart(ctx) {
  const modes = ctx.snapshot?.modes ?? [];
  if (modes.length === 0) return null;
  const frequencies = logSpace(20, 5000, 240);
  const levels = boardResponse(modes, frequencies);
  const count = modes.length;
  const chosen = modes[ctx.modeIndex]?.frequency_hz;
  return lineChart({
    title: say(L(`Resposta do tampo · ${count} modos`, `Soundboard response · ${count} modes`)),
    x: { min: 20, max: 5000, log: true, ticks: [50, 100, 200, 500, 1000, 2000, 5000], label: "Hz" },
    y: { min: -60, max: 0, ticks: DB_TICKS, label: "dB" },
    series: [
      // The mode the sliders edit, as a faint upright line.
      { points: chosen ? [[chosen, -60], [chosen, 0]] : [], colour: "ref", dashed: true, width: 1 },
      { points: frequencies.map((f, i) => [f, levels[i]]), colour: "board", width: 1.8 },
    ],
  });
}

export function roomChart(ctx) {
  const instrument = ctx.snapshot?.instrument;
  const bass = instrument?.room_reverb_seconds;
  const treble = instrument?.room_treble_reverb_seconds;
  const predelay = (instrument?.room_predelay_milliseconds ?? 0) / 1000;
  if (!(bass > 0) || !(treble > 0)) return null;
  const xMax = 1.1 * Math.max(bass, treble) + predelay;
  const times = span(0, xMax, 80);
  return lineChart({
    title: say(L("Cauda da sala", "Room tail")),
    x: { min: 0, max: xMax, ticks: niceTicks(xMax), label: "s" },
    y: { min: -60, max: 0, ticks: DB_TICKS, label: "dB" },
    series: [
      { points: times.map((t) => [t, roomLevel(t, bass, predelay)]), colour: "room", width: 2, label: say(L("graves", "bass")) },
      {
        points: times.map((t) => [t, roomLevel(t, treble, predelay)]),
        colour: "room",
        dashed: true,
        label: say(L("agudos", "treble")),
      },
    ],
    legend: "right",
  });
}
