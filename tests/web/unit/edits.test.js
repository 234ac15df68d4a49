// Edit lists built from one control change: which strings a scope reaches, what the
// decay data owns, and one set_strings edit per distinct value, forward and back.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { DECAY_OWNED, editsFor, stringEdits, targetsFor } from "../../../src/studio/web/js/main.js";
import { snapshotFixture } from "../support/snapshot.js";

const view = (values = {}) => ({ scope: "key", studyMidi: 60, stringIndex: 0, selection: new Set(), modeIndex: 0, ...values });
const refs = (targets) => targets.map(({ midi, string_index }) => [midi, string_index]);
const stringControl = (param) => ({ kind: "string", param });

describe("targetsFor", () => {
  const cases = [
    ["string: the shown string of the study key", view({ scope: "string", stringIndex: 2 }), "detune_cents", [[60, 2]]],
    ["string: an index past the key's strings falls back to its first", view({ scope: "string", stringIndex: 5 }), "detune_cents", [[60, 0]]],
    ["key: every string of the study key", view({ scope: "key" }), "detune_cents", [[60, 0], [60, 1], [60, 2]]],
    ["selection: every string of the selected keys, in key order", view({ scope: "selection", selection: new Set([61, 40]) }), "detune_cents", [[40, 0], [40, 1], [61, 0], [61, 1], [61, 2]]],
    ["selection: nothing selected reaches nothing", view({ scope: "selection" }), "detune_cents", []],
    ["keyboard: every string of every key", view({ scope: "keyboard" }), "inharmonicity", [[21, 0], [40, 0], [40, 1], [60, 0], [60, 1], [60, 2], [61, 0], [61, 1], [61, 2]]],
    ["keyboard: a decay-owned parameter leaves out the keys with decay data", view({ scope: "keyboard" }), "damping", [[60, 0], [60, 1], [60, 2], [61, 0], [61, 1], [61, 2]]],
    ["key: a decay-owned parameter on a key with decay data reaches nothing", view({ studyMidi: 40 }), "sustain", []],
    ["key: a parameter the decay data does not own still reaches that key", view({ studyMidi: 40 }), "strike_position", [[40, 0], [40, 1]]],
    ["a study key missing from the snapshot reaches nothing", view({ scope: "string", studyMidi: 100 }), "detune_cents", []],
  ];
  for (const [name, v, parameter, expected] of cases) {
    test(name, () => assert.deepEqual(refs(targetsFor(snapshotFixture(), v, parameter)), expected));
  }

  test("targets carry each string's current value", () => {
    const targets = targetsFor(snapshotFixture(), view(), "detune_cents");
    assert.deepEqual(targets.map((target) => target.value), [-0.14, 0.06, 0.1]);
  });

  test("the decay-owned parameters are loss, sustain and the loop filter", () => {
    assert.deepEqual(DECAY_OWNED, ["damping", "sustain", "loop_zero_mix"]);
  });
});

describe("stringEdits", () => {
  test("one edit per distinct value, strings in target order, values in first-seen order", () => {
    const edits = stringEdits("detune_cents", [
      { midi: 60, string_index: 0, value: 1 },
      { midi: 60, string_index: 1, value: -1 },
      { midi: 61, string_index: 0, value: 1 },
      { midi: 61, string_index: 1, value: -1 },
      { midi: 61, string_index: 2, value: 0 },
    ]);
    assert.deepEqual(edits, [
      { type: "set_strings", strings: [{ midi: 60, string_index: 0 }, { midi: 61, string_index: 0 }], parameter: "detune_cents", value: 1 },
      { type: "set_strings", strings: [{ midi: 60, string_index: 1 }, { midi: 61, string_index: 1 }], parameter: "detune_cents", value: -1 },
      { type: "set_strings", strings: [{ midi: 61, string_index: 2 }], parameter: "detune_cents", value: 0 },
    ]);
  });

  test("a string whose current value is not a number gets no edit", () => {
    const edits = stringEdits("damping", [
      { midi: 60, string_index: 0, value: null },
      { midi: 60, string_index: 1, value: 0.5 },
    ]);
    assert.deepEqual(edits, [{ type: "set_strings", strings: [{ midi: 60, string_index: 1 }], parameter: "damping", value: 0.5 }]);
  });

  test("no targets, no edits", () => assert.deepEqual(stringEdits("damping", []), []));
});

describe("editsFor", () => {
  test("whole keyboard with identical values everywhere: one edit forward, one back", () => {
    const { forward, back } = editsFor(stringControl("strike_position"), 0.125, snapshotFixture(), view({ scope: "keyboard" }));
    assert.equal(forward.length, 1);
    assert.equal(back.length, 1);
    assert.equal(forward[0].strings.length, 9);
    assert.equal(forward[0].value, 0.125);
    assert.deepEqual(back[0].strings, forward[0].strings);
    assert.equal(back[0].value, 0.114);
  });

  test("distinct current values: one forward edit, one back edit per value", () => {
    const { forward, back } = editsFor(stringControl("detune_cents"), 0, snapshotFixture(), view({ scope: "key", studyMidi: 61 }));
    assert.deepEqual(forward, [
      { type: "set_strings", strings: [{ midi: 61, string_index: 0 }, { midi: 61, string_index: 1 }, { midi: 61, string_index: 2 }], parameter: "detune_cents", value: 0 },
    ]);
    assert.deepEqual(
      back.map((edit) => [edit.value, refs(edit.strings)]),
      [[-0.14, [[61, 0]]], [0, [[61, 1]]], [0.1, [[61, 2]]]],
    );
  });

  test("loss on a key with calibrated decay data sends nothing", () => {
    const { forward, back } = editsFor(stringControl("damping"), 0.5, snapshotFixture(), view({ studyMidi: 21 }));
    assert.deepEqual(forward, []);
    assert.deepEqual(back, []);
  });

  test("instrument, bridge and mode controls: one edit, back from the snapshot", () => {
    const snapshot = snapshotFixture();
    const cases = [
      [{ kind: "instrument", param: "room_size" }, 1.5, view(), { type: "set_instrument", parameter: "room_size" }, 1],
      [{ kind: "bridge", param: "global_coupling_gain" }, 0.5, view(), { type: "set_bridge", parameter: "global_coupling_gain" }, 0.3],
      [{ kind: "mode", param: "gain" }, 2, view({ modeIndex: 1 }), { type: "set_mode", index: 1, parameter: "gain" }, 0.3],
    ];
    for (const [control, value, v, shape, current] of cases) {
      assert.deepEqual(editsFor(control, value, snapshot, v), {
        forward: [{ ...shape, value }],
        back: [{ ...shape, value: current }],
      });
    }
  });

  test("a mode index past the snapshot's modes still sends forward but has nothing to go back to", () => {
    const { forward, back } = editsFor({ kind: "mode", param: "gain" }, 2, snapshotFixture(), view({ modeIndex: 40 }));
    assert.deepEqual(forward, [{ type: "set_mode", index: 40, parameter: "gain", value: 2 }]);
    assert.deepEqual(back, []);
  });

  test("an unknown control kind is a programming error", () => {
    assert.throws(() => editsFor({ kind: "tone", param: "x" }, 1, snapshotFixture(), view()), /unknown control kind/);
  });
});
