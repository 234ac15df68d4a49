// One bar of piano score for the held keys: the grand staff with its brace, clefs and
// bar lines, a notehead per key (side by side where two keys a step apart would
// overlap), ledger lines, and the sharps and flats in columns that keep clear of each
// other. Positions are in view-box units (200 × 180, a staff space is 10).
import { clear, svg } from "./svg.js";
import { accidentalSign } from "./chords.js";

export const VIEW = { width: 200, height: 180 };
export const SPACE = 10;
export const HALF = SPACE / 2;
export const STAFF_FROM = 16;
export const STAFF_TO = 196;
export const TREBLE = { bottom: 80, step: 30 }; // bottom line E4
export const BASS = { bottom: 160, step: 18 }; // bottom line G2
export const LINES = 5;
export const NOTE_X = 122;
export const HEAD = { rx: 6.4, ry: 4.6, tilt: -20 };
export const SIDE_X = NOTE_X + 2 * HEAD.rx - 1;
export const LEDGER_HALF = 10;
export const ACCIDENTAL = { gap: 17, column: 11, clearance: 6 * HALF, drop: 6 };
export const MIDDLE_C = 60;
const TOP_OFFSET = 2 * (LINES - 1); // the top line's offset from the bottom line

export const diatonicStep = ({ letter, octave }) => octave * 7 + letter;

// Where every distinct key goes: staff, offset in steps from that staff's bottom line,
// notehead centre, ledger line heights, and its accidental (text and position) if
// altered. Keys come back in ascending order.
export function placeNotes(midis, spelling) {
  const keys = [...new Set(midis)].sort((a, b) => a - b);
  let previous = null;
  const notes = keys.map((midi) => {
    const spelled = spelling(midi);
    const staff = midi >= MIDDLE_C ? TREBLE : BASS;
    const offset = diatonicStep(spelled) - staff.step;
    const y = staff.bottom - offset * HALF;
    const cluster = previous && previous.staff === staff && previous.x === NOTE_X && offset === previous.offset + 1;
    const x = cluster ? SIDE_X : NOTE_X;
    const ledgers = [];
    for (let at = -2; at >= offset; at -= 2) ledgers.push(staff.bottom - at * HALF);
    for (let at = TOP_OFFSET + 2; at <= offset; at += 2) ledgers.push(staff.bottom - at * HALF);
    const note = { midi, spelled, staff, treble: staff === TREBLE, offset, x, y, ledgers, accidental: null };
    previous = note;
    return note;
  });

  // Accidentals from the top note down: the first column whose lowest sign so far is
  // far enough above, else a new column further left.
  const columns = [];
  for (const note of [...notes].reverse()) {
    if (note.spelled.alter === 0) continue;
    let column = columns.findIndex((lowest) => note.y - lowest >= ACCIDENTAL.clearance);
    if (column < 0) {
      column = columns.length;
      columns.push(note.y);
    } else {
      columns[column] = note.y;
    }
    const text = accidentalSign(note.spelled.alter);
    note.accidental = { text, column, x: NOTE_X - ACCIDENTAL.gap - ACCIDENTAL.column * column, y: note.y + ACCIDENTAL.drop };
  }
  return notes;
}

const lineY = (staff, index) => staff.bottom - index * SPACE;

function emptyBar() {
  const top = lineY(TREBLE, LINES - 1);
  const bottom = BASS.bottom;
  const middle = (top + bottom) / 2;
  const parts = [];
  for (const staff of [TREBLE, BASS]) {
    for (let i = 0; i < LINES; i++) {
      parts.push(svg("line", { class: "staff-line", x1: STAFF_FROM, x2: STAFF_TO, y1: lineY(staff, i), y2: lineY(staff, i) }));
    }
  }
  for (const [x, final] of [[STAFF_FROM, false], [192, false], [STAFF_TO, true]]) {
    parts.push(svg("line", { class: final ? "bar-line final" : "bar-line", x1: x, x2: x, y1: top, y2: bottom }));
  }
  const brace = `M 12 ${top} Q 5 ${(top + middle) / 2} 12 ${middle} Q 5 ${(middle + bottom) / 2} 12 ${bottom}`;
  parts.push(svg("path", { class: "brace", d: brace }));
  parts.push(svg("text", { class: "clef treble", x: 19, y: 70, "font-size": 43, text: "𝄞" }));
  parts.push(svg("text", { class: "clef bass", x: 19, y: 130, "font-size": 40, text: "𝄢" }));
  return parts;
}

// Replaces the container's content with the bar for these keys.
export function drawScore(container, midis, spelling) {
  const notes = placeNotes(midis, spelling);
  const drawn = svg(
    "svg",
    { viewBox: `0 0 ${VIEW.width} ${VIEW.height}`, role: "img", "data-notes": notes.length },
    emptyBar(),
    notes.map((note) => [
      note.ledgers.map((y) =>
        svg("line", { class: "ledger", x1: note.x - LEDGER_HALF, x2: note.x + LEDGER_HALF, y1: y, y2: y }),
      ),
      svg("ellipse", {
        class: "notehead",
        "data-midi": note.midi,
        cx: note.x,
        cy: note.y,
        rx: HEAD.rx,
        ry: HEAD.ry,
        transform: `rotate(${HEAD.tilt} ${note.x} ${note.y})`,
      }),
      note.accidental &&
        svg("text", {
          class: "accidental",
          "data-midi": note.midi,
          x: note.accidental.x,
          y: note.accidental.y,
          text: note.accidental.text,
        }),
    ]),
  );
  clear(container).append(drawn);
  return notes;
}
