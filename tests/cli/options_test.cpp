/*
 * Checks how parse_command_line turns argument lists into commands. render_of parses a render
 * line, requires it to succeed as a RenderCommand, and returns that command's RenderOptions. The
 * error table requires every refused line to give status 2 and a single line of text that starts
 * with "velmora: " and names the bad argument or command.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/app.hpp"
#include "cli/render.hpp"

namespace velmora::cli {
namespace {

std::expected<ParsedCommand, Stop> parse(std::vector<std::string_view> args) {
  return parse_command_line(args);
}

// Records a failure instead of stopping when the line does not parse or parses to another command.
// It then returns default-built options, so the caller's own value checks fail as well.
RenderOptions render_of(std::vector<std::string_view> args) {
  auto parsed = parse(std::move(args));
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().text);
  if (!parsed) return {};
  // The parsed value is dereferenced to a command pointer, and dynamic_cast gives null when the
  // line parsed to some command other than render.
  const auto* render = dynamic_cast<const RenderCommand*>(parsed->get());
  EXPECT_NE(render, nullptr);
  return render ? render->options() : RenderOptions{};
}

TEST(CliOptions, RenderOfOneNoteTakesDefaultsAndNames) {
  const RenderOptions note = render_of({"render", "--note", "C4"});
  ASSERT_EQ(note.keys.size(), 1u);
  // A note name with no --velocity takes velocity 0.8, and C4 is key 60, just below the 61 given
  // as a plain number further down.
  EXPECT_EQ(note.keys[0], (KeyPress{60, 0.8f}));
  EXPECT_EQ(note.seconds, 4.0);
  EXPECT_FALSE(note.release.has_value());
  EXPECT_EQ(note.sample_rate, 48000);
  EXPECT_EQ(note.threads, 0u);
  EXPECT_EQ(note.format, SampleFormat::Float32);
  EXPECT_EQ(note.out, "note.wav");

  // Every render option is set at once, including --sustain-pedal, which takes no value, so each
  // can be compared with its default above; "s16" maps to SampleFormat::Int16.
  const RenderOptions full = render_of(
      {"render", "--note",        "61",           "--velocity",      "0.5",       "--seconds", "2.5",      "--release",
       "1",      "--sample-rate", "44100",        "--sustain-pedal", "--threads", "7",         "--format", "s16",
       "--out",  "x.flac",        "--instrument", "a.piano.json"});
  EXPECT_EQ(full.keys[0], (KeyPress{61, 0.5f}));
  EXPECT_EQ(full.seconds, 2.5);
  EXPECT_EQ(full.release, 1.0);
  EXPECT_EQ(full.sample_rate, 44100);
  EXPECT_TRUE(full.sustain_pedal);
  EXPECT_EQ(full.threads, 7u);
  EXPECT_EQ(full.format, SampleFormat::Int16);
  EXPECT_EQ(full.out, "x.flac");
  EXPECT_EQ(full.instrument, "a.piano.json");
}

TEST(CliOptions, ChordEntriesCarryTheirOwnVelocities) {
  const RenderOptions chord = render_of({"render", "--velocity", "0.7", "--chord", "48,52:0.6,G3,60:0"});
  // Entries without ":v" take the --velocity value of 0.7, G3 becomes key 55, and an explicit
  // velocity of 0 is accepted and kept.
  const std::vector<KeyPress> expected{{48, 0.7f}, {52, 0.6f}, {55, 0.7f}, {60, 0.0f}};
  EXPECT_EQ(chord.keys, expected);
}

TEST(CliOptions, AllKeysPressesTheWholeKeyboard) {
  const RenderOptions all = render_of({"render", "--all-keys", "--sustain-pedal"});
  // The keyboard's 88 keys run from MIDI 21 to 108, and --all-keys alone satisfies render's need
  // for keys.
  ASSERT_EQ(all.keys.size(), 88u);
  EXPECT_EQ(all.keys.front().midi, 21);
  EXPECT_EQ(all.keys.back().midi, 108);
}

TEST(CliOptions, BadArgumentsNameTheArgument) {
  struct Case {
    std::vector<std::string_view> args;
    std::string starts_with;
  };
  // Each case pairs an argument list with the start of its message after "velmora: ". Key 20 is
  // refused like the name H4, and an option followed directly by another option reports a missing
  // value rather than taking that option as its value.
  const std::vector<Case> cases{
      {{"paly"}, "paly: unknown command"},
      {{"--loud"}, "--loud: unknown option"},
      {{"render"}, "render: give exactly one"},
      {{"render", "--note", "C4", "--chord", "60"}, "render: give exactly one"},
      {{"render", "--note", "H4"}, "--note: expected a piano key"},
      {{"render", "--note", "20"}, "--note: expected a piano key"},
      {{"render", "--note", "C4", "--velocity", "1.5"}, "--velocity: expected a velocity"},
      {{"render", "--note", "C4", "--velocity"}, "--velocity: needs a value"},
      {{"render", "--note", "--seconds", "1"}, "--note: needs a value"},
      {{"render", "--note", "C4", "--seconds", "0"}, "--seconds:"},
      {{"render", "--note", "C4", "--seconds", "nan"}, "--seconds:"},
      {{"render", "--note", "C4", "--release", "-1"}, "--release:"},
      {{"render", "--note", "C4", "--sample-rate", "44.1"}, "--sample-rate:"},
      {{"render", "--note", "C4", "--threads", "-2"}, "--threads:"},
      {{"render", "--note", "C4", "--format", "s24"}, "--format:"},
      {{"render", "--note", "C4", "--out", "x.mp3"}, "--out:"},
      {{"render", "--note", "C4", "--loud"}, "--loud: unknown option"},
      {{"render", "--chord", "60,61:2"}, "--chord: expected a velocity"},
      {{"render", "--chord", "60,,61"}, "--chord: expected a piano key"},
      {{"check"}, "check: needs"},
      {{"check", "a", "b"}, "b: unexpected"},
      {{"export-default", "a", "b"}, "b: unexpected"},
      {{"serve", "--port", "-1"}, "--port: expected a port number"},
      {{"serve", "--port", "80.5"}, "--port: expected a port number"},
      {{"serve", "--port"}, "--port: needs a value"},
      {{"serve", "extra"}, "extra: unexpected"},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.args);
    ASSERT_FALSE(parsed.has_value()) << c.starts_with;
    const std::string& text = parsed.error().text;
    EXPECT_EQ(parsed.error().status, 2) << text;
    EXPECT_TRUE(text.starts_with("velmora: " + c.starts_with)) << text;
    // The first newline must be the last character, so the message is exactly one line ending in a
    // newline.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  }
}

TEST(CliOptions, CheckExportDemoAndServeParse) {
  for (std::vector<std::string_view> args : {std::vector<std::string_view>{"check", "mine.piano.json"},
                                             {"export-default"},
                                             {"export-default", "x.piano.json"},
                                             {"demo", "--out", "d.wav"},
                                             {"serve"},
                                             {"serve", "--port", "0", "--instrument", "mine.piano.json"}}) {
    // Each of these lines must parse, including serve with port 0.
    auto parsed = parse(args);
    EXPECT_TRUE(parsed.has_value()) << args.front() << ": " << (parsed ? "" : parsed.error().text);
  }
}

}  // namespace
}  // namespace velmora::cli
