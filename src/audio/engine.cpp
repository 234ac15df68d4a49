/*
 * Builds, copies and drives the engine between audio blocks, turning commands into changes on the
 * 88 key voices and the shared parts. `built` creates one voice job per key across several threads
 * and hands them to the private constructor, which sets up the shared parts for the sample rate.
 * `drain_commands` first takes back every job the worker pool holds and applies queued commands
 * only when all jobs are home, so the setters can walk `voices_.slots` without racing a worker.
 * Damper state follows from the held, latched and sustain-pedal flags: `note_off` settles one key,
 * and every pedal change resettles all keys through `settle_every_damper`. Most setters clamp
 * their input, then push it to each key's unison group through `for_each_group`.
 */
#include "audio/engine.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "audio/velocity_curve.hpp"
#include "core/limits.hpp"
#include "core/math.hpp"

namespace velmora::audio {

namespace {

// The most threads a build uses: more would only queue for the same cores.
constexpr std::size_t kMaxBuildThreads = 16;

// Merges several lambdas into one callable, so `command.visit` in `apply` picks the lambda whose
// parameter matches the command's alternative.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

std::size_t automatic_build_threads() {
  // `hardware_concurrency` returns 0 when the count is unknown; that case is treated as one
  // processor.
  const unsigned processors = std::thread::hardware_concurrency();
  // Keeps the count in [1, kMaxBuildThreads]: 32 processors give 16 threads, and an unknown count
  // gives 1.
  return std::clamp<std::size_t>(processors == 0 ? 1 : processors, 1, kMaxBuildThreads);
}

// Builds the 88 voices, spreading the keys over `threads` threads (the calling thread
// is one of them). Each key is built from its own inputs alone, so the result is the
// same whichever thread builds it.
VoiceSlots build_voices(const VoiceBuild& base, const params::DecayTable& decays, std::size_t threads) {
  // Each key's slot is written by exactly one thread, because every key index is handed out once,
  // so the threads never write the same slot.
  VoiceSlots voices;
  // One exception slot per key keeps a failure where it happened, with no sharing between threads;
  // the slots are read only after every helper has joined.
  std::array<std::exception_ptr, kKeyCount> failures{};
  // A shared counter hands out keys one at a time, so a fast thread takes more keys; relaxed order
  // suffices because the joins make the results visible.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      // Each fetch_add returns an index no other thread gets; once it passes the last key, the
      // thread stops.
      const std::size_t key = next.fetch_add(1, std::memory_order_relaxed);
      if (key >= kKeyCount) return;
      try {
        // Each key gets its own copy of the shared inputs, so threads never write to `base`.
        VoiceBuild build = base;
        // Key index 0 is MIDI note kLowestMidi, so the decay is looked up by the key's MIDI
        // number.
        build.decay = decays.for_midi(static_cast<int>(key) + kLowestMidi);
        voices.slots[key] = std::make_unique<VoiceJob>(VoiceJob{
            .voice = voice_for_key(key, build),
            .key = key,
            .fading = false,
            .frames = 0,
            .tap = core::BridgeTap::with_capacity(),
            .out = {},
            .companions = {},
        });
      } catch (...) {
        // The exception is stored, not rethrown, because an exception leaving a std::thread's
        // function would call std::terminate.
        failures[key] = std::current_exception();
      }
    }
  };

  std::vector<std::thread> helpers;
  // No more threads than keys. With threads = 4, three helpers start and the calling thread is the
  // fourth.
  const std::size_t wanted = std::min(threads, kKeyCount);
  if (wanted > 1) {
    helpers.reserve(wanted - 1);
    for (std::size_t i = 1; i < wanted; ++i) {
      try {
        // Starting a thread can throw std::system_error; the helpers already started keep working.
        helpers.emplace_back(work);
      } catch (...) {
        break;  // no more threads: the calling thread builds whatever is left
      }
    }
  }
  // The calling thread always takes part, so all keys are built even when no helper could start.
  work();
  // Every helper must be joined before the slots or failures are read, and before `helpers` is
  // destroyed.
  for (std::thread& helper : helpers) helper.join();
  // Rethrows the failure of the lowest failing key; failures of any other keys are dropped.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return voices;
}

}  // namespace

float damper_pressure_for_sustain_position(float position) {
  // Example: position 0.475 gives a = (0.475 - 0.25) / 0.45 = 0.5. Positions up to 0.25 give a =
  // 0, and from 0.70 they give a = 1.
  const float a = core::clamp_or_low((position - kDampersTouchPosition) / (kDampersLiftedPosition - kDampersTouchPosition),
                                     0.0f, 1.0f);
  // A smooth step, inverted: a = 0 gives full pressure 1, a = 1 gives 0 (dampers lifted), and a =
  // 0.5 gives 1 - 2 * 0.25 = 0.5.
  return 1.0f - (3.0f - 2.0f * a) * a * a;
}

// ---- Construction ------------------------------------------------------------------------

Engine::Engine(VoiceSlots voices, core::SampleRate sample_rate)
    : voices_(std::move(voices)),
      pool_(Pool::serial()),
      sample_rate_hertz_(sample_rate),
      action_(sample_rate),
      bridge_(core::BridgeBus::with_capacity()),
      soundboard_(core::Soundboard::create(sample_rate)),
      body_(core::BoardBody::create(sample_rate)),
      radiation_(sample_rate),
      tone_(sample_rate),
      room_(sample_rate) {}

Engine Engine::built(core::SampleRate sample_rate, const params::Tuning& tuning,
                     std::optional<std::size_t> unison_override, const params::DecayTable& decays,
                     std::size_t build_threads) {
  // kAutomaticBuildThreads (0) picks the count from the processors; any other value is used as
  // given and clamped later only to the key count.
  const std::size_t threads = build_threads == kAutomaticBuildThreads ? automatic_build_threads() : build_threads;
  const VoiceBuild base{
      .sample_rate = sample_rate,
      .tuning = tuning,
      .unison_override = unison_override,
      .decay = std::nullopt,
  };
  // Only the voice build is timed; creating the shared parts in the constructor below is not
  // counted.
  const auto start = std::chrono::steady_clock::now();
  VoiceSlots voices = build_voices(base, decays, threads);
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;

  // The constructor leaves the build figures at their defaults, so the measured ones are written
  // after it.
  Engine engine(std::move(voices), sample_rate);
  engine.build_seconds_ = spent.count();
  engine.build_threads_ = threads;
  return engine;
}

namespace {

VoiceSlots copy_voices(const VoiceSlots& voices) {
  VoiceSlots copy;
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    // A slot is empty while a worker holds its job, and copying then would miss that key's state,
    // so the copy fails instead.
    if (!voices.slots[key]) throw std::logic_error("an engine whose voice jobs are out cannot be copied");
    // Each job is copied into a new allocation, so the copy and the original share no voice.
    copy.slots[key] = std::make_unique<VoiceJob>(*voices.slots[key]);
  }
  return copy;
}

}  // namespace

// The pool is not copied: the copy starts with its own serial pool, while every other member is
// copied from `other`.
Engine::Engine(const Engine& other, Copying)
    : voices_(copy_voices(other.voices_)),
      pool_(Pool::serial()),
      sample_rate_hertz_(other.sample_rate_hertz_),
      pedals_(other.pedals_),
      action_(other.action_),
      bridge_(other.bridge_),
      soundboard_(other.soundboard_),
      soundboard_mix_gain_(other.soundboard_mix_gain_),
      body_(other.body_),
      radiation_(other.radiation_),
      tone_(other.tone_),
      room_(other.room_),
      master_gain_(other.master_gain_),
      limiter_threshold_(other.limiter_threshold_),
      velocity_curve_exponent_(other.velocity_curve_exponent_),
      schedule_(other.schedule_),
      fresh_strikes_(other.fresh_strikes_),
      build_seconds_(other.build_seconds_),
      build_threads_(other.build_threads_),
      voice_lanes_(other.voice_lanes_) {}

Engine Engine::copy() const { return Engine(*this, Copying{}); }

void Engine::spread_over(std::size_t worker_count, Pace pace) {
  // Jobs held by the old pool's workers come back into `voices_` before that pool is replaced, so
  // no voice is lost with it.
  reclaim_voices();
  pool_ = Pool::spawn(worker_count, kKeyCount, pace);
}

// ---- Commands ----------------------------------------------------------------------------

void Engine::reclaim_voices() {
  pool_.reclaim(voices_.slots);
  // Runs after the pool has given the jobs back, so it acts on complete slots.
  unpack_lanes(voices_);
}

std::size_t Engine::drain_commands(CommandConsumer& consumer) {
  // Taking jobs back first lets this call see, at once, the workers that finished since the last
  // block.
  reclaim_voices();
  // A worker may still hold a voice: nothing may change until it is back.
  if (!pool_.all_home()) return 0;
  // Returning 0 here leaves every command queued; they are applied at a later callback once all
  // jobs are home.
  std::size_t applied = 0;
  // The cap (64 per callback, per the header) bounds how long one callback spends on commands; the
  // rest wait for the next one.
  while (applied < kCommandsPerCallback) {
    const std::optional<Command> command = consumer.pop();
    if (!command) break;
    apply(*command);
    ++applied;
  }
  return applied;
}

void Engine::apply(const Command& command) {
  using C = Command;
  command.visit(Overloaded{
      [this](const C::NoteOn& c) { note_on(c.midi, c.velocity); },
      [this](const C::AllNotesOff&) { silence_all(); },
      [this](const C::SetDamping& c) { set_damping(c.damping); },
      [this](const C::SetSustain& c) { set_sustain(c.sustain); },
      [this](const C::NoteOff& c) { note_off(c.midi); },
      [this](const C::SustainPedal& c) { set_sustain_pedal(c.down); },
      [this](const C::SustainPedalPosition& c) { set_sustain_pedal_position(c.position); },
      [this](const C::SostenutoPedal& c) { set_sostenuto_pedal(c.down); },
      [this](const C::SetActionNoiseGain& c) { set_action_noise_gain(c.gain); },
      [this](const C::SetPhantomGain& c) { set_phantom_gain(c.gain); },
      [this](const C::SetDuplexGain& c) { set_duplex_gain(c.gain); },
      [this](const C::SetDamperStrength& c) { set_damper_strength(c.strength); },
      [this](const C::SetRoomMix& c) { set_room_mix(c.mix); },
      [this](const C::SetRoomSize& c) { set_room_size(c.size); },
      [this](const C::SetRoomReverbSeconds& c) { set_room_reverb_seconds(c.seconds); },
      [this](const C::SetRoomTrebleReverbSeconds& c) { set_room_treble_reverb_seconds(c.seconds); },
      [this](const C::SetRoomPredelay& c) { set_room_predelay(c.milliseconds); },
      [this](const C::SoftPedal& c) { set_soft_pedal(c.down); },
      [this](const C::SetSoundboardMode& c) { set_soundboard_mode(c.index, c.mode); },
      [this](const C::SetSoundboardMixGain& c) { set_soundboard_mix_gain(c.gain); },
      [this](const C::SetMasterGain& c) { set_master_gain(c.gain); },
      [this](const C::SetBoardLoadGain& c) { set_board_load_gain(c.gain); },
      [this](const C::SetToneBand& c) { set_tone_band(c.index, c.gain_db); },
      [this](const C::SetLimiterThreshold& c) { set_limiter_threshold(c.threshold); },
      [this](const C::SetQuality& c) { set_quality(c.quality); },
      [this](const C::SetVelocityCurve& c) { set_velocity_curve(c.exponent); },
      [this](const C::SetLocalCouplingGain& c) { set_local_coupling_gain(c.gain); },
      [this](const C::SetKeyLocalCouplingGain& c) { set_key_local_coupling_gain(c.midi, c.gain); },
      [this](const C::SetGlobalCouplingGain& c) { set_global_coupling_gain(c.gain); },
      [this](const C::SetStringDamping& c) { set_string_damping(c.midi, c.string_index, c.damping); },
      [this](const C::SetStringSustain& c) { set_string_sustain(c.midi, c.string_index, c.sustain); },
      [this](const C::SetStringInharmonicity& c) {
        set_string_inharmonicity(c.midi, c.string_index, c.inharmonicity);
      },
      [this](const C::SetStringDetune& c) { set_string_detune(c.midi, c.string_index, c.cents); },
      [this](const C::SetStringLoopZeroMix& c) { set_string_loop_zero_mix(c.midi, c.string_index, c.zero_mix); },
      [this](const C::SetStringStrikePosition& c) {
        set_string_strike_position(c.midi, c.string_index, c.position);
      },
      [this](const C::SetStringHammer& c) { set_string_hammer(c.midi, c.string_index, c.hammer); },
  });
}

// ---- Notes, pedals, dampers ----------------------------------------------------------------

float Engine::warped_velocity(float velocity) const { return warp_velocity(velocity, velocity_curve_exponent_); }

void Engine::note_on(int midi, float velocity) {
  // The velocity is warped before the range check, but nothing happens to the instrument for a key
  // off the keyboard.
  const float v = warped_velocity(velocity);
  if (!is_piano_midi(midi)) return;
  action_.schedule_key_thump(v);
  // The thump and the strike mark are recorded even when the key's job is out or it has no
  // strings.
  fresh_strikes_[key_index_of(static_cast<std::uint8_t>(midi))] = true;
  Voice* voice = voice_for_midi(midi);
  if (voice == nullptr) return;
  voice->held = true;
  if (!voice->strings) return;
  core::UnisonGroup& group = *voice->strings;
  // A polarised single string ignores the soft pedal, since una corda would drop one of its two
  // polarisations.
  if (group.polarised()) {
    // One string sounding as its two polarisations: una corda cannot miss half of it.
    group.pluck_polarised(v);
  } else if (pedals_.soft_down) {
    group.pluck_una_corda(v);
  } else {
    group.pluck(v);
  }
}

bool Engine::settle_damper(Voice& voice, float pressure) {
  if (!voice.strings) return false;
  core::UnisonGroup& group = *voice.strings;
  // A full landing on a group that is receptive is the only case that can ask for a thump, and
  // only if the strings have not fallen below kSilentEnvelope.
  if (pressure >= 1.0f && group.is_receptive()) {
    group.set_damper_pressure(pressure);
    // The felt lands on strings that still sound: the action knocks.
    return !group.is_silent(kSilentEnvelope);
  }
  // Pressure of 1 or more on a group that is not receptive also lands here and is capped at 1,
  // with no thump.
  if (pressure >= 0.0f) {
    group.set_damper_pressure(std::min(pressure, 1.0f));
    return false;
  }
  // A NaN pressure fails both comparisons above, so it reaches this line and lifts the dampers.
  group.set_damper_pressure(0.0f);  // negative or not a number: dampers off
  return false;
}

void Engine::note_off(int midi) {
  const float pressure = damper_pressure_for_sustain_position(pedals_.sustain_position);
  Voice* voice = voice_for_midi(midi);
  if (voice == nullptr) return;
  voice->held = false;
  // A latched key keeps its dampers off (pressure 0) whatever the sustain pedal does.
  if (settle_damper(*voice, voice->sostenuto_latched ? 0.0f : pressure)) action_.schedule_damper_thump();
}

void Engine::settle_every_damper() {
  const float pressure = damper_pressure_for_sustain_position(pedals_.sustain_position);
  for (auto& job : voices_.slots) {
    if (!job) continue;
    Voice& voice = job->voice;
    // Held or latched keys keep their dampers up, whatever the pedal position.
    const bool kept_up = voice.held || voice.sostenuto_latched;
    // Several keys can land in one call, and each schedules its own thump.
    if (settle_damper(voice, kept_up ? 0.0f : pressure)) action_.schedule_damper_thump();
  }
}

void Engine::set_sustain_pedal(bool down) {
  // Down maps to position 1, which gives pressure 0 (dampers lifted); up maps to 0, which gives
  // full pressure.
  pedals_.sustain_position = down ? 1.0f : 0.0f;
  settle_every_damper();
}

void Engine::set_sustain_pedal_position(float position) {
  pedals_.sustain_position = core::clamp_or_low(position, 0.0f, 1.0f);
  settle_every_damper();
}

void Engine::set_sostenuto_pedal(bool down) {
  // Without this check, a repeated press would latch keys that became held after the first press.
  if (down == pedals_.sostenuto_down) return;
  pedals_.sostenuto_down = down;
  for (auto& job : voices_.slots) {
    // On press, only keys held at this moment latch; on release, `down` is false, which clears
    // every latch.
    if (job) job->voice.sostenuto_latched = down && job->voice.held;
  }
  settle_every_damper();
}

void Engine::set_soft_pedal(bool down) { pedals_.soft_down = down; }

void Engine::silence_all() {
  for (auto& job : voices_.slots) {
    if (!job) continue;
    Voice& voice = job->voice;
    voice.held = false;
    voice.sostenuto_latched = false;
    // Keys without strings still lose their held and latch flags; pedal state is not touched.
    if (voice.strings) {
      voice.strings->silence();
      voice.strings->set_damper_pressure(1.0f);
    }
  }
}

// ---- Settings ------------------------------------------------------------------------------

namespace {

// Calls `change(group, key_index)` for every voice that has strings.
template <class Change>
void for_each_group(VoiceSlots& voices, Change&& change) {
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    auto& job = voices.slots[key];
    // Empty slots (jobs out) and keys without strings are skipped, so a setting misses a voice
    // whose job is held by a worker.
    if (job && job->voice.strings) change(job->voice, *job->voice.strings, key);
  }
}

}  // namespace

void Engine::set_damping(float damping) {
  for_each_group(voices_, [&](Voice&, core::UnisonGroup& group, std::size_t) { group.set_damping(damping); });
}

void Engine::set_sustain(float sustain) {
  for_each_group(voices_, [&](Voice&, core::UnisonGroup& group, std::size_t) { group.set_sustain(sustain); });
}

void Engine::set_action_noise_gain(float gain) { action_.set_gain(core::clamp_or_low(gain, 0.0f, 8.0f)); }

void Engine::set_phantom_gain(float gain) {
  for_each_group(voices_, [&](Voice& voice, core::UnisonGroup&, std::size_t key) {
    // Phantom partials belong to the long bass strings: full up to MIDI 45, none from 76.
    const int midi = static_cast<int>(key) + kLowestMidi;
    // Weight w = (76 - midi) / 31, clamped: MIDI 45 gives 1, MIDI 60 about 0.52, MIDI 76 and above
    // 0.
    const float w = core::clamp_or_low(static_cast<float>(76 - midi) / 31.0f, 0.0f, 1.0f);
    // The product is gain * w, capped to [0, 4]. Example: gain 0.2 at MIDI 60 gives about 0.103.
    voice.phantom.set_gain(core::clamp_or_low((gain / 0.1f) * (0.1f * w), 0.0f, 4.0f));
  });
}

void Engine::set_duplex_gain(float gain) {
  for_each_group(voices_, [&](Voice& voice, core::UnisonGroup&, std::size_t key) {
    // Only the treble from middle C has a duplex scale.
    const int midi = static_cast<int>(key) + kLowestMidi;
    // Keys below 60 get 0 on every call, so raising the gain never reaches them.
    const float g = midi >= 60 ? gain : 0.0f;
    voice.duplex.set_gain(core::clamp_or_low(g, 0.0f, 1.0f));
  });
}

void Engine::set_damper_strength(float strength) {
  for_each_group(voices_,
                 [&](Voice&, core::UnisonGroup& group, std::size_t) { group.set_damper_strength(strength); });
}

void Engine::set_room_mix(float mix) { room_.set_mix(core::clamp_or_low(mix, 0.0f, 2.0f)); }

void Engine::set_room_size(float size) { room_.set_size(core::clamp_or_low(size, 0.5f, 2.0f)); }

void Engine::set_room_reverb_seconds(float seconds) {
  room_.set_reverb_seconds(core::clamp_or_low(seconds, 0.1f, 8.0f));
}

void Engine::set_room_treble_reverb_seconds(float seconds) {
  room_.set_treble_reverb_seconds(core::clamp_or_low(seconds, 0.1f, 8.0f));
}

void Engine::set_room_predelay(float milliseconds) {
  room_.set_predelay_milliseconds(core::clamp_or_low(milliseconds, 0.0f, 100.0f));
}

void Engine::set_soundboard_mode(std::size_t index, const core::SoundboardMode& mode) {
  // An index out of range is ignored, so the shared board and the per-key boards are never changed
  // by it.
  if (index >= core::kSoundboardModeCount) return;
  soundboard_.set_mode(index, mode);
  // The same mode goes to the shared soundboard and to each group's own board, keeping them equal.
  for_each_group(voices_, [&](Voice&, core::UnisonGroup& group, std::size_t) { group.board().set_mode(index, mode); });
}

void Engine::set_soundboard_mix_gain(float gain) { soundboard_mix_gain_ = core::clamp_or_low(gain, 0.0f, 2.0f); }

void Engine::set_master_gain(float gain) { master_gain_ = core::clamp_or_low(gain, 0.0f, 4.0f); }

void Engine::set_board_load_gain(float gain) {
  const float g = core::clamp_or_low(gain, 0.0f, 4.0f);
  for_each_group(voices_, [&](Voice&, core::UnisonGroup& group, std::size_t) { group.set_board_load_gain(g); });
}

void Engine::set_tone_band(std::size_t index, float gain_db) {
  // Band indices from kToneBandCount up are ignored instead of failing.
  if (index >= kToneBandCount) return;
  tone_.set_band(index, gain_db);
}

void Engine::set_limiter_threshold(float threshold) {
  limiter_threshold_ = core::clamp_or_low(threshold, 0.3f, 0.99f);
}

void Engine::set_quality(Quality quality) { schedule_.set_quality(quality); }

void Engine::set_velocity_curve(float exponent) {
  velocity_curve_exponent_ = core::clamp_or_low(exponent, kMinVelocityCurveExponent, kMaxVelocityCurveExponent);
}

void Engine::set_local_coupling_gain(float gain) {
  const float g = core::clamp_or_low(gain, 0.0f, 0.95f);
  for_each_group(voices_, [&](Voice&, core::UnisonGroup& group, std::size_t) { group.set_local_coupling_gain(g); });
}

void Engine::set_key_local_coupling_gain(int midi, float gain) {
  if (core::UnisonGroup* group = unison_for_midi(midi)) {
    group->set_local_coupling_gain(core::clamp_or_low(gain, 0.0f, 0.95f));
  }
}

void Engine::set_global_coupling_gain(float gain) {
  const float g = core::clamp_or_low(gain, 0.0f, 1.0f);
  for_each_group(voices_, [&](Voice&, core::UnisonGroup& group, std::size_t) { group.set_global_coupling_gain(g); });
}

void Engine::set_string_damping(int midi, std::size_t string_index, float damping) {
  if (core::UnisonGroup* group = unison_for_midi(midi)) group->set_string_damping(string_index, damping);
}

void Engine::set_string_sustain(int midi, std::size_t string_index, float sustain) {
  // This index check happens here; the other per-string setters pass the index straight to the
  // group.
  if (string_index >= kMaxStringsPerKey) return;
  if (core::UnisonGroup* group = unison_for_midi(midi)) group->set_string_sustain(string_index, sustain);
}

void Engine::set_string_inharmonicity(int midi, std::size_t string_index, float inharmonicity) {
  if (core::UnisonGroup* group = unison_for_midi(midi)) group->set_string_inharmonicity(string_index, inharmonicity);
}

void Engine::set_string_detune(int midi, std::size_t string_index, float cents) {
  if (core::UnisonGroup* group = unison_for_midi(midi)) group->set_string_detune(string_index, cents);
}

void Engine::set_string_loop_zero_mix(int midi, std::size_t string_index, float zero_mix) {
  if (core::UnisonGroup* group = unison_for_midi(midi)) group->set_string_loop_zero_mix(string_index, zero_mix);
}

void Engine::set_string_strike_position(int midi, std::size_t string_index, float position) {
  if (core::UnisonGroup* group = unison_for_midi(midi)) group->set_string_strike_position(string_index, position);
}

void Engine::set_string_hammer(int midi, std::size_t string_index, const core::HammerConfig& hammer) {
  if (core::UnisonGroup* group = unison_for_midi(midi)) group->set_string_hammer(string_index, hammer);
}

// ---- Lookups -------------------------------------------------------------------------------

Voice* Engine::voice_for_midi(int midi) {
  // The range is checked before the cast to uint8_t, so a negative or large note cannot wrap onto
  // a real key.
  if (!is_piano_midi(midi)) return nullptr;
  auto& job = voices_.slots[key_index_of(static_cast<std::uint8_t>(midi))];
  // A null result also means the key's job is currently out with a worker.
  return job ? &job->voice : nullptr;
}

const Voice* Engine::voice_for_midi(int midi) const {
  if (!is_piano_midi(midi)) return nullptr;
  const auto& job = voices_.slots[key_index_of(static_cast<std::uint8_t>(midi))];
  return job ? &job->voice : nullptr;
}

core::UnisonGroup* Engine::unison_for_midi(int midi) {
  Voice* voice = voice_for_midi(midi);
  // A key whose voice has no strings gives null here, just as a missing voice does.
  return voice != nullptr && voice->strings ? &*voice->strings : nullptr;
}

const core::UnisonGroup* Engine::unison_for_midi(int midi) const {
  const Voice* voice = voice_for_midi(midi);
  return voice != nullptr && voice->strings ? &*voice->strings : nullptr;
}

// The schedule receives each callback's load figure, presumably to decide which voices to compute
// in later blocks.
void Engine::report_load(float load, float buffer_seconds) { schedule_.report_load(load, buffer_seconds); }

}  // namespace velmora::audio
