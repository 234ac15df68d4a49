// Three room sliders floating on the stage, in both modes. Each movement sends its
// value at once and records no undo step. Redrawing keeps the sliders in place (only
// texts and values change), so a snapshot reread in the middle of a drag does not take
// the slider from under the pointer.
import { clear, html } from "./svg.js";
import { t } from "./i18n.js";
import { sliderTravel } from "./panel.js";

const ROOM = [
  ["room_mix", "roomMix", (v) => `${Math.round(100 * v)}%`],
  ["room_size", "roomSize", (v) => `${v.toFixed(2)}×`],
  ["room_reverb_seconds", "roomReverb", (v) => `${v.toFixed(1)} s`],
];

const built = new WeakMap();

function build(container) {
  clear(container);
  const heading = html("h3");
  const rows = ROOM.map(([param, labelKey, format]) => {
    const row = {
      param,
      labelKey,
      format,
      label: html("span"),
      readout: html("output"),
      input: html("input", { type: "range", "data-param": param }),
      dragging: false,
      travel: null,
      hooks: null,
    };
    row.input.addEventListener("pointerdown", () => (row.dragging = true));
    for (const type of ["pointerup", "pointercancel", "change"]) {
      row.input.addEventListener(type, () => (row.dragging = false));
    }
    row.input.addEventListener("input", () => {
      const value = row.travel.toValue(Number(row.input.value));
      row.readout.textContent = row.format(value);
      row.hooks.snapshot.instrument[param] = value;
      row.hooks.send({ type: "set_instrument", parameter: param, value });
      if (param === "room_size") row.hooks.onSize?.(value);
    });
    container.append(html("label", { class: "room-row" }, row.label, row.input, row.readout));
    return row;
  });
  container.prepend(heading);
  const parts = { heading, rows };
  built.set(container, parts);
  return parts;
}

export function renderRoomControls(container, snapshot, { send, onSize }) {
  if (!snapshot) {
    clear(container);
    built.delete(container);
    return;
  }
  const parts = built.get(container) ?? build(container);
  parts.heading.textContent = t("roomControls");
  for (const row of parts.rows) {
    const range = snapshot.ranges.instrument[row.param];
    row.travel = sliderTravel(range);
    row.hooks = { snapshot, send, onSize };
    row.label.textContent = t(row.labelKey);
    row.input.setAttribute("aria-label", t(row.labelKey));
    row.input.min = String(row.travel.min);
    row.input.max = String(row.travel.max);
    row.input.step = String(row.travel.step);
    if (!row.dragging) {
      row.input.value = String(row.travel.toPosition(snapshot.instrument[row.param]));
      row.readout.textContent = row.format(snapshot.instrument[row.param]);
    }
  }
}
