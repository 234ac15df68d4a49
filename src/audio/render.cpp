/*
 * Renders the engine's sound block by block. process_stereo_chunk zeroes the chunk and mixes the
 * voices onto it. Then, by stage, it stops at the dry bridge mix, runs the frame-by-frame chain,
 * or runs the block-wise chain up to the limiter. mix_voices collects each key's demand and lets
 * the schedule plan which voices run. It prepares and dispatches those voices to the pool, packed
 * into lanes when that is enabled, pans their outputs into the mix and reports the listeners left
 * out to the bridge. Longer renders are split into chunks of at most 128 frames.
 */
#include "audio/render.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "audio/engine.hpp"
#include "audio/limiter.hpp"
#include "core/limits.hpp"
#include "core/math.hpp"

namespace velmora::audio {

// Pans linearly from 0.5 for key 0 to -0.5 for the top key.
float pan_for_key(std::size_t key_index) {
  return 0.5f * (1.0f - 2.0f * static_cast<float>(key_index) / static_cast<float>(kKeyCount - 1));
}

// Held, sostenuto-latched or just-struck voices sound with the second argument true. Otherwise an
// envelope at or above kSilentEnvelope sounds with it false, a receptive group listens, and
// anything else is idle.
VoiceDemand demand_of(const Voice& voice, bool fresh_strike) {
  if (!voice.strings) return VoiceDemand::idle();
  const core::UnisonGroup& group = *voice.strings;
  const float envelope = group.envelope();
  // A key struck and released within one block still runs that block.
  if (fresh_strike || voice.held || voice.sostenuto_latched) return VoiceDemand::sounding(envelope, true);
  if (envelope >= kSilentEnvelope) return VoiceDemand::sounding(envelope, false);
  // Silent, but a lifted damper lets the strings pick up what the bridge brings.
  return group.is_receptive() ? VoiceDemand::listening() : VoiceDemand::idle();
}

// Sets at_rest so that prepare_voices does not repeat this work on later blocks.
void bring_to_rest(Voice& voice) {
  if (voice.strings) voice.strings->silence();
  voice.phantom.reset();
  voice.duplex.reset();
  voice.at_rest = true;
}

// ---- One block -----------------------------------------------------------------------------

void Engine::process_stereo_chunk(std::span<float> left, std::span<float> right, RenderStage stage) {
  // The whole buffers are zeroed, but only the first 128 frames at most are rendered, so any
  // frames past that come back silent.
  std::ranges::fill(left, 0.0f);
  std::ranges::fill(right, 0.0f);
  const std::size_t frames = std::min({left.size(), right.size(), kBlockFrames});
  // An empty chunk is no block: the voices, the bus and the schedule stay as they are.
  if (frames == 0) return;
  const std::span<float> l = left.first(frames);
  const std::span<float> r = right.first(frames);
  mix_voices(l, r);
  // The Bridge stage returns the dry voice mix. Output takes the block-wise chain, and any other
  // stage takes radiate_to frame by frame, which stops before gain and limiting.
  if (stage == RenderStage::Bridge) return;
  if (stage == RenderStage::Output) {
    radiate_and_limit(l, r);
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    const auto [out_left, out_right] = radiate_to(l[i], r[i], stage);
    l[i] = out_left;
    r[i] = out_right;
  }
}

void Engine::mix_voices(std::span<float> left, std::span<float> right) {
  const std::size_t frames = std::min({left.size(), right.size(), kBlockFrames});
  if (frames == 0) return;
  // The bridge starts its block before prepare_voices opens any tap on it.
  bridge_.begin_block();
  reclaim_voices();

  VoiceDemands demands;
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    const auto& job = voices_.slots[key];
    // An empty slot counts as idle. Fresh strikes are read here and cleared after planning, so
    // each one counts for a single block.
    demands[key] = job ? demand_of(job->voice, fresh_strikes_[key]) : VoiceDemand::idle();
  }
  schedule_.plan(demands);
  fresh_strikes_.fill(false);

  const auto [run, count] = prepare_voices(frames);
  if (count > 0) {
    // Keys whose strings fit run in lanes, packed into as many jobs as there are
    // threads to run them (at most a full set of lanes each). Live workers get twice as
    // many, smaller jobs: a worker the system holds up past the block's deadline then
    // makes fewer voices late.
    KeyFlags dispatched = run;
    if (voice_lanes_) {
      const std::size_t threads = pool_.worker_count() + 1;
      const std::size_t jobs = pool_.worker_count() > 0 && pool_.pace() == Pace::Live ? 2 * threads : threads;
      // Lanes per job come from a ceiling division. Example: 3 live workers give 4 threads and 8
      // jobs, so 10 voices take ceil(10/8) = 2 lanes each.
      pack_lanes(voices_, dispatched, (count + jobs - 1) / jobs);
    }
    // The last argument is the block's length in seconds: 128 frames at 48000 Hz give about 2.67
    // ms.
    pool_.run_block(voices_.slots, dispatched, static_cast<float>(frames) / sample_rate_hertz_);
    unpack_lanes(voices_);
  }
  gather_voices(run, left.first(frames), right.first(frames));

  // Listeners that did not run still share the bridge's coupling with the rest.
  std::uint32_t silent_listeners = 0;
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    // A listening key that the schedule did not run is counted here, not computed.
    if (demands[key].is_listening() && !run[key]) ++silent_listeners;
  }
  bridge_.add_silent_listeners(silent_listeners);
}

// A key runs when the schedule runs it or has just evicted it; an evicted voice runs one more
// block marked as fading. A voice that is not run is brought to rest once, while it is not yet at
// rest.
std::pair<KeyFlags, std::size_t> Engine::prepare_voices(std::size_t frames) {
  const std::size_t block = std::min(frames, kBlockFrames);
  KeyFlags run{};
  std::size_t count = 0;
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    auto& job = voices_.slots[key];
    if (!job) continue;
    const bool evicted = schedule_.was_evicted(key);
    if (schedule_.is_running(key) || evicted) {
      job->fading = evicted;
      job->frames = block;
      bridge_.open_tap(job->tap, key);
      run[key] = true;
      ++count;
    } else if (!job->voice.at_rest) {
      bring_to_rest(job->voice);
    }
  }
  return {run, count};
}

void Engine::gather_voices(const KeyFlags& run, std::span<float> left, std::span<float> right) {
  const std::size_t room = std::min(left.size(), right.size());
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    if (!run[key]) continue;
    auto& job = voices_.slots[key];
    if (!job) continue;  // still out on a late worker: skipped for this block
    bridge_.close_tap(job->tap, key);
    // A frame count outside 1..128 skips the mix, but the tap was still closed; at most
    // min(frames, room) samples are added.
    if (job->frames >= 1 && job->frames <= kBlockFrames) {
      const std::size_t frames = std::min(job->frames, room);
      // Example: pan 0.5 gives gains of 1.5 left and 0.5 right. The two gains always sum to 2.
      const float to_left = 1.0f + job->voice.pan;
      const float to_right = 1.0f - job->voice.pan;
      const float* out = job->out.data();
      float* l = left.data();
      float* r = right.data();
      for (std::size_t i = 0; i < frames; ++i) {
        l[i] += to_left * out[i];
        r[i] += to_right * out[i];
      }
    }
    // An evicted voice is silenced only after its fading block has been mixed.
    if (schedule_.was_evicted(key) && !job->voice.at_rest) bring_to_rest(job->voice);
  }
}

// ---- The shared chain ----------------------------------------------------------------------

std::pair<float, float> Engine::radiate_to(float left, float right, RenderStage stage) {
  // Per frame, the action thumps plus the bounded mid signal drive the soundboard. The board, body
  // and direct string sound are then summed and passed through radiation, tone and the optional
  // room.
  const float thumps = action_.next_sample();
  const float drive = core::clamp_or_low(thumps + (left + right) * 0.5f, -kBoardDriveBound, kBoardDriveBound);
  const auto [board_left, board_right] = soundboard_.process_stereo(drive);
  const auto [body_left, body_right] = body_.process(left, right);
  const float pre_left = soundboard_mix_gain_ * board_left + kDirectStringGain * left + body_left;
  const float pre_right = body_right + kDirectStringGain * right + soundboard_mix_gain_ * board_right;
  const auto [radiated_left, radiated_right] = radiation_.process(pre_left, pre_right);
  const auto [toned_left, toned_right] = tone_.process(radiated_left, radiated_right);
  float room_left = 0.0f;
  float room_right = 0.0f;
  // The room runs only with a positive mix, so a zero mix leaves its state untouched.
  if (room_.mix() > 0.0f) {
    // A non-number passes the bound and is silenced by the room's own input check.
    const float mono = std::clamp((toned_left + toned_right) * 0.5f, -kBoardDriveBound, kBoardDriveBound);
    std::tie(room_left, room_right) = room_.process(mono);
  }
  const float wet_left = toned_left + room_left;
  const float wet_right = toned_right + room_right;
  // Stages before Output return the wet signal without master gain or limiting.
  if (stage != RenderStage::Output) return {wet_left, wet_right};
  return {soft_limit(wet_left * master_gain_, limiter_threshold_),
          soft_limit(wet_right * master_gain_, limiter_threshold_)};
}

// The frame-by-frame chain through the limiter; radiate_and_limit gives the same samples block by
// block.
std::pair<float, float> Engine::radiate(float left, float right) { return radiate_to(left, right, RenderStage::Output); }

void Engine::radiate_and_limit(std::span<float> left, std::span<float> right) {
  const std::size_t frames = std::min(left.size(), right.size());
  // Longer spans are cut into 128-frame pieces so that they fit the stack arrays; 300 frames go as
  // 128, 128 and 44.
  for (std::size_t start = 0; start < frames; start += kBlockFrames) {
    const std::size_t n = std::min(kBlockFrames, frames - start);
    float* l = left.data() + start;
    float* r = right.data() + start;
    // Stage by stage over the block, so that each part keeps its coefficients and
    // states in registers for the whole block. Every stage is a causal filter with
    // state of its own, so the result is the frame-by-frame chain's (`radiate`).
    alignas(64) std::array<float, kBlockFrames> wet_left;
    alignas(64) std::array<float, kBlockFrames> wet_right;
    for (std::size_t i = 0; i < n; ++i) {
      const float thumps = action_.next_sample();
      const float drive = core::clamp_or_low(thumps + (l[i] + r[i]) * 0.5f, -kBoardDriveBound, kBoardDriveBound);
      const auto [board_left, board_right] = soundboard_.process_stereo(drive);
      const auto [body_left, body_right] = body_.process(l[i], r[i]);
      wet_left[i] = soundboard_mix_gain_ * board_left + kDirectStringGain * l[i] + body_left;
      wet_right[i] = body_right + kDirectStringGain * r[i] + soundboard_mix_gain_ * board_right;
    }
    const std::span<float> toned_left(wet_left.data(), n);
    const std::span<float> toned_right(wet_right.data(), n);
    // Radiation and tone filter the wet arrays in place, so these spans alias wet_left and
    // wet_right.
    radiation_.process(toned_left, toned_right);
    tone_.process(toned_left, toned_right);
    // Zeroed, so that with the room off its contribution is silence.
    alignas(64) std::array<float, kBlockFrames> room_left{};
    alignas(64) std::array<float, kBlockFrames> room_right{};
    if (room_.mix() > 0.0f) {
      alignas(64) std::array<float, kBlockFrames> mono;
      for (std::size_t i = 0; i < n; ++i) {
        mono[i] = std::clamp((wet_left[i] + wet_right[i]) * 0.5f, -kBoardDriveBound, kBoardDriveBound);
      }
      room_.process(std::span<const float>(mono.data(), n), std::span<float>(room_left.data(), n),
                    std::span<float>(room_right.data(), n));
    }
    for (std::size_t i = 0; i < n; ++i) {
      // Master gain comes before the limiter, so raising it drives more of the signal into the
      // knee.
      l[i] = soft_limit((wet_left[i] + room_left[i]) * master_gain_, limiter_threshold_);
      r[i] = soft_limit((wet_right[i] + room_right[i]) * master_gain_, limiter_threshold_);
    }
  }
}

// ---- Longer renders --------------------------------------------------------------------------

void Engine::process_block_stereo(std::span<float> left, std::span<float> right) {
  process_block_stereo_until(left, right, RenderStage::Output);
}

void Engine::process_block_stereo_until(std::span<float> left, std::span<float> right, RenderStage stage) {
  const std::size_t frames = std::min(left.size(), right.size());
  // Any length is split into 128-frame chunks. When the spans differ in length, the extra frames
  // of the longer one are left as they were.
  for (std::size_t start = 0; start < frames; start += kBlockFrames) {
    const std::size_t length = std::min(kBlockFrames, frames - start);
    process_stereo_chunk(left.subspan(start, length), right.subspan(start, length), stage);
  }
}

void Engine::process_block(std::span<float> mono) {
  // One right scratch serves every chunk; process_stereo_chunk zeroes it each time.
  std::array<float, kBlockFrames> right{};
  for (std::size_t start = 0; start < mono.size(); start += kBlockFrames) {
    const std::size_t length = std::min(kBlockFrames, mono.size() - start);
    const std::span<float> left = mono.subspan(start, length);
    process_stereo_chunk(left, std::span<float>(right).first(length), RenderStage::Output);
    for (std::size_t i = 0; i < length; ++i) {
      // Writes the mid signal (L + R) / 2, computed in double, back into the caller's buffer.
      left[i] = static_cast<float>((static_cast<double>(left[i]) + static_cast<double>(right[i])) * 0.5);
    }
  }
}

}  // namespace velmora::audio
