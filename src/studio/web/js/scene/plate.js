// The cast-iron plate: the front web over the pinblock, the pinblock, capo bar and
// agraffes, a strut in each break, the tenor hitch rail and the flange inside the rim.
import * as THREE from "three";

import * as L from "./layout.js";
import { instanced, mergeParts, planHole, shapeFromPoints, slab, sweep } from "./shapes.js";

const THICKNESS = L.PLATE_TOP_Y - L.PLATE_Y;
const FLANGE_INSET = 0.06;
const PIN_HOLE_RADIUS = 0.0046;
const WINDOW_X = [-0.02, 0.09, 0.2, 0.31, 0.42, 0.53];
const BOLT_ROW = { from: -0.66, to: 0.66, step: 0.22, z: -0.059 };

// A round hole of `sides` straight edges for a plan shape (tuning-pin holes are many and
// small: a few edges each keep the web's triangles down).
function ringHole(x, z, radius, sides) {
  const hole = new THREE.Path();
  for (let i = 0; i <= sides; i++) {
    const a = (-2 * Math.PI * i) / sides;
    const px = x + radius * Math.cos(a);
    const py = -z + radius * Math.sin(a);
    if (i) hole.lineTo(px, py);
    else hole.moveTo(px, py);
  }
  return hole;
}

// The treble windows of the web: between the back pin row and the nearest capo line,
// as large as the gap leaves room for.
export function plateWindows(courses) {
  const back = Math.min(...L.PIN_ROW_Z);
  const windows = [];
  for (const x of WINDOW_X) {
    let nearest = null;
    for (const c of courses) {
      if (c.keyIndex < L.BREAKS[1]) continue;
      if (!nearest || Math.abs(c.capo.x - x) < Math.abs(nearest.capo.x - x)) nearest = c;
    }
    const gap = Math.abs(nearest.capo.z - back);
    const radius = Math.min(0.036, gap / 2 - 0.028);
    if (radius > 0.012) windows.push({ x, z: (back + nearest.capo.z) / 2, radius });
  }
  return windows;
}

// A hexagon nut on its washer, standing on y = 0.
function boltGeometry() {
  const washer = new THREE.CylinderGeometry(0.011, 0.011, 0.0016, 16).translate(0, 0.0008, 0);
  const nut = new THREE.CylinderGeometry(0.0078, 0.0078, 0.0065, 6).translate(0, 0.0016 + 0.00325, 0);
  const crown = new THREE.CylinderGeometry(0.0045, 0.0062, 0.0016, 12).translate(0, 0.0081 + 0.0008, 0);
  return mergeParts([
    [washer, 0],
    [nut, 0],
    [crown, 0],
  ]);
}

export function buildPlate(materials, strings) {
  const group = new THREE.Group();
  group.name = "plate";
  const courses = Array.from({ length: L.KEY_COUNT }, (_, k) => L.stringCourse(k));

  // Front web: from the plate front back to an edge that follows the capos, leaving the
  // rising hammers room.
  const left = L.sideX(L.PLATE_FRONT_Z, -1, FLANGE_INSET);
  const right = L.sideX(L.PLATE_FRONT_Z, 1, FLANGE_INSET);
  const edge = [];
  for (let k = L.KEY_COUNT - 1; k >= 0; k--) {
    const course = courses[k];
    const margin = k >= L.CAPO_BAR_FROM ? -0.004 : 0.016;
    const room = L.DESIGN_STRIKE_FRACTION * course.length - 0.02;
    const back = Math.min(margin, room);
    for (const s of [1, -1]) {
      const side = L.across(course.capo, course, s * (Math.abs(L.unisonOffset(k, 0)) + 0.004));
      edge.push([side.x + course.direction.x * back, side.z + course.direction.z * back]);
    }
  }
  edge.sort((a, b) => b[0] - a[0]);
  const web = [[left, L.PLATE_FRONT_Z], [right, L.PLATE_FRONT_Z], [right, edge[0][1]], ...edge, [left, edge[edge.length - 1][1]]];
  const webShape = shapeFromPoints(web);
  // A hole for every tuning pin, and the round windows in the treble.
  for (const entry of strings ?? L.stringList()) webShape.holes.push(ringHole(entry.pin.x, entry.pin.z, PIN_HOLE_RADIUS, 10));
  for (const window of plateWindows(courses)) webShape.holes.push(planHole(window.x, window.z, window.radius));
  group.add(slab(webShape, L.PLATE_Y, THICKNESS, 0, materials.plate));

  const pinblock = new THREE.Mesh(new THREE.BoxGeometry(right - left, L.PLATE_Y - 0.85, -0.2 - L.PLATE_FRONT_Z), materials.rawWood);
  pinblock.position.set((left + right) / 2, (L.PLATE_Y + 0.85) / 2, (L.PLATE_FRONT_Z - 0.2) / 2);
  group.add(pinblock);

  // Capo bar along the treble capos and on to the bentside.
  const capoPath = courses.slice(L.CAPO_BAR_FROM).map((c) => ({ x: c.capo.x, y: L.PLATE_TOP_Y, z: c.capo.z - 0.006 }));
  const lastCapo = capoPath[capoPath.length - 1];
  capoPath.push({ x: L.sideX(lastCapo.z, 1, FLANGE_INSET), y: L.PLATE_TOP_Y, z: lastCapo.z });
  group.add(
    new THREE.Mesh(
      sweep(capoPath, [
        [-0.012, 0],
        [0.012, 0],
        [0.004, L.STRING_Y - L.PLATE_TOP_Y + 0.006],
        [-0.004, L.STRING_Y - L.PLATE_TOP_Y + 0.006],
      ]),
      materials.plateEdge,
    ),
  );

  // Agraffes below the capo bar, one brass stud per key.
  const agraffes = instanced(new THREE.CylinderGeometry(0.5, 0.5, 1, 12).translate(0, 0.5, 0), materials.brassBright, L.CAPO_BAR_FROM);
  const m = new THREE.Matrix4();
  for (let k = 0; k < L.CAPO_BAR_FROM; k++) {
    const c = courses[k];
    const width = 2 * Math.abs(L.unisonOffset(k, 0)) + 0.008;
    const height = c.y + 0.0055 - L.PLATE_TOP_Y;
    m.makeRotationY(-c.angle).scale(new THREE.Vector3(width, height, 0.009)).setPosition(c.capo.x, L.PLATE_TOP_Y, c.capo.z);
    agraffes.setMatrixAt(k, m);
  }
  group.add(agraffes);

  // Struts: one per break. The first runs beside the first tenor string out past the
  // tenor's hitch pins; the others down the middle of the gap between two runs, from the
  // web past the hitch pins.
  L.BREAKS.forEach((b, i) => {
    const before = courses[b - 1];
    const after = courses[b];
    const outer = (c, side) => side * (Math.abs(L.unisonOffset(c.keyIndex, 0)) + L.stringRadius(c.keyIndex));
    const beyond = L.HITCH_EXTRA + 0.05;
    let start;
    let end;
    if (i === 0) {
      start = L.across(after.capo, after, outer(after, -1) - 0.014);
      end = L.across(after.along(after.length + beyond), after, outer(after, -1) - 0.014);
    } else {
      const midpoint = (p, q) => ({ x: (p.x + q.x) / 2, z: (p.z + q.z) / 2 });
      start = midpoint(L.across(before.capo, before, outer(before, 1)), L.across(after.capo, after, outer(after, -1)));
      end = midpoint(
        L.across(before.along(before.length + beyond), before, outer(before, 1)),
        L.across(after.along(after.length + beyond), after, outer(after, -1)),
      );
    }
    const height = i === 0 ? 0.05 : 0.06;
    const length = Math.hypot(end.x - start.x, end.z - start.z);
    const strut = new THREE.Mesh(new THREE.BoxGeometry(0.022, height, length), materials.plate);
    strut.position.set((start.x + end.x) / 2, L.PLATE_Y + height / 2 - 0.02, (start.z + end.z) / 2);
    strut.rotation.y = Math.atan2(end.x - start.x, end.z - start.z);
    group.add(strut);
  });

  // Tenor hitch rail, on to the spine.
  const tenor = [];
  for (let k = L.BREAKS[1]; k >= L.BREAKS[0]; k--) tenor.push({ x: courses[k].hitch.x, y: L.PLATE_Y, z: courses[k].hitch.z });
  const lastTenor = tenor[tenor.length - 1];
  tenor.push({ x: L.sideX(lastTenor.z, -1, FLANGE_INSET), y: L.PLATE_Y, z: lastTenor.z });
  group.add(
    new THREE.Mesh(
      sweep(tenor, [
        [-0.02, 0],
        [0.02, 0],
        [0.015, L.TENOR_RAIL_HEIGHT],
        [-0.015, L.TENOR_RAIL_HEIGHT],
      ]),
      materials.plate,
    ),
  );

  // Flange inside the rim, wide where the strings hitch, narrow elsewhere: an open strip
  // from the bentside round the tail to the spine.
  const hitches = courses.filter((c) => c.keyIndex < L.BREAKS[0] || c.keyIndex >= L.BREAKS[1]).map((c) => c.hitch);
  const outer = L.behind(L.outlinePolygon(FLANGE_INSET, 260), -0.15);
  const inner = outer.map(([x, z], i) => {
    const nearest = Math.min(...hitches.map((h) => Math.hypot(h.x - x, h.z - z)));
    let width = Math.min(0.19, Math.max(0.055, nearest + 0.035));
    const t = Math.min(1, Math.max(0, (nearest - 0.2) / 0.14));
    width += (0.055 - width) * t * t * (3 - 2 * t);
    const a = outer[Math.max(0, i - 1)];
    const b = outer[Math.min(outer.length - 1, i + 1)];
    const tx = b[0] - a[0];
    const tz = b[1] - a[1];
    const length = Math.hypot(tx, tz) || 1;
    return [x + (tz / length) * width, z - (tx / length) * width];
  });
  // The strip's ends stay on the cut line.
  inner[0][1] = outer[0][1];
  inner[inner.length - 1][1] = outer[outer.length - 1][1];
  const flange = slab(shapeFromPoints([...outer, ...inner.slice().reverse()]), L.PLATE_Y + 0.0006, THICKNESS, 0.002, materials.plate);
  group.add(flange);

  // Bolts: a row across the front web, every ninth point round the flange (35 % of the
  // way in from the rim) behind z -0.2, and three on the tenor rail.
  const bolts = [];
  for (let x = BOLT_ROW.from; x <= BOLT_ROW.to + 1e-9; x += BOLT_ROW.step) bolts.push([x, L.PLATE_TOP_Y, BOLT_ROW.z]);
  for (let i = 0; i < outer.length; i += 9) {
    const [x, z] = outer[i];
    if (z > -0.2) continue;
    bolts.push([x + 0.35 * (inner[i][0] - x), L.PLATE_TOP_Y + 0.0006, z + 0.35 * (inner[i][1] - z)]);
  }
  for (const u of [0.15, 0.5, 0.85]) {
    const at = tenor[Math.round(u * (tenor.length - 2))];
    bolts.push([at.x, L.PLATE_Y + L.TENOR_RAIL_HEIGHT, at.z]);
  }
  const boltMesh = instanced(boltGeometry(), materials.nickel, bolts.length);
  bolts.forEach(([x, y, z], i) => boltMesh.setMatrixAt(i, m.makeTranslation(x, y, z)));
  group.add(boltMesh);

  group.traverse((object) => {
    if (object.isMesh) {
      object.castShadow = true;
      object.receiveShadow = true;
    }
  });
  return { group };
}
