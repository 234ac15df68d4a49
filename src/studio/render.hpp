#pragma once
// Single notes rendered for analysis: the render request, its duration rule, the
// wire form of the samples, and the renderer that plays a note on an offline copy of
// an instrument.
//
// Building an instrument's 88 voices is the costly part of a render (the loss and
// dispersion designs of every string, a good part of a second), and it depends only on
// the instrument's designed decay table (with the server's fixed tuning and rate):
// every other value reaches the engine as a setting. So the renderer keeps the last
// engine it built, silent and with no setting applied, and renders each request on a
// copy of it with the request's instrument applied; a copy renders exactly what a
// freshly built engine would. A different decay table (another file loaded) builds
// again.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/offline.hpp"
#include "core/units.hpp"
#include "live/guarded.hpp"
#include "params/decay.hpp"
#include "params/piano_key.hpp"
#include "studio/format.hpp"
#include "studio/json_reader.hpp"

namespace velmora::studio {

// The body of "/api/render": a JSON object; unknown members are ignored.
struct RenderRequest {
  std::uint8_t midi = 0;
  double velocity = 0.0;
  std::optional<double> seconds;  // absent or null: the default
  bool operator==(const RenderRequest&) const = default;
};

namespace render {

inline constexpr double kDefaultSeconds = 3.0;
inline constexpr double kMinSeconds = 0.1;
inline constexpr double kMaxSeconds = 8.0;

std::expected<RenderRequest, json::Error> parse(std::string_view body);

// `seconds`, else 3 (also for NaN), clamped to 0.1..8.
double seconds_of(const RenderRequest& request);

// Little-endian 32-bit floats: the sample rate in hertz, then every sample.
std::string encode(float sample_rate, std::span<const float> samples);

}  // namespace render

class NoteRenderer {
 public:
  NoteRenderer(const params::Tuning& tuning, core::SampleRate sample_rate)
      : tuning_(tuning), sample_rate_(sample_rate) {}

  // An offline engine holding the file's instrument with no note sounding: the same
  // engine, sample for sample, as `offline_engine(file, tuning, sample_rate)`.
  audio::OfflineEngine instrument(const PianoFile& file);

  // Builds and keeps the engine for the file's decay table, unless it is kept already,
  // so that later renders of the file need not wait for it.
  void prepare(const PianoFile& file);
  // True when the engine for the file's decay table is kept.
  bool is_prepared_for(const PianoFile& file);

  // The note of the request (velocity as a 32-bit float) played on the file's
  // instrument for `seconds_of(request)`, as mono samples.
  std::vector<float> render(const PianoFile& file, const RenderRequest& request);

  core::SampleRate sample_rate() const { return sample_rate_; }

 private:
  struct Kept {
    params::DecayTable decays;
    audio::OfflineEngine engine;
  };

  params::Tuning tuning_;
  core::SampleRate sample_rate_;
  // Held only to look at or replace the kept engine and to copy it, never while
  // building or rendering.
  live::Guarded<std::optional<Kept>> kept_;
};

}  // namespace velmora::studio
