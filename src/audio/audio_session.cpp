/*
 * Opens a stream for the session, sends commands through the settings log and the ring, and
 * rebuilds the stream when recovery asks for it. `send` and `send_queued` first drop older waiting
 * values for the same setting. `feed_replay` then moves waiting commands into the ring as room
 * allows, and `send_queued`, `recover_if_needed` and `rebuild` each call it.
 */
#include "audio/audio_session.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "audio/alsa_output.hpp"

namespace velmora::audio {

std::expected<AudioSession, AudioError> AudioSession::start_with_decays(const params::Tuning& tuning,
                                                                        const params::DecayTable& decays,
                                                                        VoiceCores cores, Options options) {
  auto timer = std::make_shared<CallbackTimer>();
  auto failed = std::make_shared<std::atomic<bool>>(false);
  const EngineRecipe recipe{tuning, decays, cores};
  auto started = stream::start(recipe, options.output, timer, failed);
  if (!started) return std::unexpected(started.error());
  // The recovery state's start time comes from the injected clock when one is given, so tests
  // decide when device checks fall due.
  const Clock::time_point now = options.now ? options.now() : Clock::now();
  RecoveryState recovery(recipe, std::move(failed), started->device_name, now);
  // Read here because `options` is moved into the session on the next line.
  const bool announce = options.announce;
  AudioSession session(std::move(recovery), std::move(*started), std::move(timer), std::move(options));
  if (announce) std::fprintf(stderr, "%s\n", session.describe().c_str());
  return session;
}

AudioSession::AudioSession(RecoveryState recovery, StartedStream started, std::shared_ptr<CallbackTimer> timer,
                           Options options)
    : recovery_(std::move(recovery)),
      stream_(std::move(started.stream)),
      producer_(std::move(started.producer)),
      timer_(std::move(timer)),
      sample_rate_(started.sample_rate),
      shape_(started.shape),
      request_(options.output),
      now_(std::move(options.now)) {}

output::OutputHost& AudioSession::host() const {
  return request_.host != nullptr ? *request_.host : output::alsa_host();
}

std::string AudioSession::describe() const {
  // The buffer's length in time: 384 frames at 48000 Hz give 1000 × 384 / 48000 = 8.0 ms. A rate
  // of zero or below prints 0.0 rather than dividing by it.
  const double latency_ms = sample_rate_ > 0.0f
                                ? 1000.0 * static_cast<double>(shape_.buffer_frames) / static_cast<double>(sample_rate_)
                                : 0.0;
  char latency[32];
  std::snprintf(latency, sizeof latency, "%.1f", latency_ms);
  return "audio: " + shortest(sample_rate_) + " Hz, " + std::to_string(shape_.period_frames) + "-frame periods, " +
         latency + " ms output latency, device " + recovery_.device_name.value_or("without a name");
}

bool AudioSession::send(const Command& command) {
  ++sent_;
  // An event has no key and leaves the queue alone. A setting removes any older value for it still
  // waiting, which would otherwise reach the engine after this newer one.
  if (const auto key = setting_key(command); key && !recovery_.replay.empty()) {
    std::erase_if(recovery_.replay, [&](const Command& waiting) { return setting_key(waiting) == key; });
  }
  return record_and_push(recovery_.settings, producer_, command);
}

void AudioSession::send_queued(const Command& command) {
  ++sent_;
  if (const auto key = setting_key(command); key && !recovery_.replay.empty()) {
    std::erase_if(recovery_.replay, [&](const Command& waiting) { return setting_key(waiting) == key; });
  }
  recovery_.settings.record(command);
  // Placed behind everything already waiting, so bulk settings arrive in the order sent.
  recovery_.replay.push_back(command);
  feed_replay();
}

void AudioSession::feed_replay() {
  while (!recovery_.replay.empty() && producer_.free_slots() > 0) {
    // A command leaves the queue only once the ring has taken it, so a refused push keeps it at
    // the front for the next call.
    if (!producer_.push(recovery_.replay.front())) break;
    recovery_.replay.pop_front();
  }
}

std::expected<Recovery, AudioError> AudioSession::recover_if_needed() {
  // Fed first, so waiting settings keep moving even while the stream is healthy.
  feed_replay();
  if (!recovery_.needs_rebuild(host(), now())) return Recovery{Recovery::Healthy{}};
  if (auto rebuilt = rebuild(); !rebuilt) return std::unexpected(rebuilt.error());
  return Recovery{Recovery::Rebuilt{sample_rate_}};
}

std::expected<void, AudioError> AudioSession::rebuild() {
  // A failed stream may still hold a device that takes one client at a time.
  if (recovery_.failed->load(std::memory_order_acquire)) stream_.reset();
  // The new stream gets its own flag. The old flag stays in the recovery state until the start
  // succeeds, so a failed start leaves that state as it was.
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto started = stream::start(recovery_.recipe(), request_, timer_, failed);
  if (!started) return std::unexpected(started.error());
  stream_.reset();
  stream_ = std::move(started->stream);
  producer_ = std::move(started->producer);
  recovery_.failed = std::move(failed);
  recovery_.device_name = std::move(started->device_name);
  sample_rate_ = started->sample_rate;
  shape_ = started->shape;
  recovery_.last_device_check = now();
  const std::vector<Command> settings = recovery_.settings.replay();
  // Every waiting setting is already in the log, because both senders record before queueing.
  // Replacing the queue with the log's replay therefore loses no setting.
  recovery_.replay.assign(settings.begin(), settings.end());
  feed_replay();
  return {};
}

}  // namespace velmora::audio
