/*
 * Reads a Standard MIDI File held in memory into its tracks of channel messages and one tempo map,
 * or the first error with its absolute byte offset. `read_smf` checks the size, the "MThd" prefix
 * and the header fields, then walks the chunks and hands each "MTrk" chunk to `read_track` through
 * a `Cursor` bounded to that chunk. Chunks of other types are skipped. `read_track` sums delta
 * times into ticks, keeps channel messages, adds Set Tempo events to a vector shared by all
 * tracks, and stops at End of Track. Each read goes through a `Cursor`, so overruns become errors
 * instead of reads past the end.
 */
#include "midi/smf.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace velmora::midi {

namespace {

// A chunk header is a four-byte type followed by a four-byte big-endian length.
constexpr std::size_t kChunkHeaderBytes = 8;
// The format, track count and division take two bytes each. Any extra header bytes are consumed
// and ignored.
constexpr std::size_t kHeaderFieldBytes = 6;
// This is the largest 16-bit track count. It is used only to word the TooManyTracks error.
constexpr std::size_t kMaxTracks = 65535;
constexpr std::size_t kMaxNumberBytes = 4;
constexpr std::uint8_t kMetaEvent = 0xFF;
constexpr std::uint8_t kSystemExclusive = 0xF0;
constexpr std::uint8_t kSystemExclusiveEscape = 0xF7;
constexpr std::uint8_t kMetaSetTempo = 0x51;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;

SmfError error(SmfError::Kind kind, std::size_t offset, std::string expected, std::string found = {}) {
  return SmfError{kind, offset, std::move(expected), std::move(found)};
}

// For example, bytes_left(1, "track chunk 2") gives "1 byte before the end of track chunk 2".
std::string bytes_left(std::size_t n, std::string_view where) {
  return fmt::format("{} byte{} before the end of {}", n, n == 1 ? "" : "s", where);
}

// For example, {0x4D, 0x54} gives "bytes 4D 54", and no bytes give "nothing".
std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::uint8_t b : bytes) text += fmt::format("{}{:02X}", text.empty() ? "" : " ", b);
  return text.empty() ? std::string("nothing") : "bytes " + text;
}

// For example, 00 00 01 E0 gives 480. Callers pass at most four bytes, so nothing is shifted out.
std::uint32_t big_endian(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

// A window on the input that never reads past its end. Offsets are absolute
// positions in the whole input, for error messages.
class Cursor {
 public:
  // `begin` and `end` are absolute positions in `input`, and callers keep begin <= end <=
  // input.size().
  Cursor(std::span<const std::uint8_t> input, std::size_t begin, std::size_t end, std::string_view where)
      : input_(input), at_(begin), end_(end), where_(where) {}

  std::size_t offset() const { return at_; }
  std::size_t left() const { return end_ - at_; }
  bool done() const { return at_ == end_; }

  // The next `n` bytes, or a truncation error naming `what` was being read.
  std::expected<std::span<const std::uint8_t>, SmfError> take(std::size_t n, std::string_view what) {
    // Comparing with left() rather than computing at_ + n means a huge n cannot wrap around.
    if (n > left()) {
      return std::unexpected(error(SmfError::Kind::Truncated, at_,
                                   fmt::format("{} byte{} of {}", n, n == 1 ? "" : "s", what),
                                   bytes_left(left(), where_)));
    }
    const auto bytes = input_.subspan(at_, n);
    at_ += n;
    return bytes;
  }

  std::expected<std::uint8_t, SmfError> byte(std::string_view what) {
    if (done()) {
      return std::unexpected(error(SmfError::Kind::Truncated, at_, std::string(what), "the end of " + where_));
    }
    return input_[at_++];
  }

  // A variable-length number of at most four bytes.
  std::expected<std::uint32_t, SmfError> number(std::string_view what) {
    const std::size_t start = at_;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < kMaxNumberBytes; ++i) {
      auto b = byte(fmt::format("the rest of {}", what));
      if (!b) return std::unexpected(b.error());
      value = (value << 7) | (*b & 0x7Fu);
      if ((*b & 0x80u) == 0) return value;
    }
    // All four bytes were read before this point, so the span shown in the error lies within the
    // input.
    return std::unexpected(error(SmfError::Kind::LongNumber, start,
                                 fmt::format("{} of at most four bytes (the fourth below 0x80)", what),
                                 hex_bytes(input_.subspan(start, kMaxNumberBytes))));
  }

  // Skips `n` bytes whose length was just read at `length_offset`.
  std::expected<std::span<const std::uint8_t>, SmfError> payload(std::uint32_t n, std::size_t length_offset,
                                                                 std::string_view what) {
    // The error points at the length field rather than the data, since the length is what cannot
    // be right.
    if (n > left()) {
      return std::unexpected(error(SmfError::Kind::LengthPastEnd, length_offset,
                                   fmt::format("{} length of at most {} (the rest of {})", what, left(), where_),
                                   fmt::format("{}", n)));
    }
    const auto bytes = input_.subspan(at_, n);
    at_ += n;
    return bytes;
  }

 private:
  std::span<const std::uint8_t> input_;
  std::size_t at_;
  std::size_t end_;
  std::string where_;
};

// With the top bit clear, the word is ticks per quarter note (0x01E0 is 480). Otherwise the high
// byte gives the frame rate: 0xE8, 0xE7, 0xE3 and 0xE2 give 24, 25, 29 and 30. The low byte is
// ticks per frame, so 0xE728 is 25 fps with 40 ticks.
std::expected<Division, SmfError> division_of(std::uint16_t word, std::size_t offset) {
  if ((word & 0x8000u) == 0) {
    if (word == 0) {
      return std::unexpected(
          error(SmfError::Kind::BadDivision, offset, "a division of at least 1 tick per quarter note", "0"));
    }
    return TicksPerQuarter{word};
  }
  // The high byte is minus the frame rate, in two's complement.
  const int rate = 256 - static_cast<int>(word >> 8);
  const auto ticks = static_cast<std::uint8_t>(word & 0xFFu);
  if (rate != 24 && rate != 25 && rate != 29 && rate != 30) {
    return std::unexpected(error(SmfError::Kind::BadDivision, offset,
                                 "an SMPTE rate of 24, 25, 29 or 30 frames per second",
                                 fmt::format("{} (byte 0x{:02X})", rate, word >> 8)));
  }
  // offset + 1 points at the low byte, where the tick count is stored.
  if (ticks == 0) {
    return std::unexpected(error(SmfError::Kind::BadDivision, offset + 1, "at least 1 tick per SMPTE frame", "0"));
  }
  return SmpteTicks{static_cast<std::uint8_t>(rate), ticks};
}

// Data bytes that follow a channel status.
std::size_t data_bytes_of(std::uint8_t status) {
  // Program change (0xCn) and channel pressure (0xDn) take one data byte, and the other channel
  // statuses take two. Statuses of 0xF0 and up are handled before this is called.
  const std::uint8_t kind = status & 0xF0u;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// One track chunk's events.
std::expected<SmfTrack, SmfError> read_track(Cursor chunk, std::vector<TempoChange>& tempos) {
  SmfTrack track;
  // Each delta is below 2^28, and ticks are summed in 64 bits.
  std::uint64_t tick = 0;
  // No running status at the start of a track. System-exclusive and meta events leave
  // it in effect: some writers rely on that, and the meaning is unambiguous.
  std::uint8_t running = 0;
  while (!chunk.done()) {
    auto delta = chunk.number("a delta time");
    if (!delta) return std::unexpected(delta.error());
    tick += *delta;
    // The offset is taken before the status byte, so status errors point at the start of the
    // event.
    const std::size_t event_offset = chunk.offset();
    auto first = chunk.byte("an event after its delta time");
    if (!first) return std::unexpected(first.error());

    if (*first == kMetaEvent) {
      auto type = chunk.byte("a meta event type");
      if (!type) return std::unexpected(type.error());
      const std::size_t length_offset = chunk.offset();
      auto length = chunk.number("a meta event length");
      if (!length) return std::unexpected(length.error());
      const std::size_t data_offset = chunk.offset();
      auto data = chunk.payload(*length, length_offset, "a meta event");
      if (!data) return std::unexpected(data.error());
      // The Set Tempo length is checked only after the payload is taken, so a length past the
      // chunk's end is reported as LengthPastEnd first.
      if (*type == kMetaSetTempo) {
        if (*length != 3) {
          return std::unexpected(error(SmfError::Kind::BadTempo, length_offset, "a Set Tempo length of 3 bytes",
                                       fmt::format("{}", *length)));
        }
        // For example, 07 A1 20 gives 500000 microseconds per quarter note.
        const std::uint32_t micros = big_endian(*data);
        if (micros == 0) {
          return std::unexpected(
              error(SmfError::Kind::BadTempo, data_offset, "a tempo above 0 microseconds per quarter note", "0"));
        }
        // The tick is absolute within this track. Changes from every track collect in one vector.
        tempos.push_back({tick, micros});
      } else if (*type == kMetaEndOfTrack) {
        // Whatever follows End of Track inside the chunk is not part of the track.
        track.end_tick = tick;
        return track;
      }
      // Other meta events are skipped whole and leave running status as it was.
      continue;
    }
    // An escape (0xF7) has the same shape as system exclusive: a length, then bytes that are
    // skipped.
    if (*first == kSystemExclusive || *first == kSystemExclusiveEscape) {
      const std::size_t length_offset = chunk.offset();
      auto length = chunk.number("a system-exclusive length");
      if (!length) return std::unexpected(length.error());
      auto data = chunk.payload(*length, length_offset, "a system-exclusive");
      if (!data) return std::unexpected(data.error());
      continue;
    }
    // The statuses that reach here are 0xF1 to 0xF6 and 0xF8 to 0xFE. Each is rejected, since its
    // length cannot be known.
    if (*first >= 0xF0) {
      return std::unexpected(error(SmfError::Kind::BadStatus, event_offset,
                                   "an event status: a channel message (0x80 to 0xEF), system exclusive "
                                   "(0xF0 or 0xF7) or a meta event (0xFF)",
                                   fmt::format("0x{:02X}", *first)));
    }

    ChannelMessage message{tick, *first, {}};
    std::size_t have = 0;
    // Running status: after 90 3C 40, the bytes 3E 40 become 90 3E 40, with 3E already read as the
    // first data byte.
    if (*first < 0x80) {
      if (running == 0) {
        return std::unexpected(error(SmfError::Kind::NoRunningStatus, event_offset,
                                     "a status byte (no running status is in effect)",
                                     fmt::format("data byte 0x{:02X}", *first)));
      }
      message.status = running;
      message.data[0] = *first;
      have = 1;
    }
    // Each channel message sets running status, whether its status byte was written out or carried
    // over.
    running = message.status;
    // The loop starts at `have`, so a first data byte already read under running status is not
    // read again.
    for (std::size_t i = have; i < data_bytes_of(message.status); ++i) {
      const std::size_t at = chunk.offset();
      auto b = chunk.byte("a data byte");
      if (!b) return std::unexpected(b.error());
      // A byte with the top bit set is rejected rather than taken as a new status in the middle of
      // a message.
      if (*b >= 0x80) {
        return std::unexpected(
            error(SmfError::Kind::BadDataByte, at, "a data byte (below 0x80)", fmt::format("0x{:02X}", *b)));
      }
      message.data[i] = *b;
    }
    track.messages.push_back(message);
  }
  // A chunk that ends without End of Track ends at the tick of its last event.
  track.end_tick = tick;
  return track;
}

}  // namespace

std::string SmfError::message() const {
  if (found.empty()) return fmt::format("byte {}: expected {}", offset, expected);
  return fmt::format("byte {}: expected {}, found {}", offset, expected, found);
}

std::uint64_t MidiFile::end_tick() const {
  std::uint64_t end = 0;
  // This is the latest end of any track, or 0 when there are no tracks.
  for (const SmfTrack& track : tracks) end = std::max(end, track.end_tick);
  return end;
}

std::expected<MidiFile, SmfError> read_smf(std::span<const std::uint8_t> bytes) {
  // The offset reported is the limit itself, the first byte beyond what is accepted.
  if (bytes.size() > kMaxSmfBytes) {
    return std::unexpected(error(SmfError::Kind::TooLarge, kMaxSmfBytes,
                                 fmt::format("at most {} bytes (16 MiB)", kMaxSmfBytes),
                                 fmt::format("{} bytes", bytes.size())));
  }
  constexpr std::string_view kHeaderType = "MThd";
  // Only the bytes that exist are compared, so the input "MT" passes here and then fails as
  // Truncated in take below. An input that starts "MX" fails here and shows its bytes.
  const std::size_t prefix = std::min(bytes.size(), kHeaderType.size());
  if (!std::ranges::equal(bytes.first(prefix), kHeaderType.substr(0, prefix),
                          [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); })) {
    return std::unexpected(
        error(SmfError::Kind::MissingHeader, 0, "the header chunk \"MThd\"", hex_bytes(bytes.first(prefix))));
  }

  Cursor input(bytes, 0, bytes.size(), "the input");
  auto header = input.take(kChunkHeaderBytes, "the header chunk \"MThd\"");
  if (!header) return std::unexpected(header.error());
  // The last four bytes of the chunk header are its length.
  const std::uint32_t header_length = big_endian(header->subspan(4));
  // Fewer than six bytes cannot hold the three fields read below.
  if (header_length < kHeaderFieldBytes) {
    return std::unexpected(
        error(SmfError::Kind::HeaderLength, 4, "a header length of at least 6", fmt::format("{}", header_length)));
  }
  const std::size_t fields_offset = input.offset();
  // Taking the full announced length skips any extra header bytes, and the three fields are read
  // from its first six.
  auto fields = input.take(header_length, "header data");
  if (!fields) return std::unexpected(fields.error());

  MidiFile file;
  const auto format = static_cast<std::uint16_t>(big_endian(fields->subspan(0, 2)));
  const auto announced = static_cast<std::size_t>(big_endian(fields->subspan(2, 2)));
  const auto division_word = static_cast<std::uint16_t>(big_endian(fields->subspan(4, 2)));
  if (format == 2) {
    return std::unexpected(error(SmfError::Kind::UnsupportedFormat, fields_offset, "format 0 or 1",
                                 "format 2 (independent patterns rather than one performance)"));
  }
  if (format > 2) {
    return std::unexpected(
        error(SmfError::Kind::UnsupportedFormat, fields_offset, "format 0 or 1", fmt::format("format {}", format)));
  }
  if (announced == 0) {
    return std::unexpected(error(SmfError::Kind::TrackCount, fields_offset + 2, "at least one track", "0"));
  }
  // A format 0 file holds its one performance in a single track.
  if (format == 0 && announced != 1) {
    return std::unexpected(error(SmfError::Kind::TrackCount, fields_offset + 2, "exactly one track in a format 0 file",
                                 fmt::format("{}", announced)));
  }
  // The division is the third field, four bytes into the header data.
  auto division = division_of(division_word, fields_offset + 4);
  if (!division) return std::unexpected(division.error());
  file.format = format;
  file.division = *division;

  std::vector<TempoChange> tempos;
  // Chunks follow the header until the input ends, and a partial chunk header at the end fails as
  // Truncated.
  while (!input.done()) {
    const std::size_t chunk_offset = input.offset();
    auto chunk_header = input.take(kChunkHeaderBytes, "a chunk header");
    if (!chunk_header) return std::unexpected(chunk_header.error());
    const std::uint32_t length = big_endian(chunk_header->subspan(4));
    const bool is_track = std::ranges::equal(chunk_header->first(4), std::string_view("MTrk"),
                                             [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
    const std::size_t data_offset = input.offset();
    // Data is taken for every chunk type, so even a skipped chunk with a length past the end is an
    // error.
    auto data = input.take(length, is_track ? "track data" : "chunk data");
    if (!data) return std::unexpected(data.error());
    if (!is_track) continue;  // a chunk type of no concern here
    // Only "MTrk" chunks count against the announced number. The announced number is a 16-bit
    // field, so it equals kMaxTracks only at its highest value, and that case gets its own
    // wording.
    if (file.tracks.size() == announced) {
      return std::unexpected(error(SmfError::Kind::TooManyTracks, chunk_offset,
                                   announced == kMaxTracks ? std::string("at most 65535 tracks")
                                                           : fmt::format("only the {} track{} the header announces",
                                                                         announced, announced == 1 ? "" : "s"),
                                   "another track chunk"));
    }
    // The cursor covers the same bytes, bounded to this chunk, so offsets in errors stay absolute.
    // Tracks are numbered from 1 in messages.
    auto track = read_track(
        Cursor(bytes, data_offset, data_offset + length, fmt::format("track chunk {}", file.tracks.size() + 1)),
        tempos);
    if (!track) return std::unexpected(track.error());
    file.tracks.push_back(std::move(*track));
  }
  if (file.tracks.size() < announced) {
    // The offset is the end of the input, where more track chunks were expected.
    return std::unexpected(error(SmfError::Kind::TrackCount, bytes.size(),
                                 fmt::format("{} track chunks, as the header announces", announced),
                                 fmt::format("{} before the end of the input", file.tracks.size())));
  }
  // Tracks were read in order, each in tick order: a stable sort keeps track order
  // between changes at the same tick.
  std::ranges::stable_sort(tempos, {}, &TempoChange::tick);
  file.tempo_map = std::move(tempos);
  return file;
}

}  // namespace velmora::midi
