#pragma once
// Per-partial loss of a string: a symmetric linear-phase FIR inside the loop.
//
// The FIR has 2*order+1 taps spaced `spacing` samples apart; its zero-phase response
//   H(theta) = c0 + 2 * sum_{k=1..order} c_k cos(k theta),  theta = w * spacing,
// is the extra gain each partial meets on one round trip. A partial that must decay
// at r dB/s over a loop of group delay gd samples needs a per-pass gain
// 10^(-r gd / (20 fs)); the design fits H to those gains by constrained least squares
// while keeping 0 <= H <= 1 everywhere (a passive loop cannot gain energy), proven
// after rounding to 32-bit floats by `peak_bound`.
//
// The drain is a second FIR, the difference between a faster design and the slow
// one, shared by a unison group: the strings' common motion meets slow + drain and
// decays at the prompt rates, while motion across it keeps the slow rates.
#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/aligned.hpp"
#include "core/error.hpp"
#include "core/limits.hpp"

namespace velmora::core {

// Decay rates of partials 1..8 in dB per second. A rate counts only when it is finite
// and greater than 0.
struct PartialLoss {
  std::array<float, kTrackedPartials> rates_db_s{};

  static PartialLoss none() { return {}; }
  // The rate of partial k (1-based) when it counts.
  std::optional<float> rate_db_s(std::size_t k) const;
  bool is_none() const;
  bool operator==(const PartialLoss&) const = default;
};

struct ModeTarget {
  double theta = 0.0;   // radians on the FIR's own axis (w * spacing)
  double gain = 0.0;    // wanted |H|
  double weight = 0.0;  // >= 0
};

struct LossDesign {
  std::size_t order = 0;  // 0..16
  std::array<float, kLossCoefficientCount> coefficients{};  // c0..c16, zero beyond order
};

namespace loss_fir {

// Zero-phase response H(theta) of 64-bit coefficients (Clenshaw on 2 cos theta).
double response(std::span<const double> coefficients, double theta);
double response(std::span<const float> coefficients, double theta);

// Basis row (1, 2cos t, 2cos 2t, ..., 2cos(order t)).
std::vector<double> basis(double theta, std::size_t order);

// 64-bit least-squares fit under 0 <= H <= 1 on a 512-point grid plus `bounds`.
std::expected<std::vector<double>, LsiError> fit(std::span<const ModeTarget> targets, std::size_t order,
                                                 std::span<const double> bounds);

// The full design: fill targets, fit, push peaks under the ceiling, round and prove.
// Answered from the process's `DesignCache` when the same inputs were designed before.
std::expected<LossDesign, LsiError> design(std::span<const ModeTarget> targets, std::size_t order);
// The same design always worked out in full, never looked up.
std::expected<LossDesign, LsiError> design_afresh(std::span<const ModeTarget> targets, std::size_t order);

// Designs already made, keyed by their exact inputs (every bit of every target and
// the order). A design is a pure function of them, so an entry returns the very
// coefficients (or error) a fresh design would: rebuilding an engine after an edit,
// as the studio does for each render, designs only the strings whose inputs changed.
// Entries are compared in full, not by hash alone. When `capacity` entries are held
// the oldest goes. Safe to share between build threads (a lock guards the table; a
// design itself runs outside it). Never used on the audio path.
//
// With a folder on disk (`keep_on_disk`), a design not held in memory is looked up
// there before it is worked out, and a design worked out is written there, so the
// next run of the program finds it (see core/design_file.hpp). The programs keep
// their designs in the user's cache folder; tests and benchmarks keep none on disk.
class DesignCache {
 public:
  explicit DesignCache(std::size_t capacity);
  ~DesignCache();
  DesignCache(const DesignCache&) = delete;
  DesignCache& operator=(const DesignCache&) = delete;

  std::expected<LossDesign, LsiError> design(std::span<const ModeTarget> targets, std::size_t order);
  std::size_t hits() const;
  std::size_t misses() const;
  std::size_t size() const;
  // Empties the memory (the files on disk stay) and zeroes the counts.
  void clear();

  // The folder on disk, or none to keep designs in memory only.
  void keep_on_disk(std::optional<std::filesystem::path> folder);
  // Designs read from disk, and written to it.
  std::size_t disk_reads() const;
  std::size_t disk_writes() const;

  // The cache `design` uses. It lives until the process ends, so a build thread still
  // running at exit can use it.
  static DesignCache& shared();

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

// The difference design that turns `slow` into `fast` scaled by `ratio`.
std::expected<LossDesign, LsiError> drain(const LossDesign& fast, const LossDesign& slow, double ratio);

// A guaranteed upper bound of max |H| over [0, pi] (the order is the span's length - 1).
double peak_bound(std::span<const double> coefficients);
double peak_bound(std::span<const float> coefficients);

// Angles in [0, pi] where |H| exceeds 1.0000001 at a local peak, refined.
std::vector<double> peaks_over_the_ceiling(std::span<const double> coefficients);
// The angle of the largest |H| on a fine grid around sample i of the 4096-point scan.
double sharpest_peak(std::span<const double> coefficients, std::size_t i);

// The targets normalised (theta folded, gain in [0, 1], weight >= 0) followed by
// 4*order + 8 evenly spaced fill targets that follow the interpolated loss.
std::vector<ModeTarget> with_fill(std::span<const ModeTarget> targets, std::size_t order);
// Loss 1 - gain at theta, interpolated in ln(loss) between targets sorted by theta.
double interpolated_loss(std::span<const ModeTarget> sorted, double theta);
// Rounds to 32-bit floats and scales down until peak_bound proves |H| <= 1.
std::expected<LossDesign, LsiError> under_the_ceiling(std::span<const double> coefficients, std::size_t order);

// A stretch of the response between two samples, for peak_bound: |H| cannot exceed
// the larger end by more than kappa * width^2 / 8 when |H''| <= kappa.
struct Interval {
  std::array<double, 2> ends{};  // |H| at both ends
  double start = 0.0;            // theta of the left end
  double width = 0.0;

  // The bound, halved (depth times at most) while it exceeds 1.
  double bound(std::span<const double> coefficients, double curvature, int depth) const;
};

// Folds an angle into [0, pi].
double fold(double theta);

}  // namespace loss_fir

// The runtime FIR of a string loop (or of a group's drain).
class LossFir {
 public:
  // Every branch's partial sums take the room of the longest FIR.
  static constexpr std::size_t kRoom = 2 * kMaxLossOrder;

  // Order 0: passes its input through, keeps no state.
  static LossFir identity();
  // Zeroed partial sums, kRoom for each of the `spacing` branches.
  LossFir(const LossDesign& design, std::size_t spacing);
  LossFir() : LossFir(identity()) {}

  // Stores x and returns the filtered value (x itself for the identity).
  float process(float x) {
    if (order_ == 0) return x;
    // Transposed form, one branch per residue of the sample index modulo the
    // spacing: the taps of one output lie whole spacings apart, so each branch is an
    // ordinary FIR of 2*order+1 taps run every `spacing` samples, and x reaches the
    // output through a single multiply-add.
    //
    // A branch keeps its 2*order partial sums in a ring of kRoom floats that starts on
    // a cache line. The sums never move: partial sum j sits at (j + rot) mod kRoom, and
    // instead of shifting every sum down one place on each visit, the ring turns (rot
    // grows by one once all branches have been visited) and the taps are read from a
    // window that slides the other way. The update is one fixed-length loop of whole,
    // aligned vectors whatever the order: outside the order the taps are zero and those
    // sums are never read into an output (the last real one is written afresh below).
    float* const ring = sums_.data() + branch_;
    const float* const taps = ring_taps_.data() + (kRoom - rot_);
    const float y = first_tap_ * x + ring[rot_];
    for (std::size_t j = 0; j < kRoom; ++j) ring[j] = ring[j] + taps[j] * x;
    ring[(2 * order_ + rot_) & (kRoom - 1)] = last_tap_ * x;
    branch_ += kRoom;
    if (branch_ == sums_.size()) {
      branch_ = 0;
      rot_ = (rot_ + 1) & (kRoom - 1);
    }
    return y;
  }

  // The FIR is linear-phase with this delay in samples.
  std::size_t delay() const { return order_ * spacing_; }
  std::size_t order() const { return order_; }
  std::size_t spacing() const { return spacing_; }
  const std::array<float, kLossCoefficientCount>& coefficients() const { return coefficients_; }
  void reset();

 private:
  static_assert((kRoom & (kRoom - 1)) == 0, "the rings turn by masking");
  LossFir(std::size_t order, std::size_t spacing);
  // The symmetric taps h_j = c_|j - order| (j = 0..2*order) laid out for `process`:
  // h_0 and h_2order apart, the inner taps twice over so that any window of kRoom
  // starting at kRoom - rot lines tap j up with the sum it feeds.
  void lay_out_taps();

  std::size_t spacing_ = 1;
  std::size_t order_ = 0;
  std::array<float, kLossCoefficientCount> coefficients_{};
  // The branches' rings one after another (none for the identity), the offset of the
  // current branch's ring and how far the rings have turned.
  CacheAlignedFloats sums_;
  std::size_t branch_ = 0;
  std::size_t rot_ = 0;
  std::array<float, 2 * kRoom> ring_taps_{};
  float first_tap_ = 0.0f;
  float last_tap_ = 0.0f;
};

}  // namespace velmora::core
