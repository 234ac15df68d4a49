// The lid with its flap, the two prop sticks and the music desk, moved between their four
// states one phase at a time (lid-states.js says how).
import * as THREE from "three";

import * as L from "./layout.js";
import { LID_GOALS, createLidState, lidPose, setLidTarget, smooth, stepLidState, STICK_ANGLES } from "./lid-states.js";
import { shapeFromPoints, slab } from "./shapes.js";

export { LID_STATES } from "./lid-states.js";

const HINGE = { x: -0.789, y: L.RIM_TOP_Y + L.LID_THICKNESS };
const STICKS = {
  long: { base: new THREE.Vector3(0.37, L.RIM_TOP_Y - 0.011, -0.79), reach: 1.12 },
  short: { base: new THREE.Vector3(0.4, L.RIM_TOP_Y - 0.011, -0.82), reach: 1.0 },
};
const STICK_REST = new THREE.Vector3(-0.84, 0, -0.54).normalize();
const STICK_RADIUS = 0.011;

// The point under the lid a stick holds, for a lid angle a.
function contactPoint(reach, a, z, into = new THREE.Vector3()) {
  return into.set(
    HINGE.x + reach * Math.cos(a) + L.LID_THICKNESS * Math.sin(a),
    HINGE.y + reach * Math.sin(a) - L.LID_THICKNESS * Math.cos(a),
    z,
  );
}

export function buildLid(materials) {
  const group = new THREE.Group();
  group.name = "lid";
  const state = createLidState();

  const grown = L.behind(L.outlinePolygon(-0.004, 260), 0);
  const main = L.behind(grown, L.FLAP_HINGE_Z);
  const front = L.behind(grown, L.FLAP_HINGE_Z, { keepFront: true });

  const pivot = new THREE.Group();
  pivot.position.set(HINGE.x, HINGE.y, 0);
  group.add(pivot);
  const panel = slab(shapeFromPoints(main), L.RIM_TOP_Y, L.LID_THICKNESS, 0.005, materials.lacquer);
  panel.position.set(-HINGE.x, -HINGE.y, 0);
  pivot.add(panel);

  const flapPivot = new THREE.Group();
  flapPivot.position.set(-HINGE.x, 0, L.FLAP_HINGE_Z);
  pivot.add(flapPivot);
  const flap = slab(shapeFromPoints(front), L.RIM_TOP_Y, L.LID_THICKNESS, 0.005, materials.lacquer);
  flap.position.set(0, -HINGE.y, -L.FLAP_HINGE_Z);
  flapPivot.add(flap);
  const pianoHinge = new THREE.Mesh(new THREE.CylinderGeometry(0.0035, 0.0035, 2 * L.CASE_HALF_WIDTH, 12), materials.brassBright);
  pianoHinge.rotation.z = Math.PI / 2;
  flapPivot.add(pianoHinge);

  const knuckles = [];
  for (const z of [-0.5, -1.25, -2.0]) {
    const knuckle = new THREE.Mesh(new THREE.CylinderGeometry(0.0075, 0.0075, 0.075, 12), materials.brassBright);
    knuckle.rotation.x = Math.PI / 2;
    knuckle.position.set(HINGE.x, HINGE.y, z);
    knuckles.push(knuckle);
    group.add(knuckle);
  }

  // Prop sticks: a tapered rod with a brass tip, standing from its base.
  const sticks = [];
  for (const [name, stick] of Object.entries(STICKS)) {
    const holder = new THREE.Group();
    holder.position.copy(stick.base);
    const rod = new THREE.Mesh(new THREE.CylinderGeometry(STICK_RADIUS * 0.85, STICK_RADIUS, 1, 16), materials.lacquer);
    rod.position.y = 0.5;
    const tip = new THREE.Mesh(new THREE.CylinderGeometry(STICK_RADIUS * 0.85, STICK_RADIUS * 0.85, 0.03, 16), materials.brassBright);
    holder.add(rod, tip);
    rod.castShadow = tip.castShadow = true;
    const restLength = contactPoint(stick.reach, STICK_ANGLES[name], stick.base.z).distanceTo(stick.base);
    sticks.push({ name, holder, rod, tip, restLength, ...stick });
    group.add(holder);
  }

  // Music desk on its rail, hinged at its foot.
  const rail = new THREE.Mesh(new THREE.BoxGeometry(1.44, 0.02, 0.05), materials.lacquer);
  rail.position.set(0, L.RIM_TOP_Y - 0.03, -0.075);
  group.add(rail);
  const desk = new THREE.Group();
  desk.position.set(0, L.RIM_TOP_Y - 0.02, -0.06);
  const deskPanel = new THREE.Mesh(new THREE.BoxGeometry(0.86, 0.31, 0.014), materials.lacquer);
  deskPanel.position.set(0, 0.165, 0);
  const ledge = new THREE.Mesh(new THREE.BoxGeometry(0.86, 0.012, 0.03), materials.lacquer);
  ledge.position.set(0, 0.012, 0.02);
  const strip = new THREE.Mesh(new THREE.BoxGeometry(0.84, 0.004, 0.02), materials.feltGreen);
  strip.position.set(0, 0.02, 0.02);
  desk.add(deskPanel, ledge, strip);
  group.add(desk);

  group.traverse((object) => {
    if (object.isMesh) {
      object.castShadow = true;
      object.receiveShadow = true;
    }
  });

  const direction = new THREE.Vector3();
  const towards = new THREE.Vector3();
  const up = new THREE.Vector3(0, 1, 0);
  const p = {};
  function pose() {
    lidPose(state, p);
    pivot.rotation.z = p.angle;
    flapPivot.rotation.x = p.flap;
    pivot.visible = p.drawn;
    for (const knuckle of knuckles) knuckle.visible = p.drawn;
    for (const stick of sticks) {
      const raised = stick.name === state.stick ? p.raised : 0;
      contactPoint(stick.reach, p.angle, stick.base.z, towards).sub(stick.base);
      const length = THREE.MathUtils.lerp(stick.restLength, towards.length(), raised);
      direction.copy(STICK_REST).lerp(towards.normalize(), raised).normalize();
      stick.holder.quaternion.setFromUnitVectors(up, direction);
      stick.rod.scale.set(1, length - 0.015, 1);
      stick.rod.position.y = (length - 0.015) / 2;
      stick.tip.position.y = length - 0.015 - 0.015;
      stick.holder.visible = p.drawn;
    }
    desk.visible = p.desk;
    desk.rotation.x = THREE.MathUtils.lerp(-Math.PI / 2, -0.3, p.deskUp);
    rail.visible = !state.hidden;
  }
  pose();

  return {
    group,
    state,
    setState(name) {
      setLidTarget(state, name);
    },
    setHidden(hidden) {
      state.hidden = Boolean(hidden);
      pose();
    },
    step(dt) {
      if (this.settled()) return;
      stepLidState(state, dt);
      pose();
    },
    // Whether the lid has reached its target's goal.
    settled() {
      const goal = LID_GOALS[state.target];
      return state.fold === goal.fold && state.lift === goal.lift && (goal.stick === null || state.stick === goal.stick);
    },
  };
}

export { smooth };
