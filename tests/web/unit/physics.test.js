// The display physics against values worked out by hand, the hammer pulse against the
// mechanics it integrates, and the display model built from a small snapshot.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  HAMMER_MAX_S,
  beatHz,
  boardResponse,
  comb,
  hammerPulse,
  hammerSpeed,
  inharmonicCents,
  instrumentModel,
  logSpace,
  loopDbPerSecond,
  noteFrequency,
  partialRatio,
  pulseSpectrum,
  pulseStepSeconds,
  roomLevel,
} from "../../../src/studio/web/js/physics.js";
import { snapshotFixture } from "../support/snapshot.js";

const near = (actual, expected, tolerance, what = "") =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what} ${actual} is not within ${tolerance} of ${expected}`);

// A hammer on a string that does not yield and a felt without hysteresis.
const RIGID = {
  hammer_mass: 0.008,
  hammer_stiffness: 4e9,
  hammer_contact_exponent: 2.5,
  hammer_hysteresis_seconds: 0,
  hammer_string_impedance: 1e12,
};

const impulse = (force) => force.reduce((sum, f) => sum + f, 0) * pulseStepSeconds;
const duration = (force) => force.length * pulseStepSeconds;
const peak = (force) => Math.max(...force);

describe("formulas", () => {
  test("key frequencies and hammer speed", () => {
    near(noteFrequency(69), 440, 1e-12);
    near(noteFrequency(60), 261.6255653005986, 1e-9);
    near(noteFrequency(21), 27.5, 1e-12);
    near(noteFrequency(69, 442), 442, 1e-12);
    near(hammerSpeed(1, 3), 4.7, 1e-12);
    near(hammerSpeed(0.5, 2), 4.7 * 0.25 ** 1.25, 1e-12);
    near(hammerSpeed(1.7, 1), 4.7, 1e-12, "velocity above 1 is clamped");
    assert.equal(hammerSpeed(Number.NaN, 1), 0);
    assert.equal(hammerSpeed(0, 1), 0);
  });

  test("partial ratios, inharmonicity in cents, combs and beats", () => {
    for (const B of [0, 1e-5, 3.25e-4, 0.01, 0.05]) {
      assert.equal(partialRatio(1, B), 1, `B = ${B}`);
      assert.equal(inharmonicCents(1, B), 0, `B = ${B}`);
    }
    assert.equal(partialRatio(5, 0), 5);
    near(partialRatio(3, 0.001), (3 * Math.sqrt(1.009)) / Math.sqrt(1.001), 1e-12);
    near(inharmonicCents(16, 4e-4), 1200 * Math.log2(Math.sqrt(1.1024) / Math.sqrt(1.0004)), 1e-9);
    near(inharmonicCents(16, 4e-4), 84.04, 0.01);
    // The strike point removes the partials with a node there.
    near(comb(8, 0.125), 0, 1e-15);
    near(comb(16, 0.125), 0, 1e-15);
    near(comb(1, 0.5), 1, 1e-15);
    near(comb(2, 0.25), 0.5, 1e-15);
    near(comb(3, 1 / 6), 1 / 3, 1e-15);
    near(beatHz(440, 1200), 440, 1e-9);
    near(beatHz(440, -1200), 220, 1e-9);
    near(beatHz(440, 1), 440 * (2 ** (1 / 1200) - 1), 1e-12);
    assert.equal(beatHz(261.6, 0), 0);
  });

  test("loop losses in dB per second", () => {
    near(loopDbPerSecond(0.5, 100), 602.0599913279624, 1e-9);
    near(loopDbPerSecond(0.999, 261.6), -20 * Math.log10(0.999) * 261.6, 1e-12);
    for (const gain of [0, 1, 1.2, -0.5, Number.NaN]) assert.equal(loopDbPerSecond(gain, 100), 0, `gain ${gain}`);
  });

  test("the room tail starts after the pre-delay and falls 60 dB in T60", () => {
    assert.equal(roomLevel(0.01, 2, 0.02), null);
    assert.equal(roomLevel(0.02, 2, 0.02), -0);
    near(roomLevel(2.02, 2, 0.02), -60, 1e-12);
    near(roomLevel(1, 0.5, 0), -120, 1e-12);
  });

  test("log spacing includes both ends", () => {
    const f = logSpace(20, 20000, 4);
    assert.equal(f.length, 4);
    assert.equal(f[0], 20);
    assert.equal(f[3], 20000);
    near(f[1], 200, 1e-9);
    near(f[2], 2000, 1e-9);
    assert.deepEqual(logSpace(20, 5000, 1), [20]);
    assert.equal(logSpace(20, 5000, 240).length, 240);
  });

  test("the soundboard response peaks at a mode and is floored at -120 dB", () => {
    const modes = [
      { frequency_hz: 100, decay_seconds: 0.2, gain: 1 },
      { frequency_hz: 1000, decay_seconds: 0.05, gain: 0.2 },
    ];
    const frequencies = [50, 90, 100, 110, 500, 1000, 20000];
    const levels = boardResponse(modes, frequencies);
    assert.equal(levels.length, frequencies.length);
    assert.equal(levels[2], 0, "the strongest mode is the reference");
    for (const [i, level] of levels.entries()) if (i !== 2) assert.ok(level < 0, `${frequencies[i]} Hz: ${level}`);
    assert.ok(levels[5] > levels[4], "the second mode stands out of its surroundings");
    // Near the first mode the second barely counts: 10 Hz below it the level is that of a
    // single mode, |A / (fₖ² − f² + j f fₖ / Q)|, against its own peak.
    const single = (f) => 1 / Math.hypot(100 ** 2 - f ** 2, (f * 100) / (Math.PI * 100 * 0.2));
    near(levels[1], 20 * Math.log10(single(90) / single(100)), 0.3);
    const deep = boardResponse([{ frequency_hz: 100, decay_seconds: 10, gain: 1 }], [100, 1e7]);
    assert.equal(deep[1], -120);
    assert.deepEqual(boardResponse([], [100, 200]), [-120, -120]);
  });
});

describe("hammer pulse", () => {
  test("a lossless blow on an unyielding string gives back twice the hammer's momentum", () => {
    for (const speed of [0.5, 2, 4.7]) {
      const force = hammerPulse(RIGID, speed);
      assert.equal(force[0], 0, "no force before the felt is compressed");
      assert.ok(force.at(-2) > 0, "the pulse ends when the felt leaves the string");
      near(impulse(force), 2 * RIGID.hammer_mass * speed, 2e-3 * RIGID.hammer_mass * speed, `speed ${speed}`);
    }
  });

  test("a yielding string takes part of the blow", () => {
    const force = hammerPulse({ ...RIGID, hammer_string_impedance: 5 }, 3);
    const taken = impulse(force);
    assert.ok(taken > RIGID.hammer_mass * 3 * 0.5 && taken < 2 * RIGID.hammer_mass * 3, `impulse ${taken}`);
  });

  test("stiffer felt gives a shorter, stronger pulse; a heavier hammer a longer, stronger one", () => {
    const soft = hammerPulse({ ...RIGID, hammer_stiffness: 1e9 }, 3);
    const hard = hammerPulse({ ...RIGID, hammer_stiffness: 1.6e10 }, 3);
    assert.ok(duration(hard) < duration(soft) && peak(hard) > peak(soft));
    const light = hammerPulse({ ...RIGID, hammer_mass: 0.004 }, 3);
    const heavy = hammerPulse({ ...RIGID, hammer_mass: 0.016 }, 3);
    assert.ok(duration(heavy) > duration(light) && peak(heavy) > peak(light));
    const slow = hammerPulse(RIGID, 0.5);
    const fast = hammerPulse(RIGID, 4.7);
    assert.ok(duration(fast) < duration(slow) && peak(fast) > peak(slow), "a faster blow is shorter and stronger");
  });

  test("the simulation stops at 12 ms", () => {
    const force = hammerPulse({ ...RIGID, hammer_mass: 0.1, hammer_stiffness: 1e6 }, 1);
    assert.equal(force.length, Math.round(HAMMER_MAX_S / pulseStepSeconds));
  });

  test("the pulse spectrum is 1 at 0 Hz and falls above the pulse's bandwidth", () => {
    const force = hammerPulse(RIGID, 3);
    assert.equal(pulseSpectrum(force, 0), 1);
    const width = duration(force);
    assert.ok(pulseSpectrum(force, 0.2 / width) > 0.9);
    assert.ok(pulseSpectrum(force, 3 / width) < 0.1);
    assert.equal(pulseSpectrum([0, 0, 0], 100), 0);
    assert.equal(pulseSpectrum([], 100), 0);
  });
});

describe("display model", () => {
  function fixture() {
    const snapshot = snapshotFixture();
    const top = structuredClone(snapshot.keys[2]);
    snapshot.keys.push({ ...top, midi: 108, name: "C8" });
    return snapshot;
  }

  test("partials: 12 for A0, floor(16000 / f0) for C8, normalised to the strongest", () => {
    const model = instrumentModel(fixture());
    const a0 = model.partials(0);
    assert.equal(a0.length, 12);
    assert.equal(model.partials(108 - 21).length, 3);
    const c4 = model.partials(39);
    assert.equal(Math.max(...c4.map((p) => p.amplitude)), 1);
    const B = 0.000325;
    for (const p of c4) {
      near(p.ratio, partialRatio(p.n, B), 1e-12);
      near(p.frequency, noteFrequency(60) * p.ratio, 1e-9);
    }
    // Amplitude = comb · pulse spectrum, before normalising.
    const string = fixture().keys[2].strings[0];
    const pulse = model.pulse(39);
    const raw = (n) => comb(n, string.strike_position) * pulseSpectrum(pulse, noteFrequency(60) * partialRatio(n, B));
    near(c4[4].amplitude / c4[1].amplitude, raw(5) / raw(2), 1e-9);
    assert.deepEqual(model.partials(50), [], "a key the snapshot does not have");
  });

  test("decays: the nearest block harmonic's prompt rate, else the first string's loop loss", () => {
    const snapshot = fixture();
    snapshot.keys[0].decay = { midi: 21, harmonics: [1, 3, 6], prompt_db_s: [4, 6, 9], slow_db_s: [1, 2, 3] };
    const model = instrumentModel(snapshot);
    assert.equal(model.decay(0, 1), 4);
    assert.equal(model.decay(0, 2), 4, "a tie goes to the first harmonic");
    assert.equal(model.decay(0, 5), 9);
    assert.equal(model.decay(0, 12), 9);
    assert.equal(model.fundamentalDecayDbPerSecond(0), 4);
    near(model.fundamentalDecayDbPerSecond(39), loopDbPerSecond(0.994, noteFrequency(60)), 1e-9);
    assert.deepEqual(
      model.partials(0).map((p) => p.decay).slice(0, 6),
      [4, 4, 6, 6, 9, 9],
    );
    near(model.damperDbPerSecond(39), loopDbPerSecond(1 - snapshot.instrument.damper_strength, noteFrequency(60)), 1e-9);
  });

  test("each key's pulse is worked out once, at the reference velocity through the curve", () => {
    const snapshot = fixture();
    const model = instrumentModel(snapshot);
    assert.equal(model.pulse(39), model.pulse(39));
    const expected = hammerPulse(snapshot.keys[2].strings[0], hammerSpeed(0.7, snapshot.instrument.velocity_curve_exponent));
    assert.deepEqual(model.pulse(39), expected);
    snapshot.instrument.velocity_curve_exponent = 2;
    const slower = instrumentModel(snapshot).pulse(39);
    assert.ok(peak(slower) < peak(expected), "a steeper curve strikes the reference velocity more slowly");
  });
});
