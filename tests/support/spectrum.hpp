#pragma once
// Levels and spectra of rendered or recorded sound, for tests that look for notes.
//
// `Spectrum::of` windows a signal (Hann) and takes its FFT, zero-padded to a power of
// two. `strongest` finds the largest peak in a frequency range with parabolic
// interpolation between bins (good to a few cents with a second of sound);
// `level_db_near` reads the largest magnitude within a few cents of a frequency, so that
// notes of a chord can be told apart from the gaps between them.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace velmora::test_support {

inline constexpr double kTau = 6.283185307179586;

// In-place radix-2 FFT; the size must be a power of two.
inline void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> step = std::polar(1.0, -kTau / static_cast<double>(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1.0;
      for (std::size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k];
        const auto v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

inline double rms(std::span<const float> x) {
  if (x.empty()) return 0.0;
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

// RMS level in dB relative to full scale (a full-scale sine reads -3 dB); -300 for silence.
inline double rms_dbfs(std::span<const float> x) {
  const double r = rms(x);
  return r > 0.0 ? 20.0 * std::log10(r) : -300.0;
}

inline double peak(std::span<const float> x) {
  double p = 0.0;
  for (float v : x) p = std::max(p, std::abs(static_cast<double>(v)));
  return p;
}

// The frequency `cents` away from `hz`.
inline double cents_from(double hz, double cents) { return hz * std::pow(2.0, cents / 1200.0); }
inline double cents_between(double measured, double wanted) { return 1200.0 * std::log2(measured / wanted); }

struct Peak {
  double hz = 0.0;
  double db = -300.0;
};

class Spectrum {
 public:
  static Spectrum of(std::span<const float> signal, double sample_rate) {
    std::size_t n = 1;
    while (n < signal.size()) n *= 2;
    std::vector<std::complex<double>> a(n);
    const double last = static_cast<double>(std::max<std::size_t>(signal.size(), 2) - 1);
    for (std::size_t i = 0; i < signal.size(); ++i) {
      const double window = 0.5 - 0.5 * std::cos(kTau * static_cast<double>(i) / last);
      a[i] = window * signal[i];
    }
    fft(a);
    Spectrum s;
    s.bin_hz_ = sample_rate / static_cast<double>(n);
    s.magnitude_.resize(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) s.magnitude_[k] = std::abs(a[k]);
    return s;
  }

  double bin_hz() const { return bin_hz_; }

  // The largest peak between `low` and `high` Hz.
  Peak strongest(double low, double high) const {
    const std::size_t first = std::max<std::size_t>(1, static_cast<std::size_t>(low / bin_hz_));
    const std::size_t last = std::min(magnitude_.size() - 2, static_cast<std::size_t>(high / bin_hz_) + 1);
    std::size_t best = first;
    for (std::size_t k = first; k <= last; ++k)
      if (magnitude_[k] > magnitude_[best]) best = k;
    const double a = db(magnitude_[best - 1]), b = db(magnitude_[best]), c = db(magnitude_[best + 1]);
    const double denominator = a - 2.0 * b + c;
    const double offset = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    return Peak{(static_cast<double>(best) + offset) * bin_hz_, b};
  }

  // The largest magnitude, in dB, within `cents` of `hz`.
  double level_db_near(double hz, double cents = 30.0) const {
    return strongest(cents_from(hz, -cents), cents_from(hz, cents)).db;
  }

 private:
  static double db(double magnitude) { return magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -300.0; }

  double bin_hz_ = 1.0;
  std::vector<double> magnitude_;
};

// The equal-tempered frequency of a MIDI note with A4 = 440 Hz.
inline double midi_hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

}  // namespace velmora::test_support
