// Fitting the camera to the model: the outline points of what is drawn, and the camera
// position and target that put all of them inside a band of the picture.
import * as THREE from "three";

const MAX_OUTLINE_POINTS = 60000;

// World positions of every vertex of every visible mesh in the groups (each instance of
// an instanced mesh), thinned to at most 60000 points.
export function outlinePoints(groups) {
  const points = [];
  const vertex = new THREE.Vector3();
  const instance = new THREE.Matrix4();
  const world = new THREE.Matrix4();
  for (const group of groups) {
    if (!group) continue;
    group.updateWorldMatrix(true, true);
    group.traverseVisible((object) => {
      const position = object.isMesh ? object.geometry?.attributes?.position : null;
      if (!position) return;
      const count = object.isInstancedMesh ? object.count : 1;
      for (let i = 0; i < count; i++) {
        if (object.isInstancedMesh) {
          object.getMatrixAt(i, instance);
          world.multiplyMatrices(object.matrixWorld, instance);
        } else {
          world.copy(object.matrixWorld);
        }
        for (let v = 0; v < position.count; v++) {
          vertex.fromBufferAttribute(position, v).applyMatrix4(world);
          points.push({ x: vertex.x, y: vertex.y, z: vertex.z });
        }
      }
    });
  }
  if (points.length <= MAX_OUTLINE_POINTS) return points;
  const k = Math.ceil(points.length / MAX_OUTLINE_POINTS);
  return points.filter((_, i) => i % k === 0);
}

const dot = (a, b) => a.x * b.x + a.y * b.y + a.z * b.z;
const sub = (a, b) => ({ x: a.x - b.x, y: a.y - b.y, z: a.z - b.z });
const addScaled = (a, b, s) => ({ x: a.x + b.x * s, y: a.y + b.y * s, z: a.z + b.z * s });
const cross = (a, b) => ({ x: a.y * b.z - a.z * b.y, y: a.z * b.x - a.x * b.z, z: a.x * b.y - a.y * b.x });
const normalise = (a) => {
  const length = Math.hypot(a.x, a.y, a.z) || 1;
  return { x: a.x / length, y: a.y / length, z: a.z / length };
};

// The camera axes for a line of sight: forward, right (forward x world up) and up.
export function cameraAxes(direction) {
  const forward = normalise(direction);
  const right = normalise(cross(forward, { x: 0, y: 1, z: 0 }));
  return { forward, right, up: cross(right, forward) };
}

// The camera position and target along `direction` that put every point inside `band`
// ({width, height, x, y}: fractions of the picture, centre in -1..1 units of half the
// picture) with a lens of `fovDeg` at `aspect`.
export function frameAll(points, direction, { fovDeg, aspect, band }) {
  const t = Math.tan((fovDeg * Math.PI) / 360);
  const lensAcross = t * aspect * band.width;
  const lensUp = t * band.height;
  const { forward, right, up } = cameraAxes(direction);
  let target = { x: 0, y: 0, z: 0 };
  for (const p of points) target = addScaled(target, p, 1 / points.length);

  const measure = () => {
    let distance = 0;
    for (const p of points) {
      const offset = sub(p, target);
      const along = dot(offset, forward);
      distance = Math.max(distance, Math.abs(dot(offset, right)) / lensAcross - along, Math.abs(dot(offset, up)) / lensUp - along);
    }
    return distance;
  };
  let distance = measure();
  for (let pass = 0; pass < 6; pass++) {
    let minX = Infinity;
    let maxX = -Infinity;
    let minY = Infinity;
    let maxY = -Infinity;
    for (const p of points) {
      const offset = sub(p, target);
      const depth = distance + dot(offset, forward);
      const x = dot(offset, right) / (depth * lensAcross);
      const y = dot(offset, up) / (depth * lensUp);
      minX = Math.min(minX, x);
      maxX = Math.max(maxX, x);
      minY = Math.min(minY, y);
      maxY = Math.max(maxY, y);
    }
    target = addScaled(target, right, ((minX + maxX) / 2) * lensAcross * distance);
    target = addScaled(target, up, ((minY + maxY) / 2) * lensUp * distance);
    distance = measure();
  }
  target = addScaled(target, right, -band.x * t * aspect * distance);
  target = addScaled(target, up, -band.y * t * distance);
  return { position: addScaled(target, forward, -distance), target, distance };
}
