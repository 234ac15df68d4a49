// Onset, noise floor and usable end of a recording.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <vector>

#include "analysis/fft.hpp"
#include "analysis/levels.hpp"
#include "analysis/recording.hpp"

namespace velmora::analysis {

namespace {

constexpr double kSilentDbfs = -80.0;
constexpr double kOnsetBelowPeakDb = 30.0;
constexpr double kShortestSeconds = 0.5;
constexpr double kBlockSeconds = 0.05;
constexpr double kFloorQuantile = 0.05;
constexpr double kAboveFloorDb = 3.0;
// A fade-out is followed in windows of kFadeWindow blocks and compared with the
// second before it.
constexpr std::size_t kFadeWindow = 5;
constexpr std::size_t kFadeReference = 20;
constexpr double kFadeFactor = 2.0;
constexpr double kFadeExtraDbS = 10.0;

constexpr std::size_t kFlatnessFrame = 8192;
constexpr double kNoiseFlatness = 0.25;
constexpr double kDigitalSilenceDbfs = -200.0;

// Spectral flatness (geometric over arithmetic mean of the power spectrum) of the
// last samples: about 0.56 for white noise, far below for a ringing note.
bool is_noise(std::span<const float> tail) {
  if (tail.size() < 64) return false;
  const std::size_t n = power_of_two_at_least(tail.size() + 1) / 2;
  const std::span<const float> frame = tail.last(n);
  const Fft fft(n);
  std::vector<std::complex<double>> data(n);
  for (std::size_t i = 0; i < n; ++i)
    data[i] = static_cast<double>(frame[i]) * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n)));
  fft.transform(data);
  double log_sum = 0.0, sum = 0.0;
  for (std::size_t k = 1; k < n / 2; ++k) {
    const double p = std::norm(data[k]) + 1e-300;
    log_sum += std::log(p);
    sum += p;
  }
  const double count = static_cast<double>(n / 2 - 1);
  return sum > 1e-200 && std::exp(log_sum / count) / (sum / count) > kNoiseFlatness;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

}  // namespace

std::expected<Extent, AnalysisError> find_extent(std::span<const float> samples, double sample_rate) {
  Extent extent;
  const auto onset_block = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(0.005 * sample_rate)));
  const std::vector<double> fine = block_levels_db(samples, onset_block);
  if (fine.empty())
    return std::unexpected(AnalysisError{AnalysisError::Kind::TooShort,
                                         "only " + seconds_text(samples.size() / sample_rate) +
                                             " of sound: too short to measure (at least 0.5 s)"});
  extent.peak_dbfs = *std::max_element(fine.begin(), fine.end());
  if (extent.peak_dbfs < kSilentDbfs) {
    char text[96];
    std::snprintf(text, sizeof text, "silent: its loudest part is %.0f dBFS", std::max(extent.peak_dbfs, -300.0));
    return std::unexpected(AnalysisError{AnalysisError::Kind::Silent, text});
  }
  std::size_t onset = 0;
  while (fine[onset] < extent.peak_dbfs - kOnsetBelowPeakDb) ++onset;
  const std::size_t onset_sample = onset * onset_block;
  extent.onset_seconds = static_cast<double>(onset_sample) / sample_rate;
  const double after_onset = static_cast<double>(samples.size() - onset_sample) / sample_rate;
  if (after_onset < kShortestSeconds)
    return std::unexpected(AnalysisError{AnalysisError::Kind::TooShort,
                                         "only " + seconds_text(after_onset) +
                                             " of sound after the onset: too short to measure (at least 0.5 s)"});

  const auto block = static_cast<std::size_t>(std::lround(kBlockSeconds * sample_rate));
  const std::vector<double> level = block_levels_db(samples.subspan(onset_sample), block);
  std::vector<double> sorted = level;
  const auto quantile = static_cast<std::size_t>(kFloorQuantile * static_cast<double>(sorted.size()));
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(quantile), sorted.end());
  extent.floor_dbfs = std::max(sorted[quantile], -300.0);
  // The quietest part is the noise floor when it sounds like noise (a flat spectrum);
  // otherwise the note still rings there and only silence at the end is cut off.
  std::size_t end = level.size();
  const double cut = is_noise(samples.last(std::min(samples.size() - onset_sample, kFlatnessFrame)))
                         ? extent.floor_dbfs + kAboveFloorDb
                         : kDigitalSilenceDbfs;
  while (end > 1 && level[end - 1] < cut) --end;

  // A fade-out: from some block on, the sound falls much faster than in the second
  // before it, both over the next quarter second and over all the rest.
  const auto first = static_cast<std::size_t>(0.3 / kBlockSeconds);
  const auto rate_over = [&](std::size_t begin, std::size_t stop) {
    return -line_slope(level, begin, stop) / kBlockSeconds;
  };
  const auto faster = [](double rate, double before) {
    return rate > kFadeFactor * std::max(before, 0.0) && rate > before + kFadeExtraDbS;
  };
  std::size_t fade = end;
  for (std::size_t j = first + kFadeWindow; j + kFadeWindow <= end; ++j) {
    const std::size_t reference_begin = j > first + kFadeReference ? j - kFadeReference : first;
    const double before = rate_over(reference_begin, j);
    if (faster(rate_over(j, j + kFadeWindow), before) && faster(rate_over(j, end), before)) {
      fade = j;
      break;
    }
  }
  if (fade < end) {
    extent.fade_out = true;
    end = fade;
  }
  extent.usable_end_seconds =
      std::min(extent.onset_seconds + static_cast<double>(end) * kBlockSeconds, samples.size() / sample_rate);
  if (extent.usable_end_seconds - extent.onset_seconds < kShortestSeconds)
    return std::unexpected(AnalysisError{
        AnalysisError::Kind::TooShort,
        "only " + seconds_text(extent.usable_end_seconds - extent.onset_seconds) +
            " of sound stands above the noise floor or before the fade-out: too short to measure (at least 0.5 s)"});
  return extent;
}

}  // namespace velmora::analysis
