#pragma once
// The output stream: the engine running in the sound device's callback.
//
// `stream::start` opens the default output device through the output layer, builds an
// engine for the device's sample rate (room mix 0.25, voice workers on the extra cores,
// quality Automatic), and starts a stream whose callback drains the command ring into
// the engine and renders each device buffer, converting the 32-bit float mix to the
// device's sample type:
//   - 32-bit float: as is;
//   - signed 16-bit: x * 32768, clamped to [-32768, 32767], truncated toward zero
//     (not-a-number gives 0);
//   - unsigned 16-bit: the signed value with its top bit flipped.
// The device is asked for periods of 128 frames and a buffer of three periods (8 ms at
// 48 kHz), or takes its own default buffer when it refuses.
//
// The callback sets flush-to-zero and denormals-are-zero on its thread at its first call,
// and measures every call against the buffer's duration in the shared `CallbackTimer`.
// It never allocates, locks or blocks: its scratch is part of it, and the engine waits
// for its voice workers only by spinning. A stream error prints "audio stream error: {}"
// on standard error and sets the session's failed flag; an underrun counts as a late
// callback.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/command_ring.hpp"
#include "audio/engine.hpp"
#include "audio/error.hpp"
#include "audio/interleave.hpp"
#include "audio/output.hpp"
#include "audio/timing.hpp"
#include "audio/voice_cores.hpp"
#include "core/math.hpp"
#include "params/decay.hpp"
#include "params/piano_key.hpp"

namespace velmora::audio {

// The period asked of the device, in frames, and the buffer, in periods.
inline constexpr std::uint32_t kDefaultPeriodFrames = 128;
inline constexpr std::uint32_t kBufferPeriods = 3;
// The room mix of a new engine, before the instrument's own arrives as a command.
inline constexpr float kStartRoomMix = 0.25f;

// What a stream's engine is built from.
struct EngineRecipe {
  params::Tuning tuning;
  params::DecayTable decays;
  VoiceCores cores;
};

// Where and how the stream plays.
struct OutputRequest {
  output::OutputHost* host = nullptr;  // null: ALSA
  // Frames per period to ask for; nothing: the device's default buffer.
  std::optional<std::uint32_t> period_frames = kDefaultPeriodFrames;
};

// The device callback: the engine and everything it needs, moved into the stream.
class AudioCallback {
 public:
  AudioCallback(Engine engine, CommandConsumer consumer, std::shared_ptr<CallbackTimer> timer, std::size_t channels,
                std::uint64_t sample_rate_hertz);

  // Fills one interleaved device buffer.
  template <class Sample>
  void run(std::span<Sample> buffer) noexcept;

  // The device ran dry: one late callback, unless the callback before already counted as
  // late (that lateness is what ran it dry).
  void note_underrun() noexcept;

  // How long `samples` interleaved samples last.
  std::chrono::nanoseconds buffer_duration(std::size_t samples) const noexcept;

  const Engine& engine() const { return engine_; }

 private:
  Engine engine_;
  CommandConsumer consumer_;
  std::shared_ptr<CallbackTimer> timer_;
  std::size_t channels_;
  std::uint64_t sample_rate_hertz_;
  std::array<float, kScratchFrames> left_{};
  std::array<float, kScratchFrames> right_{};
  bool denormals_enabled_ = false;
  bool last_late_ = false;
};

// What `stream::start` gives the session.
struct StartedStream {
  std::optional<std::string> device_name;
  std::unique_ptr<output::OutputStream> stream;
  CommandProducer producer;
  core::SampleRate sample_rate;
  output::StreamShape shape;
  std::uint16_t channels;
};

namespace stream {

using FailedFlag = std::shared_ptr<std::atomic<bool>>;

// One output sample from the float mix.
template <class Sample>
Sample write_sample(float x) noexcept;

template <>
inline float write_sample<float>(float x) noexcept {
  return x;
}

template <>
inline std::int16_t write_sample<std::int16_t>(float x) noexcept {
  const float scaled = x * 32768.0f;
  if (!(scaled == scaled)) return 0;
  if (scaled <= -32768.0f) return -32768;
  if (scaled >= 32767.0f) return 32767;
  return static_cast<std::int16_t>(scaled);
}

template <>
inline std::uint16_t write_sample<std::uint16_t>(float x) noexcept {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(write_sample<std::int16_t>(x)) ^ 0x8000u);
}

// Renders the whole interleaved buffer through the scratch, converting every sample.
template <class Sample>
void write_frames(Engine& engine, StereoScratch scratch, std::span<Sample> buffer, std::size_t channels) noexcept {
  render_interleaved(engine, scratch, buffer, channels, [](float x) { return write_sample<Sample>(x); });
}

// The default output device's name (nothing without one).
std::optional<std::string> default_output_device_name(output::OutputHost& host);

// The configuration's sample rate, or `InvalidSampleRate` for 0 Hz.
std::expected<core::SampleRate, AudioError> device_sample_rate(const output::DeviceConfig& config);

// Prints "audio stream error: {}" on standard error and sets the flag.
void report_stream_error(const output::LayerError& error, std::atomic<bool>& failed);

// The stream for one sample type, with `callback` moved into it.
template <class Sample>
std::expected<std::unique_ptr<output::OutputStream>, output::LayerError> build_typed_stream(
    output::OutputDevice& device, const output::StreamConfig& config, std::unique_ptr<AudioCallback> callback,
    FailedFlag failed);

// The stream for the device's sample format: 32-bit float, signed or unsigned 16-bit.
std::expected<std::unique_ptr<output::OutputStream>, AudioError> build_stream(output::SampleFormat format,
                                                                              output::OutputDevice& device,
                                                                              const output::StreamConfig& config,
                                                                              std::unique_ptr<AudioCallback> callback,
                                                                              FailedFlag failed);

// Opens the default device, builds the engine and starts the stream; the first failure
// is the error.
std::expected<StartedStream, AudioError> start(const EngineRecipe& recipe, const OutputRequest& request,
                                               std::shared_ptr<CallbackTimer> timer, FailedFlag failed);

}  // namespace stream

// ---- The callback's body ---------------------------------------------------------------

template <class Sample>
void AudioCallback::run(std::span<Sample> buffer) noexcept {
  if (!denormals_enabled_) {
    core::enable_flush_denormals();
    denormals_enabled_ = true;
  }
  const auto start = std::chrono::steady_clock::now();
  engine_.drain_commands(consumer_);
  stream::write_frames(engine_, StereoScratch{left_, right_}, buffer, channels_);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto duration = buffer_duration(buffer.size());
  last_late_ = timer_->record_against(elapsed, duration);
  timer_->record_late_voices(engine_.late_voice_jobs());
  const double seconds = std::chrono::duration<double>(duration).count();
  const double load = duration.count() > 0 ? std::chrono::duration<double>(elapsed).count() / seconds : 0.0;
  engine_.report_load(static_cast<float>(load), static_cast<float>(seconds));
}

}  // namespace velmora::audio
