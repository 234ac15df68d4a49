#pragma once
// Physical units of the models: a frequency in hertz and a sample rate.
#include <cmath>
#include <expected>

#include "core/error.hpp"

namespace velmora::core {

// A finite frequency above 0 Hz (32-bit float).
class Hz {
 public:
  // Accepts only a finite x > 0; anything else is ParamError::Frequency(x).
  static std::expected<Hz, ParamError> create(float x) {
    if (!std::isfinite(x) || !(x > 0.0f)) return std::unexpected(ParamError{ParamError::Frequency{x}});
    return Hz(x);
  }
  float get() const { return value_; }
  bool operator==(const Hz&) const = default;

 private:
  explicit Hz(float x) : value_(x) {}
  float value_;
};

// The sample rate in hertz.
using SampleRate = float;

}  // namespace velmora::core
