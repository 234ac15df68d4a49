/*
 * Reports the audio session's recovery state each time it is called, and formats the end-of-loop
 * timing figures as one line. keep_audio_alive holds no state of its own, so every call asks the
 * session afresh.
 */
#include "live/health.hpp"

#include <cstdio>
#include <variant>

#include "audio/error.hpp"

namespace velmora::live::health {

void keep_audio_alive(audio::AudioSession& session) {
  const auto recovery = session.recover_if_needed();
  // A failed recovery returns at once, and the next call tries again.
  if (!recovery) {
    std::fprintf(stderr, "audio device unavailable, retrying: %s\r\n", recovery.error().message().c_str());
    return;
  }
  // Only a rebuilt stream is reported; any other recovery kind passes silently.
  if (const auto* rebuilt = std::get_if<audio::Recovery::Rebuilt>(&recovery->kind)) {
    std::fprintf(stderr, "audio device changed; playing again at %s Hz\r\n",
                 audio::shortest(rebuilt->sample_rate).c_str());
  }
}

std::string timing_summary(const audio::TimingReport& report, audio::VoiceCores cores) {
  const auto n = [](std::uint64_t value) { return std::to_string(value); };
  return "callback timing (microseconds): p50=" + n(report.p50_micros) + " p99=" + n(report.p99_micros) +
         " p99.9=" + n(report.p99_9_micros) + " max=" + n(report.max_micros) + " over " + n(report.callback_count) +
         " callbacks; " + n(report.late_callbacks) + " ran longer than the buffer they filled (each is audible); " +
         n(report.late_voices) + " voice-blocks missed by a late core on " + n(cores.worker_count()) + " extra cores";
}

}  // namespace velmora::live::health
