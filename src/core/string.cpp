#include "core/string.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/limits.hpp"
#include "core/math.hpp"

namespace velmora::core {

namespace {

constexpr float kDcBlockerPole = 0.995f;
constexpr float kInitialDamperGain = 0.4f;
constexpr float kMinLoopDelay = 2.0f;
constexpr int kTuningCorrections = 3;

// The damper's loop gain: the seated gain raised to pressure^5, so a damper barely
// touching the string takes almost nothing and a seated one takes its full share.
float damper_gain_for(float seated_gain, float pressure) {
  const float p2 = pressure * pressure;
  return std::pow(seated_gain, p2 * p2 * pressure);
}

// Room for the loop plus a semitone of downward detune and a few samples of slack.
std::size_t delay_capacity_for(float sample_rate, float frequency) {
  const float semitone_down = std::exp2(-1.0f / 12.0f);
  const float samples = std::floor(sample_rate / (frequency * semitone_down)) + 4.0f;
  return static_cast<std::size_t>(clamp_or_low(samples, 2.0f, static_cast<float>(kMaxDelayLength)));
}

}  // namespace

StringConfig StringConfig::create(Hz frequency) {
  return StringConfig{.frequency = frequency, .hammer = hammer_for_frequency(frequency.get())};
}

float tuned_loop_delay(std::size_t sections, float period, float pole, float zero_mix, float dispersion_coefficient,
                       float extra_delay) {
  const LoopFilter loop_filter{.pole = pole, .zero_mix = zero_mix};
  const float count = static_cast<float>(sections);
  const float c = dispersion_coefficient;
  const float omega = static_cast<float>(kTwoPi) / period;
  const bool at_dc = std::isnan(omega) || omega <= 1e-4f;

  // What the read must supply: the period less the loop filter, the dispersion
  // sections, the sample between read and write and the extra delay.
  const float wanted = at_dc ? period - loop_filter.phase_delay_at_dc() - count * ((1.0f - c) / (1.0f + c)) - 1.0f -
                                   extra_delay
                             : period - loop_filter.phase_delay_at(omega) - count * allpass_phase_delay(omega, c) -
                                   1.0f - extra_delay;

  // The read's own phase delay depends on its delay: correct for it by fixed point.
  float read = wanted;
  for (int i = 0; i < kTuningCorrections; ++i) {
    const float r = clamp_or_low(read, 0.0f, static_cast<float>(kMaxDelayLength));
    const float eta = fractional_allpass_eta(r);
    const float fraction = at_dc ? (1.0f - eta) / (1.0f + eta) : allpass_phase_delay(omega, eta);
    const float achieved = std::floor(r) + fraction;
    read = read + (wanted - achieved);
  }
  return read;
}

PluckedString::PluckedString(const StringConfig& config, float sample_rate, float period, LoopFilter loop_filter,
                             DispersionCascade dispersion)
    : delay_(DelayLine::with_capacity(delay_capacity_for(sample_rate, config.frequency.get()))),
      loss_fir_(LossFir::identity()),
      loop_filter_(loop_filter),
      dispersion_(std::move(dispersion)),
      dc_blocker_{.pole = kDcBlockerPole},
      contact_(ContactSolver::create(config.hammer, sample_rate)),
      period_(period),
      sustain_(clamp_or_low(config.sustain, 0.0f, 1.0f)),
      damper_pressure_(1.0f),
      damper_gain_(kInitialDamperGain),
      seated_damper_gain_(kInitialDamperGain),
      sample_rate_(sample_rate),
      strike_position_(clamp_or_low(config.strike_position, 0.0f, 0.5f)),
      base_frequency_(config.frequency) {
  refresh_gains();
}

std::expected<DrainedString, ParamError> PluckedString::with_drain(const StringConfig& config, float sample_rate) {
  const float frequency = config.frequency.get();
  const LoopFilter loop_filter = LoopFilter::create(config.damping, config.loop_zero_mix);
  const float period = sample_rate / frequency;
  DispersionCascade dispersion(period, config.inharmonicity);
  const dispersion::Design design = dispersion.design();
  const float loop0 =
      tuned_loop_delay(design.sections, period, loop_filter.pole, loop_filter.zero_mix, design.coefficient, 0.0f);
  // A non-finite period (an infinite sample rate) is refused as well: it would ask
  // for the largest delay line there is and a loop that never closes.
  if (!(period > 3.0f && loop0 >= kMinLoopDelay) || !std::isfinite(period) || !std::isfinite(loop0)) {
    return std::unexpected(ParamError{ParamError::FrequencyOutOfRange{
        .frequency = frequency, .sample_rate = sample_rate, .maximum = sample_rate / 3.0f}});
  }

  PluckedString string(config, sample_rate, period, loop_filter, std::move(dispersion));
  const string_loss::Decay decay{.slow = config.partial_loss, .prompt = config.prompt_loss};

  // The loss design may need a weaker loop filter than the voicing's to reach the named
  // rates; the loop is then tuned for that one.
  const string_loss::RelaxedLoop relaxed = string_loss::relax_loop_filter(
      string_loss::ClassicLoop{
          .loop_filter = loop_filter,
          .dispersion = string.dispersion_,
          .loop_delay = loop0,
          .period = period,
          .sample_rate = sample_rate,
          .sustain = string.sustain_,
          .strike_position = string.strike_position_,
          .min_loop_delay = kMinLoopDelay,
      },
      decay);
  string.loop_filter_ = relaxed.loop_filter;

  const string_loss::ClassicLoop classic{
      .loop_filter = string.loop_filter_,
      .dispersion = string.dispersion_,
      .loop_delay = relaxed.loop_delay,
      .period = period,
      .sample_rate = sample_rate,
      .sustain = string.sustain_,
      .strike_position = string.strike_position_,
      .min_loop_delay = kMinLoopDelay,
  };
  const string_loss::Taps taps = string_loss::taps_for(period, relaxed.loop_delay, string.strike_position_);
  auto setup = string_loss::set_up(classic, taps, decay);
  if (!setup) {
    return std::unexpected(ParamError{ParamError::LossDesign{.frequency = frequency, .reason = setup.error()}});
  }
  string.loss_fir_ = std::move(setup->fir);
  string.sustain_ = setup->sustain;
  string.refresh_gains();
  string.retune_loop_delay();
  return DrainedString{.string = std::move(string), .drain = std::move(setup->drain)};
}

std::expected<PluckedString, ParamError> PluckedString::create(const StringConfig& config, float sample_rate) {
  auto built = with_drain(config, sample_rate);
  if (!built) return std::unexpected(built.error());
  return std::move(built->string);
}

void PluckedString::retune_loop_delay() {
  const dispersion::Design& design = dispersion_.design();
  const float wanted = tuned_loop_delay(design.sections, period_, loop_filter_.pole, loop_filter_.zero_mix,
                                        design.coefficient, static_cast<float>(loss_fir_.delay()));
  const float longest = std::max(static_cast<float>(delay_.max_delay()) - 1.0f, kMinLoopDelay);
  loop_delay_ = clamp_or_low(wanted, kMinLoopDelay, longest);
  refresh_read();
  place_strike_tap();
}

void PluckedString::refresh_read() {
  read_whole_ = static_cast<std::size_t>(std::floor(loop_delay_));
  read_eta_ = fractional_allpass_eta(loop_delay_);
}

void PluckedString::place_strike_tap() {
  const float farthest = std::max(std::floor(loop_delay_) - 2.0f, 0.0f);
  const float x = clamp_or_low(period_ * strike_position_ - 1.0f, 0.0f, farthest);
  const float whole = std::floor(x);
  strike_tap_ = static_cast<std::size_t>(whole);
  strike_blend_ = x - whole;
}

void PluckedString::set_frequency(Hz frequency) {
  period_ = sample_rate_ / frequency.get();
  retune_loop_delay();
}

void PluckedString::set_detune(Hz base, float cents) {
  const auto detuned = Hz::create(base.get() * std::exp2(cents / 1200.0f));
  set_frequency(detuned ? *detuned : base);
}

void PluckedString::set_damping(float pole) {
  loop_filter_.pole = std::min(clamp_or_low(pole, 0.0f, 1.0f), 0.9999f);
  retune_loop_delay();
}

void PluckedString::set_loop_zero_mix(float zero_mix) {
  loop_filter_.zero_mix = clamp_or_low(zero_mix, 0.0f, 0.5f);
  retune_loop_delay();
}

void PluckedString::set_strike_position(float position) {
  strike_position_ = clamp_or_low(position, 0.0f, 0.5f);
  place_strike_tap();
}

void PluckedString::set_inharmonicity(float inharmonicity) {
  dispersion_.set_inharmonicity(inharmonicity);
  retune_loop_delay();
}

void PluckedString::set_sustain(float sustain) {
  sustain_ = clamp_or_low(sustain, 0.0f, 1.0f);
  refresh_gains();
}

void PluckedString::refresh_gains() {
  loop_gain_ = sustain_ * damper_gain_;
  drive_share_ = 1.0f - loop_gain_;
  envelope_decay_ = damper_engaged() ? kSeatedEnvelopeDecay : kLiftedEnvelopeDecay;
}

void PluckedString::set_hammer(const HammerConfig& config) { contact_ = ContactSolver::create(config, sample_rate_); }

void PluckedString::set_damper_pressure(float pressure) {
  // Pressures outside [0, 1] (and NaN) would make a gain of 0 or NaN that no later
  // setting could repair; they are clamped like every other setter's argument.
  damper_pressure_ = clamp_or_low(pressure, 0.0f, 1.0f);
  damper_gain_ = damper_gain_for(seated_damper_gain_, damper_pressure_);
  refresh_gains();
}

void PluckedString::set_damper_strength(float strength) {
  seated_damper_gain_ = 1.0f - clamp_or_low(strength, 0.05f, 0.95f);
  damper_pressure_ = clamp_or_low(damper_pressure_, 0.0f, 1.0f);
  damper_gain_ = damper_gain_for(seated_damper_gain_, damper_pressure_);
  refresh_gains();
}

void PluckedString::pluck(float velocity) {
  const float speed = strike_mps_for(velocity);
  set_damper_pressure(0.0f);
  junction_.strike(speed, contact_.max_steps);
  const float level = speed * contact_.bridge_gain;
  if (!std::isnan(level)) envelope_ = std::max(envelope_, level);
}

void PluckedString::silence() {
  delay_.clear();
  loop_filter_.reset();
  loss_fir_.reset();
  dispersion_.reset();
  dc_blocker_.reset();
  envelope_ = 0.0f;
  junction_.reset();
  // The carry belongs to the injection that silence just wiped from the line.
  strike_carry_ = 0.0f;
}

float PluckedString::strike(float loop_input) {
  // The string's velocity at the strike point, between the two samples around it,
  // less the part of the last injection that is still in the nearer sample, and less
  // what is about to be written.
  const float b = std::isfinite(strike_blend_) ? strike_blend_ : 0.0f;
  float& nearer = delay_.at(strike_tap_);
  float& farther = delay_.at(strike_tap_ + 1);
  const float string_velocity = (1.0f - b) * nearer + b * (farther - strike_carry_) - loop_input;
  float injection = junction_.step(string_velocity, contact_);
  if (!std::isfinite(injection)) injection = 0.0f;
  strike_carry_ = (1.0f - b) * injection;
  const float into_farther = b * injection;
  if (std::isfinite(strike_carry_)) nearer += strike_carry_;
  if (std::isfinite(into_farther)) farther += into_farther;
  return injection;
}

}  // namespace velmora::core
