// The drawn grand's frame work: posing rewrites and uploads only the matrices of keys whose
// pose changed, and a frame (motion, pedals, lid, action, strings, marker, labels) makes no
// new vectors, matrices or colours. three.js is loaded with its value classes counted.
import assert from "node:assert/strict";
import { register } from "node:module";
import { before, describe, test } from "node:test";

register("../support/counting-three-hooks.js", import.meta.url);

let THREE;
let L;
let buildAction;
let poseAction;
let buildKeytops;
let poseKeytops;
let motion;
let frame;
let buildStrings;
let buildLid;
let buildStand;

before(async () => {
  THREE = await import("three");
  L = await import("../../../src/studio/web/js/scene/layout.js");
  ({ buildAction, poseAction, buildKeytops, poseKeytops } = await import("../../../src/studio/web/js/scene/action.js"));
  motion = await import("../../../src/studio/web/js/scene/motion.js");
  frame = await import("../../../src/studio/web/js/scene/frame.js");
  ({ buildStrings } = await import("../../../src/studio/web/js/scene/strings.js"));
  ({ buildLid } = await import("../../../src/studio/web/js/scene/lid.js"));
  ({ buildStand } = await import("../../../src/studio/web/js/scene/stand.js"));
});

// Plain materials under the names the builders ask for (the painted ones need a canvas).
function plainMaterials() {
  const made = {};
  return new Proxy(made, { get: (_, name) => (made[name] ??= new THREE.MeshStandardMaterial()) });
}

// The key index each instance of a per-key mesh stands for.
function keyOfInstance(mesh) {
  const { midis, keyIndices } = mesh.userData;
  return (i) => (midis ? midis[i] - L.LOWEST_MIDI : keyIndices[i]);
}

// Every per-key instanced mesh of the action, its writes recorded and its pending
// uploads taken as done.
function watch(action) {
  const meshes = [...action.keys, action.capstans, action.hammers.heads, action.hammers.shanks, action.hammers.wippens, action.damperMeshes.heads, action.damperMeshes.wires];
  const written = new Map(meshes.map((mesh) => [mesh, []]));
  for (const mesh of meshes) {
    const setMatrixAt = mesh.setMatrixAt.bind(mesh);
    mesh.setMatrixAt = (i, matrix) => {
      written.get(mesh).push(i);
      return setMatrixAt(i, matrix);
    };
  }
  return {
    meshes,
    uploaded() {
      for (const mesh of meshes) {
        mesh.instanceMatrix.clearUpdateRanges();
        written.get(mesh).length = 0;
      }
    },
    // The keys whose instances were written, and those whose floats are marked for upload.
    keysWritten: () => new Set(meshes.flatMap((mesh) => written.get(mesh).map(keyOfInstance(mesh)))),
    keysMarked: () =>
      new Set(
        meshes.flatMap((mesh) =>
          mesh.instanceMatrix.updateRanges.flatMap(({ start, count }) => {
            assert.equal(start % 16, 0);
            assert.equal(count % 16, 0);
            return Array.from({ length: count / 16 }, (_, j) => keyOfInstance(mesh)(start / 16 + j));
          }),
        ),
      ),
  };
}

const sorted = (set) => [...set].sort((a, b) => a - b);

describe("posing the action", () => {
  test("a played key rewrites and uploads only its own instances", () => {
    const action = buildAction(plainMaterials());
    const m = motion.createMotion();
    const pose = (k, into) => motion.poseOf(m, k, into);
    const seen = watch(action);
    poseAction(action, pose);
    assert.equal(seen.keysWritten().size, L.KEY_COUNT, "the first pose draws every key");
    seen.uploaded();

    poseAction(action, pose);
    assert.deepEqual(sorted(seen.keysWritten()), [], "nothing moves, nothing is written");
    for (const mesh of seen.meshes) assert.equal(mesh.instanceMatrix.updateRanges.length, 0);

    const rest = new Map(seen.meshes.map((mesh) => [mesh, mesh.instanceMatrix.array.slice()]));
    for (const [played, dt] of [
      [[39], 0.03],
      [[39, 3, 60, 80], 0.01],
      [[0, 1, 2, 86, 87], 0.02],
    ]) {
      for (const k of played) motion.pressKey(m, k, 0.8);
      m.clock += dt;
      poseAction(action, pose);
      const moving = Array.from({ length: L.KEY_COUNT }, (_, k) => k).filter((k) => m.keys[k].downAt >= 0);
      assert.deepEqual(sorted(seen.keysWritten()), moving, `keys written after ${played}`);
      assert.deepEqual(sorted(seen.keysMarked()), moving, `keys uploaded after ${played}`);
      for (const mesh of seen.meshes) {
        const array = mesh.instanceMatrix.array;
        const key = keyOfInstance(mesh);
        for (let i = 0; i < mesh.count; i++) {
          if (moving.includes(key(i))) continue;
          assert.deepEqual(array.subarray(16 * i, 16 * i + 16), rest.get(mesh).subarray(16 * i, 16 * i + 16), `instance ${i} of key ${key(i)} untouched`);
        }
      }
      seen.uploaded();
    }

    // Released, every key comes back to rest and then stays unwritten.
    for (let k = 0; k < L.KEY_COUNT; k++) motion.releaseKey(m, k);
    for (let i = 0; i < 60; i++) {
      m.clock += 1 / 60;
      poseAction(action, pose);
    }
    seen.uploaded();
    m.clock += 1;
    poseAction(action, pose);
    assert.deepEqual(sorted(seen.keysWritten()), []);
    for (const mesh of seen.meshes) assert.deepEqual(mesh.instanceMatrix.array, rest.get(mesh), "back at rest");
  });

  test("the keyboard strip's keytops: only keys whose dip changed are rewritten and uploaded", () => {
    const meshes = buildKeytops(plainMaterials());
    const written = [];
    for (const mesh of meshes) {
      const setMatrixAt = mesh.setMatrixAt.bind(mesh);
      mesh.setMatrixAt = (i, matrix) => {
        written.push(keyOfInstance(mesh)(i));
        return setMatrixAt(i, matrix);
      };
    }
    const uploaded = () => {
      for (const mesh of meshes) mesh.instanceMatrix.clearUpdateRanges();
      written.length = 0;
    };
    const marked = () =>
      meshes.flatMap((mesh) => mesh.instanceMatrix.updateRanges.flatMap(({ start, count }) => Array.from({ length: count / 16 }, (_, j) => keyOfInstance(mesh)(start / 16 + j))));
    poseKeytops(meshes, () => 0);
    assert.equal(written.length, L.KEY_COUNT, "the first pose draws every key");
    uploaded();
    for (const [lit, changed] of [
      [[], []],
      [[19], [19]],
      [[19, 20, 60], [20, 60]],
      [[60], [19, 20]],
    ]) {
      poseKeytops(meshes, (k) => (lit.includes(k) ? 0.02 : 0));
      assert.deepEqual(sorted(new Set(written)), changed, `keys written for ${lit}`);
      assert.deepEqual(sorted(new Set(marked())), changed, `keys uploaded for ${lit}`);
      uploaded();
    }
  });
});

describe("a frame", () => {
  test("makes no new vectors, matrices or colours while keys play, pedals and the lid move", async () => {
    const counting = await import("../support/counting-three.js");
    const materials = plainMaterials();
    const action = buildAction(materials);
    const strings = buildStrings(materials);
    const lid = buildLid(materials);
    const stand = buildStand(materials);
    const marker = new THREE.Mesh(new THREE.TorusGeometry(0.012, 0.0018, 8, 32));
    const model = { fundamentalDecayDbPerSecond: () => 3, damperDbPerSecond: () => 40, partials: () => [] };
    const state = { motion: motion.createMotion(), model, part: "strike", site: null };
    const { actionPoints } = await import("../../../src/studio/web/js/scene/action.js");
    state.site = actionPoints(39, 0.12);
    const update = frame.createFrameUpdate({ state, action, strings, pedals: stand.pedals, lid, marker });
    const camera = new THREE.PerspectiveCamera(34, 1.6, 0.05, 60);
    camera.position.set(2, 2, 1);
    camera.lookAt(0, 0.9, -1);
    camera.updateMatrixWorld();
    const labels = ["key", "hammer", "string", "damper", "pedal", "board", "note"].map((part) => {
      const record = frame.anchorLabel(frame.labelRecord(part), state.site, 39);
      record.width = 60;
      record.height = 20;
      return record;
    });
    const placing = { camera, width: 1440, height: 900, part: "hammer", view: "overview" };
    const run = (frames) => {
      for (let i = 0; i < frames; i++) {
        update.advance(1 / 60);
        update.pose();
        frame.placeLabels(labels, placing);
      }
    };

    run(2);
    const anchors = labels.map((record) => record.anchor);
    for (const [i, k] of [15, 27, 39, 43, 46, 51, 63, 70].entries()) motion.pressKey(state.motion, k, 0.5 + i / 16);
    motion.setPedal(state.motion, "sustain", true);
    motion.setPedal(state.motion, "soft", true);
    lid.setState("closed");
    counting.resetConstructions();
    run(30);
    assert.deepEqual(Object.fromEntries(counting.constructed), {}, "nothing constructed in 30 frames");
    assert.ok(lid.state.lift < 1, "the lid moved meanwhile");
    assert.ok(state.motion.pedals.sustain > 0.9, "the pedal moved meanwhile");
    assert.ok(marker.visible, "the strike marker is shown for the strike part");
    assert.equal(marker.position.x, state.site.strike.x);
    assert.ok(labels.some((record) => record.shown), "labels placed");
    assert.ok(labels.every((record, i) => record.anchor === anchors[i]), "labels keep their anchors");
  });
});
