/*
 * Computes the mean-square level in dB of whole sample blocks and least-squares straight lines,
 * fitted either against the index or against given x values, with their squared residual.
 */
#include "analysis/levels.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::analysis {

std::vector<double> block_levels_db(std::span<const float> samples, std::size_t block) {
  std::vector<double> levels;
  if (block == 0) return levels;
  levels.reserve(samples.size() / block);
  // Only whole blocks count: 10 samples in blocks of 4 give two levels, and samples 8 and 9 are
  // ignored.
  for (std::size_t start = 0; start + block <= samples.size(); start += block) {
    double sum = 0.0;
    for (std::size_t i = start; i < start + block; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    const double mean = sum / static_cast<double>(block);
    // A block of zeros gets -300 dB instead of the logarithm of zero.
    levels.push_back(mean > 0.0 ? 10.0 * std::log10(mean) : -300.0);
  }
  return levels;
}

double line_slope(std::span<const double> values, std::size_t begin, std::size_t end) {
  if (end <= begin + 1) return 0.0;
  const double n = static_cast<double>(end - begin);
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = begin; i < end; ++i) {
    // x counts from begin, so the slope is per index and does not depend on where the range
    // starts.
    const double x = static_cast<double>(i - begin);
    sx += x;
    sy += values[i];
    sxx += x * x;
    sxy += x * values[i];
  }
  const double det = n * sxx - sx * sx;
  return det > 0.0 ? (n * sxy - sx * sy) / det : 0.0;
}

LineFit fit_line(std::span<const double> x, std::span<const double> y) {
  LineFit fit;
  // Extra points in the longer span are ignored.
  const std::size_t n = std::min(x.size(), y.size());
  if (n < 2) return fit;
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  double sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    sxy += (x[i] - mx) * (y[i] - my);
  }
  // When every x is equal, the slope is 0 and the line is flat at the mean of y.
  fit.line.slope = sxx > 0.0 ? sxy / sxx : 0.0;
  fit.line.intercept = my - fit.line.slope * mx;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = y[i] - fit.line.at(x[i]);
    fit.residual += r * r;
  }
  return fit;
}

}  // namespace velmora::analysis
