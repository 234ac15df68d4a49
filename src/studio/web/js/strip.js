// The analysis strip: one offline render of the key under study, analysed once and drawn
// four ways on a canvas in the current theme's colours: the spectrum of a long frame just
// after the strike, the spectrogram, the envelopes of the expected partials and the
// waveform. Everything is computed from the returned samples; nothing is modelled.
import { frameSpectrum, partialTracks, peakLevel, spectrogram } from "./analysis.js";

export const FFT_SIZE = 4096;
export const HOP = 512;
export const SPECTRUM_FROM_S = 0.02;
export const FLOOR_DB = -100;
export const PARTIALS_TRACKED = 8;
export const VIEWS = ["spectrum", "spectrogram", "envelopes", "waveform"];

const SPECTRUM_SIZE = 2 * FFT_SIZE;
const GRID = [
  [50, "50"],
  [100, "100"],
  [200, "200"],
  [500, "500"],
  [1000, "1k"],
  [2000, "2k"],
  [5000, "5k"],
  [10000, "10k"],
];
const TRACK_COLOURS = ["--string", "--string2", "--hammer", "--board", "--damper", "--pedal", "--room", "--muted"];
const FONT = "10px 'JetBrains Mono', ui-monospace, monospace";

export function analyse(render, partialFrequencies) {
  const { sampleRate, samples } = render;
  const frames = spectrogram(samples, FFT_SIZE, HOP);
  const expected = partialFrequencies.slice(0, PARTIALS_TRACKED).filter((f) => f < sampleRate / 2);
  return {
    sampleRate,
    samples,
    frames,
    expected,
    spectrum: frameSpectrum(samples, Math.round(SPECTRUM_FROM_S * sampleRate), SPECTRUM_SIZE),
    tracks: partialTracks(frames, expected, sampleRate, FFT_SIZE),
    peak: peakLevel(samples),
  };
}

// Shared mappings of a w × h drawing.
export const frequencyX = (f, w) => (Math.log10(f / 20) / Math.log10(1000)) * w;
export const levelY = (dB, h) => (1 - (Math.max(dB, FLOOR_DB) - FLOOR_DB) / -FLOOR_DB) * (h - 14) + 2;

function prepare(canvas) {
  const ratio = Math.max(1, globalThis.devicePixelRatio || 1);
  const width = Math.max(1, canvas.clientWidth);
  const height = Math.max(1, canvas.clientHeight);
  canvas.width = Math.max(1, Math.round(width * ratio));
  canvas.height = Math.max(1, Math.round(height * ratio));
  const context = canvas.getContext("2d");
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.clearRect(0, 0, width, height);
  context.font = FONT;
  return { context, width, height };
}

function palette() {
  const style = getComputedStyle(document.documentElement);
  return (name) => style.getPropertyValue(name).trim() || "#888";
}

function timeAxis(context, result, width, height, colour) {
  const seconds = result.samples.length / result.sampleRate;
  if (!(seconds > 0)) return;
  context.fillStyle = colour("--muted");
  context.textBaseline = "alphabetic";
  context.textAlign = "left";
  for (let i = 0; i * 0.5 <= seconds + 1e-9; i++) {
    const s = i * 0.5;
    context.fillText(`${s.toFixed(1)} s`, (s / seconds) * width + 2, height - 2);
  }
}

// Faint level lines every 20 dB under the spectrum and the envelopes; their labels are
// written over the drawing at the left edge, on the strip's own background.
const LEVEL_LINES = [-20, -40, -60, -80];

function levelLines(context, w, h, colour) {
  context.lineWidth = 1;
  context.strokeStyle = colour("--grid");
  for (const dB of LEVEL_LINES) {
    const y = Math.round(levelY(dB, h)) + 0.5;
    context.beginPath();
    context.moveTo(0, y);
    context.lineTo(w, y);
    context.stroke();
  }
}

function levelLabels(context, h, colour) {
  context.textAlign = "left";
  context.textBaseline = "middle";
  for (const dB of LEVEL_LINES) {
    const text = `${dB} dB`;
    const y = Math.round(levelY(dB, h)) + 0.5;
    const width = context.measureText(text).width;
    context.fillStyle = colour("--surface");
    context.globalAlpha = 0.85;
    context.fillRect(1, y - 6, width + 6, 12);
    context.globalAlpha = 1;
    context.fillStyle = colour("--muted");
    context.fillText(text, 4, y);
  }
  context.textBaseline = "alphabetic";
}

function drawSpectrum(context, result, w, h, colour) {
  levelLines(context, w, h, colour);
  context.lineWidth = 1;
  context.strokeStyle = colour("--line");
  context.fillStyle = colour("--muted");
  context.textAlign = "left";
  for (const [f, label] of GRID) {
    const x = Math.round(frequencyX(f, w)) + 0.5;
    context.beginPath();
    context.moveTo(x, 0);
    context.lineTo(x, h - 12);
    context.stroke();
    context.fillText(label, x + 2, h - 2);
  }
  const bin = result.sampleRate / SPECTRUM_SIZE;
  context.strokeStyle = colour("--string");
  context.lineWidth = 1.2;
  context.lineJoin = "round";
  context.beginPath();
  let started = false;
  for (let i = Math.ceil(20 / bin); i < result.spectrum.length; i++) {
    const x = frequencyX(i * bin, w);
    const y = levelY(result.spectrum[i], h);
    if (started) context.lineTo(x, y);
    else context.moveTo(x, y);
    started = true;
  }
  context.stroke();
  context.fillStyle = colour("--hammer");
  result.expected.forEach((f, i) => {
    const x = Math.round(frequencyX(f, w));
    context.fillRect(x, 0, 1, 6);
    context.fillText(String(i + 1), x + 3, 9);
  });
  levelLabels(context, h, colour);
}

// The bins each 2-pixel row of a spectrogram of `plot` pixels shows. A row's frequency is
// 20 · 1000^(1 − row / plot); where a row spans more than one bin (above a few hundred
// hertz) it shows the strongest bin between its own frequency and the next row's, so a
// partial between two rows' frequencies is not lost.
export function spectrogramRows(plot, sampleRate, size = FFT_SIZE) {
  const bin = sampleRate / size;
  const frequency = (row) => 20 * 1000 ** (1 - row / plot);
  const rows = [];
  for (let row = 0; row < plot; row += 2) {
    const high = Math.round(frequency(row) / bin);
    const low = Math.min(high, Math.round(frequency(row + 2) / bin) + 1);
    rows.push({ row, low, high });
  }
  return rows;
}

function drawSpectrogram(context, result, w, h, colour) {
  const frames = result.frames;
  const plot = h - 12;
  if (frames.length > 0) {
    const column = w / frames.length;
    const rows = spectrogramRows(plot, result.sampleRate);
    context.fillStyle = colour("--string");
    frames.forEach((frame, i) => {
      const x = i * column;
      for (const { row, low, high } of rows) {
        let dB = FLOOR_DB;
        for (let b = low; b <= high && b < frame.length; b++) if (frame[b] > dB) dB = frame[b];
        const alpha = Math.min(1, Math.max(0, (dB - FLOOR_DB) / -FLOOR_DB)) ** 2;
        if (alpha <= 0) continue;
        context.globalAlpha = alpha;
        context.fillRect(x, row, column + 0.5, 2);
      }
    });
    context.globalAlpha = 1;
  }
  timeAxis(context, result, w, h, colour);
}

function drawEnvelopes(context, result, w, h, colour) {
  const count = result.frames.length;
  if (count > 0) {
    levelLines(context, w, h, colour);
    context.lineJoin = "round";
    result.tracks.forEach((levels, p) => {
      context.strokeStyle = colour(TRACK_COLOURS[p % TRACK_COLOURS.length]);
      context.lineWidth = p === 0 ? 2 : 1.2;
      context.beginPath();
      levels.forEach((dB, i) => {
        const x = (i / count) * w;
        const y = levelY(dB, h);
        if (i === 0) context.moveTo(x, y);
        else context.lineTo(x, y);
      });
      context.stroke();
    });
    context.textAlign = "right";
    result.tracks.forEach((_, p) => {
      context.fillStyle = colour(TRACK_COLOURS[p % TRACK_COLOURS.length]);
      context.fillText(String(p + 1), w - 4 - (result.tracks.length - 1 - p) * 12, 11);
    });
    levelLabels(context, h, colour);
  }
  timeAxis(context, result, w, h, colour);
}

function drawWaveform(context, result, w, h, colour) {
  const samples = result.samples;
  const middle = (h - 12) / 2;
  const scale = middle / Math.max(result.peak, 1e-6);
  const span = samples.length / w;
  context.fillStyle = colour("--string");
  for (let x = 0; x < w; x++) {
    let low = 0;
    let high = 0;
    const end = Math.min(samples.length, Math.floor((x + 1) * span));
    for (let i = Math.floor(x * span); i < end; i++) {
      const s = samples[i];
      if (s < low) low = s;
      if (s > high) high = s;
    }
    context.fillRect(x, middle - high * scale, 1, Math.max(1, (high - low) * scale));
  }
  timeAxis(context, result, w, h, colour);
}

const DRAW = { spectrum: drawSpectrum, spectrogram: drawSpectrogram, envelopes: drawEnvelopes, waveform: drawWaveform };

// Draws one view of an analysis on the canvas at its displayed size; with no result the
// canvas is only cleared. The canvas's data-view/data-drawn attributes say what it shows.
export function drawView(name, canvas, result) {
  const { context, width, height } = prepare(canvas);
  canvas.dataset.view = name;
  if (!result) {
    delete canvas.dataset.drawn;
    return;
  }
  const draw = DRAW[name];
  if (!draw) throw new Error(`unknown analysis view "${name}"`);
  draw(context, result, width, height, palette());
  canvas.dataset.drawn = name;
}
