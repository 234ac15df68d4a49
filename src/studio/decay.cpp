#include "studio/decay.hpp"

#include "core/limits.hpp"
#include "params/piano_key.hpp"

namespace velmora::studio {

params::DecayTable table_of(std::span<const KeyDecayBlock> blocks) {
  params::DecayTable table;
  for (const KeyDecayBlock& block : blocks) {
    const core::PartialLoss slow = params::decay::partial_rates(block.harmonics, block.slow_db_s);
    if (slow.is_none()) continue;

    params::KeyDecay decay;
    decay.slow = slow;
    decay.prompt = params::decay::partial_rates(block.harmonics, block.prompt_db_s);
    decay.aftersound.load_spread = block.load_spread.value_or(1.0f);
    decay.aftersound.polarisation_load = block.polarisation_load.value_or(0.2f);
    decay.aftersound.polarisation_strike_share = block.polarisation_strike_share.value_or(0.1f);
    // Drops count only when every listed harmonic has one.
    if (block.drop_db.size() == block.harmonics.size()) {
      decay.aftersound.drops_db = params::decay::partial_drops(block.harmonics, block.drop_db);
    }

    if (const auto key = params::PianoKey::from_midi(block.midi)) table.set(*key, decay);
  }
  return table;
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
