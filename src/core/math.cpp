/*
 * Implements the all-pass phase delay once as a template for float and double, and the denormal
 * controls: with SSE the scoped guard ORs FTZ and DAZ into MXCSR and writes the saved value back
 * on destruction; without SSE all three do nothing.
 */
#include "core/math.hpp"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace velmora::core {

namespace {
template <typename T>
T phase_delay(T omega, T c) {
  // NaN and any omega at or below 1e-4 take the DC limit instead of dividing by a tiny omega.
  if (std::isnan(omega) || omega <= T(1e-4)) return (T(1) - c) / (T(1) + c);
  const T s = std::sin(omega);
  const T co = std::cos(omega);
  return -(std::atan2(-s, co + c) - std::atan2(-c * s, c * co + T(1))) / omega;
}
}  // namespace

float allpass_phase_delay(float omega, float c) { return phase_delay(omega, c); }
double allpass_phase_delay(double omega, double c) { return phase_delay(omega, c); }

#if defined(__SSE__)
// MXCSR bits: FTZ (bit 15) and DAZ (bit 6).
constexpr unsigned int kFlushBits = 0x8040;
ScopedFlushDenormals::ScopedFlushDenormals() : previous_(_mm_getcsr()) { _mm_setcsr(previous_ | kFlushBits); }
ScopedFlushDenormals::~ScopedFlushDenormals() { _mm_setcsr(previous_); }
void enable_flush_denormals() { _mm_setcsr(_mm_getcsr() | kFlushBits); }
#else
ScopedFlushDenormals::ScopedFlushDenormals() : previous_(0) {}
ScopedFlushDenormals::~ScopedFlushDenormals() = default;
void enable_flush_denormals() {}
#endif

}  // namespace velmora::core
