/*
 * Room reverb as an eight-line feedback delay network: a predelay feeds every line, the lines'
 * absorbed outputs are mixed by a scaled Hadamard matrix and written back with that input, and two
 * sign patterns of the outputs form left and right. Changing size or either reverb time re-runs
 * retune_lines, which sets each line's length, loss gain and damping pole from the current shape.
 */
#include "core/room.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/math.hpp"

namespace velmora::core {

namespace room {

float clamp_reverb_seconds(float seconds) { return clamp_or_low(seconds, 0.1f, 8.0f); }

}  // namespace room

namespace {

float clamp_rate(SampleRate sample_rate) { return clamp_or_low(sample_rate, 1000.0f, 1e6f); }

}  // namespace

Room::Room(SampleRate sample_rate) : sample_rate_(clamp_rate(sample_rate)) {
  // Each line gets 0.16 s of storage at the clamped rate; at 48000 Hz that is 7680 samples.
  const auto line_capacity = static_cast<std::size_t>(std::floor(0.16 * static_cast<double>(sample_rate_)));
  for (auto& line : lines_) line = AbsorbingLine::with_capacity(line_capacity);
  // The predelay buffer holds 0.1 s plus one sample; set_predelay_milliseconds still limits the
  // delay to max_delay().
  const auto predelay_capacity = static_cast<std::size_t>(std::floor(0.1 * static_cast<double>(sample_rate_))) + 1;
  predelay_ = DelayLine::with_capacity(predelay_capacity);
  set_predelay_milliseconds(12.0f);
  retune_lines();
}

void Room::retune_lines() {
  const double rate = sample_rate_;
  for (std::size_t i = 0; i < kRoomLines; ++i) {
    AbsorbingLine& line = lines_[i];
    line.set_length(std::round(room::kBaseLineMilliseconds[i] * 0.001 * static_cast<double>(shape_.size) * rate));
    const auto length = static_cast<double>(line.length());
    const double dc_gain = fdn::decay_gain(length, shape_.reverb_seconds, rate);
    const double treble_gain = fdn::decay_gain(length, shape_.treble_reverb_seconds, rate);
    // The one-pole y = p y + (1 - p) x has gain (1 - p)/(1 + p) at the Nyquist
    // frequency; this pole makes that gain the treble-to-bass ratio r.
    const double ratio = treble_gain / dc_gain;
    // Example: treble gain half the DC gain gives ratio 0.5, pole 0.5/1.5 = 1/3, and Nyquist gain
    // (2/3)/(4/3) = 0.5; equal reverb times give pole 0, no extra damping.
    const double pole = (1.0 - ratio) / (1.0 + ratio);
    line.set_absorption(static_cast<float>(dc_gain), static_cast<float>(pole));
  }
}

void Room::set_mix(float mix) { mix_ = clamp_or_low(mix, 0.0f, 2.0f); }

void Room::set_size(float size) {
  shape_.size = clamp_or_low(size, 0.5f, 2.0f);
  retune_lines();
}

void Room::set_reverb_seconds(float seconds) {
  shape_.reverb_seconds = room::clamp_reverb_seconds(seconds);
  retune_lines();
}

void Room::set_treble_reverb_seconds(float seconds) {
  shape_.treble_reverb_seconds = room::clamp_reverb_seconds(seconds);
  retune_lines();
}

void Room::set_predelay_milliseconds(float milliseconds) {
  const double ms = clamp_or_low(milliseconds, 0.0f, 100.0f);
  const auto samples = static_cast<std::size_t>(std::round(ms * 0.001 * static_cast<double>(sample_rate_)));
  predelay_samples_ = std::min(samples, predelay_.max_delay());
}

std::pair<float, float> Room::process(float x) {
  // A zero or NaN mix returns silence without writing the predelay or the lines, so the network
  // state is held rather than decaying.
  if (!(mix_ > 0.0f)) return {0.0f, 0.0f};
  predelay_.write(std::isnan(x) ? 0.0f : std::clamp(x, -1e6f, 1e6f));
  const float d = predelay_.read(predelay_samples_);

  std::array<float, kRoomLines> v;
  for (std::size_t i = 0; i < kRoomLines; ++i) v[i] = lines_[i].read_absorbed();
  // The Hadamard mix works on a copy so v keeps the unmixed line outputs for the stereo taps.
  std::array<float, kRoomLines> mixed = v;
  fdn::hadamard(mixed);
  for (std::size_t j = 0; j < kRoomLines; ++j) lines_[j].write(d + mixed[j] * fdn::kHadamardScale8);

  // The two sign patterns are orthogonal, so left and right carry uncorrelated combinations of the
  // same eight lines.
  const float left = (v[0] - v[1]) + (v[2] - v[3]) + (v[4] - v[5]) + (v[6] - v[7]);
  const float right = (v[0] + v[1]) - (v[2] + v[3]) + (v[4] + v[5]) - (v[6] + v[7]);
  const float gain = mix_ * fdn::kHadamardScale8;
  return {gain * left, gain * right};
}

void Room::process(std::span<const float> mono, std::span<float> left, std::span<float> right) {
  const std::size_t frames = std::min({mono.size(), left.size(), right.size()});
  // Only the first `frames` samples, the shortest of the three spans, are zeroed or processed.
  if (!(mix_ > 0.0f)) {
    std::fill_n(left.begin(), frames, 0.0f);
    std::fill_n(right.begin(), frames, 0.0f);
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) std::tie(left[i], right[i]) = process(mono[i]);
}

}  // namespace velmora::core
