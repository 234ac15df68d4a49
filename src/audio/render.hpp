#pragma once
// The render path: how the engine's state becomes one block of stereo sound.
//
// Per block of at most 128 frames: the bridge bus turns over, every key states what it
// needs (idle, listening through lifted dampers, or sounding), the schedule picks the
// voices to run, the chosen voice jobs render on the workers or inline, and their
// outputs are panned into a stereo mix in key order. The mix then passes the parts of
// the instrument every key shares:
//
//   action thumps + mid mix -> soundboard resonators ----------+
//   left / right mix ------------------> case body ------------+--> pre-radiation mix
//   0.3 x direct strings --------------------------------------+
//   -> radiation -> tone correction -> (+ room) -> master gain -> soft limiter
//
// Non-finite values are contained at the board drive, the room input and the limiter.
// The engine's own block entry points (`Engine::process_stereo_chunk` and its
// wrappers, `Engine::mix_voices`, ...) are declared with the engine.
#include <cstddef>
#include <cstdint>

#include "audio/voice_schedule.hpp"
#include "audio/voices.hpp"

namespace velmora::audio {

// How far along the output chain a render goes. Every caller renders to `Output`;
// `Bridge` yields the panned voice mix alone (the shared parts do not run), `Radiated`
// the chain up to tone correction and room, before master gain and limiter.
enum class RenderStage : std::uint8_t {
  Bridge = 0,
  Radiated = 1,
  Output = 2,
};

// The board drive's bound: the action thumps plus the mid mix are clamped to it.
inline constexpr float kBoardDriveBound = 1e6f;
// The direct strings' share in the pre-radiation mix.
inline constexpr float kDirectStringGain = 0.3f;

// What a key's voice needs in the coming block: Idle without strings; Sounding and
// held when struck this block, held or sostenuto-latched; Sounding and released while
// its envelope is at least 1e-4; otherwise Listening when a damper is lifted, else Idle.
VoiceDemand demand_of(const Voice& voice, bool fresh_strike);

// Silences the strings, clears the phantom partials' and the duplex resonator's
// states, and marks the voice at rest.
void bring_to_rest(Voice& voice);

// 0.5 (1 - 2 k / 87): the stereo position of key index k, +0.5 (left) for the lowest.
float pan_for_key(std::size_t key_index);

}  // namespace velmora::audio
