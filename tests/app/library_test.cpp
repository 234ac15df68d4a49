// The data folder and the user's instrument: where they are, the first run that creates
// them, later runs that leave a saved instrument alone, and folders that cannot be made.
#include "app/library.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app_support.hpp"
#include "studio/default_instrument.hpp"

namespace velmora::app::library {
namespace {

namespace fs = std::filesystem;
using testing::ScopedVariable;
using testing::ScratchFolder;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Library, TheDataFolderIsTheUsersDataDirectoryWithTheApplicationsIdentifier) {
  struct Case {
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::string expected;
  };
  const Case cases[] = {
      {"/data/ana", "/home/ana", "/data/ana/org.velmora.Velmora"},
      {std::nullopt, "/home/ana", "/home/ana/.local/share/org.velmora.Velmora"},
      {"", "/home/ana", "/home/ana/.local/share/org.velmora.Velmora"},
      // A relative data home is not valid and is ignored.
      {"relative/data", "/home/ana", "/home/ana/.local/share/org.velmora.Velmora"},
  };
  for (const Case& c : cases) {
    const ScopedVariable data("XDG_DATA_HOME", c.xdg_data_home);
    const ScopedVariable home("HOME", c.home);
    const auto folder = data_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error().text();
    EXPECT_EQ(folder->string(), c.expected);
  }
}

TEST(Library, FirstRunCreatesTheFolderAndTheBuiltInInstrumentWithTheUsualPermissions) {
  const ScratchFolder scratch;
  const fs::path folder = scratch.path / "share" / "org.velmora.Velmora";
  const mode_t old_mask = ::umask(022);
  const auto path = piano_file_in(folder);
  ::umask(old_mask);
  ASSERT_TRUE(path.has_value()) << path.error().text();
  EXPECT_EQ(*path, folder / "meu-piano.piano.json");
  EXPECT_EQ(text_of(*path), studio::default_instrument_text());
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(*path).permissions(), fs::perms(0644));
}

TEST(Library, ASavedInstrumentIsNeverOverwritten) {
  const ScratchFolder scratch;
  ASSERT_TRUE(piano_file_in(scratch.path).has_value());
  const fs::path path = scratch.path / "meu-piano.piano.json";
  std::ofstream(path, std::ios::trunc) << "{\"the user's\": \"own instrument\"}";
  for (int run = 0; run < 2; ++run) {
    const auto again = piano_file_in(scratch.path);
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ(text_of(path), "{\"the user's\": \"own instrument\"}");
  }
}

TEST(Library, FoldersAndFilesThatCannotBeMadeAreNamedInTheFailure) {
  // A regular file in the way of the folder, and a folder where nobody, not even root,
  // may create a file.
  const ScratchFolder scratch;
  const fs::path blocker = scratch.path / "a-file";
  std::ofstream(blocker) << "x";
  struct Case {
    fs::path folder;
    std::string outermost;
  };
  const Case cases[] = {
      {blocker / "folder", "could not create " + (blocker / "folder").string()},
      {"/proc/self", "could not create /proc/self/meu-piano.piano.json"},
  };
  for (const Case& c : cases) {
    const auto made = piano_file_in(c.folder);
    ASSERT_FALSE(made.has_value()) << c.folder;
    EXPECT_EQ(made.error().outermost(), c.outermost);
    EXPECT_EQ(made.error().links.size(), 2u) << made.error().text();
  }
}

}  // namespace
}  // namespace velmora::app::library
