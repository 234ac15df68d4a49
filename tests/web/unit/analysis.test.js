// Analysis of rendered sound: the FFT against a direct DFT, levels of known sinusoids,
// the search window of `peakNear`, frames of short renders, partial tracks of a decaying
// tone, and what `analyse` keeps of the expected partials.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { fft, frameSpectrum, partialTracks, peakLevel, peakNear, spectrogram } from "../../../src/studio/web/js/analysis.js";
import { FFT_SIZE, HOP, analyse, spectrogramRows } from "../../../src/studio/web/js/strip.js";

const RATE = 48000;
const near = (actual, expected, tolerance, what = "") =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what} ${actual} is not within ${tolerance} of ${expected}`);

function tone(seconds, partials, rate = RATE) {
  const samples = new Float32Array(Math.round(seconds * rate));
  for (let i = 0; i < samples.length; i++) {
    const t = i / rate;
    for (const { frequency, amplitude, dbPerSecond = 0 } of partials) {
      samples[i] += amplitude * 10 ** ((-dbPerSecond * t) / 20) * Math.sin(2 * Math.PI * frequency * t);
    }
  }
  return samples;
}

const argmax = (values) => values.reduce((best, v, i) => (v > values[best] ? i : best), 0);

describe("fft", () => {
  test("equals the direct DFT", () => {
    for (const n of [1, 2, 8, 64]) {
      const re = Array.from({ length: n }, (_, i) => Math.sin(i * 1.7) + 0.3 * Math.cos(i * i));
      const im = Array.from({ length: n }, (_, i) => Math.cos(i * 0.9) - 0.2);
      const outRe = Float64Array.from(re);
      const outIm = Float64Array.from(im);
      fft(outRe, outIm);
      for (let k = 0; k < n; k++) {
        let sr = 0;
        let si = 0;
        for (let j = 0; j < n; j++) {
          const w = (-2 * Math.PI * j * k) / n;
          sr += re[j] * Math.cos(w) - im[j] * Math.sin(w);
          si += re[j] * Math.sin(w) + im[j] * Math.cos(w);
        }
        near(outRe[k], sr, 1e-9, `n=${n} re[${k}]`);
        near(outIm[k], si, 1e-9, `n=${n} im[${k}]`);
      }
    }
  });

  test("refuses a length that is not a power of two", () => {
    assert.throws(() => fft(new Float64Array(12), new Float64Array(12)), /power-of-two/);
    assert.throws(() => fft(new Float64Array(8), new Float64Array(4)), /power-of-two/);
  });
});

describe("frame spectra", () => {
  test("a sinusoid peaks in its bin at its level relative to full scale", () => {
    for (const [bin, amplitude] of [
      [100, 1],
      [100, 0.5],
      [731, 0.01],
    ]) {
      const frequency = (bin * RATE) / FFT_SIZE;
      const levels = frameSpectrum(tone(0.2, [{ frequency, amplitude }]), 0, FFT_SIZE);
      assert.equal(levels.length, FFT_SIZE / 2);
      assert.equal(argmax(levels), bin);
      near(levels[bin], 20 * Math.log10(amplitude), 0.05, `bin ${bin}`);
      assert.ok(levels[bin + 10] < levels[bin] - 60, "the window keeps leakage far down");
    }
  });

  test("samples past the end count as silence", () => {
    const levels = frameSpectrum(new Float32Array(100), 50, 256);
    assert.ok(levels.every((level) => level === 20 * Math.log10(1e-9)));
    const half = frameSpectrum(tone(0.01, [{ frequency: 1000, amplitude: 1 }]), -128, 256);
    assert.ok(Math.max(...half) > -20, "a frame that starts before the render still sees it");
  });

  test("the spectrogram's frames are the frame spectra at every hop", () => {
    const samples = tone(0.3, [
      { frequency: 440, amplitude: 0.5, dbPerSecond: 30 },
      { frequency: 3517, amplitude: 0.01 },
    ]);
    for (let i = 0; i < samples.length; i++) samples[i] += 1e-3 * Math.sin(i * i * 1e-3);
    const frames = spectrogram(samples, FFT_SIZE, HOP);
    assert.equal(frames.length, Math.floor((samples.length - FFT_SIZE) / HOP) + 1);
    assert.equal(frames.length % 2, 1, "an odd count: the last frame goes alone");
    const amplitude = (dB) => 10 ** (dB / 20);
    for (const [f, frame] of frames.entries()) {
      const single = frameSpectrum(samples, f * HOP, FFT_SIZE);
      assert.equal(frame.length, single.length);
      let worst = 0;
      for (let k = 0; k < frame.length; k++) worst = Math.max(worst, Math.abs(amplitude(frame[k]) - amplitude(single[k])));
      assert.ok(worst < 1e-6, `frame ${f} differs by ${worst}`);
    }
  });

  test("a render shorter than one frame gives no frames; each hop adds one", () => {
    assert.equal(spectrogram(new Float32Array(FFT_SIZE - 1), FFT_SIZE, HOP).length, 0);
    assert.equal(spectrogram(new Float32Array(FFT_SIZE), FFT_SIZE, HOP).length, 1);
    assert.equal(spectrogram(new Float32Array(FFT_SIZE + HOP - 1), FFT_SIZE, HOP).length, 1);
    assert.equal(spectrogram(new Float32Array(FFT_SIZE + 2 * HOP), FFT_SIZE, HOP).length, 3);
  });
});

describe("peakNear", () => {
  // 16 bins of 100 Hz (size 32 at 3200 Hz), one loud bin at 1000 Hz.
  const spectrum = Float32Array.from({ length: 16 }, (_, i) => (i === 10 ? -3 : i === 0 ? 10 : -90));
  const at = (frequency, cents) => peakNear(spectrum, frequency, 3200, 32, cents);

  test("searches the bins within the given cents of the frequency", () => {
    assert.equal(at(1000), -3);
    assert.equal(at(1020), -3, "20 Hz off lies within 50 cents");
    assert.equal(at(1150), -90, "the loud bin lies beyond 50 cents of 1150 Hz");
    assert.equal(at(1150, 300), -3, "but within 300 cents");
  });

  test("never reads the DC bin and stops at the last bin", () => {
    assert.equal(at(5), -90, "a frequency near 0 starts at bin 1");
    assert.equal(at(1550), -90, "the window is cut at the last bin");
    assert.equal(at(2000), -200, "a window entirely above the spectrum is empty");
  });
});

describe("analyse", () => {
  test("tracks follow each partial's decay", () => {
    const partials = [
      { frequency: 440, amplitude: 0.5, dbPerSecond: 20 },
      { frequency: 880.7, amplitude: 0.2, dbPerSecond: 40 },
    ];
    const samples = tone(1.2, partials);
    const frames = spectrogram(samples, FFT_SIZE, HOP);
    const tracks = partialTracks(frames, [440, 880.7], RATE, FFT_SIZE);
    assert.equal(tracks.length, 2);
    for (const [p, track] of tracks.entries()) {
      assert.equal(track.length, frames.length);
      const frameSeconds = HOP / RATE;
      const slope = (track.at(-1) - track[0]) / ((track.length - 1) * frameSeconds);
      near(slope, -partials[p].dbPerSecond, 1, `partial ${p + 1} slope`);
      // The first frame is centred 2048 samples in; the peak bin of a Hann window lies
      // within 1.5 dB of the true level.
      const centre = FFT_SIZE / 2 / RATE;
      near(track[0], 20 * Math.log10(partials[p].amplitude) - partials[p].dbPerSecond * centre, 1.5);
    }
  });

  test("keeps the first eight expected partials below half the sample rate", () => {
    const render = { sampleRate: 8000, samples: tone(0.5, [{ frequency: 500, amplitude: 0.25 }], 8000) };
    const result = analyse(render, [500, 1000, 3999, 4000, 5000]);
    assert.deepEqual(result.expected, [500, 1000, 3999]);
    assert.equal(result.tracks.length, 3);
    const many = analyse(render, Array.from({ length: 12 }, (_, i) => 100 * (i + 1)));
    assert.deepEqual(many.expected, [100, 200, 300, 400, 500, 600, 700, 800]);
    near(result.peak, 0.25, 1e-6);
    assert.equal(result.spectrum.length, FFT_SIZE);
    assert.equal(argmax(result.spectrum), Math.round((500 * 2 * FFT_SIZE) / 8000));
  });

  test("a short render has no frames and empty tracks; silence peaks at 0", () => {
    const result = analyse({ sampleRate: RATE, samples: new Float32Array(1000) }, [440, 880]);
    assert.deepEqual(result.frames, []);
    assert.deepEqual(result.tracks, [[], []]);
    assert.equal(result.peak, 0);
    assert.equal(peakLevel(Float32Array.of(0.1, -0.7, 0.3)), Math.fround(0.7));
  });
});

describe("spectrogram rows", () => {
  test("every bin from 20 Hz to 20 kHz shows in some row, so no partial falls between rows", () => {
    const plot = 156;
    const rows = spectrogramRows(plot, RATE);
    assert.equal(rows.length, plot / 2);
    const bin = RATE / FFT_SIZE;
    const shown = new Set();
    for (const { low, high } of rows) for (let b = low; b <= high; b++) shown.add(b);
    const unseen = [];
    for (let b = Math.round(20 / bin) + 1; b <= Math.round(20000 / bin); b++) if (!shown.has(b)) unseen.push(b);
    assert.deepEqual(unseen, []);
    // Where rows are narrower than a bin, each shows the bin nearest its frequency.
    const bottom = rows.at(-1);
    const frequency = 20 * 1000 ** (1 - bottom.row / plot);
    assert.deepEqual([bottom.low, bottom.high], [Math.round(frequency / bin), Math.round(frequency / bin)]);
    // The top row reaches 20 kHz.
    assert.equal(rows[0].high, Math.round(20000 / bin));
  });
});

