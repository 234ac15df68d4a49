// Reading Standard MIDI Files: tiny files written byte by byte and laid out in time;
// malformed files refused with their offset; and a seeded run of mutated files through
// the reader. (What the files play is tested with the live mapping, tests/live.)
#include "midi/smf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "midi/timeline.hpp"
#include "support/smf_bytes.hpp"

namespace velmora::midi {
namespace {

using namespace test_support;

// Frames per second used to turn tick times into sample positions.
constexpr std::uint32_t kRate = 48000;

TEST(SmfReader, ReadsTheHeaderAndTheTempoMap) {
  // Division 960 ticks per quarter. Tempo changes from both tracks are merged into one map ordered
  // by tick.
  const Bytes bytes =
      smf_file(1, 960,
               {track({delta(0), tempo(600000), delta(100), tempo(400000), delta(0), end_of_track()}),
                track({delta(100), tempo(300000), delta(0), note_on(60, 1), delta(0), end_of_track()})});
  auto file = read_smf(bytes);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->format, 1);
  EXPECT_EQ(file->division, Division{TicksPerQuarter{960}});
  ASSERT_EQ(file->tracks.size(), 2u);
  // Only channel messages are kept per track, with absolute ticks: delta 100 then 0 puts the note
  // at tick 100. The tempo meta event is not in the list.
  EXPECT_EQ(file->tracks[1].messages, (std::vector<ChannelMessage>{{100, 0x90, {60, 1}}}));
  // Two changes at tick 100: track order, so the last one in force is track 1's.
  EXPECT_EQ(file->tempo_map, (std::vector<TempoChange>{{0, 600000}, {100, 400000}, {100, 300000}}));
  const TickClock clock(*file);
  // The first 100 ticks run at 600000 µs per quarter: 100 × 0.6 / 960 = 0.0625 s.
  EXPECT_DOUBLE_EQ(clock.seconds_at(100), 100 * 0.6 / 960);
  // The next 960 ticks are one quarter at the last tempo in force at tick 100, 300000 µs, which
  // adds 0.3 s.
  EXPECT_DOUBLE_EQ(clock.seconds_at(1060), 100 * 0.6 / 960 + 0.3);
}

TEST(SmfReader, LongPiecesKeepExactTime) {
  // A tempo whose tick is not a whole number of samples: 1,000,001 µs per quarter over
  // 7 ticks. After 700 million ticks the onset is still the exact time rounded.
  const Bytes bytes = smf_file(0, 7,
                               {track({delta(0), tempo(1000001), delta(0x0FFFFFFF), note_on(60, 1), delta(0x0FFFFFFF),
                                       note_on(61, 1), delta(700000000 - 2 * 0x0FFFFFFF), note_on(62, 1)})});
  // 0x0FFFFFFF is the largest four-byte delta (268,435,455). The third delta, 700e6 − 536,870,910
  // = 163,129,090, also fits. The last onset, at 4.8e12 frames, is beyond 32 bits, so frames are
  // 64-bit.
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
  // Used as the test-name suffix and by `PrintTo`.
  const char* name;
  Bytes file;
  SmfError::Kind kind;
  // Byte position from the start of the input where the reader must report the fault; it also
  // leads the message.
  std::size_t offset;
  // A substring match keeps the table short and leaves the rest of the wording free to change.
  const char* expected;  // a piece of the message
};

// Printing only the name keeps gtest from dumping a whole file's bytes on failure.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// The header announces `announced` tracks while `present` copies of a minimal track follow. Each
// copy is 12 bytes: an 8-byte chunk header, a one-byte delta and a 3-byte end of track. So the
// chunk after n tracks starts at 14 + 12n, 14 being the header chunk's size.
Bytes many_tracks(std::uint16_t announced, std::size_t present) {
  Bytes out = header(1, announced, 96);
  const Bytes one = track({delta(0), end_of_track()});
  for (std::size_t i = 0; i < present; ++i) out.insert(out.end(), one.begin(), one.end());
  return out;
}

// A valid file padded with zeros to one byte past the limit. The error is reported at offset
// `kMaxSmfBytes`, the first byte beyond it.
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
  // `rfind` from position 0 returns 0 only when the message starts with "byte <offset>: expected
  // ", so every message leads with where and what.
  EXPECT_EQ(file.error().message().rfind("byte " + std::to_string(c.offset) + ": expected ", 0), 0u)
      << file.error().message();
}

TEST_P(MalformedTest, IsRefusedWithItsOffset) { expect_refused(GetParam()); }

// Large inputs are built only here, not with every case of the table.
TEST(SmfReader, RefusesMoreThan16MiBAndMoreThan65535Tracks) {
  expect_refused({"TooLarge", too_large(), SmfError::Kind::TooLarge, kMaxSmfBytes, "at most 16777216 bytes (16 MiB)"});
  // The 65536th chunk starts at 14 + 65535 × 12, which is where the refusal must point.
  expect_refused({"TooManyTracks", many_tracks(65535, 65536), SmfError::Kind::TooManyTracks, 14 + 65535 * 12,
                  "at most 65535 tracks"});
  // Exactly 65535 tracks are fine.
  EXPECT_TRUE(read_smf(many_tracks(65535, 65535)).has_value());
}

// Offsets in this table: the header data starts at 8, the track count is at 10 and the division at
// 12. The first track's data starts at 22 and its first status byte is at 23. For example, in
// ZeroTempo the bytes FF 51 03 sit at 23–25 and the tempo value at 26. In SysexLengthPastChunkEnd
// the two-byte length 0x83 0x00 (384) starts at 24, with only 2 bytes left after it. The last
// argument names each test after its case.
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
  // A fixed seed makes every mutated file reproducible; rounds alternate between the two seeds.
  std::mt19937_64 random(20240611);
  const std::size_t rounds = 300000;
  std::size_t read = 0;
  for (std::size_t round = 0; round < rounds; ++round) {
    Bytes bytes = seeds[round % seeds.size()];
    // One to four mutations per file. The five kinds are: replace a byte, flip one bit, truncate
    // at the position, insert a random byte, or erase one.
    const int mutations = 1 + static_cast<int>(random() % 4);
    // The loop stops once the file is empty, since `random() % bytes.size()` would then divide by
    // zero.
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
    // An exact-size copy, as in `expect_refused`, so that reading past the end is caught.
    const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    auto file = read_smf(input);
    if (!file) {
      // The offset may equal the input size (the end of the input) but never exceed it, and every
      // error must say what was expected.
      ASSERT_LE(file.error().offset, input.size()) << file.error().message();
      ASSERT_FALSE(file.error().expected.empty());
      continue;
    }
    ++read;
    const Timeline timeline = timeline_of(*file, kRate);
    // Messages must be ordered by frame, and none may fall after the timeline's end.
    ASSERT_TRUE(std::ranges::is_sorted(timeline.messages, {}, &TimedMessage::frame));
    if (!timeline.messages.empty()) {
      ASSERT_LE(timeline.messages.back().frame, timeline.end_frame);
    }
  }
  // Mutations must leave some files readable, or the run tests little.
  EXPECT_GT(read, rounds / 100);
}

}  // namespace
}  // namespace velmora::midi
