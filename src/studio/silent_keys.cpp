#include "studio/silent_keys.hpp"

#include <fmt/format.h>

#include "audio/voices.hpp"
#include "core/limits.hpp"
#include "studio/decay.hpp"

namespace velmora::studio {

namespace {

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
    if (voice == nullptr || voice->strings) continue;
    const audio::VoiceBuild build{.sample_rate = engine.sample_rate(),
                                  .tuning = tuning,
                                  .unison_override = std::nullopt,
                                  .decay = decays.for_midi(midi)};
    auto strings = audio::strings_for_key(static_cast<std::size_t>(midi - kLowestMidi), build);
    silent.push_back({static_cast<std::uint8_t>(midi),
                      strings ? std::string("its strings could not be built") : reason_of(strings.error())});
  }
  return silent;
}

std::string silent_key_line(const SilentKey& key) {
  const auto piano_key = params::PianoKey::from_midi(key.midi);
  const std::string name = piano_key ? piano_key->name().to_string() : "off the keyboard";
  return fmt::format("key {} ({}) is silent: {}", key.midi, name, key.reason);
}

}  // namespace velmora::studio
