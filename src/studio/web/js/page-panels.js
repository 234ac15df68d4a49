// The three folding panels: the parts list, the part sheet and the analysis strip. Each
// is open or closed through a root attribute (data-parts, data-sheet, data-analysis)
// that the style sheet reads; every element whose data-panel names a panel toggles it
// and carries its aria-expanded.
export const PANELS = ["parts", "sheet", "analysis"];

function check(name) {
  if (!PANELS.includes(name)) throw new Error(`unknown panel "${name}"`);
}

export function isPanelOpen(name) {
  check(name);
  return document.documentElement.dataset[name] === "open";
}

export function setPanelOpen(name, open) {
  check(name);
  document.documentElement.dataset[name] = open ? "open" : "closed";
  for (const element of document.querySelectorAll(`[data-panel="${name}"]`)) {
    element.setAttribute("aria-expanded", open ? "true" : "false");
  }
}

export function wirePanels(onToggle) {
  for (const name of PANELS) setPanelOpen(name, false);
  for (const element of document.querySelectorAll("[data-panel]")) {
    const name = element.dataset.panel;
    check(name);
    element.addEventListener("click", () => {
      const open = !isPanelOpen(name);
      setPanelOpen(name, open);
      onToggle?.(name, open);
    });
  }
}
