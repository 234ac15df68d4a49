#include "core/unison_lanes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/lanes.hpp"
#include "core/leak.hpp"
#include "core/limits.hpp"
#include "core/math.hpp"

namespace velmora::core {

namespace {

using lanes::flush;
using lanes::kLanes;
using lanes::Lanes;
using lanes::larger;
using lanes::magnitude;
using lanes::Mask;
using lanes::splat;

// What a lane keeps of one string's memory: the delay line and the loss FIR.
struct StringMemory {
  float* buffer = nullptr;
  std::size_t mask = 0;
  std::size_t write = 0;
  std::size_t whole = 0;
  LossFir* fir = nullptr;
};

// One string position of every lane: its per-block constants and its recursive state.
struct StringLanes {
  std::array<StringMemory, kLanes> memory{};
  // Fractional read.
  Lanes eta{};
  Lanes allpass{};
  // Loop filter: pole, (1 - pole) zero_mix, (1 - pole)(1 - zero_mix).
  Lanes pole{};
  Lanes feed_zero{};
  Lanes feed_rest{};
  Lanes filter_state{};
  Lanes filter_last{};
  // Bridge load weight; receptive lanes are -1.
  Lanes load{};
  Mask receptive{};
  // Dispersion: coefficient c, c^2 and 1 - c^2, pairs of sections and an odd one.
  Lanes c{};
  Lanes c2{};
  Lanes k{};
  Mask pairs{};
  Mask odd{};
  std::array<Lanes, kMaxDispersionSections> sections{};
  // Write half: loop gain and drive share, bridge gain, DC blocker and envelope.
  Lanes drive_share{};
  Lanes loop_gain{};
  Lanes bridge_gain{};
  Lanes dc_pole{};
  Lanes dc_in{};
  Lanes dc_out{};
  Lanes envelope{};
  Lanes envelope_decay{};
};

// One dispersion cascade per lane, each of its own length: stage p is section pair
// (2p, 2p+1) where the lane has more than p pairs, its odd last section where it has
// exactly p pairs and an odd count, and nothing elsewhere.
[[gnu::always_inline]] inline Lanes disperse(StringLanes& s, Lanes x, std::int32_t stages) {
  for (std::int32_t p = 0; p < stages; ++p) {
    const Mask pair_on = splat(p) < s.pairs;
    const Mask odd_on = (splat(p) == s.pairs) & s.odd;
    Lanes& first = s.sections[static_cast<std::size_t>(2 * p)];
    Lanes& second = s.sections[static_cast<std::size_t>(2 * p + 1)];
    const Lanes s0 = first;
    const Lanes s1 = second;
    // A pair of sections (DispersionCascade::process).
    const Lanes v0 = x - s.c * s0;
    const Lanes pair_first = flush(v0);
    const Lanes pair_second = flush((s.c * v0 + s0) - s.c * s1);
    const Lanes pair_out = s.c2 * x + s.k * (s.c * s0 + s1);
    // The odd last section.
    const Lanes odd_first = flush(x - s.c * s0);
    const Lanes odd_out = s.c * x + s.k * s0;
    first = pair_on ? pair_first : (odd_on ? odd_first : s0);
    second = pair_on ? pair_second : s1;
    x = pair_on ? pair_out : (odd_on ? odd_out : x);
  }
  return x;
}

}  // namespace

template <std::size_t Strings>
void UnisonLanes::run(std::span<const LaneKey> keys, std::size_t frames) {
  const std::size_t used = keys.size();
  std::array<StringLanes, Strings> strings{};
  std::array<LossFir*, kLanes> drains{};
  std::array<BridgeLoad*, kLanes> boards{};
  std::array<AftersoundLeak*, kLanes> leaks{};
  Lanes board_gain{};
  Lanes global_gain{};
  Lanes receptive_count{};
  Mask any_receptive{};
  std::int32_t stages = 0;

  for (std::size_t l = 0; l < used; ++l) {
    UnisonGroup& group = *keys[l].group;
    std::int32_t receptive = 0;
    for (std::size_t i = 0; i < Strings; ++i) {
      PluckedString& string = *group.strings_[i];
      StringLanes& s = strings[i];
      DelayLine& delay = string.delay_;
      s.memory[l] = StringMemory{.buffer = delay.buffer_.data(),
                                 .mask = delay.mask_,
                                 .write = delay.write_index_,
                                 .whole = string.read_whole_,
                                 .fir = &string.loss_fir_};
      s.eta[l] = string.read_eta_;
      s.allpass[l] = delay.allpass_state_;
      const LoopFilter& filter = string.loop_filter_;
      const float feed = 1.0f - filter.pole;
      s.pole[l] = filter.pole;
      s.feed_zero[l] = feed * filter.zero_mix;
      s.feed_rest[l] = feed * (1.0f - filter.zero_mix);
      s.filter_state[l] = filter.state;
      s.filter_last[l] = filter.last_input;
      s.load[l] = group.bridge_loads_[i];
      const bool lifted = !string.damper_engaged();
      s.receptive[l] = lifted ? -1 : 0;
      receptive += lifted ? 1 : 0;
      const DispersionCascade& cascade = string.dispersion_;
      const float c = cascade.design_.coefficient;
      const auto count = static_cast<std::int32_t>(cascade.design_.sections);
      s.c[l] = c;
      s.c2[l] = c * c;
      s.k[l] = 1.0f - c * c;
      s.pairs[l] = count / 2;
      s.odd[l] = (count & 1) != 0 ? -1 : 0;
      stages = std::max(stages, (count + 1) / 2);
      for (std::size_t j = 0; j < kMaxDispersionSections; ++j) s.sections[j][l] = cascade.sections_[j].state;
      s.drive_share[l] = string.drive_share_;
      s.loop_gain[l] = string.loop_gain_;
      s.bridge_gain[l] = string.contact_.bridge_gain;
      s.dc_pole[l] = string.dc_blocker_.pole;
      s.dc_in[l] = string.dc_blocker_.last_input;
      s.dc_out[l] = string.dc_blocker_.last_output;
      s.envelope[l] = string.envelope_;
      s.envelope_decay[l] = string.envelope_decay_;
    }
    receptive_count[l] = static_cast<float>(receptive);
    any_receptive[l] = receptive > 0 ? -1 : 0;
    drains[l] = &*group.drain_;
    boards[l] = &group.board_;
    leaks[l] = group.leak_ ? &*group.leak_ : nullptr;
    board_gain[l] = group.board_load_gain_;
    global_gain[l] = group.global_coupling_gain_;
  }

  // The loops over lanes below that cannot run as vectors (the delay lines, FIRs,
  // boards and taps are each lane's own) are unrolled in full, at most kLanes steps
  // that stop after the last used lane: each lane's result then goes straight into its
  // place in a vector register rather than through memory.
  for (std::size_t n = 0; n < frames; ++n) {
    // Read half: the fractional reads and the loop filters.
    std::array<Lanes, Strings> tap{};
    std::array<Lanes, Strings> filtered{};
    for (std::size_t i = 0; i < Strings; ++i) {
      StringLanes& s = strings[i];
      Lanes newer{};
      Lanes older{};
#pragma GCC unroll 8
      for (std::size_t l = 0; l < kLanes && l < used; ++l) {
        const StringMemory& m = s.memory[l];
        newer[l] = m.buffer[(m.write - m.whole) & m.mask];
        older[l] = m.buffer[(m.write - m.whole - 1) & m.mask];
      }
      tap[i] = (s.eta * newer + older) - s.eta * s.allpass;
      s.allpass = flush(tap[i]);
    }
    for (std::size_t i = 0; i < Strings; ++i) {
      StringLanes& s = strings[i];
      const Lanes rest = s.pole * s.filter_state + s.feed_zero * s.filter_last;
      s.filter_last = tap[i];
      const Lanes y = s.feed_rest * tap[i] + rest;
      s.filter_state = flush(y);
      filtered[i] = y;
    }

    // The receptive strings' motion along their loads, through the drain.
    Lanes along{};
    Lanes load_energy{};
    for (std::size_t i = 0; i < Strings; ++i) {
      const StringLanes& s = strings[i];
      along = s.receptive ? along + filtered[i] * s.load : along;
      load_energy = s.receptive ? load_energy + s.load * s.load : load_energy;
    }
    const Lanes x = load_energy <= Lanes{} ? Lanes{} : along / load_energy;
    Lanes drained{};
#pragma GCC unroll 8
    for (std::size_t l = 0; l < kLanes && l < used; ++l) drained[l] = drains[l]->process(x[l]);

    // Loss FIRs, the drain's share and the dispersion; the bridge's motion.
    std::array<Lanes, Strings> dispersed{};
    Lanes plain{};
    for (std::size_t i = 0; i < Strings; ++i) {
      StringLanes& s = strings[i];
      Lanes shaped{};
#pragma GCC unroll 8
      for (std::size_t l = 0; l < kLanes && l < used; ++l) shaped[l] = s.memory[l].fir->process(filtered[i][l]);
      const Lanes added = s.receptive ? s.load * drained : Lanes{};
      dispersed[i] = disperse(s, shaped + added, stages);
      plain = s.receptive ? plain + dispersed[i] : plain;
    }
    const Lanes mean = any_receptive ? plain / receptive_count : Lanes{};

    // The board's answer and the other keys' motion, key by key; then the drive,
    // unison::junction_gain(g, contributors) * others - board * board gain, in lanes.
    Lanes board{};
    Lanes others{};
    Lanes contributors{};
#pragma GCC unroll 8
    for (std::size_t l = 0; l < kLanes && l < used; ++l) {
      const float m = mean[l];
      if (board_gain[l] > 0.0f) {
        board[l] = boards[l]->process(clamp_or_low(m, -unison::kBridgeLimit, unison::kBridgeLimit));
      }
      if (any_receptive[l] != 0) {
        const BridgeReadback readback = keys[l].tap->exchange(n, m);
        others[l] = readback.others;
        contributors[l] = static_cast<float>(readback.contributors);
      }
    }
    const Lanes junction = 0.9f * global_gain / (contributors * global_gain + 0.9f);
    const Lanes drive = (any_receptive ? junction * others : Lanes{}) - board * board_gain;

    // Write half: back into the loops, out through the DC blockers.
    std::array<Lanes, Strings> outs{};
    Lanes y{};
    for (std::size_t i = 0; i < Strings; ++i) {
      StringLanes& s = strings[i];
      const Lanes feedback = s.receptive ? drive : Lanes{};
      const Lanes loop_input = (dispersed[i] + s.drive_share * feedback) * s.loop_gain;
      const Lanes written = flush(loop_input - Lanes{});
#pragma GCC unroll 8
      for (std::size_t l = 0; l < kLanes && l < used; ++l) {
        StringMemory& m = s.memory[l];
        m.write = (m.write + 1) & m.mask;
        m.buffer[m.write] = written[l];
      }
      const Lanes bridge = tap[i] * s.bridge_gain;
      const Lanes out = s.dc_pole * s.dc_out + (bridge - s.dc_in);
      s.dc_in = bridge;
      s.dc_out = flush(out);
      s.envelope = flush(larger(magnitude(out), s.envelope * s.envelope_decay));
      outs[i] = out;
      y = y + out;
    }
#pragma GCC unroll 8
    for (std::size_t l = 0; l < kLanes && l < used; ++l) {
      float signal = y[l];
      if (leaks[l] != nullptr) {
        std::array<float, kMaxStringsPerKey> key_outs{};
        for (std::size_t i = 0; i < Strings; ++i) key_outs[i] = outs[i][l];
        signal += leaks[l]->process(key_outs);
      }
      keys[l].out[n] = signal;
    }
  }

  for (std::size_t l = 0; l < used; ++l) {
    UnisonGroup& group = *keys[l].group;
    for (std::size_t i = 0; i < Strings; ++i) {
      PluckedString& string = *group.strings_[i];
      const StringLanes& s = strings[i];
      string.delay_.write_index_ = s.memory[l].write;
      string.delay_.allpass_state_ = s.allpass[l];
      string.loop_filter_.state = s.filter_state[l];
      string.loop_filter_.last_input = s.filter_last[l];
      for (std::size_t j = 0; j < kMaxDispersionSections; ++j) string.dispersion_.sections_[j].state = s.sections[j][l];
      string.dc_blocker_.last_input = s.dc_in[l];
      string.dc_blocker_.last_output = s.dc_out[l];
      string.envelope_ = s.envelope[l];
      if (frames > 0) string.strike_carry_ = 0.0f;
    }
  }
}

bool UnisonLanes::fits(const UnisonGroup& group) {
  if (!group.drain_ || group.count_ < 1 || group.count_ > kMaxStringsPerKey) return false;
  for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
    const auto& string = group.strings_[i];
    if (string.has_value() != (i < group.count_)) return false;
    if (!string) continue;
    if (string->junction_.steps_left > 0) return false;
    if (string->dispersion_.design_.sections > kMaxDispersionSections) return false;
  }
  return true;
}

bool UnisonLanes::process(std::span<const LaneKey> keys, std::size_t frames) {
  if (keys.empty() || keys.size() > kLanes || frames > kBlockFrames) return false;
  const std::size_t count = keys.front().group == nullptr ? 0 : keys.front().group->count_;
  for (const LaneKey& key : keys) {
    if (key.group == nullptr || key.tap == nullptr || key.out == nullptr) return false;
    if (key.group->count_ != count || !fits(*key.group)) return false;
  }
  switch (count) {
    case 1:
      run<1>(keys, frames);
      return true;
    case 2:
      run<2>(keys, frames);
      return true;
    case 3:
      run<3>(keys, frames);
      return true;
    default:
      return false;
  }
}

}  // namespace velmora::core
