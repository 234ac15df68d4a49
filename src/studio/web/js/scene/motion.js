// What moves in the drawn grand and when: key dip, hammer flight and check, damper lift,
// pedals, and how hard and how long ago each key's strings were struck. Times are on the
// motion clock (seconds), which the scene's frame loop advances.
import { KEY_COUNT, hasDamper } from "./layout.js";

export const KEY_TRAVEL_S = 0.06;
export const HAMMER_FALL_S = 0.14;
export const CHECK_FRACTION = 0.45;
export const DAMPER_TIME_S = 0.05;
export const DAMPER_DELAY_S = 0.02;
export const SILENT_RING = 0.004;
export const PEDAL_RATE = 14;
export const PEDAL_TURN_RAD = 0.14;
export const SOFT_SHIFT_M = 0.003;
export const PEDAL_NAMES = ["soft", "sostenuto", "sustain"];
// Each pedal's flag in the motion state.
export const PEDAL_FLAGS = { soft: "softDown", sostenuto: "sostenutoDown", sustain: "sustainDown" };

// Shank angle between rest and strike, key rotation at full dip, full damper lift.
export const HAMMER_STRIKE_ANGLE = Math.asin(0.045 / 0.12);
export const KEY_DIP_ANGLE = 0.01 / (0.172 + 0.2);
export const DAMPER_LIFT = 0.012;

export const ease = (u) => 1 - (1 - Math.min(1, Math.max(0, u))) ** 3;

export function createMotion() {
  return {
    keys: Array.from({ length: KEY_COUNT }, () => ({ downAt: -1, upAt: -1, velocity: 0, held: false })),
    pedals: { sustain: 0, sostenuto: 0, soft: 0, sustainDown: false, sostenutoDown: false, softDown: false },
    sostenutoHeld: new Set(),
    // When a pedal last let go of each key's damper (-1 = never).
    dampedFrom: new Float64Array(KEY_COUNT).fill(-1),
    clock: 0,
  };
}

export function resetMotion(motion) {
  const fresh = createMotion();
  motion.keys = fresh.keys;
  motion.pedals = fresh.pedals;
  motion.dampedFrom = fresh.dampedFrom;
  motion.sostenutoHeld.clear();
}

const validKey = (k) => Number.isInteger(k) && k >= 0 && k < KEY_COUNT;

export function pressKey(motion, keyIndex, velocity) {
  if (!validKey(keyIndex)) return;
  const key = motion.keys[keyIndex];
  key.downAt = motion.clock;
  key.upAt = -1;
  key.velocity = Number.isFinite(velocity) ? Math.min(1, Math.max(0, velocity)) : 0;
  key.held = true;
}

export function releaseKey(motion, keyIndex) {
  if (!validKey(keyIndex)) return;
  const key = motion.keys[keyIndex];
  if (!key.held) return;
  key.upAt = motion.clock;
  key.held = false;
}

export function setPedal(motion, name, down) {
  if (!PEDAL_NAMES.includes(name)) return;
  const pedals = motion.pedals;
  if (name === "sustain" && !down && pedals.sustainDown) motion.dampedFrom.fill(motion.clock);
  if (name === "sostenuto" && down !== pedals.sostenutoDown) {
    for (const k of motion.sostenutoHeld) motion.dampedFrom[k] = motion.clock;
    motion.sostenutoHeld.clear();
    if (down) motion.keys.forEach((key, k) => key.held && motion.sostenutoHeld.add(k));
  }
  pedals[PEDAL_FLAGS[name]] = Boolean(down);
}

export const flightTime = (velocity) => 0.06 * (1.15 - 0.5 * velocity);

const damperUp = (motion, k) =>
  motion.keys[k].held || motion.pedals.sustainDown || motion.sostenutoHeld.has(k);

// The key, hammer and damper pose of key k: key angle (rad), hammer angle (0 at rest,
// HAMMER_STRIKE_ANGLE at the strings) and damper lift (m). `into` is reused when given.
export function poseOf(motion, k, into = { key: 0, hammer: 0, damper: 0 }) {
  const key = motion.keys[k];
  const now = motion.clock;
  if (key.downAt < 0) {
    into.key = 0;
    into.hammer = 0;
  } else {
    const sinceDown = now - key.downAt;
    const sinceUp = key.upAt < 0 ? 0 : now - key.upAt;
    into.key = key.held ? KEY_DIP_ANGLE * ease(sinceDown / KEY_TRAVEL_S) : KEY_DIP_ANGLE * (1 - ease(sinceUp / KEY_TRAVEL_S));
    const flight = flightTime(key.velocity);
    const checked = CHECK_FRACTION * HAMMER_STRIKE_ANGLE;
    let hammer =
      sinceDown < flight
        ? HAMMER_STRIKE_ANGLE * ease(sinceDown / flight)
        : HAMMER_STRIKE_ANGLE - (HAMMER_STRIKE_ANGLE - checked) * ease((sinceDown - flight) / HAMMER_FALL_S);
    if (!key.held) hammer = Math.min(hammer, checked * (1 - ease(sinceUp / HAMMER_FALL_S)));
    into.hammer = hammer;
  }
  into.damper = hasDamper(k) ? DAMPER_LIFT * Math.max(ownLift(motion, k), motion.pedals.sustain) : 0;
  return into;
}

function ownLift(motion, k) {
  const key = motion.keys[k];
  if (key.downAt < 0) return 0;
  const now = motion.clock;
  if (damperUp(motion, k)) return ease((now - key.downAt - DAMPER_DELAY_S) / DAMPER_TIME_S);
  const since = key.upAt < 0 ? 0 : now - key.upAt;
  return 1 - ease(since / DAMPER_TIME_S);
}

// Moves each pedal towards its flag, turns its pivot and shifts the action for the soft
// pedal. `pivots` maps pedal names to objects with a rotation; `actionGroup` a position.
export function stepPedals(motion, dt, pivots, actionGroup) {
  const step = Math.min(PEDAL_RATE * dt, 1);
  for (const name of PEDAL_NAMES) {
    const goal = motion.pedals[PEDAL_FLAGS[name]] ? 1 : 0;
    motion.pedals[name] += (goal - motion.pedals[name]) * step;
    const pivot = pivots?.[name];
    if (pivot) pivot.rotation.x = PEDAL_TURN_RAD * motion.pedals[name];
  }
  if (actionGroup) actionGroup.position.x = SOFT_SHIFT_M * motion.pedals.soft;
}

function releaseFactor(motion, k, model) {
  const key = motion.keys[k];
  if (!hasDamper(k) || key.upAt < 0 || damperUp(motion, k)) return 1;
  // The damper falls when the last thing holding it lets go: the key or the pedal.
  const since = motion.clock - Math.max(key.upAt, motion.dampedFrom[k]);
  const rate = model?.damperDbPerSecond?.(k) ?? 0;
  return 10 ** ((-Math.max(0, rate) * Math.max(0, since)) / 20);
}

// How much key k's strings still ring, 0..1 (0 once below the silent level).
export function ringOf(motion, k, model) {
  const key = motion.keys[k];
  if (key.downAt < 0) return 0;
  const t = motion.clock - key.downAt;
  const rate = Math.max(0, model?.fundamentalDecayDbPerSecond?.(k) ?? 0);
  const ring = key.velocity * 10 ** ((-rate * t) / 20) * releaseFactor(motion, k, model);
  return ring < SILENT_RING ? 0 : ring;
}

// The strike of key k: level and seconds since the hammer reached the strings (-1 while
// in flight or never struck). `into` is reused when given.
export function strikeOf(motion, k, model, into = { level: 0, seconds: -1 }) {
  const key = motion.keys[k];
  const seconds = key.downAt < 0 ? -1 : motion.clock - key.downAt - flightTime(key.velocity);
  if (seconds < 0) {
    into.level = 0;
    into.seconds = -1;
  } else {
    into.level = key.velocity * releaseFactor(motion, k, model);
    into.seconds = seconds;
  }
  return into;
}
