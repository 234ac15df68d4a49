#pragma once
// Command-line options of the `velmora` tool.
//
//   velmora render (--note N | --chord N[:V],... | --all-keys) [--velocity V] [--seconds S]
//                  [--release S] [--sample-rate HZ] [--sustain-pedal] [--threads N]
//                  [--format f32|s16] [--out PATH] [--instrument FILE]
//   velmora check FILE
//   velmora export-default [PATH]
//   velmora demo [--out PATH] [--sample-rate HZ]
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/audio_file.hpp"

namespace velmora::cli {

// One key to press: velocity 0 presses it silently (its damper lifts, nothing strikes).
struct KeyPress {
  std::uint8_t midi = 60;
  float velocity = 0.8f;
  bool operator==(const KeyPress&) const = default;
};

struct RenderOptions {
  std::vector<KeyPress> keys;
  double seconds = 4.0;
  std::optional<double> release;  // seconds from the start; none: held to the end
  int sample_rate = 48000;
  bool sustain_pedal = false;
  unsigned threads = 0;  // 0: serial
  SampleFormat format = SampleFormat::Float32;
  std::string out = "note.wav";
  std::optional<std::string> instrument;
};

struct CheckOptions {
  std::string path;
};

struct ExportOptions {
  std::optional<std::string> path;  // none: standard output
};

struct DemoOptions {
  std::string out = "demo.wav";
  int sample_rate = 48000;
};

struct HelpOptions {};

using Invocation = std::variant<RenderOptions, CheckOptions, ExportOptions, DemoOptions, HelpOptions>;

// A one-line message naming the argument at fault.
struct UsageError {
  std::string message;
};

std::expected<Invocation, UsageError> parse_arguments(std::span<const std::string_view> args);

// The text printed for `velmora help`.
std::string_view usage_text();

}  // namespace velmora::cli
