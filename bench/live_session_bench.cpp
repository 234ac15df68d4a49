// The live sound output's callback timing under the heaviest load a player makes: the
// built-in instrument on an `AudioSession` at 128-frame periods, on the tests' virtual
// card (a JACK server whose dummy driver takes the periods at the real rate, so the
// callbacks are paced as on a card), every one of the 88 keys struck with the sustain
// pedal down, played for 8 s with 1, 2 and 7 voice cores. `full:0` plays at the quality
// the live engine starts with (Automatic: the measured callback load trims the voices
// that run to what fits the period); `full:1` runs every voice that asks, whatever the
// load, which shows what the voices alone cost.
//
// One iteration per core count; the figures are the session's own timing report, as
// the timing summary prints it: the percentiles of the callback time (50 µs buckets),
// the longest callback, the callbacks that took longer than the 2.67 ms they filled and
// the voice blocks a late core missed. Skipped without jackd.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "audio/audio_session.hpp"
#include "live/studio_commands.hpp"
#include "studio/decay.hpp"
#include "studio/default_instrument.hpp"
#include "studio/live.hpp"
#include "support/virtual_card.hpp"

namespace {

using namespace std::chrono_literals;
using velmora::audio::AudioSession;
using velmora::audio::VoiceCores;

void BM_LiveSessionAllKeysUnderThePedal(benchmark::State& state) {
  auto card = velmora::test_support::VirtualCard::start();
  if (!card) {
    state.SkipWithError(card.error().c_str());
    return;
  }
  (*card)->apply_environment(velmora::test_support::CardDevice::Float32);
  const auto cores = static_cast<std::size_t>(state.range(0));
  const bool full = state.range(1) != 0;
  const velmora::studio::PianoFile file = velmora::studio::default_instrument();
  const velmora::params::Tuning tuning{};

  for (auto _ : state) {
    velmora::audio::SessionOptions options;
    options.announce = false;
    auto session = AudioSession::start_with_decays(tuning, velmora::studio::decay_table(file),
                                                   VoiceCores::clamped(cores, cores), std::move(options));
    if (!session) {
      state.SkipWithError(session.error().message().c_str());
      return;
    }
    const auto live = velmora::studio::LiveState::from_file(file, std::nullopt, tuning, session->sample_rate());
    velmora::live::studio_commands::apply_studio_commands(*session, live.commands());
    while (session->replay_waiting() > 0) {
      std::this_thread::sleep_for(2ms);
      session->feed_replay();
    }

    // The ring may still be full of settings: each command waits until it is taken.
    while (full && !session->set_quality(velmora::audio::Quality::Full)) std::this_thread::sleep_for(1ms);
    while (!session->set_sustain_pedal(true)) std::this_thread::sleep_for(1ms);
    for (std::uint8_t midi = velmora::kLowestMidi; midi <= velmora::kHighestMidi; ++midi) {
      while (!session->note_on(midi, 0.8f)) std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(8s);
    const velmora::audio::TimingReport report = session->timing_report();
    // The figures of the whole run (the few callbacks before the strike are cheap).
    state.counters["p50_us"] = static_cast<double>(report.p50_micros);
    state.counters["p99_us"] = static_cast<double>(report.p99_micros);
    state.counters["p99.9_us"] = static_cast<double>(report.p99_9_micros);
    state.counters["max_us"] = static_cast<double>(report.max_micros);
    state.counters["callbacks"] = static_cast<double>(report.callback_count);
    state.counters["late_callbacks"] = static_cast<double>(report.late_callbacks);
    state.counters["late_voices"] = static_cast<double>(report.late_voices);
  }
}
BENCHMARK(BM_LiveSessionAllKeysUnderThePedal)
    ->ArgsProduct({{1, 2, 7}, {0, 1}})
    ->ArgNames({"cores", "full"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
