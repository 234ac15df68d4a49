// Writes the built-in default instrument (see README.md beside this file).
#include <nlohmann/json.hpp>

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
  double rate;
};

RateModel fit(const std::vector<Measurement>& points) {
  using velmora::core::lsi::Matrix;
  Matrix a = Matrix::zeros(points.size(), 3);
  std::vector<double> y(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    a.set(i, 0, 1.0);
    a.set(i, 1, std::log(points[i].k));
    a.set(i, 2, (points[i].midi - 60) / 12.0);
    y[i] = std::log(points[i].rate);
  }
  auto qr = velmora::core::lsi::householder_qr(a, y);
  if (!qr) {
    std::fprintf(stderr, "make_default_instrument: the rate fit is singular\n");
    std::exit(1);
  }
  const std::vector<double> x = velmora::core::lsi::solve_upper(qr->r, qr->c);
  return {x[0], x[1], x[2]};
}

// Three decimals are far finer than the measurements' accuracy and keep the file tidy.
float tidy(double v) { return static_cast<float>(std::round(v * 1000.0) / 1000.0); }

std::vector<KeyDecayBlock> decay_blocks(const nlohmann::json& reference) {
  std::vector<Measurement> slow, prompt;
  for (const auto& key : reference.at("keys")) {
    const int midi = key.at("midi").get<int>();
    for (const auto& p : key.at("partials")) {
      if (!p.at("reliable").get<bool>()) continue;
      const int k = p.at("k").get<int>();
      const auto& s = p.at("slow_db_s");
      const auto& q = p.at("prompt_db_s");
      if (!s.is_number() || s.get<double>() <= 0.0) continue;
      slow.push_back({midi, k, s.get<double>()});
      if (q.is_number() && q.get<double>() > s.get<double>()) prompt.push_back({midi, k, q.get<double>()});
    }
  }
  const RateModel slow_model = fit(slow);
  const RateModel prompt_model = fit(prompt);
  std::fprintf(stderr, "slow:   ln r = %.4f + %.4f ln k + %.4f octaves (%zu points)\n", slow_model.a, slow_model.b,
               slow_model.c, slow.size());
  std::fprintf(stderr, "prompt: ln r = %.4f + %.4f ln k + %.4f octaves (%zu points)\n", prompt_model.a,
               prompt_model.b, prompt_model.c, prompt.size());

  std::vector<KeyDecayBlock> blocks;
  auto add = [&](int midi, int partials) {
    KeyDecayBlock block;
    block.midi = static_cast<std::uint8_t>(midi);
    for (int k = 1; k <= partials; ++k) {
      const double s = slow_model.rate(midi, k);
      const double q = std::max(prompt_model.rate(midi, k), 1.5 * s);
      block.harmonics.push_back(static_cast<float>(k));
      block.slow_db_s.push_back(tidy(s));
      block.prompt_db_s.push_back(tidy(q));
    }
    blocks.push_back(std::move(block));
  };
  for (int midi = 21; midi <= 47; ++midi) add(midi, 8);
  for (int midi = 96; midi <= 108; ++midi) add(midi, 7);
  return blocks;
}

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
  file.decay = decay_blocks(reference);

  auto saved = velmora::studio::save(argv[2], file);
  if (!saved) {
    std::fprintf(stderr, "make_default_instrument: %s\n", saved.error().message().c_str());
    return 1;
  }
  return 0;
}
