// The played-notes overlay on the stage: the held keys' names and, for two notes, the
// interval between them. Chord names and the score are drawn into the same elements.
import { t } from "./i18n.js";

const NAMES = ["C", "C♯", "D", "E♭", "E", "F", "F♯", "G", "G♯", "A", "B♭", "B"];
const INTERVALS = [
  "unison",
  "minorSecond",
  "majorSecond",
  "minorThird",
  "majorThird",
  "perfectFourth",
  "tritone",
  "perfectFifth",
  "minorSixth",
  "majorSixth",
  "minorSeventh",
  "majorSeventh",
];

export function noteName(midi) {
  return `${NAMES[midi % 12]}${Math.floor(midi / 12) - 1}`;
}

export function createPerformanceView({ score, chord, notes }) {
  const held = new Set();
  const redraw = () => {
    const keys = [...held].sort((a, b) => a - b);
    const classes = new Set(keys.map((m) => m % 12));
    let heading = "";
    let kind = "none";
    if (classes.size === 2) {
      heading = t(INTERVALS[(keys[keys.length - 1] - keys[0]) % 12]);
      kind = "interval";
    }
    chord.textContent = heading;
    chord.dataset.kind = kind;
    notes.textContent = keys.map(noteName).join("  ");
    score.dataset.notes = String(keys.length);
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
