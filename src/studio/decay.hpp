#pragma once
// Designed decay tables from an instrument's measured decay blocks.
//
// A measured key decays in two stages, a prompt stage while its strings still move
// together and load the bridge hard, and a slow aftersound once they have drifted
// apart. The file lists the rates of both stages at a few measured harmonics; the
// table reads them off as rates of partials 1..8 (see params::decay) together with the
// aftersound data, one optional entry per key. A key with an entry takes its loop
// losses from the table, so the live state leaves its damping, sustain and loop zero
// mix alone and sends no commands for them.
#include <cstdint>
#include <span>

#include "live/studio_command.hpp"
#include "params/decay.hpp"
#include "studio/edit.hpp"
#include "studio/format.hpp"

namespace velmora::studio {

// The designed decay table of a list of blocks. A block whose slow rates are all
// unusable (none positive and finite) is skipped; a block for a key off the keyboard
// changes nothing; a later block for a key replaces an earlier one.
params::DecayTable table_of(std::span<const KeyDecayBlock> blocks);

// The block whose values fill key `midi`'s slot in table_of(blocks): the last block
// for that key with usable slow rates; nothing when the slot stays empty.
const KeyDecayBlock* block_in_force(std::span<const KeyDecayBlock> blocks, int midi);

// table_of of the file's "decay" list.
params::DecayTable decay_table(const PianoFile& file);

// True when the table has a designed decay for key `midi` (false off the keyboard).
bool overrides_designed_loss(const params::DecayTable& table, int midi);

// The string parameters owned by a designed decay: damping, sustain, loop zero mix.
bool is_loss_parameter(StringParameter parameter);
// The commands that carry those parameters.
bool is_loss_command(const live::StudioCommand& command);

}  // namespace velmora::studio
