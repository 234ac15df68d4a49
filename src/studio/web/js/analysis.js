// Analysis of rendered sound: a radix-2 FFT, Hann-windowed frame spectra in dB, the
// short-time spectra of a whole render, and the level of a partial as the strongest bin
// within a few cents of where it is expected. Levels are dB relative to a full-scale
// sinusoid (a sine of amplitude 1 reads 0 dB at its bin: the Hann window's coherent gain
// is 1/2, and a real sine puts half its amplitude in each of its two bins, hence size/4).

// Bit-reversal tables and twiddles per transform size, built once.
const plans = new Map();

function plan(n) {
  let found = plans.get(n);
  if (found) return found;
  const bits = Math.log2(n);
  const reversed = new Uint32Array(n);
  for (let i = 0; i < n; i++) {
    let r = 0;
    for (let b = 0, v = i; b < bits; b++, v >>= 1) r = (r << 1) | (v & 1);
    reversed[i] = r;
  }
  const cos = new Float64Array(n / 2);
  const sin = new Float64Array(n / 2);
  for (let k = 0; k < n / 2; k++) {
    cos[k] = Math.cos((2 * Math.PI * k) / n);
    sin[k] = -Math.sin((2 * Math.PI * k) / n);
  }
  found = { reversed, cos, sin };
  plans.set(n, found);
  return found;
}

// In-place decimation-in-time transform of a power-of-two length: bit-reversal
// permutation, then butterflies of sizes 2, 4, …, n with twiddles e^(−j2πk/size).
export function fft(re, im) {
  const n = re.length;
  if (n !== im.length || n < 1 || (n & (n - 1)) !== 0) {
    throw new Error(`fft needs two arrays of one power-of-two length, got ${re.length} and ${im.length}`);
  }
  const { reversed, cos, sin } = plan(n);
  for (let i = 0; i < n; i++) {
    const j = reversed[i];
    if (j > i) {
      let t = re[i];
      re[i] = re[j];
      re[j] = t;
      t = im[i];
      im[i] = im[j];
      im[j] = t;
    }
  }
  for (let size = 2; size <= n; size *= 2) {
    const half = size / 2;
    const stride = n / size;
    for (let start = 0; start < n; start += size) {
      for (let k = 0; k < half; k++) {
        const wr = cos[k * stride];
        const wi = sin[k * stride];
        const a = start + k;
        const b = a + half;
        const tr = re[b] * wr - im[b] * wi;
        const ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

// Hann windows and scratch buffers per frame size, built once.
const frameTools = new Map();

function toolsFor(size) {
  let tools = frameTools.get(size);
  if (!tools) {
    const window = new Float64Array(size);
    for (let i = 0; i < size; i++) window[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (size - 1));
    tools = { window, re: new Float64Array(size), im: new Float64Array(size) };
    frameTools.set(size, tools);
  }
  return tools;
}

// The levels (dB) of bins 0 .. size/2 − 1 of the Hann-windowed `size` samples from
// `offset`; samples past either end count as 0.
export function frameSpectrum(samples, offset, size) {
  const { window, re, im } = toolsFor(size);
  for (let i = 0; i < size; i++) {
    const at = offset + i;
    re[i] = at >= 0 && at < samples.length ? samples[at] * window[i] : 0;
    im[i] = 0;
  }
  fft(re, im);
  const levels = new Float32Array(size / 2);
  const scale = size / 4;
  for (let i = 0; i < size / 2; i++) {
    levels[i] = 20 * Math.log10(Math.sqrt(re[i] * re[i] + im[i] * im[i]) / scale + 1e-9);
  }
  return levels;
}

// Frame spectra at offsets 0, hop, 2·hop, … while the whole frame lies in the samples.
// Two real frames share one complex transform (the first as the real part, the second
// as the imaginary part) and are told apart by the transform's symmetry:
// A(k) = (Z(k) + Z*(n − k)) / 2, B(k) = (Z(k) − Z*(n − k)) / 2j.
export function spectrogram(samples, size, hop) {
  const offsets = [];
  for (let offset = 0; offset + size <= samples.length; offset += hop) offsets.push(offset);
  const { window, re, im } = toolsFor(size);
  const scale = size / 4;
  const half = size / 2;
  const level = (x, y) => 20 * Math.log10(Math.sqrt(x * x + y * y) / (2 * scale) + 1e-9);
  const frames = [];
  for (let f = 0; f < offsets.length; f += 2) {
    if (f + 1 === offsets.length) {
      frames.push(frameSpectrum(samples, offsets[f], size));
      break;
    }
    const a = offsets[f];
    const b = offsets[f + 1];
    for (let i = 0; i < size; i++) {
      re[i] = samples[a + i] * window[i];
      im[i] = samples[b + i] * window[i];
    }
    fft(re, im);
    const first = new Float32Array(half);
    const second = new Float32Array(half);
    for (let k = 0; k < half; k++) {
      const m = k === 0 ? 0 : size - k;
      first[k] = level(re[k] + re[m], im[k] - im[m]);
      second[k] = level(im[k] + im[m], re[m] - re[k]);
    }
    frames.push(first, second);
  }
  return frames;
}

// The strongest level within ±cents of `frequency` in a spectrum of `size`-sample frames;
// −200 when no bin lies in that range.
export function peakNear(spectrum, frequency, sampleRate, size, cents = 50) {
  const r = 2 ** (cents / 1200);
  const low = Math.max(1, Math.floor(((frequency / r) * size) / sampleRate));
  const high = Math.min(spectrum.length - 1, Math.ceil((frequency * r * size) / sampleRate));
  if (low > high) return -200;
  let best = -Infinity;
  for (let i = low; i <= high; i++) best = Math.max(best, spectrum[i]);
  return best;
}

// The level of every frequency in every frame: one list of levels per frequency.
export function partialTracks(frames, frequencies, sampleRate, size) {
  return frequencies.map((f) => frames.map((frame) => peakNear(frame, f, sampleRate, size)));
}

export function peakLevel(samples) {
  let peak = 0;
  for (let i = 0; i < samples.length; i++) {
    const a = Math.abs(samples[i]);
    if (a > peak) peak = a;
  }
  return peak;
}
