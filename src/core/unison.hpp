#pragma once
// The strings of one key: a unison of one to three strings on a shared bridge point.
//
// A piano key sounds one, two or three strings tuned a fraction of a cent apart. They
// end on the same bridge, which is not rigid: it moves with the soundboard and with
// every other string on it. Two effects follow. The strings' common motion pushes the
// bridge hard and loses energy fast (the prompt sound), while motion across the
// strings (one going up as the other goes down) barely moves it and lasts (the
// aftersound); and the small detuning makes the strings drift in and out of phase,
// so the tone beats and its decay bends from the prompt rate to the slow one.
//
// Each sample the group reads every string, averages the receptive strings' dispersed
// values at the bridge (their mean is the bridge's motion), runs that motion through
// the soundboard's load as this key's bridge feels it, exchanges it with the other
// keys through a one-block-late tap, and feeds the board's answer and the other keys'
// motion back into every string whose damper is lifted. Two refinements carry the
// two-stage decay:
// - without a drain, the part of each string's value across the load direction is
//   given back some of the broadband loss it would otherwise meet ("spare the slow
//   modes"), scaled by the local coupling gain;
// - with a drain (a difference loss FIR shared by the group), the strings' motion
//   along the loads passes through it once per round trip and decays at the prompt
//   rates, and an aftersound leak sets how loud the slow stage sounds.
// The key's signal is the sum of the strings' bridge outputs (plus the leak).
//
// Detuning blurs the two stages: each string rings at its own frequency, so motion
// across the loads keeps turning into motion along them and back, and the aftersound
// of a detuned unison decays faster than the strings' own slow rate, by more for higher
// partials (their detuning in hertz grows with the partial number). For partial k the
// strings' complex amplitudes a follow
//   da/dt = (j diag(d) - s - (f - s) u u^T) a,
// d the strings' detunings in rad/s, s and f the slow and fast (drained) rates in
// nepers per second and u the unit load direction (Weinreich's coupled unison with a
// resistive bridge). Its motions decay at s plus the "excess" -Re lambda of each
// eigenvalue of j diag(d) - (f - s) u u^T: one fast motion along the loads and, for
// three strings, two slow ones. A drained group is therefore designed with each
// partial's slow rate lowered by the least excess of its motions, for the detuning it
// sounds at (`unison::unmixed_slow_rates`): its slowest motion then decays at the
// measured slow rate and every other one faster, so no part of the aftersound outlasts
// the block. (Lowering it by the excess of the motion the summed output hears loudest
// instead left the other slow motion of a trichord, which the detuning barely mixes,
// decaying at the lowered rate: down to a quarter of the wanted one in the treble.)
// Where the detuning mixes the stages completely the rate is lowered to a quarter of
// the wanted one at most.
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/bridge_load.hpp"
#include "core/bridge_tap.hpp"
#include "core/error.hpp"
#include "core/leak.hpp"
#include "core/limits.hpp"
#include "core/loss_fir.hpp"
#include "core/string.hpp"
#include "core/units.hpp"

namespace velmora::core {

// What one read of a string yields.
struct StringSample {
  float tap = 0.0f;        // the fractional read
  float dispersed = 0.0f;  // loop-filtered, loss-filtered and dispersed
  float load = 0.0f;       // the string's bridge load weight
  bool receptive = false;  // the damper is not engaged
};

// The receptive strings of one sample, summed at the bridge.
struct BridgeSum {
  std::size_t receptive_count = 0;
  float plain = 0.0f;        // sum of dispersed values
  float loaded = 0.0f;       // sum of dispersed * load
  float load_energy = 0.0f;  // sum of load^2

  void add(const StringSample& sample) {
    ++receptive_count;
    plain += sample.dispersed;
    loaded += sample.dispersed * sample.load;
    load_energy += sample.load * sample.load;
  }
  // The bridge's motion: the receptive strings' mean (0 with none).
  float mean() const { return receptive_count == 0 ? 0.0f : plain / static_cast<float>(receptive_count); }
  // The strings' common motion along their loads (0 when no load).
  float prompt_motion() const { return load_energy <= 0.0f ? 0.0f : loaded / load_energy; }
};

namespace unison {

// Detune shape of a unison, in units of the spread: (-0.5, 0.5) for two strings,
// (-0.6, 0.25, 0.4) for three, 0 otherwise.
float detune_cents(std::size_t count, std::size_t position);
// Weight of each string at the bridge: (1.2, 0.8) for two strings, (1.35, 0.9, 0.75)
// for three, 1 otherwise.
float bridge_load_for(std::size_t count, std::size_t position);

// base * 2^(cents / 1200), or base when that is not a frequency.
Hz detune(Hz base, float cents);

// One free motion of partial k of a unison: strings' complex amplitudes v e^(lambda t).
struct UnisonMode {
  double excess_nepers = 0.0;  // -Re lambda: how much faster than the strings' own rate
  double radians_s = 0.0;      // Im lambda: its offset from the partial's frequency
  // Its complex amplitude in the strings' summed output after an equal strike on every
  // string (0 when that is undefined, at a coincidence of two motions).
  std::complex<double> heard;
};

// The motions of da/dt = (j diag(detune) - drain u u^T) a: `along` the unit load
// direction u, the strings' detunings in rad/s and `drain` the extra rate of the
// motion along the loads, in nepers per second (up to three strings).
std::vector<UnisonMode> modes_of(std::span<const double> along, std::span<const double> detune_rad_s,
                                 double drain_nepers);

// How much faster (nepers per second) than its strings' own slow rate the slowest
// motion of a detuned unison decays: the least excess of its motions, in [0, drain].
// 0 for fewer than two strings or no drain.
double slowest_excess(std::span<const double> along, std::span<const double> detune_rad_s, double drain_nepers);

// How far (rad/s) partial k of a stiff string moves when its loop delay is retuned to
// move its fundamental by `cents`. A delay change moves partial k by its frequency times
// the change over the loop's group delay there, and a stiff string's group delay,
// 1/(df_k/dk), falls with k, so its upper partials move by more cents than its
// fundamental: (1 + 2Bk^2) / sqrt(1 + Bk^2) against (1 + 2B) / sqrt(1 + B) (at C7,
// B = 0.0074, partial 6 moves 1.35 times as many cents).
double retuned_partial_offset(double frequency, double inharmonicity, std::size_t k, float cents);

// The slow rates to design a drained unison with, so that with the strings' `loads`
// and `detune_cents` (of their fundamentals, moved by their loop delays) the slowest
// motion of each partial decays at its rate in `slow`; `fast`
// holds the rates of the motion along the loads (the faster of slow and prompt). Each
// rate is lowered by the excess above (at most to a quarter of itself); partials
// whose fast rate is not above their slow one, and unisons of one string or without
// loads, keep their rates.
PartialLoss unmixed_slow_rates(const PartialLoss& slow, const PartialLoss& fast, std::span<const float> loads,
                               std::span<const float> detune_cents, double frequency, double inharmonicity);

// Share of the other keys' summed motion that reaches one key through the bridge
// when n keys meet there with coupling g: 0.9 g / (n g + 0.9).
float junction_gain(float gain, std::uint32_t contributors);

// Keys below this index have a single string, which a drained group models as its two
// polarisations.
inline constexpr std::size_t kFirstUnpolarisedKeyIndex = 12;
// Keys below this index have two strings.
inline constexpr std::size_t kFirstTrichordKeyIndex = 30;
// The widest unison spread, cents.
inline constexpr float kMaxSpreadCents = 50.0f;
// Bounds of the bridge motion fed to the board load.
inline constexpr float kBridgeLimit = 1e6f;

}  // namespace unison

// 1 string below key index 12, 2 below 30, 3 from there (0 = A0, 87 = C8).
std::size_t unison_count_for_key_index(std::size_t key_index);

class UnisonGroup {
 public:
  static constexpr float kDefaultLocalCouplingGain = 0.87f;
  static constexpr float kDefaultGlobalCouplingGain = 0.3f;
  static constexpr float kDefaultBoardLoadGain = 1.0f;
  static constexpr float kDefaultPolarisationStrikeShare = 0.1f;

  // An empty group of `count` strings (clamped to 1..3) with the default gains, no
  // strings, no drain or leak, and the 28 default board modes as this fundamental's
  // bridge load.
  static UnisonGroup shell(std::size_t count, Hz base_frequency, SampleRate sample_rate);

  // The group of key `key_index` built from one string description. With prompt loss
  // rates the strings share a drain and the group gets its aftersound leak (a key
  // below index 12 then sounds its single string as two polarisations); otherwise
  // every string is built on its own. `weighing_skip` is the discarded start of the
  // leak's trial strikes (floor(0.01 fs) when absent). A drained group's slow rates
  // are designed for the detuning it will sound at: the unison spread `spread_cents`
  // that set_unison_spread will apply, or the detuning it is built with when absent.
  // Fails with the first string error, or with LossDesign when the leak's filter
  // cannot be designed.
  static std::expected<UnisonGroup, ParamError> create(std::size_t count, const StringConfig& config,
                                                       SampleRate sample_rate, std::size_t key_index,
                                                       std::optional<std::size_t> weighing_skip = std::nullopt,
                                                       std::optional<float> spread_cents = std::nullopt);

  // Every string built separately from `config` at its detuned frequency.
  static std::expected<UnisonGroup, ParamError> plain(std::size_t count, const StringConfig& config,
                                                      SampleRate sample_rate);
  // One string built with its drain and copied to every position; the plain
  // construction when the string yields no drain.
  static std::expected<UnisonGroup, ParamError> drained(std::size_t count, const StringConfig& config,
                                                        SampleRate sample_rate, std::size_t key_index,
                                                        std::size_t weighing_skip,
                                                        std::optional<float> spread_cents = std::nullopt);

  // The leak of a group under construction (its strings, loads and polarisation in
  // place): nothing when there is no aftersound to place, LossDesign when its filter
  // cannot be designed.
  static std::expected<std::optional<AftersoundLeak>, ParamError> leak_for(const UnisonGroup& group,
                                                                           const StringConfig& config,
                                                                           std::span<const double> omegas,
                                                                           SampleRate sample_rate,
                                                                           std::size_t weighing_skip);

  // Detunes the strings by the unison shape times min(spread, 50) cents; nothing for a
  // polarised or empty group.
  void set_unison_spread(float spread_cents);

  // ---- Striking and dampers ------------------------------------------------------
  // Every present string struck at `velocity` (0..1).
  void pluck(float velocity);
  // Soft pedal: every damper lifted, every string but the first struck (one string:
  // as pluck).
  void pluck_una_corda(float velocity);
  // The first string struck at `velocity`, the second at velocity * strike share.
  void pluck_polarised(float velocity);
  void set_damper_pressure(float pressure);
  void set_damper_strength(float strength);
  // Clears every string, the drain, the leak and the board resonators; tuning, dampers
  // and gains stay.
  void silence();

  // ---- Queries ---------------------------------------------------------------------
  // The largest string envelope (0 without strings).
  float envelope() const;
  // Every string's envelope below `threshold` (true without strings).
  bool is_silent(float threshold) const;
  // At least one string's damper is not engaged.
  bool is_receptive() const;

  // ---- One sample ------------------------------------------------------------------
  // The key's signal for one sample, exchanging bridge motion with the other keys
  // through `tap` at sample `sample` of the block.
  float process_with_tap(BridgeTap& tap, std::size_t sample);

  // ---- Setters (clamped; a string index above 2 or an absent string is ignored) -----
  void set_damping(float pole);
  void set_sustain(float sustain);
  void set_string_damping(std::size_t index, float pole);
  void set_string_sustain(std::size_t index, float sustain);
  void set_string_detune(std::size_t index, float cents);
  void set_string_hammer(std::size_t index, const HammerConfig& config);
  void set_string_inharmonicity(std::size_t index, float inharmonicity);
  void set_string_loop_zero_mix(std::size_t index, float zero_mix);
  void set_string_strike_position(std::size_t index, float position);
  // Coupling and load gains, clamped to the ranges of the engine's commands: local
  // [0, 0.95], global [0, 1], board load [0, 4] (NaN gives 0).
  void set_local_coupling_gain(float gain);
  void set_global_coupling_gain(float gain);
  void set_board_load_gain(float gain);

  // ---- Accessors -------------------------------------------------------------------
  std::size_t count() const { return count_; }
  // String `index`, or nothing when it is absent.
  const PluckedString* string(std::size_t index) const;
  PluckedString* string(std::size_t index);
  const BridgeLoad& board() const { return board_; }
  BridgeLoad& board() { return board_; }
  bool has_drain() const { return drain_.has_value(); }
  const std::optional<LossFir>& drain() const { return drain_; }
  bool has_leak() const { return leak_.has_value(); }
  const std::optional<AftersoundLeak>& leak() const { return leak_; }
  float local_coupling_gain() const { return local_coupling_gain_; }
  float global_coupling_gain() const { return global_coupling_gain_; }
  Hz base_frequency() const { return base_frequency_; }
  float board_load_gain() const { return board_load_gain_; }
  const std::array<float, kMaxStringsPerKey>& bridge_loads() const { return bridge_loads_; }
  float polarisation_strike_share() const { return polarisation_strike_share_; }
  bool polarised() const { return polarised_; }

 private:
  friend class UnisonLanes;

  // Runs `action` on every present string, in string order.
  template <class Action>
  void for_each_string(Action&& action) {
    for (auto& s : strings_)
      if (s) action(*s);
  }

  UnisonGroup(std::size_t count, Hz base_frequency, BridgeLoad board)
      : count_(count), board_(board), base_frequency_(base_frequency) {}

  void read_strings(std::array<StringSample, kMaxStringsPerKey>& samples, BridgeSum& sum);
  void read_drained(std::array<StringSample, kMaxStringsPerKey>& samples, BridgeSum& sum);

  std::array<std::optional<PluckedString>, kMaxStringsPerKey> strings_{};
  std::size_t count_ = 0;
  BridgeLoad board_;
  std::optional<LossFir> drain_;
  std::optional<AftersoundLeak> leak_;
  float local_coupling_gain_ = kDefaultLocalCouplingGain;
  float global_coupling_gain_ = kDefaultGlobalCouplingGain;
  Hz base_frequency_;
  float board_load_gain_ = kDefaultBoardLoadGain;
  std::array<float, kMaxStringsPerKey> bridge_loads_{1.0f, 1.0f, 1.0f};
  float polarisation_strike_share_ = kDefaultPolarisationStrikeShare;
  bool polarised_ = false;
};

// The group of a key as the engine builds it: constructed, then spread by the key's
// unison spread in cents.
std::expected<UnisonGroup, ParamError> tuned_unison(std::size_t count, const StringConfig& config,
                                                    SampleRate sample_rate, std::size_t key_index,
                                                    float spread_cents,
                                                    std::optional<std::size_t> weighing_skip = std::nullopt);

}  // namespace velmora::core
