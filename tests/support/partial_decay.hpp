#pragma once
// How a rendered note decays, partial by partial, measured as a listener's analysis
// would: from the sound alone.
//
// - Short-time spectra: a 4-term Blackman-Harris window (side lobes 92 dB down) long
//   enough that neighbouring partials lie at least eight bins apart, and at least 20
//   ms; only frames that start after the onset count.
// - Partial tracking: partial k is looked for near k f0 sqrt((1 + B k^2)/(1 + B)) in
//   a spectrum of the first half second; its level in each frame is the power within
//   the window's main lobe (+-4 bins) around that peak, so the close components of a
//   detuned unison count together. The frame's floor is the larger of the median
//   bin's power times the lobe's width (whatever lies between the partials: other
//   sound, rounding noise) and the strongest partial less 90 dB (what the window's
//   side lobes let through). Frames are hopped by an eighth of the window, at least
//   5 ms.
// - Stages: the level track (dB) is fitted by two straight lines meeting nowhere in
//   particular: the split that leaves the least squared residual, searched over the
//   frames where the partial stands `margin_db` above its floor. The prompt line is
//   fitted from 50 ms (or the first whole frame) up to the split, at most to 0.6 s; the
//   slow (late) line from where the prompt line has fallen 15 dB below it to the end.
//   The late rate is minus the slow line's slope, T60 = 60 / late rate, and the drop
//   is the slow line at the onset less the prompt line at the onset (negative: the
//   aftersound starts below the prompt sound).
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "support/spectrum.hpp"

namespace velmora::test_support {

// 4-term Blackman-Harris window of n points (periodic form).
inline std::vector<double> blackman_harris(std::size_t n) {
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
  }
  return w;
}

// Power spectra of windowed frames, scaled so that a sinusoid of amplitude A sums to
// A^2 / 2 over its main lobe.
class ShortTimeSpectra {
 public:
  ShortTimeSpectra(std::span<const float> signal, double rate, std::size_t window, std::size_t hop,
                   std::size_t first_sample = 0)
      : rate_(rate), window_(window), hop_(hop), first_(first_sample) {
    const std::vector<double> w = blackman_harris(window);
    double energy = 0.0;
    for (double v : w) energy += v * v;
    const double scale = 2.0 / (static_cast<double>(window) * energy);
    std::vector<std::complex<double>> buffer(window);
    for (std::size_t start = first_sample; start + window <= signal.size(); start += hop) {
      for (std::size_t i = 0; i < window; ++i) buffer[i] = static_cast<double>(signal[start + i]) * w[i];
      fft(buffer);
      std::vector<double> power(window / 2 + 1);
      for (std::size_t k = 0; k < power.size(); ++k) power[k] = std::norm(buffer[k]) * scale;
      frames_.push_back(std::move(power));
    }
  }

  std::size_t frame_count() const { return frames_.size(); }
  // The centre of frame i, in seconds from the signal's first sample.
  double seconds(std::size_t i) const { return static_cast<double>(first_ + i * hop_ + window_ / 2) / rate_; }
  double bin_hz() const { return rate_ / static_cast<double>(window_); }
  const std::vector<double>& power(std::size_t i) const { return frames_[i]; }

  // Power summed over bins [centre - half, centre + half] of frame i.
  double lobe_power(std::size_t i, std::size_t centre, std::size_t half) const {
    const auto& p = frames_[i];
    const std::size_t lo = centre > half ? centre - half : 0;
    const std::size_t hi = std::min(centre + half, p.size() - 1);
    double sum = 0.0;
    for (std::size_t k = lo; k <= hi; ++k) sum += p[k];
    return sum;
  }

 private:
  double rate_;
  std::size_t window_;
  std::size_t hop_;
  std::size_t first_;
  std::vector<std::vector<double>> frames_;
};

// The level of one partial over time.
struct PartialTrack {
  std::size_t harmonic = 1;
  double frequency_hz = 0.0;
  std::vector<double> seconds;   // frame centres, from the onset
  std::vector<double> level_db;  // power of the partial's main lobe
  std::vector<double> floor_db;  // noise and leakage, see above
};

inline constexpr std::size_t kMainLobeBins = 4;
inline constexpr double kSideLobeDb = 90.0;

// The analysis window for a note at f0: at least eight bins between partials, and at
// least 20 ms.
inline std::size_t window_for(double rate, double f0) {
  const double wanted = std::max(8.0 * rate / f0, 0.02 * rate);
  std::size_t n = 64;
  while (static_cast<double>(n) < wanted && n < (std::size_t{1} << 17)) n <<= 1;
  return n;
}

inline double stretched_partial_hz(double f0, double inharmonicity, std::size_t k) {
  const double kk = static_cast<double>(k);
  return kk * f0 * std::sqrt((1.0 + inharmonicity * kk * kk) / (1.0 + inharmonicity));
}

// Tracks partials 1..count of a note struck at `onset_seconds` into `signal`.
inline std::vector<PartialTrack> track_partials(std::span<const float> signal, double rate, double f0,
                                                double inharmonicity, std::size_t count, double onset_seconds = 0.0) {
  const std::size_t window = window_for(rate, f0);
  const auto onset = static_cast<std::size_t>(std::max(0.0, onset_seconds) * rate);
  const std::size_t hop = std::max(window / 8, static_cast<std::size_t>(0.005 * rate));
  const ShortTimeSpectra spectra(signal, rate, window, hop, onset);
  std::vector<PartialTrack> tracks;
  if (spectra.frame_count() == 0) return tracks;

  // Where each partial sits: the strongest bin near its expected frequency, summed over
  // the frames of the first half second.
  std::vector<double> early(spectra.power(0).size(), 0.0);
  for (std::size_t i = 0; i < spectra.frame_count() && spectra.seconds(i) - onset_seconds < 0.5; ++i) {
    for (std::size_t k = 0; k < early.size(); ++k) early[k] += spectra.power(i)[k];
  }
  std::vector<double> floors(spectra.frame_count());
  for (std::size_t i = 0; i < spectra.frame_count(); ++i) {
    std::vector<double> p = spectra.power(i);
    std::nth_element(p.begin(), p.begin() + p.size() / 2, p.end());
    floors[i] = p[p.size() / 2] * static_cast<double>(2 * kMainLobeBins + 1);
  }
  const double bin = spectra.bin_hz();
  const auto to_bin = [&](double hz) { return static_cast<std::size_t>(std::max(0.0, std::round(hz / bin))); };
  for (std::size_t k = 1; k <= count; ++k) {
    const double expected = stretched_partial_hz(f0, inharmonicity, k);
    const std::size_t lo = to_bin(expected - 0.35 * f0);
    const std::size_t hi = std::min(to_bin(expected + 0.35 * f0), early.size() - 1);
    if (lo >= hi) break;
    std::size_t peak = lo;
    for (std::size_t b = lo; b <= hi; ++b) {
      if (early[b] > early[peak]) peak = b;
    }
    PartialTrack track;
    track.harmonic = k;
    track.frequency_hz = static_cast<double>(peak) * bin;
    for (std::size_t i = 0; i < spectra.frame_count(); ++i) {
      const double level = spectra.lobe_power(i, peak, kMainLobeBins);
      track.seconds.push_back(spectra.seconds(i) - onset_seconds);
      track.level_db.push_back(10.0 * std::log10(std::max(level, 1e-300)));
    }
    tracks.push_back(std::move(track));
  }
  for (std::size_t i = 0; i < spectra.frame_count(); ++i) {
    double loudest = -300.0;
    for (const PartialTrack& t : tracks) loudest = std::max(loudest, t.level_db[i]);
    const double floor = std::max(10.0 * std::log10(std::max(floors[i], 1e-300)), loudest - kSideLobeDb);
    for (PartialTrack& t : tracks) t.floor_db.push_back(floor);
  }
  return tracks;
}

// level = at_onset_db + slope_db_s * t.
struct Line {
  double at_onset_db = 0.0;
  double slope_db_s = 0.0;
  double at(double t) const { return at_onset_db + slope_db_s * t; }
};

// Least-squares line through (t, level) for the frames [begin, end).
inline std::optional<Line> fit_line(const PartialTrack& track, std::size_t begin, std::size_t end) {
  if (end <= begin + 1) return std::nullopt;
  double st = 0, sl = 0, stt = 0, stl = 0;
  for (std::size_t i = begin; i < end; ++i) {
    st += track.seconds[i];
    sl += track.level_db[i];
    stt += track.seconds[i] * track.seconds[i];
    stl += track.seconds[i] * track.level_db[i];
  }
  const double n = static_cast<double>(end - begin);
  const double det = n * stt - st * st;
  if (!(det > 0.0)) return std::nullopt;
  const double slope = (n * stl - st * sl) / det;
  return Line{(sl - slope * st) / n, slope};
}

// The two stages of one partial's decay.
struct StageFit {
  std::size_t harmonic = 1;
  Line prompt;
  Line slow;
  double usable_seconds = 0.0;  // how long the partial stands margin_db above its floor
  double slow_from = 0.0;       // where the slow fit starts
  double late_rate_db_s() const { return -slow.slope_db_s; }
  double prompt_rate_db_s() const { return -prompt.slope_db_s; }
  double t60_seconds() const { return 60.0 / late_rate_db_s(); }
  double drop_db() const { return slow.at_onset_db - prompt.at_onset_db; }
};

inline constexpr double kPromptFrom = 0.05;
inline constexpr double kPromptUntil = 0.6;
inline constexpr double kSlowClearance = 15.0;

// Fits the two stages of a track; nothing when the partial stands margin_db above its
// floor for fewer than 12 frames.
inline std::optional<StageFit> fit_stages(const PartialTrack& track, double margin_db = 20.0) {
  const std::size_t n = track.level_db.size();
  std::size_t first = 0;
  while (first < n && track.seconds[first] < kPromptFrom) ++first;
  // The last frame that stands margin_db above its floor.
  std::size_t end = first;
  for (std::size_t i = first; i < n; ++i) {
    if (track.level_db[i] >= track.floor_db[i] + margin_db) end = i + 1;
  }
  if (end < first + 12) return std::nullopt;

  // The split with the least residual, each side at least 4 frames, from running sums.
  std::vector<std::array<double, 5>> sums(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = track.seconds[i];
    const double l = track.level_db[i];
    sums[i + 1] = {sums[i][0] + t, sums[i][1] + l, sums[i][2] + t * t, sums[i][3] + t * l, sums[i][4] + l * l};
  }
  const auto residual = [&](std::size_t b, std::size_t e) {
    const double m = static_cast<double>(e - b);
    const double st = sums[e][0] - sums[b][0], sl = sums[e][1] - sums[b][1];
    const double stt = sums[e][2] - sums[b][2] - st * st / m;
    const double stl = sums[e][3] - sums[b][3] - st * sl / m;
    const double sll = sums[e][4] - sums[b][4] - sl * sl / m;
    return stt > 0.0 ? sll - stl * stl / stt : sll;
  };
  std::size_t best_split = end;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t split = first + 4; split + 4 <= end; ++split) {
    const double r = residual(first, split) + residual(split, end);
    if (r < best) {
      best = r;
      best_split = split;
    }
  }
  if (best_split == end) return std::nullopt;

  StageFit fit;
  fit.harmonic = track.harmonic;
  fit.usable_seconds = track.seconds[end - 1];
  std::size_t prompt_end = first;
  while (prompt_end < best_split && track.seconds[prompt_end] <= kPromptUntil) ++prompt_end;
  prompt_end = std::max(prompt_end, first + 4);
  fit.prompt = *fit_line(track, first, prompt_end);
  Line slow = *fit_line(track, best_split, end);
  // Start the slow fit where the prompt stage no longer adds to it, when that leaves
  // at least a third of the frames after the split.
  std::size_t slow_begin = best_split;
  if (fit.prompt.slope_db_s < slow.slope_db_s) {
    // The prompt line lies kSlowClearance dB under the slow one from here on.
    const double clear =
        (fit.prompt.at_onset_db - slow.at_onset_db + kSlowClearance) / (slow.slope_db_s - fit.prompt.slope_db_s);
    std::size_t later = best_split;
    while (later < end && track.seconds[later] < clear) ++later;
    if (end - later >= std::max<std::size_t>((end - best_split) / 3, 4)) slow_begin = later;
  }
  fit.slow = *fit_line(track, slow_begin, end);
  fit.slow_from = track.seconds[slow_begin];
  return fit;
}

}  // namespace velmora::test_support
