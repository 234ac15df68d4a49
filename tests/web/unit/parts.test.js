// The parts catalogue and the sheet's pure helpers: the ten parts in order with their
// controls on real parameters, every text in all four languages, chart ticks and labels,
// slider travel over linear and logarithmic ranges.
import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";

import { formatTick } from "../../../src/studio/web/js/charts.js";
import { LANGUAGES, say, setLanguage } from "../../../src/studio/web/js/i18n.js";
import { sliderTravel } from "../../../src/studio/web/js/panel.js";
import { PARTS, niceTicks, partById } from "../../../src/studio/web/js/parts.js";
import { RANGES } from "../support/snapshot.js";

const TABLE_OF_KIND = { instrument: "instrument", bridge: "bridge", string: "strings" };
const COLOURS = ["text", "muted", "hammer", "string", "string2", "damper", "pedal", "board", "room"];

const memory = () => ({ getItem: () => null, setItem() {} });
afterEach(() => setLanguage("en", memory()));

// Every language pair the catalogue writes: titles, texts, control labels, equation
// terms and symbol tips.
function pairsOf(part) {
  const pairs = [part.title, part.intro, part.listen, part.tryIt, part.note].filter(Boolean);
  for (const control of part.controls) pairs.push(control.label);
  for (const token of part.equation) {
    if (token.term) pairs.push(token.term);
    if (token.sym) pairs.push(token.tip);
  }
  return pairs;
}

describe("catalogue", () => {
  test("ten parts in the order a note travels, each with its colour, texts and equation", () => {
    assert.deepEqual(
      PARTS.map((part) => part.id),
      ["note", "key", "hammer", "strike", "string", "unison", "damper", "pedal", "board", "room"],
    );
    for (const part of PARTS) {
      assert.ok(COLOURS.includes(part.colour), `${part.id} colour ${part.colour}`);
      for (const text of [part.title, part.intro, part.listen, part.tryIt]) {
        assert.ok(text.pt && text.en, `${part.id}: ${JSON.stringify(text)}`);
      }
      assert.ok(part.equation.length > 0, part.id);
      assert.ok(part.charts.length > 0 && part.charts.every((chart) => typeof chart === "function"), part.id);
    }
    assert.deepEqual(
      PARTS.filter((part) => part.note).map((part) => part.id),
      ["string", "damper"],
    );
    assert.equal(partById("unison").defaultScope, "string");
    assert.equal(partById("pedal").pedals, true);
    assert.equal(partById("board").modes, true);
  });

  test("every control edits a parameter that has a range in its table", () => {
    for (const part of PARTS) {
      for (const control of part.controls) {
        const table = TABLE_OF_KIND[control.kind];
        assert.ok(RANGES[table]?.[control.param], `${part.id}: ${control.kind} ${control.param}`);
        assert.ok(control.symbol, `${part.id}: ${control.param} has a symbol`);
      }
    }
  });

  test("equation terms open parts; the note equation's terms are its three big parts", () => {
    for (const part of PARTS) {
      for (const token of part.equation) {
        if (token.term) assert.equal(partById(token.part).id, token.part, `${part.id} term ${token.part}`);
      }
    }
    assert.deepEqual(
      partById("note").equation.filter((token) => token.term).map((token) => token.part),
      ["hammer", "string", "board"],
    );
    assert.deepEqual(
      partById("hammer").equation.filter((token) => token.sym).map((token) => token.sym),
      ["F", "K", "ξ", "^p", "m"],
    );
  });

  test("every text exists in all four languages", () => {
    const missing = [];
    for (const part of PARTS) {
      for (const pair of pairsOf(part)) {
        for (const language of LANGUAGES) {
          setLanguage(language, memory());
          const text = say(pair);
          if (!text || ((language === "es" || language === "zh") && text === pair.en)) {
            missing.push(`${language}: ${pair.en}`);
          }
        }
      }
    }
    assert.deepEqual(missing, []);
  });

  test("an unknown id gives the first part", () => {
    assert.equal(partById("nothing").id, "note");
    assert.equal(partById(undefined).id, "note");
    assert.equal(partById("room").id, "room");
  });
});

describe("chart ticks", () => {
  test("niceTicks steps by 1, 2 or 5 times a power of ten", () => {
    assert.deepEqual(niceTicks(7), [0, 5]);
    assert.deepEqual(niceTicks(0.5), [0, 0.2, 0.4]);
    assert.deepEqual(niceTicks(3), [0, 1, 2, 3]);
    assert.deepEqual(niceTicks(4.8), [0, 2, 4]);
    assert.deepEqual(niceTicks(100), [0, 50, 100]);
    assert.deepEqual(niceTicks(0.0033), [0, 0.002]);
    assert.deepEqual(niceTicks(0.0029), [0, 0.001, 0.002]);
    for (const bad of [0, -1, Number.NaN, undefined, Infinity]) assert.deepEqual(niceTicks(bad), [0], String(bad));
  });

  test("formatTick writes thousands as k, tiny values in exponential form, else two decimals at most", () => {
    const cases = [
      [0, "0"],
      [2, "2"],
      [-60, "-60"],
      [0.25, "0.25"],
      [1 / 3, "0.33"],
      [0.01, "0.01"],
      [0.005, "5e-3"],
      [-0.004, "-4e-3"],
      [999, "999"],
      [1000, "1k"],
      [1500, "1.5k"],
      [12345, "12.3k"],
      [-2000, "-2k"],
      [-0.001, "-1e-3"],
    ];
    for (const [value, text] of cases) assert.equal(formatTick(value), text, String(value));
  });
});

describe("slider travel", () => {
  test("a logarithmic range slides over its decades in 1000 steps and clamps both ways", () => {
    const travel = sliderTravel(RANGES.strings.hammer_stiffness);
    assert.equal(travel.min, 6);
    assert.ok(Math.abs(travel.max - 14) < 1e-8, "the high end is 1e14 rounded to 32 bits");
    assert.ok(Math.abs((travel.max - travel.min) / travel.step - 1000) < 1e-9);
    assert.equal(travel.toValue(travel.min), 1e6);
    assert.ok(Math.abs(travel.toValue(10) / 1e10 - 1) < 1e-12);
    assert.equal(travel.toPosition(1e20), travel.max, "above the range shows at the top");
    assert.equal(travel.toPosition(10), travel.min, "below the range shows at the bottom");
    assert.equal(travel.toPosition(0), travel.min);
    assert.equal(travel.toValue(20), RANGES.strings.hammer_stiffness.high);
  });

  test("a linear range slides in its own step", () => {
    const travel = sliderTravel(RANGES.instrument.room_size);
    assert.deepEqual([travel.min, travel.max, travel.step], [0.5, 2, 0.01]);
    assert.equal(travel.toValue(1.25), 1.25);
    assert.equal(travel.toPosition(3), 2);
    assert.equal(travel.toPosition(Number.NaN), 0.5);
  });
});
