#pragma once
// Error values of the physical models. They carry data only; the layers that talk
// to people turn them into words.
#include <cstdint>
#include <string_view>
#include <variant>

namespace velmora::core {

// Failures of the constrained least-squares solver and of the designs built on it.
enum class LsiError : std::uint8_t {
  Shape = 0,
  NotFinite = 1,
  RankDeficient = 2,
  Infeasible = 3,
  NotConverged = 4,
};

struct ParamError {
  struct SampleRate {
    float rate;
  };
  struct Frequency {
    float frequency;
  };
  struct FrequencyOutOfRange {
    float frequency;
    float sample_rate;
    float maximum;
  };
  struct NormalisedRange {
    std::string_view name;  // static text
    float value;
  };
  struct LossDesign {
    float frequency;
    LsiError reason;
  };
  using Kind = std::variant<SampleRate, Frequency, FrequencyOutOfRange, NormalisedRange, LossDesign>;
  Kind kind;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
  template <typename T>
  const T& as() const {
    return std::get<T>(kind);
  }
};

}  // namespace velmora::core
