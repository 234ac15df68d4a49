// Naming what is held: a chord symbol in Brazilian cifra (C, Cm, C7, C7M, C4, C°, C5+,
// Cm7(♭5), C/E ...), the spelling of every held note (E♭ in Cm, D♯ in B) and, for two
// notes, the interval between them. Notes no chord explains take the usual spelling of
// a key in C.

// A spelled note is {letter (0..6 for C..B), alter (−2..2 semitones), octave}.
export const LETTERS = "CDEFGAB";
export const NATURAL_PITCH = [0, 2, 4, 5, 7, 9, 11];
const SIGNS = new Map([
  [-2, "𝄫"],
  [-1, "♭"],
  [0, ""],
  [1, "♯"],
  [2, "𝄪"],
]);

// Root names by pitch class as (letter, alter): major-type chords lean to flats apart
// from F♯; minor-type chords and lone notes take C♯ and G♯.
const MAJOR_ROOTS = [[0, 0], [1, -1], [1, 0], [2, -1], [2, 0], [3, 0], [3, 1], [4, 0], [5, -1], [5, 0], [6, -1], [6, 0]];
const MINOR_ROOTS = [[0, 0], [0, 1], [1, 0], [2, -1], [2, 0], [3, 0], [3, 1], [4, 0], [4, 1], [5, 0], [6, -1], [6, 0]];
const LONE_NOTES = MINOR_ROOTS;

// Each tone: [semitones above the root, letters above the root]. Simplest first.
export const TEMPLATES = [
  ["", [[0, 0], [4, 2], [7, 4]]],
  ["m", [[0, 0], [3, 2], [7, 4]]],
  ["7", [[0, 0], [4, 2], [7, 4], [10, 6]]],
  ["m7", [[0, 0], [3, 2], [7, 4], [10, 6]]],
  ["7M", [[0, 0], [4, 2], [7, 4], [11, 6]]],
  ["4", [[0, 0], [5, 3], [7, 4]]],
  ["2", [[0, 0], [2, 1], [7, 4]]],
  ["5", [[0, 0], [7, 4]]],
  ["°", [[0, 0], [3, 2], [6, 4]]],
  ["5+", [[0, 0], [4, 2], [8, 4]]],
  ["6", [[0, 0], [4, 2], [7, 4], [9, 5]]],
  ["m6", [[0, 0], [3, 2], [7, 4], [9, 5]]],
  ["m7(♭5)", [[0, 0], [3, 2], [6, 4], [10, 6]]],
  ["°7", [[0, 0], [3, 2], [6, 4], [9, 6]]],
  ["7(4)", [[0, 0], [5, 3], [7, 4], [10, 6]]],
  ["m(7M)", [[0, 0], [3, 2], [7, 4], [11, 6]]],
  ["(9)", [[0, 0], [2, 1], [4, 2], [7, 4]]],
  ["m(9)", [[0, 0], [2, 1], [3, 2], [7, 4]]],
  ["7(9)", [[0, 0], [2, 1], [4, 2], [7, 4], [10, 6]]],
  ["m7(9)", [[0, 0], [2, 1], [3, 2], [7, 4], [10, 6]]],
  ["7M(9)", [[0, 0], [2, 1], [4, 2], [7, 4], [11, 6]]],
  ["6(9)", [[0, 0], [2, 1], [4, 2], [7, 4], [9, 5]]],
  ["7(♭9)", [[0, 0], [1, 1], [4, 2], [7, 4], [10, 6]]],
  ["7(♯9)", [[0, 0], [3, 1], [4, 2], [7, 4], [10, 6]]],
  ["7(13)", [[0, 0], [4, 2], [7, 4], [9, 5], [10, 6]]],
  ["m7(11)", [[0, 0], [3, 2], [5, 3], [7, 4], [10, 6]]],
  ["7(♯5)", [[0, 0], [4, 2], [8, 4], [10, 6]]],
  ["7(♭5)", [[0, 0], [4, 2], [6, 4], [10, 6]]],
].map(([suffix, tones]) => ({ suffix, tones }));

// Every template, then (pianists often leave the fifth out) every template of four or
// more tones that holds the perfect fifth, again without it.
export const READINGS = [
  ...TEMPLATES,
  ...TEMPLATES.filter(({ tones }) => tones.length >= 4 && tones.some(([semitones]) => semitones === 7)).map(
    ({ suffix, tones }) => ({ suffix, tones: tones.filter(([semitones]) => semitones !== 7), fifthless: true }),
  ),
];

export const INTERVAL_KEYS = [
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

const mod = (value, n) => ((value % n) + n) % n;

// The alteration that makes a letter sound as a pitch class (−6..5; chords keep it in
// −2..2).
export function spellOn(pc, letter) {
  return mod(pc - NATURAL_PITCH[letter] + 18, 12) - 6;
}

export const accidentalSign = (alter) => SIGNS.get(alter) ?? "";

export function noteText({ letter, alter }) {
  return LETTERS[letter] + accidentalSign(alter);
}

const isMinorType = (suffix) => suffix.startsWith("m") || suffix.startsWith("°");

// The reading at this root, if it explains exactly the held pitch classes: its root's
// spelling and the letter and alteration of every tone by pitch class.
export function readingAt(reading, root, held) {
  if (reading.tones.length !== held.size) return null;
  if (!reading.tones.every(([semitones]) => held.has(mod(root + semitones, 12)))) return null;
  const [rootLetter, rootAlter] = (isMinorType(reading.suffix) ? MINOR_ROOTS : MAJOR_ROOTS)[root];
  const spelled = new Map();
  for (const [semitones, steps] of reading.tones) {
    const pc = mod(root + semitones, 12);
    const letter = (rootLetter + steps) % 7;
    spelled.set(pc, { letter, alter: spellOn(pc, letter) });
  }
  return { reading, root, rootSpelled: { letter: rootLetter, alter: rootAlter }, spelled };
}

function loneSpelling(pc) {
  const [letter, alter] = LONE_NOTES[pc];
  return { letter, alter };
}

function spellingFrom(best) {
  return (midi) => {
    const pc = mod(midi, 12);
    const { letter, alter } = best?.spelled.get(pc) ?? loneSpelling(pc);
    return { letter, alter, octave: Math.floor((midi - alter) / 12) - 1 };
  };
}

// The chord the held keys make: its symbol (null when no reading explains them) and the
// spelling of any key number under it. A reading with all its tones comes before any
// reading without its fifth (so E♭ G C stays Cm/E♭ instead of a fifth-less E♭6, and G C F
// stays C4/G); within each group the chord on the bass wins, then the simplest reading.
export function nameChord(midis) {
  const keys = [...new Set(midis)].sort((a, b) => a - b);
  const classes = [...new Set(keys.map((midi) => mod(midi, 12)))];
  const held = new Set(classes);
  let best = null;
  if (classes.length >= 2) {
    const bass = classes[0];
    for (const fifthless of [false, true]) {
      for (const reading of READINGS) {
        if (Boolean(reading.fifthless) !== fifthless) continue;
        for (const root of classes) {
          const match = readingAt(reading, root, held);
          if (match && (!best || (match.root === bass && best.root !== bass))) best = match;
        }
        if (best?.root === bass) break;
      }
      if (best) break;
    }
  }
  const spelling = spellingFrom(best);
  if (!best) return { symbol: null, spelling };
  let symbol = noteText(best.rootSpelled) + best.reading.suffix;
  if (best.root !== classes[0]) symbol += `/${noteText(spelling(keys[0]))}`;
  return { symbol, spelling };
}

// Semitones between two held pitch classes (highest key − lowest key, mod 12), else null.
export function intervalOf(midis) {
  if (new Set(midis.map((midi) => mod(midi, 12))).size !== 2) return null;
  return mod(Math.max(...midis) - Math.min(...midis), 12);
}
