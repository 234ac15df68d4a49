// Three room sliders floating on the stage, in both modes. Each movement sends its
// value at once and records no undo step.
import { clear, html } from "./svg.js";
import { t } from "./i18n.js";
import { sliderTravel } from "./panel.js";

const ROOM = [
  ["room_mix", "roomMix", (v) => `${Math.round(100 * v)}%`],
  ["room_size", "roomSize", (v) => `${v.toFixed(2)}×`],
  ["room_reverb_seconds", "roomReverb", (v) => `${v.toFixed(1)} s`],
];

export function renderRoomControls(container, snapshot, { send, onSize }) {
  clear(container);
  if (!snapshot) return;
  container.append(html("h3", { text: t("roomControls") }));
  for (const [param, labelKey, format] of ROOM) {
    const range = snapshot.ranges.instrument[param];
    const travel = sliderTravel(range);
    const readout = html("output", { text: format(snapshot.instrument[param]) });
    const input = html("input", {
      type: "range",
      min: travel.min,
      max: travel.max,
      step: travel.step,
      "data-param": param,
      "aria-label": t(labelKey),
    });
    input.value = String(travel.toPosition(snapshot.instrument[param]));
    input.addEventListener("input", () => {
      const value = travel.toValue(Number(input.value));
      readout.textContent = format(value);
      snapshot.instrument[param] = value;
      send({ type: "set_instrument", parameter: param, value });
      if (param === "room_size") onSize?.(value);
    });
    container.append(html("label", { class: "room-row" }, html("span", { text: t(labelKey) }), input, readout));
  }
}
