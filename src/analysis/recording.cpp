/*
 * Names the doubt flags and analyses one recording. It finds the onset and usable end, fits the
 * pitch to the sound between them, and measures the partials' decay with that pitch. An error from
 * the extent or the pitch step is returned as it is, and no later step runs.
 */
#include "analysis/recording.hpp"

namespace velmora::analysis {

const char* doubt_name(Doubt doubt) {
  switch (doubt) {
    case Doubt::None:
      return "reliable";
    case Doubt::NotFound:
      return "not found";
    case Doubt::TooShort:
      return "too short";
    case Doubt::Beating:
      return "beating";
    case Doubt::NotDecaying:
      return "not decaying";
    case Doubt::NoSecondStage:
      return "one stage";
    case Doubt::Uncertain:
      return "uncertain";
  }
  // A value outside the listed doubts reads "?".
  return "?";
}

std::expected<RecordingAnalysis, AnalysisError> analyse(std::span<const float> samples, double sample_rate,
                                                       double nominal_f0_hz) {
  const auto extent = find_extent(samples, sample_rate);
  if (!extent) return std::unexpected(extent.error());
  const auto onset = static_cast<std::size_t>(extent->onset_seconds * sample_rate);
  // The end is clamped to the sample count, so rounding up the seconds cannot reach past the
  // samples.
  const auto end = std::min(samples.size(), static_cast<std::size_t>(extent->usable_end_seconds * sample_rate));
  const std::span<const float> sound = samples.subspan(onset, end - onset);
  auto pitch = fit_pitch(sound, sample_rate, nominal_f0_hz);
  if (!pitch) return std::unexpected(pitch.error());

  RecordingAnalysis analysis;
  analysis.sample_rate = sample_rate;
  // This is the whole recording's length, not only the usable sound.
  analysis.duration_seconds = static_cast<double>(samples.size()) / sample_rate;
  analysis.onset_seconds = extent->onset_seconds;
  analysis.usable_end_seconds = extent->usable_end_seconds;
  analysis.fade_out = extent->fade_out;
  analysis.peak_dbfs = extent->peak_dbfs;
  analysis.floor_dbfs = extent->floor_dbfs;
  analysis.f0_hz = pitch->f0_hz;
  analysis.inharmonicity = pitch->inharmonicity;
  // The decay is measured before the pitch's partials are moved out on the next line.
  analysis.decay = measure_decay(sound, sample_rate, *pitch);
  analysis.partials = std::move(pitch->partials);
  return analysis;
}

}  // namespace velmora::analysis
