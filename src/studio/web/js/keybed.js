// The keyboard strip under the stage: the 3D grand's keytops seen from the player's seat,
// tilted towards the player, each key coloured from its look (played, colour map, study
// key, selection), with its own small WebGL renderer. It draws only on request and at
// most once per animation frame.
import * as THREE from "three";
import { KEYBOARD_HALF_WIDTH, KEY_BACK_Z, KEY_FRONT_Z, KEY_TOP_Y, LOWEST_MIDI, isBlack, keyCentreX } from "./scene/layout.js";
import { BLACK_KEY, KEY_DIP_ANGLE, buildKeytops, poseKeytops } from "./scene/action.js";

export const TILT = 0.42;
export const SIDE_MARGIN = 0.004;
export const FRONT_MARGIN = 0.006;
export const FRONT_FACE_DEPTH = 0.02;
export const WHITE = "#f6f3ec";
export const BLACK = "#141416";
export const MIX = { study: 0.28, selected: 0.4, mapWhite: 0.45, mapBlack: 0.55 };
const CAMERA_DISTANCE = 2;
const FALLBOARD_EDGE = { height: 0.006, depth: 0.012 };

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
  const front = black ? KEY_BACK_Z + BLACK_KEY.crownLength : KEY_FRONT_Z;
  return {
    x: keyCentreX(midi),
    y: KEY_TOP_Y + (black ? BLACK_KEY.height : 0),
    z: front - along * (front - KEY_BACK_Z),
  };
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

  // The 3D grand's own keytops, their surfaces pure white so each key's colour is its
  // instance colour.
  const materials = {
    keyWhite: new THREE.MeshStandardMaterial({ color: 0xffffff, roughness: 0.35 }),
    keyBlack: new THREE.MeshStandardMaterial({ color: 0xffffff, roughness: 0.3 }),
    keyWood: new THREE.MeshStandardMaterial({ color: 0xd8c8a8, roughness: 0.7 }),
  };
  const keytops = buildKeytops(materials);
  scene.add(...keytops);
  const across = 2 * (KEYBOARD_HALF_WIDTH + SIDE_MARGIN);
  const feltTop = KEY_TOP_Y + BLACK_KEY.height + 0.003;
  const felt = new THREE.Mesh(
    new THREE.BoxGeometry(across, 0.004, 0.006),
    new THREE.MeshStandardMaterial({ color: 0x7a1020, roughness: 0.9 }),
  );
  felt.position.set(0, feltTop - 0.002, KEY_BACK_Z + 0.003);
  // Only the fallboard's edge: when the strip is taller than the keys need (side panels
  // open), the strip's own bed shows above it in the theme's colour.
  const fallboard = new THREE.Mesh(
    new THREE.BoxGeometry(across, FALLBOARD_EDGE.height, FALLBOARD_EDGE.depth),
    new THREE.MeshStandardMaterial({ color: 0x0c0c0e, roughness: 0.25, metalness: 0.1 }),
  );
  fallboard.position.set(0, feltTop + FALLBOARD_EDGE.height / 2, KEY_BACK_Z + 0.006 - FALLBOARD_EDGE.depth / 2);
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
    poseKeytops(keytops, (keyIndex) => (lit.has(keyIndex + LOWEST_MIDI) ? KEY_DIP_ANGLE : 0));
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
