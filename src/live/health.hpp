#pragma once
// Keeping the sound output alive from the control loop, and the timing summary printed
// when the loop ends.
//
// Every tick checks the session: a rebuilt stream prints "audio device changed; playing
// again at {rate} Hz", a failed rebuild "audio device unavailable, retrying: {error}"
// (at every tick while no device opens), both on standard error and ending in carriage
// return and line feed.
#include <string>

#include "audio/audio_session.hpp"
#include "audio/timing.hpp"
#include "audio/voice_cores.hpp"

namespace velmora::live::health {

void keep_audio_alive(audio::AudioSession& session);

// "callback timing (microseconds): p50=... p99=... p99.9=... max=... over N callbacks; L ran
// longer than the buffer they filled (each is audible); V voice-blocks missed by a late core
// on E extra cores"
std::string timing_summary(const audio::TimingReport& report, audio::VoiceCores cores);

}  // namespace velmora::live::health
