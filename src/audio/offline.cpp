/*
 * Builds the offline engine, turns seconds into a frame count and renders mono output. render
 * allocates a zeroed buffer of that length and render_into fills it, feeding the engine pieces of
 * at most 1024 frames. The engine keeps its state between calls, so each render continues the
 * last.
 */
#include "audio/offline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::audio {

OfflineEngine OfflineEngine::with_decays(core::SampleRate sample_rate, const params::Tuning& tuning,
                                         const params::DecayTable& decays, std::size_t build_threads) {
  return OfflineEngine(Engine::built(sample_rate, tuning, std::nullopt, decays, build_threads), sample_rate);
}

std::size_t OfflineEngine::frames_for(float seconds) const {
  const float s = std::isfinite(seconds) ? std::clamp(seconds, 0.0f, kMaxOfflineSeconds) : 0.0f;
  const float frames = sample_rate_ * s;
  // The negated test catches both a zero product and a not-a-number product, and gives no frames
  // for either.
  if (!(frames > 0.0f)) return 0;
  // Truncated, saturating at the largest count a size can hold.
  if (frames >= static_cast<float>(std::numeric_limits<std::size_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(frames);
}

std::vector<float> OfflineEngine::render(float seconds) {
  std::vector<float> samples(frames_for(seconds), 0.0f);
  render_into(samples);
  return samples;
}

void OfflineEngine::render_into(std::span<float> buffer) {
  for (std::size_t start = 0; start < buffer.size(); start += kOfflinePieceFrames) {
    // The last piece is shorter: 2500 frames go as 1024, 1024 and 452.
    engine_.process_block(buffer.subspan(start, std::min(kOfflinePieceFrames, buffer.size() - start)));
  }
}

}  // namespace velmora::audio
