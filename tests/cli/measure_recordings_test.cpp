// `velmora measure` on recordings of a real concert grand (tests/support/piano-samples
// fetches them into a cache folder; without them, e.g. offline, the test is skipped).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <vector>

#include "studio/instrument.hpp"
#include "support/run_program.hpp"

namespace velmora::cli {
namespace {

namespace fs = std::filesystem;

// Spearman's rank correlation.
double rank_correlation(const std::vector<double>& x, const std::vector<double>& y) {
  const auto ranks = [](const std::vector<double>& v) {
    std::vector<std::size_t> order(v.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
    std::vector<double> rank(v.size());
    for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<double>(i);
    return rank;
  };
  const auto rx = ranks(x), ry = ranks(y);
  const double n = static_cast<double>(x.size());
  double d2 = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) d2 += (rx[i] - ry[i]) * (rx[i] - ry[i]);
  return 1.0 - 6.0 * d2 / (n * (n * n - 1.0));
}

TEST(MeasureRecordings, AConcertGrandEveryMinorThird) {
  test_support::ProgramRun fetch;
  fetch.args = {VELMORA_SOURCE_DIR "/tests/support/piano-samples"};
  fetch.time_limit = std::chrono::seconds(180);
  const auto fetched = test_support::run_program("/bin/sh", fetch);
  if (fetched.status == 77) GTEST_SKIP() << fetched.err;
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  std::string samples = fetched.out;
  while (!samples.empty() && samples.back() == '\n') samples.pop_back();
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(samples))
    if (entry.path().extension() == ".ogg") files.push_back(entry.path().string());
  ASSERT_EQ(files.size(), 30u);

  const fs::path folder = fs::temp_directory_path() / ("velmora-recordings-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::vector<std::string> args{"measure"};
  args.insert(args.end(), files.begin(), files.end());
  args.insert(args.end(), {"--out", "grand.piano.json", "--report", "report.json"});
  test_support::ProgramRun measure;
  measure.args = args;
  measure.directory = folder;
  const auto run = test_support::run_program(VELMORA_BINARY, measure);
  ASSERT_EQ(run.status, 0) << run.err;
  std::printf("%s", run.out.c_str());

  std::ifstream report_file(folder / "report.json");
  const auto report = nlohmann::json::parse(report_file);
  EXPECT_TRUE(report["failed"].empty()) << report["failed"].dump();
  ASSERT_EQ(report["keys"].size(), 30u);
  std::vector<double> midi, inharmonicity, slow_midi, slow_first;
  for (const auto& key : report["keys"]) {
    const std::string name = key["name"];
    const double cents = key["cents"];
    // The top two recordings sound sharper than 30 cents, and are measured as they
    // sound: A7's fundamental, the strongest peak of its recording, lies at 3599.5 Hz
    // (+38.2 cents) and C8's at 4433.7 Hz (+99.5 cents, nearly C#8). They are held to
    // those.
    if (key["midi"] == 105) {
      EXPECT_NEAR(cents, 38.2, 3.0) << name;
    } else if (key["midi"] == 108) {
      EXPECT_NEAR(cents, 99.5, 3.0) << name;
    } else {
      EXPECT_LT(std::abs(cents), 30.0) << name;
    }
    ASSERT_TRUE(key["inharmonicity"].is_number()) << name;
    const double b = key["inharmonicity"];
    EXPECT_GT(b, 5e-5) << name;
    EXPECT_LT(b, 5e-2) << name;
    midi.push_back(key["midi"]);
    inharmonicity.push_back(b);
    const auto& first = key["partials"][0]["slow_db_s"];
    if (first["reliable"]) {
      const double rate = first["value"];
      EXPECT_GT(rate, 0.05) << name;
      // The top C's fundamental decays faster than 30 dB/s: after its first 0.2 s it
      // falls a steady 56 dB/s (level in 170 ms windows: -65.5 dB at 0.24 s, -124 dB
      // at 1.29 s) into the noise, with no slower stage above it. Its slow stage,
      // where it is called reliable, is that fall.
      if (key["midi"] == 108) {
        EXPECT_NEAR(rate, 55.0, 8.0) << name;
      } else {
        EXPECT_LT(rate, 30.0) << name;
      }
      slow_midi.push_back(key["midi"]);
      slow_first.push_back(rate);
    }
  }
  EXPECT_GT(rank_correlation(midi, inharmonicity), 0.8);
  EXPECT_GE(slow_first.size(), 5u);
  EXPECT_GT(rank_correlation(slow_midi, slow_first), 0.5);

  const auto written = studio::load(folder / "grand.piano.json");
  ASSERT_TRUE(written) << written.error().message();
  test_support::ProgramRun check_run;
  check_run.args = {"check", "grand.piano.json"};
  check_run.directory = folder;
  const auto check = test_support::run_program(VELMORA_BINARY, check_run);
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.err, "");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velmora::cli
