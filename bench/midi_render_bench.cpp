// Rendering a recorded piece against striking every key with the pedal down.
//
// The piece is a Standard MIDI File of 60 seconds written here: a chord of ten keys
// on every beat at 120 beats a minute, spread over five octaves, held until just before
// the next one, under a sustain pedal that is let up and pressed again, gradually, at
// every bar (legato pedalling with continuous pedal values). The file is read, laid out
// at 48 kHz and played through the engine with every command at its exact frame,
// cutting blocks where commands fall. The comparison renders 60 seconds of all 88 keys
// struck at velocity 0.8 with the sustain pedal down (`velmora render --all-keys
// --sustain-pedal --seconds 60`) through the same path. "audio_s" is seconds of audio
// per second of wall time: the real-time factor. Serial, and with 2 and 7 voice workers
// at offline pace (every voice rendered, the same work as serial).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/engine.hpp"
#include "audio/engine_support.hpp"
#include "audio/performance.hpp"
#include "core/math.hpp"
#include "live/midi_file.hpp"
#include "midi/smf.hpp"
#include "midi/timeline.hpp"
#include "support/smf_bytes.hpp"

namespace {

using namespace velmora;
using namespace velmora::test_support;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kTicksPerQuarter = 480;
constexpr int kBeats = 120;  // 60 s at 120 beats a minute

// One track of events with their delta times, written in time order.
class TrackWriter {
 public:
  void at(std::uint32_t tick, const Bytes& event) {
    const Bytes d = delta(tick - last_);
    data_.insert(data_.end(), d.begin(), d.end());
    data_.insert(data_.end(), event.begin(), event.end());
    last_ = tick;
  }
  Bytes finish(std::uint32_t tick) {
    at(tick, end_of_track());
    return chunk("MTrk", data_);
  }

 private:
  Bytes data_;
  std::uint32_t last_ = 0;
};

Bytes pedalled_chords() {
  // I - vi - IV - V in C, then the same a fourth higher; ten keys per chord.
  const int roots[] = {36, 33, 41, 43, 41, 38, 46, 48};
  const int shape[] = {0, 12, 19, 24, 28, 31, 36, 40, 43, 48};
  const int minor_third[] = {0, 1, 0, 0, 0, 1, 0, 0};
  TrackWriter notes;
  std::vector<std::pair<std::uint32_t, Bytes>> events;
  for (int beat = 0; beat < kBeats; ++beat) {
    const std::uint32_t on = static_cast<std::uint32_t>(beat) * kTicksPerQuarter;
    const int bar = beat / 4;
    const int root = roots[bar % 8];
    // Pedal up just after the bar's first chord, down again gradually.
    if (beat % 4 == 0) {
      for (int step = 0; step <= 4; ++step)
        events.push_back({on + 10 + 5 * static_cast<std::uint32_t>(step),
                          control(64, static_cast<std::uint8_t>(127 - 127 * step / 4))});
      for (int step = 0; step <= 4; ++step)
        events.push_back(
            {on + 60 + 10 * static_cast<std::uint32_t>(step), control(64, static_cast<std::uint8_t>(127 * step / 4))});
    }
    for (int i = 0; i < 10; ++i) {
      int key = root + shape[i] - ((shape[i] % 12 == 4) ? minor_third[bar % 8] : 0);
      while (key > 100) key -= 12;
      const auto velocity = static_cast<std::uint8_t>(60 + (beat * 7 + i * 13) % 50);
      // A slight roll: the keys of a chord a few ticks apart.
      events.push_back({on + static_cast<std::uint32_t>(i), note_on(static_cast<std::uint8_t>(key), velocity)});
      events.push_back({on + kTicksPerQuarter - 20, note_off(static_cast<std::uint8_t>(key))});
    }
  }
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [tick, event] : events) notes.at(tick, event);
  TrackWriter tempo_track;
  tempo_track.at(0, tempo(500000));
  return cat({header(1, 2, kTicksPerQuarter), tempo_track.finish(0),
              notes.finish(static_cast<std::uint32_t>(kBeats) * kTicksPerQuarter)});
}

struct Piece {
  std::vector<audio::TimedCommand> commands;
  std::uint64_t end_frame = 0;
};

Piece midi_piece() {
  const auto file = midi::read_smf(pedalled_chords());
  if (!file) std::abort();
  const midi::Timeline timeline = midi::timeline_of(*file, kRate);
  return {live::performance_of(timeline), timeline.end_frame};
}

Piece all_keys_pedalled() {
  Piece piece{{{0, audio::Command{audio::Command::SustainPedal{true}}}}, 60 * kRate};
  for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi)
    piece.commands.push_back({0, audio::Command{audio::Command::NoteOn{static_cast<std::uint8_t>(midi), 0.8f}}});
  return piece;
}

void render(benchmark::State& state, const Piece& piece) {
  core::ScopedFlushDenormals flush;
  const auto workers = static_cast<std::size_t>(state.range(0));
  std::uint64_t frames = 0;
  std::size_t running = 0;
  for (auto _ : state) {
    state.PauseTiming();
    audio::Engine engine = audio::testing::plain_engine(static_cast<float>(kRate));
    if (workers > 0) engine.spread_over(workers, audio::Pace::Offline);
    state.ResumeTiming();
    const auto result = audio::perform(engine, piece.commands, piece.end_frame, audio::FixedTail{0},
                                       [&](std::span<const float> left, std::span<const float>) {
                                         benchmark::DoNotOptimize(left.data());
                                         running = std::max(running, engine.schedule().running_count());
                                         return true;
                                       });
    frames += result.frames;
  }
  state.counters["audio_s"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
  state.counters["most_running"] = static_cast<double>(running);
  state.counters["commands"] = static_cast<double>(piece.commands.size());
}

void BM_MidiPedalledChords60s(benchmark::State& state) {
  static const Piece piece = midi_piece();
  render(state, piece);
}
BENCHMARK(BM_MidiPedalledChords60s)
    ->ArgName("workers")
    ->Arg(0)
    ->Arg(2)
    ->Arg(7)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_AllKeysPedalled60s(benchmark::State& state) {
  static const Piece piece = all_keys_pedalled();
  render(state, piece);
}
BENCHMARK(BM_AllKeysPedalled60s)
    ->ArgName("workers")
    ->Arg(0)
    ->Arg(2)
    ->Arg(7)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
