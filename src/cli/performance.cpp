/*
 * Plays timed events on an instrument's offline engine and returns interleaved stereo samples.
 * Events are sorted by time and the engine renders up to each event's frame before that event is
 * applied, then on to the end. Rendering goes in pieces so that the progress display moves, and
 * the left and right buffers are interleaved at the end.
 */
#include "cli/performance.hpp"

#include <algorithm>
#include <cstdio>
#include <span>

#include "audio/offline.hpp"
#include "audio/voice_pool.hpp"
#include "cli/engine_report.hpp"

namespace velmora::cli {

std::expected<std::vector<float>, std::string> perform(const studio::PianoFile& instrument, Performance performance) {
  std::vector<Event>& events = performance.events;
  const int sample_rate = performance.sample_rate;
  const double seconds = performance.seconds;
  // The sort is stable, so events that share a time keep their list order; a pedal-down queued
  // before presses at 0 s still comes first.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.seconds < b.seconds; });
  audio::OfflineEngine offline = build_engine(instrument, sample_rate);
  // Struck keys that cannot sound leave only the action's noise.
  const bool strikes = std::any_of(events.begin(), events.end(), [](const Event& e) {
    return e.kind == Event::Kind::Press && e.key.velocity > 0.0f;
  });
  // A struck key whose unison_for_midi is null counts as silent; the warning needs at least one
  // strike and no strike that can sound.
  const bool all_silent = std::none_of(events.begin(), events.end(), [&](const Event& e) {
    return e.kind == Event::Kind::Press && e.key.velocity > 0.0f &&
           offline.engine().unison_for_midi(e.key.midi) != nullptr;
  });
  if (strikes && all_silent)
    std::fputs("velmora: warning: every struck key is silent, so the sound will be nearly silent\n", stderr);
  if (performance.threads > 0) offline.engine().spread_over(performance.threads, audio::Pace::Offline);

  // Truncated: 4 s at 48000 Hz gives 192000 frames.
  const std::size_t total = static_cast<std::size_t>(seconds * sample_rate);
  std::vector<float> left(total), right(total), interleaved(2 * total);
  RenderProgress progress(seconds, sample_rate);
  std::size_t done = 0;
  // In pieces of about a tenth of a second, so that the progress moves; whole blocks of
  // 128 frames, so that the blocks fall where one long call would put them.
  const std::size_t piece = 128 * std::max<std::size_t>(1, static_cast<std::size_t>(sample_rate) / 10 / 128);
  auto render_until = [&](double t) {
    // An event time is mapped to frame floor(t × rate), clamped to 0 and to total, so events after
    // the end are applied but render nothing further.
    const std::size_t end = std::min(total, static_cast<std::size_t>(std::max(0.0, t) * sample_rate));
    while (done < end) {
      const std::size_t n = std::min(piece, end - done);
      offline.engine().process_block_stereo(std::span(left).subspan(done, n), std::span(right).subspan(done, n));
      done += n;
      progress.update(done);
    }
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
  const double wall = progress.elapsed();
  progress.finish();
  print_rendered(static_cast<double>(total) / sample_rate, wall);
  // Samples go left then right for each frame, so frame i sits at 2i and 2i + 1.
  for (std::size_t i = 0; i < total; ++i) {
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = right[i];
  }
  return interleaved;
}

}  // namespace velmora::cli
