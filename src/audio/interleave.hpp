#pragma once
// From engine blocks to an interleaved device buffer.
//
// A device hands over one buffer of interleaved frames. It is rendered in chunks of at
// most 4096 frames (the callback's scratch) made of engine blocks of 128 frames, and
// each chunk is written out frame by frame: channel 0 gets the left signal, channel 1
// the right, and every further channel the mid signal (left + right) / 2; a mono
// device gets the mid signal. Samples of an incomplete trailing frame are left as the
// device gave them.
#include <algorithm>
#include <cstddef>
#include <span>

#include "audio/engine.hpp"

namespace velmora::audio {

// The callback's scratch: the slices the engine renders each chunk into.
struct StereoScratch {
  std::span<float> left;
  std::span<float> right;
};

// The longest chunk rendered at once.
inline constexpr std::size_t kScratchFrames = 4096;

// Renders the whole interleaved buffer, converting each output sample with `convert`
// (float -> Sample). Nothing happens with no channel or an empty scratch.
template <class Sample, class Convert>
void render_interleaved(Engine& engine, StereoScratch scratch, std::span<Sample> buffer, std::size_t channels,
                        Convert&& convert) {
  if (channels == 0) return;
  const std::size_t chunk_limit = std::min({kScratchFrames, scratch.left.size(), scratch.right.size()});
  if (chunk_limit == 0) return;
  const std::size_t total = buffer.size() / channels;
  for (std::size_t done = 0; done < total;) {
    const std::size_t frames = std::min(chunk_limit, total - done);
    const std::span<float> left = scratch.left.first(frames);
    const std::span<float> right = scratch.right.first(frames);
    engine.process_block_stereo(left, right);
    Sample* out = buffer.data() + done * channels;
    for (std::size_t f = 0; f < frames; ++f, out += channels) {
      const float mid = (left[f] + right[f]) * 0.5f;
      if (channels == 1) {
        out[0] = convert(mid);
        continue;
      }
      out[0] = convert(left[f]);
      out[1] = convert(right[f]);
      for (std::size_t c = 2; c < channels; ++c) out[c] = convert(mid);
    }
    done += frames;
  }
}

// 32-bit float devices: samples are written as rendered.
void render_interleaved(Engine& engine, StereoScratch scratch, std::span<float> buffer, std::size_t channels);

}  // namespace velmora::audio
