#pragma once
// The offline instrument: a private copy of a whole instrument for rendering notes to
// memory.
//
// The copy is set up from an instrument file exactly as the live engine is set up from
// the live state: an offline engine built with the file's designed decay table, then
// every command of the file's live state applied in order. Two commands are treated
// differently: the room mix is left at the offline engine's own value when the file
// does not give one, and a quality command is ignored (an offline render always runs
// every voice that asks). Nothing here touches the live engine.
#include <cstddef>

#include "audio/engine.hpp"
#include "audio/offline.hpp"
#include "core/units.hpp"
#include "live/studio_command.hpp"
#include "params/piano_key.hpp"
#include "studio/format.hpp"

namespace velmora::studio {

// An offline engine holding the instrument of `file`, with no note sounding. The
// voices are built on `build_threads` threads (the result does not depend on it).
audio::OfflineEngine offline_engine(const PianoFile& file, const params::Tuning& tuning,
                                    core::SampleRate sample_rate,
                                    std::size_t build_threads = audio::Engine::kAutomaticBuildThreads);

// Sets an offline engine built for the file's designed decay table (and this tuning
// and rate) to the file's instrument, as `offline_engine` does after building.
void apply_instrument(audio::OfflineEngine& engine, const PianoFile& file, const params::Tuning& tuning,
                      core::SampleRate sample_rate);

// Applies one studio command to an offline engine with the effect it has on the live
// engine; `SetQuality` changes nothing.
void apply_offline(audio::OfflineEngine& engine, const live::StudioCommand& command);

}  // namespace velmora::studio
