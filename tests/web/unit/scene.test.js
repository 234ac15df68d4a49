// The drawn grand's pure rules: the layout of keys and strings, the motion model's
// timings and pedal rules, the lid's sequencing between its four states, the framing
// that keeps the whole piano inside its band, the drawn partials of the vibration and
// the hall sized by the room.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import * as L from "../../../src/studio/web/js/scene/layout.js";
import {
  DAMPER_LIFT,
  HAMMER_STRIKE_ANGLE,
  KEY_DIP_ANGLE,
  SOFT_SHIFT_M,
  createMotion,
  flightTime,
  poseOf,
  pressKey,
  releaseKey,
  ringOf,
  setPedal,
  stepPedals,
  strikeOf,
} from "../../../src/studio/web/js/scene/motion.js";
import { LID_GOALS, LID_STATES, createLidState, lidPose, setLidTarget, stepLidState } from "../../../src/studio/web/js/scene/lid-states.js";
import { cameraAxes, frameAll } from "../../../src/studio/web/js/scene/framing.js";
import { displacementAt, partialSetup, slowedFundamental } from "../../../src/studio/web/js/scene/vibration.js";
import { cameraBounds, hallSize } from "../../../src/studio/web/js/scene/room.js";
import { extendEnds } from "../../../src/studio/web/js/scene/shapes.js";

const near = (actual, expected, tolerance, what = "") =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what} ${actual} is not within ${tolerance} of ${expected}`);

describe("layout", () => {
  test("black keys, unisons, wound, damped and sections", () => {
    const blacks = [];
    for (let m = 21; m <= 108; m++) if (L.isBlack(m)) blacks.push(m);
    assert.equal(blacks.length, 36);
    assert.deepEqual(blacks.slice(0, 3), [22, 25, 27]);
    const counts = [1, 2, 3].map((n) => Array.from({ length: 88 }, (_, k) => L.unisonCount(k)).filter((c) => c === n).length);
    assert.deepEqual(counts, [12, 18, 58]);
    assert.equal(L.stringList().length, 222);
    for (const [k, wound, overstrung, damper, section] of [
      [0, true, true, true, 0],
      [19, true, true, true, 0],
      [20, true, false, true, 1],
      [25, true, false, true, 1],
      [26, false, false, true, 1],
      [35, false, false, true, 2],
      [52, false, false, true, 3],
      [69, false, false, true, 4],
      [70, false, false, false, 4],
      [87, false, false, false, 4],
    ]) {
      assert.equal(L.isWound(k), wound, `wound ${k}`);
      assert.equal(L.isOverstrung(k), overstrung, `overstrung ${k}`);
      assert.equal(L.hasDamper(k), damper, `damper ${k}`);
      assert.equal(L.sectionOf(k), section, `section ${k}`);
    }
  });

  test("key centres sit inside the keyboard and black keys over the gaps", () => {
    near(L.KEYBOARD_HALF_WIDTH, 0.611, 1e-12);
    near(L.keyCentreX(21), -0.611 + 0.0235 / 2, 1e-12, "A0");
    near(L.keyCentreX(108), 0.611 - 0.0235 / 2, 1e-12, "C8");
    near(L.keyCentreX(22), -0.611 + 0.0235, 1e-12, "B flat 0 over the A-B gap");
    near(L.keyCentreX(60), -0.611 + 23.5 * 0.0235, 1e-12, "C4 is the 24th white key");
    for (let m = 22; m <= 108; m++) assert.ok(L.keyCentreX(m) > L.keyCentreX(m - 1), `key ${m} right of ${m - 1}`);
  });

  test("speaking lengths: ends, octave ratio and the bass limit", () => {
    const top = L.speakingLength(87);
    assert.ok(top < 0.052 && top > 0.0519, `top ${top}`);
    for (let k = 1; k < 20; k++) assert.ok(L.speakingLength(k) < L.speakingLength(k - 1));
    for (let k = 0; k < 20; k++) assert.ok(L.speakingLength(k) < 2.2);
    assert.ok(L.speakingLength(0) > 1.9, `bass ${L.speakingLength(0)}`);
    assert.ok(L.speakingLength(19) > L.speakingLength(20), "the jump at the bass break");
    near(L.speakingLength(75) / L.speakingLength(87), 1.92, 0.01, "octave ratio in the treble");
  });

  test("strike x: even hammers with the section gaps", () => {
    const pitch = 1.222 / 88;
    near(L.strikeX(0), (-0.611 + 0.5 * pitch) * 0.955 - 0.044, 1e-12);
    near(L.strikeX(87), (-0.611 + 87.5 * pitch) * 0.955 + 0.044, 1e-12);
    for (let k = 1; k < 88; k++) {
      const step = L.strikeX(k) - L.strikeX(k - 1);
      const expected = pitch * 0.955 + (L.BREAKS.includes(k) ? 0.022 : 0);
      near(step, expected, 1e-12, `step to ${k}`);
    }
  });

  test("string courses: design fraction on the strike line, given fraction clamped", () => {
    for (const k of [0, 19, 20, 39, 60, 87]) {
      const course = L.stringCourse(k);
      near(course.strike.z, L.STRIKE_LINE_Z, 1e-12, `strike z ${k}`);
      near(course.strike.x, L.strikeX(k), 1e-12, `strike x ${k}`);
      near(Math.hypot(course.bridge.x - course.capo.x, course.bridge.z - course.capo.z), course.length, 1e-12);
      near(Math.hypot(course.hitch.x - course.bridge.x, course.hitch.z - course.bridge.z), L.HITCH_EXTRA, 1e-12);
      near(course.y, k < 20 ? 0.946 : 0.928, 1e-12);
    }
    for (const [fraction, used] of [
      [Number.NaN, 0.125],
      [undefined, 0.125],
      [0.9, 0.5],
      [0.001, 0.02],
      [0.2, 0.2],
    ]) {
      const course = L.stringCourse(40, fraction);
      const d = Math.hypot(course.strike.x - course.capo.x, course.strike.z - course.capo.z);
      near(d / course.length, used, 1e-12, `fraction ${fraction}`);
    }
    near(L.stringAngle(0), 0.02, 1e-12);
    near(L.stringAngle(19), 0.09, 1e-12);
    near(L.stringAngle(25), -0.065, 1e-12);
    near(L.stringAngle(87), 0.15, 1e-12);
  });

  test("every string stays inside the case; pins do not cross strings", () => {
    const inner = L.outlinePolygon(L.RIM_THICKNESS, 260);
    const list = L.stringList();
    for (const entry of list) {
      const { course } = entry;
      const hitch = L.across(course.hitch, course, entry.offset);
      assert.ok(L.insidePolygon(inner, hitch.x, hitch.z), `hitch of key ${entry.keyIndex} inside the rim`);
    }
    const byCapo = list.slice().sort((a, b) => a.capo.x - b.capo.x);
    for (let i = 1; i < byCapo.length; i++) assert.ok(byCapo[i].pin.x > byCapo[i - 1].pin.x);
    assert.ok(list.every((entry) => Math.abs(entry.pin.x) <= L.PIN_FIELD_HALF_WIDTH + 1e-12));
  });

  test("polygon helpers", () => {
    const outline = L.outlinePolygon(0, 120);
    assert.equal(outline.length, 160);
    assert.deepEqual(outline[0], [0.785, 0.19]);
    near(outline[119][0], -0.785, 1e-12);
    near(outline[119][1], -2.15, 1e-12);
    near(outline[159][0], -0.785, 1e-12);
    near(outline[159][1], 0.19, 1e-12);
    const inset = L.outlinePolygon(0.06, 120);
    assert.ok(inset.every(([x, z]) => L.insidePolygon(outline, x, z)), "the inset outline lies inside");
    const cut = L.behind(outline, -0.445);
    assert.ok(cut.every(([, z]) => z <= -0.445 + 1e-12));
    assert.equal(cut.filter(([, z]) => z === -0.445).length, 2);
    near(L.sideX(0, 1), 0.785, 1e-3);
    near(L.sideX(0, -1), -0.785, 1e-9);
    near(L.sideX(-1.0, 1, 0.06), 0.12, 0.07);
    const square = [
      [0, 0],
      [1, 0],
      [1, 1],
      [0, 1],
    ];
    assert.deepEqual(L.chordThrough(square, { x: -1, z: 0.5 }, { x: 1, z: 0 }), [1, 2]);
    assert.equal(L.chordThrough(square, { x: -1, z: 2 }, { x: 1, z: 0 }), null);
    assert.equal(L.insidePolygon(square, 0.5, 0.5), true);
    assert.equal(L.insidePolygon(square, 1.5, 0.5), false);
  });
});

describe("motion", () => {
  const at = (motion, t) => {
    motion.clock = t;
    return motion;
  };

  test("hammer flight: strings reached after 0.039 s at velocity 1 and 0.069 s at 0", () => {
    for (const [velocity, flight] of [
      [1, 0.039],
      [0, 0.069],
    ]) {
      near(flightTime(velocity), flight, 1e-12);
      const motion = createMotion();
      pressKey(motion, 40, velocity);
      at(motion, flight - 0.001);
      assert.deepEqual(strikeOf(motion, 40, null), { level: 0, seconds: -1 }, "still in flight");
      assert.ok(poseOf(motion, 40).hammer < HAMMER_STRIKE_ANGLE);
      at(motion, flight);
      near(poseOf(motion, 40).hammer, HAMMER_STRIKE_ANGLE, 1e-12, "at the strings");
      at(motion, flight + 0.5);
      const strike = strikeOf(motion, 40, null);
      near(strike.level, velocity, 1e-12);
      near(strike.seconds, 0.5, 1e-12);
      near(poseOf(motion, 40).hammer, 0.45 * HAMMER_STRIKE_ANGLE, 1e-12, "checked");
    }
  });

  test("key dip and return, hammer back at rest after release", () => {
    const motion = createMotion();
    assert.deepEqual(poseOf(motion, 10), { key: 0, hammer: 0, damper: 0 });
    pressKey(motion, 10, 0.5);
    at(motion, 0.03);
    near(poseOf(motion, 10).key, KEY_DIP_ANGLE * (1 - 0.5 ** 3), 1e-12);
    at(motion, 0.2);
    near(poseOf(motion, 10).key, KEY_DIP_ANGLE, 1e-12);
    releaseKey(motion, 10);
    at(motion, 0.5);
    const pose = poseOf(motion, 10);
    assert.equal(pose.key, 0);
    assert.equal(pose.hammer, 0);
    assert.equal(pose.damper, 0);
  });

  const model = { fundamentalDecayDbPerSecond: () => 6, damperDbPerSecond: () => 200 };

  test("dampers: 20 ms delay, the sustain pedal holds them, lifting it starts the decay", () => {
    const motion = createMotion();
    pressKey(motion, 30, 1);
    at(motion, 0.02);
    assert.equal(poseOf(motion, 30).damper, 0, "not lifted within 20 ms");
    at(motion, 0.07);
    near(poseOf(motion, 30).damper, DAMPER_LIFT, 1e-12);
    setPedal(motion, "sustain", true);
    at(motion, 0.5);
    releaseKey(motion, 30);
    at(motion, 1.5);
    near(poseOf(motion, 30).damper, DAMPER_LIFT, 1e-12, "held up by the pedal");
    near(ringOf(motion, 30, model), 10 ** (-6 * 1.5 / 20), 1e-12, "undamped");
    setPedal(motion, "sustain", false);
    at(motion, 1.6);
    near(ringOf(motion, 30, model), 10 ** (-6 * 1.6 / 20) * 10 ** (-200 * 0.1 / 20), 1e-12, "damped from the pedal's lift");
    at(motion, 3);
    assert.equal(ringOf(motion, 30, model), 0, "silent below the ring floor");
  });

  test("undamped top keys ring out at their own rate", () => {
    const motion = createMotion();
    for (const k of [69, 70, 87]) pressKey(motion, k, 1);
    at(motion, 0.1);
    for (const k of [69, 70, 87]) releaseKey(motion, k);
    at(motion, 0.6);
    assert.ok(ringOf(motion, 69, model) < 0.01, "damped");
    for (const k of [70, 87]) {
      near(ringOf(motion, k, model), 10 ** (-6 * 0.6 / 20), 1e-12, `key ${k}`);
      assert.equal(poseOf(motion, k).damper, 0, "no damper to lift");
    }
  });

  test("sostenuto catches the keys held when pressed, only those", () => {
    const motion = createMotion();
    pressKey(motion, 39, 0.8);
    pressKey(motion, 43, 0.8);
    at(motion, 0.1);
    setPedal(motion, "sostenuto", true);
    pressKey(motion, 46, 0.8);
    at(motion, 0.2);
    for (const k of [39, 43, 46]) releaseKey(motion, k);
    at(motion, 1);
    near(poseOf(motion, 39).damper, DAMPER_LIFT, 1e-12);
    near(poseOf(motion, 43).damper, DAMPER_LIFT, 1e-12);
    assert.equal(poseOf(motion, 46).damper, 0, "pressed after the pedal");
    setPedal(motion, "sostenuto", false);
    at(motion, 1.2);
    assert.equal(poseOf(motion, 39).damper, 0);
    assert.equal(motion.sostenutoHeld.size, 0);
  });

  test("pedals step towards their flags; the soft pedal shifts the action", () => {
    const motion = createMotion();
    const pivots = Object.fromEntries(["soft", "sostenuto", "sustain"].map((name) => [name, { rotation: { x: 0 } }]));
    const action = { position: { x: 0 } };
    setPedal(motion, "soft", true);
    stepPedals(motion, 1 / 28, pivots, action);
    near(motion.pedals.soft, 0.5, 1e-12);
    stepPedals(motion, 1, pivots, action);
    assert.equal(motion.pedals.soft, 1);
    near(action.position.x, SOFT_SHIFT_M, 1e-12);
    near(SOFT_SHIFT_M, 0.003, 1e-15);
    near(pivots.soft.rotation.x, 0.14, 1e-12);
    assert.equal(pivots.sustain.rotation.x, 0);
    setPedal(motion, "sustain", true);
    stepPedals(motion, 1, pivots, action);
    near(poseOf(motion, 5).damper, DAMPER_LIFT, 1e-12, "the pedal lifts every damper");
  });
});

describe("lid sequencing", () => {
  const settle = (lid, record) => {
    for (let i = 0; i < 400; i++) {
      stepLidState(lid, 0.02);
      record?.(structuredClone(lid));
    }
    return lid;
  };

  test("from each state to each state it settles on the goal", () => {
    for (const from of LID_STATES) {
      for (const to of LID_STATES) {
        const lid = createLidState();
        setLidTarget(lid, from);
        settle(lid);
        setLidTarget(lid, to);
        const trace = [];
        settle(lid, (step) => trace.push(step));
        const goal = LID_GOALS[to];
        assert.equal(lid.fold, goal.fold, `${from} -> ${to} fold`);
        assert.equal(lid.lift, goal.lift, `${from} -> ${to} lift`);
        if (goal.stick) assert.equal(lid.stick, goal.stick);
        for (const step of trace) {
          // The flap never moves and the stick never changes while the lid is up.
          const index = trace.indexOf(step);
          const previous = index ? trace[index - 1] : null;
          if (previous && previous.fold !== step.fold) assert.equal(previous.lift, 0, `${from} -> ${to}: flap moved under a raised lid`);
          if (previous && previous.stick !== step.stick) assert.equal(previous.lift, 0, `${from} -> ${to}: stick changed under a raised lid`);
        }
        const pose = lidPose(lid);
        assert.equal(pose.drawn, to !== "off");
        near(pose.angle, { closed: 0, half: 0.3, open: 0.6, off: 0 }[to], 1e-12);
      }
    }
  });

  test("open to half lowers the lid fully, then lifts it onto the short stick", () => {
    const lid = createLidState();
    setLidTarget(lid, "half");
    const lifts = [];
    settle(lid, (step) => lifts.push([step.lift, step.stick, step.fold]));
    const lowest = lifts.findIndex(([lift]) => lift === 0);
    assert.ok(lowest > 0);
    assert.ok(lifts.slice(0, lowest).every(([, stick]) => stick === "long"));
    assert.ok(lifts.slice(lowest + 1).every(([, stick]) => stick === "short"));
    assert.ok(lifts.every(([, , fold]) => fold === 1), "the flap stays folded");
  });

  test("closed to off folds the flap, stands the desk and never lifts the lid", () => {
    const lid = createLidState();
    setLidTarget(lid, "closed");
    settle(lid);
    setLidTarget(lid, "off");
    settle(lid, (step) => assert.equal(step.lift, 0));
    const pose = lidPose(lid);
    assert.equal(pose.desk, true);
    near(pose.deskUp, 1, 1e-12);
    assert.equal(pose.drawn, false);
    setLidTarget(lid, "sideways");
    assert.equal(lid.target, "off", "unknown names are ignored");
    setLidTarget(lid, true);
    assert.equal(lid.target, "open");
    setLidTarget(lid, false);
    assert.equal(lid.target, "closed");
  });

  test("hidden lids keep their state", () => {
    const lid = createLidState();
    lid.hidden = true;
    assert.equal(lidPose(lid).drawn, false);
    assert.equal(lidPose(lid).desk, false);
    near(lidPose(lid).angle, 0.6, 1e-12);
  });
});

describe("framing", () => {
  // A box the size of the piano and a scatter of points inside it.
  const points = [];
  for (const x of [-0.79, 0.79]) for (const y of [0, 1.02]) for (const z of [0.19, -2.54]) points.push({ x, y, z });
  for (let i = 0; i < 50; i++) points.push({ x: Math.sin(i) * 0.7, y: 0.5 + 0.4 * Math.cos(i * 1.3), z: -1.2 + Math.sin(i * 2.1) });

  test("every point inside the band, the band touched", () => {
    for (const [direction, fovDeg, aspect, band] of [
      [{ x: -0.95, y: -0.8, z: -0.3 }, 34, 1.6, { width: 0.74, height: 0.86, x: -0.2, y: -0.04 }],
      [{ x: -0.95, y: -0.8, z: -0.3 }, 60, 0.7, { width: 0.74, height: 0.86, x: -0.2, y: -0.04 }],
      [{ x: 0.3, y: -0.5, z: -1 }, 20, 2.2, { width: 0.9, height: 0.67, x: 0, y: 0.07 }],
      [{ x: 0, y: -1, z: -0.4 }, 34, 1.3, { width: 0.9, height: 0.67, x: 0, y: 0 }],
      [{ x: -1, y: -0.1, z: 0.2 }, 11, 1.8, { width: 0.5, height: 0.5, x: 0, y: 0 }],
    ]) {
      const { position, target } = frameAll(points, direction, { fovDeg, aspect, band });
      const { forward, right, up } = cameraAxes({ x: target.x - position.x, y: target.y - position.y, z: target.z - position.z });
      const fwd = cameraAxes(direction).forward;
      near(forward.x, fwd.x, 1e-9, "looks along the direction");
      const t = Math.tan((fovDeg * Math.PI) / 360);
      let widest = 0;
      for (const p of points) {
        const o = { x: p.x - position.x, y: p.y - position.y, z: p.z - position.z };
        const depth = o.x * forward.x + o.y * forward.y + o.z * forward.z;
        assert.ok(depth > 0, "in front of the camera");
        const sx = (o.x * right.x + o.y * right.y + o.z * right.z) / (depth * t * aspect);
        const sy = (o.x * up.x + o.y * up.y + o.z * up.z) / (depth * t);
        // Off-centre bands are reached by moving the camera sideways, which moves near
        // points a little more than far ones; centred bands are fitted exactly.
        const slack = band.x || band.y ? 0.06 : 0.005;
        assert.ok(Math.abs(sx - band.x) <= band.width + slack, `x ${sx} outside ${band.x} ± ${band.width}`);
        assert.ok(Math.abs(sy - band.y) <= band.height + slack, `y ${sy} outside ${band.y} ± ${band.height}`);
        widest = Math.max(widest, Math.abs(sx - band.x) / band.width, Math.abs(sy - band.y) / band.height);
      }
      assert.ok(widest > 0.95, `the band is filled (${widest})`);
    }
  });
});

describe("vibration partials", () => {
  const model = (list) => ({ partials: () => list });

  test("slowed fundamentals double every three octaves", () => {
    near(slowedFundamental(0), 1.6, 1e-12);
    near(slowedFundamental(36), 3.2, 1e-12);
    near(slowedFundamental(87), 8.5, 0.05);
  });

  test("first four by number, normalised amplitudes, ratios and decays", () => {
    const setup = partialSetup(
      model([
        { n: 5, ratio: 5.1, amplitude: 9, decay: 1 },
        { n: 2, ratio: 2.01, amplitude: -0.5, decay: 3 },
        { n: 1, ratio: 1, amplitude: 1, decay: -2 },
        { n: 3, ratio: Number.NaN, amplitude: 0.25, decay: 4 },
        { n: 4, ratio: Infinity, amplitude: 0.25, decay: 5 },
      ]),
      12,
    );
    const f0 = 1.6 * 2 ** (12 / 36);
    assert.deepEqual(setup.number, [1, 2, 3, 4]);
    near(setup.hz[0], f0, 1e-12);
    near(setup.hz[1], f0 * 2.01, 1e-12);
    near(setup.hz[2], f0 * 3, 1e-12, "not finite: the harmonic number");
    near(setup.hz[3], f0 * 4, 1e-12);
    near(setup.amp.reduce((sum, a) => sum + Math.abs(a), 0), 1, 1e-12);
    near(setup.amp[1], -0.25, 1e-12);
    assert.deepEqual(setup.decay, [0, 3, 4, 5]);
  });

  test("missing partials are silent; unstruck strings stay straight; high partials fade", () => {
    const setup = partialSetup(model([{ n: 1, ratio: 1, amplitude: 2, decay: 0 }]), 0);
    assert.deepEqual(setup.amp, [1, 0, 0, 0]);
    assert.equal(displacementAt(setup, [0.01, -1], 0.5), 0);
    assert.equal(displacementAt(setup, [0, 0.3], 0.5), 0);
    near(displacementAt(setup, [0.01, 1 / (4 * 1.6)], 0.5), 0.01, 1e-12, "crest of the fundamental");
    const top = partialSetup(model([1, 2, 3, 4].map((n) => ({ n, ratio: n, amplitude: 1, decay: 0 }))), 87);
    const fast = { ...top, amp: [0, 0, 0.5, 0.5] };
    assert.equal(displacementAt(fast, [0.01, 0.37], 0.3), 0, "partials above 24 Hz are not drawn");
    assert.equal(partialSetup(null, 3).amp.every((a) => a === 0), true);
  });
});

describe("hall", () => {
  test("sized by the room, camera kept inside", () => {
    const one = hallSize(1);
    assert.deepEqual([one.width, one.depth, one.height, one.centreZ], [12, 14, 5, -1]);
    const two = hallSize(2);
    near(two.width / one.width, 1.4, 1e-12);
    near(two.depth / one.depth, 1.4, 1e-12);
    near(two.height / one.height, Math.sqrt(1.4), 1e-12);
    const bounds = cameraBounds(0.5);
    const half = hallSize(0.5);
    near(bounds.max.x, half.width / 2 - 0.35, 1e-12);
    near(bounds.min.z, -1 - half.depth / 2 + 0.35, 1e-12);
    near(bounds.max.y, half.height - 0.35, 1e-12);
    assert.equal(bounds.min.y, 0.25);
  });
});

describe("paths", () => {
  test("extendEnds carries each end on along its last span in plan and keeps its height", () => {
    const points = [
      { x: 0, y: 1, z: 0 },
      { x: 3, y: 2, z: 4 },
      { x: 3, y: 5, z: 10 },
    ];
    const path = extendEnds(points, 0.5);
    assert.deepEqual(path.slice(1, 4), points);
    near(path[0].x, -0.3, 1e-12, "start x");
    near(path[0].z, -0.4, 1e-12, "start z");
    assert.equal(path[0].y, 1);
    near(path[4].x, 3, 1e-12, "end x");
    near(path[4].z, 10.5, 1e-12, "end z");
    assert.equal(path[4].y, 5);
  });
});
