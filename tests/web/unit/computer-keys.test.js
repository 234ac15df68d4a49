// The computer keys: letters from middle C, octave shifts clamped to ±3, each letter
// releasing the key it pressed whatever the octave is now, repeats ignored, space as the
// sustain pedal.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { computerKeys } from "../../../src/studio/web/js/keyboard.js";

// Plays a script of ["down" | "repeat" | "up", key] steps and returns the actions.
function play(script) {
  const keys = computerKeys();
  return script.map(([kind, key]) => (kind === "up" ? keys.up(key) : keys.down(key, kind === "repeat")));
}

describe("letters at the starting octave", () => {
  const letters = "awsedftgyhujkolp;";
  test("a w s e d f t g y h u j k o l p ; climb by semitones from key 60", () => {
    assert.deepEqual(
      play([...letters].map((key) => ["down", key])),
      [...letters].map((_, i) => ({ press: 60 + i })),
    );
  });
  test("capitals (Caps Lock or Shift) play the same keys", () => {
    assert.deepEqual(play([["down", "A"], ["up", "a"]]), [{ press: 60 }, { release: 60 }]);
  });
  test("keys with no note do nothing", () => {
    assert.deepEqual(play([["down", "q"], ["down", "1"], ["down", "Enter"], ["up", "q"], ["up", "a"]]), [null, null, null, null, null]);
  });
});

describe("octaves", () => {
  const cases = [
    ["x raises by an octave", [["down", "x"], ["down", "a"]], [{ octave: 1 }, { press: 72 }]],
    ["z lowers by an octave", [["down", "z"], ["down", "a"]], [{ octave: -1 }, { press: 48 }]],
    [
      "k at +3 plays key 108",
      [["down", "x"], ["down", "x"], ["down", "x"], ["down", "k"]],
      [{ octave: 1 }, { octave: 2 }, { octave: 3 }, { press: 108 }],
    ],
    [
      "above +3 the octave stays; p and ; ask for 111 and 112",
      [["down", "x"], ["down", "x"], ["down", "x"], ["down", "x"], ["down", "p"], ["down", ";"]],
      [{ octave: 1 }, { octave: 2 }, { octave: 3 }, { octave: 3 }, { press: 111 }, { press: 112 }],
    ],
    [
      "below −3 the octave stays; a plays key 24",
      [["down", "z"], ["down", "z"], ["down", "z"], ["down", "z"], ["down", "a"]],
      [{ octave: -1 }, { octave: -2 }, { octave: -3 }, { octave: -3 }, { press: 24 }],
    ],
    [
      "holding a, pressing x, then releasing a releases key 60",
      [["down", "a"], ["down", "x"], ["up", "a"], ["down", "a"], ["up", "a"]],
      [{ press: 60 }, { octave: 1 }, { release: 60 }, { press: 72 }, { release: 72 }],
    ],
    ["a repeated z counts once", [["down", "z"], ["repeat", "z"], ["down", "a"]], [{ octave: -1 }, null, { press: 48 }]],
  ];
  for (const [what, script, actions] of cases) test(what, () => assert.deepEqual(play(script), actions));
});

describe("holding and releasing", () => {
  const cases = [
    ["a repeat of a held letter sends nothing", [["down", "a"], ["repeat", "a"], ["up", "a"]], [{ press: 60 }, null, { release: 60 }]],
    ["a second key-down without a key-up does not press again", [["down", "a"], ["down", "a"], ["up", "a"], ["up", "a"]], [{ press: 60 }, null, { release: 60 }, null]],
    ["a release without a press does nothing", [["up", "s"]], [null]],
    ["letters are held apart", [["down", "a"], ["down", "d"], ["up", "a"], ["up", "d"]], [{ press: 60 }, { press: 64 }, { release: 60 }, { release: 64 }]],
    [
      "space presses and lifts the sustain pedal, its repeats ignored",
      [["down", " "], ["repeat", " "], ["up", " "]],
      [{ pedal: "sustain", down: true }, null, { pedal: "sustain", down: false }],
    ],
  ];
  for (const [what, script, actions] of cases) test(what, () => assert.deepEqual(play(script), actions));
});
