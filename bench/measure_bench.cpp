// `velmora measure` on the 30 recordings of a real concert grand (A0 to C8 every
// minor third, up to 25 s each; tests/support/piano-samples fetches them into a cache
// folder once): the whole tool as a user runs it, decoding, analysis on every
// processor, instrument and report written. Wall time per run; the aim is under 10 s.
// Skipped with a message when the recordings cannot be had.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.hpp"

#ifdef VELMORA_BINARY
namespace {

namespace fs = std::filesystem;
using velmora::test_support::ProgramRun;
using velmora::test_support::run_program;

void BM_MeasureConcertGrand(benchmark::State& state) {
  ProgramRun fetch;
  fetch.args = {VELMORA_SOURCE_DIR "/tests/support/piano-samples"};
  fetch.time_limit = std::chrono::seconds(180);
  const auto fetched = run_program("/bin/sh", fetch);
  if (fetched.status != 0) {
    state.SkipWithError(("the recordings cannot be had: " + fetched.err).c_str());
    return;
  }
  std::string samples = fetched.out;
  while (!samples.empty() && samples.back() == '\n') samples.pop_back();
  const fs::path folder = fs::temp_directory_path() / ("velmora-measure-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  ProgramRun measure;
  measure.args = {"measure"};
  std::size_t recordings = 0;
  for (const auto& entry : fs::directory_iterator(samples))
    if (entry.path().extension() == ".ogg") {
      measure.args.push_back(entry.path().string());
      ++recordings;
    }
  measure.args.insert(measure.args.end(), {"--out", "grand.piano.json", "--report", "report.json", "--force"});
  measure.directory = folder;
  for (auto _ : state) {
    const auto run = run_program(VELMORA_BINARY, measure);
    if (run.status != 0) {
      state.SkipWithError(("velmora measure failed: " + run.err).c_str());
      break;
    }
    state.SetIterationTime(run.seconds);
  }
  state.counters["recordings"] = static_cast<double>(recordings);
  fs::remove_all(folder);
}
BENCHMARK(BM_MeasureConcertGrand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
#endif
