#pragma once
// Signals and measurements shared by the output-stage filter tests.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>

namespace velmora::core::test_support {

// Long renders are shortened under the sanitizers.
inline bool sanitized() { return std::getenv("VELMORA_SANITIZED") != nullptr; }
inline double noise_seconds() { return sanitized() ? 2.0 : 10.0; }

inline double to_db(double magnitude) { return 20.0 * std::log10(magnitude); }

// Uniform white noise with peaks at 0 dBFS.
class WhiteNoise {
 public:
  explicit WhiteNoise(std::uint32_t seed = 1234) : rng_(seed) {}
  float next() { return dist_(rng_); }

 private:
  std::mt19937 rng_;
  std::uniform_real_distribution<float> dist_{-1.0f, 1.0f};
};

// Steady-state gain of a per-sample mono process at frequency f: a unit sine is fed
// for settle seconds, then the output and input RMS are compared over a whole number
// of periods.
template <typename Process>
double measured_gain(Process&& process, double frequency, double sample_rate, double settle_seconds = 0.5) {
  const double w = 2.0 * 3.14159265358979323846 * frequency / sample_rate;
  const auto settle = static_cast<std::size_t>(settle_seconds * sample_rate);
  const double periods = std::max(20.0, std::round(0.25 * frequency));
  const auto measure = static_cast<std::size_t>(std::round(periods * sample_rate / frequency));
  double in_energy = 0.0, out_energy = 0.0;
  for (std::size_t n = 0; n < settle + measure; ++n) {
    const auto x = static_cast<float>(std::sin(w * static_cast<double>(n)));
    const float y = process(x);
    if (n >= settle) {
      in_energy += static_cast<double>(x) * x;
      out_energy += static_cast<double>(y) * y;
    }
  }
  return std::sqrt(out_energy / in_energy);
}

// What a long drive with a stationary signal did to a process.
struct DriveReport {
  bool finite = true;
  double peak = 0.0;
  double third_quarter_rms = 0.0;  // RMS over the third quarter of the run
  double last_quarter_rms = 0.0;   // RMS over the last quarter
};

// Runs frames samples of input(n) through process and reports on the output.
template <typename Input, typename Process>
DriveReport drive(std::size_t frames, Input&& input, Process&& process) {
  DriveReport report;
  double third = 0.0, last = 0.0;
  const std::size_t quarter = frames / 4;
  for (std::size_t n = 0; n < frames; ++n) {
    const float y = process(input(n));
    if (!std::isfinite(y)) report.finite = false;
    report.peak = std::max(report.peak, static_cast<double>(std::fabs(y)));
    if (n >= 2 * quarter && n < 3 * quarter) third += static_cast<double>(y) * y;
    if (n >= 3 * quarter) last += static_cast<double>(y) * y;
  }
  report.third_quarter_rms = std::sqrt(third / static_cast<double>(quarter));
  report.last_quarter_rms = std::sqrt(last / static_cast<double>(frames - 3 * quarter));
  return report;
}

}  // namespace velmora::core::test_support
