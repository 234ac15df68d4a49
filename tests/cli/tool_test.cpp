// The built `velmora` tool run as a user runs it: arguments, exit status, what it
// prints and which files it leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.hpp"

namespace velmora::cli {
namespace {

namespace fs = std::filesystem;
using test_support::ProgramResult;
using test_support::ProgramRun;

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ =
        fs::temp_directory_path() / ("velmora-tool-" + std::to_string(::getpid()) + "-" + std::string(info->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs the tool in the test's folder.
  ProgramResult velmora(std::vector<std::string> args, ProgramRun run = {}) const {
    run.args = std::move(args);
    if (run.directory.empty()) run.directory = folder_;
    return test_support::run_program(VELMORA_BINARY, run);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path folder_;
};

TEST_F(Tool, HelpOfEveryCommandPrintsUsageAndWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> mentions;  // in the help text
  };
  const std::vector<Case> cases{
      {{"--help"}, {"Usage: velmora", "render", "demo", "check", "export-default", "--version"}},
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
  };
  for (const Case& c : cases) {
    const ProgramResult r = velmora(c.args);
    const std::string command = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    EXPECT_EQ(r.err, "") << command;
    for (const std::string& word : c.mentions)
      EXPECT_NE(r.out.find(word), std::string::npos) << command << ": " << word;
    EXPECT_TRUE(entries().empty()) << command << " wrote " << entries().front();
  }
}

TEST_F(Tool, VersionAndMissingCommand) {
  const ProgramResult version = velmora({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("velmora ")) << version.out;

  const ProgramResult none = velmora({});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.err.starts_with("velmora: needs a command\n")) << none.err;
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
      {{"paly"}, "velmora: paly: unknown command (render, demo, check, export-default, help)"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = velmora(c.args);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(entries().empty()) << c.line;
  }
}

}  // namespace
}  // namespace velmora::cli
