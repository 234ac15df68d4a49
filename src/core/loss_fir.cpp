/*
 * Designs and runs symmetric FIR filters whose response H(theta) = c0 + sum 2 c_k cos(k theta)
 * must stay within 0..1. `design` goes through a shared cache, kept in memory and optionally in a
 * folder, to `design_afresh`. That routine adds low-weight fill targets, fits by constrained least
 * squares on an angle grid, refits with extra constraints wherever a scan finds peaks above 1,
 * then rounds to float and scales down until `peak_bound` proves |H| <= 1. `peak_bound` combines a
 * vectorised scan, a curvature bound and branch-and-bound refinement. `drain` forms a difference
 * filter under the same proof, and `LossFir` lays coefficients out as mirrored taps.
 */
#include "core/loss_fir.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <unordered_map>

#include "core/design_file.hpp"
#include "core/lsi.hpp"
#include "core/math.hpp"

namespace velmora::core {

// Partials are numbered from 1. An index out of range, or a rate that is non-finite, zero or
// negative, counts as no rate.
std::optional<float> PartialLoss::rate_db_s(std::size_t k) const {
  if (k < 1 || k > rates_db_s.size()) return std::nullopt;
  const float r = rates_db_s[k - 1];
  if (!std::isfinite(r) || !(r > 0.0f)) return std::nullopt;
  return r;
}

// True when no partial has a usable rate, including when the array is empty.
bool PartialLoss::is_none() const {
  for (std::size_t k = 1; k <= rates_db_s.size(); ++k) {
    if (rate_db_s(k)) return false;
  }
  return true;
}

namespace loss_fir {

namespace {

// The constraint grid of the fit: 0 <= H <= 1 at j pi / 511.
constexpr std::size_t kConstraintAngles = 512;
// The scan for peaks and for the bound: i pi / 4095.
constexpr std::size_t kScanAngles = 4096;
constexpr double kScanStep = kPi / static_cast<double>(kScanAngles - 1);
// A scan value must exceed 1 by this margin before it counts as a peak to constrain.
constexpr double kCeilingTolerance = 1.0000001;
constexpr std::size_t kRefineSteps = 64;
constexpr int kPeakRounds = 6;
constexpr int kRoundingAttempts = 8;
// Each rescale aims just below 1 so that the next float rounding has room.
constexpr double kHeadroom = 0.9999996;
constexpr int kBoundDepth = 12;
// Keeps the log in `interpolated_loss` finite when a gain is exactly 1.
constexpr double kSmallestLoss = 1e-12;

// Sums c0 + sum_{k>=1} c_k 2cos(k theta) without forming the cosines. The recurrence b_k = c_k + u
// b_{k+1} - b_{k+2} runs down to k = 1; because the basis starts 1, u, 2cos 2t, the last step is
// c0 + u b1 - 2 b2. With one coefficient the loop does not run and c0 is returned.
template <typename T>
double clenshaw(std::span<const T> c, double theta) {
  if (c.empty()) return 0.0;
  const double u = 2.0 * std::cos(theta);
  double b1 = 0.0;  // b_{k+1}
  double b2 = 0.0;  // b_{k+2}
  for (std::size_t k = c.size() - 1; k >= 1; --k) {
    const double b = static_cast<double>(c[k]) + u * b1 - b2;
    b2 = b1;
    b1 = b;
  }
  return static_cast<double>(c[0]) + u * b1 - 2.0 * b2;
}

template <typename T>
double bound_of(std::span<const T> coefficients) {
  // Float coefficients are widened to double so that the bound is computed by the one double
  // routine.
  std::vector<double> c(coefficients.begin(), coefficients.end());
  return peak_bound(std::span<const double>(c));
}

// 2cos(theta) on a fixed grid of `count` angles j pi / (count - 1), computed once.
template <std::size_t count>
const std::array<double, count>& doubled_cosines() {
  // Function-local static, so each grid size is built once, on first use.
  static const std::array<double, count> table = [] {
    std::array<double, count> u{};
    for (std::size_t j = 0; j < count; ++j) u[j] = 2.0 * std::cos(static_cast<double>(j) * kPi / (count - 1));
    return u;
  }();
  return table;
}

// A few doubles handled as one machine vector (GCC/Clang vector extension).
#if defined(__AVX__)
constexpr std::size_t kPackBytes = 32;
#else
constexpr std::size_t kPackBytes = 16;
#endif
typedef double Pack __attribute__((vector_size(kPackBytes)));
constexpr std::size_t kPackLanes = kPackBytes / sizeof(double);
constexpr std::size_t kBlock = 8;
constexpr std::size_t kPacks = kBlock / kPackLanes;
// Every block of 8 angles is whole, so the scan never reads past the grid.
static_assert(kScanAngles % kBlock == 0);

// |H| at every angle of the scan grid: the same Clenshaw recurrence as `response`,
// run on blocks of angles held in vector registers.
void scan_magnitudes(std::span<const double> c, std::span<double, kScanAngles> out) {
  const auto& u = doubled_cosines<kScanAngles>();
  for (std::size_t start = 0; start < kScanAngles; start += kBlock) {
    Pack uu[kPacks];
    Pack b1[kPacks] = {};
    Pack b2[kPacks] = {};
    std::memcpy(uu, u.data() + start, sizeof uu);
    // Same descending recurrence as `clenshaw`, applied to kPackLanes angles per vector operation.
    for (std::size_t k = c.size() - 1; k >= 1; --k) {
      const double ck = c[k];
      for (std::size_t p = 0; p < kPacks; ++p) {
        const Pack b = ck + uu[p] * b1[p] - b2[p];
        b2[p] = b1[p];
        b1[p] = b;
      }
    }
    Pack h[kPacks];
    for (std::size_t p = 0; p < kPacks; ++p) h[p] = c[0] + uu[p] * b1[p] - 2.0 * b2[p];
    double values[kBlock];
    std::memcpy(values, h, sizeof values);
    for (std::size_t j = 0; j < kBlock; ++j) out[start + j] = std::fabs(values[j]);
  }
}

// Interval::bound with branch-and-bound pruning: raises `best` to the bound of the
// interval, skipping any sub-interval whose bound cannot exceed `best`.
//
// Inside an interval |H| stays below U = its larger end + sharpness * width^2 / 8,
// where sharpness = 2 sum k^2 |c_k| >= |H''| is the response's own curvature bound
// (often far below `curvature`, the order^2 L of the bound itself). A bound found
// further down comes either from a deepest sub-interval, at most U + curvature *
// leaf^2 / 8, or from one that stopped at or below 1, at most min(1, U + curvature *
// (width/2)^2 / 8). A sub-interval is skipped only when its larger case stays at or
// below `best` even after adding `margin`, which covers the rounding of the
// evaluations; so a skipped sub-interval could never have raised `best`, and the
// result is the full subdivision's, bound for bound.
struct BoundSearch {
  std::span<const double> coefficients;
  double curvature;
  double sharpness;
  double margin;
  double best;

  // Example of pruning: with `best` already 1.2, an interval whose largest possible bound plus
  // margin is 1.15 is not split at all.
  void raise(const Interval& interval, int depth) {
    const double width2 = interval.width * interval.width;
    const double larger = std::max(interval.ends[0], interval.ends[1]);
    // Evaluated exactly as Interval::bound does, so that equal intervals give equal bounds.
    const double b = larger + curvature * interval.width * interval.width / 8.0;
    // Same stopping rule as Interval::bound, so results match whenever nothing is pruned.
    if (depth <= 0 || b <= 1.0) {
      if (!std::isnan(b)) best = std::max(best, b);
      return;
    }
    const double within = larger + sharpness * width2 / 8.0;
    const double leaf = std::ldexp(interval.width, -depth);
    const double deepest = within + curvature * leaf * leaf / 8.0;
    const double stopped = std::min(1.0, within + curvature * width2 / 32.0);
    // `deepest` and `stopped` are the two largest results the subtree could still return.
    if (std::max(deepest, stopped) + margin <= best) return;
    const double half = interval.width / 2.0;
    const double middle = std::fabs(response(coefficients, interval.start + half));
    const Interval left{{interval.ends[0], middle}, interval.start, half};
    const Interval right{{middle, interval.ends[1]}, interval.start + half, half};
    // The half with the larger end first: it raises `best` sooner.
    if (interval.ends[1] > interval.ends[0]) {
      raise(right, depth - 1);
      raise(left, depth - 1);
    } else {
      raise(left, depth - 1);
      raise(right, depth - 1);
    }
  }
};

}  // namespace

double response(std::span<const double> coefficients, double theta) { return clenshaw(coefficients, theta); }
double response(std::span<const float> coefficients, double theta) { return clenshaw(coefficients, theta); }

namespace {

// (1, 2cos t, ..., 2cos(n-1)t) from u = 2cos t:
// 2cos((k+1)t) = u * 2cos(kt) - 2cos((k-1)t), starting from 2cos(0) = 2.
void fill_basis(double u, std::span<double> row) {
  // row[0] is 1, not 2cos(0), so that c0 enters H once and the other coefficients enter twice;
  // this matches `clenshaw`.
  row[0] = 1.0;
  if (row.size() == 1) return;
  double previous = 2.0;
  double current = u;
  row[1] = u;
  for (std::size_t k = 2; k < row.size(); ++k) {
    const double next = u * current - previous;
    previous = current;
    current = next;
    row[k] = next;
  }
}

}  // namespace

std::vector<double> basis(double theta, std::size_t order) {
  std::vector<double> row(order + 1);
  fill_basis(2.0 * std::cos(theta), row);
  return row;
}

// H is even and 2pi-periodic, so every angle maps into [0, pi]. Example: 5 gives r = 5 > pi, so
// 2pi - 5 = 1.283; 7 gives 7 - 2pi = 0.717.
double fold(double theta) {
  const double r = theta - kTwoPi * std::floor(theta / kTwoPi);
  return r > kPi ? kTwoPi - r : r;
}

// Interpolates the loss 1 - gain linearly in its logarithm between the neighbouring targets, and
// holds the end values beyond the outermost ones. Example: losses .5 and .125 halfway apart give
// exp(mean log) = .25, so gain .75. With no targets the loss is 1, that is gain 0.
double interpolated_loss(std::span<const ModeTarget> sorted, double theta) {
  if (sorted.empty()) return 1.0;
  const auto log_loss = [](const ModeTarget& t) { return std::log(std::max(1.0 - t.gain, kSmallestLoss)); };
  const auto upper = std::find_if(sorted.begin(), sorted.end(), [&](const ModeTarget& t) { return t.theta >= theta; });
  if (upper == sorted.end()) return std::exp(log_loss(sorted.back()));
  if (upper == sorted.begin()) return std::exp(log_loss(*upper));
  const ModeTarget& lo = *(upper - 1);
  const ModeTarget& hi = *upper;
  const double span = hi.theta - lo.theta;
  // Targets at the same angle would give a zero span; the lower one is used.
  const double t = span == 0.0 ? 0.0 : (theta - lo.theta) / span;
  return std::exp(log_loss(lo) + t * (log_loss(hi) - log_loss(lo)));
}

// Normalises the targets: angles folded, gains clamped to 0..1, negative weights set to 0. It then
// appends 4 * order + 8 evenly spaced fill targets over [0, pi]. The fills steer the fit between
// the real targets, but their weight is 0.001 of the smallest positive target weight shared among
// them. Example: order 16 gives 72 fills, and smallest weight 0.1 gives each fill 0.0001 / 72.
std::vector<ModeTarget> with_fill(std::span<const ModeTarget> targets, std::size_t order) {
  const std::size_t fill_count = 4 * order + 8;
  std::vector<ModeTarget> out;
  out.reserve(targets.size() + fill_count);
  double smallest_weight = std::numeric_limits<double>::infinity();
  for (const ModeTarget& t : targets) {
    ModeTarget n{fold(t.theta), std::clamp(t.gain, 0.0, 1.0), std::max(t.weight, 0.0)};
    if (n.weight > 0.0 && std::isfinite(n.weight)) smallest_weight = std::min(smallest_weight, n.weight);
    out.push_back(n);
  }
  const double fill_weight =
      0.001 * (std::isfinite(smallest_weight) ? smallest_weight : 1.0) / static_cast<double>(fill_count);

  // The sort works on a copy so that the caller's target order is kept in the output.
  std::vector<ModeTarget> sorted(out);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ModeTarget& a, const ModeTarget& b) { return a.theta < b.theta; });
  for (std::size_t j = 0; j < fill_count; ++j) {
    const double theta = static_cast<double>(j) * kPi / static_cast<double>(fill_count - 1);
    out.push_back(ModeTarget{theta, 1.0 - interpolated_loss(sorted, theta), fill_weight});
  }
  return out;
}

std::expected<std::vector<double>, LsiError> fit(std::span<const ModeTarget> targets, std::size_t order,
                                                 std::span<const double> bounds) {
  const std::size_t n = order + 1;
  lsi::Matrix a = lsi::Matrix::zeros(targets.size(), n);
  std::vector<double> b(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Scaling each row and its right-hand side by sqrt(weight) makes the plain least-squares
    // residual a weighted one.
    const double scale = std::sqrt(targets[i].weight);
    const std::span<double> row(a.values.data() + i * n, n);
    fill_basis(2.0 * std::cos(targets[i].theta), row);
    for (double& x : row) x *= scale;
    b[i] = scale * targets[i].gain;
  }

  // 0 <= H(theta) <= 1 as  basis . c >= 0  and  -basis . c >= -1.
  const std::size_t angles = kConstraintAngles + bounds.size();
  // The constraint matrix is rebuilt for every fit of a design; its buffer stays with
  // the thread, since returning a few hundred kilobytes to the system each time costs
  // more than filling them. Every entry is written below.
  thread_local lsi::Matrix g;
  g.rows = 2 * angles;
  g.cols = n;
  g.values.resize(g.rows * n);
  std::vector<double> h(2 * angles);
  const auto& grid = doubled_cosines<kConstraintAngles>();
  // Angles past the fixed grid are the extra peak angles in `bounds`, each constrained like a grid
  // angle.
  for (std::size_t j = 0; j < angles; ++j) {
    const double u = j < kConstraintAngles ? grid[j] : 2.0 * std::cos(bounds[j - kConstraintAngles]);
    double* upper = g.values.data() + (2 * j) * n;
    double* lower = upper + n;
    fill_basis(u, std::span<double>(upper, n));
    for (std::size_t k = 0; k < n; ++k) lower[k] = -upper[k];
    h[2 * j] = 0.0;
    h[2 * j + 1] = -1.0;
  }

  // H = 0.5 everywhere lies inside every constraint.
  std::vector<double> start(n, 0.0);
  start[0] = 0.5;
  // The solver is given a starting point that already satisfies every constraint.
  return lsi::feasible::least_squares_from_feasible(a, b, g, h, start);
}

// Searches the two scan steps around scan index i at 1/kRefineSteps of a step, clamped to [0, pi].
// It returns the angle of the largest |H| found, so the added constraint sits nearer the true
// peak.
double sharpest_peak(std::span<const double> coefficients, std::size_t i) {
  const double first = (static_cast<double>(i) - 1.0) * kScanStep;
  double best_theta = std::clamp(first, 0.0, kPi);
  double best = std::fabs(response(coefficients, best_theta));
  for (std::size_t j = 1; j <= 2 * kRefineSteps; ++j) {
    const double theta =
        std::clamp(first + static_cast<double>(j) * kScanStep / static_cast<double>(kRefineSteps), 0.0, kPi);
    const double value = std::fabs(response(coefficients, theta));
    if (value > best) {
      best = value;
      best_theta = theta;
    }
  }
  return best_theta;
}

std::vector<double> peaks_over_the_ceiling(std::span<const double> coefficients) {
  if (coefficients.empty()) return {};
  std::vector<double> magnitude(kScanAngles);
  scan_magnitudes(coefficients, std::span<double, kScanAngles>(magnitude.data(), kScanAngles));
  std::vector<double> peaks;
  for (std::size_t i = 0; i < kScanAngles; ++i) {
    const double m = magnitude[i];
    if (!(m > kCeilingTolerance)) continue;
    // Only local maxima of the scan count. Equal neighbours pass both tests, so a flat top can
    // yield several peaks.
    if (i > 0 && m < magnitude[i - 1]) continue;
    if (i + 1 < kScanAngles && m < magnitude[i + 1]) continue;
    peaks.push_back(sharpest_peak(coefficients, i));
  }
  return peaks;
}

// On an interval with |H''| <= curvature, |H| cannot exceed its larger end plus curvature *
// width^2 / 8. While that bound is above 1 and depth remains, the interval is halved and the
// larger half-bound is kept.
double Interval::bound(std::span<const double> coefficients, double curvature, int depth) const {
  const double b = std::max(ends[0], ends[1]) + curvature * width * width / 8.0;
  if (depth <= 0 || b <= 1.0) return b;
  const double half = width / 2.0;
  const double middle = std::fabs(response(coefficients, start + half));
  const Interval left{{ends[0], middle}, start, half};
  const Interval right{{middle, ends[1]}, start + half, half};
  return std::max(left.bound(coefficients, curvature, depth - 1), right.bound(coefficients, curvature, depth - 1));
}

// Returns an upper bound on max |H| over [0, pi]; the design accepts coefficients only when this
// is at most 1.
double peak_bound(std::span<const double> coefficients) {
  if (coefficients.empty()) return 0.0;
  const std::size_t order = coefficients.size() - 1;
  double sum = std::fabs(coefficients[0]);
  // sum = |c0| + 2 sum |c_k| bounds |H| everywhere. Times order^2, it bounds |H''| by Bernstein's
  // inequality.
  for (std::size_t k = 1; k < coefficients.size(); ++k) sum += 2.0 * std::fabs(coefficients[k]);
  // A coefficient that is not a number bounds nothing.
  if (!std::isfinite(sum)) return std::numeric_limits<double>::infinity();
  const double curvature = static_cast<double>(order * order) * sum;

  std::vector<double> magnitude(kScanAngles);
  scan_magnitudes(coefficients, std::span<double, kScanAngles>(magnitude.data(), kScanAngles));

  // Intervals whose first bound is at most 1 are done at once; the others are refined
  // in order of their larger end, so that the highest peak sets the pace of the pruning.
  double sharpness = 0.0;
  for (std::size_t k = 1; k < coefficients.size(); ++k) {
    sharpness += 2.0 * static_cast<double>(k * k) * std::fabs(coefficients[k]);
  }
  BoundSearch search{coefficients, curvature, sharpness,
                     1e-13 * static_cast<double>((order + 1) * (order + 1)) * sum, 0.0};
  const double reach = curvature * kScanStep * kScanStep / 8.0;
  std::vector<std::size_t> over;
  for (std::size_t i = 0; i + 1 < kScanAngles; ++i) {
    // Each pair of adjacent scan angles is one interval. One that is already bounded by 1 only
    // raises `best`, and NaN bounds are dropped.
    const double b = std::max(magnitude[i], magnitude[i + 1]) + reach;
    if (b <= 1.0) {
      search.best = std::max(search.best, b);
    } else if (!std::isnan(b)) {
      over.push_back(i);
    }
  }
  const auto larger_end = [&](std::size_t i) { return std::max(magnitude[i], magnitude[i + 1]); };
  // Stable sort keeps equal intervals in scan order, so the result is repeatable.
  std::stable_sort(over.begin(), over.end(), [&](std::size_t a, std::size_t b) { return larger_end(a) > larger_end(b); });
  for (const std::size_t i : over) {
    const Interval interval{{magnitude[i], magnitude[i + 1]}, static_cast<double>(i) * kPi / (kScanAngles - 1),
                            kScanStep};
    search.raise(interval, kBoundDepth);
  }
  return search.best;
}

double peak_bound(std::span<const float> coefficients) { return bound_of(coefficients); }

// Keeps at most order + 1 and kLossCoefficientCount coefficients. The design is checked after
// rounding to float, because float is how it will be stored. Example: a bound of 1.002 scales the
// work coefficients by 0.9999996 / 1.002 and tries again. After kRoundingAttempts failures the
// result is NotConverged.
std::expected<LossDesign, LsiError> under_the_ceiling(std::span<const double> coefficients, std::size_t order) {
  const std::size_t n = std::min({coefficients.size(), order + 1, kLossCoefficientCount});
  std::vector<double> work(coefficients.begin(), coefficients.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<double> rounded(n);
  for (int attempt = 0; attempt < kRoundingAttempts; ++attempt) {
    for (std::size_t k = 0; k < n; ++k) rounded[k] = static_cast<double>(static_cast<float>(work[k]));
    const double b = peak_bound(rounded);
    if (b <= 1.0) {
      LossDesign design;
      design.order = order;
      for (std::size_t k = 0; k < n; ++k) design.coefficients[k] = static_cast<float>(rounded[k]);
      return design;
    }
    for (double& c : work) c *= kHeadroom / b;
  }
  return std::unexpected(LsiError::NotConverged);
}

std::expected<LossDesign, LsiError> design(std::span<const ModeTarget> targets, std::size_t order) {
  return DesignCache::shared().design(targets, order);
}

// Rejects non-finite targets and orders above kMaxLossOrder before any fitting.
std::expected<LossDesign, LsiError> design_afresh(std::span<const ModeTarget> targets, std::size_t order) {
  for (const ModeTarget& t : targets) {
    if (!std::isfinite(t.theta) || !std::isfinite(t.gain) || !std::isfinite(t.weight)) {
      return std::unexpected(LsiError::NotFinite);
    }
  }
  if (order > kMaxLossOrder) return std::unexpected(LsiError::Shape);
  const std::vector<ModeTarget> filled = with_fill(targets, order);
  auto coefficients = fit(filled, order, {});
  if (!coefficients) return std::unexpected(coefficients.error());
  std::vector<double> bounds;
  // Each round keeps all earlier peak angles and adds the new ones, so the constraint set only
  // grows. The loop stops after kPeakRounds rounds, and the final rounding step then scales away
  // any overshoot that remains.
  for (int round = 0; round < kPeakRounds; ++round) {
    const std::vector<double> peaks = peaks_over_the_ceiling(*coefficients);
    if (peaks.empty()) break;
    bounds.insert(bounds.end(), peaks.begin(), peaks.end());
    coefficients = fit(filled, order, bounds);
    if (!coefficients) return std::unexpected(coefficients.error());
  }
  return under_the_ceiling(*coefficients, order);
}

// Returns the float difference that, added to `slow`, approximates `fast` scaled by `ratio`. Only
// the wanted sum is shrunk when the bound exceeds 1; `slow` stays fixed. The check runs on the
// rounded difference plus `slow`, which is what a user of both will evaluate.
std::expected<LossDesign, LsiError> drain(const LossDesign& fast, const LossDesign& slow, double ratio) {
  if (fast.order != slow.order) return std::unexpected(LsiError::Shape);
  if (!std::isfinite(ratio) || !(ratio > 0.0)) return std::unexpected(LsiError::NotFinite);
  const std::size_t n = std::min(slow.order + 1, kLossCoefficientCount);
  std::vector<double> base(n);
  std::vector<double> wanted(n);
  for (std::size_t k = 0; k < n; ++k) {
    base[k] = slow.coefficients[k];
    wanted[k] = static_cast<double>(fast.coefficients[k]) * ratio;
  }
  std::vector<float> difference(n);
  std::vector<double> total(n);
  for (int attempt = 0; attempt < kRoundingAttempts; ++attempt) {
    for (std::size_t k = 0; k < n; ++k) {
      difference[k] = static_cast<float>(wanted[k] - base[k]);
      total[k] = static_cast<double>(difference[k]) + base[k];
    }
    const double b = peak_bound(total);
    if (b <= 1.0) {
      LossDesign design;
      design.order = slow.order;
      std::copy(difference.begin(), difference.end(), design.coefficients.begin());
      return design;
    }
    for (double& w : wanted) w *= kHeadroom / b;
  }
  return std::unexpected(LsiError::NotConverged);
}

// ---- The cache of designs ----------------------------------------------------------

namespace {

// Every bit of the inputs: -0.0 and 0.0 are different inputs here.
struct DesignInputs {
  std::vector<std::uint64_t> bits;

  // The order comes first, then theta, gain and weight for each target in the given order.
  // Reordering the same targets therefore gives a different key.
  DesignInputs(std::span<const ModeTarget> targets, std::size_t order) {
    bits.reserve(3 * targets.size() + 1);
    bits.push_back(static_cast<std::uint64_t>(order));
    for (const ModeTarget& t : targets) {
      bits.push_back(std::bit_cast<std::uint64_t>(t.theta));
      bits.push_back(std::bit_cast<std::uint64_t>(t.gain));
      bits.push_back(std::bit_cast<std::uint64_t>(t.weight));
    }
  }
  bool operator==(const DesignInputs&) const = default;

  // FNV-1a over the words.
  std::uint64_t hash() const {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const std::uint64_t word : bits) {
      for (int byte = 0; byte < 8; ++byte) {
        h ^= (word >> (8 * byte)) & 0xffU;
        h *= 0x100000001b3ULL;
      }
    }
    return h;
  }
};

constexpr std::size_t kSharedDesigns = 1024;

}  // namespace

// Entries are evicted in the order they were inserted, and a hit does not move an entry. Errors
// are stored and returned like designs.
struct DesignCache::Table {
  struct Entry {
    DesignInputs inputs;
    std::expected<LossDesign, LsiError> result;
  };
  // A capacity of 0 is raised to 1.
  explicit Table(std::size_t most) : capacity(std::max<std::size_t>(most, 1)) {}

  // Under the lock.
  const Entry* find(const DesignInputs& inputs, std::uint64_t hash) const {
    // Several entries can share a hash, so the full inputs are compared.
    const auto [first, last] = index.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      if (it->second->inputs == inputs) return &*it->second;
    }
    return nullptr;
  }

  std::size_t capacity;
  mutable std::mutex lock;
  std::list<Entry> entries;  // oldest first
  // Maps each hash to its entry in `entries`; list iterators stay valid while other entries are
  // erased.
  std::unordered_multimap<std::uint64_t, std::list<Entry>::iterator> index;
  std::size_t hits = 0;
  std::size_t misses = 0;
  std::optional<std::filesystem::path> folder;
  std::size_t disk_reads = 0;
  std::size_t disk_writes = 0;
};

DesignCache::DesignCache(std::size_t capacity) : table_(std::make_unique<Table>(capacity)) {}
DesignCache::~DesignCache() = default;

// Looks up under the lock, then reads the folder or designs with the lock released, so other
// threads are not held up by a slow design. The result is inserted under the lock afterwards.
std::expected<LossDesign, LsiError> DesignCache::design(std::span<const ModeTarget> targets, std::size_t order) {
  DesignInputs inputs(targets, order);
  const std::uint64_t hash = inputs.hash();
  Table& t = *table_;
  std::optional<std::filesystem::path> folder;
  {
    const std::lock_guard guard(t.lock);
    if (const Table::Entry* found = t.find(inputs, hash)) {
      ++t.hits;
      return found->result;
    }
    ++t.misses;
    // The folder is copied out so that `keep_on_disk` can change it while this call runs.
    folder = t.folder;
  }
  // The files are read and written outside the lock, like the design itself.
  std::optional<std::expected<LossDesign, LsiError>> stored;
  if (folder) stored = design_file::read(*folder, design_file::build_tag(), inputs.bits);
  auto result = stored ? *stored : design_afresh(targets, order);
  // A file is written only for a freshly designed result, never for one just read back.
  const bool written = folder && !stored && design_file::write(*folder, design_file::build_tag(), inputs.bits, result);
  const std::lock_guard guard(t.lock);
  if (stored) ++t.disk_reads;
  if (written) ++t.disk_writes;
  // Another thread may have designed the same inputs meanwhile.
  if (t.find(inputs, hash) != nullptr) return result;
  if (t.entries.size() >= t.capacity) {
    const auto oldest = t.entries.begin();
    // The hash is recomputed from the stored inputs to find the evicted entry's own index slot
    // among colliding hashes.
    const std::uint64_t old_hash = oldest->inputs.hash();
    const auto [first, last] = t.index.equal_range(old_hash);
    for (auto it = first; it != last; ++it) {
      if (it->second == oldest) {
        t.index.erase(it);
        break;
      }
    }
    t.entries.erase(oldest);
  }
  t.entries.push_back(Table::Entry{std::move(inputs), result});
  t.index.emplace(hash, std::prev(t.entries.end()));
  return result;
}

std::size_t DesignCache::hits() const {
  const std::lock_guard guard(table_->lock);
  return table_->hits;
}

std::size_t DesignCache::misses() const {
  const std::lock_guard guard(table_->lock);
  return table_->misses;
}

std::size_t DesignCache::size() const {
  const std::lock_guard guard(table_->lock);
  return table_->entries.size();
}

// Clears the entries and every counter; the folder setting stays.
void DesignCache::clear() {
  const std::lock_guard guard(table_->lock);
  table_->entries.clear();
  table_->index.clear();
  table_->hits = 0;
  table_->misses = 0;
  table_->disk_reads = 0;
  table_->disk_writes = 0;
}

// nullopt turns disk storage off for later misses.
void DesignCache::keep_on_disk(std::optional<std::filesystem::path> folder) {
  const std::lock_guard guard(table_->lock);
  table_->folder = std::move(folder);
}

std::size_t DesignCache::disk_reads() const {
  const std::lock_guard guard(table_->lock);
  return table_->disk_reads;
}

std::size_t DesignCache::disk_writes() const {
  const std::lock_guard guard(table_->lock);
  return table_->disk_writes;
}

DesignCache& DesignCache::shared() {
  // Never destroyed: the studio prepares its render engine on a thread that may still be
  // designing while the process exits, after static objects have been torn down.
  static DesignCache& cache = *new DesignCache(kSharedDesigns);
  return cache;
}

}  // namespace loss_fir

// Order 0 keeps no running sums, so `identity` carries no delay state.
LossFir::LossFir(std::size_t order, std::size_t spacing)
    : spacing_(spacing), order_(order), sums_(order == 0 ? 0 : kRoom * spacing, 0.0f) {}

LossFir LossFir::identity() { return LossFir(0, 1); }

// The order is capped at kMaxLossOrder and the spacing raised to at least 1, then the coefficients
// are copied and expanded into taps.
LossFir::LossFir(const LossDesign& design, std::size_t spacing)
    : LossFir(std::min(design.order, kMaxLossOrder), std::max<std::size_t>(spacing, 1)) {
  for (std::size_t k = 0; k <= order_; ++k) coefficients_[k] = design.coefficients[k];
  lay_out_taps();
}

void LossFir::lay_out_taps() {
  // Tap j uses coefficient |j - order|, giving 2 * order + 1 symmetric taps centred on c0. Example
  // for order 2: c2, c1, c0, c1, c2.
  const auto tap = [&](std::size_t j) { return coefficients_[j > order_ ? j - order_ : order_ - j]; };
  ring_taps_.fill(0.0f);
  // The inner taps are stored twice, kRoom apart; the two end taps are kept separately in
  // `first_tap_` and `last_tap_`.
  for (std::size_t j = 1; j < 2 * order_; ++j) ring_taps_[j] = ring_taps_[kRoom + j] = tap(j);
  first_tap_ = tap(0);
  last_tap_ = tap(2 * order_);
}

void LossFir::reset() {
  // Clears the history and the `branch_` and `rot_` positions but leaves the taps, so the same
  // filter can start a new note.
  std::fill(sums_.begin(), sums_.end(), 0.0f);
  branch_ = 0;
  rot_ = 0;
}

}  // namespace velmora::core
