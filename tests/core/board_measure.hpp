#pragma once
// Measurements shared by the bridge, soundboard and body tests: decay times read off
// impulse responses, white noise and the sanitized-build time scale.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

namespace velmora::core::testing {

// True in the instrumented (address/undefined sanitizer) build, where long renders are
// cut short.
inline bool sanitized() { return std::getenv("VELMORA_SANITIZED") != nullptr; }

// Seconds of signal for endurance renders: the full length normally, a tenth when
// sanitized.
inline double endurance_seconds(double full) { return sanitized() ? full / 10.0 : full; }

// 60 dB decay time from an energy envelope e[n] (>= 0) by Schroeder backward
// integration: a straight line is fitted to the decay curve between `from_db` and
// `to_db` below its start and extrapolated to 60 dB.
inline double t60_from_energy(const std::vector<double>& energy, double rate, double from_db = -5.0,
                              double to_db = -25.0) {
  std::vector<double> edc(energy.size());
  double acc = 0.0;
  for (std::size_t i = energy.size(); i-- > 0;) {
    acc += energy[i];
    edc[i] = acc;
  }
  if (!(acc > 0.0)) return 0.0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < edc.size(); ++i) {
    const double db = 10.0 * std::log10(std::max(edc[i] / acc, 1e-300));
    if (db > from_db || db < to_db) continue;
    const double t = static_cast<double>(i) / rate;
    sx += t;
    sy += db;
    sxx += t * t;
    sxy += t * db;
    ++n;
  }
  if (n < 2) return 0.0;
  const double nn = static_cast<double>(n);
  const double slope = (nn * sxy - sx * sy) / (nn * sxx - sx * sx);
  return -60.0 / slope;
}

// 60 dB decay time of a broadband impulse response.
inline double t60_of(const std::vector<float>& ir, double rate) {
  std::vector<double> energy(ir.size());
  for (std::size_t i = 0; i < ir.size(); ++i) energy[i] = static_cast<double>(ir[i]) * ir[i];
  return t60_from_energy(energy, rate);
}

// Energy envelope of the part of a signal near `centre_hz`: the signal is shifted
// down by the centre frequency and low-passed (eight one-pole stages at
// `half_width_hz`, steep enough to keep the slower bass decay out of a treble band).
inline std::vector<double> band_energy(const std::vector<float>& x, double rate, double centre_hz,
                                       double half_width_hz) {
  const double w0 = 2.0 * std::numbers::pi * centre_hz / rate;
  const double a = std::exp(-2.0 * std::numbers::pi * half_width_hz / rate);
  std::complex<double> s[8] = {};
  std::vector<double> energy(x.size());
  for (std::size_t n = 0; n < x.size(); ++n) {
    std::complex<double> z = static_cast<double>(x[n]) * std::polar(1.0, -w0 * static_cast<double>(n));
    for (auto& st : s) {
      st = a * st + (1.0 - a) * z;
      z = st;
    }
    energy[n] = std::norm(z);
  }
  return energy;
}

// 60 dB decay time of the part of an impulse response near `centre_hz`, fitted
// between `from_db` and `to_db` of its decay curve.
inline double band_t60_of(const std::vector<float>& ir, double rate, double centre_hz, double half_width_hz,
                          double from_db = -5.0, double to_db = -25.0) {
  return t60_from_energy(band_energy(ir, rate, centre_hz, half_width_hz), rate, from_db, to_db);
}

// Uniform white noise at 0 dBFS (peaks of +-1), fixed seed.
class WhiteNoise {
 public:
  explicit WhiteNoise(unsigned seed = 1234) : engine_(seed) {}
  float operator()() { return dist_(engine_); }

 private:
  std::mt19937 engine_;
  std::uniform_real_distribution<float> dist_{-1.0f, 1.0f};
};

// Root mean square of v[begin, end).
inline double rms(const std::vector<float>& v, std::size_t begin, std::size_t end) {
  double acc = 0.0;
  for (std::size_t i = begin; i < end; ++i) acc += static_cast<double>(v[i]) * v[i];
  return end > begin ? std::sqrt(acc / static_cast<double>(end - begin)) : 0.0;
}

inline bool all_finite(const std::vector<float>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

inline float peak(const std::vector<float>& v) {
  float p = 0.0f;
  for (float x : v) p = std::max(p, std::fabs(x));
  return p;
}

}  // namespace velmora::core::testing
