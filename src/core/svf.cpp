/*
 * Designs the coefficients of the state-variable section and evaluates its frequency response.
 * Every factory and retune_bell turns its frequency into the prewarped term g and its gain into
 * the amplitude factor A, then passes g, k and the three output mixes to design. design derives
 * the feedback terms a1 to a3 and rounds all six values to 32 bits. It never touches the
 * integrator states, which is why retune_bell keeps a running signal continuous. magnitude_at
 * reads only the stored 32-bit values, so it reports the response the audio path actually runs.
 */
#include "core/svf.hpp"

#include <cmath>
#include <complex>

namespace velmora::core {

namespace svf {

float warped_frequency(float frequency, SampleRate sample_rate) {
  const double ratio = static_cast<double>(frequency) / static_cast<double>(sample_rate);
  // The 0.49 ceiling keeps the angle short of pi/2, where tan diverges. For example, 1 kHz at 48
  // kHz gives a ratio of 0.0208 and g = tan(0.0654), about 0.0655.
  const double bounded = clamp_or_low(ratio, 1e-5, 0.49);
  return static_cast<float>(std::tan(kPi * bounded));
}

float bounded_decibels(float db) {
  // A gain that is not a number becomes 0 dB, so A = 1 and the bell or shelf is flat.
  if (std::isnan(db)) return 0.0f;
  return std::clamp(db, -40.0f, 40.0f);
}

}  // namespace svf

namespace {

// Amplitude factor A = 10^(dB/40) of the bell and the shelf (A^2 is the gain).
double amplitude_of(float gain_db) { return std::pow(10.0, static_cast<double>(svf::bounded_decibels(gain_db)) / 40.0); }

double warped(float frequency, SampleRate sample_rate) {
  return static_cast<double>(svf::warped_frequency(frequency, sample_rate));
}

}  // namespace

void StateVariableFilter::design(double g, double k, std::array<double, 3> mix) {
  // With g > 0 and k > 0 the denominator exceeds 1, so a1 lies in (0, 1), and a2 and a3 follow
  // from it by repeated multiplication by g.
  const double a1 = 1.0 / (1.0 + g * (g + k));
  const double a2 = g * a1;
  const double a3 = g * a2;
  feedback_ = {static_cast<float>(a1), static_cast<float>(a2), static_cast<float>(a3)};
  mix_ = {static_cast<float>(mix[0]), static_cast<float>(mix[1]), static_cast<float>(mix[2])};
}

StateVariableFilter StateVariableFilter::with_response(float g, float k, std::array<float, 3> mix) {
  StateVariableFilter filter;
  filter.design(g, k, {mix[0], mix[1], mix[2]});
  return filter;
}

StateVariableFilter StateVariableFilter::highpass(float frequency, float q, SampleRate sample_rate) {
  const double g = warped(frequency, sample_rate);
  const double k = 1.0 / static_cast<double>(q);
  StateVariableFilter filter;
  filter.design(g, k, {1.0, -k, -1.0});
  return filter;
}

StateVariableFilter StateVariableFilter::bell(float frequency, float q, float gain_db, SampleRate sample_rate) {
  StateVariableFilter filter;
  filter.retune_bell(frequency, q, gain_db, sample_rate);
  return filter;
}

void StateVariableFilter::retune_bell(float frequency, float q, float gain_db, SampleRate sample_rate) {
  const double a = amplitude_of(gain_db);
  const double g = warped(frequency, sample_rate);
  // Dividing k by A narrows a boost and widens a cut. The band-pass output peaks at 1/k at the
  // centre, so the gain there is 1 + (A^2 - 1) = A^2. For example, +6 dB gives A of about 1.413
  // and a centre gain of about 1.995. At 0 dB the band mix is 0 and the filter passes its input
  // unchanged.
  const double k = 1.0 / (static_cast<double>(q) * a);
  design(g, k, {1.0, k * (a * a - 1.0), 0.0});
}

StateVariableFilter StateVariableFilter::high_shelf(float frequency, float q, float gain_db, SampleRate sample_rate) {
  const double a = amplitude_of(gain_db);
  const double g = warped(frequency, sample_rate) * std::sqrt(a);
  const double k = 1.0 / static_cast<double>(q);
  StateVariableFilter filter;
  // At DC the band-pass output is 0 and the low-pass output equals x, so y = A^2 + 1 - A^2 = 1.
  // Near Nyquist both outputs vanish, leaving y = A^2 x. Scaling g by sqrt(A) is what places the
  // shelf's mid-point at f.
  filter.design(g, k, {a * a, k * a * (1.0 - a), 1.0 - a * a});
  return filter;
}

double StateVariableFilter::magnitude_at(double frequency, double sample_rate) const {
  // The update written as a state-space system s' = A s + B x, y = C s + D x over
  // the states (band, low), evaluated with the stored 32-bit coefficients.
  const double a1 = feedback_[0], a2 = feedback_[1], a3 = feedback_[2];
  const double m0 = mix_[0], m1 = mix_[1], m2 = mix_[2];
  // Derived from the update: ic1' = (2a1 - 1) ic1 - 2a2 ic2 + 2a2 x, and ic2' = 2a2 ic1 + (1 -
  // 2a3) ic2 + 2a3 x. The output row collects m1 times v1 and m2 times v2 after substituting v3 =
  // x - ic2.
  const double a11 = 2.0 * a1 - 1.0, a12 = -2.0 * a2;
  const double a21 = 2.0 * a2, a22 = 1.0 - 2.0 * a3;
  const double b1 = 2.0 * a2, b2 = 2.0 * a3;
  const double c1 = m1 * a1 + m2 * a2, c2 = -m1 * a2 + m2 * (1.0 - a3);
  const double d = m0 + m1 * a2 + m2 * a3;
  // z lies on the unit circle at the angle 2 pi f / fs.
  const std::complex<double> z = std::polar(1.0, kTwoPi * frequency / sample_rate);
  // (zI - A)^-1 B for the 2 x 2 case.
  const std::complex<double> p11 = z - a11, p22 = z - a22;
  const std::complex<double> det = p11 * p22 - a12 * a21;
  // The inverse of zI - A by Cramer's rule: its off-diagonal entries are -a12 and -a21, so the
  // adjugate carries +a12 and +a21.
  const std::complex<double> s1 = (p22 * b1 + a12 * b2) / det;
  const std::complex<double> s2 = (a21 * b1 + p11 * b2) / det;
  // The result is H(z) = C s + D, where s = (zI - A)^-1 B.
  return std::abs(c1 * s1 + c2 * s2 + d);
}

}  // namespace velmora::core
