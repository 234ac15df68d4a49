#pragma once
// Standard MIDI Files: reading a recorded performance.
//
// A Standard MIDI File is a sequence of chunks, each a four-letter type and a 32-bit
// big-endian length: one header chunk "MThd" (format, number of tracks, time division)
// and one "MTrk" chunk per track; chunks of any other type are skipped. A track is a
// list of events, each preceded by its distance in ticks from the one before as a
// variable-length number (seven bits per byte, most significant first, the top bit
// set on every byte but the last, at most four bytes). Events are channel messages
// (a status byte 0x80..0xEF and one or two data bytes; a data byte where a status is
// expected repeats the last status, "running status"), system-exclusive messages
// (0xF0 or 0xF7, a variable-length length and that many bytes) and meta events (0xFF,
// a type byte, a variable-length length and the data). Of the meta events only Set
// Tempo (type 0x51: three bytes of microseconds per quarter note) and End of Track
// (type 0x2F) matter here. Format 0 holds one track with every channel; format 1
// holds tracks played together, with the tempo map in any of them; format 2 holds
// independent patterns and is not a performance.
//
// The reader is strict: it never reads past its input (at most `kMaxSmfBytes`), and
// refuses anything malformed with the byte offset at which it went wrong and what it
// expected there.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace velmora::midi {

// The largest file the reader accepts: 16 MiB.
inline constexpr std::size_t kMaxSmfBytes = std::size_t{16} << 20;
// The tempo until the first Set Tempo event: 120 quarter notes per minute.
inline constexpr std::uint32_t kDefaultMicrosPerQuarter = 500000;

// Ticks counted in quarter notes, whose length the tempo map gives.
struct TicksPerQuarter {
  std::uint16_t ticks = 0;  // 1..32767
  bool operator==(const TicksPerQuarter&) const = default;
};
// Ticks counted in frames of SMPTE time code, independent of any tempo. A rate of 29
// is drop-frame time code: 30000/1001 frames per second.
struct SmpteTicks {
  std::uint8_t frames_per_second = 0;  // 24, 25, 29 or 30
  std::uint8_t ticks_per_frame = 0;    // 1..255
  bool operator==(const SmpteTicks&) const = default;
};
using Division = std::variant<TicksPerQuarter, SmpteTicks>;

// A channel message at its tick: a status byte (0x80..0xEF, running status resolved)
// and its one or two data bytes (`data[1]` is 0 for one-byte messages).
struct ChannelMessage {
  std::uint64_t tick = 0;
  std::uint8_t status = 0;
  std::array<std::uint8_t, 2> data{};
  bool operator==(const ChannelMessage&) const = default;
};

struct TempoChange {
  std::uint64_t tick = 0;
  std::uint32_t micros_per_quarter = kDefaultMicrosPerQuarter;  // above 0
  bool operator==(const TempoChange&) const = default;
};

struct SmfTrack {
  std::vector<ChannelMessage> messages;  // in tick order
  // The tick of the track's End of Track event, or of its last event when it has none.
  std::uint64_t end_tick = 0;
};

struct MidiFile {
  std::uint16_t format = 0;  // 0 or 1
  Division division = TicksPerQuarter{480};
  std::vector<SmfTrack> tracks;
  // Every Set Tempo event of every track, in tick order; between events at the same
  // tick, in track order (the last one wins).
  std::vector<TempoChange> tempo_map;

  // The tick at which the last track ends.
  std::uint64_t end_tick() const;
};

struct SmfError {
  enum class Kind : std::uint8_t {
    TooLarge,           // the input is longer than kMaxSmfBytes
    MissingHeader,      // the input does not start with "MThd"
    Truncated,          // the input or chunk ends inside something
    LengthPastEnd,      // a chunk, system-exclusive or meta length runs past its end
    HeaderLength,       // a header chunk shorter than 6 bytes
    UnsupportedFormat,  // format 2 or an unknown format
    TrackCount,         // no tracks, a format 0 file with several, or tracks missing
    TooManyTracks,      // more track chunks than announced (or than 65535)
    BadDivision,        // 0 ticks per quarter note, an unknown SMPTE rate, 0 ticks per frame
    LongNumber,         // a variable-length number of more than four bytes
    NoRunningStatus,    // a data byte where a status is needed and none is in effect
    BadStatus,          // a status byte that cannot start an event in a file
    BadDataByte,        // a status byte where a data byte belongs
    BadTempo,           // a Set Tempo event that is not three bytes, or a tempo of 0
  };
  Kind kind;
  std::size_t offset;    // byte offset in the input where reading failed
  std::string expected;  // what the reader expected there, in words
  std::string found;     // what it found, in words (may be empty)

  // "byte {offset}: expected {expected}" and ", found {found}" when there is one.
  std::string message() const;
};

// Reads a whole Standard MIDI File held in memory.
std::expected<MidiFile, SmfError> read_smf(std::span<const std::uint8_t> bytes);

}  // namespace velmora::midi
