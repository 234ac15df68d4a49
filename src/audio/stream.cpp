/*
 * Builds and starts the device stream that hosts the engine. `start` opens the default device,
 * checks its rate and sample format, builds and configures the engine, and wraps it with the
 * command consumer and timer in an `AudioCallback`. It then hands that callback to `build_stream`,
 * which picks the sample type. The stream's data closure owns the callback, the underrun closure
 * holds a raw pointer to it, and the error closure sets the shared failed flag. Each failing step
 * returns its own `AudioError` and stops there.
 */
#include "audio/stream.hpp"

#include <cstdio>
#include <utility>

#include "audio/alsa_output.hpp"

namespace velmora::audio {

AudioCallback::AudioCallback(Engine engine, CommandConsumer consumer, std::shared_ptr<CallbackTimer> timer,
                             std::size_t channels, std::uint64_t sample_rate_hertz)
    : engine_(std::move(engine)),
      consumer_(std::move(consumer)),
      timer_(std::move(timer)),
      channels_(channels),
      sample_rate_hertz_(sample_rate_hertz) {}

// Skips the count when the run before already recorded itself late, so one slow call that empties
// the device is not counted twice. The flag is then cleared, so a second underrun in a row does
// count.
void AudioCallback::note_underrun() noexcept {
  if (!last_late_) timer_->record_late();
  last_late_ = false;
}

std::chrono::nanoseconds AudioCallback::buffer_duration(std::size_t samples) const noexcept {
  // With no channels or no rate the duration is 0. `run` then reports a load of 0, and
  // `record_against` counts the call late whenever it took any time.
  if (channels_ == 0 || sample_rate_hertz_ == 0) return std::chrono::nanoseconds{0};
  // Integer division drops a partial frame: 257 samples over 2 channels give 128 frames, which at
  // 48000 Hz last 128 * 1e9 / 48000 = 2666666 ns.
  const double frames = static_cast<double>(samples / channels_);
  return std::chrono::nanoseconds{static_cast<std::int64_t>(frames * 1e9 / static_cast<double>(sample_rate_hertz_))};
}

namespace stream {

std::optional<std::string> default_output_device_name(output::OutputHost& host) {
  return host.default_output_device_name();
}

std::expected<core::SampleRate, AudioError> device_sample_rate(const output::DeviceConfig& config) {
  // A zero rate is refused here, so no engine is ever built for 0 Hz.
  if (config.sample_rate == 0) return std::unexpected(AudioError{AudioError::InvalidSampleRate{0.0f}});
  return static_cast<core::SampleRate>(config.sample_rate);
}

void report_stream_error(const output::LayerError& error, std::atomic<bool>& failed) {
  std::fprintf(stderr, "audio stream error: %s\n", error.message.c_str());
  // The release store publishes the failure to whichever thread loads the flag with acquire
  // ordering.
  failed.store(true, std::memory_order_release);
}

template <class Sample>
std::expected<std::unique_ptr<output::OutputStream>, output::LayerError> build_typed_stream(
    output::OutputDevice& device, const output::StreamConfig& config, std::unique_ptr<AudioCallback> callback,
    FailedFlag failed) {
  // The data callback owns the audio callback; the underrun callback, which lives in the
  // same stream and runs on the same thread, borrows it.
  AudioCallback* borrowed = callback.get();
  output::StreamCallbacks<Sample> callbacks;
  // Moving the unique pointer into the closure makes the stream the callback's owner; `borrowed`
  // stays valid only as long as this closure lives.
  callbacks.data = [owned = std::move(callback)](std::span<Sample> buffer) { owned->run(buffer); };
  callbacks.error = [failed = std::move(failed)](const output::LayerError& error) {
    report_stream_error(error, *failed);
  };
  callbacks.underrun = [borrowed] { borrowed->note_underrun(); };
  return device.build_output_stream(config, std::move(callbacks));
}

// Explicit instantiations for the three sample types `build_stream` dispatches to, so the
// template's body can stay in this file.
template std::expected<std::unique_ptr<output::OutputStream>, output::LayerError> build_typed_stream<float>(
    output::OutputDevice&, const output::StreamConfig&, std::unique_ptr<AudioCallback>, FailedFlag);
template std::expected<std::unique_ptr<output::OutputStream>, output::LayerError> build_typed_stream<std::int16_t>(
    output::OutputDevice&, const output::StreamConfig&, std::unique_ptr<AudioCallback>, FailedFlag);
template std::expected<std::unique_ptr<output::OutputStream>, output::LayerError> build_typed_stream<std::uint16_t>(
    output::OutputDevice&, const output::StreamConfig&, std::unique_ptr<AudioCallback>, FailedFlag);

namespace {
bool is_playable(output::SampleFormat format) {
  return format == output::SampleFormat::F32 || format == output::SampleFormat::I16 ||
         format == output::SampleFormat::U16;
}
}  // namespace

std::expected<std::unique_ptr<output::OutputStream>, AudioError> build_stream(output::SampleFormat format,
                                                                              output::OutputDevice& device,
                                                                              const output::StreamConfig& config,
                                                                              std::unique_ptr<AudioCallback> callback,
                                                                              FailedFlag failed) {
  std::expected<std::unique_ptr<output::OutputStream>, output::LayerError> built;
  // For any other format the function returns before a stream exists, and `callback` is destroyed
  // with this function's argument.
  switch (format) {
    case output::SampleFormat::F32:
      built = build_typed_stream<float>(device, config, std::move(callback), std::move(failed));
      break;
    case output::SampleFormat::I16:
      built = build_typed_stream<std::int16_t>(device, config, std::move(callback), std::move(failed));
      break;
    case output::SampleFormat::U16:
      built = build_typed_stream<std::uint16_t>(device, config, std::move(callback), std::move(failed));
      break;
    default:
      return std::unexpected(AudioError{AudioError::UnsupportedSampleFormat{format}});
  }
  // The layer's error is kept whole inside `BuildStream`.
  if (!built) return std::unexpected(AudioError{AudioError::BuildStream{built.error()}});
  return std::move(*built);
}

std::expected<StartedStream, AudioError> start(const EngineRecipe& recipe, const OutputRequest& request,
                                               std::shared_ptr<CallbackTimer> timer, FailedFlag failed) {
  output::OutputHost& host = request.host != nullptr ? *request.host : output::alsa_host();
  const auto device = host.default_output_device();
  if (!device) return std::unexpected(AudioError{AudioError::NoOutputDevice{}});
  // Only the name outlives this function; the device handle itself is not returned.
  std::optional<std::string> device_name = device->name();

  const auto config = device->default_output_config();
  if (!config) return std::unexpected(AudioError{AudioError::DefaultConfig{config.error()}});
  const auto sample_rate = device_sample_rate(*config);
  if (!sample_rate) return std::unexpected(sample_rate.error());
  // Known before the engine is built: a format the stream cannot write.
  if (!is_playable(config->format))
    return std::unexpected(AudioError{AudioError::UnsupportedSampleFormat{config->format}});

  auto [producer, consumer] = make_command_ring();
  Engine engine = Engine::built(*sample_rate, recipe.tuning, std::nullopt, recipe.decays);
  engine.set_room_mix(kStartRoomMix);
  // Workers are spread only when more than one core is counted; otherwise no workers are set up.
  if (recipe.cores.count() > 1) engine.spread_over(recipe.cores.worker_count(), Pace::Live);
  engine.apply(Command::SetQuality{Quality::Automatic});
  // The device's channel count and rate go to the callback, where `buffer_duration` turns each
  // buffer's size into the time it must beat.
  auto callback = std::make_unique<AudioCallback>(std::move(engine), std::move(consumer), std::move(timer),
                                                  config->channels, config->sample_rate);

  // With 128-frame periods and 3 periods the buffer is 384 frames, 8 ms at 48 kHz. An empty
  // `period_frames` is passed on unchanged.
  const output::StreamConfig stream_config{config->channels, config->sample_rate, request.period_frames,
                                           kBufferPeriods};
  auto built = build_stream(config->format, *device, stream_config, std::move(callback), std::move(failed));
  if (!built) return std::unexpected(built.error());
  std::unique_ptr<output::OutputStream> stream = std::move(*built);
  // On a failed play the stream, and with it the engine and callback, is destroyed on return, and
  // the producer goes with it.
  if (auto played = stream->play(); !played) return std::unexpected(AudioError{AudioError::PlayStream{played.error()}});
  // The shape is read from the stream itself rather than from the request.
  const output::StreamShape shape = stream->shape();
  return StartedStream{std::move(device_name), std::move(stream), std::move(producer), *sample_rate, shape,
                       config->channels};
}

}  // namespace stream
}  // namespace velmora::audio
