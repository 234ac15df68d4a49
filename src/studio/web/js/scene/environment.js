// Renderer, environment lighting, lights and the shadow-catching ground.
import * as THREE from "three";

import { LEG_FEET, outlinePolygon } from "./layout.js";

export function makeRenderer(container) {
  const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true, powerPreference: "high-performance" });
  renderer.setPixelRatio(Math.min(2, globalThis.devicePixelRatio || 1));
  renderer.toneMapping = THREE.NeutralToneMapping;
  renderer.toneMappingExposure = 1.05;
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = THREE.PCFSoftShadowMap;
  renderer.setClearColor(0x000000, 0);
  container.appendChild(renderer.domElement);
  return renderer;
}

// A small studio prefiltered once for reflections: a dark box, a floor and five
// warm-white softboxes facing the piano.
function studioEnvironment() {
  const scene = new THREE.Scene();
  const box = new THREE.Mesh(new THREE.BoxGeometry(16, 8, 16), new THREE.MeshBasicMaterial({ color: 0x17181b, side: THREE.BackSide }));
  box.position.y = 3.6;
  scene.add(box);
  const floor = new THREE.Mesh(new THREE.PlaneGeometry(16, 16), new THREE.MeshBasicMaterial({ color: 0x34322f }));
  floor.rotation.x = -Math.PI / 2;
  floor.position.y = -0.38;
  scene.add(floor);
  const aim = new THREE.Vector3(0, 0.9, -1.1);
  for (const [w, h, x, y, z, gain] of [
    [3.4, 1.4, 0, 6.2, -1.2, 1],
    [1.8, 2.6, -4.6, 3.2, 3.2, 0.9],
    [0.5, 3.4, 5.2, 2.6, -0.6, 0.8],
    [0.5, 3.0, -1.5, 2.6, -7.2, 0.5],
    [2.4, 0.6, 2.6, 2.2, 5.6, 0.4],
  ]) {
    const level = 7 * gain;
    const panel = new THREE.Mesh(
      new THREE.PlaneGeometry(w, h),
      new THREE.MeshBasicMaterial({ color: new THREE.Color(level, 0.98 * level, 0.95 * level), side: THREE.DoubleSide }),
    );
    panel.position.set(x, y, z);
    panel.lookAt(aim);
    scene.add(panel);
  }
  return scene;
}

export function lightStudio(scene, renderer) {
  const generator = new THREE.PMREMGenerator(renderer);
  const studio = studioEnvironment();
  scene.environment = generator.fromScene(studio, 0.015).texture;
  scene.environmentIntensity = 0.95;
  generator.dispose();
  studio.traverse((object) => {
    object.geometry?.dispose();
    object.material?.dispose();
  });

  const key = new THREE.DirectionalLight(0xfff6ea, 2.3);
  key.position.set(2.3, 5.0, 1.9);
  key.target.position.set(0, 0.7, -1.1);
  key.castShadow = true;
  key.shadow.mapSize.set(4096, 4096);
  Object.assign(key.shadow.camera, { left: -2.3, right: 2.3, top: 2.3, bottom: -2.3, near: 1, far: 10 });
  key.shadow.bias = -0.0002;
  key.shadow.normalBias = 0.015;
  key.shadow.radius = 3;
  const rim = new THREE.DirectionalLight(0xd4e3ff, 0.9);
  rim.position.set(-2.8, 2.6, -3.8);
  const sky = new THREE.HemisphereLight(0xffffff, 0x3a3631, 0.28);
  scene.add(key, key.target, rim, sky);
  return { key, rim, sky };
}

function contactShadowTexture() {
  const size = 512;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = size;
  const g = canvas.getContext("2d");
  const extent = 4.2;
  const toPixel = ([x, z]) => [(x / extent + 0.5) * size, ((z + 1.17) / extent + 0.5) * size];
  g.filter = `blur(${0.03 * size}px)`;
  g.fillStyle = "rgba(0,0,0,0.55)";
  g.beginPath();
  outlinePolygon(-0.04, 120).forEach((p, i) => (i ? g.lineTo(...toPixel(p)) : g.moveTo(...toPixel(p))));
  g.closePath();
  g.fill();
  g.filter = `blur(${0.006 * size}px)`;
  g.fillStyle = "rgba(0,0,0,0.9)";
  for (const foot of LEG_FEET) {
    const [x, y] = toPixel(foot);
    g.beginPath();
    g.ellipse(x, y, 0.018 * size, 0.024 * size, 0, 0, 2 * Math.PI);
    g.fill();
  }
  const texture = new THREE.CanvasTexture(canvas);
  texture.colorSpace = THREE.SRGBColorSpace;
  return texture;
}

// A floor that only receives shadows, and a painted contact shadow under the case.
export function makeGround() {
  const group = new THREE.Group();
  group.name = "ground";
  const catcher = new THREE.Mesh(new THREE.PlaneGeometry(14, 14), new THREE.ShadowMaterial({ opacity: 0.45 }));
  catcher.rotation.x = -Math.PI / 2;
  catcher.receiveShadow = true;
  const contact = new THREE.Mesh(
    new THREE.PlaneGeometry(4.2, 4.2),
    new THREE.MeshBasicMaterial({ map: contactShadowTexture(), transparent: true, opacity: 0.7, depthWrite: false }),
  );
  contact.rotation.x = -Math.PI / 2;
  contact.position.set(0, 0.001, -1.17);
  contact.renderOrder = -1;
  group.add(catcher, contact);
  group.userData = { catcher, contact };
  return group;
}

export function setGroundTheme(ground, isLight) {
  ground.userData.catcher.material.opacity = isLight ? 0.2 : 0.45;
  ground.userData.contact.material.opacity = isLight ? 0.38 : 0.7;
}
