#pragma once
// A radix-2 fast Fourier transform of 64-bit complex data, planned once per size, and
// power spectra of real frames taken two at a time through one complex transform.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::analysis {

class Fft {
 public:
  // `size` is a power of two, at least 2.
  explicit Fft(std::size_t size);

  std::size_t size() const { return size_; }

  // The forward transform, in place; `data` holds size() values.
  void transform(std::span<std::complex<double>> data) const;

  // Power spectra (bins 0 to size()/2) of two real frames of size() samples each:
  // the frames go into one complex transform as its real and imaginary parts and are
  // told apart by the transform's symmetry. `scratch` holds size() values.
  void power_of_two_frames(std::span<const double> first, std::span<const double> second,
                           std::span<std::complex<double>> scratch, std::span<double> first_power,
                           std::span<double> second_power) const;

 private:
  std::size_t size_;
  std::vector<std::complex<double>> twiddles_;  // per stage of length 2h: e^(-pi i k / h), k < h
  std::vector<std::uint32_t> reversed_;         // bit-reversed index of each position
};

// The smallest power of two not below `n` (at least 2).
std::size_t power_of_two_at_least(std::size_t n);

// 4-term Blackman-Harris window of n points (periodic form): side lobes 92 dB down,
// main lobe four bins either side.
std::vector<double> blackman_harris(std::size_t n);

}  // namespace velmora::analysis
