// Writes the built-in default instrument (see README.md beside this file).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/lsi.hpp"
#include "params/piano_key.hpp"
#include "studio/format.hpp"
#include "studio/instrument.hpp"
#include "studio/live.hpp"
#include "studio/offline.hpp"
#include "support/rendered_decay.hpp"

namespace {

using velmora::studio::KeyDecayBlock;
using velmora::studio::PianoFile;

constexpr float kSampleRate = 48000.0f;
constexpr std::array<float, 10> kToneBandsDb{-1.381f, -4.756f, -16.427f, 4.183f, 1.414f,
                                             5.066f,  -1.184f, 5.027f,   12.295f, -0.277f};

// ln(rate) = a + b ln(k) + c (midi - 60)/12, fitted over the reliable measurements.
struct RateModel {
  double a = 0.0, b = 0.0, c = 0.0;
  double rate(int midi, int k) const { return std::exp(a + b * std::log(k) + c * (midi - 60) / 12.0); }
};

struct Measurement {
  int midi;
  int k;
  double value;
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "make_default_instrument: %s\n", what);
  std::exit(1);
}

// Least squares of y over the columns of a.
std::vector<double> least_squares(const velmora::core::lsi::Matrix& a, const std::vector<double>& y) {
  auto qr = velmora::core::lsi::householder_qr(a, y);
  if (!qr) fail("a fit is singular");
  return velmora::core::lsi::solve_upper(qr->r, qr->c);
}

RateModel fit(const std::vector<Measurement>& points) {
  using velmora::core::lsi::Matrix;
  Matrix a = Matrix::zeros(points.size(), 3);
  std::vector<double> y(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    a.set(i, 0, 1.0);
    a.set(i, 1, std::log(points[i].k));
    a.set(i, 2, (points[i].midi - 60) / 12.0);
    y[i] = std::log(points[i].value);
  }
  const std::vector<double> x = least_squares(a, y);
  return {x[0], x[1], x[2]};
}

// d = p + q (midi - 60)/12 + r ln(k), fitted over the reliable drops of partials 2 and up.
struct DropModel {
  double p = 0.0, q = 0.0, r = 0.0;
  double drop(int midi, int k) const { return p + q * (midi - 60) / 12.0 + r * std::log(k); }
};

DropModel fit_drops(const std::vector<Measurement>& points) {
  using velmora::core::lsi::Matrix;
  Matrix a = Matrix::zeros(points.size(), 3);
  std::vector<double> y(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    a.set(i, 0, 1.0);
    a.set(i, 1, (points[i].midi - 60) / 12.0);
    a.set(i, 2, std::log(points[i].k));
    y[i] = points[i].value;
  }
  const std::vector<double> x = least_squares(a, y);
  return {x[0], x[1], x[2]};
}

// A curve over the keyboard through noisy measurements at some of its keys: the
// smoothest one (least squared second differences between neighbouring measured keys,
// with a faint pull towards each measurement) that stays within `tolerance` of every
// measurement, read between the measured keys by straight lines and held flat beyond
// them. Noise inside the band is smoothed away; a measurement that stands apart from
// its neighbours by more than the band bends the curve just enough to reach it.
class BandedCurve {
 public:
  BandedCurve(const std::vector<Measurement>& points, double tolerance) {
    using velmora::core::lsi::Matrix;
    if (points.size() < 2) fail("too few measurements for a curve");
    for (const Measurement& m : points) keys_.push_back(m.midi);
    const std::size_t n = points.size();
    const std::size_t bends = n - 2;
    constexpr double kPull = 0.05;
    Matrix a = Matrix::zeros(bends + n, n);
    std::vector<double> b(bends + n, 0.0);
    // Second differences over uneven steps, scaled to 1, -2, 1 for steps of a minor third.
    for (std::size_t i = 0; i < bends; ++i) {
      const double before = 3.0 / (keys_[i + 1] - keys_[i]);
      const double after = 3.0 / (keys_[i + 2] - keys_[i + 1]);
      a.set(i, i, before);
      a.set(i, i + 1, -before - after);
      a.set(i, i + 2, after);
    }
    Matrix g = Matrix::zeros(2 * n, n);
    std::vector<double> h(2 * n);
    std::vector<double> start(n);
    for (std::size_t i = 0; i < n; ++i) {
      a.set(bends + i, i, kPull);
      b[bends + i] = kPull * points[i].value;
      g.set(2 * i, i, 1.0);
      h[2 * i] = points[i].value - tolerance;
      g.set(2 * i + 1, i, -1.0);
      h[2 * i + 1] = -points[i].value - tolerance;
      start[i] = points[i].value;
    }
    auto solved = velmora::core::lsi::feasible::least_squares_from_feasible(a, b, g, h, start);
    if (!solved) fail("the banded curve fit failed");
    values_ = std::move(*solved);
  }

  double at(int midi) const {
    if (midi <= keys_.front()) return values_.front();
    if (midi >= keys_.back()) return values_.back();
    std::size_t i = 1;
    while (keys_[i] < midi) ++i;
    const double t = static_cast<double>(midi - keys_[i - 1]) / (keys_[i] - keys_[i - 1]);
    return values_[i - 1] + t * (values_[i] - values_[i - 1]);
  }

 private:
  std::vector<int> keys_;
  std::vector<double> values_;
};

// Three decimals are far finer than the measurements' accuracy and keep the file tidy.
float tidy(double v) { return static_cast<float>(std::round(v * 1000.0) / 1000.0); }

// Partial 1's late decay within this factor of the measurement, and its drop within
// this many decibels, before the render adds its own deviation.
constexpr double kRateBand = 1.2;
constexpr double kDropBandDb = 3.0;

// Every key carries a decay block: without one a key's two-stage drop is set by its
// strings' fixed bridge loads alone (about -20 to -25 dB whatever its loss values,
// detune or coupling), which the grand's mid-range keys pass by as much as 25 dB.
// Blocks name partials 1 to 8, 1 to 7 from C7 up.
constexpr int kFirstKey = 21, kLastKey = 108, kFirstSevenPartialKey = 96;
int partials_of(int midi) { return midi < kFirstSevenPartialKey ? 8 : 7; }

// What the blocks aim at, from the reference alone.
struct Aims {
  RateModel slow;
  RateModel prompt;
  DropModel drops;        // partials 2 and up
  BandedCurve departure;         // ln(partial 1's slow rate / slow model)
  BandedCurve prompt_departure;  // ln(partial 1's prompt rate / prompt model)
  BandedCurve first_drop;
  std::vector<Measurement> first_slow;  // reliable measurements of partial 1
  std::vector<Measurement> first_drops;

  double first_rate(int midi) const { return std::exp(departure.at(midi)) * slow.rate(midi, 1); }
  // Only ever faster than the fit: a prompt stage much slower than it (the grand's A2)
  // runs into the slow stage, and the two no longer part in a render.
  double prompt_scale(int midi) const { return std::exp(std::max(prompt_departure.at(midi), 0.0)); }

  // What a render of partial 1 is held to: the grand's own measurement where it is
  // reliable, else the curve.
  double rate_aim(int midi) const { return measured_or(first_slow, midi, first_rate(midi)); }
  double drop_aim(int midi) const { return measured_or(first_drops, midi, first_drop.at(midi)); }

  static double measured_or(const std::vector<Measurement>& points, int midi, double otherwise) {
    for (const Measurement& m : points) {
      if (m.midi == midi) return m.value;
    }
    return otherwise;
  }
};

Aims aims_of(const nlohmann::json& reference) {
  std::vector<Measurement> slow, prompt, drops, first_slow, first_prompt, first_drop;
  for (const auto& key : reference.at("keys")) {
    const int midi = key.at("midi").get<int>();
    for (const auto& p : key.at("partials")) {
      if (!p.at("reliable").get<bool>()) continue;
      const int k = p.at("k").get<int>();
      const auto& s = p.at("slow_db_s");
      const auto& q = p.at("prompt_db_s");
      const auto& d = p.at("drop_db");
      if (!s.is_number() || s.get<double>() <= 0.0) continue;
      slow.push_back({midi, k, s.get<double>()});
      if (q.is_number() && q.get<double>() > s.get<double>()) {
        prompt.push_back({midi, k, q.get<double>()});
        if (k == 1) first_prompt.push_back({midi, k, q.get<double>()});
      }
      if (k == 1) first_slow.push_back({midi, k, s.get<double>()});
      if (d.is_number()) (k == 1 ? first_drop : drops).push_back({midi, k, d.get<double>()});
    }
  }
  const RateModel slow_model = fit(slow);
  const RateModel prompt_model = fit(prompt);
  const DropModel drop_model = fit_drops(drops);
  std::fprintf(stderr, "slow:   ln r = %.4f + %.4f ln k + %.4f octaves (%zu points)\n", slow_model.a, slow_model.b,
               slow_model.c, slow.size());
  std::fprintf(stderr, "prompt: ln r = %.4f + %.4f ln k + %.4f octaves (%zu points)\n", prompt_model.a,
               prompt_model.b, prompt_model.c, prompt.size());
  std::fprintf(stderr, "drops of partials 2-8: %.2f + %.2f octaves + %.2f ln k dB (%zu points)\n", drop_model.p,
               drop_model.q, drop_model.r, drops.size());
  std::vector<Measurement> departures;
  for (const Measurement& m : first_slow) {
    departures.push_back({m.midi, 1, std::log(m.value / slow_model.rate(m.midi, 1))});
  }
  std::vector<Measurement> prompt_departures;
  for (const Measurement& m : first_prompt) {
    prompt_departures.push_back({m.midi, 1, std::log(m.value / prompt_model.rate(m.midi, 1))});
  }
  return {slow_model,
          prompt_model,
          drop_model,
          BandedCurve(departures, std::log(kRateBand)),
          BandedCurve(prompt_departures, std::log(kRateBand)),
          BandedCurve(first_drop, kDropBandDb),
          first_slow,
          first_drop};
}

// How far a render of partial 1 lands from what its block asks, per measured key:
// the block's rates are multiplied by `rate_factor` and `drop_offset_db` is added to
// its drop so that the render lands on the aim.
struct Calibration {
  int midi = 0;
  double rate_factor = 1.0;
  double drop_offset_db = 0.0;
  double prompt_factor = 1.0;  // where the drop alone cannot lower the aftersound enough
};

// The calibration of a key: read linearly between the measured keys, held flat beyond
// them.
Calibration calibration_at(const std::vector<Calibration>& same, int midi) {
  if (same.empty()) return {midi};
  if (midi <= same.front().midi) return same.front();
  if (midi >= same.back().midi) return same.back();
  std::size_t i = 1;
  while (same[i].midi < midi) ++i;
  const double t = static_cast<double>(midi - same[i - 1].midi) / (same[i].midi - same[i - 1].midi);
  auto log_between = [t](double a, double b) { return std::exp(std::log(a) * (1.0 - t) + std::log(b) * t); };
  return {midi, log_between(same[i - 1].rate_factor, same[i].rate_factor),
          same[i - 1].drop_offset_db * (1.0 - t) + same[i].drop_offset_db * t,
          log_between(same[i - 1].prompt_factor, same[i].prompt_factor)};
}

std::vector<KeyDecayBlock> decay_blocks(const Aims& aims, const std::vector<Calibration>& calibration) {
  std::vector<KeyDecayBlock> blocks;
  auto add = [&](int midi) {
    const Calibration c = calibration_at(calibration, midi);
    KeyDecayBlock block;
    block.midi = static_cast<std::uint8_t>(midi);
    const double scale = c.rate_factor * std::exp(aims.departure.at(midi));
    for (int k = 1; k <= partials_of(midi); ++k) {
      const double s = scale * aims.slow.rate(midi, k);
      const double q = std::max(c.prompt_factor * aims.prompt_scale(midi) * aims.prompt.rate(midi, k), 1.5 * s);
      block.harmonics.push_back(static_cast<float>(k));
      block.slow_db_s.push_back(tidy(s));
      block.prompt_db_s.push_back(tidy(q));
      block.drop_db.push_back(tidy(k == 1 ? aims.first_drop.at(midi) + c.drop_offset_db : aims.drops.drop(midi, k)));
    }
    blocks.push_back(std::move(block));
  };
  for (int midi = kFirstKey; midi <= kLastKey; ++midi) add(midi);
  return blocks;
}

// A render may land this far from the grand's measurement without a correction (the
// tests allow a factor of 1.5 and 6 dB): the calibration moves a block only as far as
// it must, so the blocks stay as smooth as the curves where the render follows them.
constexpr double kRateSlack = 1.3;
constexpr double kDropSlackDb = 3.0;
constexpr double kMostDropOffsetDb = 15.0;

// The part of `miss` beyond +-slack.
double beyond(double miss, double slack) { return miss > slack ? miss - slack : miss < -slack ? miss + slack : 0.0; }

// Renders partial 1 of every measured key that has a block and moves its calibration
// by how far the render landed beyond the slack around the grand's measurement. A key whose partial 1
// cannot be fitted keeps its calibration.
std::vector<Calibration> recalibrate(const Aims& aims, const PianoFile& file, std::vector<Calibration> calibration) {
  const auto silent = velmora::studio::offline_engine(file, velmora::params::Tuning{}, kSampleRate);
  for (Calibration& c : calibration) {
    const double rate = aims.rate_aim(c.midi);
    const auto fits =
        velmora::test_support::rendered_stages(silent, c.midi, velmora::test_support::seconds_to_measure(rate));
    if (!fits[0] || !(fits[0]->late_rate_db_s() > 0.0)) continue;
    const double ln_miss = std::log(rate / fits[0]->late_rate_db_s());
    const double drop_miss = aims.drop_aim(c.midi) - fits[0]->drop_db();
    c.rate_factor = std::clamp(c.rate_factor * std::exp(beyond(ln_miss, std::log(kRateSlack))), 0.5, 2.0);
    const double offset = c.drop_offset_db + beyond(drop_miss, kDropSlackDb);
    c.drop_offset_db = std::clamp(offset, -kMostDropOffsetDb, kMostDropOffsetDb);
    // The detuned unison feeds the aftersound while the prompt sound lasts, which sets
    // a floor under the drop that a deeper drop in the block cannot pass: the rest of
    // the miss shortens the prompt stage, about 6 dB less aftersound for twice the rate.
    if (offset < -kMostDropOffsetDb) {
      c.prompt_factor = std::clamp(c.prompt_factor * std::pow(10.0, (-kMostDropOffsetDb - offset) / 20.0), 1.0, 3.0);
    }
  }
  return calibration;
}

constexpr int kCalibrationRounds = 4;

// Coupling of a key's own strings through the bridge: lower on the bass bridge, rising
// towards the treble; the bass/tenor break keeps the instrument-wide default.
std::vector<velmora::studio::KeyCouplingGain> coupling_gains() {
  std::vector<velmora::studio::KeyCouplingGain> gains;
  for (int midi = 23; midi <= 105; ++midi) {
    if (midi == 50) continue;
    const double t = (midi - 23) / 82.0;
    const double smooth = t * t * (3.0 - 2.0 * t);
    gains.push_back({static_cast<std::uint8_t>(midi), tidy(0.82 + 0.1 * smooth)});
  }
  return gains;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_default_instrument REFERENCE.json OUT.piano.json\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "make_default_instrument: cannot read %s\n", argv[1]);
    return 1;
  }
  const nlohmann::json reference = nlohmann::json::parse(in);

  const velmora::params::Tuning tuning{};
  auto live = velmora::studio::LiveState::from_file(PianoFile{}, argv[2], tuning, kSampleRate);
  PianoFile file = live.to_piano_file();
  file.instrument.tone_correction_db = kToneBandsDb;
  file.instrument.bridge.key_local_coupling_gains = coupling_gains();
  const Aims aims = aims_of(reference);
  std::vector<Calibration> calibration;
  // Calibrated where the grand's partial 1 was measured reliably.
  for (const Measurement& m : aims.first_slow) calibration.push_back({m.midi});
  file.decay = decay_blocks(aims, calibration);
  for (int round = 0; round < kCalibrationRounds; ++round) {
    calibration = recalibrate(aims, file, std::move(calibration));
    file.decay = decay_blocks(aims, calibration);
  }
  for (const Calibration& c : calibration) {
    std::fprintf(stderr, "key %3d: rates x %.3f, drop %+.1f dB, prompt rates x %.2f\n", c.midi, c.rate_factor,
                 c.drop_offset_db, c.prompt_factor);
  }

  auto saved = velmora::studio::save(argv[2], file);
  if (!saved) {
    std::fprintf(stderr, "make_default_instrument: %s\n", saved.error().message().c_str());
    return 1;
  }
  return 0;
}
