#pragma once
// Small helpers shared by the analysis steps: block levels and straight-line fits.
#include <cstddef>
#include <span>
#include <vector>

namespace velmora::analysis {

// The mean-square level, in dB (full-scale sine: -3 dB), of each whole block of
// `block` samples; -300 for a silent block.
std::vector<double> block_levels_db(std::span<const float> samples, std::size_t block);

// Slope per index of the least-squares line through values[begin..end) against their
// index; 0 for fewer than two values.
double line_slope(std::span<const double> values, std::size_t begin, std::size_t end);

struct Line {
  double intercept = 0.0;
  double slope = 0.0;
  double at(double x) const { return intercept + slope * x; }
};

// The least-squares line through (x, y); nothing for fewer than two distinct x.
struct LineFit {
  Line line;
  double residual = 0.0;  // sum of squared residuals
};
LineFit fit_line(std::span<const double> x, std::span<const double> y);

}  // namespace velmora::analysis
