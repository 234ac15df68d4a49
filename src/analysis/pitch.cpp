// Fundamental and inharmonicity from the partials of a long early spectrum.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <utility>
#include <vector>

#include "analysis/fft.hpp"
#include "analysis/recording.hpp"

namespace velmora::analysis {

namespace {

constexpr double kSkipSeconds = 0.02;      // the hammer's knock
constexpr double kShortestSpan = 1.0;      // seconds of sound in the spectrum, at least
constexpr double kPeriodsInSpan = 60.0;    // and at least this many periods
constexpr double kClearDb = 15.0;          // a partial stands this far above its surroundings
constexpr std::size_t kMostPartials = 16;
constexpr double kOtherNoteWithinDb = 6.0;
// Above about F6 the strings have no dampers, and the undamped strings of other keys
// ring along with every note: peaks of other notes are part of the sound there.
constexpr double kUndampedFromHz = 1390.0;  // a peak this close to the strongest partial
constexpr double kOtherNoteClearDb = 20.0;

class Spectrum {
 public:
  Spectrum(std::span<const float> sound, double rate, double nominal_hz) : rate_(rate) {
    const auto skip = static_cast<std::size_t>(kSkipSeconds * rate);
    const std::size_t available = sound.size() > skip ? sound.size() - skip : 0;
    const auto wanted = static_cast<std::size_t>(std::max(kShortestSpan, kPeriodsInSpan / nominal_hz) * rate);
    const std::size_t span = std::min(available, wanted);
    const std::size_t n = power_of_two_at_least(2 * span);
    const std::vector<double> window = blackman_harris(span);
    std::vector<std::complex<double>> data(n);
    for (std::size_t i = 0; i < span; ++i) data[i] = window[i] * static_cast<double>(sound[skip + i]);
    Fft(n).transform(data);
    bin_hz_ = rate / static_cast<double>(n);
    resolution_hz_ = rate / static_cast<double>(std::max<std::size_t>(span, 1));
    db_.resize(n / 2 + 1);
    for (std::size_t k = 0; k < db_.size(); ++k) db_[k] = 10.0 * std::log10(std::norm(data[k]) + 1e-30);
  }

  double bin_hz() const { return bin_hz_; }
  // The bin width of the spectrum without its zero padding.
  double resolution_hz() const { return resolution_hz_; }
  std::size_t bins() const { return db_.size(); }
  double db(std::size_t bin) const { return db_[bin]; }
  std::size_t bin_of(double hz) const {
    return std::min(db_.size() - 1, static_cast<std::size_t>(std::max(0.0, std::round(hz / bin_hz_))));
  }

  // The median level between `low` and `high` Hz.
  double median_db(double low, double high) const {
    const std::size_t lo = bin_of(low), hi = bin_of(high);
    if (hi <= lo) return db_[lo];
    std::vector<double> band(db_.begin() + static_cast<std::ptrdiff_t>(lo), db_.begin() + static_cast<std::ptrdiff_t>(hi));
    std::nth_element(band.begin(), band.begin() + static_cast<std::ptrdiff_t>(band.size() / 2), band.end());
    return band[band.size() / 2];
  }

  // The strongest local maximum within `half_width` of `hz`, placed between bins by a
  // parabola through its neighbours, with how far it stands above the median level of
  // the band `spacing` wide around it.
  std::optional<FoundPartial> peak(double hz, double half_width, double spacing) const {
    const std::size_t lo = std::max<std::size_t>(1, bin_of(hz - half_width));
    const std::size_t hi = std::min(db_.size() - 2, bin_of(hz + half_width));
    if (hi <= lo) return std::nullopt;
    std::size_t best = lo;
    for (std::size_t k = lo; k <= hi; ++k)
      if (db_[k] > db_[best]) best = k;
    if (db_[best] < db_[best - 1] || db_[best] < db_[best + 1]) return std::nullopt;
    const double a = db_[best - 1], b = db_[best], c = db_[best + 1];
    const double denominator = a - 2.0 * b + c;
    const double offset = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    FoundPartial found;
    found.frequency_hz = (static_cast<double>(best) + offset) * bin_hz_;
    found.clearance_db = b - median_db(found.frequency_hz - 0.5 * spacing, found.frequency_hz + 0.5 * spacing);
    return found;
  }

 private:
  double rate_;
  double bin_hz_ = 1.0;
  double resolution_hz_ = 1.0;
  std::vector<double> db_;
};

struct Fit {
  double f0 = 0.0;
  double b = 0.0;
  bool has_b = false;
};

// Least squares of f_k = k f0 sqrt((1 + B k^2) / (1 + B)): a straight line through
// ((f_k / k)^2, k^2) to start, then Gauss-Newton on the frequencies themselves.
Fit fit_series(const std::vector<FoundPartial>& partials) {
  Fit fit;
  const std::size_t n = partials.size();
  if (n == 0) return fit;
  double skf = 0.0, skk = 0.0;
  for (const auto& p : partials) {
    const double k = static_cast<double>(p.harmonic);
    skf += k * p.frequency_hz;
    skk += k * k;
  }
  fit.f0 = skf / skk;
  if (n == 1) return fit;
  if (n == 2) {
    // Two partials a < b fix both: (f_a b / (f_b a))^2 (1 + B b^2) = 1 + B a^2.
    const double a = static_cast<double>(partials[0].harmonic), b = static_cast<double>(partials[1].harmonic);
    const double q = std::pow(partials[0].frequency_hz * b / (partials[1].frequency_hz * a), 2.0);
    const double inharmonicity = (q - 1.0) / (a * a - q * b * b);
    if (!(inharmonicity >= 0.0) || !std::isfinite(inharmonicity)) return fit;
    fit.b = inharmonicity;
    fit.f0 = partials[0].frequency_hz / (a * std::sqrt((1.0 + inharmonicity * a * a) / (1.0 + inharmonicity)));
    fit.has_b = true;
    return fit;
  }
  double mx = 0, my = 0;
  for (const auto& p : partials) {
    const double k = static_cast<double>(p.harmonic);
    mx += k * k;
    my += (p.frequency_hz / k) * (p.frequency_hz / k);
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  double sxx = 0, sxy = 0;
  for (const auto& p : partials) {
    const double k = static_cast<double>(p.harmonic);
    const double y = (p.frequency_hz / k) * (p.frequency_hz / k);
    sxx += (k * k - mx) * (k * k - mx);
    sxy += (k * k - mx) * (y - my);
  }
  if (!(sxx > 0.0)) return fit;
  const double slope = sxy / sxx;
  const double a = my - slope * mx;
  if (!(a > 0.0)) return fit;
  double f0 = std::sqrt(a * (1.0 + slope / a));
  double b = std::max(slope / a, 0.0);
  for (int iteration = 0; iteration < 20; ++iteration) {
    // Residuals and the Jacobian in (f0, B).
    double j00 = 0, j01 = 0, j11 = 0, g0 = 0, g1 = 0;
    for (const auto& p : partials) {
      const double k = static_cast<double>(p.harmonic);
      const double root = std::sqrt((1.0 + b * k * k) / (1.0 + b));
      const double model = k * f0 * root;
      const double r = p.frequency_hz - model;
      const double d_f0 = k * root;
      // d/dB sqrt((1 + B k^2)/(1 + B)) = (k^2 - 1) / (2 (1 + B)^2 root)
      const double d_b = k * f0 * (k * k - 1.0) / (2.0 * (1.0 + b) * (1.0 + b) * root);
      j00 += d_f0 * d_f0;
      j01 += d_f0 * d_b;
      j11 += d_b * d_b;
      g0 += d_f0 * r;
      g1 += d_b * r;
    }
    const double det = j00 * j11 - j01 * j01;
    if (!(std::abs(det) > 0.0)) break;
    const double step_f0 = (j11 * g0 - j01 * g1) / det;
    const double step_b = (j00 * g1 - j01 * g0) / det;
    f0 += step_f0;
    b = std::max(b + step_b, 0.0);
    if (std::abs(step_f0) < 1e-9 * f0 && std::abs(step_b) < 1e-12) break;
  }
  fit.f0 = f0;
  fit.b = b;
  fit.has_b = true;
  return fit;
}

std::string hz_text(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f Hz", hz);
  return text;
}

}  // namespace

double partial_frequency(double f0_hz, double inharmonicity, std::size_t harmonic) {
  const double k = static_cast<double>(harmonic);
  return k * f0_hz * std::sqrt((1.0 + inharmonicity * k * k) / (1.0 + inharmonicity));
}

PitchFit fit_partials(std::vector<FoundPartial> partials) {
  const Fit fit = fit_series(partials);
  PitchFit pitch;
  pitch.f0_hz = fit.f0;
  if (fit.has_b) pitch.inharmonicity = fit.b;
  pitch.partials = std::move(partials);
  return pitch;
}

std::expected<PitchFit, AnalysisError> fit_pitch(std::span<const float> sound, double sample_rate,
                                                 double nominal_f0_hz) {
  const Spectrum spectrum(sound, sample_rate, nominal_f0_hz);
  const double highest = 0.45 * sample_rate;
  std::vector<FoundPartial> found;
  Fit fit{nominal_f0_hz, 0.0, false};
  for (std::size_t k = 1; k <= kMostPartials; ++k) {
    const double expected = partial_frequency(fit.f0, fit.b, k);
    if (expected > highest) break;
    // Wide while the series is not known yet, narrower once B is known.
    const double half_width = (fit.has_b ? 0.12 : 0.25) * fit.f0;
    auto peak = spectrum.peak(expected, std::max(half_width, 4.0 * spectrum.bin_hz()), fit.f0);
    if (!peak || peak->clearance_db < kClearDb) continue;
    peak->harmonic = k;
    found.push_back(*peak);
    fit = fit_series(found);
  }
  // Partials far from the fit (a neighbouring peak, a string of another note ringing
  // along, or a harmonic of the recording chain's distortion, taken for one) are
  // dropped one at a time while the farthest lies more than four times the median
  // distance (with six or more), one and a half bins of the unpadded spectrum and 1.5
  // cents away; at most a third of them, and two stay. The one dropped is the one the
  // others place worst (its distance from the fit without it): a fit through all of
  // them shares a stray partial's error out, and with three, of which any two fit
  // exactly, a stray third would otherwise push out a true fundamental.
  const std::size_t most_dropped = found.size() / 3;
  for (std::size_t dropped = 0; dropped < std::max<std::size_t>(most_dropped, 1) && found.size() > 2; ++dropped) {
    std::vector<double> distance;
    for (const auto& p : found) distance.push_back(std::abs(p.frequency_hz - partial_frequency(fit.f0, fit.b, p.harmonic)));
    std::vector<double> sorted = distance;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const std::size_t farthest = static_cast<std::size_t>(std::max_element(distance.begin(), distance.end()) - distance.begin());
    // With few partials the median says little: the absolute limits alone count.
    const double typical = found.size() >= 6 ? 4.0 * sorted[sorted.size() / 2] : 0.0;
    const double limit = std::max({typical, 1.5 * spectrum.resolution_hz(),
                                   found[farthest].frequency_hz * (std::pow(2.0, 1.5 / 1200.0) - 1.0)});
    if (distance[farthest] <= limit) break;
    std::size_t worst = farthest;
    double worst_distance = -1.0;
    for (std::size_t i = 0; i < found.size(); ++i) {
      std::vector<FoundPartial> others = found;
      others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
      const Fit without = fit_series(others);
      const double d = std::abs(found[i].frequency_hz - partial_frequency(without.f0, without.b, found[i].harmonic));
      if (d > worst_distance) {
        worst_distance = d;
        worst = i;
      }
    }
    found.erase(found.begin() + static_cast<std::ptrdiff_t>(worst));
    fit = fit_series(found);
  }
  if (found.empty())
    return std::unexpected(AnalysisError{AnalysisError::Kind::NoPitch,
                                         "no partial of a note at " + hz_text(nominal_f0_hz) +
                                             " stands clear of the noise"});
  // Another note: a strong, clear peak that is no partial of this one.
  double strongest = -300.0;
  for (const auto& p : found) strongest = std::max(strongest, spectrum.db(spectrum.bin_of(p.frequency_hz)));
  const double top = std::min(highest, partial_frequency(fit.f0, fit.b, 16));
  const double tolerance = std::max(6.0 * spectrum.bin_hz(), 0.08 * fit.f0);
  const std::size_t first_bin = nominal_f0_hz < kUndampedFromHz ? spectrum.bin_of(0.8 * fit.f0) : spectrum.bins();
  for (std::size_t bin = first_bin; bin + 1 < spectrum.bins() && bin * spectrum.bin_hz() < top;
       ++bin) {
    const double level = spectrum.db(bin);
    if (level < strongest - kOtherNoteWithinDb || level < spectrum.db(bin - 1) || level < spectrum.db(bin + 1))
      continue;
    const double hz = static_cast<double>(bin) * spectrum.bin_hz();
    const auto k = static_cast<std::size_t>(std::max(1.0, std::round(hz / fit.f0)));
    double nearest = 1e300;
    for (std::size_t j = k > 2 ? k - 2 : 1; j <= k + 2; ++j)
      nearest = std::min(nearest, std::abs(hz - partial_frequency(fit.f0, fit.b, j)));
    if (nearest <= tolerance) continue;
    if (level - spectrum.median_db(hz - 0.5 * fit.f0, hz + 0.5 * fit.f0) < kOtherNoteClearDb) continue;
    char text[160];
    std::snprintf(text, sizeof text,
                  "another note sounds: a strong partial at %.1f Hz belongs to no partial of the note at %.1f Hz "
                  "(a second key struck, or the wrong key named)",
                  hz, fit.f0);
    return std::unexpected(AnalysisError{AnalysisError::Kind::SeveralKeys, text});
  }

  PitchFit pitch;
  pitch.f0_hz = fit.f0;
  if (fit.has_b) pitch.inharmonicity = fit.b;
  pitch.partials = std::move(found);
  return pitch;
}

}  // namespace velmora::analysis
