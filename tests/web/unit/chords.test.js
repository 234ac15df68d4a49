// Chord naming: every template named and spelled in root position and in each of its
// inversions, the choice between readings (the bass's own chord wins, then the simplest),
// chords without their fifth, root spellings for major and minor types, lone notes,
// octaves of notes spelled across the C boundary, and intervals.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { READINGS, TEMPLATES, intervalOf, nameChord, noteText } from "../../../src/studio/web/js/chords.js";

// Every template on C, with the spelling each tone must take (in template order).
const ON_C = [
  ["", "C E G"],
  ["m", "C E♭ G"],
  ["7", "C E G B♭"],
  ["m7", "C E♭ G B♭"],
  ["7M", "C E G B"],
  ["4", "C F G"],
  ["2", "C D G"],
  ["5", "C G"],
  ["°", "C E♭ G♭"],
  ["5+", "C E G♯"],
  ["6", "C E G A"],
  ["m6", "C E♭ G A"],
  ["m7(♭5)", "C E♭ G♭ B♭"],
  ["°7", "C E♭ G♭ B𝄫"],
  ["7(4)", "C F G B♭"],
  ["m(7M)", "C E♭ G B"],
  ["(9)", "C D E G"],
  ["m(9)", "C D E♭ G"],
  ["7(9)", "C D E G B♭"],
  ["m7(9)", "C D E♭ G B♭"],
  ["7M(9)", "C D E G B"],
  ["6(9)", "C D E G A"],
  ["7(♭9)", "C D♭ E G B♭"],
  ["7(♯9)", "C D♯ E G B♭"],
  ["7(13)", "C E G A B♭"],
  ["m7(11)", "C E♭ F G B♭"],
  ["7(♯5)", "C E G♯ B♭"],
  ["7(♭5)", "C E G♭ B♭"],
];

// Inversions whose pitch classes also make a full chord on the bass (C6 over A is Am7) or,
// failing that, a simpler full chord on another root (C6 over E is Am7/E): that chord is
// the name.
const BASS_READS_ITS_OWN = new Map([
  ["4 over F", "F2"],
  ["2 over G", "G4"],
  ["°7 over E♭", "E♭°7"],
  ["°7 over G♭", "F♯°7"],
  ["°7 over B𝄫", "A°7"],
  ["5+ over E", "E5+"],
  ["5+ over G♯", "A♭5+"],
  ["6 over A", "Am7"],
  ["6 over E", "Am7/E"],
  ["6 over G", "Am7/G"],
  ["2 over D", "G4/D"],
  ["m7(♭5) over B♭", "E♭m6/B♭"],
  ["m7(11) over F", "E♭6(9)/F"],
  ["m7(11) over G", "E♭6(9)/G"],
  ["m7(11) over B♭", "E♭6(9)/B♭"],
  ["m7(♭5) over G♭", "E♭m6/G♭"],
  ["m7(11) over E♭", "E♭6(9)"],
  ["m6 over A", "Am7(♭5)"],
  ["m7 over E♭", "E♭6"],
  ["m7(♭5) over E♭", "E♭m6"],
  ["6(9) over A", "Am7(11)"],
  ["7(♭5) over G♭", "F♯7(♭5)"],
]);

const spelled = (midis) => {
  const { spelling } = nameChord(midis);
  return midis.map((midi) => noteText(spelling(midi))).join(" ");
};

describe("templates", () => {
  test("the table is complete, simplest first, with the fifth-less readings after it", () => {
    assert.deepEqual(
      TEMPLATES.map((t) => t.suffix),
      ON_C.map(([suffix]) => suffix),
    );
    const fifthless = READINGS.slice(TEMPLATES.length);
    assert.deepEqual(
      fifthless.map((r) => r.suffix),
      ["7", "m7", "7M", "6", "m6", "7(4)", "m(7M)", "(9)", "m(9)", "7(9)", "m7(9)", "7M(9)", "6(9)", "7(♭9)", "7(♯9)", "7(13)", "m7(11)"],
    );
    for (const reading of fifthless) assert.ok(reading.tones.every(([semitones]) => semitones !== 7));
  });

  for (const [index, [suffix, names]] of ON_C.entries()) {
    const tones = TEMPLATES[index].tones.map(([semitones]) => semitones);
    test(`C${suffix} in root position and every inversion`, () => {
      const root = tones.map((s) => 48 + s);
      assert.equal(nameChord(root).symbol, `C${suffix}`);
      assert.equal(spelled(root), names);
      const expected = names.split(" ");
      for (let i = 1; i < tones.length; i++) {
        // Tone i in the bass, the others an octave up.
        const keys = [48 + tones[i], ...tones.filter((_, j) => j !== i).map((s) => 60 + s)];
        const label = `${suffix} over ${expected[i]}`;
        const symbol = BASS_READS_ITS_OWN.get(label) ?? `C${suffix}/${expected[i]}`;
        assert.equal(nameChord(keys).symbol, symbol, label);
        if (!BASS_READS_ITS_OWN.has(label)) {
          assert.equal(spelled(keys), [expected[i], ...expected.filter((_, j) => j !== i)].join(" "), label);
        }
      }
    });
  }
});

describe("nameChord", () => {
  const cases = [
    ["C E G", [60, 64, 67], "C", "C E G"],
    ["E G C (E in the bass)", [64, 67, 72], "C/E", "E G C"],
    ["C E♭ G", [60, 63, 67], "Cm", "C E♭ G"],
    ["B D♯ F♯ spells the sharp", [59, 63, 66], "B", "B D♯ F♯"],
    ["C E B♭ without the fifth", [60, 64, 70], "C7", "C E B♭"],
    ["C E B♭ with E in the bass", [52, 60, 70], "C7/E", "E C B♭"],
    ["a minor chord over its third is not a fifth-less 6", [63, 67, 72], "Cm/E♭", "E♭ G C"],
    ["a suspended chord over its fifth is not a fifth-less 7(4)", [55, 60, 65], "C4/G", "G C F"],
    ["a diminished chord over its third is not a fifth-less m6", [63, 66, 72], "C°/E♭", "E♭ G♭ C"],
    ["without a full reading the fifth-less one on the bass wins", [48, 63, 70], "Cm7", "C E♭ B♭"],
    ["doubled and spread keys count once", [36, 48, 64, 67, 72, 76], "C", "C C E G C E"],
    ["a major chord on pitch class 1 is D♭", [61, 65, 68], "D♭", "D♭ F A♭"],
    ["a minor chord on pitch class 1 is C♯m", [61, 64, 68], "C♯m", "C♯ E G♯"],
    ["a major chord on pitch class 8 is A♭", [56, 60, 63], "A♭", "A♭ C E♭"],
    ["a minor chord on pitch class 8 is G♯m", [56, 59, 63], "G♯m", "G♯ B D♯"],
    ["F♯ keeps its sharp as a major root", [54, 58, 61], "F♯", "F♯ A♯ C♯"],
    ["a diminished chord takes the minor table", [61, 64, 67], "C♯°", "C♯ E G"],
    ["two keys a fifth apart are the chord 5", [60, 67], "C5", "C G"],
    ["two keys a major third apart are no chord", [60, 64], null, "C E"],
    ["a single key", [61], null, "C♯"],
    ["a lone B♭", [70], null, "B♭"],
    ["a cluster no reading explains", [60, 61, 62], null, "C C♯ D"],
    ["nothing held", [], null, ""],
  ];
  for (const [what, keys, symbol, names] of cases) {
    test(what, () => {
      assert.equal(nameChord(keys).symbol, symbol);
      assert.equal(spelled(keys), names);
    });
  }

  test("octaves follow the written letter: B♯3 sounds as key 60, C♭4 as key 59", () => {
    const sharp = nameChord([49, 52, 56, 60]);
    assert.equal(sharp.symbol, "C♯m(7M)");
    assert.deepEqual(sharp.spelling(60), { letter: 6, alter: 1, octave: 3 });
    const flat = nameChord([53, 56, 59, 62]);
    assert.equal(flat.symbol, "F°7");
    assert.deepEqual(flat.spelling(59), { letter: 0, alter: -1, octave: 4 });
    assert.deepEqual(flat.spelling(62), { letter: 2, alter: -2, octave: 4 });
    assert.deepEqual(nameChord([21]).spelling(21), { letter: 5, alter: 0, octave: 0 });
    assert.deepEqual(nameChord([108]).spelling(108), { letter: 0, alter: 0, octave: 8 });
  });
});

describe("intervalOf", () => {
  const cases = [
    [[60], null],
    [[], null],
    [[60, 60], null],
    [[60, 72], null],
    [[60, 61], 1],
    [[60, 64], 4],
    [[64, 60], 4],
    [[60, 67], 7],
    [[60, 71], 11],
    [[48, 64], 4],
    [[60, 64, 76], 4],
    [[60, 64, 67], null],
  ];
  for (const [keys, interval] of cases) {
    test(`${keys.join(" ") || "nothing"} → ${interval}`, () => assert.equal(intervalOf(keys), interval));
  }
});

describe("noteText", () => {
  const cases = [
    [{ letter: 0, alter: 0 }, "C"],
    [{ letter: 2, alter: -1 }, "E♭"],
    [{ letter: 3, alter: 1 }, "F♯"],
    [{ letter: 6, alter: -2 }, "B𝄫"],
    [{ letter: 5, alter: 2 }, "A𝄪"],
    [{ letter: 6, alter: 0, octave: 3 }, "B"],
  ];
  for (const [note, text] of cases) test(text, () => assert.equal(noteText(note), text));
});
