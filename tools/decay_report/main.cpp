// Measures an instrument's decays from renders and compares them with a measured grand
// (see tools/default_instrument/README.md).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "studio/decay.hpp"
#include "studio/default_instrument.hpp"
#include "studio/instrument.hpp"
#include "studio/offline.hpp"
#include "support/rendered_decay.hpp"

namespace {


constexpr float kSampleRate = 48000.0f;

// One key of the measured grand: partial 1's slow decay rate in dB/s and its drop in dB.
struct Reference {
  int midi = 0;
  std::string name;
  double slow_db_s = 0.0;
  double drop_db = 0.0;
  bool reliable = false;
};

// Exits the process when the file cannot be opened. Each key keeps only its partial with k == 1;
// if there is none, the rates stay 0 and the key is unreliable.
std::vector<Reference> read_reference(const char* path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "decay_report: cannot read %s\n", path);
    std::exit(1);
  }
  const nlohmann::json json = nlohmann::json::parse(in);
  std::vector<Reference> keys;
  for (const auto& key : json.at("keys")) {
    Reference r;
    r.midi = key.at("midi").get<int>();
    r.name = key.at("name").get<std::string>();
    for (const auto& p : key.at("partials")) {
      if (p.at("k").get<int>() != 1) continue;
      r.slow_db_s = p.at("slow_db_s").get<double>();
      r.drop_db = p.at("drop_db").get<double>();
      // A positive slow rate is also required, since the reference T60 is computed as 60 /
      // slow_db_s.
      r.reliable = p.at("reliable").get<bool>() && r.slow_db_s > 0.0;
    }
    keys.push_back(r);
  }
  return keys;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: decay_report REFERENCE.json [INSTRUMENT.piano.json]\n");
    return 2;
  }
  const std::vector<Reference> reference = read_reference(argv[1]);
  velmora::studio::PianoFile file = velmora::studio::default_instrument();
  if (argc == 3) {
    auto loaded = velmora::studio::load(argv[2]);
    if (!loaded) {
      std::fprintf(stderr, "decay_report: %s\n", loaded.error().message().c_str());
      return 1;
    }
    file = std::move(*loaded);
  }
  const auto table = velmora::studio::decay_table(file);
  // Built once and reused for every key's render.
  const auto silent = velmora::studio::offline_engine(file, velmora::params::Tuning{}, kSampleRate);

  std::printf("key  | ref T60 | T60   | ratio | ref drop | drop  | diff  | reliable | late rates / block slow rates, partials 1-8\n");
  int t60_ok = 0, drop_ok = 0, reliable = 0;
  for (const Reference& r : reference) {
    // The render length follows the reference slow rate, falling back to 5 dB/s when the key has
    // no positive rate.
    const float seconds = velmora::test_support::seconds_to_measure(r.slow_db_s > 0.0 ? r.slow_db_s : 5.0);
    const auto fits = velmora::test_support::rendered_stages(silent, r.midi, seconds);
    const auto decay = table.for_midi(r.midi);
    std::string rates;
    // Each cell holds one partial: the rendered late rate, then the table's slow rate when it is
    // finite, or "-" when the fit failed.
    for (std::size_t k = 0; k < fits.size(); ++k) {
      char cell[48];
      if (!fits[k]) {
        std::snprintf(cell, sizeof cell, " -");
      } else if (decay && std::isfinite(decay->slow.rates_db_s[k])) {
        std::snprintf(cell, sizeof cell, " %.2f/%.2f", fits[k]->late_rate_db_s(), decay->slow.rates_db_s[k]);
      } else {
        std::snprintf(cell, sizeof cell, " %.2f", fits[k]->late_rate_db_s());
      }
      rates += cell;
    }
    const auto& first = fits[0];
    // For example, 3 dB/s gives a 20 s T60. A missing rate gives NaN, so the ratio is NaN, both
    // range tests fail, and the row is flagged "!".
    const double ref_t60 = r.slow_db_s > 0.0 ? 60.0 / r.slow_db_s : NAN;
    const double t60 = first ? first->t60_seconds() : NAN;
    const double drop = first ? first->drop_db() : NAN;
    const double ratio = t60 / ref_t60;
    // Passes within a factor of 1.5 either way. For example, 14 s against 20 s gives 0.7, which is
    // at least 0.667.
    const bool t60_good = ratio >= 1.0 / 1.5 && ratio <= 1.5;
    const bool drop_good = std::abs(drop - r.drop_db) <= 6.0;
    // Every key is printed, but only reliable keys count towards the summary.
    if (r.reliable) {
      ++reliable;
      t60_ok += t60_good ? 1 : 0;
      drop_ok += drop_good ? 1 : 0;
    }
    std::printf("%3d %-3s| %7.1f | %5.1f | %5.2f%s| %8.1f | %5.1f | %+5.1f%s| %-8s |%s\n", r.midi, r.name.c_str(), ref_t60,
                t60, ratio, t60_good ? " " : "!", r.drop_db, drop, drop - r.drop_db, drop_good ? " " : "!",
                r.reliable ? "yes" : "no", rates.c_str());
    // Flushing after each row shows progress between long renders.
    std::fflush(stdout);
  }
  std::printf("reliable keys: %d; T60 within x1.5: %d; drop within 6 dB: %d\n", reliable, t60_ok, drop_ok);
  return 0;
}
