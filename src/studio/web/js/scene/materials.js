// The drawn grand's surfaces, each tagged with the part it belongs to so choosing a part
// lights its surfaces and quietens the rest. Textures are painted on canvases when the
// page loads, from a fixed pseudo-random sequence, so every load draws the same grain.
import * as THREE from "three";

import { vibratingMaterial } from "./vibration.js";

function lcg(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

function canvas(width, height) {
  const element = document.createElement("canvas");
  element.width = width;
  element.height = height;
  return [element, element.getContext("2d"), lcg(7 + width + height)];
}

function paintGrain(width, height, { base, lines, spacing, contrast, wobble }) {
  const [element, g, random] = canvas(width, height);
  g.fillStyle = base;
  g.fillRect(0, 0, width, height);
  g.strokeStyle = lines;
  for (let x = 0; x < width; x += spacing * (0.4 + 1.2 * random())) {
    const late = random() < 0.35;
    const r = random();
    g.globalAlpha = late ? contrast * (0.5 + 0.5 * r) : contrast * 0.35 * (0.5 + 0.5 * r);
    g.lineWidth = late ? 1 + 2.2 * random() : 0.6;
    g.beginPath();
    g.moveTo(x, 0);
    g.bezierCurveTo(x + (random() - 0.5) * wobble, height / 3, x + (random() - 0.5) * wobble, (2 * height) / 3, x, height);
    g.stroke();
  }
  g.globalAlpha = 1;
  return element;
}

function paintSpeckle(width, height, { base = "#808080", amount, size }) {
  const [element, g, random] = canvas(width, height);
  g.fillStyle = base;
  g.fillRect(0, 0, width, height);
  // Squares of random grey blended into the pixels directly: far quicker than one canvas
  // call per speck.
  const image = g.getImageData(0, 0, width, height);
  const pixels = image.data;
  const count = Math.round(width * height * amount);
  for (let i = 0; i < count; i++) {
    const grey = Math.round(random() * 255);
    const alpha = 0.08 + 0.18 * random();
    const side = (0.5 + random()) * size;
    const x0 = random() * width;
    const y0 = random() * height;
    const x1 = Math.min(width, Math.ceil(x0 + side));
    const y1 = Math.min(height, Math.ceil(y0 + side));
    for (let y = Math.floor(y0); y < y1; y++) {
      for (let x = Math.floor(x0); x < x1; x++) {
        const at = 4 * (y * width + x);
        for (let c = 0; c < 3; c++) pixels[at + c] += (grey - pixels[at + c]) * alpha;
      }
    }
  }
  g.putImageData(image, 0, 0);
  return element;
}

function paintWinding() {
  const [element, g] = canvas(4, 64);
  for (let y = 0; y < 64; y += 4) {
    for (const [dy, shade] of [
      [0, "#404040"],
      [1, "#e0e0e0"],
      [2, "#e0e0e0"],
      [3, "#404040"],
    ]) {
      g.fillStyle = shade;
      g.fillRect(0, y + dy, 4, 1);
    }
  }
  return element;
}

function texture(element, [rx, ry], colour) {
  const result = new THREE.CanvasTexture(element);
  result.wrapS = result.wrapT = THREE.RepeatWrapping;
  result.anisotropy = 8;
  result.repeat.set(rx, ry);
  if (colour) result.colorSpace = THREE.SRGBColorSpace;
  return result;
}

export function makeTextures() {
  const spruceGrain = { spacing: 5, contrast: 0.5, wobble: 10 };
  return {
    spruce: texture(paintGrain(1024, 512, { base: "#e3c897", lines: "#a77a3f", ...spruceGrain }), [1.4, 1.4], true),
    spruceBump: texture(paintGrain(1024, 512, { base: "#808080", lines: "#303030", ...spruceGrain }), [1.4, 1.4]),
    maple: texture(paintGrain(256, 256, { base: "#c99c64", lines: "#8a5f31", spacing: 3, contrast: 0.35, wobble: 4 }), [6, 1], true),
    mahogany: texture(paintGrain(256, 256, { base: "#6b3420", lines: "#3b170c", spacing: 2.5, contrast: 0.5, wobble: 3 }), [2, 2], true),
    lime: texture(paintGrain(256, 256, { base: "#e4d0a6", lines: "#b99a62", spacing: 3, contrast: 0.35, wobble: 2 }), [2, 8], true),
    iron: texture(paintSpeckle(512, 512, { amount: 0.6, size: 1.6 }), [9, 9]),
    felt: texture(paintSpeckle(256, 256, { amount: 1.2, size: 1 }), [30, 30]),
    winding: texture(paintWinding(), [1, 900]),
  };
}

export function tag(material, part) {
  material.userData.part = part;
  material.userData.base = material.color.clone();
  return material;
}

// Every surface of the piano, one material per surface so dimming works per part.
export function makeMaterials() {
  const t = makeTextures();
  const P = (options) => new THREE.MeshPhysicalMaterial(options);
  const metal = (color, roughness) => P({ color, metalness: 1, roughness });
  const ebony = (roughness, clearcoatRoughness) => P({ color: 0x050506, roughness, clearcoat: 1, clearcoatRoughness, ior: 1.5 });
  const felt = (color, bumpScale = 0.4) => P({ color, roughness: 1, bumpMap: t.felt, bumpScale });
  const list = {
    lacquer: [ebony(0.16, 0.025), "case"],
    lacquerInside: [ebony(0.3, 0.08), "case"],
    satinBlack: [P({ color: 0x0c0c0d, roughness: 0.62 }), "case"],
    feltRed: [felt(0x6e1220), "case"],
    feltGreen: [felt(0x1f3b2b), "case"],
    rawWood: [P({ map: t.maple, roughness: 0.7 }), "case"],
    plate: [
      P({ color: 0xc9a35b, metalness: 0.82, roughness: 0.38, bumpMap: t.iron, bumpScale: 0.6, clearcoat: 0.35, clearcoatRoughness: 0.25, side: THREE.DoubleSide }),
      "case",
    ],
    plateEdge: [P({ color: 0xa98444, metalness: 0.8, roughness: 0.48, bumpMap: t.iron, bumpScale: 0.6 }), "case"],
    nickel: [metal(0xd3d6db, 0.2), "case"],
    tuningPin: [metal(0xbfc3c9, 0.28), "case"],
    brassBright: [metal(0xe0b860, 0.18), "case"],
    casterBrass: [metal(0xd8b060, 0.22), "case"],
    soundboard: [P({ map: t.spruce, bumpMap: t.spruceBump, bumpScale: 0.25, roughness: 0.5, clearcoat: 0.45, clearcoatRoughness: 0.32 }), "board"],
    rib: [P({ color: 0xf0e6d0, map: t.spruce, roughness: 0.65 }), "board"],
    bridge: [P({ map: t.maple, roughness: 0.45, clearcoat: 0.3, clearcoatRoughness: 0.3 }), "board"],
    bridgeCap: [P({ color: 0x1b1b1d, metalness: 0.25, roughness: 0.55 }), "board"],
    bridgePin: [metal(0xdadde2, 0.18), "board"],
    steel: [metal(0xe8ebef, 0.2), "string"],
    steelSpeaking: [vibratingMaterial(metal(0xe8ebef, 0.2)), "string"],
    copperSpeaking: [vibratingMaterial(P({ color: 0xc98552, metalness: 1, roughness: 0.34, bumpMap: t.winding, bumpScale: 1.2 })), "string"],
    hammerFelt: [felt(0xf1ece0, 0.5), "hammer"],
    hammerUnderfelt: [P({ color: 0x5b1a1c, roughness: 0.95 }), "hammer"],
    hammerWood: [P({ map: t.mahogany, roughness: 0.42, clearcoat: 0.4 }), "hammer"],
    shank: [P({ map: t.lime, roughness: 0.55 }), "hammer"],
    damperFelt: [felt(0xd9d6cf), "damper"],
    damperWood: [P({ color: 0x0b0b0c, roughness: 0.3, clearcoat: 0.8, clearcoatRoughness: 0.08 }), "damper"],
    damperWire: [metal(0xc8ccd2, 0.3), "damper"],
    keyWhite: [P({ color: 0xf6f3ec, roughness: 0.24, clearcoat: 0.6, clearcoatRoughness: 0.12 }), "key"],
    keyBlack: [P({ color: 0x0f0f11, roughness: 0.32, clearcoat: 0.35, clearcoatRoughness: 0.3 }), "key"],
    keyWood: [P({ map: t.lime, roughness: 0.7 }), "key"],
    keyFelt: [P({ color: 0x6e1220, roughness: 1 }), "key"],
    pedalBrass: [metal(0xe3bd66, 0.14), "pedal"],
    lyre: [ebony(0.16, 0.025), "pedal"],
  };
  // The soundboard's grain runs at 0.62 rad.
  for (const map of [t.spruce, t.spruceBump]) {
    map.center.set(0.5, 0.5);
    map.rotation = 0.62;
  }
  const materials = {};
  for (const [name, [material, part]] of Object.entries(list)) {
    material.name = name;
    materials[name] = tag(material, part);
  }
  return materials;
}

const PART_SURFACES = { key: "key", hammer: "hammer", strike: "hammer", string: "string", unison: "string", damper: "damper", pedal: "pedal", board: "board" };

// Lights the chosen part's surfaces in its colour and dims every other surface to 30 %;
// "note" and "room" keep every surface as it is.
export function emphasise(materials, part, partColour) {
  const chosen = PART_SURFACES[part];
  const glow = new THREE.Color(partColour ?? 0xffffff).multiplyScalar(0.28);
  for (const material of Object.values(materials)) {
    const base = material.userData.base;
    if (!chosen) {
      material.color.copy(base);
      material.emissive.setRGB(0, 0, 0);
    } else if (material.userData.part === chosen) {
      material.color.copy(base);
      material.emissive.copy(glow);
    } else {
      material.color.copy(base).multiplyScalar(0.3);
      material.emissive.setRGB(0, 0, 0);
    }
  }
}
