// Partial tracks in short-time spectra and their two-stage decay.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "analysis/fft.hpp"
#include "analysis/levels.hpp"
#include "analysis/recording.hpp"

namespace velmora::analysis {

namespace {

constexpr std::size_t kLobeBins = 4;      // the Blackman-Harris main lobe, either side
constexpr double kSideLobeDb = 90.0;      // what the side lobes let through
constexpr double kMarginDb = 20.0;        // a partial counts while this far above its floor
constexpr double kFirstSeconds = 0.05;    // after the hammer has left the string
constexpr double kEarlySeconds = 0.5;     // where partials are placed
constexpr double kBeatingRmsDb = 1.5;     // a track this far from its fit swings (beats)
constexpr double kMostSwingDb = 4.0;      // and one this far is never trusted
constexpr double kSlowSpanSeconds = 0.3;  // a slow stage is seen at least this long
constexpr double kPromptSpanSeconds = 0.1;
constexpr double kSecondStageFactor = 1.2;  // a prompt stage decays at least this much faster
constexpr double kDropFactor = 1.3;
constexpr double kShowsDb = 1.0;  // a second stage raises the level at least this much
constexpr double kRateError = 0.05;      // standard error of a reliable rate, relative
constexpr double kRateErrorFloor = 0.01;  // and absolute, dB/s
constexpr double kDropError = 1.5;        // standard error of a reliable drop, dB

// The analysis window for a note at f0: at least eight bins between partials, at
// least 20 ms.
std::size_t window_for(double rate, double f0) {
  const double wanted = std::max(8.0 * rate / f0, 0.02 * rate);
  std::size_t n = 64;
  while (static_cast<double>(n) < wanted && n < (std::size_t{1} << 17)) n <<= 1;
  return n;
}

double to_db(double power) { return 10.0 * std::log10(std::max(power, 1e-30)); }

template <std::size_t N>
using Matrix = std::array<std::array<double, N>, N>;

// Solves the system m x = v (Gaussian elimination with pivoting).
template <std::size_t N>
bool solve(Matrix<N> m, std::array<double, N> v, std::array<double, N>& x) {
  for (std::size_t c = 0; c < N; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < N; ++r)
      if (std::abs(m[r][c]) > std::abs(m[pivot][c])) pivot = r;
    if (!(std::abs(m[pivot][c]) > 1e-300)) return false;
    std::swap(m[c], m[pivot]);
    std::swap(v[c], v[pivot]);
    for (std::size_t r = c + 1; r < N; ++r) {
      const double f = m[r][c] / m[c][c];
      for (std::size_t k = c; k < N; ++k) m[r][k] -= f * m[c][k];
      v[r] -= f * v[c];
    }
  }
  for (std::size_t c = N; c-- > 0;) {
    double s = v[c];
    for (std::size_t k = c + 1; k < N; ++k) s -= m[c][k] * x[k];
    x[c] = s / m[c][c];
  }
  return true;
}

// The inverse of a matrix, column by column.
template <std::size_t N>
bool invert(const Matrix<N>& m, Matrix<N>& inverse) {
  for (std::size_t c = 0; c < N; ++c) {
    std::array<double, N> unit{};
    unit[c] = 1.0;
    std::array<double, N> column{};
    if (!solve<N>(m, unit, column)) return false;
    for (std::size_t r = 0; r < N; ++r) inverse[r][c] = column[r];
  }
  return true;
}

// The level of two decays of one frequency sounding together, and its derivatives.
// The stages' amplitudes a and b add with a fixed phase between them, whose cosine is
// the coherence c: the power is a^2 + b^2 + 2 c a b (c = 0: their powers add, as for
// stages a quarter period apart; c = 1: their amplitudes add, in phase).
struct Blend {
  double db;
  double prompt_weight;  // d level / d prompt level; the slow weight is 1 - it
  double coherence_slope;  // d level / d coherence
};
Blend blend(double prompt_db, double slow_db, double coherence) {
  const double high = std::max(prompt_db, slow_db);
  const double a = std::pow(10.0, (prompt_db - high) / 20.0), b = std::pow(10.0, (slow_db - high) / 20.0);
  const double power = std::max(a * a + b * b + 2.0 * coherence * a * b, 1e-12);
  constexpr double kDbPerLnPower = 10.0 / std::numbers::ln10;
  return {high + 10.0 * std::log10(power), (a * a + coherence * a * b) / power, kDbPerLnPower * 2.0 * a * b / power};
}

// The parameters: prompt level, prompt rate, slow level, slow rate and coherence.
using Parameters = std::array<double, 5>;
constexpr double kMostCoherence = 0.95;  // short of a full cancellation

double model_db(const Parameters& p, double t) { return blend(p[0] - p[1] * t, p[2] - p[3] * t, p[4]).db; }

// The model's derivatives at t.
Parameters gradient(const Parameters& p, double t) {
  const Blend b = blend(p[0] - p[1] * t, p[2] - p[3] * t, p[4]);
  const double wp = b.prompt_weight, ws = 1.0 - b.prompt_weight;
  return {wp, -t * wp, ws, -t * ws, b.coherence_slope};
}

double squared_error(const Parameters& p, std::span<const double> t, std::span<const double> y) {
  double sum = 0.0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double r = y[i] - model_db(p, t[i]);
    sum += r * r;
  }
  return sum;
}

// Levenberg-Marquardt on the parameters; the coherence stays within its bounds, and
// is held where `free_coherence` is false.
Parameters refine(Parameters p, std::span<const double> t, std::span<const double> y, bool free_coherence) {
  double lambda = 1e-3;
  double error = squared_error(p, t, y);
  for (int iteration = 0; iteration < 60; ++iteration) {
    Matrix<5> jtj{};
    Parameters jtr{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      Parameters j = gradient(p, t[i]);
      if (!free_coherence) j[4] = 0.0;
      const double r = y[i] - model_db(p, t[i]);
      for (std::size_t a = 0; a < 5; ++a) {
        jtr[a] += j[a] * r;
        for (std::size_t b = 0; b < 5; ++b) jtj[a][b] += j[a] * j[b];
      }
    }
    if (!free_coherence) jtj[4][4] = 1.0;
    bool improved = false;
    for (int attempt = 0; attempt < 8 && !improved; ++attempt) {
      auto m = jtj;
      for (std::size_t a = 0; a < 5; ++a) m[a][a] += lambda * (jtj[a][a] + 1e-9);
      Parameters step{};
      if (!solve<5>(m, jtr, step)) return p;
      Parameters next{};
      for (std::size_t a = 0; a < 5; ++a) next[a] = p[a] + step[a];
      next[4] = std::clamp(next[4], -kMostCoherence, 1.0);
      const double next_error = squared_error(next, t, y);
      if (next_error < error) {
        const double gain = error - next_error;
        p = next;
        error = next_error;
        lambda = std::max(lambda / 4.0, 1e-9);
        improved = true;
        if (gain < 1e-9 * (error + 1e-12)) return p;
      } else {
        lambda *= 8.0;
      }
    }
    if (!improved) break;
  }
  return p;
}

Measured doubtful(double value, Doubt doubt) { return Measured{value, doubt == Doubt::None, doubt}; }

// RMS distance of the track from the fit over the points where `prompt` (or the slow
// stage) governs, and how long that stretch is.
struct Stretch {
  std::size_t points = 0;
  double seconds = 0.0;
  double rms_db = 0.0;
};
Stretch stretch_of(const TwoStageFit& fit, std::span<const double> t, std::span<const double> y, bool prompt) {
  Stretch s;
  double first = 0.0, last = 0.0, sum = 0.0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double p = fit.prompt_at_onset_db - fit.prompt_db_s * t[i];
    const double q = fit.slow_at_onset_db - fit.slow_db_s * t[i];
    if (fit.two_stages && (p >= q) != prompt) continue;
    if (s.points == 0) first = t[i];
    last = t[i];
    ++s.points;
    const double r = y[i] - fit.level_db(t[i]);
    sum += r * r;
  }
  if (s.points > 0) {
    s.seconds = last - first;
    s.rms_db = std::sqrt(sum / static_cast<double>(s.points));
  }
  return s;
}

// A stage is measured when it governs long enough, decays, and its rate is certain
// to 5 %; a track that swings around the fit (beating) is trusted only as far as
// that certainty reaches, never beyond kMostSwingDb RMS.
Doubt doubt_of(const Stretch& s, double rate, double error, std::size_t least_points, double least_seconds) {
  if (s.points < least_points || s.seconds < least_seconds) return Doubt::TooShort;
  if (!(rate > 0.0)) return Doubt::NotDecaying;
  if (s.rms_db > kMostSwingDb) return Doubt::Beating;
  if (!(error <= kRateError * rate + kRateErrorFloor)) return s.rms_db > kBeatingRmsDb ? Doubt::Beating : Doubt::Uncertain;
  return Doubt::None;
}

// How much the residuals' correlation from point to point (a slow swing, not noise)
// widens the standard errors: sqrt((1 + r) / (1 - r)) for the lag-one correlation r.
double correlation_widening(std::span<const double> residuals) {
  double lagged = 0.0, power = 0.0;
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    power += residuals[i] * residuals[i];
    if (i > 0) lagged += residuals[i] * residuals[i - 1];
  }
  const double r = power > 0.0 ? std::clamp(lagged / power, 0.0, 0.95) : 0.0;
  return std::sqrt((1.0 + r) / (1.0 - r));
}

}  // namespace

double TwoStageFit::level_db(double seconds) const {
  if (!two_stages) return slow_at_onset_db - slow_db_s * seconds;
  return blend(prompt_at_onset_db - prompt_db_s * seconds, slow_at_onset_db - slow_db_s * seconds, coherence).db;
}

std::optional<TwoStageFit> fit_two_stages(std::span<const double> t, std::span<const double> y) {
  const std::size_t n = std::min(t.size(), y.size());
  if (n < 8) return std::nullopt;
  const LineFit whole = fit_line(t.first(n), y.first(n));
  TwoStageFit one;
  one.prompt_at_onset_db = one.slow_at_onset_db = whole.line.intercept;
  one.prompt_db_s = one.slow_db_s = -whole.line.slope;
  {
    double mean = 0.0, sxx = 0.0;
    for (std::size_t i = 0; i < n; ++i) mean += t[i];
    mean /= static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) sxx += (t[i] - mean) * (t[i] - mean);
    std::vector<double> residuals(n);
    for (std::size_t i = 0; i < n; ++i) residuals[i] = y[i] - whole.line.at(t[i]);
    one.prompt_error_db_s = one.slow_error_db_s =
        sxx > 0.0 ? correlation_widening(residuals) * std::sqrt(whole.residual / static_cast<double>(n - 2) / sxx)
                  : std::numeric_limits<double>::infinity();
  }

  // The two-line split with the least residual, each side at least four points.
  std::size_t best_split = 0;
  double best = std::numeric_limits<double>::infinity();
  LineFit best_prompt, best_slow;
  for (std::size_t split = 4; split + 4 <= n; ++split) {
    const LineFit a = fit_line(t.first(split), y.first(split));
    const LineFit b = fit_line(t.subspan(split, n - split), y.subspan(split, n - split));
    if (a.residual + b.residual < best) {
      best = a.residual + b.residual;
      best_split = split;
      best_prompt = a;
      best_slow = b;
    }
  }
  if (best_split == 0 || !(best_prompt.line.slope < best_slow.line.slope)) return one;

  // From the split, first with the stages' powers adding, then with their phase free.
  Parameters p{best_prompt.line.intercept, -best_prompt.line.slope, best_slow.line.intercept, -best_slow.line.slope,
               0.0};
  p = refine(p, t.first(n), y.first(n), false);
  p = refine(p, t.first(n), y.first(n), true);
  if (p[1] < p[3]) p = {p[2], p[3], p[0], p[1], p[4]};  // the prompt stage is the faster one
  TwoStageFit two;
  two.prompt_at_onset_db = p[0];
  two.prompt_db_s = p[1];
  two.slow_at_onset_db = p[2];
  two.slow_db_s = p[3];
  two.coherence = p[4];
  two.two_stages = true;
  const double error = squared_error(p, t.first(n), y.first(n));
  // Standard errors: the residual variance times the inverse of J'J.
  Matrix<5> jtj{}, covariance{};
  for (std::size_t i = 0; i < n; ++i) {
    const Parameters j = gradient(p, t[i]);
    for (std::size_t a = 0; a < 5; ++a)
      for (std::size_t b = 0; b < 5; ++b) jtj[a][b] += j[a] * j[b];
  }
  std::vector<double> residuals(n);
  for (std::size_t i = 0; i < n; ++i) residuals[i] = y[i] - two.level_db(t[i]);
  const double widening = correlation_widening(residuals);
  const double variance = widening * widening * error / static_cast<double>(n > 5 ? n - 5 : 1);
  if (invert<5>(jtj, covariance)) {
    two.prompt_error_db_s = std::sqrt(std::max(variance * covariance[1][1], 0.0));
    two.slow_error_db_s = std::sqrt(std::max(variance * covariance[3][3], 0.0));
    two.drop_error_db =
        std::sqrt(std::max(variance * (covariance[0][0] + covariance[2][2] - 2.0 * covariance[0][2]), 0.0));
  } else {
    two.prompt_error_db_s = two.slow_error_db_s = two.drop_error_db = std::numeric_limits<double>::infinity();
  }
  // A second stage must explain the track clearly better than one line, decay clearly
  // faster, and show: govern somewhere inside the track, or, when it starts below the
  // slow stage (a loud aftersound), still raise the first level by kShowsDb. Such a
  // prompt stage never governs, so its rate and the drop are not called reliable, but
  // the slow rate is measured with the bend it makes accounted for.
  const double crossing = (p[0] - p[2]) / (p[1] - p[3]);
  const bool governs = crossing > t[0] && crossing < t[n - 1];
  const bool shows = two.level_db(t[0]) - (p[2] - p[3] * t[0]) >= kShowsDb;
  if (!(error < 0.7 * whole.residual) || !(p[1] > kSecondStageFactor * std::max(p[3], 0.0)) || !(governs || shows) ||
      !std::isfinite(error))
    return one;
  return two;
}

std::array<PartialDecay, kTrackedPartials> measure_decay(std::span<const float> sound, double sample_rate,
                                                         const PitchFit& pitch) {
  std::array<PartialDecay, kTrackedPartials> result{};
  for (std::size_t k = 0; k < kTrackedPartials; ++k) {
    result[k].harmonic = k + 1;
    result[k].frequency_hz = partial_frequency(pitch.f0_hz, pitch.inharmonicity.value_or(0.0), k + 1);
  }
  const std::size_t window = window_for(sample_rate, pitch.f0_hz);
  const std::size_t hop = std::max(window / 4, static_cast<std::size_t>(0.005 * sample_rate));
  if (sound.size() < window) return result;
  const std::size_t frames = (sound.size() - window) / hop + 1;
  const Fft fft(window);
  const std::vector<double> shape = blackman_harris(window);
  double energy = 0.0;
  for (double v : shape) energy += v * v;
  // A sinusoid of amplitude A sums to A^2 / 2 over its main lobe.
  const double scale = 2.0 / (static_cast<double>(window) * energy);
  const double bin_hz = sample_rate / static_cast<double>(window);
  const std::size_t bins = window / 2 + 1;

  // Only the bins up to a little beyond partial 8 are kept.
  const std::size_t stored =
      std::min(bins, static_cast<std::size_t>(1.15 * result[kTrackedPartials - 1].frequency_hz / bin_hz) + 3 * kLobeBins);
  std::vector<double> first(window), second(window), first_power(bins), second_power(bins), sorted(bins);
  std::vector<std::complex<double>> scratch(window);
  std::vector<std::vector<double>> power(frames, std::vector<double>());
  std::vector<double> floor_db(frames), early(stored, 0.0);
  std::vector<double> seconds(frames);
  for (std::size_t f = 0; f < frames; f += 2) {
    const bool pair = f + 1 < frames;
    for (std::size_t i = 0; i < window; ++i) {
      first[i] = shape[i] * static_cast<double>(sound[f * hop + i]);
      second[i] = pair ? shape[i] * static_cast<double>(sound[(f + 1) * hop + i]) : 0.0;
    }
    fft.power_of_two_frames(first, second, scratch, first_power, second_power);
    for (std::size_t j = 0; j < (pair ? 2u : 1u); ++j) {
      std::vector<double>& p = (j == 0 ? first_power : second_power);
      for (double& v : p) v *= scale;
      const std::size_t frame = f + j;
      seconds[frame] = static_cast<double>(frame * hop + window / 2) / sample_rate;
      sorted = p;
      std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(bins / 2), sorted.end());
      floor_db[frame] = to_db(sorted[bins / 2] * static_cast<double>(2 * kLobeBins + 1));
      if (seconds[frame] < kEarlySeconds || frame == 0)
        for (std::size_t b = 0; b < stored; ++b) early[b] += p[b];
      power[frame].assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(stored));
    }
  }

  // Each partial at the strongest early bin near where the fit places it.
  std::array<std::optional<std::size_t>, kTrackedPartials> centre{};
  for (std::size_t k = 0; k < kTrackedPartials; ++k) {
    const double hz = result[k].frequency_hz;
    if (hz > 0.45 * sample_rate) continue;
    const auto expected = static_cast<std::size_t>(std::round(hz / bin_hz));
    const std::size_t lo = expected > 2 ? expected - 2 : 0;
    if (expected + 2 >= stored) continue;
    const std::size_t hi = expected + 2;
    std::size_t best = lo;
    for (std::size_t b = lo; b <= hi; ++b)
      if (early[b] > early[best]) best = b;
    centre[k] = best;
  }
  std::vector<std::array<double, kTrackedPartials>> level(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    double loudest = -300.0;
    for (std::size_t k = 0; k < kTrackedPartials; ++k) {
      if (!centre[k]) continue;
      const std::size_t c = *centre[k];
      double sum = 0.0;
      for (std::size_t b = c > kLobeBins ? c - kLobeBins : 0; b <= std::min(c + kLobeBins, stored - 1); ++b)
        sum += power[f][b];
      level[f][k] = to_db(sum);
      loudest = std::max(loudest, level[f][k]);
    }
    floor_db[f] = std::max(floor_db[f], loudest - kSideLobeDb);
  }

  std::size_t begin = 0;
  while (begin < frames && seconds[begin] < kFirstSeconds) ++begin;
  const double hop_seconds = static_cast<double>(hop) / sample_rate;
  for (std::size_t k = 0; k < kTrackedPartials; ++k) {
    PartialDecay& out = result[k];
    if (!centre[k]) continue;
    out.frequency_hz = static_cast<double>(*centre[k]) * bin_hz;
    std::size_t end = begin;
    for (std::size_t f = begin; f < frames; ++f)
      if (level[f][k] >= floor_db[f] + kMarginDb) end = f + 1;
    if (end <= begin) continue;
    out.clear_seconds = seconds[end - 1];
    std::vector<double> t, y;
    for (std::size_t f = begin; f < end; ++f) {
      t.push_back(seconds[f]);
      y.push_back(level[f][k]);
    }
    const auto fit = fit_two_stages(t, y);
    if (!fit) {
      out.prompt_db_s = out.slow_db_s = out.drop_db = Measured{0.0, false, Doubt::TooShort};
      continue;
    }
    const Stretch slow = stretch_of(*fit, t, y, false);
    const Doubt slow_doubt = doubt_of(slow, fit->slow_db_s, fit->slow_error_db_s, 6, std::max(kSlowSpanSeconds, 4.0 * hop_seconds));
    out.slow_db_s = doubtful(fit->slow_db_s, slow_doubt);
    if (!fit->two_stages) {
      out.prompt_db_s = out.slow_db_s;
      out.drop_db = Measured{0.0, false, Doubt::NoSecondStage};
      continue;
    }
    const Stretch prompt = stretch_of(*fit, t, y, true);
    const Doubt prompt_doubt = doubt_of(prompt, fit->prompt_db_s, fit->prompt_error_db_s, 3, std::max(kPromptSpanSeconds, 2.0 * hop_seconds));
    out.prompt_db_s = doubtful(fit->prompt_db_s, prompt_doubt);
    Doubt drop_doubt = slow_doubt != Doubt::None ? slow_doubt : prompt_doubt;
    if (drop_doubt == Doubt::None && !(fit->prompt_db_s > kDropFactor * fit->slow_db_s))
      drop_doubt = Doubt::NoSecondStage;
    if (drop_doubt == Doubt::None && !(fit->drop_error_db <= kDropError)) drop_doubt = Doubt::Uncertain;
    out.drop_db = doubtful(fit->slow_at_onset_db - fit->prompt_at_onset_db, drop_doubt);
  }
  return result;
}

}  // namespace velmora::analysis
