// The built `velmora` tool run as a user runs it: arguments, exit status, what it
// prints and which files it leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/special_files.hpp"

namespace velmora::cli {
namespace {

namespace fs = std::filesystem;
using test_support::ProgramResult;
using test_support::ProgramRun;

// Gives each test an empty folder of its own as the tool's working directory, so a test can assert
// through entries() that a refused or help-only run leaves nothing behind.
class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name keep runs apart: process 4242 running
    // VersionAndMissingCommand works in velmora-tool-4242-VersionAndMissingCommand under the
    // temporary directory.
    folder_ =
        fs::temp_directory_path() / ("velmora-tool-" + std::to_string(::getpid()) + "-" + std::string(info->name()));
    // Clearing first means a folder left by an earlier run with the same name cannot put stray
    // files into entries().
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs the tool in the test's folder.
  ProgramResult velmora(std::vector<std::string> args, ProgramRun run = {}) const {
    // The arguments are moved into the run, and the folder is filled in only when the caller gave
    // no directory, so relative names such as note.wav resolve inside the test's folder.
    run.args = std::move(args);
    if (run.directory.empty()) run.directory = folder_;
    return test_support::run_program(VELMORA_BINARY, run);
  }
  void write_text(const std::string& name, const std::string& text) const {
    // Binary mode writes the bytes unchanged, such as the \xFC byte of the Latin-1 case. The
    // temporary stream closes at the end of the statement, so the file is complete before the tool
    // runs.
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  // Names come in directory-iterator order, which is unspecified, so callers compare against at
  // most one expected name or check each name on its own.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path folder_;
};

// Each help form must exit with 0, print nothing on standard error, mention every listed word on
// standard output and create no file.
TEST_F(Tool, HelpOfEveryCommandPrintsUsageAndWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> mentions;  // in the help text
  };
  const std::vector<Case> cases{
      {{"--help"}, {"Usage: velmora", "render", "demo", "check", "export-default", "serve", "--version"}},
      {{"-h"}, {"Usage: velmora"}},
      {{"help"}, {"Usage: velmora", "render"}},
      {{"help", "render"}, {"Usage: velmora render", "--note", "--release"}},
      {{"render", "--help"},
       {"Usage: velmora render", "--note", "--chord", "--all-keys", "default 0.8", "0 to 1", "at most 120",
        "default: held to the end", "8000 to 384000", "default 48000", ".wav or .flac"}},
      {{"render", "--note", "C4", "-h"}, {"Usage: velmora render"}},
      {{"demo", "--help"}, {"Usage: velmora demo", "--out"}},
      {{"check", "--help"}, {"Usage: velmora check"}},
      {{"export-default", "--help"}, {"Usage: velmora export-default"}},
      {{"serve", "--help"}, {"Usage: velmora serve", "--instrument", "--port", "7879", "Ctrl-C"}},
  };
  for (const Case& c : cases) {
    const ProgramResult r = velmora(c.args);
    // A label made of the first two arguments for failure messages; for example, {"render",
    // "--note", "C4", "-h"} gives "render --note".
    const std::string command = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    EXPECT_EQ(r.err, "") << command;
    for (const std::string& word : c.mentions)
      EXPECT_NE(r.out.find(word), std::string::npos) << command << ": " << word;
    // The message after << is evaluated only when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(entries().empty()) << command << " wrote " << entries().front();
  }
}

TEST_F(Tool, VersionAndMissingCommand) {
  const ProgramResult version = velmora({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("velmora ")) << version.out;

  const ProgramResult none = velmora({});
  // Usage errors exit with 2, which keeps them apart from the 1 that later tests expect when the
  // arguments are fine but the work fails.
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.err.starts_with("velmora: needs a command\n")) << none.err;
  // Unlike the one-line usage errors below, a missing command also prints the usage text, and that
  // text also goes to standard error.
  EXPECT_NE(none.err.find("Usage: velmora"), std::string::npos) << none.err;
  EXPECT_EQ(none.out, "");
}

TEST_F(Tool, UsageErrorsAreOneLineNamingTheArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases{
      {{"render", "--note", "--seconds", "1"}, "velmora: --note: needs a value"},
      {{"render", "--note", "C4", "--velocity"}, "velmora: --velocity: needs a value"},
      {{"render", "--note", "C4", "--loud"}, "velmora: --loud: unknown option for render"},
      {{"render", "--note", "C4", "--release", "-1"}, "velmora: --release: expected seconds from 0, got \"-1\""},
      {{"check"}, "velmora: check: needs an instrument file"},
      {{"check", "a", "b"}, "velmora: b: unexpected argument for check"},
      {{"serve", "--port", "65536"}, "velmora: --port: expected a port number from 0 to 65535, got \"65536\""},
      {{"paly"}, "velmora: paly: unknown command (render, demo, check, export-default, serve, play, midi, measure, help)"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = velmora(c.args);
    EXPECT_EQ(r.status, 2) << c.line;
    // The whole of standard error is compared, so any second line, such as the usage text, would
    // fail the case.
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(entries().empty()) << c.line;
  }
}

// Instrument input is read with bounds: no waiting on a FIFO, no endless device, no
// text beyond 16 MiB; each refused quickly with one clear line, in little memory.
TEST_F(Tool, InstrumentInputIsBounded) {
  // Reading a FIFO that has no writer would block; the 60 s time limit below turns such a wait
  // into timed_out instead of a hung test.
  ASSERT_TRUE(test_support::make_special(test_support::SpecialKind::Fifo, folder_ / "fifo.piano.json"));
  write_text("huge.piano.json", "{}");
  // 16 << 20 is 16777216 bytes, so the file is one byte past the 16 MiB limit; the resize pads the
  // two-byte text with zero bytes.
  fs::resize_file(folder_ / "huge.piano.json", (std::size_t{16} << 20) + 1);
  struct Case {
    std::string input;
    std::string reason;
    // When set, the tool's standard input comes from this path; the "-" case reads /dev/zero
    // through standard input, which never ends.
    std::optional<fs::path> standard_input;
  };
  const std::vector<Case> cases{
      {"fifo.piano.json", "could not access fifo.piano.json: not a regular file", {}},
      {"/dev/zero", "could not access /dev/zero: not a regular file", {}},
      {"huge.piano.json",
       "could not access huge.piano.json: larger than 16 MiB, the most an instrument file may hold",
       {}},
      {"-", "could not access standard input: larger than 16 MiB, the most an instrument file may hold",
       fs::path("/dev/zero")},
  };
  for (const Case& c : cases) {
    // Both check and render read the instrument, so each input must be refused in the same way by
    // both commands.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"check", c.input},
          {"render", "--note", "C4", "--seconds", "0.1", "--instrument", c.input, "--out", "x.wav"}}) {
      ProgramRun run;
      run.input_file = c.standard_input;
      run.time_limit = std::chrono::seconds(60);
      const ProgramResult r = velmora(args, run);
      EXPECT_FALSE(r.timed_out) << args[0] << " " << c.input;
      EXPECT_EQ(r.status, 1) << args[0] << " " << c.input;
      EXPECT_EQ(r.err, "velmora: " + c.reason + "\n");
      // Far below what reading without a bound takes (gigabytes); room for sanitizers.
      EXPECT_LT(r.max_resident_kib, 512 * 1024) << args[0] << " " << c.input;
      // A refused render must not leave even an empty output file.
      EXPECT_FALSE(fs::exists(folder_ / "x.wav"));
    }
  }
}

TEST_F(Tool, InstrumentFromStandardInputAndTextFaultsWithTheirPosition) {
  // With no file name, export-default writes the instrument to standard output, which is then fed
  // back to check through standard input.
  const ProgramResult exported = velmora({"export-default"});
  ASSERT_EQ(exported.status, 0);
  ProgramRun piped;
  piped.input = exported.out;
  const ProgramResult checked = velmora({"check", "-"}, piped);
  EXPECT_EQ(checked.status, 0) << checked.err;

  // Column 14 is the \xFC byte: two spaces, "name":, a space and the opening quote fill columns 1
  // to 11, and F and l fill 12 and 13.
  write_text("latin1.piano.json", "{\n  \"name\": \"Fl\xFCgel\"\n}");
  const ProgramResult latin1 = velmora({"check", "latin1.piano.json"});
  EXPECT_EQ(latin1.status, 1);
  EXPECT_EQ(latin1.err,
            "velmora: latin1.piano.json is not a valid .piano.json file: invalid UTF-8 at line 2 column 14\n");
}

// Writing an instrument file never replaces what is not a regular file.
TEST_F(Tool, ExportDefaultLeavesNodesAlone) {
  for (const auto kind : test_support::kSpecialKinds) {
    // The name is node- followed by the first character of the kind's name.
    const std::string name = std::string("node-") + test_support::to_string(kind)[0];
    if (!test_support::make_special(kind, folder_ / name)) continue;  // no privilege for device nodes
    const ProgramResult r = velmora({"export-default", name});
    EXPECT_EQ(r.status, 1) << test_support::to_string(kind);
    EXPECT_EQ(r.err, "velmora: could not access " + name + ": not a regular file\n");
    // The node must still be of the same kind, which shows the tool did not replace it with a
    // regular file.
    EXPECT_EQ(test_support::special_kind(folder_ / name), kind);
  }
  // No other file may be left next to the nodes, such as a partly written temporary file.
  for (const std::string& name : entries()) EXPECT_TRUE(name.starts_with("node-")) << name;
}

// Reads a whole file as raw bytes, so the comparisons below see exactly what the tool left.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An existing file is replaced only with --force (-f); the refusal comes before any
// rendering and leaves the file as it was.
TEST_F(Tool, ExistingFilesAreReplacedOnlyWithForce) {
  struct Case {
    std::vector<std::string> args;  // writes `target`
    std::string target;
  };
  const std::vector<Case> cases{
      {{"render", "--note", "A0", "--seconds", "0.05"}, "note.wav"},
      {{"render", "--chord", "60,64", "--seconds", "0.05", "--out", "c.flac"}, "c.flac"},
      {{"export-default", "mine.piano.json"}, "mine.piano.json"},
  };
  for (const Case& c : cases) {
    // The sentinel text shows whether the tool touched the file.
    write_text(c.target, "precious");
    const ProgramResult refused = velmora(c.args);
    EXPECT_EQ(refused.status, 1) << c.target;
    EXPECT_EQ(refused.err, "velmora: " + c.target + " exists; give --force (-f) to replace it\n");
    EXPECT_EQ(read_text(folder_ / c.target), "precious");
    // Both spellings are tried; the sentinel is written back after each one so that the next
    // spelling also meets an existing file.
    for (const char* force : {"--force", "-f"}) {
      std::vector<std::string> args = c.args;
      args.push_back(force);
      const ProgramResult replaced = velmora(args);
      EXPECT_EQ(replaced.status, 0) << c.target << " " << force << ": " << replaced.err;
      EXPECT_NE(read_text(folder_ / c.target), "precious");
      write_text(c.target, "precious");
    }
    // Removing the target keeps it out of the next case's folder.
    fs::remove(folder_ / c.target);
  }
  // The demo is refused before it renders.
  write_text("demo.wav", "precious");
  // demo with no arguments writes demo.wav, so an existing demo.wav must stop it before any
  // rendering.
  const ProgramResult demo = velmora({"demo"});
  EXPECT_EQ(demo.status, 1);
  EXPECT_EQ(demo.err, "velmora: demo.wav exists; give --force (-f) to replace it\n");
  EXPECT_EQ(read_text(folder_ / "demo.wav"), "precious");
}

// Where the sound cannot go is found before a long render starts, not after it.
TEST_F(Tool, OutputIsCheckedBeforeRendering) {
  // A folder whose name ends in .wav, so the extension alone does not make it a target that can be
  // written.
  fs::create_directory(folder_ / "folder.wav");
  struct Case {
    std::string out;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"missing/x.wav", "cannot write missing/x.wav: the folder missing does not exist"},
      {"folder.wav", "cannot write folder.wav: it is a folder"},
  };
  for (const Case& c : cases) {
    // Two minutes of every key at once would take minutes to render.
    const ProgramResult r = velmora({"render", "--all-keys", "--seconds", "120", "--out", c.out});
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.err, "velmora: " + c.reason + "\n");
    // Finishing in under 20 s shows that the refusal came before the render started.
    EXPECT_LT(r.seconds, 20.0) << c.out;
  }
  // Only the prepared folder remains: the tool created neither missing/ nor any output.
  EXPECT_EQ(entries(), std::vector<std::string>{"folder.wav"});
}

TEST_F(Tool, SoundIsNeverWrittenOverANode) {
  for (const auto kind : test_support::kSpecialKinds) {
    const std::string name = std::string("node-") + test_support::to_string(kind)[0] + ".wav";
    if (!test_support::make_special(kind, folder_ / name)) continue;  // no privilege for device nodes
    // Even --force may not replace a node: both runs fail in the same way and leave the node's
    // kind unchanged.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--force"}}) {
      std::vector<std::string> args{"render", "--note", "C4", "--seconds", "0.05", "--out", name};
      args.insert(args.end(), extra.begin(), extra.end());
      const ProgramResult r = velmora(args);
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(r.err, "velmora: cannot write " + name + ": not a regular file\n");
      EXPECT_EQ(test_support::special_kind(folder_ / name), kind);
    }
  }
  for (const std::string& name : entries()) EXPECT_TRUE(name.starts_with("node-")) << name;
}

// What a render tells the user: the build apart from the rendering, where the sound
// went, and why it may be silent.
TEST_F(Tool, RenderReportsBuildRenderingAndSilence) {
  // Without --out, --note renders to note.wav and --chord renders to chord.wav, as the targets of
  // the first three cases show; each file is removed after its case.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // each on standard error
    std::string target;
  };
  const std::vector<Case> cases{
      {{"render", "--note", "A4", "--seconds", "0.25"},
       {"velmora: instrument built in ", "velmora: rendered 0.250 s of sound in ",
        "velmora: wrote note.wav: 0.2 s, 48000 Hz, f32\n"},
       "note.wav"},
      {{"render", "--chord", "60,64", "--seconds", "0.5", "--format", "s16", "--sample-rate", "44100"},
       {"velmora: wrote chord.wav: 0.5 s, 44100 Hz, s16\n"},
       "chord.wav"},
      {{"render", "--chord", "60:0,64:0", "--seconds", "0.1"},
       {"velmora: warning: every key is pressed with velocity 0, so nothing is struck\n",
        "velmora: warning: the sound is silent\n", "velmora: wrote chord.wav"},
       "chord.wav"},
      // A fundamental above a third of the sample rate cannot be built.
      {{"render", "--note", "C8", "--seconds", "0.1", "--sample-rate", "8000", "--out", "c8.wav"},
       {"velmora: key 108 (C8) is silent: its fundamental ", " Hz is above 2666.7 Hz, the limit at 8000 Hz\n",
        "velmora: key 101 (F7) is silent: ",
        "velmora: warning: every struck key is silent, so the sound will be nearly silent\n", "velmora: wrote c8.wav"},
       "c8.wav"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = velmora(c.args);
    EXPECT_EQ(r.status, 0) << c.target << ": " << r.err;
    // Each expected line is a fragment searched for anywhere in standard error, so the timings
    // after "built in " and "in " need not match.
    for (const std::string& line : c.lines) EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    // No case may name key 100 as silent; together with F7 (key 101) being named at 8000 Hz, this
    // pins the cut-off between keys 100 and 101.
    EXPECT_EQ(r.err.find("key 100 "), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(folder_ / c.target)) << c.target;
    fs::remove(folder_ / c.target);
  }
}

// `check` names, with line and column, everything in a file that loads but will not do
// what it seems to; only --strict turns warnings into a failure.
TEST_F(Tool, CheckWarnsWithLineAndColumn) {
  // Every line of this file holds something that loads without error but misleads. Positions are
  // line:column; for example, 2:16 is the opening quote of "dampng", after two spaces,
  // "defaults":, a space and {.
  write_text("w.piano.json",
             "{\n"
             "  \"defaults\": {\"dampng\": 0.5, \"sustain\": 0.9},\n"
             "  \"strings\": [\n"
             "    {\"midi\": 60, \"string_index\": 0, \"sustain\": 2, \"hammer\": {\"mass\": -1}},\n"
             "    {\"midi\": 5, \"string_index\": 0},\n"
             "    {\"midi\": 60, \"string_index\": 99},\n"
             "    {\"midi\": 60, \"string_index\": 0, \"damping\": 0.5}\n"
             "  ],\n"
             "  \"groups\": [{\"name\": \"g\", \"strings\": [{\"midi\": 200, \"string_index\": 0}]}],\n"
             "  \"instrument\": {\"master_gain\": 9, \"room_szie\": 1},\n"
             "  \"decay\": [\n"
             "    {\"midi\": 60, \"harmonics\": [1, 2], \"prompt_db_s\": [1, 2], \"slow_db_s\": [1]},\n"
             "    {\"midi\": 62, \"harmonics\": [1], \"prompt_db_s\": [1], \"slow_db_s\": [1]},\n"
             "    {\"midi\": 62, \"harmonics\": [1], \"prompt_db_s\": [1, 2], \"slow_db_s\": [2]},\n"
             "    {\"midi\": 7, \"harmonics\": [1], \"prompt_db_s\": [1], \"slow_db_s\": [0]},\n"
             "    {\"midi\": 64, \"harmonics\": [1], \"prompt_db_s\": [1], \"slow_db_s\": [-3]}\n"
             "  ]\n"
             "}\n");
  // Warnings appear in file order, one per line, on standard output.
  const std::vector<std::string> expected{
      "w.piano.json:2:16: warning: unknown key `dampng` is ignored; did you mean `damping`?",
      "w.piano.json:2:31: warning: `sustain` of the defaults never applies: only detune_cents, strike_position and "
      "hammer of the defaults reach the strings",
      "w.piano.json:4:48: warning: `sustain` 2 is above 1: it will be clamped to 1",
      "w.piano.json:4:70: warning: `mass` -1 is below 0.0001: it will be clamped to 0.0001",
      "w.piano.json:5:14: warning: a string override names key 5, which is not on the keyboard (21 to 108): it "
      "never applies",
      "w.piano.json:6:34: warning: a string override names string 99 of key 60 (C4), which has 3 strings (0 to 2): "
      "it never applies",
      "w.piano.json:7:5: warning: a second override of key 60 (C4) string 0 never applies: only the first, at line "
      "4, does",
      "w.piano.json:9:49: warning: group \"g\" names key 200, which is not on the keyboard (21 to 108): it never "
      "applies",
      "w.piano.json:10:33: warning: `master_gain` 9 is above 4: it will be clamped to 4",
      "w.piano.json:10:36: warning: unknown key `room_szie` is ignored; did you mean `room_size`?",
      "w.piano.json:12:75: warning: the decay block for key 60 (C4) is dropped: slow_db_s has 1 values for 2 "
      "harmonics",
      "w.piano.json:13:5: warning: the decay block for key 62 (D4) never applies: the one at line 14 replaces it",
      "w.piano.json:14:51: warning: prompt_db_s of the decay block for key 62 (D4) is ignored: it has 2 values for 1 "
      "harmonics",
      "w.piano.json:15:14: warning: the decay block for key 7 never applies: it is not on the keyboard (21 to 108)",
      "w.piano.json:16:69: warning: the decay block for key 64 (E4) is dropped: none of its slow rates is above 0 at "
      "a harmonic above 0",
  };
  const ProgramResult r = velmora({"check", "w.piano.json"});
  // Warnings alone leave the status at 0 and print nothing on standard error.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string lines;
  for (const std::string& line : expected) lines += line + "\n";
  // Of the four string overrides, only the first applies; of the five decay blocks, only the
  // second one for key 62 stays in force. The group is counted even though its one string is off
  // the keyboard. The 15 warnings are the 15 expected lines.
  EXPECT_EQ(r.out, lines + "w.piano.json: 1 strings overridden, 1 groups, 1 decay blocks in force, 15 warnings\n");

  const ProgramResult strict = velmora({"check", "--strict", "w.piano.json"});
  EXPECT_EQ(strict.status, 1);
  // --strict changes only the exit status; the report stays the same.
  EXPECT_EQ(strict.out, r.out);

  // Keys that cannot be built at the sample rate are named, and are warnings too.
  write_text("plain.piano.json", "{\"name\": \"Plain\"}");
  const ProgramResult fine = velmora({"check", "--strict", "plain.piano.json"});
  EXPECT_EQ(fine.status, 0) << fine.out;
  // The summary starts with the instrument's name when the file gives one, and with the file name
  // otherwise, as it does for w.piano.json.
  EXPECT_EQ(fine.out, "Plain: 0 strings overridden, 0 groups, 0 decay blocks in force, 0 warnings\n");
  const ProgramResult low = velmora({"check", "--strict", "--sample-rate", "8000", "plain.piano.json"});
  EXPECT_EQ(low.status, 1);
  EXPECT_NE(low.out.find("plain.piano.json: warning: key 108 (C8) is silent: its fundamental "), std::string::npos)
      << low.out;
  // Eight warnings: the keys that are silent at 8000 Hz run from 101 (F7) to 108 (C8), as the
  // render test shows.
  EXPECT_NE(low.out.find(", 8 warnings\n"), std::string::npos) << low.out;
}

TEST_F(Tool, CheckNamesTheBuiltInInstrumentAndFindsNothingInIt) {
  const ProgramResult exported = velmora({"export-default"});
  ASSERT_EQ(exported.status, 0);
  ProgramRun piped;
  piped.input = exported.out;
  const ProgramResult checked = velmora({"check", "--strict", "-"}, piped);
  EXPECT_EQ(checked.status, 0) << checked.out;
  // The 88 decay blocks are one per key from 21 to 108, and the output of export-default loads
  // with no warnings even under --strict.
  EXPECT_EQ(checked.out, "built-in instrument: 222 strings overridden, 0 groups, 88 decay blocks in force, 0 warnings\n");
}

}  // namespace
}  // namespace velmora::cli
