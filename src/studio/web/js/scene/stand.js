// The stand: three legs with casters, the lyre and its three pedals, each pedal on a
// pivot the motion model turns.
import * as THREE from "three";

import * as L from "./layout.js";
import { PEDAL_NAMES } from "./motion.js";
import { sideProfile, sideProfileGeometry } from "./shapes.js";

// Twin caster wheels: radius, tyre width, and the gap between the two wheels' inner faces
// (their centres stand 0.03 apart).
const CASTER = { radius: 0.036, width: 0.017, gap: 0.03 - 0.017 };

// A caster wheel turned on its axle (x): a rounded tyre, a dished face and a hub.
function casterWheel() {
  const r = CASTER.radius;
  const w = CASTER.width / 2;
  const round = 0.005;
  const profile = [[0.004, -w + 0.001]];
  profile.push([0.012, -w + 0.001], [0.016, -w + 0.003], [r - round - 0.004, -w + 0.002]);
  for (let i = 0; i <= 6; i++) {
    const a = -Math.PI / 2 + (i * Math.PI) / 12;
    profile.push([r - round + round * Math.cos(a), -w + round + round * Math.sin(a)]);
  }
  for (let i = 6; i >= 0; i--) {
    const a = Math.PI / 2 - (i * Math.PI) / 12;
    profile.push([r - round + round * Math.cos(a), w - round + round * Math.sin(a)]);
  }
  profile.push([r - round - 0.004, w - 0.002], [0.016, w - 0.003], [0.012, w - 0.001], [0.004, w - 0.001]);
  const geometry = new THREE.LatheGeometry(
    profile.map(([radius, y]) => new THREE.Vector2(radius, y)),
    32,
  );
  geometry.rotateZ(Math.PI / 2);
  return geometry;
}

// A column of rounded-square section (a superellipse of power 5), tapering from `bottom`
// to `top` half-widths between y0 and y1.
function roundedColumn(bottomHalf, topHalf, y0, y1) {
  const geometry = new THREE.CylinderGeometry(topHalf, bottomHalf, y1 - y0, 48, 1);
  const position = geometry.attributes.position;
  for (let i = 0; i < position.count; i++) {
    const x = position.getX(i);
    const z = position.getZ(i);
    const r = Math.hypot(x, z);
    if (r < 1e-9) continue;
    const a = Math.atan2(z, x);
    const push = 1 / (Math.abs(Math.cos(a)) ** 5 + Math.abs(Math.sin(a)) ** 5) ** (1 / 5);
    position.setXYZ(i, x * push, position.getY(i), z * push);
  }
  geometry.computeVertexNormals();
  geometry.translate(0, (y0 + y1) / 2, 0);
  return geometry;
}

function leg(materials) {
  const group = new THREE.Group();
  group.add(new THREE.Mesh(roundedColumn(0.036, 0.05, 0.123, 0.605), materials.lacquer));
  group.add(new THREE.Mesh(roundedColumn(0.056, 0.062, L.RIM_BOTTOM_Y - 0.05, L.RIM_BOTTOM_Y), materials.lacquer));
  group.add(new THREE.Mesh(roundedColumn(0.052, 0.052, 0.605, 0.605 + 0.008), materials.lacquer));
  group.add(new THREE.Mesh(roundedColumn(0.04, 0.04, 0.105, 0.123), materials.brassBright));
  // Caster: a brass fork swivelling under the collar, trailing its nickel axle; two brass
  // wheels with rounded tyres either side of the fork, nickel hub caps outside.
  const AXLE_Y = CASTER.radius;
  const TRAIL = 0.012;
  const stem = new THREE.Mesh(new THREE.CylinderGeometry(0.011, 0.013, 0.014, 20), materials.casterBrass);
  stem.position.set(0, 0.105 - 0.007, 0);
  group.add(stem);
  const fork = new THREE.Mesh(
    sideProfileGeometry(
      [
        [-0.016, 0.098],
        [0.014, 0.098],
        [0.016, 0.09],
        [TRAIL + 0.011, AXLE_Y + 0.004],
        ...Array.from({ length: 9 }, (_, i) => {
          const a = (-i * Math.PI) / 8;
          return [TRAIL + 0.011 * Math.cos(a), AXLE_Y + 0.011 * Math.sin(a)];
        }).slice(1),
        [TRAIL - 0.011, AXLE_Y + 0.012],
        [-0.012, 0.086],
      ],
      CASTER.gap - 0.002,
      0.0015,
    ),
    materials.casterBrass,
  );
  group.add(fork);
  const axle = new THREE.Mesh(new THREE.CylinderGeometry(0.004, 0.004, 2 * (CASTER.gap / 2 + CASTER.width) + 0.006, 12), materials.nickel);
  axle.rotation.z = Math.PI / 2;
  axle.position.set(0, AXLE_Y, TRAIL);
  group.add(axle);
  const wheelGeometry = casterWheel();
  for (const side of [-1, 1]) {
    const wheel = new THREE.Mesh(wheelGeometry, materials.casterBrass);
    wheel.position.set(side * (CASTER.gap / 2 + CASTER.width / 2), AXLE_Y, TRAIL);
    group.add(wheel);
    const cap = new THREE.Mesh(new THREE.CylinderGeometry(0.008, 0.009, 0.003, 16), materials.nickel);
    cap.rotation.z = Math.PI / 2;
    cap.position.set(side * (CASTER.gap / 2 + CASTER.width + 0.0015), AXLE_Y, TRAIL);
    group.add(cap);
  }
  return group;
}

export function buildStand(materials) {
  const group = new THREE.Group();
  group.name = "stand";
  for (const [x, z] of L.LEG_FEET) {
    const one = leg(materials);
    one.position.set(x, 0, z);
    group.add(one);
  }

  const lyre = new THREE.Group();
  lyre.userData.part = "pedal";
  const box = new THREE.Mesh(new THREE.BoxGeometry(0.35, 0.082, 0.12), materials.lyre);
  box.position.set(0, 0.04 + 0.041, L.LYRE_Z);
  lyre.add(box);
  for (const x of [-0.118, 0.118]) {
    const post = new THREE.Mesh(roundedColumn(0.03, 0.024, 0.122, L.RIM_BOTTOM_Y - 0.03), materials.lyre);
    post.position.set(x, 0, L.LYRE_Z);
    lyre.add(post);
  }
  const block = new THREE.Mesh(new THREE.BoxGeometry(0.3, 0.03, 0.08), materials.lyre);
  block.position.set(0, L.RIM_BOTTOM_Y - 0.015, L.LYRE_Z);
  lyre.add(block);
  for (const x of [-0.1, 0.1]) {
    const from = new THREE.Vector3(x, 0.1, L.LYRE_Z - 0.06);
    const to = new THREE.Vector3(x, L.RIM_BOTTOM_Y, L.KEYBED_BACK_Z + 0.05);
    const brace = new THREE.Mesh(new THREE.CylinderGeometry(0.009, 0.009, from.distanceTo(to), 12), materials.lyre);
    brace.position.copy(from).add(to).multiplyScalar(0.5);
    brace.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), to.clone().sub(from).normalize());
    lyre.add(brace);
  }
  group.add(lyre);

  const pedals = {};
  const profile = [
    [0, 0],
    [0.115, -0.002],
    [0.135, -0.012],
    [0.135, -0.024],
    [0.1, -0.02],
    [0, -0.012],
  ];
  PEDAL_NAMES.forEach((name, i) => {
    const pivot = new THREE.Group();
    pivot.name = `pedal-${name}`;
    pivot.position.set((i - 1) * 0.068, 0.078, L.LYRE_Z + 0.04);
    const pedal = sideProfile(profile, 0.03, 0.003, materials.pedalBrass);
    pedal.position.y = 0.006;
    pivot.add(pedal);
    pedals[name] = pivot;
    group.add(pivot);
  });

  group.traverse((object) => {
    if (object.isMesh) {
      object.castShadow = true;
      object.receiveShadow = true;
    }
  });
  return { group, pedals };
}
