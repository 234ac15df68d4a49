// Where the score puts held keys: middle C and up on the treble staff, below it on the
// bass staff, ledger lines above and below each staff, keys a step apart side by side,
// and accidentals in columns that keep clear of each other.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { nameChord } from "../../../src/studio/web/js/chords.js";
import { NOTE_X, SIDE_X, placeNotes } from "../../../src/studio/web/js/score.js";

const place = (keys) => placeNotes(keys, nameChord(keys).spelling);
const lone = (keys) => placeNotes(keys, nameChord([]).spelling);

describe("placeNotes: staff, height and ledger lines", () => {
  const cases = [
    ["key 60 sits on the treble's first ledger line below", 60, true, 90, [90]],
    ["key 59 sits on the bass staff just above its top line, no ledger", 59, false, 115, []],
    ["E4 on the treble's bottom line", 64, true, 80, []],
    ["F5 on the treble's top line", 77, true, 40, []],
    ["A5 on the first ledger line above", 81, true, 30, [30]],
    ["C6 on the second ledger line above", 84, true, 20, [30, 20]],
    ["B5 between the first and second ledger lines above", 83, true, 25, [30]],
    ["G2 on the bass's bottom line", 43, false, 160, []],
    ["A3 on the bass's top line", 57, false, 120, []],
    ["E2 on the first ledger line below the bass", 40, false, 170, [170]],
    ["A0, six ledger lines down", 21, false, 225, [170, 180, 190, 200, 210, 220]],
  ];
  for (const [what, key, treble, y, ledgers] of cases) {
    test(what, () => {
      const [note] = place([key]);
      assert.equal(note.treble, treble);
      assert.equal(note.x, NOTE_X);
      assert.equal(note.y, y);
      assert.deepEqual(note.ledgers, ledgers);
    });
  }

  test("the staff follows the key, the height its spelling: B♯3 is key 60, written on the treble", () => {
    const [, , , bSharp] = place([49, 52, 56, 60]);
    assert.equal(bSharp.treble, true);
    assert.equal(bSharp.y, 95);
    assert.deepEqual(bSharp.ledgers, [90]);
    assert.equal(bSharp.accidental.text, "♯");
  });
});

describe("placeNotes: clusters", () => {
  const cases = [
    ["C and D: D beside C", [60, 62], [NOTE_X, SIDE_X]],
    ["C D E: only the middle one moves", [60, 62, 64], [NOTE_X, SIDE_X, NOTE_X]],
    ["C and E: a third stacks", [60, 64], [NOTE_X, NOTE_X]],
    ["B3 and C4 sit on different staves", [59, 60], [NOTE_X, NOTE_X]],
    ["C and C♯ share a line and stack", [60, 61], [NOTE_X, NOTE_X]],
    ["A3 B3 on the bass staff", [57, 59], [NOTE_X, SIDE_X]],
  ];
  for (const [what, keys, xs] of cases) {
    test(what, () => assert.deepEqual(lone(keys).map((note) => note.x), xs));
  }
  test("duplicate keys draw one notehead", () => assert.equal(place([60, 60, 64]).length, 2));
  test("side by side notes are a notehead apart, overlapping by a unit", () => assert.equal(SIDE_X, 133.8));
});

describe("placeNotes: accidental columns", () => {
  const column = (x) => (NOTE_X - 17 - x) / 11;
  const cases = [
    ["C E♭ G: one flat beside E♭", place([60, 63, 67]), [[63, 0]]],
    ["C♯4 and B♭4, 30 apart, share a column", lone([61, 70]), [[70, 0], [61, 0]]],
    ["C♯4 and G♯4, 20 apart, take two columns", lone([61, 68]), [[68, 0], [61, 1]]],
    ["C°7: every sign a third below the last moves further left", place([60, 63, 66, 69]), [[69, 0], [66, 1], [63, 2]]],
    [
      "lower signs go back to the first column that is clear",
      lone([49, 54, 61, 66]),
      [[66, 0], [61, 1], [54, 0], [49, 1]],
    ],
  ];
  for (const [what, notes, expected] of cases) {
    test(what, () => {
      const signs = notes.filter((note) => note.accidental).reverse();
      assert.deepEqual(
        signs.map((note) => [note.midi, column(note.accidental.x)]),
        expected,
      );
      for (const note of signs) {
        assert.equal(note.accidental.column, column(note.accidental.x));
        assert.equal(note.accidental.y, note.y + 6);
      }
    });
  }
  test("signs as spelled", () => {
    assert.deepEqual(
      place([60, 63, 66, 69]).map((note) => note.accidental?.text ?? ""),
      ["", "♭", "♭", "𝄫"],
    );
    assert.deepEqual(
      place([59, 63, 66]).map((note) => note.accidental?.text ?? ""),
      ["", "♯", "♯"],
    );
  });
});
