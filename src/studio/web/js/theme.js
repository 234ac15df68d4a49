// Light or dark: the root's data-theme, remembered in local storage. Redrawing what
// depends on the palette (scene, keyboard, analysis) is the caller's job.
export const THEME_STORAGE_KEY = "velmora-studio-theme";

export function storedTheme() {
  try {
    return globalThis.localStorage?.getItem(THEME_STORAGE_KEY) === "light" ? "light" : "dark";
  } catch (error) {
    console.warn("theme preference unavailable", error);
    return "dark";
  }
}

export function applyTheme(theme) {
  document.documentElement.dataset.theme = theme === "light" ? "light" : "dark";
}

export function currentTheme() {
  return document.documentElement.dataset.theme === "light" ? "light" : "dark";
}

export function flipTheme() {
  const next = currentTheme() === "light" ? "dark" : "light";
  applyTheme(next);
  try {
    globalThis.localStorage?.setItem(THEME_STORAGE_KEY, next);
  } catch (error) {
    console.warn("theme preference not saved", error);
  }
  return next;
}
