// Display physics: pure functions that turn the snapshot into the quantities the views
// draw. Only what the page frame needs is here so far: key frequencies, partial ratios
// and the display model's frame.
export const DEFAULT_CONCERT_A = 440;
export const PARTIALS_DRAWN = 12;

export function noteFrequency(midi, concertA = DEFAULT_CONCERT_A) {
  return concertA * 2 ** ((midi - 69) / 12);
}

// Frequency of partial n relative to the fundamental of a stiff string with
// inharmonicity B: n √(1 + B n²) / √(1 + B).
export function partialRatio(n, B) {
  if (n === 1) return 1;
  return (n * Math.sqrt(1 + B * n * n)) / Math.sqrt(1 + B);
}

export function loopDbPerSecond(gain, frequency) {
  return gain > 0 && gain < 1 ? -20 * Math.log10(gain) * frequency : 0;
}

// The display model of a snapshot: per key (index k = midi − 21 in the snapshot's key
// order) its frequency and the decay of its fundamental.
export function instrumentModel(snapshot) {
  const keys = snapshot?.keys ?? [];
  const instrument = snapshot?.instrument ?? {};
  const frequency = (k) => noteFrequency(keys[k]?.midi ?? k + 21);
  return {
    snapshot,
    keys,
    frequency,
    fundamentalDecayDbPerSecond(k) {
      const decay = keys[k]?.decay;
      if (decay?.harmonics?.length) {
        let best = 0;
        decay.harmonics.forEach((h, i) => {
          if (Math.abs(h - 1) < Math.abs(decay.harmonics[best] - 1)) best = i;
        });
        return decay.prompt_db_s[best];
      }
      return loopDbPerSecond(keys[k]?.strings?.[0]?.sustain ?? 0, frequency(k));
    },
    damperDbPerSecond(k) {
      return loopDbPerSecond(1 - (instrument.damper_strength ?? 0), frequency(k));
    },
  };
}
