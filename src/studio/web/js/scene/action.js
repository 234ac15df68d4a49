// The drawn grand's action: keys, key sticks, wippens, hammers and dampers, each instanced
// once per key so a key press rewrites only that key's matrices.
import * as THREE from "three";

import * as L from "./layout.js";
import { DAMPER_LIFT, HAMMER_STRIKE_ANGLE, KEY_DIP_ANGLE } from "./motion.js";
import { instanced, mergeParts, shapeFromPoints, slabGeometry } from "./shapes.js";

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

// Dips each keytop by angleOf(keyIndex).
export function poseKeytops(meshes, angleOf) {
  for (const mesh of meshes) {
    const { midis, rest } = mesh.userData;
    for (let i = 0; i < midis.length; i++) {
      scratch.m.multiplyMatrices(dipMatrix(angleOf(midis[i] - L.LOWEST_MIDI), scratch.shear), rest[i]);
      mesh.setMatrixAt(i, scratch.m);
    }
    mesh.instanceMatrix.needsUpdate = true;
  }
}

function hammerHeadGeometry() {
  // In the flange's frame at strike (shank level): the head stands on the shank's end,
  // from the shank up to its crown (scaled per key).
  const moulding = new THREE.BoxGeometry(HEAD.width, 0.024, 0.02);
  moulding.translate(0, 0.006, 0);
  const underfelt = new THREE.BoxGeometry(HEAD.width * 1.02, 0.016, 0.022);
  underfelt.translate(0, 0.026, 0);
  const felt = new THREE.CylinderGeometry(0.011, 0.011, HEAD.width * 1.04, 16);
  felt.rotateZ(Math.PI / 2);
  felt.scale(1, 1.3, 1);
  felt.translate(0, HEAD.height - 0.0143, 0);
  const feltBody = new THREE.BoxGeometry(HEAD.width * 1.04, 0.016, 0.022);
  feltBody.translate(0, HEAD.height - 0.0143 - 0.008, 0);
  const tail = new THREE.BoxGeometry(HEAD.width, 0.012, 0.02);
  tail.translate(0, -0.01, 0.012);
  return mergeParts([
    [felt, 0],
    [feltBody, 0],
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
  group.add(sticks);

  const keyIndices = all;
  const heads = instanced(hammerHeadGeometry(), [materials.hammerFelt, materials.hammerUnderfelt, materials.hammerWood], L.KEY_COUNT);
  const shanks = instanced(shankGeometry(), [materials.shank, materials.hammerUnderfelt], L.KEY_COUNT);
  const wippens = instanced(new THREE.BoxGeometry(0.009, 0.02, 0.12), materials.hammerWood, L.KEY_COUNT);
  const headScale = all.map((k) => (L.stringHeight(k) - L.stringRadius(k) - FLANGE_Y) / HEAD.height);
  for (const mesh of [heads, shanks, wippens]) mesh.userData = { part: "hammer", keyIndices };
  group.add(heads, shanks, wippens);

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

  return { group, keys, hammers: { heads, shanks, wippens, headScale }, dampers, damperMeshes: { heads: damperHeads, wires, rest: damperRest, damped }, sites };
}

const shankTurn = new THREE.Matrix4();
const dip = new THREE.Matrix4();
const place = new THREE.Matrix4();
const poseScratch = { key: 0, hammer: 0, damper: 0 };

// Poses every key, hammer and damper from pose(k, into) = {key, hammer, damper}.
export function poseAction(action, pose) {
  const { heads, shanks, wippens, headScale } = action.hammers;
  const { heads: damperHeads, wires, rest, damped } = action.damperMeshes;
  const angles = poseAction.angles ?? (poseAction.angles = new Float64Array(L.KEY_COUNT));
  let d = 0;
  for (let k = 0; k < L.KEY_COUNT; k++) {
    const p = pose(k, poseScratch);
    angles[k] = p.key;
    const x = action.sites[k].strike.x;
    // Hammer: turned about its flange by a - strike angle.
    shankTurn.makeRotationX(p.hammer - HAMMER_STRIKE_ANGLE);
    place.makeTranslation(x, FLANGE_Y, HAMMER_PIVOT_Z).multiply(shankTurn);
    shanks.setMatrixAt(k, place);
    scratch.m.makeTranslation(0, 0, -SHANK.length);
    scratch.m.premultiply(place);
    scratch.shear.makeScale(1, headScale[k], 1);
    scratch.m.multiply(scratch.shear);
    heads.setMatrixAt(k, scratch.m);
    const rise = (L.KEY_PIVOT_Z - CAPSTAN.z) * Math.sin(p.key);
    place.makeTranslation(x, FLANGE_Y - 0.05 + rise, CAPSTAN.z + 0.03);
    wippens.setMatrixAt(k, place);
    if (d < damped.length && damped[d] === k) {
      scratch.m.makeTranslation(0, p.damper, 0);
      place.multiplyMatrices(scratch.m, rest[d].head);
      damperHeads.setMatrixAt(d, place);
      place.multiplyMatrices(scratch.m, rest[d].wire);
      wires.setMatrixAt(d, place);
      d++;
    }
  }
  for (const mesh of [heads, shanks, wippens, damperHeads, wires]) mesh.instanceMatrix.needsUpdate = true;
  for (const mesh of action.keys) {
    const { midis, rest: restOf } = mesh.userData;
    for (let i = 0; i < midis.length; i++) {
      place.multiplyMatrices(dipMatrix(angles[midis[i] - L.LOWEST_MIDI], dip), restOf[i]);
      mesh.setMatrixAt(i, place);
    }
    mesh.instanceMatrix.needsUpdate = true;
  }
}
