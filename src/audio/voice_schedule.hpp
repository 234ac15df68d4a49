#pragma once
// Voice scheduling: which of the 88 key voices are computed in the next block.
//
// Each key is ranked by how much it matters to the listener. A held note outranks a
// released one, a released one outranks every silent listener, and a voice that ran
// in the last block keeps its place against an equal newcomer (a 25 % bonus), so the
// chosen set does not flicker. A silent key whose damper is lifted is still worth
// computing when it is harmonically related to something that sounds: its strings
// pick up sympathetic energy through the bridge. Its score is the sum of the
// sounding keys' weights times 1/(p q) for the simple ratio p:q their interval
// approximates (the lower the ratio, the more their partials coincide).
//
// At most `budget()` keys run. A key dropped from the running set is `evicted` for
// one block, in which it fades out instead of stopping with a click. Under every
// quality but `Full` the budget follows the measured load of the audio callback:
// a callback that uses more than 90 % of its buffer cuts the budget at once, a
// sustained high load shrinks it quickly, a low load grows it back slowly.
#include <array>
#include <cstddef>
#include <optional>
#include <variant>

#include "audio/quality.hpp"
#include "core/limits.hpp"

namespace velmora::audio {

// What one key's voice needs in the coming block.
struct VoiceDemand {
  // Silent with its dampers down: nothing to compute.
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  // Silent, but a damper is lifted, so the strings can pick up sympathetic energy.
  struct Listening {
    bool operator==(const Listening&) const = default;
  };
  // Audible. `envelope` is the key's largest string envelope; `held` means struck this
  // block, key down, or latched by the sostenuto pedal.
  struct Sounding {
    float envelope = 0.0f;
    bool held = false;
    bool operator==(const Sounding&) const = default;
  };
  using State = std::variant<Idle, Listening, Sounding>;

  State state{Idle{}};

  constexpr VoiceDemand() = default;
  constexpr VoiceDemand(Idle idle) : state(idle) {}
  constexpr VoiceDemand(Listening listening) : state(listening) {}
  constexpr VoiceDemand(Sounding sounding) : state(sounding) {}

  static constexpr VoiceDemand idle() { return VoiceDemand{Idle{}}; }
  static constexpr VoiceDemand listening() { return VoiceDemand{Listening{}}; }
  static constexpr VoiceDemand sounding(float envelope, bool held) {
    return VoiceDemand{Sounding{envelope, held}};
  }

  constexpr bool is_idle() const { return std::holds_alternative<Idle>(state); }
  constexpr bool is_listening() const { return std::holds_alternative<Listening>(state); }
  // The sounding data, or null for a silent key.
  constexpr const Sounding* sounding() const { return std::get_if<Sounding>(&state); }

  bool operator==(const VoiceDemand&) const = default;
};

using VoiceDemands = std::array<VoiceDemand, kKeyCount>;
using KeyScores = std::array<float, kKeyCount>;
using KeyFlags = std::array<bool, kKeyCount>;
// Harmonic affinity indexed by the distance between two keys in semitones.
using AffinityTable = std::array<float, kKeyCount>;

// Maps [0, +inf] onto [0, 1]: x / (x + 1), 1 at +inf, 0 for zero, negatives and NaN.
float squash(float x);

// How strongly a key excites listeners: 1 when held, the squashed envelope when
// released and still sounding, 0 when silent.
float sounding_weight(const VoiceDemand& demand);

// The affinity of two keys from their distance (0 for 88 semitones or more).
float affinity(const AffinityTable& table, std::size_t listener, std::size_t sounding);

// 1/(p q) at the distance of each simple frequency ratio p:q up to four octaves.
AffinityTable affinity_table();

// Sympathetic drive of a listening key: the affinity-weighted sum over all sounding keys.
float listener_score(std::size_t key, const VoiceDemands& demands, const AffinityTable& table);

// A key's rank, or nothing when it does not ask to run (idle, or a listener with no
// sounding relative). Held: 2 + squash(envelope); released: 1 + squash(envelope);
// listener: squash(listener_score).
std::optional<float> rank(std::size_t key, const VoiceDemands& demands, const AffinityTable& table);

class VoiceSchedule {
 public:
  explicit VoiceSchedule(Quality quality);

  // Changes the quality; the budget moves to the new ceiling, or, between two adaptive
  // qualities, never above the current budget. The smoothed load is kept.
  void set_quality(Quality quality);

  // Chooses the keys of the next block from the 88 demands and updates `running` and
  // `evicted`. Runs on the audio thread: no allocation.
  void plan(const VoiceDemands& demands);

  // Feeds back one callback's load (callback time / buffer duration) and the buffer's
  // duration in seconds; adapts the budget under every quality but `Full`.
  void report_load(float load, float buffer_seconds);

  // Scores of all keys (−1 for a key that does not ask); counts the keys that ask.
  KeyScores ranks(const VoiceDemands& demands);
  // The b-th largest score with b = budget(), or −1 when no more than b keys ask.
  float threshold(const KeyScores& scores) const;
  // Keys above the threshold in key order, then keys at the threshold in key order,
  // never more than budget() of them.
  KeyFlags choose(const KeyScores& scores) const;

  // The budget as a whole number of voices, 1 to 88.
  std::size_t budget() const;
  std::size_t running_count() const;
  bool was_evicted(std::size_t key) const { return key < kKeyCount && evicted_[key]; }
  bool is_running(std::size_t key) const { return key < kKeyCount && running_[key]; }

  Quality quality() const { return quality_; }
  // The budget before truncation (fractional while it adapts).
  float budget_voices() const { return budget_; }
  float smoothed_load() const { return smoothed_load_; }
  std::size_t asked() const { return asked_; }
  const KeyFlags& running() const { return running_; }
  const KeyFlags& evicted() const { return evicted_; }
  const AffinityTable& affinity() const { return affinity_; }

 private:
  Quality quality_;
  float budget_;
  float smoothed_load_ = 0.0f;
  std::size_t asked_ = 0;
  KeyFlags running_{};
  KeyFlags evicted_{};
  AffinityTable affinity_;
};

}  // namespace velmora::audio
