/*
 * Plans and runs an in-place radix-2 transform, and supplies the window and power-of-two sizing
 * helpers that callers use to prepare frames. The constructor fills a twiddle table and a
 * bit-reversal table for one size. transform() reorders the data through the bit-reversal table
 * and then merges blocks of doubling length using that table, so a plan only fits data of its own
 * size. power_of_two_frames() runs one transform over two packed real frames.
 */
#include "analysis/fft.hpp"

#include <cmath>
#include <numbers>

namespace velmora::analysis {

std::size_t power_of_two_at_least(std::size_t n) {
  // Starting at 2 makes n of 0, 1 or 2 all give 2; n = 5 goes 2, 4, 8.
  std::size_t p = 2;
  while (p < n) p <<= 1;
  return p;
}

std::vector<double> blackman_harris(std::size_t n) {
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) {
    // This is the periodic form, dividing by n: w[0] comes to 0.35875 - 0.48829 + 0.14128 -
    // 0.01168 = 0.00006, not zero.
    const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
  }
  return w;
}

// The stages use half = 1, 2, ..., size/2, which sum to size - 1 entries; size 8 gives 1 + 2 + 4 =
// 7.
Fft::Fft(std::size_t size) : size_(size), twiddles_(size > 1 ? size - 1 : 0), reversed_(size) {
  // Each stage's factors side by side: the stage of length 2h reads h of them from h - 1.
  for (std::size_t half = 1; half < size; half <<= 1)
    for (std::size_t k = 0; k < half; ++k)
      twiddles_[half - 1 + k] =
          std::polar(1.0, -std::numbers::pi * static_cast<double>(k) / static_cast<double>(half));
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < size) ++bits;
  for (std::size_t i = 0; i < size; ++i) {
    // With size 8 (3 bits), i = 1 (001) maps to r = 4 (100).
    std::uint32_t r = 0;
    for (unsigned b = 0; b < bits; ++b)
      if (i & (std::size_t{1} << b)) r |= std::uint32_t{1} << (bits - 1 - b);
    reversed_[i] = r;
  }
}

void Fft::transform(std::span<std::complex<double>> a) const {
  const std::size_t n = size_;
  // Each pair is swapped only from its lower index, because swapping it twice would undo it.
  for (std::size_t i = 0; i < n; ++i)
    if (i < reversed_[i]) std::swap(a[i], a[reversed_[i]]);
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
    const std::complex<double>* factors = twiddles_.data() + (half - 1);
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < half; ++k) {
        // The product written out: std::complex's operator* checks for infinities.
        const std::complex<double> w = factors[k];
        const std::complex<double> x = a[i + k + half];
        const std::complex<double> v{x.real() * w.real() - x.imag() * w.imag(),
                                     x.real() * w.imag() + x.imag() * w.real()};
        const std::complex<double> u = a[i + k];
        a[i + k] = u + v;
        a[i + k + half] = u - v;
      }
    }
  }
}

void Fft::power_of_two_frames(std::span<const double> first, std::span<const double> second,
                              std::span<std::complex<double>> scratch, std::span<double> first_power,
                              std::span<double> second_power) const {
  const std::size_t n = size_;
  for (std::size_t i = 0; i < n; ++i) scratch[i] = {first[i], second[i]};
  transform(scratch);
  // X = A + iB with A and B the spectra of real frames: A[k] = (X[k] + conj X[n-k]) / 2,
  // B[k] = (X[k] - conj X[n-k]) / 2i.
  for (std::size_t k = 0; k <= n / 2; ++k) {
    const std::complex<double> x = scratch[k];
    // The % n makes bin 0 its own mirror, and bin n/2 mirrors itself as well.
    const std::complex<double> mirror = std::conj(scratch[(n - k) % n]);
    first_power[k] = std::norm(0.5 * (x + mirror));
    // Dividing by 2i changes only the phase and halves the magnitude, so the power of B is the
    // norm of half of (x - mirror).
    second_power[k] = std::norm(0.5 * (x - mirror));
  }
}

}  // namespace velmora::analysis
