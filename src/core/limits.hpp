#pragma once
// The fixed sizes of the instrument and of its real-time plumbing, in one place.
#include <cstddef>
#include <cstdint>

namespace velmora {

// Keyboard: MIDI 21 (A0) to 108 (C8); a key's index is midi - 21.
inline constexpr std::uint8_t kLowestMidi = 21;
inline constexpr std::uint8_t kHighestMidi = 108;
inline constexpr std::size_t kKeyCount = 88;
// One string below MIDI 33, two from 33 to 50, three from 51: 222 in all.
inline constexpr std::size_t kMaxStringsPerKey = 3;
inline constexpr std::size_t kStringCount = 222;
inline constexpr std::uint8_t kFirstBichordMidi = 33;
inline constexpr std::uint8_t kFirstTrichordMidi = 51;

// Rendering: stereo blocks of at most 128 frames.
inline constexpr std::size_t kBlockFrames = 128;

// Queues between threads.
inline constexpr std::size_t kCommandRingCapacity = 256;
inline constexpr std::size_t kCommandsPerCallback = 64;
inline constexpr std::size_t kMidiRingCapacity = 256;
inline constexpr std::size_t kMidiEventsPerTick = 256;
inline constexpr std::size_t kStudioCommandsPerTick = 256;

// Waveguide string.
inline constexpr std::size_t kMaxDispersionSections = 8;
inline constexpr std::size_t kMaxLossOrder = 16;
inline constexpr std::size_t kLossCoefficientCount = kMaxLossOrder + 1;
inline constexpr std::size_t kMaxDelayLength = 4194304;
inline constexpr std::size_t kTrackedPartials = 8;

// Tone correction: ten octave bands, 31.25 Hz to 16 kHz.
inline constexpr std::size_t kToneBandCount = 10;

// Recursive filter states below this magnitude are stored as zero.
inline constexpr float kDenormalThreshold = 1e-25f;

constexpr std::size_t key_index_of(std::uint8_t midi) { return static_cast<std::size_t>(midi - kLowestMidi); }
constexpr bool is_piano_midi(int midi) { return midi >= kLowestMidi && midi <= kHighestMidi; }
constexpr std::size_t string_count_for_midi(int midi) {
  return midi < kFirstBichordMidi ? 1 : (midi < kFirstTrichordMidi ? 2 : 3);
}

}  // namespace velmora
