// Geometry helpers every builder of the drawn grand uses: plan shapes laid flat, slabs,
// side profiles, merged multi-material parts for instancing, segments, sweeps and paths.
import * as THREE from "three";

// A plan shape from (x, z) points, drawn at (x, -z) so that extruding it and turning it
// flat lays it where the points say.
export function shapeFromPoints(points) {
  const shape = new THREE.Shape();
  points.forEach(([x, z], i) => (i ? shape.lineTo(x, -z) : shape.moveTo(x, -z)));
  shape.closePath();
  return shape;
}

export function planHole(x, z, radiusX, radiusZ = radiusX) {
  const hole = new THREE.Path();
  hole.absellipse(x, -z, radiusX, radiusZ, 0, 2 * Math.PI, true);
  return hole;
}

const castAndReceive = (mesh) => {
  mesh.castShadow = true;
  mesh.receiveShadow = true;
  return mesh;
};

// A plan shape extruded up from `bottom` to `bottom + height`, with an optional bevel
// that keeps the outline's size.
export function slabGeometry(shape, bottom, height, bevel = 0) {
  const depth = Math.max(0.0005, height - 2 * bevel);
  const geometry = new THREE.ExtrudeGeometry(shape, {
    depth,
    bevelEnabled: bevel > 0,
    bevelThickness: bevel,
    bevelSize: bevel,
    bevelOffset: -bevel,
    bevelSegments: 3,
    curveSegments: 24,
  });
  geometry.rotateX(-Math.PI / 2);
  geometry.translate(0, bottom + bevel, 0);
  return geometry;
}

export const slab = (shape, bottom, height, bevel, material) =>
  castAndReceive(new THREE.Mesh(slabGeometry(shape, bottom, height, bevel), material));

// A closed band between two paths that run the same way.
export function band(outer, inner) {
  const shape = shapeFromPoints(outer);
  const hole = new THREE.Path();
  inner
    .slice()
    .reverse()
    .forEach(([x, z], i) => (i ? hole.lineTo(x, -z) : hole.moveTo(x, -z)));
  hole.closePath();
  shape.holes.push(hole);
  return shape;
}

// A side profile of (z, y) points extruded across x by `width`, centred on x = 0.
export function sideProfileGeometry(points, width, bevel = 0) {
  const shape = new THREE.Shape();
  points.forEach(([z, y], i) => (i ? shape.lineTo(z, y) : shape.moveTo(z, y)));
  shape.closePath();
  const geometry = new THREE.ExtrudeGeometry(shape, {
    depth: Math.max(0.0005, width - 2 * bevel),
    bevelEnabled: bevel > 0,
    bevelThickness: bevel,
    bevelSize: bevel,
    bevelOffset: -bevel,
    bevelSegments: 3,
    curveSegments: 16,
  });
  // Shape x is z and shape y is y; the extrusion runs along +z: turn it to run along x.
  geometry.rotateY(-Math.PI / 2);
  geometry.translate(width / 2 - bevel, 0, 0);
  return geometry;
}

export const sideProfile = (points, width, bevel, material) =>
  castAndReceive(new THREE.Mesh(sideProfileGeometry(points, width, bevel), material));

// One non-indexed geometry with position, normal and uv, one draw group per part, so one
// instanced mesh can draw a multi-material assembly.
export function mergeParts(list) {
  const pieces = list.map(([geometry, index]) => [geometry.index ? geometry.toNonIndexed() : geometry, index]);
  const total = pieces.reduce((sum, [g]) => sum + g.attributes.position.count, 0);
  const position = new Float32Array(total * 3);
  const normal = new Float32Array(total * 3);
  const uv = new Float32Array(total * 2);
  const merged = new THREE.BufferGeometry();
  let start = 0;
  for (const [g, index] of pieces) {
    const count = g.attributes.position.count;
    position.set(g.attributes.position.array.subarray(0, count * 3), start * 3);
    if (!g.attributes.normal) g.computeVertexNormals();
    normal.set(g.attributes.normal.array.subarray(0, count * 3), start * 3);
    if (g.attributes.uv) uv.set(g.attributes.uv.array.subarray(0, count * 2), start * 2);
    merged.addGroup(start, count, index);
    start += count;
  }
  merged.setAttribute("position", new THREE.BufferAttribute(position, 3));
  merged.setAttribute("normal", new THREE.BufferAttribute(normal, 3));
  merged.setAttribute("uv", new THREE.BufferAttribute(uv, 2));
  return merged;
}

const UP = new THREE.Vector3(0, 1, 0);
const scratchDirection = new THREE.Vector3();
const scratchQuaternion = new THREE.Quaternion();
const scratchScale = new THREE.Vector3();

// The matrix that stands a unit cylinder (y from 0 to 1) between two points, `radius`
// across; a zero-length segment gets zero scale.
export function segmentMatrix(from, to, radius, into = new THREE.Matrix4()) {
  scratchDirection.set(to.x - from.x, to.y - from.y, to.z - from.z);
  const length = scratchDirection.length();
  if (length < 1e-9) return into.makeScale(0, 0, 0).setPosition(from.x, from.y, from.z);
  scratchQuaternion.setFromUnitVectors(UP, scratchDirection.divideScalar(length));
  scratchScale.set(radius, length, radius);
  return into.compose(new THREE.Vector3(from.x, from.y, from.z), scratchQuaternion, scratchScale);
}

// A unit tube along y from 0 to 1, radius 1.
export function unitTube(sides = 8, segments = 1, open = false) {
  const geometry = new THREE.CylinderGeometry(1, 1, 1, sides, segments, open);
  geometry.translate(0, 0.5, 0);
  return geometry;
}

// Sweeps a closed profile of (across, up) offsets along a path of {x, y, z} points,
// kept upright, with both ends capped; flat-shaded.
export function sweep(path, profile) {
  const rings = path.map((p, i) => {
    const a = path[Math.max(0, i - 1)];
    const b = path[Math.min(path.length - 1, i + 1)];
    let dx = b.x - a.x;
    let dz = b.z - a.z;
    const length = Math.hypot(dx, dz) || 1;
    dx /= length;
    dz /= length;
    const acrossX = -dz;
    const acrossZ = dx;
    return profile.map(([u, v]) => new THREE.Vector3(p.x + acrossX * u, p.y + v, p.z + acrossZ * u));
  });
  const triangles = [];
  const m = profile.length;
  for (let i = 0; i + 1 < rings.length; i++) {
    for (let j = 0; j < m; j++) {
      const a = rings[i][j];
      const b = rings[i][(j + 1) % m];
      const c = rings[i + 1][(j + 1) % m];
      const d = rings[i + 1][j];
      triangles.push(a, b, c, a, c, d);
    }
  }
  for (const [ring, flip] of [
    [rings[0], true],
    [rings[rings.length - 1], false],
  ]) {
    for (let j = 1; j + 1 < m; j++) triangles.push(...(flip ? [ring[0], ring[j + 1], ring[j]] : [ring[0], ring[j], ring[j + 1]]));
  }
  const geometry = new THREE.BufferGeometry().setFromPoints(triangles);
  geometry.computeVertexNormals();
  const uv = new Float32Array(triangles.length * 2);
  triangles.forEach((p, i) => {
    uv[2 * i] = p.x * 4;
    uv[2 * i + 1] = p.z * 4;
  });
  geometry.setAttribute("uv", new THREE.BufferAttribute(uv, 2));
  return geometry;
}

// The path through the points with each end carried on by `by` along its last span, in
// plan (x, z); a sweep along it then covers the first and last points whole.
export function extendEnds(points, by) {
  const beyond = (a, b) => {
    const d = Math.hypot(a.x - b.x, a.z - b.z) || 1;
    return { x: a.x + ((a.x - b.x) / d) * by, y: a.y, z: a.z + ((a.z - b.z) / d) * by };
  };
  return [beyond(points[0], points[1]), ...points, beyond(points[points.length - 1], points[points.length - 2])];
}

// A centripetal Catmull-Rom curve through the points, `perSpan` samples per span.
export function smoothPath(points, perSpan) {
  if (points.length < 2) return points.slice();
  const curve = new THREE.CatmullRomCurve3(
    points.map((p) => new THREE.Vector3(p.x, p.y, p.z)),
    false,
    "centripetal",
  );
  return curve.getPoints((points.length - 1) * perSpan).map((v) => ({ x: v.x, y: v.y, z: v.z }));
}

// An instanced mesh with room for at least one instance, its count set to `count`.
export function instanced(geometry, material, count) {
  const mesh = new THREE.InstancedMesh(geometry, material, Math.max(1, count));
  mesh.count = count;
  return castAndReceive(mesh);
}
