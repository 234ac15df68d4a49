// The drawn grand's action: keys, key sticks, wippens, hammers and dampers, each instanced
// once per key so a key press rewrites only that key's matrices.
import * as THREE from "three";

import * as L from "./layout.js";
import { DAMPER_LIFT, HAMMER_STRIKE_ANGLE, KEY_DIP_ANGLE } from "./motion.js";
import { extendEnds, instanced, mergeParts, shapeFromPoints, sideProfileGeometry, slabGeometry, sweep } from "./shapes.js";

export { DAMPER_LIFT, HAMMER_STRIKE_ANGLE, KEY_DIP_ANGLE };
export const KEY_GAP = 0.0012;
export const KEYTOP_THICKNESS = 0.004;
export const KEY_WOOD = 0.022;
export const KEY_FRONT_HEIGHT = 0.018;
export const STICK_WIDTH = 0.0108;
export const PIVOT_BELOW_TOP = 0.03;
export const BLACK_KEY = { foot: 0.0128, crown: 0.0096, height: 0.0125, length: 0.093, crownLength: 0.08, sunk: 0.002, clearance: 0.0007 };
export const SHANK = { length: 0.12, radius: 0.0028 };
export const HAMMER_REST_GAP = 0.045;
export const FLANGE_Y = 0.876;
export const HAMMER_PIVOT_Z = L.STRIKE_LINE_Z + 0.12;
export const HEAD = { height: 0.05, width: 0.0112 };
export const CAPSTAN = { z: -0.33, radius: 0.0035, height: 0.01 };
export const DAMPER_BEYOND = 0.04;
export const GUIDE_RAIL = { width: 0.016, height: 0.012 };
// The hammer flange: a block on the flange rail holding the shank's pivot.
const FLANGE = { width: 0.0085, height: 0.018, depth: 0.016 };
const BALANCE = { y: L.KEY_TOP_Y - PIVOT_BELOW_TOP, z: L.KEY_PIVOT_Z };
const NOTCH_Z = L.KEY_BACK_Z + BLACK_KEY.length + 0.0015;

const hasBlackBelow = (midi) => midi > L.LOWEST_MIDI && L.isBlack(midi - 1);
const hasBlackAbove = (midi) => midi < L.LOWEST_MIDI + 87 && L.isBlack(midi + 1);
const notchOf = (midi) => (hasBlackBelow(midi) ? 1 : 0) + (hasBlackAbove(midi) ? 2 : 0);

// The course with strike fraction β, its strike point and the damper's rest point.
export function actionPoints(keyIndex, strikeFraction) {
  const course = L.stringCourse(keyIndex, strikeFraction);
  const design = L.stringCourse(keyIndex);
  const restAt = design.along(L.DESIGN_STRIKE_FRACTION * design.length + DAMPER_BEYOND);
  return {
    course,
    strike: { x: course.strike.x, y: course.y, z: course.strike.z },
    damper: { x: restAt.x, y: design.y + L.stringRadius(keyIndex), z: restAt.z },
  };
}

function whiteKeyGeometry(notch) {
  const full = L.WHITE_KEY_WIDTH / 2 - KEY_GAP / 2;
  const cut = L.WHITE_KEY_WIDTH / 2 - (BLACK_KEY.foot / 2 + BLACK_KEY.clearance);
  const left = notch & 1 ? -cut : -full;
  const right = notch & 2 ? cut : full;
  const plan = [
    [-full, L.KEY_FRONT_Z],
    [full, L.KEY_FRONT_Z],
    [full, NOTCH_Z],
    [right, NOTCH_Z],
    [right, L.KEY_BACK_Z],
    [left, L.KEY_BACK_Z],
    [left, NOTCH_Z],
    [-full, NOTCH_Z],
  ];
  const top = slabGeometry(shapeFromPoints(plan), L.KEY_TOP_Y - KEYTOP_THICKNESS, KEYTOP_THICKNESS, 0.0007);
  const face = new THREE.BoxGeometry(2 * full, KEY_FRONT_HEIGHT, 0.003);
  face.translate(0, L.KEY_TOP_Y - KEY_FRONT_HEIGHT / 2, L.KEY_FRONT_Z - 0.0015);
  const wood = slabGeometry(shapeFromPoints(plan.map(([x, z]) => [x * 0.97, Math.min(z, L.KEY_FRONT_Z - 0.003)])), L.KEY_TOP_Y - KEYTOP_THICKNESS - KEY_WOOD, KEY_WOOD, 0);
  return mergeParts([
    [top, 0],
    [face, 0],
    [wood, 1],
  ]);
}

function blackKeyGeometry() {
  const body = new THREE.BoxGeometry(BLACK_KEY.foot, BLACK_KEY.height + BLACK_KEY.sunk, BLACK_KEY.length);
  const position = body.attributes.position;
  for (let i = 0; i < position.count; i++) {
    if (position.getY(i) > 0) {
      position.setX(i, (position.getX(i) * BLACK_KEY.crown) / BLACK_KEY.foot);
      // The crown runs 0.08 from the back; the front slopes down to the foot.
      if (position.getZ(i) > 0) position.setZ(i, BLACK_KEY.crownLength - BLACK_KEY.length / 2);
    }
  }
  body.computeVertexNormals();
  body.translate(0, L.KEY_TOP_Y - BLACK_KEY.sunk + (BLACK_KEY.height + BLACK_KEY.sunk) / 2, L.KEY_BACK_Z + BLACK_KEY.length / 2);
  const wood = new THREE.BoxGeometry(BLACK_KEY.foot * 0.92, KEY_WOOD, BLACK_KEY.length);
  wood.translate(0, L.KEY_TOP_Y - BLACK_KEY.sunk - KEY_WOOD / 2, L.KEY_BACK_Z + BLACK_KEY.length / 2);
  return mergeParts([
    [body, 0],
    [wood, 1],
  ]);
}

const scratch = {
  m: new THREE.Matrix4(),
  pivot: new THREE.Matrix4(),
  turn: new THREE.Matrix4(),
  back: new THREE.Matrix4(),
  shear: new THREE.Matrix4(),
};

// The dip of a key: rotation about the balance rail.
function dipMatrix(angle, into) {
  scratch.pivot.makeTranslation(0, BALANCE.y, BALANCE.z);
  scratch.turn.makeRotationX(angle);
  scratch.back.makeTranslation(0, -BALANCE.y, -BALANCE.z);
  return into.multiplyMatrices(scratch.pivot, scratch.turn).multiply(scratch.back);
}

// The white and black keytops (each white notch shape its own mesh); each instance
// remembers its key and its rest placement.
export function buildKeytops(materials) {
  const meshes = [];
  const byNotch = [[], [], [], []];
  const blacks = [];
  for (let midi = L.LOWEST_MIDI; midi < L.LOWEST_MIDI + L.KEY_COUNT; midi++) {
    if (L.isBlack(midi)) blacks.push(midi);
    else byNotch[notchOf(midi)].push(midi);
  }
  const build = (geometry, material, midis) => {
    const mesh = instanced(geometry, [material, materials.keyWood], midis.length);
    mesh.userData = { part: "key", midis, rest: midis.map((midi) => new THREE.Matrix4().makeTranslation(L.keyCentreX(midi), 0, 0)) };
    mesh.userData.rest.forEach((matrix, i) => mesh.setMatrixAt(i, matrix));
    meshes.push(mesh);
  };
  byNotch.forEach((midis, notch) => midis.length && build(whiteKeyGeometry(notch), materials.keyWhite, midis));
  build(blackKeyGeometry(), materials.keyBlack, blacks);
  return meshes;
}

// Dips each keytop by angleOf(keyIndex); only keys whose angle changed are rewritten.
export function poseKeytops(meshes, angleOf) {
  for (let m = 0; m < meshes.length; m++) {
    const mesh = meshes[m];
    const { midis, rest } = mesh.userData;
    if (!mesh.userData.ranges) rangePool(mesh);
    const posed = mesh.userData.posed ?? (mesh.userData.posed = new Float64Array(midis.length).fill(Number.NaN));
    for (let i = 0; i < midis.length; i++) {
      const angle = angleOf(midis[i] - L.LOWEST_MIDI);
      if (angle === posed[i]) continue;
      posed[i] = angle;
      writeInstance(mesh, i, scratch.m.multiplyMatrices(dipMatrix(angle, scratch.shear), rest[i]));
    }
  }
}

// A rounded outline in (z, y): the points of an ellipse quarter by quarter between the
// given half-widths and heights, `steps` per quarter.
function arc(centreZ, centreY, radiusZ, radiusY, from, to, steps) {
  const points = [];
  for (let i = 0; i <= steps; i++) {
    const a = from + ((to - from) * i) / steps;
    points.push([centreZ + radiusZ * Math.cos(a), centreY + radiusY * Math.sin(a)]);
  }
  return points;
}

function hammerHeadGeometry() {
  // In the flange's frame at strike (shank level), z along the shank, y up: the head stands
  // on the shank's end, from under the shank up to its crown (scaled per key). The felt is
  // pressed to a pointed crown over the maroon underfelt, which wraps the top of the
  // mahogany moulding; the tail hangs beyond the strike line.
  const crown = HEAD.height;
  const felt = sideProfileGeometry(
    [
      [-0.0122, 0.024],
      [0.0122, 0.024],
      ...arc(0, 0.031, 0.0128, 0.007, 0, Math.PI / 2.6, 4).slice(1),
      ...arc(0, crown - 0.0045, 0.0048, 0.0045, Math.PI / 4, (3 * Math.PI) / 4, 6),
      ...arc(0, 0.031, 0.0128, 0.007, Math.PI - Math.PI / 2.6, Math.PI, 4).slice(0, -1),
    ],
    HEAD.width * 1.04,
  );
  const underfelt = sideProfileGeometry(
    [[-0.0114, 0.019], [0.0114, 0.019], ...arc(0, 0.027, 0.0114, 0.009, 0, Math.PI, 10).slice(1, -1)],
    HEAD.width * 1.02,
  );
  const moulding = sideProfileGeometry(
    [
      [-0.0085, -0.006],
      [0.0075, -0.006],
      [0.0102, 0.004],
      [0.0102, 0.021],
      [-0.0102, 0.021],
      [-0.0102, 0.004],
    ],
    HEAD.width,
  );
  const tail = sideProfileGeometry(
    [
      [-0.0085, -0.006],
      [-0.0102, 0.004],
      [-0.024, -0.004],
      [-0.026, -0.012],
      [-0.02, -0.014],
    ],
    HEAD.width * 0.9,
  );
  return mergeParts([
    [felt, 0],
    [underfelt, 1],
    [moulding, 2],
    [tail, 2],
  ]);
}

function shankGeometry() {
  const shank = new THREE.CylinderGeometry(SHANK.radius * 0.85, SHANK.radius, SHANK.length, 8);
  shank.rotateX(-Math.PI / 2);
  shank.translate(0, 0, -SHANK.length / 2);
  const knuckle = new THREE.CylinderGeometry(0.006, 0.006, 0.012, 12);
  knuckle.rotateZ(Math.PI / 2);
  knuckle.translate(0, -0.007, -0.03);
  return mergeParts([
    [shank, 0],
    [knuckle, 1],
  ]);
}

export function buildAction(materials) {
  const group = new THREE.Group();
  group.name = "action";
  const keys = buildKeytops(materials);
  group.add(...keys);
  const all = Array.from({ length: L.KEY_COUNT }, (_, k) => k);
  const sites = all.map((k) => actionPoints(k, L.DESIGN_STRIKE_FRACTION));

  // Key sticks, sheared from the key's middle to its hammer.
  const sticks = instanced(new THREE.BoxGeometry(1, 1, 1).translate(0, -0.5, 0.5), materials.keyWood, L.KEY_COUNT);
  sticks.userData = { part: "key", midis: all.map((k) => k + L.LOWEST_MIDI), rest: [] };
  for (const k of all) {
    const front = { x: L.keyCentreX(k + L.LOWEST_MIDI), z: L.KEY_BACK_Z - 0.01 };
    const tail = { x: L.strikeX(k), z: L.KEY_TAIL_Z };
    const matrix = new THREE.Matrix4().set(
      STICK_WIDTH, 0, tail.x - front.x, front.x,
      0, KEY_WOOD, 0, L.KEY_TOP_Y - KEYTOP_THICKNESS,
      0, 0, tail.z - front.z, front.z,
      0, 0, 0, 1,
    );
    sticks.userData.rest.push(matrix);
    sticks.setMatrixAt(k, matrix);
  }
  keys.push(sticks);

  // A brass capstan on each stick, where it lifts the wippen; it dips with its key.
  const capstanX = [];
  const capstans = instanced(new THREE.CylinderGeometry(CAPSTAN.radius, CAPSTAN.radius, CAPSTAN.height, 12).translate(0, CAPSTAN.height / 2, 0), materials.brassBright, L.KEY_COUNT);
  capstans.userData = { part: "key", midis: sticks.userData.midis, rest: [] };
  for (const k of all) {
    const frontX = L.keyCentreX(k + L.LOWEST_MIDI);
    const u = (L.KEY_BACK_Z - 0.01 - CAPSTAN.z) / (L.KEY_BACK_Z - 0.01 - L.KEY_TAIL_Z);
    capstanX.push(frontX + u * (L.strikeX(k) - frontX));
    const matrix = new THREE.Matrix4().makeTranslation(capstanX[k], L.KEY_TOP_Y - KEYTOP_THICKNESS, CAPSTAN.z);
    capstans.userData.rest.push(matrix);
    capstans.setMatrixAt(k, matrix);
  }
  group.add(capstans);
  group.add(sticks);

  const keyIndices = all;
  const heads = instanced(hammerHeadGeometry(), [materials.hammerFelt, materials.hammerUnderfelt, materials.hammerWood], L.KEY_COUNT);
  const shanks = instanced(shankGeometry(), [materials.shank, materials.hammerUnderfelt], L.KEY_COUNT);
  // The wippen: its body under the hammer and a heel down to the capstan, sheared
  // sideways so the heel stands on the capstan wherever the stick brings it.
  const wippenHeel = FLANGE_Y - 0.06 - (L.KEY_TOP_Y - KEYTOP_THICKNESS + CAPSTAN.height);
  const wippenShear = all.map((k) => (L.strikeX(k) - capstanX[k]) / (0.01 + wippenHeel));
  const wippens = instanced(
    mergeParts([
      [new THREE.BoxGeometry(0.009, 0.02, 0.12), 0],
      [new THREE.BoxGeometry(0.008, wippenHeel, 0.012).translate(0, -0.01 - wippenHeel / 2, -0.03), 0],
    ]),
    materials.hammerWood,
    L.KEY_COUNT,
  );
  const headScale = all.map((k) => (L.stringHeight(k) - L.stringRadius(k) - FLANGE_Y) / HEAD.height);
  // Flanges stand still on their rail; only the soft pedal moves them, with the group.
  const flanges = instanced(new THREE.BoxGeometry(FLANGE.width, FLANGE.height, FLANGE.depth), materials.hammerWood, L.KEY_COUNT);
  for (const k of all) flanges.setMatrixAt(k, new THREE.Matrix4().makeTranslation(L.strikeX(k), FLANGE_Y - 0.006 + FLANGE.height / 2 - 0.004, HAMMER_PIVOT_Z));
  for (const mesh of [heads, shanks, wippens, flanges]) mesh.userData = { part: "hammer", keyIndices };
  group.add(heads, shanks, wippens, flanges);

  const flangeRail = new THREE.Mesh(new THREE.BoxGeometry(2 * L.KEYBOARD_HALF_WIDTH + 0.06, 0.02, 0.025), materials.hammerWood);
  flangeRail.position.set(0, FLANGE_Y - 0.016, HAMMER_PIVOT_Z + 0.005);
  const restRail = new THREE.Mesh(new THREE.BoxGeometry(2 * L.KEYBOARD_HALF_WIDTH + 0.06, 0.012, 0.016), materials.feltGreen);
  restRail.position.set(0, FLANGE_Y - 0.045 - 0.012, L.STRIKE_LINE_Z + 0.01);
  for (const rail of [flangeRail, restRail]) {
    rail.castShadow = rail.receiveShadow = true;
    rail.userData.part = "hammer";
    group.add(rail);
  }

  // Dampers rest on the strings just behind the strike line; their wires drop between
  // this unison and the next.
  const damped = all.filter((k) => L.hasDamper(k));
  const dampers = new THREE.Group();
  dampers.name = "dampers";
  const damperHeads = instanced(
    mergeParts([
      [new THREE.BoxGeometry(0.0098, 0.012, 0.036).translate(0, 0.006, 0), 0],
      [new THREE.BoxGeometry(0.011, 0.02, 0.04).translate(0, 0.022, 0), 1],
    ]),
    [materials.damperFelt, materials.damperWood],
    damped.length,
  );
  const wires = instanced(new THREE.CylinderGeometry(0.0011, 0.0011, 1, 6).translate(0, -0.5, 0), materials.damperWire, damped.length);
  const damperRest = damped.map((k) => {
    const { damper } = sites[k];
    const course = L.stringCourse(k);
    const next = k + 1;
    const towardsBass = L.BREAKS.includes(next) || next >= L.KEY_COUNT;
    const half = (L.unisonCount(k) - 1) / 2;
    const side = towardsBass ? -1 : 1;
    const gap = side * (Math.abs(L.unisonOffset(k, 0)) + L.stringRadius(k) + (towardsBass ? 0.002 : 0.0035)) + (half ? 0 : side * 0.001);
    const head = new THREE.Matrix4().makeRotationY(-course.angle).setPosition(damper.x, damper.y, damper.z);
    const wireTop = damper.y + 0.005;
    const wire = new THREE.Matrix4().makeScale(1, wireTop - L.SOUNDBOARD_Y, 1).setPosition(damper.x + gap, wireTop, damper.z);
    return { head, wire };
  });
  for (const mesh of [damperHeads, wires]) mesh.userData = { part: "damper", keyIndices: damped };
  dampers.add(damperHeads, wires);

  // Guide rails for the wires at soundboard height: one for the overstrung bass, one for
  // the rest, each swept along its wire points.
  const rails = [];
  for (const run of [damped.filter((k) => L.isOverstrung(k)), damped.filter((k) => !L.isOverstrung(k))]) {
    const points = run.map((k) => {
      const e = damperRest[damped.indexOf(k)].wire.elements;
      return { x: e[12], y: L.SOUNDBOARD_Y + 0.004, z: e[14] };
    });
    const path = extendEnds(points, 0.012);
    rails.push([
      sweep(path, [
        [-GUIDE_RAIL.width / 2, 0],
        [GUIDE_RAIL.width / 2, 0],
        [GUIDE_RAIL.width / 2, GUIDE_RAIL.height],
        [-GUIDE_RAIL.width / 2, GUIDE_RAIL.height],
      ]),
      0,
    ]);
  }
  const guideRails = new THREE.Mesh(mergeParts(rails), materials.damperWood);
  guideRails.castShadow = guideRails.receiveShadow = true;
  guideRails.userData.part = "damper";
  dampers.add(guideRails);

  return { group, keys, capstans, hammers: { heads, shanks, wippens, wippenShear, flanges, headScale }, dampers, damperMeshes: { heads: damperHeads, wires, rest: damperRest, damped }, sites };
}

const shankTurn = new THREE.Matrix4();
const dip = new THREE.Matrix4();
const place = new THREE.Matrix4();
const poseScratch = { key: 0, hammer: 0, damper: 0 };

// Range records for one instanced mesh's matrix uploads, one per instance at most, made
// once so marking instances allocates nothing.
function rangePool(mesh) {
  mesh.userData.ranges = Array.from({ length: Math.max(1, mesh.count) }, () => ({ start: 0, count: 0 }));
}

// Writes instance i's matrix and marks only its 16 floats for upload: it joins the last
// range when the two touch (instances are visited in order), else takes the next record.
// The renderer empties the ranges once it has uploaded them.
function writeInstance(mesh, i, matrix) {
  mesh.setMatrixAt(i, matrix);
  const attribute = mesh.instanceMatrix;
  const ranges = attribute.updateRanges;
  const pool = mesh.userData.ranges;
  const start = 16 * i;
  const last = ranges.length ? ranges[ranges.length - 1] : null;
  if (last && start >= last.start && start <= last.start + last.count) {
    last.count = Math.max(last.count, start + 16 - last.start);
  } else if (ranges.length < pool.length) {
    const range = pool[ranges.length];
    range.start = start;
    range.count = 16;
    ranges.push(range);
  } else {
    const low = Math.min(last.start, start);
    last.count = Math.max(last.start + last.count, start + 16) - low;
    last.start = low;
  }
  attribute.needsUpdate = true;
}

// Where each key's parts sit among the instanced meshes, and the pose each key was last
// drawn in (NaN: never), so posing rewrites only the keys whose pose has changed.
function indexAction(action) {
  const keyMesh = new Array(L.KEY_COUNT);
  const keyInstance = new Int32Array(L.KEY_COUNT);
  const sticks = action.keys[action.keys.length - 1];
  for (const mesh of action.keys) {
    if (mesh === sticks) continue;
    mesh.userData.midis.forEach((midi, i) => {
      keyMesh[midi - L.LOWEST_MIDI] = mesh;
      keyInstance[midi - L.LOWEST_MIDI] = i;
    });
  }
  const damperSlot = new Int32Array(L.KEY_COUNT).fill(-1);
  action.damperMeshes.damped.forEach((k, d) => (damperSlot[k] = d));
  const { heads, shanks, wippens } = action.hammers;
  for (const mesh of [...action.keys, action.capstans, heads, shanks, wippens, action.damperMeshes.heads, action.damperMeshes.wires]) rangePool(mesh);
  const never = () => new Float64Array(L.KEY_COUNT).fill(Number.NaN);
  return { keyMesh, keyInstance, sticks, damperSlot, key: never(), hammer: never(), damper: never() };
}

// Poses the keys, hammers and dampers from pose(k, into) = {key, hammer, damper}: only a
// key whose pose differs from the one last drawn has its matrices rewritten and uploaded.
export function poseAction(action, pose) {
  const { heads, shanks, wippens, wippenShear, headScale } = action.hammers;
  const { heads: damperHeads, wires, rest } = action.damperMeshes;
  const posed = action.posed ?? (action.posed = indexAction(action));
  for (let k = 0; k < L.KEY_COUNT; k++) {
    const p = pose(k, poseScratch);
    const x = action.sites[k].strike.x;
    if (p.key !== posed.key[k]) {
      posed.key[k] = p.key;
      dipMatrix(p.key, dip);
      const mesh = posed.keyMesh[k];
      const i = posed.keyInstance[k];
      writeInstance(mesh, i, place.multiplyMatrices(dip, mesh.userData.rest[i]));
      writeInstance(posed.sticks, k, place.multiplyMatrices(dip, posed.sticks.userData.rest[k]));
      writeInstance(action.capstans, k, place.multiplyMatrices(dip, action.capstans.userData.rest[k]));
      // The wippen rises with the capstan.
      const rise = (L.KEY_PIVOT_Z - CAPSTAN.z) * Math.sin(p.key);
      place.makeTranslation(x, FLANGE_Y - 0.05 + rise, CAPSTAN.z + 0.03);
      place.elements[4] = wippenShear[k];
      writeInstance(wippens, k, place);
    }
    if (p.hammer !== posed.hammer[k]) {
      posed.hammer[k] = p.hammer;
      // Head and shank turned about the flange by a - strike angle.
      shankTurn.makeRotationX(p.hammer - HAMMER_STRIKE_ANGLE);
      place.makeTranslation(x, FLANGE_Y, HAMMER_PIVOT_Z).multiply(shankTurn);
      writeInstance(shanks, k, place);
      scratch.m.makeTranslation(0, 0, -SHANK.length).premultiply(place);
      scratch.shear.makeScale(1, headScale[k], 1);
      writeInstance(heads, k, scratch.m.multiply(scratch.shear));
    }
    const d = posed.damperSlot[k];
    if (d >= 0 && p.damper !== posed.damper[k]) {
      posed.damper[k] = p.damper;
      scratch.m.makeTranslation(0, p.damper, 0);
      writeInstance(damperHeads, d, place.multiplyMatrices(scratch.m, rest[d].head));
      writeInstance(wires, d, place.multiplyMatrices(scratch.m, rest[d].wire));
    }
  }
}
