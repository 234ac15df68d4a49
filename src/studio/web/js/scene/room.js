// The hall the piano stands in: it grows and shrinks with the engine's room size, so the
// room seen and the room heard are the same, and it cages the camera.
import * as THREE from "three";

export const HALL = { width: 12, depth: 14, height: 5, centreZ: -1.0 };
export const CAMERA_MARGIN = 0.35;
const CURTAIN_PERIOD = 0.42;
const CURTAIN_DEPTH = 0.07;
const CURTAIN_SEGMENTS_PER_M = 28;
const PLANK = { width: 0.16, length: 1.8, pixelsPerMetre: 160, columns: 8 };

export function hallSize(roomSize) {
  const size = Number.isFinite(roomSize) ? roomSize : 1;
  const scale = 0.6 + 0.4 * size;
  return { width: HALL.width * scale, depth: HALL.depth * scale, height: HALL.height * Math.sqrt(scale), centreZ: HALL.centreZ };
}

// Where the camera may stand: inside the walls by the margin, above 0.25, under the ceiling.
export function cameraBounds(roomSize) {
  const hall = hallSize(roomSize);
  return {
    min: { x: -hall.width / 2 + CAMERA_MARGIN, y: 0.25, z: hall.centreZ - hall.depth / 2 + CAMERA_MARGIN },
    max: { x: hall.width / 2 - CAMERA_MARGIN, y: hall.height - CAMERA_MARGIN, z: hall.centreZ + hall.depth / 2 - CAMERA_MARGIN },
  };
}

export const insideBounds = (bounds, p) =>
  p.x >= bounds.min.x && p.x <= bounds.max.x && p.y >= bounds.min.y && p.y <= bounds.max.y && p.z >= bounds.min.z && p.z <= bounds.max.z;

function lcg(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

function plankTexture(width, depth) {
  const canvas = document.createElement("canvas");
  const columnWidth = Math.round(PLANK.width * PLANK.pixelsPerMetre);
  const rowLength = Math.round(PLANK.length * PLANK.pixelsPerMetre);
  canvas.width = columnWidth * PLANK.columns;
  canvas.height = rowLength * 2;
  const g = canvas.getContext("2d");
  const random = lcg(7 + canvas.width + canvas.height);
  g.fillStyle = "#1a120c";
  g.fillRect(0, 0, canvas.width, canvas.height);
  for (let c = 0; c < PLANK.columns; c++) {
    const stagger = (c % 3) * (rowLength / 3);
    for (let r = -1; r < 3; r++) {
      const y = r * rowLength + stagger;
      g.fillStyle = `hsl(28, 42%, ${30 + random() * 12}%)`;
      g.fillRect(c * columnWidth + 1, y + 1, columnWidth - 2, rowLength - 2);
      g.strokeStyle = "rgba(30, 18, 10, 0.18)";
      g.lineWidth = 1;
      for (let line = 0; line < 9; line++) {
        const x = c * columnWidth + 3 + random() * (columnWidth - 6);
        g.beginPath();
        g.moveTo(x, y);
        g.bezierCurveTo(x + (random() - 0.5) * 6, y + rowLength / 3, x + (random() - 0.5) * 6, y + (2 * rowLength) / 3, x, y + rowLength);
        g.stroke();
      }
    }
  }
  const texture = new THREE.CanvasTexture(canvas);
  texture.colorSpace = THREE.SRGBColorSpace;
  texture.wrapS = texture.wrapT = THREE.RepeatWrapping;
  texture.anisotropy = 8;
  texture.repeat.set(width / (PLANK.width * PLANK.columns), depth / (PLANK.length * 2));
  return texture;
}

function curtainWall(length, height, material) {
  const segments = Math.max(8, Math.round(length * CURTAIN_SEGMENTS_PER_M));
  const geometry = new THREE.PlaneGeometry(length, height, segments, 1);
  const position = geometry.attributes.position;
  for (let i = 0; i < position.count; i++) {
    const x = position.getX(i);
    const fold = Math.sin((2 * Math.PI * x) / CURTAIN_PERIOD) + 0.35 * Math.sin((2 * Math.PI * x) / (CURTAIN_PERIOD * 2.7));
    position.setZ(i, -CURTAIN_DEPTH * fold);
  }
  geometry.computeVertexNormals();
  return new THREE.Mesh(geometry, material);
}

// The hall: plank floor, velvet curtain walls, dark ceiling, warm lights and the outline
// box shown for the room part.
export function buildRoom() {
  const group = new THREE.Group();
  group.name = "hall";
  const outline = new THREE.LineSegments(
    new THREE.EdgesGeometry(new THREE.BoxGeometry(1, 1, 1)),
    new THREE.LineBasicMaterial({ color: 0xf2a7c3, transparent: true, opacity: 0.6 }),
  );
  outline.visible = false;
  const velvet = new THREE.MeshPhysicalMaterial({ color: 0x7a0f1c, roughness: 0.85, sheen: 1, sheenColor: 0xff6a78, sheenRoughness: 0.5, side: THREE.DoubleSide });
  const ceiling = new THREE.MeshStandardMaterial({ color: 0x141214, roughness: 0.9, side: THREE.DoubleSide });
  let built = null;
  let current = null;

  function setSize(roomSize) {
    if (built) {
      group.remove(built);
      built.traverse((object) => {
        object.geometry?.dispose();
        if (object.material?.map) object.material.map.dispose();
        if (object.material && object.material !== velvet && object.material !== ceiling) object.material.dispose();
      });
    }
    const hall = hallSize(roomSize);
    current = hall;
    built = new THREE.Group();
    const floor = new THREE.Mesh(
      new THREE.PlaneGeometry(hall.width, hall.depth),
      new THREE.MeshStandardMaterial({ map: plankTexture(hall.width, hall.depth), roughness: 0.42 }),
    );
    floor.rotation.x = -Math.PI / 2;
    floor.position.set(0, -0.002, hall.centreZ);
    floor.receiveShadow = true;
    built.add(floor);

    const walls = [
      [hall.width, [0, hall.height / 2, hall.centreZ - hall.depth / 2], 0],
      [hall.width, [0, hall.height / 2, hall.centreZ + hall.depth / 2], Math.PI],
      [hall.depth, [-hall.width / 2, hall.height / 2, hall.centreZ], Math.PI / 2],
      [hall.depth, [hall.width / 2, hall.height / 2, hall.centreZ], -Math.PI / 2],
    ];
    for (const [length, at, turn] of walls) {
      const wall = curtainWall(length, hall.height, velvet);
      wall.position.set(...at);
      wall.rotation.y = turn;
      built.add(wall);
    }
    const top = new THREE.Mesh(new THREE.PlaneGeometry(hall.width, hall.depth), ceiling);
    top.rotation.x = Math.PI / 2;
    top.position.set(0, hall.height, hall.centreZ);
    built.add(top);

    const wash = new THREE.PointLight(0xffd2a8, 14, 1.4 * hall.depth, 1.4);
    wash.position.set(0, hall.height - 0.4, hall.centreZ);
    const back = new THREE.PointLight(0xff8f80, 6, hall.depth, 1.6);
    back.position.set(-hall.width / 4, hall.height * 0.6, hall.centreZ - hall.depth / 4);
    built.add(wash, back);
    group.add(built);

    outline.scale.set(hall.width - 0.3, hall.height - 0.3, hall.depth - 0.3);
    outline.position.set(0, hall.height / 2, hall.centreZ);
  }

  group.add(outline);
  setSize(1);
  // `size()`: the hall as built (width, depth, height, centre z).
  return { group, outline, setSize, size: () => current };
}
