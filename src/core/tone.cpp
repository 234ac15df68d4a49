/*
 * Builds the ten octave bells and keeps both channels identical. tone::band_bell fixes each band's
 * centre and Q and bounds its gain. ToneChannel builds one state-variable bell per band and runs
 * them in series. ToneCorrection stores the bounded gains and the sample rate, so set_band can
 * redesign the same band on left and right through retune_bell without touching the filter states.
 */
#include "core/tone.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora::core {

namespace tone {

float band_centre_hz(std::size_t index) {
  // Index 0 gives 31.25 Hz and index 9 gives 31.25 * 512 = 16000 Hz.
  return static_cast<float>(31.25 * std::exp2(static_cast<double>(index)));
}

float bounded_gain(float db) {
  // A gain that is not a number becomes 0 dB, which leaves the band flat.
  if (std::isnan(db)) return 0.0f;
  return std::clamp(db, -24.0f, 24.0f);
}

Bell band_bell(std::size_t index, float gain_db) {
  return Bell{.centre_hz = band_centre_hz(index), .gain_db = bounded_gain(gain_db), .q = kBandQ};
}

}  // namespace tone

namespace {

StateVariableFilter make_bell(const Bell& bell, SampleRate sample_rate) {
  return StateVariableFilter::bell(bell.centre_hz, bell.q, bell.gain_db, sample_rate);
}

}  // namespace

ToneChannel::ToneChannel(const std::array<float, kToneBandCount>& gains_db, SampleRate sample_rate)
    : bells_([&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<StateVariableFilter, kToneBandCount>{make_bell(tone::band_bell(I, gains_db[I]), sample_rate)...};
      }(std::make_index_sequence<kToneBandCount>{})) {}

void ToneChannel::process(std::span<float> block) {
  for (float& x : block) x = process(x);
}

void ToneChannel::retune(std::size_t index, float gain_db, SampleRate sample_rate) {
  // An out-of-range index leaves every band unchanged.
  if (index >= kToneBandCount) return;
  const Bell bell = tone::band_bell(index, gain_db);
  bells_[index].retune_bell(bell.centre_hz, bell.q, bell.gain_db, sample_rate);
}

double ToneChannel::magnitude_at(double frequency, double sample_rate) const {
  double magnitude = 1.0;
  // The bells run in series, so the channel's magnitude is the product of the bells' magnitudes.
  for (const auto& bell : bells_) magnitude *= bell.magnitude_at(frequency, sample_rate);
  return magnitude;
}

std::array<float, kToneBandCount> ToneCorrection::bounded(const std::array<float, kToneBandCount>& gains_db) {
  std::array<float, kToneBandCount> out{};
  std::transform(gains_db.begin(), gains_db.end(), out.begin(), tone::bounded_gain);
  return out;
}

// gains_db_ is declared before left_ and right_, so both channels are built from the already
// bounded gains.
ToneCorrection::ToneCorrection(const std::array<float, kToneBandCount>& gains_db, SampleRate sample_rate)
    : gains_db_(bounded(gains_db)),
      sample_rate_(sample_rate),
      left_(gains_db_, sample_rate),
      right_(gains_db_, sample_rate) {}

ToneCorrection::ToneCorrection(SampleRate sample_rate) : ToneCorrection(std::array<float, kToneBandCount>{}, sample_rate) {}

void ToneCorrection::set_band(std::size_t index, float gain_db) {
  if (index >= kToneBandCount) return;
  gains_db_[index] = tone::bounded_gain(gain_db);
  left_.retune(index, gains_db_[index], sample_rate_);
  right_.retune(index, gains_db_[index], sample_rate_);
}

void ToneCorrection::process(std::span<float> left, std::span<float> right) {
  // Only the frames present in both slices are filtered; any extra frames in the longer slice pass
  // through untouched.
  const std::size_t frames = std::min(left.size(), right.size());
  left_.process(left.first(frames));
  right_.process(right.first(frames));
}

}  // namespace velmora::core
