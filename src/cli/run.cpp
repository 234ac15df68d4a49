/*
 * Carries out a parsed command line: `run` visits the invocation variant and hands each options
 * type to its handler, printing the usage text for any other. `render` and `demo` both build a
 * list of timed events (pedal, presses, releases) and pass it to `perform`. `perform` sorts the
 * events, drives an offline engine up to each event's time, applies the event, and then
 * interleaves the stereo result for `write_audio`. `check` loads an instrument file and counts the
 * keys whose decay table overrides the designed loss, and `export_default` writes the built-in
 * instrument as text or saves it to a path. Each failure is printed to standard error with a
 * "velmora:" prefix and gives status 1.
 */
#include "cli/run.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "audio/offline.hpp"
#include "audio/voice_pool.hpp"
#include "core/limits.hpp"
#include "studio/decay.hpp"
#include "studio/default_instrument.hpp"
#include "studio/instrument.hpp"
#include "studio/offline.hpp"

namespace velmora::cli {

namespace {

// Something happening to the instrument at a point in time.
struct Event {
  // Time from the start of the render at which the event applies; a negative time renders as frame
  // 0.
  double seconds = 0.0;
  enum class Kind { Press, Release, PedalDown, PedalUp } kind = Kind::Press;
  // Read only by Press and Release; pedal events leave it default.
  KeyPress key{};
};

// No path selects the built-in instrument; a load failure becomes its message text.
std::expected<studio::PianoFile, std::string> instrument_of(const std::optional<std::string>& path) {
  if (!path) return studio::default_instrument();
  auto file = studio::load(*path);
  if (!file) return std::unexpected(file.error().message());
  return *file;
}

// Plays the events in time order and renders `seconds` of stereo sound through the
// instrument's offline engine; prints frames, wall time and the real-time factor.
std::expected<std::vector<float>, std::string> perform(const studio::PianoFile& instrument, int sample_rate,
                                                       unsigned threads, double seconds, std::vector<Event> events) {
  // A stable sort keeps events at equal times in the order they were pushed, so a pedal pushed
  // first still goes down before the presses at 0.0.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.seconds < b.seconds; });
  // The clock starts before the engine is built, so the reported wall time includes building it.
  const auto started = std::chrono::steady_clock::now();
  audio::OfflineEngine offline = studio::offline_engine(instrument, params::Tuning{}, static_cast<float>(sample_rate));
  // With 0 threads the engine is left as built; demo always passes 0.
  if (threads > 0) offline.engine().spread_over(threads, audio::Pace::Offline);

  // The fraction of a frame is dropped: 2.5 s at 44100 Hz gives exactly 110250 frames, 0.00001 s
  // more gives the same.
  const std::size_t total = static_cast<std::size_t>(seconds * sample_rate);
  std::vector<float> left(total), right(total), interleaved(2 * total);
  std::size_t done = 0;
  // Renders frames [done, end), where end is t in frames capped at total, and never goes back. For
  // example, at 48000 Hz an event at 0.08 s renders up to frame 3840, so the event sounds from
  // that frame on.
  auto render_until = [&](double t) {
    const std::size_t end = std::min(total, static_cast<std::size_t>(std::max(0.0, t) * sample_rate));
    // Events at the same frame as the last one, or past the end, render nothing.
    if (end <= done) return;
    offline.engine().process_block_stereo(std::span(left).subspan(done, end - done),
                                          std::span(right).subspan(done, end - done));
    done = end;
  };
  // Each event is applied only after everything before its time is rendered.
  for (const Event& event : events) {
    render_until(event.seconds);
    switch (event.kind) {
      case Event::Kind::Press: offline.note_on(event.key.midi, event.key.velocity); break;
      case Event::Kind::Release: offline.note_off(event.key.midi); break;
      case Event::Kind::PedalDown: offline.set_sustain_pedal(true); break;
      case Event::Kind::PedalUp: offline.set_sustain_pedal(false); break;
    }
  }
  // Renders the tail after the last event; events later than `seconds` are still applied but
  // produce no frames.
  render_until(seconds);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The real-time factor is seconds of sound per second of wall time, reported as 0 when no wall
  // time was measured.
  std::fprintf(stderr, "velmora: rendered %zu frames (%.3f s of sound) in %.3f s, %.2fx real time\n", total,
               static_cast<double>(total) / sample_rate, wall,
               wall > 0.0 ? static_cast<double>(total) / sample_rate / wall : 0.0);
  // Interleaves the two channels as L R L R for a two-channel writer.
  for (std::size_t i = 0; i < total; ++i) {
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = right[i];
  }
  return interleaved;
}

int render(const RenderOptions& options) {
  auto instrument = instrument_of(options.instrument);
  if (!instrument) {
    std::fprintf(stderr, "velmora: %s\n", instrument.error().c_str());
    return 1;
  }
  std::vector<Event> events;
  // Pushed first, so after the stable sort the pedal is down before the keys at 0.0 are pressed.
  if (options.sustain_pedal) events.push_back({0.0, Event::Kind::PedalDown, {}});
  for (const KeyPress& key : options.keys) events.push_back({0.0, Event::Kind::Press, key});
  if (options.release) {
    // Silently pressed keys stay down: they are there to ring in sympathy.
    for (const KeyPress& key : options.keys)
      if (key.velocity > 0.0f) events.push_back({*options.release, Event::Kind::Release, key});
  }
  auto sound = perform(*instrument, options.sample_rate, options.threads, options.seconds, std::move(events));
  if (!sound) {
    std::fprintf(stderr, "velmora: %s\n", sound.error().c_str());
    return 1;
  }
  auto written = write_audio(options.out, *sound, options.sample_rate, 2, options.format);
  if (!written) {
    std::fprintf(stderr, "velmora: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}

// A short phrase: a rolled C major chord under the pedal, a melody over it, released.
int demo(const DemoOptions& options) {
  // The pedal goes down at 0.0 and stays down until 4.8 s.
  std::vector<Event> events{{0.0, Event::Kind::PedalDown, {}}};
  const std::uint8_t roll[] = {36, 48, 55, 64, 72};
  for (std::size_t i = 0; i < std::size(roll); ++i)
    events.push_back({0.08 * static_cast<double>(i), Event::Kind::Press, {roll[i], 0.55f + 0.05f * i}});
  const std::uint8_t melody[] = {76, 79, 84, 83, 79, 81, 77, 76};
  for (std::size_t i = 0; i < std::size(melody); ++i) {
    // One note every 0.45 s from 1.0 s, each released 0.42 s after its press; the last is pressed
    // at 4.15 s and released at 4.57 s.
    const double at = 1.0 + 0.45 * static_cast<double>(i);
    events.push_back({at, Event::Kind::Press, {melody[i], 0.7f}});
    events.push_back({at + 0.42, Event::Kind::Release, {melody[i], 0.0f}});
  }
  // The rolled chord is released at 4.6 s, 0.2 s before the pedal lifts.
  for (std::uint8_t midi : roll) events.push_back({4.6, Event::Kind::Release, {midi, 0.0f}});
  events.push_back({4.8, Event::Kind::PedalUp, {}});
  const std::uint8_t last[] = {48, 60, 64, 67, 72};
  // The final chord at 5.0 s has no release, so it is held to the end of the 8 s render.
  for (std::uint8_t midi : last) events.push_back({5.0, Event::Kind::Press, {midi, 0.6f}});

  auto sound = perform(studio::default_instrument(), options.sample_rate, 0, 8.0, std::move(events));
  if (!sound) {
    std::fprintf(stderr, "velmora: %s\n", sound.error().c_str());
    return 1;
  }
  // The demo always writes two-channel 32-bit float.
  auto written = write_audio(options.out, *sound, options.sample_rate, 2, SampleFormat::Float32);
  if (!written) {
    std::fprintf(stderr, "velmora: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}

int check(const CheckOptions& options) {
  auto file = studio::load(options.path);
  if (!file) {
    std::fprintf(stderr, "velmora: %s\n", file.error().message().c_str());
    return 1;
  }
  const auto table = studio::decay_table(*file);
  int in_force = 0;
  // Counts every key from kLowestMidi to kHighestMidi inclusive whose decay entry overrides the
  // designed loss.
  for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi)
    in_force += studio::overrides_designed_loss(table, midi) ? 1 : 0;
  std::printf("%s: %zu strings overridden, %zu groups, %d decay blocks in force\n",
              file->name ? file->name->c_str() : "(unnamed)", file->strings.size(), file->groups.size(), in_force);
  return 0;
}

int export_default(const ExportOptions& options) {
  // Without a path, the built-in text goes to standard output; a failed flush gives status 1.
  if (!options.path) {
    const std::string_view text = studio::default_instrument_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  auto saved = studio::save(*options.path, studio::default_instrument());
  if (!saved) {
    std::fprintf(stderr, "velmora: %s\n", saved.error().message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int run(const Invocation& invocation) {
  return std::visit(
      [](const auto& options) -> int {
        using T = std::decay_t<decltype(options)>;
        // `if constexpr` selects one branch per variant alternative at compile time.
        if constexpr (std::is_same_v<T, RenderOptions>) {
          return render(options);
        } else if constexpr (std::is_same_v<T, CheckOptions>) {
          return check(options);
        } else if constexpr (std::is_same_v<T, ExportOptions>) {
          return export_default(options);
        } else if constexpr (std::is_same_v<T, DemoOptions>) {
          return demo(options);
        } else {
          // Any other alternative prints the usage text and exits with 0.
          std::fputs(usage_text().data(), stdout);
          return 0;
        }
      },
      invocation);
}

}  // namespace velmora::cli
