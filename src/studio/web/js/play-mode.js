// Tuning or Live mode: the switch, the stored choice and the look. In Live mode the
// editing and playing regions are dimmed by the style sheet and made inert here; the
// page's state (releasing held notes, stilling the scene) is main.js's job.
export const PLAY_MODE_STORAGE_KEY = "velmora-studio-play-mode";
export const INERT_REGIONS = ".study, .tools .editing, .parts, #sheet, #analysis, .keys";

export function storedPlayMode() {
  try {
    return globalThis.localStorage?.getItem(PLAY_MODE_STORAGE_KEY) === "on";
  } catch (error) {
    console.warn("mode preference unavailable", error);
    return false;
  }
}

export function rememberPlayMode(on) {
  try {
    globalThis.localStorage?.setItem(PLAY_MODE_STORAGE_KEY, on ? "on" : "off");
  } catch (error) {
    console.warn("mode preference not saved", error);
  }
}

function isPlayMode() {
  return document.documentElement.dataset.mode === "play";
}

// Clicking a switch button reports the chosen mode only when it differs from the current.
export function wireModeChoice(onChange) {
  for (const button of document.querySelectorAll("[data-mode-choice]")) {
    button.addEventListener("click", () => {
      const on = button.dataset.modeChoice === "play";
      if (on !== isPlayMode()) onChange(on);
    });
  }
}

export function setPlayModeLook(on) {
  document.documentElement.dataset.mode = on ? "play" : "lab";
  for (const button of document.querySelectorAll("[data-mode-choice]")) {
    button.setAttribute("aria-checked", (button.dataset.modeChoice === "play") === on ? "true" : "false");
  }
  for (const region of document.querySelectorAll(INERT_REGIONS)) region.inert = on;
}
