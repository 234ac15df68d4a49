// The keyboard strip under the stage: the grand's keytops seen from the player's seat,
// tilted towards the player, each key coloured from its look (played, colour map, study
// key, selection), with its own small WebGL renderer. It draws only on request and at
// most once per animation frame.
import * as THREE from "three";
import {
  KEYBOARD_HALF_WIDTH,
  KEY_BACK_Z,
  KEY_COUNT,
  KEY_FRONT_Z,
  KEY_PIVOT_Z,
  KEY_TOP_Y,
  LOWEST_MIDI,
  WHITE_KEY_WIDTH,
  isBlack,
  keyCentreX,
} from "./scene/layout.js";

export const TILT = 0.42;
export const SIDE_MARGIN = 0.004;
export const FRONT_MARGIN = 0.006;
export const FRONT_FACE_DEPTH = 0.02;
export const WHITE = "#f6f3ec";
export const BLACK = "#141416";
export const MIX = { study: 0.28, selected: 0.4, mapWhite: 0.45, mapBlack: 0.55 };
const CAMERA_DISTANCE = 2;

// Keytop dimensions (metres).
const KEY_GAP = 0.0012;
const KEYTOP_THICKNESS = 0.004;
const KEY_WOOD = 0.022;
const KEY_FRONT_HEIGHT = 0.018;
const FRONT_FACE = 0.003;
const PIVOT_BELOW_TOP = 0.03;
const BLACK_KEY = { foot: 0.0128, crown: 0.0096, high: 0.0125, long: 0.093, crownLong: 0.08, sunk: 0.002, clearance: 0.0007 };
export const KEY_DIP_ANGLE = 0.01 / (KEY_FRONT_Z - KEY_PIVOT_Z);

// ---------------------------------------------------------------------------------------
// Framing: the picture's bottom edge is the keys' front face, its width the keyboard's.

const frontEdge = () => new THREE.Vector3(0, KEY_TOP_Y - FRONT_FACE_DEPTH, KEY_FRONT_Z + FRONT_MARGIN);

export function keybedFraming(width, height) {
  const halfWidth = KEYBOARD_HALF_WIDTH + SIDE_MARGIN;
  const halfHeight = (halfWidth * height) / Math.max(width, 1);
  const up = new THREE.Vector3(0, Math.sin(TILT), -Math.cos(TILT));
  const back = new THREE.Vector3(0, Math.cos(TILT), Math.sin(TILT)); // towards the camera
  const target = frontEdge().addScaledVector(up, halfHeight);
  const position = target.clone().addScaledVector(back, CAMERA_DISTANCE);
  return { halfWidth, halfHeight, up, target, position };
}

// Where a world point falls on a strip of this size, in CSS pixels from its top left.
export function stripPoint(point, width, height) {
  const framing = keybedFraming(width, height);
  const offset = new THREE.Vector3(point.x, point.y, point.z).sub(framing.target);
  return {
    x: (0.5 + offset.x / (2 * framing.halfWidth)) * width,
    y: (0.5 - offset.dot(framing.up) / (2 * framing.halfHeight)) * height,
  };
}

// A point on the keytop of a key, `along` its visible length from the front (0) to the
// back (1), at rest.
export function keytopPoint(midi, along = 0.15) {
  const black = isBlack(midi);
  const front = black ? KEY_BACK_Z + BLACK_KEY.crownLong : KEY_FRONT_Z;
  return {
    x: keyCentreX(midi),
    y: KEY_TOP_Y + (black ? BLACK_KEY.high : 0),
    z: front - along * (front - KEY_BACK_Z),
  };
}

// ---------------------------------------------------------------------------------------
// Keytops: white keys notched round their black neighbours, black keys narrowing to the
// crown; one instanced mesh per shape, the key number of each instance in `midis`.

function planGeometry(points, bottom, height) {
  const shape = new THREE.Shape(points.map(([x, z]) => new THREE.Vector2(x, -z)));
  const geometry = new THREE.ExtrudeGeometry(shape, { depth: height, bevelEnabled: false });
  geometry.rotateX(-Math.PI / 2);
  geometry.translate(0, bottom, 0);
  return geometry.toNonIndexed();
}

function whitePlan(left, right, scale = 1) {
  const half = WHITE_KEY_WIDTH / 2 - KEY_GAP / 2;
  const notched = (WHITE_KEY_WIDTH / 2 - (BLACK_KEY.foot / 2 + BLACK_KEY.clearance)) * scale;
  const notchZ = KEY_BACK_Z + BLACK_KEY.long + 0.0015;
  const l = half * scale;
  const r = half * scale;
  const front = KEY_FRONT_Z - FRONT_FACE;
  // Counter-clockwise seen from above (x right, z towards the player).
  return [
    [-l, front],
    [r, front],
    ...(right ? [[r, notchZ], [notched, notchZ], [notched, KEY_BACK_Z]] : [[r, KEY_BACK_Z]]),
    ...(left ? [[-notched, KEY_BACK_Z], [-notched, notchZ], [-l, notchZ]] : [[-l, KEY_BACK_Z]]),
  ];
}

function boxGeometry(x0, x1, y0, y1, z0, z1) {
  const box = new THREE.BoxGeometry(x1 - x0, y1 - y0, z1 - z0);
  box.translate((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2);
  return box.toNonIndexed();
}

function merged(list) {
  const positions = [];
  const normals = [];
  for (const geometry of list) {
    positions.push(...geometry.attributes.position.array);
    normals.push(...geometry.attributes.normal.array);
    geometry.dispose();
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute("position", new THREE.Float32BufferAttribute(positions, 3));
  geometry.setAttribute("normal", new THREE.Float32BufferAttribute(normals, 3));
  return geometry;
}

function whiteKeyGeometry(left, right) {
  const top = KEY_TOP_Y - KEYTOP_THICKNESS;
  const half = WHITE_KEY_WIDTH / 2 - KEY_GAP / 2;
  return merged([
    planGeometry(whitePlan(left, right), top, KEYTOP_THICKNESS),
    planGeometry(whitePlan(left, right, 0.97), top - KEY_WOOD, KEY_WOOD),
    boxGeometry(-half, half, KEY_TOP_Y - KEY_FRONT_HEIGHT, KEY_TOP_Y, KEY_FRONT_Z - FRONT_FACE, KEY_FRONT_Z),
  ]);
}

function blackKeyGeometry() {
  const box = new THREE.BoxGeometry(1, 1, 1).toNonIndexed();
  const position = box.attributes.position;
  const bottom = KEY_TOP_Y - BLACK_KEY.sunk;
  const top = KEY_TOP_Y + BLACK_KEY.high;
  for (let i = 0; i < position.count; i++) {
    const high = position.getY(i) > 0;
    const half = (high ? BLACK_KEY.crown : BLACK_KEY.foot) / 2;
    const length = high ? BLACK_KEY.crownLong : BLACK_KEY.long;
    position.setXYZ(
      i,
      Math.sign(position.getX(i)) * half,
      high ? top : bottom,
      position.getZ(i) > 0 ? KEY_BACK_Z + length : KEY_BACK_Z,
    );
  }
  box.computeVertexNormals();
  return box;
}

export function buildKeytops(materials) {
  const groups = new Map();
  for (let midi = LOWEST_MIDI; midi < LOWEST_MIDI + KEY_COUNT; midi++) {
    let shape = "black";
    if (!isBlack(midi)) {
      const left = midi > LOWEST_MIDI && isBlack(midi - 1);
      const right = midi < LOWEST_MIDI + KEY_COUNT - 1 && isBlack(midi + 1);
      shape = `white${left ? "L" : ""}${right ? "R" : ""}`;
    }
    if (!groups.has(shape)) groups.set(shape, []);
    groups.get(shape).push(midi);
  }
  const meshes = [];
  for (const [shape, midis] of groups) {
    const geometry =
      shape === "black" ? blackKeyGeometry() : whiteKeyGeometry(shape.includes("L"), shape.includes("R"));
    const mesh = new THREE.InstancedMesh(geometry, shape === "black" ? materials.black : materials.white, midis.length);
    mesh.userData = { part: "key", midis };
    meshes.push(mesh);
  }
  poseKeytops(meshes, () => 0);
  return meshes;
}

const pivot = new THREE.Vector3();
const scratch = { dip: new THREE.Matrix4(), move: new THREE.Matrix4(), back: new THREE.Matrix4() };

// Each key turns about the balance rail by angleOf(midi).
export function poseKeytops(meshes, angleOf) {
  pivot.set(0, KEY_TOP_Y - PIVOT_BELOW_TOP, KEY_PIVOT_Z);
  for (const mesh of meshes) {
    mesh.userData.midis.forEach((midi, i) => {
      scratch.move.makeTranslation(keyCentreX(midi), pivot.y, pivot.z);
      scratch.dip.makeRotationX(angleOf(midi));
      scratch.back.makeTranslation(0, -pivot.y, -pivot.z);
      mesh.setMatrixAt(i, scratch.move.multiply(scratch.dip).multiply(scratch.back));
    });
    mesh.instanceMatrix.needsUpdate = true;
    mesh.computeBoundingSphere();
  }
}

// ---------------------------------------------------------------------------------------
// Colours: CSS texts (custom properties and colour mixes included) resolved by painting a
// probe's computed colour on a one-pixel canvas and reading it back.

function colourResolver(host) {
  const probe = document.createElement("span");
  probe.hidden = true;
  host.append(probe);
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  const cache = new Map();
  return {
    resolve(text) {
      let colour = cache.get(text);
      if (colour) return colour;
      probe.style.color = "";
      probe.style.color = text;
      context.clearRect(0, 0, 1, 1);
      context.fillStyle = "#000";
      context.fillStyle = getComputedStyle(probe).color;
      context.fillRect(0, 0, 1, 1);
      const [r, g, b] = context.getImageData(0, 0, 1, 1).data;
      colour = new THREE.Color().setRGB(r / 255, g / 255, b / 255, THREE.SRGBColorSpace);
      cache.set(text, colour);
      return colour;
    },
    clear: () => cache.clear(),
  };
}

// ---------------------------------------------------------------------------------------
// The strip.

export function createKeybed(container, handlers) {
  container.replaceChildren();
  // The drawing buffer is kept so the picture can be read back (screenshots, colour checks).
  const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(Math.min(globalThis.devicePixelRatio || 1, 2));
  renderer.setClearColor(0x000000, 0);
  renderer.toneMapping = THREE.NeutralToneMapping;
  const canvas = renderer.domElement;
  canvas.className = "keybed";
  canvas.dataset.draws = "0";
  container.append(canvas);

  const scene = new THREE.Scene();
  const camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0.1, 10);
  const key = new THREE.DirectionalLight(0xfff6ea, 3.2);
  key.position.set(0.4, 2.2, 1.4);
  const fill = new THREE.DirectionalLight(0xd8e4ff, 0.6);
  fill.position.set(-1.2, 1.0, 0.6);
  scene.add(key, fill, new THREE.HemisphereLight(0xffffff, 0x2a2622, 1.6));

  const materials = {
    white: new THREE.MeshStandardMaterial({ color: 0xffffff, roughness: 0.35 }),
    black: new THREE.MeshStandardMaterial({ color: 0xffffff, roughness: 0.3 }),
  };
  const keytops = buildKeytops(materials);
  scene.add(...keytops);
  const across = 2 * (KEYBOARD_HALF_WIDTH + SIDE_MARGIN);
  const feltTop = KEY_TOP_Y + BLACK_KEY.high + 0.003;
  const felt = new THREE.Mesh(
    new THREE.BoxGeometry(across, 0.004, 0.006),
    new THREE.MeshStandardMaterial({ color: 0x7a1020, roughness: 0.9 }),
  );
  felt.position.set(0, feltTop - 0.002, KEY_BACK_Z + 0.003);
  const fallboard = new THREE.Mesh(
    new THREE.BoxGeometry(across, 0.05, 0.12),
    new THREE.MeshStandardMaterial({ color: 0x0c0c0e, roughness: 0.25, metalness: 0.1 }),
  );
  fallboard.position.set(0, feltTop + 0.025, KEY_BACK_Z - 0.054);
  scene.add(felt, fallboard);

  const colours = colourResolver(container);
  let looks = new Map();
  const lit = new Set();
  let size = { width: 0, height: 0 };
  let frame = 0;

  const frameCamera = () => {
    const width = container.clientWidth;
    const height = container.clientHeight;
    if (width === size.width && height === size.height) return;
    size = { width, height };
    renderer.setSize(width, height, false);
    const framing = keybedFraming(width, height);
    Object.assign(camera, {
      left: -framing.halfWidth,
      right: framing.halfWidth,
      top: framing.halfHeight,
      bottom: -framing.halfHeight,
    });
    camera.position.copy(framing.position);
    camera.up.copy(framing.up);
    camera.lookAt(framing.target);
    camera.updateProjectionMatrix();
  };

  const base = { white: new THREE.Color(WHITE), black: new THREE.Color(BLACK) };
  const colour = new THREE.Color();
  const keyColour = (midi) => {
    const look = looks.get(midi) ?? {};
    if (lit.has(midi)) return look.lit ? colours.resolve(look.lit) : base.white;
    const black = isBlack(midi);
    colour.copy(black ? base.black : base.white);
    if (look.map) colour.lerp(colours.resolve(look.map), black ? MIX.mapBlack : MIX.mapWhite);
    if (look.study) colour.lerp(colours.resolve(look.study), MIX.study);
    if (look.selected) colour.lerp(colours.resolve(look.selected), MIX.selected);
    return colour;
  };

  const draw = () => {
    frame = 0;
    frameCamera();
    if (size.width === 0 || size.height === 0) return;
    poseKeytops(keytops, (midi) => (lit.has(midi) ? KEY_DIP_ANGLE : 0));
    for (const mesh of keytops) {
      mesh.userData.midis.forEach((midi, i) => mesh.setColorAt(i, keyColour(midi)));
      mesh.instanceColor.needsUpdate = true;
    }
    renderer.render(scene, camera);
    canvas.dataset.draws = String(Number(canvas.dataset.draws) + 1);
  };
  const repaint = () => {
    if (!frame) frame = requestAnimationFrame(draw);
  };
  new ResizeObserver(repaint).observe(container);

  // Pointer: the key under the pointer by a ray against the keytops.
  const raycaster = new THREE.Raycaster();
  const pointer = new THREE.Vector2();
  const keyUnder = (event) => {
    const box = canvas.getBoundingClientRect();
    pointer.set(((event.clientX - box.left) / box.width) * 2 - 1, -((event.clientY - box.top) / box.height) * 2 + 1);
    raycaster.setFromCamera(pointer, camera);
    const [hit] = raycaster.intersectObjects(keytops, false);
    return hit ? hit.object.userData.midis[hit.instanceId] : undefined;
  };
  const pressedBy = new Map();
  canvas.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    const midi = keyUnder(event);
    if (midi === undefined) return;
    event.preventDefault();
    canvas.setPointerCapture?.(event.pointerId);
    if (event.shiftKey) {
      handlers.toggleSelection?.(midi);
      return;
    }
    pressedBy.set(event.pointerId, midi);
    handlers.study?.(midi);
    handlers.press?.(midi);
  });
  const lift = (event) => {
    const midi = pressedBy.get(event.pointerId);
    if (midi === undefined) return;
    pressedBy.delete(event.pointerId);
    handlers.release?.(midi);
  };
  canvas.addEventListener("pointerup", lift);
  canvas.addEventListener("pointercancel", lift);

  return {
    update(next) {
      looks = next;
      colours.clear();
      repaint();
    },
    light(midi, on) {
      if (on === lit.has(midi)) return;
      if (on) lit.add(midi);
      else lit.delete(midi);
      repaint();
    },
  };
}
