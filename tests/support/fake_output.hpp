#pragma once
// A fake audio output layer: a host whose default device, configuration and failures a
// test sets, and streams that play only when the test asks.
//
// `FakeOutput` answers the sound output's questions from its public fields at the moment
// they are asked, so a test can take the device away, rename it or make the next build
// fail between two calls. Every stream built is tracked while it lives: `latest()` is the
// newest one, `run_period` calls its data callback once on the test's own thread (and
// returns the period as floats, whatever the sample type), `fail` and `underrun` call
// the error and underrun callbacks as a real device thread would.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/output.hpp"

namespace velmora::test_support {

class FakeOutput;

class FakeStream final : public audio::output::OutputStream {
 public:
  using Callbacks = std::variant<audio::output::StreamCallbacks<float>, audio::output::StreamCallbacks<std::int16_t>,
                                 audio::output::StreamCallbacks<std::uint16_t>>;

  FakeStream(FakeOutput& host, Callbacks callbacks, audio::output::StreamConfig config,
             audio::output::StreamShape shape, std::optional<audio::output::LayerError> play_error);
  ~FakeStream() override;

  std::expected<void, audio::output::LayerError> play() override {
    if (play_error_) return std::unexpected(*play_error_);
    playing_ = true;
    return {};
  }
  audio::output::StreamShape shape() const override { return shape_; }

  bool playing() const { return playing_; }
  const audio::output::StreamConfig& config() const { return config_; }
  audio::output::SampleFormat format() const {
    switch (callbacks_.index()) {
      case 0:
        return audio::output::SampleFormat::F32;
      case 1:
        return audio::output::SampleFormat::I16;
      default:
        return audio::output::SampleFormat::U16;
    }
  }

  // One period through the data callback, read back as floats in [-1, 1].
  std::vector<float> run_period() {
    const std::size_t samples = static_cast<std::size_t>(shape_.period_frames) * config_.channels;
    std::vector<float> out(samples);
    std::visit(
        [&](auto& callbacks) {
          using Sample = std::remove_cvref_t<decltype(callbacks)>;
          if constexpr (std::is_same_v<Sample, audio::output::StreamCallbacks<float>>) {
            callbacks.data(std::span<float>(out));
          } else if constexpr (std::is_same_v<Sample, audio::output::StreamCallbacks<std::int16_t>>) {
            std::vector<std::int16_t> raw(samples);
            callbacks.data(std::span<std::int16_t>(raw));
            std::transform(raw.begin(), raw.end(), out.begin(), [](std::int16_t v) { return v / 32768.0f; });
          } else {
            std::vector<std::uint16_t> raw(samples);
            callbacks.data(std::span<std::uint16_t>(raw));
            std::transform(raw.begin(), raw.end(), out.begin(), [](std::uint16_t v) {
              return static_cast<std::int16_t>(static_cast<std::uint16_t>(v ^ 0x8000u)) / 32768.0f;
            });
          }
        },
        callbacks_);
    return out;
  }

  // `periods` periods, one after the other.
  std::vector<float> run(std::size_t periods) {
    std::vector<float> all;
    for (std::size_t i = 0; i < periods; ++i) {
      const std::vector<float> period = run_period();
      all.insert(all.end(), period.begin(), period.end());
    }
    return all;
  }

  void fail(const std::string& message) {
    std::visit([&](auto& callbacks) { callbacks.error(audio::output::LayerError{message}); }, callbacks_);
  }
  void underrun() {
    std::visit([](auto& callbacks) { callbacks.underrun(); }, callbacks_);
  }

 private:
  FakeOutput& host_;
  Callbacks callbacks_;
  audio::output::StreamConfig config_;
  audio::output::StreamShape shape_;
  std::optional<audio::output::LayerError> play_error_;
  bool playing_ = false;
};

class FakeOutput final : public audio::output::OutputHost {
 public:
  // ---- What the next questions are answered with ------------------------------------
  bool has_device = true;
  std::optional<std::string> name = std::string("fake card");
  std::expected<audio::output::DeviceConfig, audio::output::LayerError> config =
      audio::output::DeviceConfig{2, 48000, audio::output::SampleFormat::F32};
  std::optional<audio::output::LayerError> build_error;
  std::optional<audio::output::LayerError> play_error;
  // The shape streams get: the asked period and three of them, else this default.
  audio::output::StreamShape default_shape{1024, 4096};

  std::unique_ptr<audio::output::OutputDevice> default_output_device() override;
  std::optional<std::string> default_output_device_name() override { return has_device ? name : std::nullopt; }

  // ---- The streams ------------------------------------------------------------------
  FakeStream* latest() const { return alive_.empty() ? nullptr : alive_.back(); }
  std::size_t alive() const { return alive_.size(); }
  std::size_t built() const { return built_; }
  // The largest number of streams that were alive at once.
  std::size_t most_alive() const { return most_alive_; }

 private:
  friend class FakeStream;
  friend class FakeDevice;
  void add(FakeStream* stream) {
    alive_.push_back(stream);
    ++built_;
    most_alive_ = std::max(most_alive_, alive_.size());
  }
  void remove(FakeStream* stream) { std::erase(alive_, stream); }

  std::vector<FakeStream*> alive_;
  std::size_t built_ = 0;
  std::size_t most_alive_ = 0;
};

class FakeDevice final : public audio::output::OutputDevice {
 public:
  explicit FakeDevice(FakeOutput& host) : host_(host), name_(host.name) {}

  std::optional<std::string> name() const override { return name_; }
  std::expected<audio::output::DeviceConfig, audio::output::LayerError> default_output_config() override {
    return host_.config;
  }
  std::expected<std::unique_ptr<audio::output::OutputStream>, audio::output::LayerError> build_output_stream(
      const audio::output::StreamConfig& config, audio::output::StreamCallbacks<float> callbacks) override {
    return build(config, FakeStream::Callbacks(std::move(callbacks)));
  }
  std::expected<std::unique_ptr<audio::output::OutputStream>, audio::output::LayerError> build_output_stream(
      const audio::output::StreamConfig& config, audio::output::StreamCallbacks<std::int16_t> callbacks) override {
    return build(config, FakeStream::Callbacks(std::move(callbacks)));
  }
  std::expected<std::unique_ptr<audio::output::OutputStream>, audio::output::LayerError> build_output_stream(
      const audio::output::StreamConfig& config, audio::output::StreamCallbacks<std::uint16_t> callbacks) override {
    return build(config, FakeStream::Callbacks(std::move(callbacks)));
  }

 private:
  std::expected<std::unique_ptr<audio::output::OutputStream>, audio::output::LayerError> build(
      const audio::output::StreamConfig& config, FakeStream::Callbacks callbacks) {
    if (host_.build_error) return std::unexpected(*host_.build_error);
    audio::output::StreamShape shape = host_.default_shape;
    if (config.period_frames) shape = {*config.period_frames, *config.period_frames * config.periods};
    return std::make_unique<FakeStream>(host_, std::move(callbacks), config, shape, host_.play_error);
  }

  FakeOutput& host_;
  std::optional<std::string> name_;
};

inline std::unique_ptr<audio::output::OutputDevice> FakeOutput::default_output_device() {
  if (!has_device) return nullptr;
  return std::make_unique<FakeDevice>(*this);
}

inline FakeStream::FakeStream(FakeOutput& host, Callbacks callbacks, audio::output::StreamConfig config,
                              audio::output::StreamShape shape, std::optional<audio::output::LayerError> play_error)
    : host_(host),
      callbacks_(std::move(callbacks)),
      config_(config),
      shape_(shape),
      play_error_(std::move(play_error)) {
  host_.add(this);
}

inline FakeStream::~FakeStream() { host_.remove(this); }

}  // namespace velmora::test_support
