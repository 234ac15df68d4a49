// Single-note renders: the request, its duration rule, the wire form, and the renderer
// that reuses a built instrument yet plays exactly what a freshly built one plays.
#include "studio/render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "studio/default_instrument.hpp"
#include "studio/offline.hpp"

namespace velmora::studio {
namespace {

// Each case goes through render::parse alone. Member order does not matter, and an unknown member
// such as "extra" is skipped. Integer JSON numbers are accepted for the floating fields: 1 reads
// as velocity 1.0 and 2 as seconds 2.0.
TEST(RenderRequests, ReadTheirMembersAndIgnoreOthers) {
  EXPECT_EQ(render::parse(R"({"seconds":2,"velocity":1,"midi":60,"extra":[1]})").value(),
            (RenderRequest{.midi = 60, .velocity = 1.0, .seconds = 2.0}));
  // An explicit null for seconds reads as nullopt, exactly like an absent member, so seconds_of
  // later gives it the default duration.
  EXPECT_EQ(render::parse(R"({"midi":21,"velocity":0.5,"seconds":null})").value(),
            (RenderRequest{.midi = 21, .velocity = 0.5, .seconds = std::nullopt}));
  // midi is read as an integer 0 to 255, so 300 is refused by the parser with this exact reason.
  // The keyboard range 21 to 108 is checked elsewhere, after parsing.
  EXPECT_EQ(render::parse(R"({"midi":300,"velocity":0.5})").error().reason,
            "invalid value: integer `300`, expected an integer 0 to 255");
  EXPECT_EQ(render::parse(R"({"velocity":0.5})").error().reason, "missing field `midi`");
  EXPECT_EQ(render::parse(R"({"midi":60})").error().reason, "missing field `velocity`");
  // seconds must be a number or null; a string makes the whole request fail rather than falling
  // back to the default.
  EXPECT_FALSE(render::parse(R"({"midi":60,"velocity":0.5,"seconds":"long"})").has_value());
  // A repeated member is refused rather than letting one occurrence win.
  EXPECT_FALSE(render::parse(R"({"midi":60,"midi":61,"velocity":0.5})").has_value());
  // Only an object is read; the right values in an array by position are not accepted.
  EXPECT_FALSE(render::parse("[60, 0.5]").has_value());
}

// Absent and NaN both give the 3-second default, so NaN never reaches the clamp. Values above 8,
// +inf included, become 8. Values below 0.1, such as 0, negatives and -inf, become 0.1. In-range
// values such as 2.5 pass unchanged.
TEST(RenderRequests, DurationDefaultsTo3SecondsWithin0Point1To8) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<std::optional<double>, double>> cases = {
      {std::nullopt, 3.0}, {nan, 3.0}, {100.0, 8.0}, {inf, 8.0}, {0.0, 0.1}, {-inf, 0.1}, {-2.0, 0.1}, {2.5, 2.5}};
  for (const auto& [seconds, expected] : cases) {
    // Exact equality holds because a clamped result is the bound constant itself, not a computed
    // value.
    EXPECT_EQ(render::seconds_of(RenderRequest{.midi = 60, .velocity = 1.0, .seconds = seconds}), expected);
  }
}

TEST(RenderRequests, TheBodyIsTheRateThenTheSamplesAsLittleEndianFloats) {
  const std::vector<float> samples{0.5f, -1.0f, 1e-30f};
  // The body is 4 bytes of rate followed by 4 bytes per sample, so three samples give 4 + 3 × 4 =
  // 16 bytes.
  const std::string body = render::encode(44100.0f, samples);
  ASSERT_EQ(body.size(), 16u);
  const std::string rate("\x00\x44\x2c\x47", 4);  // 44100.0f
  EXPECT_EQ(body.substr(0, 4), rate);
  std::vector<float> back(3);
  // Copying the raw bytes back only restores the samples when the host's byte order matches the
  // little-endian wire form.
  std::memcpy(back.data(), body.data() + 4, 12);
  EXPECT_EQ(back, samples);
  // An empty sample list still carries the 4-byte rate.
  EXPECT_EQ(render::encode(8000.0f, {}).size(), 4u);
}

// This is the reference render: a new offline engine is built from the file on every call, with
// default tuning. The duration goes through seconds_of, so it is clamped exactly as the renderer
// clamps it.
std::vector<float> fresh_render(const PianoFile& file, const RenderRequest& request, float rate) {
  audio::OfflineEngine engine = offline_engine(file, params::Tuning{}, rate);
  engine.note_on(request.midi, static_cast<float>(request.velocity));
  return engine.render(static_cast<float>(render::seconds_of(request)));
}

// The kept instrument is reused while the decay table stays and rebuilt when it
// changes; every render equals a fresh build's, whatever came before it.
TEST(NoteRenderers, PlayExactlyWhatAFreshlyBuiltInstrumentPlays) {
  constexpr float kRate = 16000.0f;
  // One renderer serves every call below, so whatever instrument it keeps carries over from one
  // render to the next.
  NoteRenderer renderer(params::Tuning{}, kRate);
  const RenderRequest request{.midi = 45, .velocity = 0.8, .seconds = 0.4};

  const PianoFile original = default_instrument();
  // The edited copy keeps the decay table and changes only instrument settings and key 45's
  // detune. The renderer may therefore reuse its instrument, but it must still pick up these
  // edits.
  PianoFile edited = original;
  edited.instrument.master_gain = 0.6f;
  edited.instrument.room_mix = 0.3f;
  for (StringOverride& string : edited.strings) {
    if (string.midi == 45) string.overrides.detune_cents = 4.0f;
  }
  PianoFile undecayed = original;
  undecayed.decay.clear();
  const RenderRequest decayed_key{.midi = 21, .velocity = 1.0, .seconds = 0.4};

  const std::vector<float> first = renderer.render(original, request);
  EXPECT_EQ(first, fresh_render(original, request, kRate));
  // A second render of the same note must match the first, so no ringing or other state from the
  // previous note may leak into it.
  EXPECT_EQ(renderer.render(original, request), first);
  EXPECT_EQ(renderer.render(edited, request), fresh_render(edited, request, kRate));
  // Switching to the cleared decay table and then back again makes the renderer rebuild both
  // times.
  EXPECT_EQ(renderer.render(undecayed, decayed_key), fresh_render(undecayed, decayed_key, kRate));
  EXPECT_EQ(renderer.render(original, decayed_key), fresh_render(original, decayed_key, kRate));
  // The decay table really changes key 21's sound, so the two equalities above are not trivially
  // satisfied.
  EXPECT_NE(renderer.render(undecayed, decayed_key), renderer.render(original, decayed_key));
}

}  // namespace
}  // namespace velmora::studio
