/*
 * Turns sparse per-harmonic measurements into values for partials 1..kTrackedPartials. collect
 * keeps up to 16 usable pairs as points (ln harmonic, ordinate), sorted by abscissa, and read
 * interpolates piecewise linearly between them, holding the end values outside. partial_rates
 * interpolates ln rate and exponentiates it, so rates follow a power law of the harmonic between
 * points; partial_drops interpolates drops as they are.
 */
#include "params/decay.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace velmora::params {
namespace {

constexpr std::size_t kMaxPoints = 16;

struct Point {
  double x;  // ln harmonic
  double y;
};

struct Points {
  std::array<Point, kMaxPoints> items{};
  std::size_t count = 0;
};

// Collects up to 16 points in input order, `accept` deciding on each pair and giving
// its ordinate, then sorts them by abscissa (stable: equal harmonics keep their order).
template <typename Accept>
Points collect(std::span<const float> harmonics, std::span<const float> values, Accept accept) {
  Points points;
  // Mismatched lengths give no points, which both callers turn into an empty result.
  if (harmonics.size() != values.size()) return points;
  for (std::size_t i = 0; i < harmonics.size() && points.count < kMaxPoints; ++i) {
    const float h = harmonics[i];
    if (!std::isfinite(h) || !(h > 0.0f)) continue;
    if (const std::optional<double> y = accept(values[i])) {
      points.items[points.count++] = Point{std::log(static_cast<double>(h)), *y};
    }
  }
  // The sort runs after collection, so the 16-point cap keeps the first pairs in input order, not
  // the lowest harmonics.
  std::stable_sort(points.items.begin(), points.items.begin() + static_cast<std::ptrdiff_t>(points.count),
                   [](const Point& a, const Point& b) { return a.x < b.x; });
  return points;
}

// The ordinate at x: held at the first point below it and at the last point above it,
// linear between the two points around x otherwise.
double read(const Points& points, double x) {
  // Needs at least one point; both callers return early when count is 0.
  const Point* first = points.items.data();
  const Point* last = first + points.count - 1;
  if (x <= first->x) return first->y;
  if (x >= last->x) return last->y;
  std::size_t upper = 1;
  while (points.items[upper].x < x) ++upper;
  const Point& a = points.items[upper - 1];
  const Point& b = points.items[upper];
  const double span = b.x - a.x;
  if (!(span > 0.0)) return a.y;
  return a.y + (b.y - a.y) * ((x - a.x) / span);
}

}  // namespace

std::optional<KeyDecay> DecayTable::for_midi(int midi) const {
  // Numbers off the keyboard give nothing; the rest are offset from kLowestMidi to a key index.
  if (midi < kLowestMidi || midi > kHighestMidi) return std::nullopt;
  return keys[static_cast<std::size_t>(midi - kLowestMidi)];
}

void DecayTable::set(PianoKey key, const KeyDecay& decay) { keys[key.key_index()] = decay; }

namespace decay {

core::PartialLoss partial_rates(std::span<const float> harmonics, std::span<const float> rates_db_s) {
  const Points points = collect(harmonics, rates_db_s, [](float r) -> std::optional<double> {
    if (!std::isfinite(r) || !(r > 0.0f)) return std::nullopt;
    return std::log(static_cast<double>(r));
  });
  core::PartialLoss loss = core::PartialLoss::none();
  if (points.count == 0) return loss;
  for (std::size_t n = 1; n <= kTrackedPartials; ++n) {
    // Example: 2 dB/s at harmonic 1 and 8 dB/s at harmonic 4 give partial 2, halfway in ln
    // harmonic, exp((ln 2 + ln 8)/2) = 4 dB/s; partials 5..8 are held at 8.
    loss.rates_db_s[n - 1] = static_cast<float>(std::exp(read(points, std::log(static_cast<double>(n)))));
  }
  return loss;
}

std::array<std::optional<float>, kTrackedPartials> partial_drops(std::span<const float> harmonics,
                                                                 std::span<const float> drops_db) {
  const Points points = collect(harmonics, drops_db, [](float d) -> std::optional<double> {
    if (!std::isfinite(d)) return std::nullopt;
    return static_cast<double>(d);
  });
  std::array<std::optional<float>, kTrackedPartials> drops{};
  if (points.count == 0) return drops;
  for (std::size_t n = 1; n <= kTrackedPartials; ++n) {
    drops[n - 1] = static_cast<float>(read(points, std::log(static_cast<double>(n))));
  }
  return drops;
}

}  // namespace decay
}  // namespace velmora::params
