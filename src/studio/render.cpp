/*
 * Parses render requests, bounds their length, encodes sample buffers and renders single notes on
 * copies of a cached offline engine. `NoteRenderer` keeps at most one built engine, keyed by its
 * decay table. `prepare` fills that cache ahead of time. `instrument` copies the cached engine, or
 * builds and caches a new one on a miss, then applies the file's settings, and `render` plays one
 * note on that copy. The guard is held only to compare, copy or replace the cache, so building and
 * rendering run without it.
 */
#include "studio/render.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "studio/decay.hpp"
#include "studio/offline.hpp"

namespace velmora::studio {

namespace render {

std::expected<RenderRequest, json::Error> parse(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(value.error());
  if (auto ok = json::expect_object(*value, "a render request object"); !ok) return std::unexpected(ok.error());
  RenderRequest request;
  // Presence is tracked separately because the zero defaults of midi and velocity are valid values
  // and cannot mark a missing field.
  bool has_midi = false;
  bool has_velocity = false;
  auto walked = json::each_member(*value, [&](const json::Member& member) -> std::expected<void, json::Error> {
    if (member.key == "midi") {
      has_midi = true;
      return json::assign(request.midi, json::read_u8(member.value));
    }
    if (member.key == "velocity") {
      has_velocity = true;
      return json::assign(request.velocity, json::read_f64(member.value));
    }
    if (member.key == "seconds") {
      // A null seconds leaves the field empty, which `seconds_of` reads as the default.
      if (member.value.is_null()) return {};
      return json::assign(request.seconds, json::read_f64(member.value));
    }
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  if (!has_midi) return std::unexpected(json::missing_field(*value, "midi"));
  if (!has_velocity) return std::unexpected(json::missing_field(*value, "velocity"));
  return request;
}

double seconds_of(const RenderRequest& request) {
  const double seconds = request.seconds.value_or(kDefaultSeconds);
  // `std::clamp` would pass NaN straight through, since every comparison with it is false.
  // Examples: absent gives 3, 12 gives 8, 0.01 gives 0.1, infinity gives 8.
  if (std::isnan(seconds)) return kDefaultSeconds;
  return std::clamp(seconds, kMinSeconds, kMaxSeconds);
}

std::string encode(float sample_rate, std::span<const float> samples) {
  static_assert(std::endian::native == std::endian::little, "the wire form is the machine's own");
  std::string body(4 * (samples.size() + 1), '\0');
  std::memcpy(body.data(), &sample_rate, 4);
  // `memcpy` must not receive a null pointer, which an empty span may hold. Two samples give a
  // 12-byte body: rate, then two floats.
  if (!samples.empty()) std::memcpy(body.data() + 4, samples.data(), 4 * samples.size());
  return body;
}

}  // namespace render

void NoteRenderer::prepare(const PianoFile& file) {
  if (is_prepared_for(file)) return;
  params::DecayTable decays = decay_table(file);
  audio::OfflineEngine built = audio::OfflineEngine::with_decays(sample_rate_, tuning_, decays);
  // The cache is replaced only after the build finishes, so the guard is never held while
  // building.
  if (auto kept = kept_.lock()) **kept = Kept{.decays = std::move(decays), .engine = std::move(built)};
}

bool NoteRenderer::is_prepared_for(const PianoFile& file) {
  const params::DecayTable decays = decay_table(file);
  auto kept = kept_.lock();
  return kept && **kept && (**kept)->decays == decays;
}

audio::OfflineEngine NoteRenderer::instrument(const PianoFile& file) {
  params::DecayTable decays = decay_table(file);
  std::optional<audio::OfflineEngine> engine;
  if (auto kept = kept_.lock(); kept && **kept && (**kept)->decays == decays) {
    // The copy is taken under the guard; the kept engine itself is never played, so it stays
    // silent and settings-free for the next request.
    engine.emplace((**kept)->engine.copy());
  }
  if (!engine) {
    audio::OfflineEngine built = audio::OfflineEngine::with_decays(sample_rate_, tuning_, decays);
    engine.emplace(built.copy());
    // The freshly built engine is copied before being moved into the cache, so this request and
    // later ones start from the same silent engine.
    if (auto kept = kept_.lock()) **kept = Kept{.decays = std::move(decays), .engine = std::move(built)};
  }
  apply_instrument(*engine, file, tuning_, sample_rate_);
  return std::move(*engine);
}

std::vector<float> NoteRenderer::render(const PianoFile& file, const RenderRequest& request) {
  audio::OfflineEngine engine = instrument(file);
  engine.note_on(request.midi, static_cast<float>(request.velocity));
  return engine.render(static_cast<float>(render::seconds_of(request)));
}

}  // namespace velmora::studio
