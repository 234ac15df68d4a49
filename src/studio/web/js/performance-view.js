// The played-notes overlay on the stage: the held keys named as a chord (or, for two
// notes no chord explains, the interval between them), the notes spelled with their
// octaves, and one bar of score.
import { t } from "./i18n.js";
import { INTERVAL_KEYS, intervalOf, nameChord, noteText } from "./chords.js";
import { drawScore } from "./score.js";

// The heading for these keys: {kind: "chord" | "interval" | "none", text} and the notes'
// text, spelled as the chord spells them.
export function describeHeld(midis) {
  const keys = [...new Set(midis)].sort((a, b) => a - b);
  const chord = nameChord(keys);
  const notes = keys.map((midi) => {
    const spelled = chord.spelling(midi);
    return `${noteText(spelled)}${spelled.octave}`;
  });
  let heading = { kind: "none", text: "" };
  if (chord.symbol) heading = { kind: "chord", text: chord.symbol };
  else {
    const interval = intervalOf(keys);
    if (interval !== null) heading = { kind: "interval", text: t(INTERVAL_KEYS[interval]) };
  }
  return { keys, heading, notes: notes.join("  "), spelling: chord.spelling };
}

export function createPerformanceView({ score, chord, notes }) {
  const held = new Set();
  const redraw = () => {
    const shown = describeHeld([...held]);
    chord.textContent = shown.heading.text;
    chord.dataset.kind = shown.heading.kind;
    notes.textContent = shown.notes;
    drawScore(score, shown.keys, shown.spelling);
  };
  return {
    press(midi) {
      held.add(midi);
      redraw();
    },
    release(midi) {
      held.delete(midi);
      redraw();
    },
    releaseAll() {
      held.clear();
      redraw();
    },
    redraw,
  };
}
