// String vibration drawn on the graphics processor: every speaking length swings with its
// key's first partials, slowed down so the eye can follow them, from per-instance
// attributes. Partials are uploaded when the model changes; each frame only the drive
// (swing amplitude and seconds since the strike) of each string.
import * as THREE from "three";

export const PARTIALS_DRAWN = 4;
export const VISUAL_LOWEST_HZ = 1.6;
export const KEYS_PER_DOUBLING = 36;
export const DISPLACEMENT_M = 0.008;
export const ALIAS_FADE_HZ = [14, 24];

export const slowedFundamental = (keyIndex) => VISUAL_LOWEST_HZ * 2 ** (keyIndex / KEYS_PER_DOUBLING);

// The drawn partials of key k from the display model: the first four by number, at the
// slowed fundamental times their ratio (their number when the ratio is not finite),
// amplitudes summing to 1 in magnitude, decays in dB/s (at least 0); missing ones silent.
export function partialSetup(model, keyIndex) {
  const setup = { number: [1, 2, 3, 4], hz: [0, 0, 0, 0], amp: [0, 0, 0, 0], decay: [0, 0, 0, 0] };
  const list = (model?.partials?.(keyIndex) ?? [])
    .filter((p) => Number.isFinite(p?.n))
    .slice()
    .sort((a, b) => a.n - b.n)
    .slice(0, PARTIALS_DRAWN);
  const total = list.reduce((sum, p) => sum + (Number.isFinite(p.amplitude) ? Math.abs(p.amplitude) : 0), 0);
  const f0 = slowedFundamental(keyIndex);
  list.forEach((p, i) => {
    const ratio = Number.isFinite(p.ratio) ? p.ratio : p.n;
    setup.number[i] = p.n;
    setup.hz[i] = f0 * ratio;
    setup.amp[i] = total > 0 && Number.isFinite(p.amplitude) ? p.amplitude / total : 0;
    setup.decay[i] = Math.max(0, Number.isFinite(p.decay) ? p.decay : 0);
  });
  return setup;
}

// The displacement the shader draws at s (0 at the capo, 1 at the bridge), for checks.
export function displacementAt(setup, drive, s) {
  const [A, t] = drive;
  if (A <= 0 || t < 0) return 0;
  const smoothstep = (a, b, x) => {
    const u = Math.min(1, Math.max(0, (x - a) / (b - a)));
    return u * u * (3 - 2 * u);
  };
  let sum = 0;
  for (let i = 0; i < PARTIALS_DRAWN; i++) {
    const f = setup.hz[i];
    const visibility = 1 - smoothstep(ALIAS_FADE_HZ[0], ALIAS_FADE_HZ[1], f);
    sum +=
      setup.amp[i] *
      visibility *
      Math.sin(setup.number[i] * Math.PI * s) *
      Math.sin(2 * Math.PI * f * t) *
      10 ** ((-setup.decay[i] * t) / 20);
  }
  return A * sum;
}

const VERTEX_HEAD = /* glsl */ `
attribute vec4 aPartialNumber;
attribute vec4 aPartialHz;
attribute vec4 aPartialAmp;
attribute vec4 aPartialDecay;
attribute vec2 aDrive;
float vibrationAt(float s) {
  float A = aDrive.x;
  float t = aDrive.y;
  if (A <= 0.0 || t < 0.0) return 0.0;
  vec4 shape = sin(aPartialNumber * 3.14159265 * s);
  vec4 swing = sin(6.28318531 * aPartialHz * t);
  vec4 decay = exp2(-aPartialDecay * t / 20.0 * 3.32192809);
  vec4 visible = 1.0 - smoothstep(vec4(${ALIAS_FADE_HZ[0].toFixed(1)}), vec4(${ALIAS_FADE_HZ[1].toFixed(1)}), aPartialHz);
  return A * dot(aPartialAmp * visible, shape * swing * decay);
}
`;

const PROJECT = /* glsl */ `
vec4 mvPosition = vec4(transformed, 1.0);
#ifdef USE_INSTANCING
mvPosition = instanceMatrix * mvPosition;
#endif
mvPosition = modelMatrix * mvPosition;
mvPosition.y += vibrationAt(clamp(position.y, 0.0, 1.0));
mvPosition = viewMatrix * mvPosition;
gl_Position = projectionMatrix * mvPosition;
`;

// Bends a material by the vibration; every material bent this way shares one program.
export function vibratingMaterial(material) {
  material.onBeforeCompile = (shader) => {
    shader.vertexShader = VERTEX_HEAD + shader.vertexShader.replace("#include <project_vertex>", PROJECT);
  };
  material.customProgramCacheKey = () => "velmora-vibrating";
  return material;
}

// Room for `count` strings' partials and drives on an (instanced) geometry.
export function addVibrationAttributes(geometry, count) {
  const n = Math.max(1, count);
  for (const name of ["aPartialNumber", "aPartialHz", "aPartialAmp", "aPartialDecay"]) {
    geometry.setAttribute(name, new THREE.InstancedBufferAttribute(new Float32Array(n * 4), 4));
  }
  const drive = new THREE.InstancedBufferAttribute(new Float32Array(n * 2).fill(-1), 2);
  drive.setUsage(THREE.DynamicDrawUsage);
  for (let i = 0; i < n; i++) drive.setX(i, 0);
  geometry.setAttribute("aDrive", drive);
  return geometry;
}

// Writes each string's partials (computed once per key) into its mesh.
export function setPartials(mesh, model) {
  const strings = mesh.userData.strings;
  const attributes = mesh.geometry.attributes;
  const perKey = new Map();
  strings.forEach((entry, i) => {
    if (!perKey.has(entry.keyIndex)) perKey.set(entry.keyIndex, partialSetup(model, entry.keyIndex));
    const setup = perKey.get(entry.keyIndex);
    attributes.aPartialNumber.setXYZW(i, ...setup.number);
    attributes.aPartialHz.setXYZW(i, ...setup.hz);
    attributes.aPartialAmp.setXYZW(i, ...setup.amp);
    attributes.aPartialDecay.setXYZW(i, ...setup.decay);
  });
  for (const name of ["aPartialNumber", "aPartialHz", "aPartialAmp", "aPartialDecay"]) attributes[name].needsUpdate = true;
}

// Sets each string's drive from its key's strike ({level, seconds}).
export function driveStrings(mesh, driveOfKey) {
  const strings = mesh.userData.strings;
  const drive = mesh.geometry.attributes.aDrive;
  const array = drive.array;
  for (let i = 0; i < strings.length; i++) {
    const strike = driveOfKey(strings[i].keyIndex);
    array[2 * i] = strike.level * DISPLACEMENT_M * Math.sqrt(strings[i].course.length);
    array[2 * i + 1] = strike.seconds;
  }
  drive.needsUpdate = true;
}
