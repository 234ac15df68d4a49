/*
 * Builds designed decay tables from the instrument file's decay blocks. table_of turns each usable
 * block into a KeyDecay through params::decay, and block_in_force finds, by the same rule, which
 * block ended up in a key's slot. The remaining helpers tell which keys a designed decay covers
 * and which string parameters and commands it takes over.
 */
#include "studio/decay.hpp"

#include "core/limits.hpp"
#include "params/piano_key.hpp"

namespace velmora::studio {
namespace {

// The slow rates of a block; a block without any usable one designs nothing.
core::PartialLoss slow_rates(const KeyDecayBlock& block) {
  return params::decay::partial_rates(block.harmonics, block.slow_db_s);
}

}  // namespace

params::DecayTable table_of(std::span<const KeyDecayBlock> blocks) {
  params::DecayTable table;
  for (const KeyDecayBlock& block : blocks) {
    const core::PartialLoss slow = slow_rates(block);
    if (slow.is_none()) continue;

    params::KeyDecay decay;
    decay.slow = slow;
    decay.prompt = params::decay::partial_rates(block.harmonics, block.prompt_db_s);
    // Aftersound values the block leaves out fall back to 1.0, 0.2 and 0.1.
    decay.aftersound.load_spread = block.load_spread.value_or(1.0f);
    decay.aftersound.polarisation_load = block.polarisation_load.value_or(0.2f);
    decay.aftersound.polarisation_strike_share = block.polarisation_strike_share.value_or(0.1f);
    // Drops count only when every listed harmonic has one.
    if (block.drop_db.size() == block.harmonics.size()) {
      // Drops are read only when their count equals the harmonic count, so each drop pairs with
      // its harmonic.
      decay.aftersound.drops_db = params::decay::partial_drops(block.harmonics, block.drop_db);
    }

    // set replaces any earlier entry for the key, so the last usable block wins; a block whose
    // MIDI number is off the keyboard is dropped here.
    if (const auto key = params::PianoKey::from_midi(block.midi)) table.set(*key, decay);
  }
  return table;
}

const KeyDecayBlock* block_in_force(std::span<const KeyDecayBlock> blocks, int midi) {
  if (!is_piano_midi(midi)) return nullptr;
  // Scanning from the end with the same usability test as table_of gives exactly the block that
  // table_of left in the slot.
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    if (it->midi == midi && !slow_rates(*it).is_none()) return &*it;
  }
  return nullptr;
}

params::DecayTable decay_table(const PianoFile& file) { return table_of(file.decay); }

bool overrides_designed_loss(const params::DecayTable& table, int midi) {
  return table.for_midi(midi).has_value();
}

bool is_loss_parameter(StringParameter parameter) {
  return parameter == StringParameter::Damping || parameter == StringParameter::Sustain ||
         parameter == StringParameter::LoopZeroMix;
}

bool is_loss_command(const live::StudioCommand& command) {
  return command.holds<live::StudioCommand::SetStringDamping>() ||
         command.holds<live::StudioCommand::SetStringSustain>() ||
         command.holds<live::StudioCommand::SetStringLoopZeroMix>();
}

}  // namespace velmora::studio
