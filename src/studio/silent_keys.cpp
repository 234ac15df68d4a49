/*
 * Finds the keys whose strings cannot be built and puts the reason into words. Each key's strings
 * are rebuilt with the same build values the engine uses, and each failure is worded by reason_of.
 * One overload checks an existing engine and rebuilds only the voices left without strings. The
 * other rebuilds every key across several threads, for an instrument whose engine is out of reach.
 * silent_key_line turns each result into one line.
 */
#include "studio/silent_keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

#include "audio/voices.hpp"
#include "core/limits.hpp"
#include "studio/decay.hpp"

namespace velmora::studio {

namespace {

// Merges lambdas into one visitor, so std::visit calls the one that takes the active error kind.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::string_view words_of(core::LsiError error) {
  switch (error) {
    case core::LsiError::Shape:
      return "its equations are malformed";
    case core::LsiError::NotFinite:
      return "it meets values that are not finite";
    case core::LsiError::RankDeficient:
      return "its equations do not determine a filter";
    case core::LsiError::Infeasible:
      return "no filter meets its bounds";
    case core::LsiError::NotConverged:
      return "it does not converge";
  }
  // Reached only for a value outside the named cases.
  return "it fails";
}

}  // namespace

std::string reason_of(const core::ParamError& error) {
  using E = core::ParamError;
  return std::visit(
      Overloaded{
          [](const E::SampleRate& e) { return fmt::format("the sample rate {:g} Hz is not usable", e.rate); },
          [](const E::Frequency& e) { return fmt::format("its frequency {:g} Hz is not usable", e.frequency); },
          [](const E::FrequencyOutOfRange& e) {
            return fmt::format("its fundamental {:.1f} Hz is above {:.1f} Hz, the limit at {:g} Hz", e.frequency,
                               e.maximum, e.sample_rate);
          },
          [](const E::NormalisedRange& e) {
            return fmt::format("its {} {:g} is outside 0 to 1", e.name, e.value);
          },
          [](const E::LossDesign& e) {
            return fmt::format("the loss design for its strings at {:.1f} Hz fails: {}", e.frequency,
                               words_of(e.reason));
          },
      },
      error.kind);
}

std::vector<SilentKey> silent_keys(const audio::Engine& engine, const PianoFile& file, const params::Tuning& tuning) {
  std::vector<SilentKey> silent;
  const params::DecayTable decays = decay_table(file);
  for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi) {
    const audio::Voice* voice = engine.voice_for_midi(midi);
    // Keys with no voice are skipped, as are voices that already have strings; only a voice left
    // without strings is looked at.
    if (voice == nullptr || voice->strings) continue;
    const audio::VoiceBuild build{.sample_rate = engine.sample_rate(),
                                  .tuning = tuning,
                                  .unison_override = std::nullopt,
                                  .decay = decays.for_midi(midi)};
    // Key indices count from the lowest piano key, which is index 0.
    auto strings = audio::strings_for_key(static_cast<std::size_t>(midi - kLowestMidi), build);
    // A rebuild that now succeeds still lists the key, since its voice has no strings, but with a
    // general reason.
    silent.push_back({static_cast<std::uint8_t>(midi),
                      strings ? std::string("its strings could not be built") : reason_of(strings.error())});
  }
  return silent;
}

std::vector<SilentKey> silent_keys(const PianoFile& file, const params::Tuning& tuning, core::SampleRate sample_rate) {
  const params::DecayTable decays = decay_table(file);
  std::array<std::optional<std::string>, kKeyCount> reasons{};
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic counter gives each key index to exactly one thread, so each slot of reasons has a
    // single writer and needs no lock.
    for (std::size_t key = next.fetch_add(1); key < kKeyCount; key = next.fetch_add(1)) {
      const audio::VoiceBuild build{.sample_rate = sample_rate,
                                    .tuning = tuning,
                                    .unison_override = std::nullopt,
                                    .decay = decays.for_midi(static_cast<int>(key) + kLowestMidi)};
      try {
        if (auto strings = audio::strings_for_key(key, build); !strings) reasons[key] = reason_of(strings.error());
      } catch (const std::exception& error) {
        reasons[key] = std::string("its strings could not be built: ") + error.what();
      }
    }
  };
  // One thread per processor up to eight, minus the calling thread: 12 processors give 7 helpers,
  // and an unknown count (0) gives none.
  const std::size_t helpers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8) - 1;
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the calling thread does the rest
    }
  }
  work();
  // Clearing the jthreads joins them, which has to happen before reasons is read below.
  threads.clear();
  std::vector<SilentKey> silent;
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    if (reasons[key]) silent.push_back({static_cast<std::uint8_t>(key + kLowestMidi), std::move(*reasons[key])});
  }
  return silent;
}

std::string silent_key_line(const SilentKey& key) {
  const auto piano_key = params::PianoKey::from_midi(key.midi);
  // A number that is not a piano key is named "off the keyboard".
  const std::string name = piano_key ? piano_key->name().to_string() : "off the keyboard";
  return fmt::format("key {} ({}) is silent: {}", key.midi, name, key.reason);
}

}  // namespace velmora::studio
