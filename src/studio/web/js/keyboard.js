// The colours the keyboard strip's keys take, the legend of its colour maps and the
// computer keys that play notes. The strip itself is drawn by keybed.js.
import { t } from "./i18n.js";

export { createKeybed } from "./keybed.js";

const LOWEST = 21;
const HIGHEST = 108;
const ESTIMATED_KEYS = new Set([42, 44, 46, 85, 87, 90, 92, 94]);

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

// Letters to semitones above the base key (middle C, shifted by whole octaves).
export const LETTERS = { a: 0, w: 1, s: 2, e: 3, d: 4, f: 5, t: 6, g: 7, y: 8, h: 9, u: 10, j: 11, k: 12, o: 13, l: 14, p: 15, ";": 16 };
export const BASE_KEY = 60;
export const OCTAVE_RANGE = 3;

// What the computer keys mean, apart from the page: `down(key, repeat)` and `up(key)`
// take the event's key text and return the action, or null. Each letter remembers the
// key it pressed, so a change of octave while it is held still releases the right note.
// Keys beyond the keyboard are asked for all the same; the server decides.
export function computerKeys() {
  let octave = 0;
  const held = new Map();
  return {
    get octave() {
      return octave;
    },
    down(key, repeat) {
      if (key === " ") return repeat ? null : { pedal: "sustain", down: true };
      if (repeat) return null;
      const letter = key.toLowerCase();
      if (letter === "z" || letter === "x") {
        octave = Math.max(-OCTAVE_RANGE, Math.min(OCTAVE_RANGE, octave + (letter === "x" ? 1 : -1)));
        return { octave };
      }
      if (!Object.hasOwn(LETTERS, letter) || held.has(letter)) return null;
      const midi = BASE_KEY + 12 * octave + LETTERS[letter];
      held.set(letter, midi);
      return { press: midi };
    },
    up(key) {
      if (key === " ") return { pedal: "sustain", down: false };
      const letter = key.toLowerCase();
      const midi = held.get(letter);
      if (midi === undefined) return null;
      held.delete(letter);
      return { release: midi };
    },
  };
}

// The computer keys on the window: presses are ignored while typing in a field or with
// Meta, Ctrl or Alt held; space (the sustain pedal) also while a button has the focus, and its
// default action is suppressed. Returns a function that unhooks the listeners.
export function wireComputerKeys(handlers) {
  const keys = computerKeys();
  const ignored = (event) => {
    if (event.metaKey || event.ctrlKey || event.altKey) return true;
    const target = event.target;
    if (target instanceof Element && target.matches("input, select, textarea, [contenteditable]")) return true;
    return event.key === " " && document.activeElement instanceof HTMLButtonElement;
  };
  const act = (event, action) => {
    if (event.key === " ") event.preventDefault();
    if (!action) return;
    if ("pedal" in action) handlers.pedal?.(action.pedal, action.down);
    else if ("octave" in action) handlers.octave?.(action.octave);
    else if ("press" in action) handlers.press?.(action.press);
    else handlers.release?.(action.release);
  };
  const down = (event) => {
    if (!ignored(event)) act(event, keys.down(event.key, event.repeat));
  };
  // A letter's release always goes through, so a note is not left hanging when the
  // focus or a modifier changed while it was held.
  const up = (event) => {
    if (event.key !== " " || !ignored(event)) act(event, keys.up(event.key));
  };
  window.addEventListener("keydown", down);
  window.addEventListener("keyup", up);
  return () => {
    window.removeEventListener("keydown", down);
    window.removeEventListener("keyup", up);
  };
}
