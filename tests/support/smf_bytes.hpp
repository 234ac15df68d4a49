#pragma once
// Writing small Standard MIDI Files byte by byte, for the tests of the reader and of
// rendering files.
//
//   auto bytes = smf_file(0, 480, {track({delta(0), tempo(500000), delta(0), note_on(60, 100),
//                                         delta(480), note_off(60), delta(0), end_of_track()})});
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace velmora::test_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A variable-length number: seven bits per byte, most significant first.
inline Bytes delta(std::uint32_t value) {
  Bytes out{static_cast<std::uint8_t>(value & 0x7Fu)};
  while ((value >>= 7) != 0) out.insert(out.begin(), static_cast<std::uint8_t>(0x80u | (value & 0x7Fu)));
  return out;
}

inline Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
inline Bytes be16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

// A chunk of any type with its data.
inline Bytes chunk(std::string_view type, const Bytes& data) {
  Bytes out(type.begin(), type.end());
  return cat({out, be32(static_cast<std::uint32_t>(data.size())), data});
}

// The header chunk; `division` is the raw 16-bit word (ticks per quarter note, or an
// SMPTE word from `smpte_division`).
inline Bytes header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
  return chunk("MThd", cat({be16(format), be16(tracks), be16(division)}));
}
inline std::uint16_t smpte_division(int frames_per_second, std::uint8_t ticks_per_frame) {
  return static_cast<std::uint16_t>(((256 - frames_per_second) << 8) | ticks_per_frame);
}

inline Bytes track(std::initializer_list<Bytes> events) { return chunk("MTrk", cat(events)); }

inline Bytes smf_file(std::uint16_t format, std::uint16_t division, std::initializer_list<Bytes> tracks) {
  Bytes out = header(format, static_cast<std::uint16_t>(tracks.size()), division);
  for (const Bytes& t : tracks) out.insert(out.end(), t.begin(), t.end());
  return out;
}

// Events (without their delta times). Channel 0 unless given.
inline Bytes note_on(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel = 0) {
  return {static_cast<std::uint8_t>(0x90 | channel), note, velocity};
}
inline Bytes note_off(std::uint8_t note, std::uint8_t channel = 0) {
  return {static_cast<std::uint8_t>(0x80 | channel), note, 64};
}
inline Bytes control(std::uint8_t controller, std::uint8_t value, std::uint8_t channel = 0) {
  return {static_cast<std::uint8_t>(0xB0 | channel), controller, value};
}
inline Bytes tempo(std::uint32_t micros_per_quarter) {
  return {0xFF,
          0x51,
          0x03,
          static_cast<std::uint8_t>(micros_per_quarter >> 16),
          static_cast<std::uint8_t>(micros_per_quarter >> 8),
          static_cast<std::uint8_t>(micros_per_quarter)};
}
inline Bytes meta(std::uint8_t type, const Bytes& data) {
  return cat({{0xFF, type}, delta(static_cast<std::uint32_t>(data.size())), data});
}
inline Bytes sysex(const Bytes& data) { return cat({{0xF0}, delta(static_cast<std::uint32_t>(data.size())), data}); }
inline Bytes end_of_track() { return {0xFF, 0x2F, 0x00}; }

}  // namespace velmora::test_support
