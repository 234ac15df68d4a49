// Reading Standard MIDI Files: tiny files written byte by byte, laid out in time and
// mapped to engine commands; malformed files refused with their offset; and a seeded
// run of mutated files through the reader.
#include "midi/smf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "audio/command_printing.hpp"
#include "midi/performance.hpp"
#include "midi/timeline.hpp"
#include "support/smf_bytes.hpp"

namespace velmora::midi {
namespace {

using audio::Command;
using audio::TimedCommand;
using namespace test_support;

constexpr std::uint32_t kRate = 48000;

Command on(std::uint8_t midi, std::uint8_t velocity) {
  return Command{Command::NoteOn{midi, static_cast<float>(velocity) / 127.0f}};
}
Command off(std::uint8_t midi) { return Command{Command::NoteOff{midi}}; }

// ---- Well-formed files: what plays when -------------------------------------------------

struct PlayCase {
  const char* name;
  Bytes file;
  std::vector<TimedCommand> expected;
  std::uint64_t end_frame;
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

class PlayTest : public ::testing::TestWithParam<PlayCase> {};

TEST_P(PlayTest, CommandsLandAtTheirFrames) {
  const PlayCase& c = GetParam();
  auto file = read_smf(c.file);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  const Timeline timeline = timeline_of(*file, kRate);
  EXPECT_EQ(performance_of(timeline), c.expected);
  EXPECT_EQ(timeline.end_frame, c.end_frame);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlayTest,
    ::testing::Values(
        // 480 ticks of a quarter note at 500000 µs: half a second.
        PlayCase{"TwoNotesHalfASecondApart",
                 smf_file(0, 480,
                          {track({delta(0), tempo(500000), delta(0), note_on(60, 100), delta(480), note_on(64, 90),
                                  delta(480), end_of_track()})}),
                 {{0, on(60, 100)}, {24000, on(64, 90)}},
                 48000},
        // Without any Set Tempo the tempo is 120 quarter notes a minute.
        PlayCase{"DefaultTempo",
                 smf_file(0, 96, {track({delta(96), note_on(60, 100), delta(0), end_of_track()})}),
                 {{24000, on(60, 100)}},
                 24000},
        // Twice the tempo from tick 480 (a quarter second per quarter note), then half of it
        // from tick 1200.
        PlayCase{"TempoChangeMovesLaterOnsets",
                 smf_file(0, 480,
                          {track({delta(0), note_on(60, 100), delta(480), tempo(250000), delta(0), note_on(62, 100),
                                  delta(480), note_on(64, 100), delta(240), tempo(1000000), delta(240),
                                  note_on(65, 100), delta(0), end_of_track()})}),
                 {{0, on(60, 100)}, {24000, on(62, 100)}, {36000, on(64, 100)}, {66000, on(65, 100)}},
                 66000},
        // Running status: data bytes repeat the last status, a meta event leaves it in
        // force; velocity 0 is a note off.
        PlayCase{"RunningStatusAndVelocityZero",
                 smf_file(0, 480,
                          {track({delta(0),
                                  note_on(60, 100),
                                  delta(10),
                                  {62, 80},
                                  delta(10),
                                  {60, 0},
                                  delta(0),
                                  meta(0x01, {'h', 'i'}),
                                  delta(10),
                                  {62, 0},
                                  delta(0),
                                  control(64, 127),
                                  delta(5),
                                  {64, 0},
                                  delta(0),
                                  end_of_track()})}),
                 {{0, on(60, 100)},
                  {500, on(62, 80)},
                  {1000, off(60)},
                  {1500, off(62)},
                  {1500, Command{Command::SustainPedalPosition{1.0f}}},
                  {1750, Command{Command::SustainPedalPosition{0.0f}}}},
                 1750},
        // Format 1: the tempo map in track 0 governs the notes of track 1.
        PlayCase{"TempoInTrackZeroNotesInTrackOne",
                 smf_file(1, 480,
                          {track({delta(0), tempo(250000), delta(0), end_of_track()}),
                           track({delta(0), note_on(60, 100), delta(480), note_off(60), delta(480), note_on(72, 127, 9),
                                  delta(0), end_of_track()})}),
                 {{0, on(60, 100)}, {12000, off(60)}, {24000, on(72, 127)}},
                 24000},
        // At the same tick, messages keep the file's order: track 1 before track 2.
        PlayCase{"SameTickKeepsTrackOrder",
                 smf_file(1, 480,
                          {track({delta(480), note_off(60), delta(0), end_of_track()}),
                           track({delta(480), note_on(60, 50), delta(960), end_of_track()})}),
                 {{24000, off(60)}, {24000, on(60, 50)}},
                 72000},
        // 25 frames of 40 ticks: 1000 ticks a second, whatever the tempo says.
        PlayCase{
            "SmpteDivision",
            smf_file(0, smpte_division(25, 40),
                     {track({delta(0), tempo(250000), delta(500), note_on(60, 100), delta(1500), end_of_track()})}),
            {{24000, on(60, 100)}},
            96000},
        // Drop-frame rate: 30 frames of 80 ticks last 1001/1000 s.
        PlayCase{
            "SmpteDropFrame",
            smf_file(0, smpte_division(29, 80), {track({delta(2400), note_on(60, 100), delta(0), end_of_track()})}),
            {{48048, on(60, 100)}},
            48048},
        // Pedals: sustain continuous, sostenuto and soft down from 64; other
        // controllers, programs, pitch bends, system exclusive and unknown chunks are
        // passed over.
        PlayCase{"PedalsAndIgnoredEvents",
                 cat({header(0, 1, 480), chunk("XFIH", {1, 2, 3}),
                      track({delta(0), control(64, 63), delta(0), control(66, 64),
                             delta(0), control(67, 63), delta(0), control(1, 127),
                             delta(0), control(74, 0),  delta(0), {0xC0, 5},
                             delta(0), {0xE0, 0, 64},   delta(0), sysex({0x90, 0x40, 0x7F, 0xF7}),
                             delta(0), {0xD0, 3},       delta(0), {0xA0, 60, 3},
                             delta(0), end_of_track()})}),
                 {{0, Command{Command::SustainPedalPosition{63.0f / 127.0f}}},
                  {0, Command{Command::SostenutoPedal{true}}},
                  {0, Command{Command::SoftPedal{false}}}},
                 0},
        // Whatever follows End of Track inside its chunk is not part of the track, and a
        // track may end without one.
        PlayCase{"TrackEnds",
                 smf_file(1, 480,
                          {track({delta(240), end_of_track(), delta(0), note_on(60, 100)}),
                           track({delta(480), note_on(61, 100)})}),
                 {{24000, on(61, 100)}},
                 24000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmfReader, ReadsTheHeaderAndTheTempoMap) {
  const Bytes bytes =
      smf_file(1, 960,
               {track({delta(0), tempo(600000), delta(100), tempo(400000), delta(0), end_of_track()}),
                track({delta(100), tempo(300000), delta(0), note_on(60, 1), delta(0), end_of_track()})});
  auto file = read_smf(bytes);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->format, 1);
  EXPECT_EQ(file->division, Division{TicksPerQuarter{960}});
  ASSERT_EQ(file->tracks.size(), 2u);
  EXPECT_EQ(file->tracks[1].messages, (std::vector<ChannelMessage>{{100, 0x90, {60, 1}}}));
  // Two changes at tick 100: track order, so the last one in force is track 1's.
  EXPECT_EQ(file->tempo_map, (std::vector<TempoChange>{{0, 600000}, {100, 400000}, {100, 300000}}));
  const TickClock clock(*file);
  EXPECT_DOUBLE_EQ(clock.seconds_at(100), 100 * 0.6 / 960);
  EXPECT_DOUBLE_EQ(clock.seconds_at(1060), 100 * 0.6 / 960 + 0.3);
}

TEST(SmfReader, LongPiecesKeepExactTime) {
  // A tempo whose tick is not a whole number of samples: 1,000,001 µs per quarter over
  // 7 ticks. After 700 million ticks the onset is still the exact time rounded.
  const Bytes bytes = smf_file(0, 7,
                               {track({delta(0), tempo(1000001), delta(0x0FFFFFFF), note_on(60, 1), delta(0x0FFFFFFF),
                                       note_on(61, 1), delta(700000000 - 2 * 0x0FFFFFFF), note_on(62, 1)})});
  auto file = read_smf(bytes);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  const Timeline timeline = timeline_of(*file, kRate);
  ASSERT_EQ(timeline.messages.size(), 3u);
  // 700e6 × 1.000001 / 7 s × 48000 = 4,800,004,800,000 frames exactly.
  EXPECT_EQ(timeline.messages[2].frame, 4'800'004'800'000u);
  // A time half way between two frames goes to the later one.
  const Bytes half = smf_file(0, 1, {track({delta(0), tempo(3), delta(1), note_on(60, 1)})});
  auto short_file = read_smf(half);
  ASSERT_TRUE(short_file.has_value());
  // 3 µs at 500000 Hz is 1.5 frames: rounded to 2.
  EXPECT_EQ(timeline_of(*short_file, 500000).messages[0].frame, 2u);
}

// ---- Malformed files -----------------------------------------------------------------

struct BadCase {
  const char* name;
  Bytes file;
  SmfError::Kind kind;
  std::size_t offset;
  const char* expected;  // a piece of the message
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

Bytes many_tracks(std::uint16_t announced, std::size_t present) {
  Bytes out = header(1, announced, 96);
  const Bytes one = track({delta(0), end_of_track()});
  for (std::size_t i = 0; i < present; ++i) out.insert(out.end(), one.begin(), one.end());
  return out;
}

Bytes too_large() {
  Bytes out = smf_file(0, 96, {track({delta(0), end_of_track()})});
  out.resize(kMaxSmfBytes + 1, 0);
  return out;
}

// A header and a track chunk whose length runs past the input: 22 is where the
// track's data starts.
const Bytes kTruncatedTrack = cat({header(0, 1, 96), Bytes{'M', 'T', 'r', 'k'}, be32(100), delta(0), note_on(60, 1)});

class MalformedTest : public ::testing::TestWithParam<BadCase> {};

void expect_refused(const BadCase& c) {
  // An exact-size copy, so that the sanitizers catch any read past the input.
  const std::vector<std::uint8_t> input(c.file.begin(), c.file.end());
  auto file = read_smf(input);
  ASSERT_FALSE(file.has_value()) << c.name;
  EXPECT_EQ(file.error().kind, c.kind) << file.error().message();
  EXPECT_EQ(file.error().offset, c.offset) << file.error().message();
  EXPECT_NE(file.error().message().find(c.expected), std::string::npos) << file.error().message();
  EXPECT_EQ(file.error().message().rfind("byte " + std::to_string(c.offset) + ": expected ", 0), 0u)
      << file.error().message();
}

TEST_P(MalformedTest, IsRefusedWithItsOffset) { expect_refused(GetParam()); }

// Large inputs are built only here, not with every case of the table.
TEST(SmfReader, RefusesMoreThan16MiBAndMoreThan65535Tracks) {
  expect_refused({"TooLarge", too_large(), SmfError::Kind::TooLarge, kMaxSmfBytes, "at most 16777216 bytes (16 MiB)"});
  expect_refused({"TooManyTracks", many_tracks(65535, 65536), SmfError::Kind::TooManyTracks, 14 + 65535 * 12,
                  "at most 65535 tracks"});
  // Exactly 65535 tracks are fine.
  EXPECT_TRUE(read_smf(many_tracks(65535, 65535)).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedTest,
    ::testing::Values(
        BadCase{"Empty", {}, SmfError::Kind::Truncated, 0, "8 bytes of the header chunk \"MThd\""},
        BadCase{"NotMidi", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E'}, SmfError::Kind::MissingHeader, 0,
                "the header chunk \"MThd\", found bytes 52 49 46 46"},
        BadCase{"HeaderCut", cat({Bytes{'M', 'T', 'h', 'd'}, be32(6), be16(0)}), SmfError::Kind::Truncated, 8,
                "6 bytes of header data, found 2 bytes before the end of the input"},
        BadCase{"ShortHeader", chunk("MThd", {0, 0, 0, 1}), SmfError::Kind::HeaderLength, 4,
                "a header length of at least 6, found 4"},
        BadCase{"TruncatedTrackChunk", kTruncatedTrack, SmfError::Kind::Truncated, 22,
                "100 bytes of track data, found 4 bytes before the end of the input"},
        BadCase{"TruncatedChunkHeader", cat({header(0, 1, 96), Bytes{'M', 'T', 'r'}}), SmfError::Kind::Truncated, 14,
                "8 bytes of a chunk header"},
        BadCase{"EventCutAtChunkEnd", cat({header(0, 1, 96), track({delta(0), Bytes{0x90, 60}})}),
                SmfError::Kind::Truncated, 25, "a data byte, found the end of track chunk 1"},
        BadCase{"DeltaCutAtChunkEnd", cat({header(0, 1, 96), track({Bytes{0x81}})}), SmfError::Kind::Truncated, 23,
                "the rest of a delta time"},
        BadCase{"MetaLengthPastChunkEnd", cat({header(0, 1, 96), track({delta(0), Bytes{0xFF, 0x01, 0x20, 'a'}})}),
                SmfError::Kind::LengthPastEnd, 25,
                "a meta event length of at most 1 (the rest of track chunk 1), found 32"},
        BadCase{"SysexLengthPastChunkEnd",
                cat({header(0, 1, 96), track({delta(0), Bytes{0xF0, 0x83, 0x00, 0x01, 0xF7}})}),
                SmfError::Kind::LengthPastEnd, 24, "a system-exclusive length of at most 2"},
        BadCase{"MoreTracksThanAnnounced", many_tracks(2, 3), SmfError::Kind::TooManyTracks, 14 + 2 * 12,
                "only the 2 tracks the header announces"},
        BadCase{"FewerTracksThanAnnounced", many_tracks(3, 2), SmfError::Kind::TrackCount, 14 + 2 * 12,
                "3 track chunks, as the header announces, found 2"},
        BadCase{"NoTracks", header(1, 0, 96), SmfError::Kind::TrackCount, 10, "at least one track"},
        BadCase{"FormatZeroWithTwoTracks", header(0, 2, 96), SmfError::Kind::TrackCount, 10,
                "exactly one track in a format 0 file, found 2"},
        BadCase{"FormatTwo", cat({header(2, 1, 96), track({delta(0), end_of_track()})}),
                SmfError::Kind::UnsupportedFormat, 8, "format 0 or 1, found format 2 (independent patterns"},
        BadCase{"FormatSeven", header(7, 1, 96), SmfError::Kind::UnsupportedFormat, 8, "found format 7"},
        BadCase{"ZeroTicksPerQuarter", header(0, 1, 0), SmfError::Kind::BadDivision, 12, "at least 1 tick"},
        BadCase{"UnknownSmpteRate", header(0, 1, smpte_division(23, 10)), SmfError::Kind::BadDivision, 12,
                "an SMPTE rate of 24, 25, 29 or 30 frames per second, found 23"},
        BadCase{"ZeroTicksPerFrame", header(0, 1, smpte_division(25, 0)), SmfError::Kind::BadDivision, 13,
                "at least 1 tick per SMPTE frame"},
        BadCase{"ZeroTempo", cat({header(0, 1, 96), track({delta(0), tempo(0)})}), SmfError::Kind::BadTempo, 26,
                "a tempo above 0 microseconds per quarter note"},
        BadCase{"TwoByteTempo", cat({header(0, 1, 96), track({delta(0), Bytes{0xFF, 0x51, 0x02, 0x07, 0xA1}})}),
                SmfError::Kind::BadTempo, 25, "a Set Tempo length of 3 bytes, found 2"},
        BadCase{"FiveByteDelta", cat({header(0, 1, 96), track({Bytes{0x81, 0x80, 0x80, 0x80, 0x00}, note_on(60, 1)})}),
                SmfError::Kind::LongNumber, 22, "a delta time of at most four bytes"},
        BadCase{"DataByteWithoutStatus", cat({header(0, 1, 96), track({delta(0), Bytes{60, 100}})}),
                SmfError::Kind::NoRunningStatus, 23,
                "a status byte (no running status is in effect), found data byte 0x3C"},
        BadCase{"SystemRealTimeByte", cat({header(0, 1, 96), track({delta(0), Bytes{0xF8}})}),
                SmfError::Kind::BadStatus, 23, "found 0xF8"},
        BadCase{"StatusWhereDataBelongs", cat({header(0, 1, 96), track({delta(0), Bytes{0x90, 60, 0x90}})}),
                SmfError::Kind::BadDataByte, 25, "a data byte (below 0x80), found 0x90"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Mutated files -------------------------------------------------------------------

// A few hundred thousand mutations of well-formed files through the reader: every
// answer is a file or an error inside the input, and a file read plays in order.
TEST(SmfReader, SurvivesMutatedFiles) {
  const std::vector<Bytes> seeds{
      smf_file(0, 480,
               {track({delta(0),
                       tempo(500000),
                       delta(0),
                       note_on(60, 100),
                       delta(10),
                       {62, 80},
                       delta(0),
                       control(64, 100),
                       delta(200),
                       sysex({1, 2, 3, 0xF7}),
                       delta(0),
                       note_off(60),
                       delta(0),
                       meta(0x03, {'p', 'i', 'a', 'n', 'o'}),
                       delta(0),
                       end_of_track()})}),
      smf_file(1, smpte_division(29, 40),
               {track({delta(0), tempo(300000), delta(0x3FFF), tempo(1), delta(0), end_of_track()}),
                track({delta(0),
                       note_on(21, 1, 15),
                       delta(1),
                       {0xC3, 9},
                       delta(0),
                       {0xE0, 1, 2},
                       delta(0x1FFFFF),
                       control(66, 127),
                       delta(0),
                       end_of_track()}),
                chunk("junk", {0xFF, 0xFF})}),
  };
  std::mt19937_64 random(20240611);
  const std::size_t rounds = 300000;
  std::size_t read = 0;
  for (std::size_t round = 0; round < rounds; ++round) {
    Bytes bytes = seeds[round % seeds.size()];
    const int mutations = 1 + static_cast<int>(random() % 4);
    for (int m = 0; m < mutations && !bytes.empty(); ++m) {
      const std::size_t at = random() % bytes.size();
      switch (random() % 5) {
        case 0:
          bytes[at] = static_cast<std::uint8_t>(random());
          break;
        case 1:
          bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
          break;
        case 2:
          bytes.resize(at);
          break;
        case 3:
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random()));
          break;
        default:
          bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
          break;
      }
    }
    const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    auto file = read_smf(input);
    if (!file) {
      ASSERT_LE(file.error().offset, input.size()) << file.error().message();
      ASSERT_FALSE(file.error().expected.empty());
      continue;
    }
    ++read;
    const Timeline timeline = timeline_of(*file, kRate);
    ASSERT_TRUE(std::ranges::is_sorted(timeline.messages, {}, &TimedMessage::frame));
    if (!timeline.messages.empty()) {
      ASSERT_LE(timeline.messages.back().frame, timeline.end_frame);
    }
    (void)performance_of(timeline);
  }
  // Mutations must leave some files readable, or the run tests little.
  EXPECT_GT(read, rounds / 100);
}

}  // namespace
}  // namespace velmora::midi
