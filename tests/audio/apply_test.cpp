// Every engine command, applied once, changes exactly the setting it names.
//
// The test reads everything the engine exposes into a named snapshot before and after
// the command and compares the names whose values changed with the ones the command
// must change (and those it may change as a consequence, such as a string's loop
// delay after its filter changes).
#include "audio/engine.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "audio/command_printing.hpp"
#include "audio/engine_support.hpp"

namespace velmora::audio {
namespace {

using Names = std::set<std::string>;
using Snapshot = std::map<std::string, std::vector<float>>;

// Names are spelt like "k60.held" and "k60.s1.pole"; the name sets in `cases` are built with these
// same helpers, so a spelling change here must hold on both sides.
std::string key_name(int midi, const char* what) { return "k" + std::to_string(midi) + "." + what; }
std::string string_name(int midi, std::size_t s, const char* what) {
  return "k" + std::to_string(midi) + ".s" + std::to_string(s) + "." + what;
}

// Reads every value the engine exposes into a map from name to floats; `f` casts booleans,
// counters and indices to float so that a single map type can hold everything, and any difference
// shows up as a changed name.
Snapshot snapshot(const Engine& e) {
  Snapshot s;
  auto f = [](auto v) { return static_cast<float>(v); };
  s["pedal.sustain"] = {e.pedals().sustain_position};
  s["pedal.sostenuto"] = {f(e.pedals().sostenuto_down)};
  s["pedal.soft"] = {f(e.pedals().soft_down)};
  s["action.gain"] = {e.action().gain()};
  // The next slot goes first and each thump adds four numbers after it, so a strike that moves the
  // slot or fills a thump changes this one name.
  auto& thumps = s["action.thumps"];
  thumps.push_back(f(e.action().next_slot()));
  for (const core::Thump& t : e.action().thumps()) {
    thumps.insert(thumps.end(), {f(t.delay), f(t.elapsed), f(t.length), t.amplitude});
  }
  s["soundboard_mix"] = {e.soundboard_mix_gain()};
  s["master"] = {e.master_gain()};
  s["limiter"] = {e.limiter_threshold()};
  s["velocity_curve"] = {e.velocity_curve_exponent()};
  s["quality"] = {f(e.schedule().quality())};
  s["budget"] = {e.schedule().budget_voices()};
  s["room.mix"] = {e.room().mix()};
  s["room.size"] = {e.room().shape().size};
  s["room.reverb"] = {e.room().shape().reverb_seconds};
  s["room.treble"] = {e.room().shape().treble_reverb_seconds};
  s["room.predelay"] = {f(e.room().predelay_samples())};
  for (std::size_t i = 0; i < kToneBandCount; ++i) s["tone.band" + std::to_string(i)] = {e.tone().gains_db()[i]};
  // Each soundboard mode holds its resonator's two coefficients, its input gain and its bandpass
  // gain.
  for (std::size_t i = 0; i < core::kSoundboardModeCount; ++i) {
    const core::Resonator r = e.soundboard().resonator(i);
    s["board.mode" + std::to_string(i)] = {r.two_r_cos_theta, r.neg_r_squared, r.input_gain,
                                        e.soundboard().bandpass_gain(i)};
  }
  auto& fresh = s["fresh"];
  for (bool b : e.fresh_strikes()) fresh.push_back(f(b));

  // `voice_for_midi` is dereferenced without a check, so every key from kLowestMidi to
  // kHighestMidi must have a voice.
  for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi) {
    const Voice& v = *e.voice_for_midi(midi);
    s[key_name(midi, "held")] = {f(v.held)};
    s[key_name(midi, "latched")] = {f(v.sostenuto_latched)};
    s[key_name(midi, "phantom")] = {v.phantom.gain()};
    s[key_name(midi, "duplex")] = {v.duplex.gain()};
    s[key_name(midi, "level")] = {v.level};
    s[key_name(midi, "pan")] = {v.pan};
    const core::UnisonGroup& g = *v.strings;
    s[key_name(midi, "local")] = {g.local_coupling_gain()};
    s[key_name(midi, "global")] = {g.global_coupling_gain()};
    s[key_name(midi, "board_load_gain")] = {g.board_load_gain()};
    auto& board = s[key_name(midi, "board")];
    for (const core::LoadMode& m : g.board().loads()) {
      board.insert(board.end(), {f(m.board_index), m.weight, m.resonator.two_r_cos_theta, m.resonator.neg_r_squared});
    }
    for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
      const core::PluckedString* p = g.string(i);
      // Empty string slots produce no names, which is why commands aimed at string 3 of key 60 or
      // at the second string of A0 (MIDI 21) change nothing.
      if (p == nullptr) continue;
      // Period, loop delay, strike tap and strike blend share the name "tuning", so commands that
      // move the loop delay as a side effect list "tuning" among the changes they may make.
      s[string_name(midi, i, "tuning")] = {p->period(), p->loop_delay(), f(p->strike_tap()), p->strike_blend()};
      s[string_name(midi, i, "pole")] = {p->loop_filter().pole};
      s[string_name(midi, i, "zero_mix")] = {p->loop_filter().zero_mix};
      s[string_name(midi, i, "dispersion")] = {f(p->dispersion_design().sections), p->dispersion_design().coefficient};
      s[string_name(midi, i, "sustain")] = {p->sustain()};
      s[string_name(midi, i, "strike_position")] = {p->strike_position()};
      const core::ContactSolver& h = p->contact();
      s[string_name(midi, i, "hammer")] = {h.exponent,           h.stiffness_gain,    h.memory_gain,
                                           h.compliance,         h.half_step_seconds, h.speed_per_newton,
                                           h.injection_per_newton, h.bridge_gain,     f(h.max_steps)};
      s[string_name(midi, i, "damper")] = {p->damper_pressure()};
      s[string_name(midi, i, "damper_strength")] = {p->seated_damper_gain()};
      s[string_name(midi, i, "envelope")] = {p->envelope()};
    }
  }
  return s;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Reports names that are new or whose bits differ; a name present only in `before` is never
// reported.
Names changed(const Snapshot& before, const Snapshot& after) {
  Names out;
  for (const auto& [name, value] : after) {
    auto it = before.find(name);
    if (it == before.end() || !same_bits(it->second, value)) out.insert(name);
  }
  return out;
}

// ---- Name sets -----------------------------------------------------------------------------

const Engine& reference() {
  // Built once and shared by the predicates below, which ask it which keys a command reaches; it
  // comes from the same `testing::plain_engine()` that each case starts from.
  static const Engine engine = testing::plain_engine();
  return engine;
}

Names keys_where(const char* what, const std::function<bool(int)>& pick) {
  Names out;
  for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi) {
    if (pick(midi)) out.insert(key_name(midi, what));
  }
  return out;
}
Names every_key(const char* what) {
  return keys_where(what, [](int) { return true; });
}
// Names only the strings the key actually has, according to `string_count_for_midi`.
Names strings_of(int midi, const char* what) {
  Names out;
  for (std::size_t i = 0; i < string_count_for_midi(midi); ++i) out.insert(string_name(midi, i, what));
  return out;
}
Names every_string(const char* what) {
  Names out;
  for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi) out.merge(strings_of(midi, what));
  return out;
}
Names join(std::initializer_list<Names> parts) {
  Names out;
  // Each part is copied first, because `merge` moves nodes out of its argument and the elements of
  // an initializer list are const.
  for (Names part : parts) out.merge(part);
  return out;
}

// `must` lists names that have to change and `may` lists changes that are allowed as consequences;
// `setup` runs before the first snapshot, as when a note must already be held for note off to
// release it.
struct Case {
  std::string label;
  Command command;
  Names must;
  Names may{};
  std::vector<Command> setup{};
};

std::vector<Case> cases() {
  using C = Command;
  const core::HammerConfig hammer{3.0f, 2e9f, 0.01f, 5.0f, 1e-5f};
  const core::SoundboardMode mode5{140.0f, 0.1f, 0.5f, 0.7f};
  return {
      {"note on", C::NoteOn{60, 0.8f},
       join({{"k60.held", "action.thumps", "fresh"}, strings_of(60, "damper"), strings_of(60, "envelope")})},
      {"all notes off", C::AllNotesOff{}, join({{"k60.held"}, strings_of(60, "damper"), strings_of(60, "envelope")}),
       {}, {C::NoteOn{60, 0.8f}}},
      {"damping", C::SetDamping{0.3f}, every_string("pole"), every_string("tuning")},
      {"sustain", C::SetSustain{0.5f}, every_string("sustain")},
      {"note off", C::NoteOff{60}, join({{"k60.held", "action.thumps"}, strings_of(60, "damper")}), {},
       {C::NoteOn{60, 0.8f}}},
      {"sustain pedal", C::SustainPedal{true}, join({{"pedal.sustain"}, every_string("damper")})},
      {"sustain position", C::SustainPedalPosition{0.475f}, join({{"pedal.sustain"}, every_string("damper")})},
      {"sostenuto", C::SostenutoPedal{true}, {"pedal.sostenuto", "k60.latched"}, {}, {C::NoteOn{60, 0.8f}}},
      {"action noise", C::SetActionNoiseGain{1.0f}, {"action.gain"}},
      {"phantom", C::SetPhantomGain{0.2f}, keys_where("phantom", [](int m) { return m < 76; })},
      {"duplex", C::SetDuplexGain{0.5f}, keys_where("duplex", [](int m) {
         // Duplex gain reaches only keys from middle C (60) upward whose duplex reports itself
         // representable, matching the clamp case that leaves key 59 at 0.
         return m >= 60 && reference().voice_for_midi(m)->duplex.representable();
       })},
      {"damper strength", C::SetDamperStrength{0.5f}, every_string("damper_strength")},
      {"room mix", C::SetRoomMix{0.5f}, {"room.mix"}},
      {"room size", C::SetRoomSize{1.5f}, {"room.size"}},
      {"room reverb", C::SetRoomReverbSeconds{3.0f}, {"room.reverb"}},
      {"room treble reverb", C::SetRoomTrebleReverbSeconds{1.0f}, {"room.treble"}},
      {"room predelay", C::SetRoomPredelay{20.0f}, {"room.predelay"}},
      {"soft pedal", C::SoftPedal{true}, {"pedal.soft"}},
      {"soundboard mode", C::SetSoundboardMode{5, mode5},
       join({{"board.mode5"}, keys_where("board", [](int m) {
               // Mode 5 is moved to 140 Hz, and a key's board loads change only where 0.8 times
               // its board fundamental is at most 140 Hz: a 175 Hz fundamental gives 140 and is
               // included, while 200 Hz gives 160 and is not.
               return 0.8f * reference().unison_for_midi(m)->board().fundamental_hz() <= 140.0f;
             })})},
      {"soundboard mix", C::SetSoundboardMixGain{1.0f}, {"soundboard_mix"}},
      {"master", C::SetMasterGain{1.0f}, {"master"}},
      {"board load", C::SetBoardLoadGain{2.0f}, every_key("board_load_gain")},
      {"tone band", C::SetToneBand{3, 6.0f}, {"tone.band3"}},
      {"limiter", C::SetLimiterThreshold{0.5f}, {"limiter"}},
      {"quality", C::SetQuality{Quality::Light}, {"quality", "budget"}},
      {"velocity curve", C::SetVelocityCurve{2.0f}, {"velocity_curve"}},
      {"local coupling", C::SetLocalCouplingGain{0.5f}, every_key("local")},
      {"key local coupling", C::SetKeyLocalCouplingGain{60, 0.5f}, {"k60.local"}},
      {"global coupling", C::SetGlobalCouplingGain{0.5f}, every_key("global")},
      {"string damping", C::SetStringDamping{60, 1, 0.5f}, {"k60.s1.pole"}, {"k60.s1.tuning"}},
      {"string sustain", C::SetStringSustain{60, 1, 0.5f}, {"k60.s1.sustain"}},
      {"string inharmonicity", C::SetStringInharmonicity{60, 1, 0.002f}, {"k60.s1.dispersion"}, {"k60.s1.tuning"}},
      {"string detune", C::SetStringDetune{60, 1, 4.0f}, {"k60.s1.tuning"}},
      {"string zero mix", C::SetStringLoopZeroMix{60, 1, 0.3f}, {"k60.s1.zero_mix"}, {"k60.s1.tuning"}},
      {"string strike position", C::SetStringStrikePosition{60, 1, 0.2f}, {"k60.s1.strike_position"},
       {"k60.s1.tuning"}},
      {"string hammer", C::SetStringHammer{60, 1, hammer}, {"k60.s1.hammer"}},
      // Indices and keys that do not exist change nothing.
      {"tone band 10", C::SetToneBand{10, 6.0f}, {}},
      {"soundboard mode 28", C::SetSoundboardMode{28, mode5}, {}},
      {"note on 109", C::NoteOn{109, 0.8f}, {}},
      {"note off 20", C::NoteOff{20}, {}},
      {"key coupling 109", C::SetKeyLocalCouplingGain{109, 0.5f}, {}},
      {"string damping 20", C::SetStringDamping{20, 0, 0.5f}, {}},
      {"string sustain index 3", C::SetStringSustain{60, 3, 0.5f}, {}},
      {"second string of A0", C::SetStringDetune{21, 1, 4.0f}, {}},
      {"hammer of string 3", C::SetStringHammer{60, 3, hammer}, {}},
  };
}

TEST(EngineApply, EveryCommandChangesExactlyTheSettingItNames) {
  std::set<std::size_t> kinds;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.label);
    kinds.insert(c.command.tag());
    // Each case gets a fresh engine, so nothing one command changes can leak into the next case's
    // snapshot.
    Engine engine = testing::plain_engine();
    for (const Command& command : c.setup) engine.apply(command);
    const Snapshot before = snapshot(engine);
    engine.apply(c.command);
    const Names actual = changed(before, snapshot(engine));
    // The check runs both ways: every required name must change, and every name that changed must
    // be required or allowed.
    for (const std::string& name : c.must) EXPECT_TRUE(actual.contains(name)) << name << " did not change";
    for (const std::string& name : actual) {
      EXPECT_TRUE(c.must.contains(name) || c.may.contains(name)) << name << " changed";
    }
  }
  // Tags are gathered across all cases, so adding a command kind without a case here fails this
  // check.
  EXPECT_EQ(kinds.size(), Command::kKindCount) << "a kind of command has no case";
}

// ---- Clamps ----------------------------------------------------------------------------------

TEST(EngineApply, ValuesAreClampedAsTheCommandsSay) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Clamp {
    std::string label;
    Command command;
    std::function<float(const Engine&)> read;
    float expected;
  };
  auto master = [](const Engine& e) { return e.master_gain(); };
  auto limiter = [](const Engine& e) { return e.limiter_threshold(); };
  auto curve = [](const Engine& e) { return e.velocity_curve_exponent(); };
  auto predelay = [](const Engine& e) { return static_cast<float>(e.room().predelay_samples()); };
  auto local60 = [](const Engine& e) { return e.unison_for_midi(60)->local_coupling_gain(); };
  auto global30 = [](const Engine& e) { return e.unison_for_midi(30)->global_coupling_gain(); };
  auto load90 = [](const Engine& e) { return e.unison_for_midi(90)->board_load_gain(); };
  auto phantom = [](int midi) { return [midi](const Engine& e) { return e.voice_for_midi(midi)->phantom.gain(); }; };
  auto duplex = [](int midi) { return [midi](const Engine& e) { return e.voice_for_midi(midi)->duplex.gain(); }; };
  using C = Command;
  // NaN does not map to one value everywhere: the limiter, the velocity curve and the treble
  // reverb go to their lower bounds (0.3, 0.25, 0.1), while master, tone and coupling go to 0.
  const std::vector<Clamp> clamps = {
      {"master high", C::SetMasterGain{10.0f}, master, 4.0f},
      {"master NaN", C::SetMasterGain{nan}, master, 0.0f},
      {"limiter low", C::SetLimiterThreshold{0.1f}, limiter, 0.3f},
      {"limiter high", C::SetLimiterThreshold{1.5f}, limiter, 0.99f},
      {"limiter NaN", C::SetLimiterThreshold{nan}, limiter, 0.3f},
      {"curve low", C::SetVelocityCurve{0.1f}, curve, 0.25f},
      {"curve high", C::SetVelocityCurve{10.0f}, curve, 6.0f},
      {"curve NaN", C::SetVelocityCurve{nan}, curve, 0.25f},
      {"board mix", C::SetSoundboardMixGain{3.0f}, [](const Engine& e) { return e.soundboard_mix_gain(); }, 2.0f},
      {"action", C::SetActionNoiseGain{9.0f}, [](const Engine& e) { return e.action().gain(); }, 8.0f},
      {"room mix", C::SetRoomMix{3.0f}, [](const Engine& e) { return e.room().mix(); }, 2.0f},
      {"room size", C::SetRoomSize{0.1f}, [](const Engine& e) { return e.room().shape().size; }, 0.5f},
      {"reverb", C::SetRoomReverbSeconds{20.0f}, [](const Engine& e) { return e.room().shape().reverb_seconds; }, 8.0f},
      {"treble reverb NaN", C::SetRoomTrebleReverbSeconds{nan},
       [](const Engine& e) { return e.room().shape().treble_reverb_seconds; }, 0.1f},
      {"predelay 250 ms", C::SetRoomPredelay{250.0f}, predelay, 4800.0f},
      {"predelay -5 ms", C::SetRoomPredelay{-5.0f}, predelay, 0.0f},
      {"tone +30 dB", C::SetToneBand{4, 30.0f}, [](const Engine& e) { return e.tone().gains_db()[4]; }, 24.0f},
      {"tone NaN", C::SetToneBand{4, nan}, [](const Engine& e) { return e.tone().gains_db()[4]; }, 0.0f},
      {"local coupling", C::SetLocalCouplingGain{1.0f}, local60, 0.95f},
      {"key local coupling NaN", C::SetKeyLocalCouplingGain{60, nan}, local60, 0.0f},
      {"global coupling", C::SetGlobalCouplingGain{2.0f}, global30, 1.0f},
      {"board load", C::SetBoardLoadGain{5.0f}, load90, 4.0f},
      {"phantom at 45", C::SetPhantomGain{0.2f}, phantom(45), 0.2f},
      {"phantom at 60", C::SetPhantomGain{0.2f}, phantom(60), 0.2f * 16.0f / 31.0f},
      {"phantom at 76", C::SetPhantomGain{0.2f}, phantom(76), 0.0f},
      {"phantom high", C::SetPhantomGain{100.0f}, phantom(30), 4.0f},
      {"duplex high", C::SetDuplexGain{2.0f}, duplex(70), 1.0f},
      {"duplex below middle C", C::SetDuplexGain{0.5f}, duplex(59), 0.0f},
      {"string sustain", C::SetStringSustain{60, 0, 2.0f},
       [](const Engine& e) { return e.unison_for_midi(60)->string(0)->sustain(); }, 1.0f},
  };
  // Each clamp also starts from a fresh engine and reads its single value back within 1e-6.
  for (const Clamp& c : clamps) {
    Engine engine = testing::plain_engine();
    engine.apply(c.command);
    EXPECT_NEAR(c.read(engine), c.expected, 1e-6f) << c.label;
  }
}

TEST(EngineApply, QualityMovesTheBudgetToTheCeilingOrKeepsItLower) {
  Engine engine = testing::plain_engine();
  // Light caps the budget at 24 voices, and Balanced that follows keeps 24 because it is already
  // under Balanced's ceiling.
  engine.apply(Command::SetQuality{Quality::Light});
  EXPECT_EQ(engine.schedule().budget(), 24u);
  engine.apply(Command::SetQuality{Quality::Balanced});
  EXPECT_EQ(engine.schedule().budget(), 24u);
  // Full raises the budget to 88, and Balanced after Full lowers it to its own ceiling of 48.
  engine.apply(Command::SetQuality{Quality::Full});
  EXPECT_EQ(engine.schedule().budget(), 88u);
  engine.apply(Command::SetQuality{Quality::Balanced});
  EXPECT_EQ(engine.schedule().budget(), 48u);
}

}  // namespace
}  // namespace velmora::audio
