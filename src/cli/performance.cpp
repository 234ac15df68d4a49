#include "cli/performance.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>

#include "audio/offline.hpp"
#include "audio/voice_pool.hpp"
#include "studio/offline.hpp"

namespace velmora::cli {

std::expected<std::vector<float>, std::string> perform(const studio::PianoFile& instrument, Performance performance) {
  std::vector<Event>& events = performance.events;
  const int sample_rate = performance.sample_rate;
  const double seconds = performance.seconds;
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.seconds < b.seconds; });
  const auto started = std::chrono::steady_clock::now();
  audio::OfflineEngine offline = studio::offline_engine(instrument, params::Tuning{}, static_cast<float>(sample_rate));
  if (performance.threads > 0) offline.engine().spread_over(performance.threads, audio::Pace::Offline);

  const std::size_t total = static_cast<std::size_t>(seconds * sample_rate);
  std::vector<float> left(total), right(total), interleaved(2 * total);
  std::size_t done = 0;
  auto render_until = [&](double t) {
    const std::size_t end = std::min(total, static_cast<std::size_t>(std::max(0.0, t) * sample_rate));
    if (end <= done) return;
    offline.engine().process_block_stereo(std::span(left).subspan(done, end - done),
                                          std::span(right).subspan(done, end - done));
    done = end;
  };
  for (const Event& event : events) {
    render_until(event.seconds);
    switch (event.kind) {
      case Event::Kind::Press:
        offline.note_on(event.key.midi, event.key.velocity);
        break;
      case Event::Kind::Release:
        offline.note_off(event.key.midi);
        break;
      case Event::Kind::PedalDown:
        offline.set_sustain_pedal(true);
        break;
      case Event::Kind::PedalUp:
        offline.set_sustain_pedal(false);
        break;
    }
  }
  render_until(seconds);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr, "velmora: rendered %zu frames (%.3f s of sound) in %.3f s, %.2fx real time\n", total,
               static_cast<double>(total) / sample_rate, wall,
               wall > 0.0 ? static_cast<double>(total) / sample_rate / wall : 0.0);
  for (std::size_t i = 0; i < total; ++i) {
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = right[i];
  }
  return interleaved;
}

}  // namespace velmora::cli
