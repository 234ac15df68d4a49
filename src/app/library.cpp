/*
 * Finds the user's data directory from `XDG_DATA_HOME`, `HOME` or the password database, and makes
 * sure the instrument file exists in the application's folder there. `piano_file_in` creates the
 * file with `O_EXCL`, so one that already exists is returned untouched. It writes the built-in
 * instrument into a new file and deletes the file again if any write or the close fails. A later
 * run therefore finds either a complete file or none. Every error is an `ErrorChain` whose context
 * names the folder or file.
 */
#include "app/library.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "studio/default_instrument.hpp"
#include "studio/error.hpp"

namespace velmora::app::library {
namespace {

namespace fs = std::filesystem;

// Turns an errno value into the system's message through the generic category.
std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::optional<fs::path> home_directory() {
  // Only an absolute `HOME` is used; an empty or relative value falls through to the password
  // database.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return fs::path(home);
  // Scratch space for the entry's strings; if it is too small, `getpwuid_r` fails and no home is
  // known.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // `found` stays null when the user id has no entry, which is checked along with the entry's home
  // being absolute.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::expected<fs::path, live::ErrorChain> user_data_directory() {
  // Same absolute-path rule as for `HOME`, so a relative `XDG_DATA_HOME` is ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') return fs::path(data);
  if (const auto home = home_directory()) return *home / ".local" / "share";
  return std::unexpected(live::ErrorChain("this system names no data folder for the app"));
}

std::expected<fs::path, live::ErrorChain> data_folder() {
  auto directory = user_data_directory();
  if (!directory) return std::unexpected(std::move(directory.error()));
  return *directory / kAppIdentifier;
}

std::expected<fs::path, live::ErrorChain> piano_file_in(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);  // 0777 before the umask
  if (error) {
    return std::unexpected(live::ErrorChain(error.message()).context("could not create " + studio::display_path(folder)));
  }
  const fs::path path = folder / kInstrumentFileName;
  // `O_EXCL` makes creating and checking for an existing file a single step; 0666 is further
  // reduced by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return path;  // the user's own instrument: left as it is
    return std::unexpected(live::ErrorChain(system_text(errno)).context("could not create " + studio::display_path(path)));
  }
  std::string_view text = studio::default_instrument_text();
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    // A write interrupted by a signal is simply retried.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that reports zero bytes has no errno of its own, so it is reported as a full disk.
      const int cause = written < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(path.c_str());  // a partial instrument would fail every later start
      return std::unexpected(live::ErrorChain(system_text(cause)).context("could not write " + studio::display_path(path)));
    }
    // Short writes are allowed: the written bytes are dropped and the rest is written next.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // `close` can report a write failure that surfaced late, so the file is removed then too.
  if (::close(fd) != 0) {
    ::unlink(path.c_str());
    return std::unexpected(live::ErrorChain(system_text(errno)).context("could not write " + studio::display_path(path)));
  }
  return path;
}

}  // namespace velmora::app::library
