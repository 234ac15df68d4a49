#pragma once
// Keys that play silently, and why.
//
// A key whose strings cannot be built with the instrument's values (a fundamental the
// sample rate cannot carry, a loss design that does not converge, ...) has a voice
// without strings: it plays nothing, by design, rather than stopping the instrument.
// Whoever builds an engine tells the user about each such key, in the words made here.
#include <cstdint>
#include <string>
#include <vector>

#include "audio/engine.hpp"
#include "core/error.hpp"
#include "core/units.hpp"
#include "params/piano_key.hpp"
#include "studio/format.hpp"

namespace velmora::studio {

struct SilentKey {
  std::uint8_t midi = 0;
  std::string reason;  // "its fundamental 4186.0 Hz is above 2666.7 Hz, the limit at 8000 Hz"
  bool operator==(const SilentKey&) const = default;
};

// The keys of `engine`, built from `file` at `tuning` (its own sample rate), that hold
// no strings, in key order, each with the reason found by building its strings again
// as the engine did. Call it while every voice is home (before the engine is spread
// over workers or handed to the audio thread).
std::vector<SilentKey> silent_keys(const audio::Engine& engine, const PianoFile& file, const params::Tuning& tuning);

// The same for an instrument that is built elsewhere at `sample_rate` (a live session's
// engine runs in its sound callback): every key's strings built once more, the keys
// spread over the processors.
std::vector<SilentKey> silent_keys(const PianoFile& file, const params::Tuning& tuning, core::SampleRate sample_rate);

// The reason in words.
std::string reason_of(const core::ParamError& error);

// "key 23 (B0) is silent: <reason>".
std::string silent_key_line(const SilentKey& key);

}  // namespace velmora::studio
