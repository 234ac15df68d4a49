// The case: rim, bottom moulding, soundboard with its ribs, braces, belly rail, keybed,
// cheeks, key slip and fallboard.
import * as THREE from "three";

import * as L from "./layout.js";
import { band, shapeFromPoints, sideProfile, slab } from "./shapes.js";

const { behind, offsetPolygon } = L;

const SOUNDBOARD_INSET = 0.06;
const GRAIN_ANGLE = 0.62;

export function buildCase(materials) {
  const group = new THREE.Group();
  group.name = "body";

  const outer = behind(L.outlinePolygon(0, 260), 0);
  const inner = behind(L.outlinePolygon(L.RIM_THICKNESS, 260), 0);
  const rimHeight = L.RIM_TOP_Y - L.RIM_BOTTOM_Y;
  group.add(slab(band(outer, inner), L.RIM_BOTTOM_Y, rimHeight, 0.004, materials.lacquer));
  // Inside of the rim, a little less glossy.
  const innerFace = offsetPolygon(inner, -0.001);
  group.add(slab(band(innerFace, offsetPolygon(inner, 0.004)), L.RIM_BOTTOM_Y + 0.01, rimHeight - 0.02, 0, materials.lacquerInside));

  const mouldingOuter = L.outlinePolygon(-0.006, 260);
  const mouldingInner = L.outlinePolygon(L.RIM_THICKNESS / 2, 260);
  group.add(slab(band(mouldingOuter, mouldingInner), L.RIM_BOTTOM_Y - 0.004, 0.024, 0.005, materials.lacquer));

  // Soundboard and ribs.
  const board = behind(L.outlinePolygon(SOUNDBOARD_INSET, 260), L.SOUNDBOARD_FRONT_Z);
  const boardMesh = slab(shapeFromPoints(board), L.SOUNDBOARD_Y - L.SOUNDBOARD_THICKNESS, L.SOUNDBOARD_THICKNESS, 0, materials.soundboard);
  boardMesh.userData.part = "board";
  planarUv(boardMesh.geometry, 2.6);
  group.add(boardMesh);

  const grain = { x: Math.sin(GRAIN_ANGLE), z: -Math.cos(GRAIN_ANGLE) };
  const ribDirection = { x: -grain.z, z: grain.x };
  const ribs = [];
  for (let d = -2.4; d <= 2.4 + 1e-9; d += 0.15) {
    const through = { x: grain.x * d, z: -1.3 + grain.z * d };
    const chord = L.chordThrough(board, through, ribDirection);
    if (!chord || chord[1] - chord[0] - 0.05 < 0.25) continue;
    const middle = (chord[0] + chord[1]) / 2;
    ribs.push({ x: through.x + ribDirection.x * middle, z: through.z + ribDirection.z * middle, length: chord[1] - chord[0] - 0.05 });
  }
  const ribMesh = new THREE.InstancedMesh(new THREE.BoxGeometry(1, 0.026, 0.022), materials.rib, ribs.length);
  const matrix = new THREE.Matrix4();
  const turn = new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0, 1, 0), -Math.atan2(ribDirection.z, ribDirection.x));
  ribs.forEach((rib, i) => {
    matrix.compose(new THREE.Vector3(rib.x, L.SOUNDBOARD_Y - L.SOUNDBOARD_THICKNESS - 0.013, rib.z), turn, new THREE.Vector3(rib.length, 1, 1));
    ribMesh.setMatrixAt(i, matrix);
  });
  ribMesh.castShadow = true;
  ribMesh.userData.part = "board";
  group.add(ribMesh);

  // Braces from the hub under the board.
  const hub = { x: -0.08, z: -0.62 };
  for (const [x, z] of [
    [-0.66, -2.42],
    [-0.12, -2.05],
    [0.2, -0.98],
    [0.56, -0.71],
  ]) {
    const length = Math.hypot(x - hub.x, z - hub.z);
    const brace = new THREE.Mesh(new THREE.BoxGeometry(0.07, 0.1, length), materials.rawWood);
    brace.position.set((x + hub.x) / 2, L.RIM_BOTTOM_Y + 0.05, (z + hub.z) / 2);
    brace.rotation.y = Math.atan2(x - hub.x, z - hub.z);
    brace.castShadow = true;
    group.add(brace);
  }

  // Belly rail between the inner rim sides.
  const bellyZ = -0.475;
  const left = L.sideX(bellyZ, -1, L.RIM_THICKNESS);
  const right = L.sideX(bellyZ, 1, L.RIM_THICKNESS);
  const railTop = L.SOUNDBOARD_Y - L.SOUNDBOARD_THICKNESS;
  const belly = new THREE.Mesh(new THREE.BoxGeometry(right - left, railTop - 0.76, 0.06), materials.satinBlack);
  belly.position.set((left + right) / 2, (railTop + 0.76) / 2, bellyZ);
  group.add(belly);

  // Keybed.
  const half = L.CASE_HALF_WIDTH - 0.001;
  const keybed = [
    [-half, L.CASE_FRONT_Z],
    [half, L.CASE_FRONT_Z],
    [half, L.KEYBED_BACK_Z],
    [-half, L.KEYBED_BACK_Z],
  ];
  group.add(slab(shapeFromPoints(keybed), L.RIM_BOTTOM_Y, L.KEYBED_TOP_Y - L.RIM_BOTTOM_Y, 0.004, materials.lacquer));

  // Cheeks, from just outside the keyboard to the case sides.
  const cheekInner = L.KEYBOARD_HALF_WIDTH + 0.006;
  const cheekWidth = L.CASE_HALF_WIDTH - cheekInner;
  const r = 0.04;
  const profile = [
    [-0.02, L.KEYBED_TOP_Y],
    [L.CASE_FRONT_Z, L.KEYBED_TOP_Y],
  ];
  for (let i = 0; i <= 8; i++) {
    const a = (i / 8) * (Math.PI / 2);
    profile.push([L.CASE_FRONT_Z - r + r * Math.cos(a), L.CHEEK_TOP_Y - r + r * Math.sin(a)]);
  }
  profile.push([-0.02, L.CHEEK_TOP_Y]);
  for (const side of [-1, 1]) {
    const cheek = sideProfile(profile, cheekWidth, 0.005, materials.lacquer);
    cheek.position.x = side * (cheekInner + cheekWidth / 2);
    group.add(cheek);
  }

  // Key slip and fallboard.
  const slip = new THREE.Mesh(new THREE.BoxGeometry(2 * cheekInner, 0.044, 0.016), materials.lacquer);
  slip.position.set(0, 0.697, 0.182);
  group.add(slip);
  const fallboard = new THREE.Group();
  fallboard.position.set(0, L.KEY_TOP_Y + 0.012, 0.012);
  fallboard.rotation.x = -0.13;
  const fallPanel = new THREE.Mesh(new THREE.BoxGeometry(2 * cheekInner - 0.004, 0.16, 0.02), materials.lacquer);
  fallPanel.position.set(0, 0.08, -0.01);
  fallPanel.castShadow = true;
  fallboard.add(fallPanel);
  group.add(fallboard);

  group.traverse((object) => {
    if (object.isMesh) {
      object.castShadow = true;
      object.receiveShadow = true;
    }
  });
  return { group };
}

// Plan-projected texture coordinates for flat pieces.
function planarUv(geometry, scale) {
  const position = geometry.attributes.position;
  const uv = new Float32Array(position.count * 2);
  for (let i = 0; i < position.count; i++) {
    uv[2 * i] = (position.getX(i) + 0.8) / scale;
    uv[2 * i + 1] = (-position.getZ(i) + 0.2) / scale;
  }
  geometry.setAttribute("uv", new THREE.BufferAttribute(uv, 2));
}
