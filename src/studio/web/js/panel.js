// The part sheet: the selected part's head, texts, equation with its symbol tips and
// term buttons, scope, sliders, pedal and mode blocks, charts and "Try this". Sliders move
// over the snapshot's range for their parameter and send their value through `setValue`
// on release; double-click returns to the file's value.
import { clear, html } from "./svg.js";
import { formatNumber, say, t } from "./i18n.js";
import { partById } from "./parts.js";

const DECAY_OWNED = ["damping", "sustain", "loop_zero_mix"];
const RANGE_TABLE = { instrument: "instrument", bridge: "bridge", mode: "modes", string: "strings" };
const SCOPES = [
  ["string", "sString"],
  ["key", "sKey"],
  ["selection", "sSelection"],
  ["keyboard", "sKeyboard"],
];
const MODE_CONTROLS = [
  ["frequency_hz", "fₖ", "frequency"],
  ["decay_seconds", "τₖ", "decay"],
  ["gain", "Aₖ", "gain"],
];

const partColour = (id) => partById(id).colour;
const clamp = (v, low, high) => (Number.isNaN(v) ? low : Math.min(high, Math.max(low, v)));

// How a slider travels over a range: linear ranges over low..high in the range's step,
// logarithmic ranges over log10 low..log10 high in 1000 equal steps; both ways clamp.
export function sliderTravel(range) {
  const { low, high } = range;
  if (range.scale === "logarithmic") {
    const min = Math.log10(low);
    const max = Math.log10(high);
    return {
      min,
      max,
      step: (max - min) / 1000,
      toValue: (position) => clamp(10 ** position, low, high),
      toPosition: (value) => clamp(Math.log10(value), min, max),
    };
  }
  return {
    min: low,
    max: high,
    step: range.step,
    toValue: (position) => clamp(position, low, high),
    toPosition: (value) => clamp(value, low, high),
  };
}

// The value a control shows in a snapshot (the shown string, else the key's first).
export function controlValue(snapshot, control, ctx) {
  if (!snapshot) return undefined;
  switch (control.kind) {
    case "instrument":
      return snapshot.instrument?.[control.param];
    case "bridge":
      return snapshot.bridge?.[control.param];
    case "mode":
      return snapshot.modes?.[ctx.modeIndex]?.[control.param];
    case "string": {
      const key = snapshot.keys?.find((k) => k.midi === ctx.studyMidi);
      const shown = key?.strings?.[ctx.stringIndex] ?? key?.strings?.[0];
      return shown?.[control.param];
    }
    default:
      return undefined;
  }
}

function isLocked(control, key) {
  return control.kind === "string" && key?.decay != null && DECAY_OWNED.includes(control.param);
}

function sliderRow(control, label, ctx, handlers) {
  const range = ctx.snapshot.ranges[RANGE_TABLE[control.kind]][control.param];
  const travel = sliderTravel(range);
  const value = controlValue(ctx.snapshot, control, ctx);
  const fileValue = controlValue(ctx.fileSnapshot, control, ctx);
  const readout = html("output", { class: "readout", text: formatNumber(value) });
  const input = html("input", {
    type: "range",
    min: travel.min,
    max: travel.max,
    step: travel.step,
    "data-param": control.param,
    "aria-label": label,
    disabled: isLocked(control, ctx.key),
  });
  input.value = String(travel.toPosition(value ?? range.low));
  input.addEventListener("input", () => {
    readout.textContent = formatNumber(travel.toValue(Number(input.value)));
  });
  input.addEventListener("change", () => handlers.setValue(control, travel.toValue(Number(input.value))));
  input.addEventListener("dblclick", () => {
    if (typeof fileValue === "number" && Number.isFinite(fileValue)) handlers.setValue(control, fileValue);
  });
  let mark = null;
  if (typeof fileValue === "number" && Number.isFinite(fileValue)) {
    const at = (travel.toPosition(fileValue) - travel.min) / (travel.max - travel.min || 1);
    // The thumb's centre travels between half a thumb from either end of the track.
    mark = html("span", {
      class: "file-mark",
      title: t("fileValue"),
      style: `left: calc(var(--thumb) / 2 + (100% - var(--thumb)) * ${at.toFixed(4)})`,
    });
  }
  return html(
    "div",
    { class: "slider-row" },
    html("label", { class: "slider-label" }, html("span", { class: "symbol", text: control.symbol }), " ", label),
    readout,
    html("div", { class: "slider-track" }, input, mark),
  );
}

function scopeBlock(ctx, handlers) {
  const count = ctx.selection.size;
  const buttons = SCOPES.map(([scope, key]) =>
    html("button", {
      type: "button",
      class: "chip",
      "data-scope": scope,
      "aria-pressed": ctx.scope === scope ? "true" : "false",
      disabled: scope === "selection" && count === 0,
      text: scope === "selection" && count > 0 ? `${t(key)} (${count})` : t(key),
      onclick: () => handlers.setScope(scope),
    }),
  );
  const strings = ctx.key?.strings ?? [];
  const stringRow =
    ctx.scope === "string" && strings.length > 0
      ? html(
          "div",
          { class: "chips", role: "group", "aria-label": t("strings") },
          strings.map((_, i) =>
            html("button", {
              type: "button",
              class: "chip",
              "data-string": i,
              "aria-pressed": ctx.stringIndex === i ? "true" : "false",
              text: String(i + 1),
              onclick: () => handlers.setStringIndex(i),
            }),
          ),
        )
      : null;
  return html(
    "div",
    { class: "scope" },
    html("span", { class: "caption", text: t("scope") }),
    html("div", { class: "chips", role: "group" }, buttons),
    stringRow,
  );
}

function pedalBlock(ctx, handlers) {
  return html(
    "div",
    { class: "pedals" },
    html("span", { class: "caption", text: t("pedals") }),
    html(
      "div",
      { class: "chips" },
      ["soft", "sostenuto", "sustain"].map((name) =>
        html("button", {
          type: "button",
          class: "chip",
          "data-pedal": name,
          "aria-pressed": ctx.pedals[name] ? "true" : "false",
          text: t(name),
          onclick: () => handlers.pedal(name, !ctx.pedals[name]),
        }),
      ),
    ),
  );
}

function modeBlock(ctx, handlers) {
  const modes = ctx.snapshot.modes ?? [];
  const select = html(
    "select",
    { class: "mode-select", "aria-label": t("modes") },
    modes.map((mode, i) =>
      html("option", { value: i, text: `${t("mode")} ${i + 1} · ${formatNumber(mode.frequency_hz)} Hz` }),
    ),
  );
  select.value = String(ctx.modeIndex);
  select.addEventListener("change", () => handlers.setModeIndex(Number(select.value)));
  return html(
    "div",
    { class: "modes" },
    html("span", { class: "caption", text: t("modes") }),
    select,
    MODE_CONTROLS.map(([param, symbol, key]) => sliderRow({ kind: "mode", param, symbol }, t(key), ctx, handlers)),
  );
}

// Plain equation text with "^x" exponents raised (an exponent runs to the next space,
// bracket or operator).
function plainText(text) {
  const pieces = [];
  let rest = text;
  for (let match; (match = /\^([^\s()·/=+−;,]+(?:,\d+)?)/.exec(rest)); ) {
    pieces.push(rest.slice(0, match.index), html("sup", { text: match[1] }));
    rest = rest.slice(match.index + match[0].length);
  }
  pieces.push(rest);
  return pieces.filter((piece) => piece !== "");
}

function equationBlock(part, handlers) {
  const line = html("p", { class: "equation-tip", "aria-live": "polite", text: t("eqHint") });
  const show = (token) => () => {
    line.textContent = `${token.sym.replace(/^\^/, "")} — ${say(token.tip)}`;
  };
  const tokens = part.equation.map((token) => {
    if (typeof token === "string") return plainText(token);
    if (token.term) {
      return html("button", {
        type: "button",
        class: "term",
        "data-term": token.part,
        style: `--term: var(--${partColour(token.part)})`,
        text: say(token.term),
        onclick: () => handlers.selectPart(token.part),
      });
    }
    const raised = token.sym.startsWith("^");
    const symbol = html("span", {
      class: "sym",
      tabindex: 0,
      "data-sym": token.sym,
      "aria-label": `${token.sym.replace(/^\^/, "")} — ${say(token.tip)}`,
      text: raised ? token.sym.slice(1) : token.sym,
      onmouseenter: show(token),
      onfocus: show(token),
    });
    return raised ? html("sup", {}, symbol) : symbol;
  });
  return html(
    "section",
    { class: "equation-block" },
    html("h3", { text: t("equation") }),
    html("div", { class: "equation" }, tokens),
    line,
  );
}

function chartFigures(part, ctx) {
  const figures = [];
  for (const chart of part.charts ?? []) {
    const element = chart(ctx);
    if (!element) continue;
    const title = element.getAttribute("data-title");
    figures.push(html("figure", { class: "chart-figure" }, title ? html("figcaption", { text: title }) : null, element));
  }
  return figures;
}

export function renderPanel(container, ctx, handlers) {
  const part = ctx.part;
  container.style.setProperty("--part", `var(--${part.colour})`);
  container.dataset.part = part.id;
  clear(container);
  if (!ctx.snapshot) return;
  const controls = part.controls ?? [];
  const hasString = controls.some((c) => c.kind === "string");
  const locked = controls.some((c) => isLocked(c, ctx.key));
  const figures = chartFigures(part, ctx);
  const pieces = [
    html(
      "header",
      { class: "sheet-head" },
      html("span", { class: "swatch" }),
      html("h2", { text: say(part.title) }),
      html("span", { class: "sheet-key", text: ctx.key?.name ?? "" }),
    ),
    part.intro ? html("p", { class: "intro", text: say(part.intro) }) : null,
    part.note ? html("p", { class: "note", text: say(part.note) }) : null,
    part.equation?.length ? equationBlock(part, handlers) : null,
    part.listen
      ? html("section", { class: "listen" }, html("h3", { text: t("listen") }), html("p", { text: say(part.listen) }))
      : null,
    html(
      "section",
      { class: "controls" },
      html("h3", { text: t("controls") }),
      hasString ? scopeBlock(ctx, handlers) : null,
      locked ? html("p", { class: "lock", text: t("decayLock") }) : null,
      controls.map((control) => sliderRow(control, say(control.label), ctx, handlers)),
      part.pedals ? pedalBlock(ctx, handlers) : null,
      part.modes ? modeBlock(ctx, handlers) : null,
    ),
    figures.length ? html("section", { class: "charts" }, html("h3", { text: t("charts") }), figures) : null,
    part.tryIt
      ? html("section", { class: "try" }, html("h3", { text: t("tryIt") }), html("p", { text: say(part.tryIt) }))
      : null,
  ];
  container.append(...pieces.filter(Boolean));
}
