// The keyboard strip under the stage, the colours its keys take and the computer keys
// that play notes. The strip drawn here is a plain one of HTML keys; it offers the
// interface the page frame drives (`update(looks)`, `light(midi, on)`).
import { clear, html } from "./svg.js";
import { t } from "./i18n.js";

const LOWEST = 21;
const HIGHEST = 108;
const ESTIMATED_KEYS = new Set([42, 44, 46, 85, 87, 90, 92, 94]);
const BLACK = new Set([1, 3, 6, 8, 10]);

// Where a key's decay data came from: none (engine default), estimated or measured.
export function decayOrigin(key) {
  if (!key?.decay) return "engineDefault";
  return ESTIMATED_KEYS.has(key.midi) ? "estimated" : "measured";
}

const ORIGIN_COLOUR = { measured: "var(--board)", estimated: "var(--pedal)", engineDefault: "var(--ref)" };

function heat(values) {
  const finite = [...values.values()].filter(Number.isFinite);
  const lowest = Math.min(...finite);
  const highest = Math.max(...finite);
  const colours = new Map();
  for (const [midi, value] of values) {
    const u = highest > lowest ? (value - lowest) / (highest - lowest) : 0.5;
    colours.set(midi, `color-mix(in oklab, var(--string) ${Math.round(100 * u)}%, var(--damper))`);
  }
  return colours;
}

function mapColours(snapshot, mapName) {
  const keys = snapshot?.keys ?? [];
  if (mapName === "origin") return new Map(keys.map((k) => [k.midi, ORIGIN_COLOUR[decayOrigin(k)]]));
  if (mapName === "b") {
    return heat(new Map(keys.map((k) => [k.midi, Math.log10((k.strings[0]?.inharmonicity ?? 0) + 1e-9)])));
  }
  if (mapName === "detune") {
    return heat(
      new Map(
        keys.map((k) => {
          const cents = k.strings.map((s) => s.detune_cents);
          return [k.midi, Math.max(...cents) - Math.min(...cents)];
        }),
      ),
    );
  }
  return new Map();
}

// The look of every key: lit colour, map colour, study and selection marks.
export function keyLooks(snapshot, studyMidi, selection, mapName) {
  const colours = mapColours(snapshot, mapName);
  const looks = new Map();
  for (let midi = LOWEST; midi <= HIGHEST; midi++) {
    looks.set(midi, {
      lit: "var(--string)",
      map: colours.get(midi) ?? null,
      study: midi === studyMidi ? "var(--focus)" : null,
      selected: selection.has(midi) ? "var(--pedal)" : null,
    });
  }
  return looks;
}

export function mapLegend(name) {
  if (name === "origin") {
    return [
      ["var(--board)", t("measured")],
      ["var(--pedal)", t("estimated")],
      ["var(--ref)", t("engineDefault")],
    ];
  }
  if (name === "b" || name === "detune") {
    return [
      ["var(--damper)", "min"],
      ["var(--string)", "max"],
    ];
  }
  return [];
}

export function createKeybed(container, handlers) {
  clear(container);
  const strip = html("div", { class: "keybed" });
  const keys = new Map();
  let whiteIndex = 0;
  for (let midi = LOWEST; midi <= HIGHEST; midi++) {
    const black = BLACK.has(midi % 12);
    const key = html("div", { class: black ? "key black" : "key white", "data-midi": midi });
    if (black) key.style.setProperty("--at", String(whiteIndex));
    else whiteIndex += 1;
    keys.set(midi, key);
    strip.append(key);
  }
  strip.style.setProperty("--whites", String(whiteIndex));
  container.append(strip);

  const pressedBy = new Map();
  strip.addEventListener("pointerdown", (event) => {
    const midi = Number(event.target.closest?.(".key")?.dataset.midi);
    if (!midi) return;
    event.preventDefault();
    if (event.shiftKey) {
      handlers.toggleSelection?.(midi);
      return;
    }
    strip.setPointerCapture?.(event.pointerId);
    pressedBy.set(event.pointerId, midi);
    handlers.study?.(midi);
    handlers.press?.(midi);
  });
  const lift = (event) => {
    const midi = pressedBy.get(event.pointerId);
    if (midi === undefined) return;
    pressedBy.delete(event.pointerId);
    handlers.release?.(midi);
  };
  strip.addEventListener("pointerup", lift);
  strip.addEventListener("pointercancel", lift);

  let looks = new Map();
  const lit = new Set();
  const paint = (midi) => {
    const key = keys.get(midi);
    const look = looks.get(midi) ?? {};
    key.classList.toggle("lit", lit.has(midi));
    key.style.setProperty("--lit", look.lit ?? "var(--string)");
    key.style.setProperty("--map", look.map ?? "transparent");
    key.classList.toggle("study", Boolean(look.study));
    key.classList.toggle("selected", Boolean(look.selected));
  };
  return {
    update(next) {
      looks = next;
      for (const midi of keys.keys()) paint(midi);
    },
    light(midi, on) {
      if (!keys.has(midi)) return;
      if (on) lit.add(midi);
      else lit.delete(midi);
      paint(midi);
    },
  };
}

const LETTERS = { a: 0, w: 1, s: 2, e: 3, d: 4, f: 5, t: 6, g: 7, y: 8, h: 9, u: 10, j: 11, k: 12, o: 13, l: 14, p: 15, ";": 16 };

// The computer keys: letters play from middle C, z/x shift the octave (−3..+3), space is
// the sustain pedal. Returns a function that unhooks the listeners.
export function wireComputerKeys(handlers) {
  let octave = 0;
  const held = new Map();
  const typing = (event) => {
    const target = event.target;
    return target instanceof Element && target.matches("input, select, textarea, [contenteditable]");
  };
  const down = (event) => {
    if (typing(event) || event.metaKey || event.ctrlKey || event.altKey) return;
    if (event.code === "Space") {
      if (document.activeElement instanceof HTMLButtonElement) return;
      event.preventDefault();
      if (!event.repeat) handlers.pedal?.("sustain", true);
      return;
    }
    if (event.repeat) return;
    const letter = event.key.toLowerCase();
    if (letter === "z" || letter === "x") {
      octave = Math.max(-3, Math.min(3, octave + (letter === "x" ? 1 : -1)));
      handlers.octave?.(octave);
      return;
    }
    if (!(letter in LETTERS) || held.has(letter)) return;
    const midi = 60 + 12 * octave + LETTERS[letter];
    held.set(letter, midi);
    handlers.press?.(midi);
  };
  const up = (event) => {
    if (event.code === "Space") {
      if (typing(event) || document.activeElement instanceof HTMLButtonElement) return;
      event.preventDefault();
      handlers.pedal?.("sustain", false);
      return;
    }
    const letter = event.key.toLowerCase();
    const midi = held.get(letter);
    if (midi === undefined) return;
    held.delete(letter);
    handlers.release?.(midi);
  };
  window.addEventListener("keydown", down);
  window.addEventListener("keyup", up);
  return () => {
    window.removeEventListener("keydown", down);
    window.removeEventListener("keyup", up);
  };
}
