// The strings as a concert grand is strung: speaking lengths that vibrate (plain steel and
// copper-wound bass), still ends from pin to capo and bridge to hitch, tuning pins with
// their coils, hitch pins, the two bridges and the felt strips woven through the ends.
import * as THREE from "three";

import * as L from "./layout.js";
import { extendEnds, instanced, mergeParts, segmentMatrix, smoothPath, sweep, unitTube } from "./shapes.js";
import { addVibrationAttributes, driveStrings, setPartials, vibratingMaterial } from "./vibration.js";

const MIN_RADIUS = 0.0006;
// Felt strips: how far from bridge to hitch, and their section.
const FELT_AT = 0.55;
const FELT = { width: 0.012, height: 0.008 };
const TINT = new THREE.Color(0x62aef7);
const WHITE = new THREE.Color(0xffffff);

const speakingRadius = (k) => Math.max(MIN_RADIUS, L.stringRadius(k));
const coreRadius = (k) => Math.max(MIN_RADIUS, L.isWound(k) ? 0.4 * L.stringRadius(k) : L.stringRadius(k));

export function buildStrings(materials) {
  const group = new THREE.Group();
  group.name = "strings";
  const list = L.stringList().map((entry) => {
    const { course, offset } = entry;
    const y = course.y;
    const point = (p) => ({ ...L.across(p, course, offset), y });
    return { ...entry, points: { pin: { ...entry.pin, y }, capo: point(course.capo), bridge: point(course.bridge), hitch: point(course.hitch) } };
  });

  const m = new THREE.Matrix4();
  const speaking = [];
  for (const [wound, material] of [
    [false, materials.steelSpeaking],
    [true, materials.copperSpeaking],
  ]) {
    const strings = list.filter((entry) => L.isWound(entry.keyIndex) === wound);
    const geometry = addVibrationAttributes(unitTube(6, 64, true), strings.length);
    const mesh = instanced(geometry, material, strings.length);
    mesh.castShadow = wound;
    // The wound strings' shadows swing with them.
    if (wound) mesh.customDepthMaterial = vibratingMaterial(new THREE.MeshDepthMaterial({ depthPacking: THREE.RGBADepthPacking }));
    mesh.userData = { part: "string", strings };
    strings.forEach((entry, i) => {
      mesh.setMatrixAt(i, segmentMatrix(entry.points.capo, entry.points.bridge, speakingRadius(entry.keyIndex), m));
      mesh.setColorAt(i, WHITE);
    });
    speaking.push(mesh);
    group.add(mesh);
  }

  const ends = instanced(unitTube(6, 1, true), materials.steel, 2 * list.length);
  ends.castShadow = false;
  ends.userData = { part: "string", strings: list.flatMap((entry) => [entry, entry]) };
  list.forEach((entry, i) => {
    const r = coreRadius(entry.keyIndex);
    ends.setMatrixAt(2 * i, segmentMatrix(entry.points.pin, entry.points.capo, r, m));
    ends.setMatrixAt(2 * i + 1, segmentMatrix(entry.points.bridge, { ...entry.points.hitch, y: L.hitchBaseY(entry.keyIndex) + 0.009 }, r, m));
  });
  group.add(ends);

  // Tuning pins sunk into the plate, with their coils.
  const pins = instanced(new THREE.CylinderGeometry(0.0034 * 0.88, 0.0034, 0.03, 10).translate(0, 0.015, 0), materials.tuningPin, list.length);
  const coils = instanced(new THREE.CylinderGeometry(0.0043, 0.0043, 0.007, 10).translate(0, 0.0035, 0), materials.steel, list.length);
  coils.userData = { part: "string", strings: list };
  list.forEach((entry, i) => {
    pins.setMatrixAt(i, m.makeTranslation(entry.pin.x, L.PLATE_TOP_Y - 0.004, entry.pin.z));
    coils.setMatrixAt(i, m.makeTranslation(entry.pin.x, L.PLATE_TOP_Y + 0.012, entry.pin.z));
  });
  group.add(pins, coils);

  const hitchPins = instanced(new THREE.CylinderGeometry(0.0021, 0.0021, 0.017, 8).translate(0, 0.0085, 0), materials.nickel, list.length);
  list.forEach((entry, i) => {
    const beyond = entry.course.direction;
    const at = entry.points.hitch;
    hitchPins.setMatrixAt(i, m.makeTranslation(at.x + beyond.x * 0.0021, L.hitchBaseY(entry.keyIndex), at.z + beyond.z * 0.0021));
  });
  group.add(hitchPins);

  // Bridges: the overstrung bass and the long bridge, swept along the bridge points.
  const bridgeRuns = [
    [0, 19],
    [20, 87],
  ];
  for (const [from, to] of bridgeRuns) {
    const points = [];
    for (let k = from; k <= to; k++) points.push(L.stringCourse(k).bridge);
    const path = smoothPath(
      extendEnds(points, 0.03).map((p) => ({ x: p.x, y: 0, z: p.z })),
      3,
    );
    const top = L.stringHeight(from) - 0.004 - L.SOUNDBOARD_Y - 0.004;
    const body = sweep(path.map((p) => ({ ...p, y: L.SOUNDBOARD_Y })), [
      [-0.015, 0],
      [0.015, 0],
      [0.0125, top],
      [-0.0125, top],
    ]);
    const cap = sweep(path.map((p) => ({ ...p, y: L.SOUNDBOARD_Y + top })), [
      [-0.0125, 0],
      [0.0125, 0],
      [0.0125, 0.004],
      [-0.0125, 0.004],
    ]);
    for (const [geometry, material] of [
      [body, materials.bridge],
      [cap, materials.bridgeCap],
    ]) {
      const mesh = new THREE.Mesh(geometry, material);
      mesh.castShadow = mesh.receiveShadow = true;
      mesh.userData.part = "board";
      group.add(mesh);
    }
  }

  // Bridge pins, two per string, staggered either side of it.
  const bridgePins = instanced(new THREE.CylinderGeometry(0.0011, 0.0011, 0.009, 6).translate(0, 0.0045, 0), materials.bridgePin, 2 * list.length);
  list.forEach((entry, i) => {
    const { direction } = entry.course;
    const at = entry.points.bridge;
    const side = L.stringRadius(entry.keyIndex) + 0.0011;
    for (const [j, d, s] of [
      [0, -0.006, -1],
      [1, 0.006, 1],
    ]) {
      const p = L.across({ x: at.x + direction.x * d, z: at.z + direction.z * d }, entry.course, s * side);
      bridgePins.setMatrixAt(2 * i + j, m.makeTranslation(p.x, at.y - 0.007, p.z));
    }
  });
  group.add(bridgePins);

  // Felt strips woven through each run of strings between bridge and hitch, so the still
  // ends cannot ring.
  const runs = [0, ...L.BREAKS, L.KEY_COUNT];
  const felts = [];
  for (let r = 0; r + 1 < runs.length; r++) {
    const points = [];
    for (let k = runs[r]; k < runs[r + 1]; k++) {
      for (const entry of list) {
        if (entry.keyIndex !== k) continue;
        const { bridge, hitch } = entry.points;
        const hitchY = L.hitchBaseY(k) + 0.009;
        points.push({
          x: bridge.x + FELT_AT * (hitch.x - bridge.x),
          y: bridge.y + FELT_AT * (hitchY - bridge.y),
          z: bridge.z + FELT_AT * (hitch.z - bridge.z),
        });
      }
    }
    points.sort((a, b) => a.x - b.x);
    const path = extendEnds(points, 0.008);
    felts.push([
      sweep(path, [
        [-FELT.width / 2, -FELT.height / 2],
        [FELT.width / 2, -FELT.height / 2],
        [FELT.width / 2, FELT.height / 2],
        [-FELT.width / 2, FELT.height / 2],
      ]),
      0,
    ]);
  }
  const felt = new THREE.Mesh(mergeParts(felts), materials.feltRed);
  felt.castShadow = felt.receiveShadow = true;
  group.add(felt);

  const tintScratch = new THREE.Color();
  return {
    group,
    strings: list,
    speaking,
    setModel(model) {
      for (const mesh of speaking) setPartials(mesh, model);
    },
    drive(driveOfKey) {
      for (let m = 0; m < speaking.length; m++) driveStrings(speaking[m], driveOfKey);
    },
    // Each speaking string blends towards blue and brightens by its key's ring.
    tint(glowOfKey) {
      for (let m = 0; m < speaking.length; m++) {
        const mesh = speaking[m];
        const strings = mesh.userData.strings;
        for (let i = 0; i < strings.length; i++) {
          const g = Math.min(1, glowOfKey(strings[i].keyIndex));
          tintScratch.copy(WHITE).lerp(TINT, 0.45 * g).multiplyScalar(1 + 0.6 * g);
          mesh.setColorAt(i, tintScratch);
        }
        mesh.instanceColor.needsUpdate = true;
      }
    },
  };
}
