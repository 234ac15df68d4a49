// The engine's voice budget. The stored choice is sent on every page load (so a
// restarted engine gets it back) and again on every change.
export const QUALITIES = ["automatic", "full", "balanced", "light"];
export const QUALITY_STORAGE_KEY = "velmora-studio.quality";

export function storedQuality() {
  try {
    const stored = globalThis.localStorage?.getItem(QUALITY_STORAGE_KEY);
    return QUALITIES.includes(stored) ? stored : "automatic";
  } catch (error) {
    console.warn("quality preference unavailable", error);
    return "automatic";
  }
}

export function wireQuality(select, sendEdit) {
  const apply = (quality) =>
    Promise.resolve()
      .then(() => sendEdit({ type: "set_quality", quality }))
      .catch((error) => console.warn("quality not applied", error));
  const choice = storedQuality();
  select.value = choice;
  apply(choice);
  select.addEventListener("change", () => {
    const next = QUALITIES.includes(select.value) ? select.value : "automatic";
    try {
      globalThis.localStorage?.setItem(QUALITY_STORAGE_KEY, next);
    } catch (error) {
      console.warn("quality preference not saved", error);
    }
    apply(next);
  });
}
