#pragma once
// The audio output layer: what the sound output needs from the system's sound API.
//
// A host knows the default output device; a device has a name and a default output
// configuration (channel count, sample rate, sample format) and builds output streams
// of one sample type. A stream calls its data callback on a thread of its own with one
// period of interleaved samples to fill, then hands the period to the device; it calls
// its underrun callback when the device ran dry and was restarted in place, and its
// error callback once when the device failed for good (after which it stops). Dropping
// a stream stops its thread.
//
// ALSA is the layer of the program (audio/alsa_output.hpp); tests use a fake one.
// Nothing here includes the system's headers.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::audio::output {

// Sample formats a device may offer, named as in the program's messages.
enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, U8, U16, U24, U32, F32, F64 };

// "I16", "F32", ...
std::string_view debug_name(SampleFormat format) noexcept;

// An error of the sound system, as text for people.
struct LayerError {
  std::string message;
  bool operator==(const LayerError&) const = default;
};

// A device's default output configuration.
struct DeviceConfig {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;
  bool operator==(const DeviceConfig&) const = default;
};

// What a stream is asked for. With `period_frames`, periods as near that size as the
// device allows and a buffer of `periods` of them, or the device's default buffer when
// it refuses; without, the device's default buffer.
struct StreamConfig {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  std::optional<std::uint32_t> period_frames;
  std::uint32_t periods = 3;
};

// What a stream was given: the frames of one callback and of the whole device buffer
// (the output latency).
struct StreamShape {
  std::uint32_t period_frames = 0;
  std::uint32_t buffer_frames = 0;
  bool operator==(const StreamShape&) const = default;
};

template <class Sample>
struct StreamCallbacks {
  // Fills one period of interleaved samples; runs on the stream's thread.
  std::move_only_function<void(std::span<Sample>)> data;
  // The device failed; the stream has stopped. Called at most once.
  std::move_only_function<void(const LayerError&)> error;
  // The device ran dry (an underrun) and was restarted in place.
  std::move_only_function<void()> underrun;
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Starts the stream's thread.
  virtual std::expected<void, LayerError> play() = 0;
  virtual StreamShape shape() const = 0;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  // The device's name, if it has one.
  virtual std::optional<std::string> name() const = 0;
  virtual std::expected<DeviceConfig, LayerError> default_output_config() = 0;
  virtual std::expected<std::unique_ptr<OutputStream>, LayerError> build_output_stream(
      const StreamConfig& config, StreamCallbacks<float> callbacks) = 0;
  virtual std::expected<std::unique_ptr<OutputStream>, LayerError> build_output_stream(
      const StreamConfig& config, StreamCallbacks<std::int16_t> callbacks) = 0;
  virtual std::expected<std::unique_ptr<OutputStream>, LayerError> build_output_stream(
      const StreamConfig& config, StreamCallbacks<std::uint16_t> callbacks) = 0;
};

class OutputHost {
 public:
  virtual ~OutputHost() = default;
  // The default output device, or null when there is none.
  virtual std::unique_ptr<OutputDevice> default_output_device() = 0;
  // The default output device's name (nothing without a device or a name).
  virtual std::optional<std::string> default_output_device_name() {
    const auto device = default_output_device();
    return device ? device->name() : std::nullopt;
  }
};

}  // namespace velmora::audio::output
