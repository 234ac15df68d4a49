#pragma once
// Why the sound output could not be opened or started.
//
// Each kind has a fixed message for people; the kinds that wrap an error of the output
// layer keep it as their source, so a caller adding context can show the whole chain.
#include <optional>
#include <string>
#include <variant>

#include "audio/output.hpp"

namespace velmora::audio {

struct AudioError {
  // "no output audio device is available"
  struct NoOutputDevice {};
  // "could not read the default output configuration: {source}"
  struct DefaultConfig {
    output::LayerError source;
  };
  // "device sample rate {rate} Hz is not usable"
  struct InvalidSampleRate {
    float rate = 0.0f;
  };
  // "unsupported output sample format: {format}" (its debug name)
  struct UnsupportedSampleFormat {
    output::SampleFormat format{};
  };
  // "could not build the output stream: {source}"
  struct BuildStream {
    output::LayerError source;
  };
  // "could not start the output stream: {source}"
  struct PlayStream {
    output::LayerError source;
  };
  using Kind =
      std::variant<NoOutputDevice, DefaultConfig, InvalidSampleRate, UnsupportedSampleFormat, BuildStream, PlayStream>;
  Kind kind;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
  template <typename T>
  const T& as() const {
    return std::get<T>(kind);
  }

  std::string message() const;
  // The output layer's own text, for the kinds that carry one.
  std::optional<std::string> source_message() const;
};

// A 32-bit float in its shortest form that reads back the same ("48000", "0.25").
std::string shortest(float value);

}  // namespace velmora::audio
