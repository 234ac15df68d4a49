// Display physics: pure functions that turn the snapshot into what the sheet and the 3D
// view draw. They mirror the engine's models for display only; nothing here is measured
// from sound (the analysis strip does that).
//
// - Strike speed: the key lever throws the hammer at v = 4.7 · (vel^γ)^1.25 m/s.
// - Hammer: a mass m on a nonlinear felt, F = K · ξ^p with a hysteresis term
//   K · τ · d(ξ^p)/dt, meeting a string of impedance Z that yields at F / 2Z (Stulov's
//   felt law; the string seen from the hammer as an infinite line). Integrated every
//   microsecond until the felt leaves the string.
// - Partials: a stiff string's partial n sits at n f₀ √(1 + B n²) / √(1 + B) (Fletcher);
//   striking at the fraction β of its length weights partial n by |sin(n π β)| / n, and the
//   force pulse's spectrum weights it again.
// - Losses: a loop gain g per period decays by −20 log₁₀(g) · f₀ dB/s.
// - Soundboard: a sum of resonant modes, Y(f) = Σ Aₖ / (fₖ² − f² + j f fₖ / Qₖ), Qₖ = π fₖ τₖ.
// - Room: the reverberant energy falls by 60 dB in T₆₀ after the pre-delay.
export const STRIKE_SPEED_SCALE = 4.7;
export const STRIKE_SPEED_EXPONENT = 1.25;
export const HAMMER_STEP_S = 1e-6;
export const HAMMER_MAX_S = 0.012;
export const DEFAULT_CONCERT_A = 440;
export const PARTIALS_DRAWN = 12;
export const REFERENCE_VELOCITY = 0.7;
export const pulseStepSeconds = HAMMER_STEP_S;

const LOWEST_MIDI = 21;
const HIGHEST_PARTIAL_HZ = 16000;
const HAMMER_STEPS = Math.round(HAMMER_MAX_S / HAMMER_STEP_S);

const clamp01 = (value) => (Number.isNaN(value) ? 0 : Math.min(1, Math.max(0, value)));

export function noteFrequency(midi, concertA = DEFAULT_CONCERT_A) {
  return concertA * 2 ** ((midi - 69) / 12);
}

// Hammer speed in m/s at a key velocity 0..1 through the velocity curve's exponent.
export function hammerSpeed(velocity, curveExponent) {
  return STRIKE_SPEED_SCALE * (clamp01(velocity) ** curveExponent) ** STRIKE_SPEED_EXPONENT;
}

// The felt force (newtons) every microsecond of one blow of the string's hammer at
// `speed` m/s, from the first step until the felt has left the string (at most 12 ms).
export function hammerPulse(string, speed) {
  const mass = string.hammer_mass;
  const stiffness = string.hammer_stiffness;
  const exponent = string.hammer_contact_exponent;
  const hysteresis = string.hammer_hysteresis_seconds;
  const yielding = 2 * string.hammer_string_impedance;
  const dt = HAMMER_STEP_S;
  const force = [];
  let velocity = speed;
  let compression = 0;
  let previousPower = 0;
  for (let step = 0; step < HAMMER_STEPS; step++) {
    const power = compression > 0 ? compression ** exponent : 0;
    const felt = Math.max(0, stiffness * (power + (hysteresis * (power - previousPower)) / dt));
    previousPower = power;
    velocity -= (felt / mass) * dt;
    compression += (velocity - felt / yielding) * dt;
    force.push(felt);
    if (compression <= 0 && step > 0) break;
  }
  return force;
}

// |Σ fᵢ e^(−j2π·frequency·i·1 µs)| / Σ fᵢ: the pulse's spectrum relative to its DC value
// (1 at 0 Hz); 0 for a pulse without force.
export function pulseSpectrum(force, frequency) {
  const w = -2 * Math.PI * frequency * HAMMER_STEP_S;
  let sum = 0;
  let re = 0;
  let im = 0;
  for (let i = 0; i < force.length; i++) {
    const f = force[i];
    sum += f;
    re += f * Math.cos(w * i);
    im += f * Math.sin(w * i);
  }
  return sum === 0 ? 0 : Math.hypot(re, im) / sum;
}

export function comb(n, beta) {
  return Math.abs(Math.sin(n * Math.PI * beta)) / n;
}

export function partialRatio(n, B) {
  return (n * Math.sqrt(1 + B * n * n)) / Math.sqrt(1 + B);
}

export function inharmonicCents(n, B) {
  return 1200 * Math.log2(Math.sqrt(1 + B * n * n) / Math.sqrt(1 + B));
}

export function beatHz(frequency, cents) {
  return frequency * Math.abs(2 ** (cents / 1200) - 1);
}

export function loopDbPerSecond(gain, frequency) {
  return gain > 0 && gain < 1 ? -20 * Math.log10(gain) * frequency : 0;
}

// The soundboard's mobility at each frequency, in dB relative to its largest magnitude
// over those frequencies, floored at −120 dB.
export function boardResponse(modes, frequencies) {
  const magnitudes = frequencies.map((f) => {
    let re = 0;
    let im = 0;
    for (const mode of modes) {
      const fk = mode.frequency_hz;
      const a = fk * fk - f * f;
      const b = (f * fk) / Math.max(Math.PI * fk * mode.decay_seconds, 1e-6);
      const d = a * a + b * b;
      if (!(d > 0)) continue;
      re += (mode.gain * a) / d;
      im -= (mode.gain * b) / d;
    }
    return Math.hypot(re, im);
  });
  const peak = Math.max(1e-30, ...magnitudes.filter(Number.isFinite));
  return magnitudes.map((m) => 20 * Math.log10(Math.max(Number.isFinite(m) ? m / peak : 0, 1e-6)));
}

// The room tail's level in dB at time t (seconds); null before the pre-delay.
export function roomLevel(t, t60, predelaySeconds) {
  if (t < predelaySeconds) return null;
  return (-60 * (t - predelaySeconds)) / t60;
}

export function logSpace(low, high, count) {
  if (count <= 1) return count === 1 ? [low] : [];
  const a = Math.log10(low);
  const b = Math.log10(high);
  return Array.from({ length: count }, (_, i) =>
    i === 0 ? low : i === count - 1 ? high : 10 ** (a + ((b - a) * i) / (count - 1)),
  );
}

// The rate (dB/s) of partial n in a decay block: the prompt rate of the block's harmonic
// nearest to n, the first one on ties.
function blockRate(decay, n) {
  let best = -1;
  decay.harmonics.forEach((h, i) => {
    if (best < 0 || Math.abs(h - n) < Math.abs(decay.harmonics[best] - n)) best = i;
  });
  return best < 0 ? 0 : (decay.prompt_db_s[best] ?? 0);
}

const hasBlock = (key) => Array.isArray(key?.decay?.harmonics) && key.decay.harmonics.length > 0;

// The display model of a snapshot. Keys are addressed by key index k = midi − 21; each
// key is modelled by its first string, struck at the reference velocity through the
// instrument's velocity curve. Pulses and partials are worked out once per key, when
// first asked for.
export function instrumentModel(snapshot) {
  const keys = snapshot?.keys ?? [];
  const instrument = snapshot?.instrument ?? {};
  const byIndex = new Map(keys.map((key) => [key.midi - LOWEST_MIDI, key]));
  const pulses = new Map();
  const partialLists = new Map();
  const firstString = (k) => byIndex.get(k)?.strings?.[0];
  const frequency = (k) => noteFrequency(k + LOWEST_MIDI);

  function decay(k, n) {
    const key = byIndex.get(k);
    if (hasBlock(key)) return blockRate(key.decay, n);
    return loopDbPerSecond(firstString(k)?.sustain ?? 0, frequency(k));
  }

  function pulse(k) {
    if (!pulses.has(k)) {
      const string = firstString(k);
      const speed = hammerSpeed(REFERENCE_VELOCITY, instrument.velocity_curve_exponent ?? 1);
      pulses.set(k, string ? hammerPulse(string, speed) : []);
    }
    return pulses.get(k);
  }

  function partials(k) {
    if (partialLists.has(k)) return partialLists.get(k);
    const string = firstString(k);
    let list = [];
    if (string) {
      const f0 = frequency(k);
      const count = Math.max(1, Math.min(PARTIALS_DRAWN, Math.floor(HIGHEST_PARTIAL_HZ / f0)));
      const force = pulse(k);
      for (let n = 1; n <= count; n++) {
        const ratio = partialRatio(n, string.inharmonicity);
        const amplitude = comb(n, string.strike_position) * pulseSpectrum(force, f0 * ratio);
        list.push({ n, ratio, frequency: f0 * ratio, amplitude, decay: decay(k, n) });
      }
      const peak = Math.max(1e-12, ...list.map((p) => p.amplitude).filter(Number.isFinite));
      list = list.map((p) => ({ ...p, amplitude: p.amplitude / peak }));
    }
    partialLists.set(k, list);
    return list;
  }

  return {
    snapshot,
    keys,
    key: (k) => byIndex.get(k),
    frequency,
    decay,
    fundamentalDecayDbPerSecond: (k) => decay(k, 1),
    damperDbPerSecond: (k) => loopDbPerSecond(1 - (instrument.damper_strength ?? 0), frequency(k)),
    partials,
    pulse,
  };
}
