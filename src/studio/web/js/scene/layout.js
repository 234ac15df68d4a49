// Where every part of the drawn concert grand stands. Metres; x across the keyboard (bass
// at -x), y up from the floor, z from the player (+z) towards the tail (-z); z = 0 is the
// front of the lid, just behind the fallboard. Keys are indexed 0..87 (MIDI key - 21).
// The scale of strings is laid out first and the case drawn round it, as a maker would.

export const KEY_COUNT = 88;
export const LOWEST_MIDI = 21;
export const CASE_HALF_WIDTH = 0.785;
export const CASE_FRONT_Z = 0.19;
export const RIM_TOP_Y = 1.0;
export const RIM_BOTTOM_Y = 0.655;
export const RIM_THICKNESS = 0.062;
export const LID_THICKNESS = 0.022;
export const FLAP_HINGE_Z = -0.34;
export const CHEEK_TOP_Y = 0.795;
export const SOUNDBOARD_Y = 0.872;
export const SOUNDBOARD_THICKNESS = 0.009;
export const SOUNDBOARD_FRONT_Z = -0.445;
export const KEYBED_TOP_Y = 0.69;
export const KEYBED_BACK_Z = -0.56;
export const LYRE_Z = -0.1;
export const PLATE_Y = 0.884;
export const PLATE_TOP_Y = 0.902;
export const PLATE_FRONT_Z = -0.035;
export const STRING_Y = 0.928;
export const BASS_RAISE_Y = 0.018;
export const KEY_TOP_Y = 0.735;
export const KEY_FRONT_Z = 0.172;
export const KEY_BACK_Z = 0.03;
export const KEY_PIVOT_Z = -0.2;
export const KEY_TAIL_Z = -0.47;
export const WHITE_KEY_WIDTH = 0.0235;
export const WHITE_KEY_COUNT = 52;
export const KEYBOARD_HALF_WIDTH = (WHITE_KEY_COUNT * WHITE_KEY_WIDTH) / 2;
export const STRIKE_LINE_Z = -0.42;
export const PIN_ROW_Z = [-0.083, -0.113];
export const PIN_FIELD_HALF_WIDTH = 0.635;
export const HITCH_EXTRA = 0.068;
export const DESIGN_STRIKE_FRACTION = 0.125;
export const BREAKS = [20, 35, 52, 69];
export const CAPO_BAR_FROM = 52;
export const TENOR_RAIL_HEIGHT = 0.03;
export const LEG_FEET = [
  [-0.69, 0.05],
  [0.69, 0.05],
  [-0.46, -2.22],
];

// The case seen from above, clockwise from the treble front corner along the bentside,
// round the tail and up the spine.
export const OUTLINE = [
  [0.785, 0.19], [0.785, -0.28], [0.774, -0.42], [0.743, -0.545], [0.668, -0.64], [0.55, -0.7],
  [0.42, -0.765], [0.3, -0.86], [0.2, -0.98], [0.12, -1.12], [0.055, -1.29], [0.012, -1.47],
  [-0.02, -1.66], [-0.055, -1.85], [-0.11, -2.03], [-0.2, -2.2], [-0.33, -2.37], [-0.48, -2.49],
  [-0.62, -2.54], [-0.73, -2.49], [-0.775, -2.34], [-0.785, -2.15], [-0.785, 0.19],
];

// ---- keys and strings

const BLACK_CLASSES = new Set([1, 3, 6, 8, 10]);
export const isBlack = (midi) => BLACK_CLASSES.has(((midi % 12) + 12) % 12);
export const unisonCount = (keyIndex) => (keyIndex < 12 ? 1 : keyIndex < 30 ? 2 : 3);
export const isWound = (keyIndex) => keyIndex < 26;
export const isOverstrung = (keyIndex) => keyIndex < 20;
export const hasDamper = (keyIndex) => keyIndex < 70;
export const sectionOf = (keyIndex) => BREAKS.filter((b) => b <= keyIndex).length;
export const hitchBaseY = (keyIndex) =>
  keyIndex >= BREAKS[0] && keyIndex < BREAKS[1] ? PLATE_Y + TENOR_RAIL_HEIGHT : PLATE_TOP_Y;

export function speakingLength(keyIndex) {
  const ideal = 0.052 * 1.92 ** ((87 - keyIndex) / 12);
  const limit = isOverstrung(keyIndex) ? 2.2 : 1.55;
  return ideal / Math.sqrt(1 + (ideal / limit) ** 2);
}

function whiteKeysBelow(midi) {
  let count = 0;
  for (let m = LOWEST_MIDI; m < midi; m++) if (!isBlack(m)) count++;
  return count;
}

export function keyCentreX(midi) {
  const w = whiteKeysBelow(midi);
  return -KEYBOARD_HALF_WIDTH + (isBlack(midi) ? w : w + 0.5) * WHITE_KEY_WIDTH;
}

const BASS_ANGLES = [
  [0, 0.02],
  [19, 0.09],
];
const LONG_BRIDGE_ANGLES = [
  [20, -0.1],
  [30, -0.03],
  [39, 0.04],
  [51, 0.09],
  [63, 0.12],
  [87, 0.15],
];

function piecewise(table, x) {
  if (x <= table[0][0]) return table[0][1];
  for (let i = 1; i < table.length; i++) {
    const [x1, y1] = table[i];
    if (x <= x1) {
      const [x0, y0] = table[i - 1];
      return y0 + ((y1 - y0) * (x - x0)) / (x1 - x0);
    }
  }
  return table[table.length - 1][1];
}

// Angle of a key's strings from the spine, positive towards the bentside.
export const stringAngle = (keyIndex) => piecewise(isOverstrung(keyIndex) ? BASS_ANGLES : LONG_BRIDGE_ANGLES, keyIndex);

// Hammers stand evenly, not over their keytops.
export function strikeX(keyIndex) {
  const pitch = (2 * KEYBOARD_HALF_WIDTH) / KEY_COUNT;
  return (-KEYBOARD_HALF_WIDTH + (keyIndex + 0.5) * pitch) * 0.955 + 0.022 * (sectionOf(keyIndex) - 2);
}

export const stringHeight = (keyIndex) => STRING_Y + (isOverstrung(keyIndex) ? BASS_RAISE_Y : 0);

export const strikeFractionOf = (fraction) =>
  Number.isFinite(fraction) ? Math.min(0.5, Math.max(0.02, fraction)) : DESIGN_STRIKE_FRACTION;

// A key's string course: the capo placed so the design fraction lands on the strike line.
export function stringCourse(keyIndex, strikeFraction = DESIGN_STRIKE_FRACTION) {
  const length = speakingLength(keyIndex);
  const angle = stringAngle(keyIndex);
  const direction = { x: Math.sin(angle), z: -Math.cos(angle) };
  const sx = strikeX(keyIndex);
  const capo = {
    x: sx - direction.x * DESIGN_STRIKE_FRACTION * length,
    z: STRIKE_LINE_Z - direction.z * DESIGN_STRIKE_FRACTION * length,
  };
  const along = (d) => ({ x: capo.x + direction.x * d, z: capo.z + direction.z * d });
  return {
    keyIndex,
    length,
    angle,
    direction,
    y: stringHeight(keyIndex),
    capo,
    along,
    bridge: along(length),
    hitch: along(length + HITCH_EXTRA),
    strike: along(strikeFractionOf(strikeFraction) * length),
  };
}

export function unisonOffset(keyIndex, stringIndex) {
  const spacing = isWound(keyIndex) ? 0.0048 : 0.0028;
  return (stringIndex - (unisonCount(keyIndex) - 1) / 2) * spacing;
}

export function stringRadius(keyIndex) {
  return isWound(keyIndex) ? 0.0029 - 0.00006 * keyIndex : 0.00062 - 0.0000028 * (keyIndex - 26);
}

// A point moved sideways from a course by `offset`.
export const across = (point, course, offset) => ({
  x: point.x - course.direction.z * offset,
  z: point.z + course.direction.x * offset,
});

// Every string of every key on its design course, with its tuning pin: the pins stand
// in two staggered rows, spread evenly in the order of their capos, so no two strings
// cross between pin and capo.
export function stringList() {
  const list = [];
  for (let k = 0; k < KEY_COUNT; k++) {
    const course = stringCourse(k);
    for (let s = 0; s < unisonCount(k); s++) {
      const offset = unisonOffset(k, s);
      list.push({ keyIndex: k, stringIndex: s, offset, course, capo: across(course.capo, course, offset), pin: null });
    }
  }
  const order = list.slice().sort((a, b) => a.capo.x - b.capo.x);
  order.forEach((entry, i) => {
    entry.pin = {
      x: -PIN_FIELD_HALF_WIDTH + (2 * PIN_FIELD_HALF_WIDTH * i) / (order.length - 1),
      z: PIN_ROW_Z[i % 2],
    };
  });
  return list;
}

// ---- polygons in plan (x, z)

function catmullRom(p0, p1, p2, p3, u) {
  const u2 = u * u;
  const u3 = u2 * u;
  return 0.5 * (2 * p1 + (-p0 + p2) * u + (2 * p0 - 5 * p1 + 4 * p2 - p3) * u2 + (-p0 + 3 * p1 - 3 * p2 + p3) * u3);
}

// The case outline smoothed through its points at `samples` points, then straight along
// the spine back to the front; moved inwards by `inset`.
export function outlinePolygon(inset = 0, samples = 200) {
  const points = OUTLINE.slice(0, -1);
  const n = points.length;
  const at = (i) => points[Math.min(n - 1, Math.max(0, i))];
  const curve = [];
  for (let i = 0; i < samples; i++) {
    const t = (i * (n - 1)) / (samples - 1);
    const span = Math.min(n - 2, Math.floor(t));
    const u = t - span;
    const [a, b, c, d] = [at(span - 1), at(span), at(span + 1), at(span + 2)];
    curve.push([catmullRom(a[0], b[0], c[0], d[0], u), catmullRom(a[1], b[1], c[1], d[1], u)]);
  }
  const [endX, endZ] = points[n - 1];
  const [frontX, frontZ] = OUTLINE[OUTLINE.length - 1];
  for (let j = 1; j <= 40; j++) {
    curve.push([endX + ((frontX - endX) * j) / 40, endZ + ((frontZ - endZ) * j) / 40]);
  }
  return inset ? offsetPolygon(curve, inset) : curve;
}

// Each vertex moved along the normal of its neighbours' chord.
export function offsetPolygon(points, inset) {
  const n = points.length;
  return points.map(([x, z], i) => {
    const [px, pz] = points[(i - 1 + n) % n];
    const [nx, nz] = points[(i + 1) % n];
    const tx = nx - px;
    const tz = nz - pz;
    const length = Math.hypot(tx, tz) || 1;
    return [x + (tz / length) * inset, z - (tx / length) * inset];
  });
}

// The part of a polygon with z <= zLimit (z >= zLimit with keepFront), the crossings
// inserted exactly on the line.
export function behind(points, zLimit, { keepFront = false } = {}) {
  const keep = ([, z]) => (keepFront ? z >= zLimit : z <= zLimit);
  const result = [];
  const n = points.length;
  for (let i = 0; i < n; i++) {
    const a = points[i];
    const b = points[(i + 1) % n];
    if (keep(a)) result.push(a);
    if (keep(a) !== keep(b) && a[1] !== b[1]) {
      const u = (zLimit - a[1]) / (b[1] - a[1]);
      result.push([a[0] + (b[0] - a[0]) * u, zLimit]);
    }
  }
  return result;
}

const sideCache = new Map();
// x of the inset outline at depth z: the bentside (side > 0) or the spine.
export function sideX(z, side, inset = 0) {
  if (!sideCache.has(inset)) sideCache.set(inset, outlinePolygon(inset, 200));
  const points = sideCache.get(inset);
  const xs = [];
  for (let i = 0; i < points.length; i++) {
    const a = points[i];
    const b = points[(i + 1) % points.length];
    if ((a[1] - z) * (b[1] - z) <= 0 && a[1] !== b[1]) xs.push(a[0] + ((b[0] - a[0]) * (z - a[1])) / (b[1] - a[1]));
  }
  if (!xs.length) return side > 0 ? CASE_HALF_WIDTH - inset : -CASE_HALF_WIDTH + inset;
  return side > 0 ? Math.max(...xs) : Math.min(...xs);
}

// Entry and exit distances of the line point + d * direction through a polygon, or null
// with fewer than two crossings.
export function chordThrough(points, point, direction) {
  const ds = [];
  const n = points.length;
  for (let i = 0; i < n; i++) {
    const [ax, az] = points[i];
    const [bx, bz] = points[(i + 1) % n];
    const ex = bx - ax;
    const ez = bz - az;
    const denominator = direction.x * ez - direction.z * ex;
    if (Math.abs(denominator) < 1e-12) continue;
    const wx = ax - point.x;
    const wz = az - point.z;
    const d = (wx * ez - wz * ex) / denominator;
    const u = (wx * direction.z - wz * direction.x) / denominator;
    if (u >= 0 && u <= 1) ds.push(d);
  }
  if (ds.length < 2) return null;
  return [Math.min(...ds), Math.max(...ds)];
}

export function insidePolygon(points, x, z) {
  let inside = false;
  for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
    const [xi, zi] = points[i];
    const [xj, zj] = points[j];
    if (zi > z !== zj > z && x < ((xj - xi) * (z - zi)) / (zj - zi) + xi) inside = !inside;
  }
  return inside;
}
