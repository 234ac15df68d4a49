// The 3D grand's frame: renderer, camera and lights, the instrument assembled from its
// parts, the four views and how they are solved, glides between them, picking parts and
// keys, the floating labels, the frame loop and the still picture used in Live mode.
import * as THREE from "three";
import { OrbitControls } from "/vendor/OrbitControls.js";

import * as L from "./layout.js";
import { actionPoints, buildAction } from "./action.js";
import { buildCase } from "./case.js";
import { lightStudio, makeGround, makeRenderer, setGroundTheme } from "./environment.js";
import { LABEL_OFFSET, anchorLabel, createFrameUpdate, labelRecord, placeLabels } from "./frame.js";
import { frameAll, outlinePoints } from "./framing.js";
import { buildLid } from "./lid.js";
import { emphasise, makeMaterials } from "./materials.js";
import { PEDAL_FLAGS, PEDAL_NAMES, createMotion, pressKey, releaseKey, resetMotion, setPedal } from "./motion.js";
import { buildPlate } from "./plate.js";
import { buildRoom, cameraBounds, insideBounds } from "./room.js";
import { buildStand } from "./stand.js";
import { buildStrings } from "./strings.js";

export const OVERVIEW_DIRECTION = { x: -0.95, y: -0.8, z: -0.3 };
export const OVERVIEW_BAND = { width: 0.74, height: 0.86, x: -0.2, y: -0.04 };
export const LENS_FOV_DEG = 34;
export const WIDEST_FOV_DEG = 60;
export const FOV_STEP_DEG = 2;
export const ROOM_VIEW = { position: { x: 5.4, y: 3.6, z: 4.6 }, target: { x: 0, y: 1.0, z: -1.0 } };
export const STAGE_BAND = { width: 0.9, height: 0.67, y: 0.07 };
export const TOP_FIT = { length: 2.95, width: 1.7, target: { x: 0, y: 0.9, z: -1.18 } };
export const REFERENCE_ASPECT = 0.75;
export const SECTION = { fovDeg: 11, elevation: 0.1, front: 0.24, back: -0.8, bottom: 0.62, top: 1.05 };
export const CAMERA_GLIDE_S = 0.8;
export const MAX_FRAME_S = 0.05;
export { LABEL_OFFSET };
const CLICK_PIXELS = 4;

const PART_COLOURS = { note: "--text", key: "--muted", hammer: "--hammer", strike: "--hammer", string: "--string", unison: "--string2", damper: "--damper", pedal: "--pedal", board: "--board", room: "--room" };

const cssColour = (part) =>
  getComputedStyle(document.documentElement).getPropertyValue(PART_COLOURS[part] ?? "--text").trim() || "#ffffff";

export const easeInOut = (t) => (t < 0.5 ? 4 * t ** 3 : 1 - (-2 * t + 2) ** 3 / 2);

const SETTERS = ["setModel", "setPart", "setStudyKey", "setView", "setLid", "setLabels", "refreshTheme", "setStill", "setRoomSize"];
const MOTION_CALLS = ["noteOn", "noteOff", "pedal"];

// Creates the scene and returns at once: the instrument is built in steps that give the
// page its turn in between, and its shaders are compiled without holding the page up.
// Settings made meanwhile are applied, in order, once it stands; notes are not kept.
export function createScene(container, labelLayer, onPick) {
  if (softwareWebGl() && !askedFor3d()) return labelsOnly(container, labelLayer, onPick);
  const queue = [];
  let built = null;
  const api = { container };
  for (const name of SETTERS) {
    api[name] = (...args) => (built ? built[name](...args) : queue.push([name, args]));
  }
  for (const name of MOTION_CALLS) api[name] = (...args) => built?.[name](...args);
  buildScene(container, labelLayer, onPick)
    .then((scene) => {
      for (const [name, args] of queue) scene[name](...args);
      queue.length = 0;
      built = scene;
      // Tests and measurements reach the scene through its container.
      container.velmoraScene = scene;
    })
    .catch((error) => console.error("the 3D grand could not be built", error));
  return api;
}

// Software WebGL (SwiftShader, llvmpipe) takes minutes to bring up the drawn grand's
// shaders on a busy machine and holds the page's frames meanwhile, so there the grand is
// drawn only when the page address asks for it with scene=3d.
function softwareWebGl() {
  try {
    const gl = document.createElement("canvas").getContext("webgl2");
    const info = gl?.getExtension("WEBGL_debug_renderer_info");
    const name = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : "";
    gl?.getExtension("WEBGL_lose_context")?.loseContext();
    return /swiftshader|llvmpipe|softpipe|software/i.test(String(name));
  } catch {
    return false;
  }
}

const askedFor3d = () => new URLSearchParams(globalThis.location?.search ?? "").get("scene") === "3d";

// Without the drawn grand: the same interface, and the part labels as plain buttons.
function labelsOnly(container, labelLayer, onPick) {
  let part = "note";
  let labels = [];
  const draw = () =>
    labelLayer.replaceChildren(
      ...labels.map((label) => {
        const button = document.createElement("button");
        button.type = "button";
        button.className = "label";
        button.dataset.part = label.part;
        button.textContent = label.text;
        button.classList.toggle("active", label.part === part);
        button.addEventListener("click", () => onPick(label.part, undefined));
        return button;
      }),
    );
  const nothing = () => {};
  return {
    container,
    setModel: nothing,
    setPart(next) {
      part = next;
      draw();
    },
    setStudyKey: nothing,
    setView: nothing,
    setLid: nothing,
    setLabels(list) {
      labels = list ?? [];
      draw();
    },
    refreshTheme: nothing,
    setStill: nothing,
    setRoomSize: nothing,
    noteOn: nothing,
    noteOff: nothing,
    pedal: nothing,
  };
}

const pause = () => new Promise((resolve) => setTimeout(resolve, 0));

async function buildScene(container, labelLayer, onPick) {
  const renderer = makeRenderer(container);
  const scene = new THREE.Scene();
  lightStudio(scene, renderer);
  await pause();
  const materials = makeMaterials();
  await pause();
  const body = buildCase(materials);
  await pause();
  const stand = buildStand(materials);
  const lid = buildLid(materials);
  await pause();
  const strings = buildStrings(materials);
  await pause();
  const plate = buildPlate(materials, strings.strings);
  await pause();
  const action = buildAction(materials);
  const ground = makeGround();
  await pause();
  const hall = buildRoom();
  await pause();
  scene.add(body.group, stand.group, lid.group, strings.group, plate.group, action.group, action.dampers, ground, hall.group);

  const marker = new THREE.Mesh(
    new THREE.TorusGeometry(0.012, 0.0018, 8, 32),
    new THREE.MeshBasicMaterial({ color: cssColour("hammer"), depthTest: false }),
  );
  marker.visible = false;
  marker.renderOrder = 10;
  scene.add(marker);

  const camera = new THREE.PerspectiveCamera(LENS_FOV_DEG, 1, 0.05, 60);
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.enableDamping = true;
  controls.dampingFactor = 0.08;
  controls.minDistance = 0.3;
  controls.maxDistance = 9;
  controls.maxPolarAngle = 0.495 * Math.PI;

  const clip = new THREE.Plane(new THREE.Vector3(-1, 0, 0), 0);
  renderer.localClippingEnabled = false;

  const state = {
    part: "note",
    studyIndex: 39,
    model: null,
    strikeFractions: new Array(L.KEY_COUNT).fill(L.DESIGN_STRIKE_FRACTION),
    glide: null,
    view: "overview",
    labels: [],
    still: false,
    roomSize: 1,
    bounds: cameraBounds(1),
    outline: outlinePoints([body.group, stand.group, lid.group]),
    motion: createMotion(),
    // The study key's course, strike point and damper, kept while neither changes.
    site: actionPoints(39, L.DESIGN_STRIKE_FRACTION),
    last: performance.now(),
    running: false,
    dirty: true,
    frame: 0,
  };

  // ---- views

  function aspect() {
    const width = container.clientWidth || 1;
    const height = container.clientHeight || 1;
    return width / height;
  }

  function viewFor(view) {
    const a = aspect();
    if (view === "overview") {
      let fovDeg = LENS_FOV_DEG;
      for (;;) {
        const solved = frameAll(state.outline, OVERVIEW_DIRECTION, { fovDeg, aspect: a, band: OVERVIEW_BAND });
        if (insideBounds(state.bounds, solved.position) || fovDeg >= WIDEST_FOV_DEG) return { ...solved, fovDeg };
        fovDeg = Math.min(WIDEST_FOV_DEG, fovDeg + FOV_STEP_DEG);
      }
    }
    if (view === "top") {
      const t = Math.tan(THREE.MathUtils.degToRad(LENS_FOV_DEG / 2));
      const d = Math.max(TOP_FIT.length / (2 * t * a * STAGE_BAND.width), TOP_FIT.width / (2 * t * STAGE_BAND.height));
      const target = { x: TOP_FIT.target.x + STAGE_BAND.y * t * d, y: TOP_FIT.target.y, z: TOP_FIT.target.z };
      return { target, position: { x: target.x + 0.02, y: target.y + d, z: target.z }, fovDeg: LENS_FOV_DEG };
    }
    if (view === "action") {
      const s = state.site.strike;
      const t = Math.tan(THREE.MathUtils.degToRad(SECTION.fovDeg / 2));
      const d = Math.max((SECTION.front - SECTION.back) / (2 * t * a * STAGE_BAND.width), (SECTION.top - SECTION.bottom) / (2 * t * STAGE_BAND.height));
      const y = (SECTION.top + SECTION.bottom) / 2 - STAGE_BAND.y * t * d;
      const target = { x: s.x, y, z: (SECTION.front + SECTION.back) / 2 };
      return {
        target,
        position: { x: s.x + d * Math.cos(SECTION.elevation), y: y + d * Math.sin(SECTION.elevation), z: target.z },
        fovDeg: SECTION.fovDeg,
      };
    }
    const back = Math.max(1, REFERENCE_ASPECT / a);
    const { position: p, target } = ROOM_VIEW;
    return {
      target,
      position: { x: target.x + (p.x - target.x) * back, y: target.y + (p.y - target.y) * back, z: target.z + (p.z - target.z) * back },
      fovDeg: LENS_FOV_DEG,
    };
  }

  function jump(goal) {
    camera.position.set(goal.position.x, goal.position.y, goal.position.z);
    controls.target.set(goal.target.x, goal.target.y, goal.target.z);
    camera.fov = goal.fovDeg;
    camera.updateProjectionMatrix();
    camera.lookAt(controls.target);
    state.glide = null;
  }

  function glideTo(goal) {
    if (state.still || !state.running) return jump(goal);
    state.glide = {
      from: { position: camera.position.clone(), target: controls.target.clone(), fovDeg: camera.fov },
      to: goal,
      t: 0,
    };
  }

  function stepGlide(dt) {
    const glide = state.glide;
    if (!glide) return;
    glide.t = Math.min(1, glide.t + dt / CAMERA_GLIDE_S);
    const u = easeInOut(glide.t);
    camera.position.copy(glide.from.position).lerp(glide.to.position, u);
    controls.target.copy(glide.from.target).lerp(glide.to.target, u);
    camera.fov = glide.from.fovDeg + (glide.to.fovDeg - glide.from.fovDeg) * u;
    camera.updateProjectionMatrix();
    if (glide.t >= 1) state.glide = null;
  }

  function applyView(view, { instant = false } = {}) {
    state.view = view;
    lid.setHidden(view === "top" || view === "action");
    if (view === "action") {
      const s = state.site.strike;
      clip.constant = s.x + 0.006;
      renderer.clippingPlanes = [clip];
    } else {
      renderer.clippingPlanes = [];
    }
    const goal = viewFor(view);
    if (instant) jump(goal);
    else glideTo(goal);
  }

  // ---- picking

  const ray = new THREE.Raycaster();
  const pointer = new THREE.Vector2();
  let down = null;
  const pickable = [strings.group, action.group, action.dampers, stand.group, body.group];

  function partOf(object) {
    for (let o = object; o; o = o.parent) {
      const tagged = o.userData?.part ?? (Array.isArray(o.material) ? null : o.material?.userData?.part);
      if (tagged && tagged !== "case") return { part: tagged, owner: o };
    }
    return null;
  }

  function keyOf(owner, instanceId) {
    if (instanceId === undefined || instanceId === null) return undefined;
    const data = owner.userData ?? {};
    if (data.midis) return data.midis[instanceId];
    if (data.keyIndices) return data.keyIndices[instanceId] + L.LOWEST_MIDI;
    if (data.strings) return data.strings[instanceId].keyIndex + L.LOWEST_MIDI;
    return undefined;
  }

  function pick(event) {
    const rect = renderer.domElement.getBoundingClientRect();
    pointer.set(((event.clientX - rect.left) / rect.width) * 2 - 1, -((event.clientY - rect.top) / rect.height) * 2 + 1);
    ray.setFromCamera(pointer, camera);
    const clipping = renderer.clippingPlanes.length > 0;
    for (const hit of ray.intersectObjects(pickable, true)) {
      if (clipping && clip.distanceToPoint(hit.point) < 0) continue;
      if (!hit.object.visible) continue;
      const found = partOf(hit.object);
      if (!found) continue;
      onPick(found.part, keyOf(hit.object, hit.instanceId));
      return;
    }
  }

  renderer.domElement.addEventListener("pointerdown", (event) => (down = { x: event.clientX, y: event.clientY }));
  renderer.domElement.addEventListener("pointerup", (event) => {
    if (down && Math.hypot(event.clientX - down.x, event.clientY - down.y) <= CLICK_PIXELS) pick(event);
    down = null;
  });

  // ---- labels

  let labelButtons = [];
  let labelRecords = [];

  // The study key's points and the label anchors follow the study key and its strike.
  function placeSite() {
    const k = state.studyIndex;
    state.site = actionPoints(k, state.strikeFractions[k]);
    for (const record of labelRecords) anchorLabel(record, state.site, k);
  }

  function colourLabel(button) {
    const colour = cssColour(button.dataset.part);
    button.style.setProperty("--part", colour);
    button.style.color = colour;
  }

  // Showing the label layer needs a picture with the labels placed.
  new MutationObserver(() => (state.dirty = true)).observe(labelLayer, { attributes: true, attributeFilter: ["hidden"] });

  function drawLabels() {
    labelLayer.replaceChildren(
      ...state.labels.map(({ part, text }) => {
        const button = document.createElement("button");
        button.type = "button";
        button.className = "label";
        button.dataset.part = part;
        button.textContent = text;
        button.style.left = "0";
        button.style.top = "0";
        colourLabel(button);
        button.classList.toggle("active", part === state.part);
        button.addEventListener("click", () => onPick(part, undefined));
        return button;
      }),
    );
    labelButtons = [...labelLayer.children];
    labelRecords = labelButtons.map((button) => anchorLabel(labelRecord(button.dataset.part), state.site, state.studyIndex));
  }

  const labelPlacing = { camera, width: 0, height: 0, part: "note", view: "overview" };

  // Every label is measured before any is moved; a label's style is written only when
  // its place or visibility changes.
  function drawLabelPlaces() {
    if (labelLayer.hidden || !labelButtons.length) return;
    for (let i = 0; i < labelButtons.length; i++) {
      labelRecords[i].width = labelButtons[i].offsetWidth;
      labelRecords[i].height = labelButtons[i].offsetHeight;
    }
    labelPlacing.width = container.clientWidth;
    labelPlacing.height = container.clientHeight;
    labelPlacing.part = state.part;
    labelPlacing.view = state.view;
    placeLabels(labelRecords, labelPlacing);
    for (let i = 0; i < labelButtons.length; i++) {
      const record = labelRecords[i];
      const style = labelButtons[i].style;
      const x = Math.round(record.x * 10);
      const y = Math.round(record.y * 10);
      if (record.shown && (x !== record.drawnX || y !== record.drawnY)) {
        record.drawnX = x;
        record.drawnY = y;
        style.transform = `translate(${x / 10}px, ${y / 10}px)`;
      }
      if (record.shown !== record.drawnShown) {
        record.drawnShown = record.shown;
        style.opacity = record.shown ? "1" : "0";
        style.pointerEvents = record.shown ? "auto" : "none";
      }
    }
  }

  // ---- frame loop

  const frameUpdate = createFrameUpdate({ state, action, strings, pedals: stand.pedals, lid, marker });
  const clampCamera = () => {
    const { min, max } = state.bounds;
    camera.position.set(
      THREE.MathUtils.clamp(camera.position.x, min.x, max.x),
      THREE.MathUtils.clamp(camera.position.y, min.y, max.y),
      THREE.MathUtils.clamp(camera.position.z, min.z, max.z),
    );
  };

  // Whether anything on screen can change: a glide, the orbit, a moving or ringing key,
  // a pedal on its way, the lid between states, or a setter since the last picture.
  function motionActive() {
    const { keys, pedals } = state.motion;
    for (let i = 0; i < PEDAL_NAMES.length; i++) {
      const name = PEDAL_NAMES[i];
      if (Math.abs(pedals[name] - (pedals[PEDAL_FLAGS[name]] ? 1 : 0)) > 1e-4) return true;
    }
    for (let k = 0; k < L.KEY_COUNT; k++) {
      const key = keys[k];
      if (key.downAt < 0) continue;
      if (key.held || state.motion.clock - key.upAt < 0.5 || (state.model && frameUpdate.ringOfKey(k) > 0)) return true;
    }
    return false;
  }

  function draw(dt, force = false) {
    stepGlide(dt);
    const moved = controls.update();
    if (!state.glide) clampCamera();
    const busy = force || state.dirty || moved || state.glide !== null || motionActive() || !lid.settled();
    frameUpdate.advance(dt);
    if (!busy) return;
    state.dirty = false;
    frameUpdate.pose();
    drawLabelPlaces();
    renderer.render(scene, camera);
    state.frame++;
  }

  function loop(now) {
    if (!state.running) return;
    const dt = Math.min(MAX_FRAME_S, Math.max(0, (now - state.last) / 1000));
    state.last = now;
    draw(dt);
    requestAnimationFrame(loop);
  }

  function start() {
    if (state.running) return;
    state.running = true;
    state.last = performance.now();
    requestAnimationFrame(loop);
  }

  // One settled picture while still: the lid finishes every phase first.
  function redrawStill() {
    state.dirty = true;
    if (!state.still) return;
    for (let i = 0; i < 4; i++) lid.step(100);
    draw(0, true);
  }

  function resize() {
    const width = Math.max(1, container.clientWidth);
    const height = Math.max(1, container.clientHeight);
    renderer.setSize(width, height, false);
    renderer.domElement.style.display = "block";
    renderer.domElement.style.width = "100%";
    renderer.domElement.style.height = "100%";
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
    if (state.view === "overview" && !state.glide) jump(viewFor("overview"));
    redrawStill();
  }
  new ResizeObserver(resize).observe(container);

  function applyPart() {
    emphasise(materials, state.part, cssColour(state.part));
    hall.outline.visible = state.part === "room";
    hall.outline.material.color.set(cssColour("room"));
    for (const button of labelButtons) button.classList.toggle("active", button.dataset.part === state.part);
  }

  resize();
  applyView("overview", { instant: true });
  applyPart();
  await renderer.compileAsync(scene, camera);
  start();

  const api = {
    setModel(model) {
      state.model = model;
      for (let k = 0; k < L.KEY_COUNT; k++) {
        const fraction = model?.key?.(k)?.strings?.[0]?.strike_position;
        state.strikeFractions[k] = Number.isFinite(fraction) ? fraction : L.DESIGN_STRIKE_FRACTION;
      }
      strings.setModel(model);
      placeSite();
      const size = model?.snapshot?.instrument?.room_size;
      if (Number.isFinite(size)) api.setRoomSize(size);
      redrawStill();
    },
    setPart(part) {
      const previous = state.part;
      state.part = part;
      applyPart();
      // The room view is a view of its own: a resize leaves it where it is.
      if (part === "room" && previous !== "room" && state.view !== "top") applyView("room");
      redrawStill();
    },
    setStudyKey(keyIndex) {
      if (!Number.isInteger(keyIndex) || keyIndex < 0 || keyIndex >= L.KEY_COUNT) return;
      state.studyIndex = keyIndex;
      placeSite();
      if (state.view === "action") applyView("action");
      redrawStill();
    },
    setView(view) {
      if (!["overview", "top", "action", "room"].includes(view)) return;
      applyView(view);
      redrawStill();
    },
    setLid(name) {
      lid.setState(name);
      redrawStill();
    },
    setLabels(list) {
      state.labels = list ?? [];
      drawLabels();
      redrawStill();
    },
    refreshTheme() {
      applyPart();
      marker.material.color.set(cssColour("hammer"));
      setGroundTheme(ground, document.documentElement.dataset.theme === "light");
      for (const button of labelButtons) colourLabel(button);
      redrawStill();
    },
    setStill(still) {
      if (still === state.still) return;
      state.still = still;
      if (still) {
        controls.enabled = false;
        state.running = false;
        resetMotion(state.motion);
        if (state.glide) jump(state.glide.to);
        state.glide = null;
        redrawStill();
      } else {
        controls.enabled = true;
        start();
      }
    },
    setRoomSize(size) {
      if (!Number.isFinite(size) || size === state.roomSize) return;
      state.roomSize = size;
      state.bounds = cameraBounds(size);
      hall.setSize(size);
      if (state.view === "overview" && !state.glide) jump(viewFor("overview"));
      redrawStill();
    },
    noteOn(keyIndex, velocity) {
      if (!state.still) pressKey(state.motion, keyIndex, velocity);
    },
    noteOff(keyIndex) {
      if (!state.still) releaseKey(state.motion, keyIndex);
    },
    pedal(name, down) {
      if (!state.still) setPedal(state.motion, name, down);
    },
    container,
    // For tests and measurements: draws `count` pictures one after another (the scene
    // moving by `dt` each), waiting for each to finish; the JavaScript time of each frame
    // and its time to the finished picture, in milliseconds.
    measureFrames(count, dt = 1 / 60) {
      const gl = renderer.getContext();
      const script = [];
      const total = [];
      for (let i = 0; i < count; i++) {
        const t0 = performance.now();
        draw(dt, true);
        const t1 = performance.now();
        gl.finish();
        script.push(t1 - t0);
        total.push(performance.now() - t0);
      }
      return { script, total, calls: renderer.info.render.calls, triangles: renderer.info.render.triangles };
    },
    // Where a world point appears in the page (CSS pixels), for tests.
    pagePointOf(x, y, z) {
      const rect = renderer.domElement.getBoundingClientRect();
      const p = new THREE.Vector3(x, y, z).project(camera);
      return { x: rect.left + ((p.x + 1) / 2) * rect.width, y: rect.top + ((1 - p.y) / 2) * rect.height };
    },
    // The renderer's counters and the current view.
    debug: () => ({
      view: state.view,
      still: state.still,
      gliding: state.glide !== null,
      pending: state.dirty,
      frame: state.frame,
      calls: renderer.info.render.calls,
      triangles: renderer.info.render.triangles,
      camera: camera.position.toArray(),
      target: controls.target.toArray(),
      fov: camera.fov,
      aspect: camera.aspect,
      roomSize: state.roomSize,
      bounds: state.bounds,
      hall: { outline: hall.outline.visible, ...hall.size() },
      lid: { ...lid.state },
    }),
  };
  return api;
}
