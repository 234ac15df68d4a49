/*
 * Tells the user, on standard error, what building an engine and rendering cost and produced: the
 * build time and the silent keys, the file written, the real-time factor and a warning for a
 * near-silent result. RenderProgress draws a bar over one terminal line: it is constructed when
 * rendering starts, update() is called as frames accumulate, and finish(), also run by the
 * destructor, erases the line. Its updates are throttled and start only after two seconds, so
 * short renders print nothing.
 */
#include "cli/engine_report.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "studio/offline.hpp"
#include "studio/silent_keys.hpp"

namespace velmora::cli {

namespace {

constexpr double kProgressAfterSeconds = 2.0;
constexpr int kBarWidth = 30;
// -80 dBFS.
constexpr float kSilentPeak = 1e-4f;

}  // namespace

audio::OfflineEngine build_engine(const studio::PianoFile& instrument, int sample_rate) {
  const auto started = std::chrono::steady_clock::now();
  const params::Tuning tuning{};
  audio::OfflineEngine offline = studio::offline_engine(instrument, tuning, static_cast<float>(sample_rate));
  // Only offline_engine is timed; the silent-key search after it is not counted in the build time.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr, "velmora: instrument built in %.2f s\n", seconds);
  for (const studio::SilentKey& key : studio::silent_keys(offline.engine(), instrument, tuning))
    std::fprintf(stderr, "velmora: %s\n", studio::silent_key_line(key).c_str());
  return offline;
}

void print_written(const std::string& path, std::uint64_t frames, int sample_rate, SampleFormat format) {
  std::fprintf(stderr, "velmora: wrote %s: %.1f s, %d Hz, %s\n", path.c_str(),
               static_cast<double>(frames) / sample_rate, sample_rate, format_name(format));
}

void print_rendered(double sound_seconds, double wall_seconds) {
  std::fprintf(stderr, "velmora: rendered %.3f s of sound in %.3f s, %.2fx real time\n", sound_seconds, wall_seconds,
               wall_seconds > 0.0 ? sound_seconds / wall_seconds : 0.0);
}

void warn_if_silent(std::span<const float> samples) {
  float peak = 0.0f;
  // The peak is the largest absolute sample; an empty span keeps it at 0 and is reported as
  // silent.
  for (float x : samples) peak = std::max(peak, std::fabs(x));
  if (peak == 0.0f) {
    std::fputs("velmora: warning: the sound is silent\n", stderr);
  } else if (peak < kSilentPeak) {
    // For example, a peak of 5e-5 prints as 20 * log10(5e-5), that is -86.0 dBFS.
    std::fprintf(stderr, "velmora: warning: the sound is nearly silent (peak %.1f dBFS)\n", 20.0 * std::log10(peak));
  }
}

RenderProgress::RenderProgress(double total_seconds, int sample_rate)
    : terminal_(::isatty(STDERR_FILENO) == 1),
      total_seconds_(total_seconds),
      sample_rate_(sample_rate),
      started_(Clock::now()) {}

double RenderProgress::elapsed() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

void RenderProgress::update(std::uint64_t frames, const char* note) {
  if (!terminal_) return;
  const auto now = Clock::now();
  // last_ starts at the clock's epoch, so the first call past two seconds is not throttled.
  if (now - last_ < std::chrono::milliseconds(100)) return;
  const double wall = std::chrono::duration<double>(now - started_).count();
  if (wall < kProgressAfterSeconds) return;
  last_ = now;
  const double seconds = static_cast<double>(frames) / sample_rate_;
  // For example, 3 s rendered of 4 s expected gives 0.75, and 0.75 * 30 = 22.5 truncates to 22 '#'
  // and 8 '-'.
  const double fraction = total_seconds_ > 0.0 ? std::clamp(seconds / total_seconds_, 0.0, 1.0) : 0.0;
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '-');
  const std::string where = note != nullptr ? std::string(note) : fmt::format("{:3d}%", static_cast<int>(100.0 * fraction));
  // "\r" returns to the line's start and "\033[K" erases what an earlier, longer line left. wall
  // is at least two seconds here, so the division is defined.
  std::fprintf(stderr, "\rvelmora: [%s] %s  %.1f s  %.2fx real time\033[K", bar.c_str(), where.c_str(), seconds,
               seconds / wall);
  std::fflush(stderr);
  shown_ = true;
}

void RenderProgress::finish() {
  // Only a line that was drawn is erased, and shown_ is reset, so the destructor's call after an
  // explicit finish() does nothing.
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace velmora::cli
