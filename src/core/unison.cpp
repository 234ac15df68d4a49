#include "core/unison.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/math.hpp"

namespace velmora::core {

namespace unison {
namespace {

constexpr std::array<float, 2> kTwoStringShape{-0.5f, 0.5f};
constexpr std::array<float, 3> kThreeStringShape{-0.6f, 0.25f, 0.4f};
constexpr std::array<float, 2> kTwoStringLoads{1.2f, 0.8f};
constexpr std::array<float, 3> kThreeStringLoads{1.35f, 0.9f, 0.75f};

template <std::size_t N>
float table_entry(const std::array<float, N>& table, std::size_t position, float otherwise) {
  return position < N ? table[position] : otherwise;
}

}  // namespace

float detune_cents(std::size_t count, std::size_t position) {
  switch (count) {
    case 2: return table_entry(kTwoStringShape, position, 0.0f);
    case 3: return table_entry(kThreeStringShape, position, 0.0f);
    default: return 0.0f;
  }
}

float bridge_load_for(std::size_t count, std::size_t position) {
  switch (count) {
    case 2: return table_entry(kTwoStringLoads, position, 1.0f);
    case 3: return table_entry(kThreeStringLoads, position, 1.0f);
    default: return 1.0f;
  }
}

Hz detune(Hz base, float cents) {
  const auto moved = Hz::create(base.get() * std::exp2(cents / 1200.0f));
  return moved ? *moved : base;
}

float junction_gain(float gain, std::uint32_t contributors) {
  return 0.9f * gain / (static_cast<float>(contributors) * gain + 0.9f);
}

}  // namespace unison

std::size_t unison_count_for_key_index(std::size_t key_index) {
  if (key_index < unison::kFirstUnpolarisedKeyIndex) return 1;
  if (key_index < unison::kFirstTrichordKeyIndex) return 2;
  return 3;
}

namespace {

// Drained construction: the share of the velocity the second polarisation gets, the
// load it puts on the bridge and how far the loads of a unison spread apart.
constexpr float kPolarisationDetuneCents = 0.2f;
constexpr float kDefaultPolarisationLoad = 0.2f;
constexpr float kDefaultLoadSpread = 1.0f;
// Built strings are detuned by half the unison shape until the key's spread arrives.
constexpr float kBuiltDetuneScale = 0.5f;
// Bounds of the bridge motion fed to the board load.
constexpr float kBridgeLimit = 1e6f;
// The widest local coupling the loop stays stable with, and the widest global
// coupling and board load the engine allows.
constexpr float kMaxLocalCoupling = 0.95f;
constexpr float kMaxGlobalCoupling = 1.0f;
constexpr float kMaxBoardLoadGain = 4.0f;

float finite_clamp(float x, float low, float high, float otherwise) {
  return std::isfinite(x) ? std::clamp(x, low, high) : otherwise;
}

}  // namespace

UnisonGroup UnisonGroup::shell(std::size_t count, Hz base_frequency, SampleRate sample_rate) {
  const std::size_t n = std::clamp<std::size_t>(count, 1, kMaxStringsPerKey);
  return UnisonGroup(n, base_frequency, BridgeLoad::create(base_frequency.get(), sample_rate));
}

std::expected<UnisonGroup, ParamError> UnisonGroup::create(std::size_t count, const StringConfig& config,
                                                           SampleRate sample_rate, std::size_t key_index,
                                                           std::optional<std::size_t> weighing_skip) {
  if (config.prompt_loss.is_none()) return plain(count, config, sample_rate);
  return drained(count, config, sample_rate, key_index,
                 weighing_skip.value_or(leak::Weighing::skip_for(sample_rate)));
}

std::expected<UnisonGroup, ParamError> UnisonGroup::plain(std::size_t count, const StringConfig& config,
                                                          SampleRate sample_rate) {
  UnisonGroup group = shell(count, config.frequency, sample_rate);
  for (std::size_t i = 0; i < group.count_; ++i) {
    StringConfig detuned = config;
    detuned.frequency =
        unison::detune(config.frequency, unison::detune_cents(group.count_, i) * kBuiltDetuneScale);
    auto string = PluckedString::create(detuned, sample_rate);
    if (!string) return std::unexpected(string.error());
    group.strings_[i].emplace(std::move(*string));
    group.bridge_loads_[i] = unison::bridge_load_for(group.count_, i);
  }
  return group;
}

std::expected<UnisonGroup, ParamError> UnisonGroup::drained(std::size_t count, const StringConfig& config,
                                                            SampleRate sample_rate, std::size_t key_index,
                                                            std::size_t weighing_skip) {
  auto built = PluckedString::with_drain(config, sample_rate);
  if (!built) return std::unexpected(built.error());
  if (!built->drain) return plain(count, config, sample_rate);

  const Aftersound& after = config.aftersound;
  const bool polarised = key_index < unison::kFirstUnpolarisedKeyIndex;
  UnisonGroup group = shell(polarised ? 2 : count, config.frequency, sample_rate);
  group.drain_ = built->drain->fir;
  group.polarised_ = polarised;
  group.polarisation_strike_share_ =
      finite_clamp(after.polarisation_strike_share, 0.0f, 1.0f, kDefaultPolarisationStrikeShare);

  const std::size_t table = key_index < unison::kFirstTrichordKeyIndex ? 2 : 3;
  const float spread = finite_clamp(after.load_spread, 0.0f, 3.0f, kDefaultLoadSpread);
  for (std::size_t i = 0; i < group.count_; ++i) {
    float cents = 0.0f;
    float load = 1.0f;
    if (polarised) {
      if (i == 1) {
        cents = kPolarisationDetuneCents;
        load = finite_clamp(after.polarisation_load, 0.01f, 1.0f, kDefaultPolarisationLoad);
      }
    } else {
      cents = unison::detune_cents(table, i) * kBuiltDetuneScale;
      load = 1.0f + (unison::bridge_load_for(table, i) - 1.0f) * spread;
    }
    PluckedString& string = group.strings_[i].emplace(built->string);
    string.set_frequency(unison::detune(config.frequency, cents));
    group.bridge_loads_[i] = load;
  }

  auto leak = leak_for(group, config, built->drain->omegas, sample_rate, weighing_skip);
  if (!leak) return std::unexpected(leak.error());
  group.leak_ = std::move(*leak);
  return group;
}

std::expected<std::optional<AftersoundLeak>, ParamError> UnisonGroup::leak_for(const UnisonGroup& group,
                                                                               const StringConfig& config,
                                                                               std::span<const double> omegas,
                                                                               SampleRate sample_rate,
                                                                               std::size_t weighing_skip) {
  const float period = sample_rate / config.frequency.get();
  const leak::Weighing weighing = leak::Weighing::of(period, weighing_skip);

  float share = 1.0f;
  if (group.polarised_ && group.strings_[0] && group.strings_[1]) {
    share = leak::struck_share(*group.strings_[0], *group.strings_[1], weighing, group.polarisation_strike_share_);
  }
  const leak::Strings strings{group.count_, group.bridge_loads_, {1.0f, share, 1.0f}};
  auto built = leak::build(config.aftersound.drops_db, strings, leak::Modes{omegas, period});
  if (!built) return std::unexpected(ParamError{ParamError::LossDesign{config.frequency.get(), built.error()}});
  return std::move(*built);
}

void UnisonGroup::set_unison_spread(float spread_cents) {
  if (polarised_) return;
  if (std::none_of(strings_.begin(), strings_.end(), [](const auto& s) { return s.has_value(); })) return;
  const float spread = std::min(spread_cents, unison::kMaxSpreadCents);
  for (std::size_t i = 0; i < count_; ++i) set_string_detune(i, unison::detune_cents(count_, i) * spread);
}

// ---- Striking and dampers --------------------------------------------------------------

void UnisonGroup::pluck(float velocity) {
  for_each_string([&](PluckedString& s) { s.pluck(velocity); });
}

void UnisonGroup::pluck_una_corda(float velocity) {
  const auto present = std::count_if(strings_.begin(), strings_.end(), [](const auto& s) { return s.has_value(); });
  if (present == 1) {
    pluck(velocity);
    return;
  }
  bool first = true;
  for (auto& s : strings_) {
    if (!s) continue;
    s->set_damper_pressure(0.0f);
    if (!first) s->pluck(velocity);
    first = false;
  }
}

void UnisonGroup::pluck_polarised(float velocity) {
  std::size_t struck = 0;
  for (auto& s : strings_) {
    if (!s) continue;
    s->pluck(struck == 0 ? velocity : velocity * polarisation_strike_share_);
    if (++struck == 2) break;
  }
}

void UnisonGroup::set_damper_pressure(float pressure) {
  for_each_string([&](PluckedString& s) { s.set_damper_pressure(pressure); });
}

void UnisonGroup::set_damper_strength(float strength) {
  for_each_string([&](PluckedString& s) { s.set_damper_strength(strength); });
}

void UnisonGroup::silence() {
  for_each_string([&](PluckedString& s) { s.silence(); });
  if (drain_) drain_->reset();
  if (leak_) leak_->reset();
  board_.reset();
}

// ---- Queries ---------------------------------------------------------------------------

float UnisonGroup::envelope() const {
  float largest = 0.0f;
  for (const auto& s : strings_) {
    if (s) largest = std::max(largest, s->envelope());
  }
  return largest;
}

bool UnisonGroup::is_silent(float threshold) const {
  return std::all_of(strings_.begin(), strings_.end(),
                     [threshold](const auto& s) { return !s || s->envelope() < threshold; });
}

bool UnisonGroup::is_receptive() const {
  return std::any_of(strings_.begin(), strings_.end(), [](const auto& s) { return s && !s->damper_engaged(); });
}

// ---- One sample ------------------------------------------------------------------------

void UnisonGroup::read_strings(std::array<StringSample, kMaxStringsPerKey>& samples, BridgeSum& sum) {
  // Stage by stage over the strings: each string's arithmetic is unchanged, and the
  // strings' independent filter chains can overlap.
  std::array<float, kMaxStringsPerKey> filtered{};
  for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
    auto& s = strings_[i];
    if (!s) continue;
    samples[i].tap = s->read_bridge_tap();
  }
  for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
    auto& s = strings_[i];
    if (!s) continue;
    filtered[i] = s->filter_tap(samples[i].tap);
  }
  for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
    auto& s = strings_[i];
    if (!s) continue;
    samples[i].dispersed = s->shape_and_disperse(filtered[i], 0.0f);
    samples[i].load = bridge_loads_[i];
    samples[i].receptive = !s->damper_engaged();
    if (samples[i].receptive) sum.add(samples[i]);
  }
}

void UnisonGroup::read_drained(std::array<StringSample, kMaxStringsPerKey>& samples, BridgeSum& sum) {
  // The common motion of the receptive strings along their loads goes through the
  // drain once and is handed back to each string in proportion to its load.
  std::array<float, kMaxStringsPerKey> filtered{};
  float along = 0.0f;
  float load_energy = 0.0f;
  for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
    auto& s = strings_[i];
    if (!s) continue;
    samples[i].tap = s->read_bridge_tap();
  }
  for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
    auto& s = strings_[i];
    if (!s) continue;
    filtered[i] = s->filter_tap(samples[i].tap);
    const float load = bridge_loads_[i];
    samples[i].load = load;
    samples[i].receptive = !s->damper_engaged();
    if (samples[i].receptive) {
      along += filtered[i] * load;
      load_energy += load * load;
    }
  }
  const float x = load_energy <= 0.0f ? 0.0f : along / load_energy;
  const float d = drain_->process(x);
  for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
    auto& s = strings_[i];
    if (!s) continue;
    StringSample& sample = samples[i];
    sample.dispersed = s->shape_and_disperse(filtered[i], sample.receptive ? sample.load * d : 0.0f);
    if (sample.receptive) sum.add(sample);
  }
}

float UnisonGroup::process_with_tap(BridgeTap& tap, std::size_t sample) {
  std::array<StringSample, kMaxStringsPerKey> samples{};
  BridgeSum sum;
  if (drain_) {
    read_drained(samples, sum);
  } else {
    read_strings(samples, sum);
  }

  const float m = sum.mean();
  float board = 0.0f;
  if (board_load_gain_ > 0.0f) board = board_.process(clamp_or_low(m, -kBridgeLimit, kBridgeLimit));

  float drive = 0.0f;
  if (sum.receptive_count > 0) {
    const BridgeReadback others = tap.exchange(sample, m);
    drive = unison::junction_gain(global_coupling_gain_, others.contributors) * others.others;
  }
  // The board pushes back against the bridge's motion.
  drive -= board * board_load_gain_;

  std::array<float, kMaxStringsPerKey> outs{};
  float y = 0.0f;
  if (drain_) {
    for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
      auto& s = strings_[i];
      if (!s) continue;
      const StringSample& in = samples[i];
      outs[i] = s->write_mixed_feedback(in.tap, in.dispersed, in.receptive ? drive : 0.0f).output;
      y += outs[i];
    }
  } else {
    // Spare the slow modes: what a string carries across the common motion is given
    // back part of the broadband loss, so motion across the loads decays more slowly.
    const float p = sum.prompt_motion();
    const float c = clamp_or_low(local_coupling_gain_, 0.0f, kMaxLocalCoupling);
    for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
      auto& s = strings_[i];
      if (!s) continue;
      const StringSample& in = samples[i];
      float mixed = in.dispersed;
      const float sustain = s->sustain();
      if (in.receptive && sustain > 0.0f) {
        mixed = in.dispersed + (in.dispersed - in.load * p) * ((1.0f - sustain) * c / sustain);
      }
      outs[i] = s->write_mixed_feedback(in.tap, mixed, in.receptive ? drive : 0.0f).output;
      y += outs[i];
    }
  }
  if (leak_) y += leak_->process(outs);
  return y;
}

// ---- Setters ---------------------------------------------------------------------------

void UnisonGroup::set_local_coupling_gain(float gain) {
  local_coupling_gain_ = clamp_or_low(gain, 0.0f, kMaxLocalCoupling);
}

void UnisonGroup::set_global_coupling_gain(float gain) {
  global_coupling_gain_ = clamp_or_low(gain, 0.0f, kMaxGlobalCoupling);
}

void UnisonGroup::set_board_load_gain(float gain) { board_load_gain_ = clamp_or_low(gain, 0.0f, kMaxBoardLoadGain); }

void UnisonGroup::set_damping(float pole) {
  for_each_string([&](PluckedString& s) { s.set_damping(pole); });
}

void UnisonGroup::set_sustain(float sustain) {
  for_each_string([&](PluckedString& s) { s.set_sustain(sustain); });
}

const PluckedString* UnisonGroup::string(std::size_t index) const {
  if (index >= kMaxStringsPerKey || !strings_[index]) return nullptr;
  return &*strings_[index];
}

PluckedString* UnisonGroup::string(std::size_t index) {
  if (index >= kMaxStringsPerKey || !strings_[index]) return nullptr;
  return &*strings_[index];
}

void UnisonGroup::set_string_damping(std::size_t index, float pole) {
  if (auto* s = string(index)) s->set_damping(pole);
}

void UnisonGroup::set_string_sustain(std::size_t index, float sustain) {
  if (auto* s = string(index)) s->set_sustain(sustain);
}

void UnisonGroup::set_string_detune(std::size_t index, float cents) {
  if (auto* s = string(index)) s->set_frequency(unison::detune(base_frequency_, cents));
}

void UnisonGroup::set_string_hammer(std::size_t index, const HammerConfig& config) {
  if (auto* s = string(index)) s->set_hammer(config);
}

void UnisonGroup::set_string_inharmonicity(std::size_t index, float inharmonicity) {
  if (auto* s = string(index)) s->set_inharmonicity(inharmonicity);
}

void UnisonGroup::set_string_loop_zero_mix(std::size_t index, float zero_mix) {
  if (auto* s = string(index)) s->set_loop_zero_mix(zero_mix);
}

void UnisonGroup::set_string_strike_position(std::size_t index, float position) {
  if (auto* s = string(index)) s->set_strike_position(position);
}

std::expected<UnisonGroup, ParamError> tuned_unison(std::size_t count, const StringConfig& config,
                                                    SampleRate sample_rate, std::size_t key_index,
                                                    float spread_cents, std::optional<std::size_t> weighing_skip) {
  auto group = UnisonGroup::create(count, config, sample_rate, key_index, weighing_skip);
  if (group) group->set_unison_spread(spread_cents);
  return group;
}

}  // namespace velmora::core
