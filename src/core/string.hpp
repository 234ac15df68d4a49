#pragma once
// Digital-waveguide string.
//
// A vibrating string is two travelling waves; at a rigid end each reflects inverted,
// so the pair is a single wave running round a loop of one period P = fs/f samples.
// The loop here is one circular delay line, read at a fractional delay through a
// first-order all-pass and written back after the losses and the stiffness:
//
//   tap -> loop filter (one pole, one zero: broadband, frequency-rising loss)
//       -> loss FIR (symmetric, linear phase: the decay rate of each partial)
//       -> dispersion all-passes (stiffness: upper partials run sharp)
//       -> times sustain and damper gain -> written back, with the hammer's injection
//          added at the strike point.
//
// Every element has a phase delay, so the read delay is whatever is left of P at the
// fundamental once they are counted; the fractional read's own phase delay depends
// on that delay and is corrected for by three fixed-point steps.
//
// The hammer meets the string at a fraction of its length from the end; in the
// folded loop that is a point P*strike_position samples behind the write point, where
// its force enters as a velocity wave split between the two neighbouring samples.
// The bridge output is the tap through a DC blocker.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <expected>
#include <optional>

#include "core/aftersound.hpp"
#include "core/delay.hpp"
#include "core/dispersion.hpp"
#include "core/error.hpp"
#include "core/filter.hpp"
#include "core/hammer.hpp"
#include "core/loss_fir.hpp"
#include "core/string_loss.hpp"
#include "core/units.hpp"

namespace velmora::core {

// The description from which a string is built.
struct StringConfig {
  Aftersound aftersound{};
  Hz frequency;
  float damping = 0.0f;          // loop filter pole
  float sustain = 0.999f;        // broadband loop gain, 0..1
  float inharmonicity = 0.0f;    // stiffness coefficient B
  HammerConfig hammer{};
  float loop_zero_mix = 0.0f;
  float strike_position = 0.125f;  // fraction of the speaking length
  PartialLoss partial_loss{};      // slow rates of partials 1..8
  PartialLoss prompt_loss{};       // prompt rates of partials 1..8

  // A config at `frequency` with the default hammer of that frequency.
  static StringConfig create(Hz frequency);
};

// The read delay that makes a loop of these parts take exactly `period` samples at its
// fundamental: `sections` dispersion all-passes of coefficient `dispersion_coefficient`,
// a loop filter (`pole`, `zero_mix`), one sample between read and write, and
// `extra_delay` samples more (the loss FIR).
float tuned_loop_delay(std::size_t sections, float period, float pole, float zero_mix, float dispersion_coefficient,
                       float extra_delay);

// What one sample's write returns: the bridge output and the envelope after it.
struct BridgeOutput {
  float output = 0.0f;
  float envelope = 0.0f;
};

class PluckedString;

// A built string and, when its prompt rates call for one, the drain its unison group
// shares.
struct DrainedString;

class PluckedString {
 public:
  // The full constructor. With counting rates the loop filter may be relaxed so that
  // the loss FIR can reach them (string_loss.hpp). Fails with FrequencyOutOfRange when
  // the loop cannot be tuned (a period of 3 samples or less, or a read delay below 2),
  // or with LossDesign when the loss FIR cannot be designed.
  static std::expected<DrainedString, ParamError> with_drain(const StringConfig& config, float sample_rate);
  // `with_drain` without the drain.
  static std::expected<PluckedString, ParamError> create(const StringConfig& config, float sample_rate);

  // ---- Tuning -------------------------------------------------------------------
  // loop_delay from the current period, filters and FIR delay; then the strike tap.
  void retune_loop_delay();
  // strike_tap and strike_blend from the period, strike position and loop delay.
  void place_strike_tap();
  // period = sample rate / frequency, then retune.
  void set_frequency(Hz frequency);
  // base * 2^(cents/1200) (or base when that is not a frequency), then set_frequency.
  void set_detune(Hz base, float cents);
  // Loop filter pole = min(clamp(v, 0, 1), 0.9999), then retune.
  void set_damping(float pole);
  // Loop filter zero mix = clamp(v, 0, 0.5), then retune.
  void set_loop_zero_mix(float zero_mix);
  // strike_position = clamp(v, 0, 0.5), then place the strike tap.
  void set_strike_position(float position);
  // New dispersion design for stiffness B (the section count is kept when there is
  // one), then retune.
  void set_inharmonicity(float inharmonicity);
  // Broadband loop gain, clamped to [0, 1].
  void set_sustain(float sustain);

  // ---- Hammer and damper --------------------------------------------------------
  // Rebuilds the contact constants; the junction state stays.
  void set_hammer(const HammerConfig& config);
  // Pressure 0 (lifted) to 1 (seated); damper gain = seated gain ^ (pressure^5).
  void set_damper_pressure(float pressure);
  // Seated gain = 1 - clamp(s, 0.05, 0.95); the pressure is clamped to [0, 1].
  void set_damper_strength(float strength);
  // Lifts the damper and strikes with clamp(velocity, 0, 1)^1.25 * 4.7 m/s.
  void pluck(float velocity);
  // Zeroes every signal state (delay line, filters, FIR, dispersion, DC blocker,
  // envelope, hammer); tuning, damper and hammer constants stay.
  void silence();

  // ---- One sample: read half ----------------------------------------------------
  // The fractional read at loop_delay.
  float read_bridge_tap() { return delay_.read_allpass_split(read_whole_, read_eta_); }
  // The loop filter alone.
  float filter_tap(float tap) { return loop_filter_.process(tap); }
  // dispersion(loss_fir(x) + added).
  float shape_and_disperse(float filtered, float added) {
    return dispersion_.process(loss_fir_.process(filtered) + added);
  }
  // Loop filter, loss FIR and dispersion: shape_and_disperse with nothing added (and
  // without the addition of zero, which would only cost time).
  float disperse(float tap) { return dispersion_.process(loss_fir_.process(filter_tap(tap))); }

  // ---- One sample: write half ---------------------------------------------------
  // Writes (mixed + (1 - g) drive) g, g = sustain * damper gain, back into the loop,
  // running the hammer contact while it lasts; returns the bridge output (the tap
  // through the DC blocker, scaled by the hammer's bridge gain) and the envelope.
  BridgeOutput write_mixed_feedback(float tap, float mixed, float drive) {
    const float loop_input = (mixed + drive_share_ * drive) * loop_gain_;
    float injection = 0.0f;
    if (junction_.steps_left > 0) [[unlikely]] {
      injection = strike(loop_input);
    } else {
      strike_carry_ = 0.0f;
    }
    delay_.write(flush_denormal(loop_input - injection));

    const float out = dc_blocker_.process(tap * contact_.bridge_gain);
    envelope_ = flush_denormal(std::max(std::fabs(out), envelope_ * envelope_decay_));
    return BridgeOutput{.output = out, .envelope = envelope_};
  }

  // ---- Queries ------------------------------------------------------------------
  bool damper_engaged() const { return damper_pressure_ >= 1.0f; }
  float sustain() const { return sustain_; }
  float envelope() const { return envelope_; }
  float period() const { return period_; }
  float loop_delay() const { return loop_delay_; }
  std::size_t strike_tap() const { return strike_tap_; }
  float strike_blend() const { return strike_blend_; }
  float strike_carry() const { return strike_carry_; }
  float strike_position() const { return strike_position_; }
  float sample_rate() const { return sample_rate_; }
  // The frequency the string was built for, and the one it is tuned to now.
  Hz base_frequency() const { return base_frequency_; }
  float frequency() const { return sample_rate_ / period_; }
  float damper_pressure() const { return damper_pressure_; }
  float damper_gain() const { return damper_gain_; }
  float seated_damper_gain() const { return seated_damper_gain_; }
  const DelayLine& delay() const { return delay_; }
  const LossFir& loss_fir() const { return loss_fir_; }
  const LoopFilter& loop_filter() const { return loop_filter_; }
  const DispersionCascade& dispersion() const { return dispersion_; }
  const dispersion::Design& dispersion_design() const { return dispersion_.design(); }
  const HammerJunction& junction() const { return junction_; }
  const ContactSolver& contact() const { return contact_; }
  const DcBlocker& dc_blocker() const { return dc_blocker_; }

 private:
  friend class UnisonLanes;

  PluckedString(const StringConfig& config, float sample_rate, float period, LoopFilter loop_filter,
                DispersionCascade dispersion);

  void refresh_read();
  // loop_gain_ = sustain * damper gain, drive_share_ = 1 - loop_gain_ and the envelope
  // decay, from the fields they derive from.
  void refresh_gains();
  // One contact step of the hammer against the loop input about to be written;
  // returns the injection (already added around the strike point).
  float strike(float loop_input);

  static constexpr float kLiftedEnvelopeDecay = 0.9995f;  // per sample, damper lifted
  static constexpr float kSeatedEnvelopeDecay = 0.995f;   // per sample, damper seated

  DelayLine delay_;
  LossFir loss_fir_;
  LoopFilter loop_filter_;
  DispersionCascade dispersion_;
  HammerJunction junction_;
  std::size_t strike_tap_ = 0;
  DcBlocker dc_blocker_;
  ContactSolver contact_;
  float strike_blend_ = 0.0f;
  float strike_carry_ = 0.0f;
  float period_ = 0.0f;
  float loop_delay_ = 2.0f;
  float sustain_ = 0.0f;
  float damper_pressure_ = 1.0f;
  float damper_gain_ = 0.4f;
  float seated_damper_gain_ = 0.4f;
  float envelope_ = 0.0f;
  float sample_rate_ = 0.0f;
  float strike_position_ = 0.0f;
  // The tuned frequency of construction (what detuning is relative to by default).
  Hz base_frequency_;
  // loop_delay split into its integer part and the read all-pass's coefficient.
  std::size_t read_whole_ = 2;
  float read_eta_ = 0.0f;
  // Per-sample constants kept up to date by the setters.
  float loop_gain_ = 0.0f;
  float drive_share_ = 1.0f;
  float envelope_decay_ = kSeatedEnvelopeDecay;
};

struct DrainedString {
  PluckedString string;
  std::optional<string_loss::GroupDrain> drain;
};

}  // namespace velmora::core
