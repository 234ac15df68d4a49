// Loading and saving instrument files, with the failure texts and the atomic replace.
#include "studio/instrument.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/special_files.hpp"

namespace velmora::studio {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder named from the process id and the test name. The folder
// is removed before use and again after the test.
class InstrumentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              ("velmora-files-" + std::to_string(::getpid()) + "-" + std::string(info->name()));
    // Removing the folder before creating it clears whatever an earlier interrupted run left
    // behind under the same name.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  static std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  // Counts the folder's entries. Tests use this to show that no temporary file is left beside the
  // target after a save.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
  }

  fs::path folder_;
};

// Builds a file with `strings` overrides, all with string index 0 and default parameters.
PianoFile named(const std::string& name, int strings) {
  PianoFile file;
  file.name = name;
  for (int i = 0; i < strings; ++i) {
    // The MIDI number cycles from 21 to 108, so even 200 strings stay within a byte. For example,
    // i = 88 gives 21 again.
    file.strings.push_back(StringOverride{static_cast<std::uint8_t>(21 + i % 88), 0, ParameterOverrides{}});
  }
  return file;
}

TEST_F(InstrumentFiles, SavedFileLoadsBackEqual) {
  const fs::path path = folder_ / "a.piano.json";
  const PianoFile file = named("round trip", 5);
  ASSERT_TRUE(save(path, file).has_value());
  // The file on disk must match write_piano_file byte for byte.
  EXPECT_EQ(read_text(path), write_piano_file(file));
  auto loaded = load(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(*loaded, file);
  EXPECT_EQ(entries(), 1u);  // no temporary file left behind
}

TEST_F(InstrumentFiles, SavesUnderANameNearTheLengthLimit) {
  // 255 bytes is the longest name a folder entry may have.
  const fs::path path = folder_ / (std::string(255 - 11, 'n') + ".piano.json");
  // ".piano.json" is 11 bytes long, so with 244 'n' characters the name is exactly 255 bytes.
  const PianoFile file = named("long name", 1);
  auto saved = save(path, file);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  // The second save must replace an existing file under the same long name.
  ASSERT_TRUE(save(path, file).has_value());  // and replaces it
  auto loaded = load(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(*loaded, file);
  EXPECT_EQ(entries(), 1u);
}

// Io errors say "could not access" followed by the path and the system text. Parse errors name the
// path, the reason and the position.
TEST_F(InstrumentFiles, LoadFailuresNameThePathAndTheReason) {
  const fs::path missing = folder_ / "missing.piano.json";
  auto result = load(missing);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<StudioError::Io>());
  EXPECT_EQ(result.error().message(), "could not access " + missing.string() + ": No such file or directory");

  const fs::path broken = folder_ / "broken.piano.json";
  write_text(broken, "{\n  \"name\": \"x\",\n  \"strings\": [{\"midi\": 300, \"string_index\": 0}]\n}");
  result = load(broken);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<StudioError::Parse>());
  EXPECT_EQ(result.error().message(),
            broken.string() +
                " is not a valid .piano.json file: invalid value: integer `300`, expected an integer 0 to 255 at "
                "line 3 column 24");
  // source_message gives the parser's own text, without the path prefix.
  EXPECT_EQ(result.error().source_message(),
            "invalid value: integer `300`, expected an integer 0 to 255 at line 3 column 24");

  const fs::path syntax = folder_ / "syntax.piano.json";
  write_text(syntax, "{\n  \"name\": \"x\",\n}");
  result = load(syntax);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<StudioError::Parse>());
  EXPECT_EQ(result.error().message(), syntax.string() +
                                          " is not a valid .piano.json file: syntax error while parsing object key - "
                                          "unexpected '}'; expected string literal at line 3 column 1");

  // A byte that is not UTF-8 is shown where it stands, like any other fault.
  const fs::path latin1 = folder_ / "latin1.piano.json";
  write_text(latin1, "{\n  \"name\": \"Fl\xFCgel\"}");
  result = load(latin1);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<StudioError::Parse>());
  EXPECT_EQ(result.error().message(),
            latin1.string() + " is not a valid .piano.json file: invalid UTF-8 at line 2 column 14");

  // Loading a folder gives an Io error, not a Parse error.
  result = load(folder_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "could not access " + folder_.string() + ": Is a directory");

  // A number no 32-bit float can hold would be saved as null and then fail to load
  // where a number is required; it is refused on loading instead.
  const fs::path huge = folder_ / "huge.piano.json";
  // 1e39 starts at column 22, after four spaces, "{", the 14-character quoted key, a colon and a
  // space.
  write_text(huge, "{\n  \"instrument\": {\"soundboard_modes\": [\n    {\"frequency_hz\": 1e39, \"decay_seconds\": 1, "
                   "\"gain\": 1}]}\n}");
  result = load(huge);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<StudioError::Parse>());
  EXPECT_EQ(result.error().message(),
            huge.string() +
                " is not a valid .piano.json file: invalid value: number `1e39`, expected a 32-bit floating-point "
                "number at line 3 column 22");
}

// 3.4e38 is within the 32-bit range, so it is accepted. Saving and loading it again must give back
// an equal file.
TEST_F(InstrumentFiles, LargestFloatsLoadSaveAndLoadAgain) {
  const fs::path path = folder_ / "large.piano.json";
  write_text(path, R"({"instrument": {"soundboard_modes": [{"frequency_hz": 3.4e38, "decay_seconds": 1, "gain": 1}],
                       "master_gain": 3.4e38}})");
  auto loaded = load(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(loaded->instrument.soundboard_modes.at(0).frequency_hz, 3.4e38f);
  ASSERT_TRUE(save(path, *loaded).has_value());
  auto again = load(path);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(*again, *loaded);
}

// The file is made 0640 before the save, and the new file must carry the same mode.
TEST_F(InstrumentFiles, SaveReplacesTheFileAndKeepsItsPermissions) {
  const fs::path path = folder_ / "kept.piano.json";
  write_text(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(save(path, named("new", 2)).has_value());
  EXPECT_EQ(read_text(path), write_piano_file(named("new", 2)));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Masking with 07777 compares the permission, setuid, setgid and sticky bits, and drops the
  // file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(InstrumentFiles, SaveRefusesAFileThatMayNotBeWritten) {
  // Root bypasses permission bits, so the refusal cannot be seen when running as root.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write any file";
  const fs::path path = folder_ / "locked.piano.json";
  write_text(path, "old");
  // The folder itself stays writable, so renaming over the file would still work. The refusal
  // shows that save checks the target file itself.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  auto result = save(path, named("new", 1));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<StudioError::Io>());
  EXPECT_EQ(result.error().message(), "could not access " + path.string() + ": Permission denied");
  EXPECT_EQ(read_text(path), "old");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(InstrumentFiles, SaveFollowsASymbolicLink) {
  const fs::path real = folder_ / "real.piano.json";
  const fs::path link = folder_ / "link.piano.json";
  write_text(real, "old");
  // The link's target is relative, so it resolves inside the same folder.
  fs::create_symlink("real.piano.json", link);
  ASSERT_TRUE(save(link, named("through the link", 1)).has_value());
  // The link is still a link after the save, and the new text lands in the file it points to.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(read_text(real), write_piano_file(named("through the link", 1)));
}

TEST_F(InstrumentFiles, FailedWriteLeavesThePreviousFileIntact) {
  const fs::path path = folder_ / "precious.piano.json";
  const std::string previous = write_piano_file(named("previous", 1));
  write_text(path, previous);

  // Files may grow to 2 KiB only: the new text is far longer, so the write fails
  // part way, as on a full disk.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ is ignored, so a write past RLIMIT_FSIZE fails with EFBIG instead of killing the test
  // process.
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // 200 strings make text far longer than 2048 bytes, so the write must stop part way through.
  small.rlim_cur = 2048;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the signal handler are restored right after save and before any ASSERT. An early
  // return would otherwise leave them in force for later tests.
  auto result = save(path, named("replacement", 200));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<StudioError::Io>());
  // The reason is the system's text for EFBIG. The original file must keep its previous bytes, and
  // no partial temporary file may remain.
  EXPECT_EQ(result.error().message(), "could not access " + path.string() + ": File too large");
  EXPECT_EQ(read_text(path), previous);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(InstrumentFiles, SaveToAFolderOrIntoAMissingFolderFails) {
  const fs::path inner = folder_ / "inner";
  fs::create_directory(inner);
  write_text(inner / "x", "kept");
  auto result = save(inner, named("n", 1));
  ASSERT_FALSE(result.has_value());
  // Saving onto a folder is refused, and the file inside that folder is left untouched.
  EXPECT_EQ(result.error().message(), "could not access " + inner.string() + ": Is a directory");
  EXPECT_EQ(read_text(inner / "x"), "kept");

  const fs::path nowhere = folder_ / "no" / "such" / "x.piano.json";
  result = save(nowhere, named("n", 1));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "could not access " + nowhere.string() + ": No such file or directory");
  // A missing parent gives ENOENT, and save creates none of the missing folders.
  EXPECT_FALSE(fs::exists(folder_ / "no"));
}

// Reading is bounded: what is not a regular file is not opened (a FIFO would wait for a
// writer for ever, a device could feed the reader without end), and more text than an
// instrument file may hold is refused before it is parsed.
TEST_F(InstrumentFiles, LoadReadsOnlyRegularFilesOfBoundedSize) {
  const fs::path fifo = folder_ / "fifo.piano.json";
  ASSERT_TRUE(test_support::make_special(test_support::SpecialKind::Fifo, fifo));
  // Both the FIFO and /dev/zero are refused from their file type alone, before anything is read.
  for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
    auto result = load(path);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().message(), "could not access " + path.string() + ": not a regular file");
  }

  // Sparse: as large as it says, without taking the room.
  const fs::path large = folder_ / "large.piano.json";
  write_text(large, "{}");
  // resize_file extends the file with a hole, so it reports one byte over the limit without using
  // that much disk.
  fs::resize_file(large, kMaxInstrumentBytes + 1);
  auto result = load(large);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "could not access " + large.string() + ": larger than 16 MiB, the most an instrument file may hold");

  // At the limit a file is read (and here refused only for what it holds).
  fs::resize_file(large, kMaxInstrumentBytes);
  // read_instrument_text is used here instead of load, because a file of mostly zero bytes would
  // fail to parse. It must still return all kMaxInstrumentBytes bytes.
  auto text = read_instrument_text(large);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(text->size(), kMaxInstrumentBytes);
}

TEST_F(InstrumentFiles, StreamsAreCutOffAtTheLimit) {
  // /dev/zero never ends, so the read must stop on its own once it passes the limit.
  const int zeros = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zeros, 0);
  // The label "standard input" appears in the message in place of a path. The test closes the
  // descriptor itself after the read.
  auto endless = read_instrument_stream(zeros, "standard input");
  ::close(zeros);
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().message(),
            "could not access standard input: larger than 16 MiB, the most an instrument file may hold");

  // A stream under the limit is returned in full and unchanged.
  const fs::path small = folder_ / "small.piano.json";
  write_text(small, "{\"name\": \"piped\"}");
  const int fd = ::open(small.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto text = read_instrument_stream(fd, "standard input");
  ::close(fd);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{\"name\": \"piped\"}");
}

// Saving renames a new file into place; over a FIFO, a device or a socket that would
// replace the node itself (as root, over /dev/null, the real one). Refused, node intact.
TEST_F(InstrumentFiles, SaveLeavesWhatIsNotARegularFileAlone) {
  for (const auto kind : test_support::kSpecialKinds) {
    SCOPED_TRACE(test_support::to_string(kind));
    // Each node is named "node-" followed by the first letter of its kind's name.
    const fs::path node = folder_ / (std::string("node-") + test_support::to_string(kind)[0]);
    // Kinds that make_special cannot create are skipped.
    if (!test_support::make_special(kind, node)) continue;  // no privilege for device nodes
    const fs::path link = folder_ / "link.piano.json";
    // create_symlink fails if the name already exists, so the link from the previous kind is
    // removed first.
    fs::remove(link);
    fs::create_symlink(node.filename(), link);
    // The node is refused whether it is named directly or reached through the link, and its kind
    // is unchanged afterwards.
    for (const fs::path& target : {node, link}) {
      auto result = save(target, named("n", 1));
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), "could not access " + target.string() + ": not a regular file");
      EXPECT_EQ(test_support::special_kind(node), kind);
    }
  }
  // Only the nodes and the link: no temporary file was left.
  for (const auto& entry : fs::directory_iterator(folder_)) {
    // Only the special nodes and the link may remain in the folder.
    EXPECT_TRUE(entry.path().filename().string().starts_with("node-") || entry.path().filename() == "link.piano.json")
        << entry.path();
  }
}

// A Bind error's message names the address text as given, followed by the system's text for the
// error code.
TEST(StudioErrorText, BindAndPathDisplay) {
  const StudioError bind{StudioError::Bind{"127.0.0.1:7879", std::make_error_code(std::errc::address_in_use)}};
  EXPECT_EQ(bind.message(), "could not start the studio on 127.0.0.1:7879: Address already in use");
  // The byte that is not UTF-8 is shown as the Unicode replacement character, encoded in three
  // bytes, and the rest of the path is kept.
  EXPECT_EQ(display_path(fs::path("/tmp/a\xFF" "b.piano.json")), "/tmp/a\xEF\xBF\xBD" "b.piano.json");
  // A lead byte with nothing after it, at the very end, is replaced in the same way.
  const StudioError io{StudioError::Io{fs::path("x\xC3"), std::make_error_code(std::errc::permission_denied)}};
  EXPECT_EQ(io.message(), "could not access x\xEF\xBF\xBD: Permission denied");
}

}  // namespace
}  // namespace velmora::studio
