// The keyboard strip's looks: lit, study and selected marks, and the colour maps (decay
// origin, inharmonicity and unison spread as heat between the lowest and highest key).
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { decayOrigin, keyLooks, mapLegend } from "../../../src/studio/web/js/keyboard.js";
import { snapshotFixture } from "../support/snapshot.js";

const heat = (percent) => `color-mix(in oklab, var(--string) ${percent}%, var(--damper))`;

function withKeys(keys) {
  const snapshot = snapshotFixture();
  snapshot.keys = keys.map(([midi, decay, inharmonicity, detunes]) => ({
    midi,
    decay: decay ? [{ partial: 1 }] : null,
    strings: detunes.map((detune_cents, string_index) => ({ string_index, inharmonicity, detune_cents })),
  }));
  return snapshot;
}

describe("decayOrigin", () => {
  const cases = [
    [{ midi: 60, decay: null }, "engineDefault"],
    [{ midi: 42, decay: null }, "engineDefault"],
    [{ midi: 60, decay: [{}] }, "measured"],
    ...[42, 44, 46, 85, 87, 90, 92, 94].map((midi) => [{ midi, decay: [{}] }, "estimated"]),
    [{ midi: 43, decay: [{}] }, "measured"],
  ];
  for (const [key, origin] of cases) test(`key ${key.midi} ${key.decay ? "with" : "without"} data`, () => assert.equal(decayOrigin(key), origin));
});

describe("keyLooks", () => {
  test("every key gets the played colour; study and selection marks only where they apply", () => {
    const looks = keyLooks(snapshotFixture(), 60, new Set([61, 40]), "none");
    assert.equal(looks.size, 88);
    assert.deepEqual(looks.get(60), { lit: "var(--string)", map: null, study: "var(--focus)", selected: null });
    assert.deepEqual(looks.get(61), { lit: "var(--string)", map: null, study: null, selected: "var(--pedal)" });
    assert.deepEqual(looks.get(108), { lit: "var(--string)", map: null, study: null, selected: null });
  });

  const snapshot = withKeys([
    [21, true, 0.0001, [0]],
    [42, true, 0.001, [0, 0.5]],
    [60, false, 0.01, [-0.25, 0, 0.25]],
    [61, false, 0.00001, [0.1, 0.1, 0.1]],
  ]);
  const cases = [
    ["origin", { 21: "var(--board)", 42: "var(--pedal)", 60: "var(--ref)", 61: "var(--ref)", 22: null }],
    // log10(B + 1e-9) from −5 (key 61) to −2 (key 60): key 21 one third up, key 42 two.
    ["b", { 61: heat(0), 21: heat(33), 42: heat(67), 60: heat(100), 22: null }],
    // Unison spreads 0, 0.5, 0.5 and 0 cents.
    ["detune", { 21: heat(0), 42: heat(100), 60: heat(100), 61: heat(0) }],
    ["none", { 21: null, 60: null }],
  ];
  for (const [map, expected] of cases) {
    test(`the ${map} map`, () => {
      const looks = keyLooks(snapshot, 60, new Set(), map);
      for (const [midi, colour] of Object.entries(expected)) assert.equal(looks.get(Number(midi)).map, colour, `key ${midi}`);
    });
  }

  test("a map whose keys all share one value sits in the middle of the heat", () => {
    const even = withKeys([
      [21, false, 0.001, [0, 0]],
      [60, false, 0.001, [0, 0]],
    ]);
    assert.equal(keyLooks(even, 60, new Set(), "b").get(21).map, heat(50));
    assert.equal(keyLooks(even, 60, new Set(), "detune").get(60).map, heat(50));
  });

  test("without a snapshot no key has a map colour", () => {
    assert.equal(keyLooks(null, 60, new Set(), "origin").get(60).map, null);
  });
});

describe("mapLegend", () => {
  test("origin names its three colours; heat maps show their ends; none has no legend", () => {
    assert.deepEqual(
      mapLegend("origin").map(([colour]) => colour),
      ["var(--board)", "var(--pedal)", "var(--ref)"],
    );
    assert.deepEqual(mapLegend("b"), [["var(--damper)", "min"], ["var(--string)", "max"]]);
    assert.deepEqual(mapLegend("detune"), mapLegend("b"));
    assert.deepEqual(mapLegend("none"), []);
  });
});
