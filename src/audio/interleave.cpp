/*
 * Float overload: goes through the template with an identity conversion.
 */
#include "audio/interleave.hpp"

namespace velmora::audio {

void render_interleaved(Engine& engine, StereoScratch scratch, std::span<float> buffer, std::size_t channels) {
  render_interleaved(engine, scratch, buffer, channels, [](float x) { return x; });
}

}  // namespace velmora::audio
