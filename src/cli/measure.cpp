// `velmora measure`: turns recordings of single keys into an instrument file whose
// measured keys decay as the recordings do and carry their inharmonicity.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/instrument_input.hpp"
#include "cli/measure_input.hpp"
#include "cli/measure_instrument.hpp"
#include "cli/measure_report.hpp"
#include "params/piano_key.hpp"
#include "studio/default_instrument.hpp"
#include "studio/instrument.hpp"

namespace velmora::cli {

namespace {

// One recording to analyse. Its result holds an empty error until measure_one fills it, and each
// job is filled by exactly one worker.
struct Job {
  std::string file;
  std::optional<std::uint8_t> midi;  // none: the name gives no key
  std::expected<analysis::RecordingAnalysis, std::string> result = std::unexpected(std::string());
};

std::string key_name(int midi) { return params::PianoKey::from_midi(midi)->name().to_string(); }

// One line on a terminal saying how many recordings are done.
class Progress {
 public:
  // Finished recordings are counted under the mutex because workers report at once; only a
  // terminal gets the line.
  explicit Progress(std::size_t total) : shown_(::isatty(STDERR_FILENO) == 1), total_(total) {}
  void done(const std::string& file) {
    const std::lock_guard lock(mutex_);
    ++done_;
    if (!shown_) return;
    std::fprintf(stderr, "\rvelmora: measured %zu of %zu (%s)\033[K", done_, total_, file.c_str());
    std::fflush(stderr);
  }
  void finish() {
    // The line is erased only if one was drawn.
    if (shown_ && done_ > 0) std::fputs("\r\033[K", stderr);
  }

 private:
  bool shown_;
  std::size_t total_;
  std::size_t done_ = 0;
  std::mutex mutex_;
};

// Each failure is stored in the job rather than stopping the run, so other recordings are still
// measured. The analysis is given the equal-tempered frequency of the key named, and its error
// says which key the recording was taken to be.
void measure_one(Job& job) {
  if (!job.midi) {
    job.result = std::unexpected(std::string(
        "its name gives no key: name it after its note (such as C4, Eb2 or 60) or give --key NOTE=FILE"));
    return;
  }
  auto recording = read_recording(job.file);
  if (!recording) {
    job.result = std::unexpected(recording.error());
    return;
  }
  auto analysis = analysis::analyse(recording->mono, recording->sample_rate, equal_tempered_hz(*job.midi));
  if (!analysis) {
    job.result = std::unexpected(analysis.error().message + " (as " + key_name(*job.midi) + ")");
    return;
  }
  job.result = std::move(*analysis);
}

class MeasureCommand final : public Command {
 public:
  // The app is kept so check() can ask whether --jobs was given at all.
  explicit MeasureCommand(CLI::App& sub) : app_(&sub) {
    sub.footer(
        "Each recording (WAV, FLAC or OGG Vorbis, mono or stereo) holds one key struck and left to ring. Its\n"
        "key is read from its name (a note name such as A0, D#1, Eb4, C8 or a MIDI number, at the start of the\n"
        "name or after a separator: A0v10.ogg, piano_Eb4.wav) or given with --key. The instrument written is\n"
        "the base with a decay block and the inharmonicity of every measured key; values the analysis could\n"
        "not measure reliably are not written. Tuning is reported, not written.");
    sub.add_option("recordings", files_, "recordings of single keys")->type_name("RECORDING...");
    sub.add_option("--key", keyed_, "a recording whose key its name does not give (repeatable)")
        ->type_name("NOTE=FILE");
    sub.add_option("--base", base_, "the instrument to start from (default: the built-in instrument)")
        ->type_name("FILE.piano.json");
    out_option_ = sub.add_option("--out", out_, "the instrument file to write")->type_name("FILE.piano.json");
    sub.add_option("--report", report_, "also write the report as JSON")->type_name("FILE.json");
    sub.add_flag("-f,--force", force_, "replace the instrument and report files when they exist");
    sub.add_flag("--fill", fill_,
                 "interpolate keys between measured keys that have no recording (smooth in log frequency)");
    sub.add_option("--jobs", jobs_text_, "recordings analysed at once (default: one per processor)")
        ->type_name("N");
  }

  std::expected<void, UsageError> check() override {
    if (out_option_->count() == 0) return usage_error("measure", "needs --out FILE.piano.json");
    for (const std::string& file : files_) jobs_.push_back(Job{file, key_in_file_name(file)});
    for (const std::string& given : keyed_) {
      // The text is split at its first '='. One with no '=', or with nothing after it, is refused.
      const std::size_t equals = given.find('=');
      if (equals == std::string::npos || equals + 1 == given.size())
        return usage_error("--key", "expected NOTE=FILE, got " + in_quotes(given));
      auto midi = key_of("--key", given.substr(0, equals));
      if (!midi) return std::unexpected(midi.error());
      const std::string file = given.substr(equals + 1);
      // A --key for a file also listed as a recording, or given by an earlier --key, replaces that
      // job, so the key given last wins.
      std::erase_if(jobs_, [&](const Job& job) { return job.file == file; });
      jobs_.push_back(Job{file, *midi});
    }
    if (jobs_.empty()) return usage_error("measure", "needs at least one recording");
    // Asked by count, so a --jobs that is absent leaves threads_ at 0 (one worker per processor);
    // a given value must be 1 to 256.
    if (app_->count("--jobs") > 0) {
      const auto jobs = integer_of(jobs_text_);
      if (!jobs || *jobs < 1 || *jobs > 256)
        return usage_error("--jobs", "expected a number from 1 to 256, got " + in_quotes(jobs_text_));
      threads_ = static_cast<unsigned>(*jobs);
    }
    return {};
  }

  int run() override {
    const studio::Overwrite overwrite = force_ ? studio::Overwrite::Replace : studio::Overwrite::Refuse;
    // Both targets are checked before any analysis, so a refused one fails at once; with no
    // --report the second is skipped.
    for (const std::string* target : {&out_, report_.empty() ? nullptr : &report_}) {
      if (target == nullptr) continue;
      if (auto ok = studio::check_target(*target, overwrite); !ok) {
        if (ok.error() == std::errc::file_exists)
          std::fprintf(stderr, "velmora: %s exists; give --force (-f) to replace it\n", target->c_str());
        else
          std::fprintf(stderr, "velmora: cannot write %s: %s\n", target->c_str(), ok.error().message().c_str());
        return 1;
      }
    }
    studio::PianoFile base = studio::default_instrument();
    if (!base_.empty()) {
      auto loaded = load_instrument_argument(base_);
      if (!loaded) {
        std::fprintf(stderr, "velmora: %s\n", loaded.error().message().c_str());
        return 1;
      }
      base = std::move(*loaded);
    }

    analyse_all();
    MeasureReport report;
    report.instrument_path = out_;
    std::map<std::uint8_t, std::string> measured_from;
    // Jobs are walked in their order, recordings first, then --key. The first successful job for a
    // key claims it and later ones are reported as failures; a failed job claims nothing.
    for (Job& job : jobs_) {
      if (!job.result) {
        report.failed.push_back({job.file, job.result.error()});
        continue;
      }
      if (auto [at, added] = measured_from.emplace(*job.midi, job.file); !added) {
        report.failed.push_back({job.file, "key " + key_name(*job.midi) + " is measured from " + at->second});
        continue;
      }
      report.measured.push_back(KeyMeasurement{*job.midi, job.file, std::move(*job.result)});
    }
    // Sorted by key, whatever order the jobs finished in.
    std::sort(report.measured.begin(), report.measured.end(),
              [](const KeyMeasurement& a, const KeyMeasurement& b) { return a.midi < b.midi; });
    for (const MeasureFailure& f : report.failed)
      std::fprintf(stderr, "velmora: %s: %s\n", f.file.c_str(), f.message.c_str());
    // Without a single measured key the instrument is not written.
    if (report.measured.empty()) {
      std::fprintf(stderr, "velmora: no recording could be measured; %s not written\n", out_.c_str());
      return 1;
    }

    report.written = measured_instrument(base, report.measured, fill_);
    // The instrument is saved before the table is printed and the JSON report written, so a failed
    // report leaves the instrument in place.
    if (auto saved = studio::save(out_, report.written.file, overwrite); !saved) {
      std::fprintf(stderr, "velmora: %s\n", saved.error().message().c_str());
      return 1;
    }
    const std::string table = report_table(report);
    std::fwrite(table.data(), 1, table.size(), stdout);
    std::fflush(stdout);
    if (!report_.empty()) {
      if (auto written = write_report(report_json(report), overwrite); !written) {
        std::fprintf(stderr, "velmora: cannot write %s: %s\n", report_.c_str(), written.error().message().c_str());
        return 1;
      }
    }
    std::size_t blocks = 0, inharmonic = 0, filled = 0;
    // Filled-in keys are counted apart and are never counted as decay blocks or inharmonicities.
    for (const KeyWritten& key : report.written.keys) {
      if (key.filled) {
        ++filled;
        continue;
      }
      blocks += key.decay ? 1 : 0;
      inharmonic += key.inharmonicity ? 1 : 0;
    }
    std::fprintf(stderr,
                 "velmora: wrote %s: %zu keys measured (%zu decay blocks, %zu inharmonicities), %zu filled in, %zu "
                 "recordings not measured\n",
                 out_.c_str(), report.measured.size(), blocks, inharmonic, filled, report.failed.size());
    // Status 1 whenever any recording failed, even though the instrument was written.
    return report.failed.empty() ? 0 : 1;
  }

 private:
  void analyse_all() {
    // hardware_concurrency can return 0, hence the floor of 1; there are never more workers than
    // jobs.
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>(threads_ > 0 ? threads_ : processors, jobs_.size());
    Progress progress(jobs_.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      // The atomic counter hands out each index once. With 3 workers and 5 jobs, the first to
      // finish takes index 3 and the next takes 4; any later fetch is past the end and its worker
      // stops.
      for (std::size_t i = next++; i < jobs_.size(); i = next++) {
        measure_one(jobs_[i]);
        progress.done(jobs_[i].file);
      }
    };
    {
      std::vector<std::jthread> pool;
      // The calling thread is one of the workers. The pool's jthreads join when the block ends, so
      // every result is set before progress.finish().
      for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work);
      work();
    }
    progress.finish();
  }

  std::expected<void, std::error_code> write_report(const std::string& text, studio::Overwrite overwrite) const {
    // Written into a temporary file beside the report path and committed only after all the text
    // is written.
    auto file = studio::TemporaryFile::beside(report_, overwrite);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write_all(text); !written) return written;
    return file->commit();
  }

  CLI::App* app_;
  std::vector<std::string> files_, keyed_;
  std::string base_, out_, report_, jobs_text_;
  bool force_ = false;
  bool fill_ = false;
  // 0 means one worker per processor.
  unsigned threads_ = 0;
  CLI::Option* out_option_ = nullptr;
  std::vector<Job> jobs_;
};

std::unique_ptr<Command> define(CLI::App& subcommand) { return std::make_unique<MeasureCommand>(subcommand); }

}  // namespace

extern const Verb measure_verb{"measure", "measure recordings of single keys and write them into an instrument file",
                               define};

}  // namespace velmora::cli
