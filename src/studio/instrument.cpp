/*
 * Reads instrument text within a fixed size cap, turns it into a PianoFile, and writes one back.
 * read_instrument_text checks the path's type before opening, then checks the opened descriptor
 * again, and reads it through read_bounded. read_instrument_stream reads any descriptor through
 * the same routine. load chains reading and parsing. save renders the text, writes it to a
 * temporary file beside the target and commits it. Each failure becomes a StudioError that carries
 * the path or the name given.
 */
#include "studio/instrument.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::studio {

namespace fs = std::filesystem;

namespace {

std::unexpected<StudioError> io_failure(const fs::path& path, std::error_code source) {
  return std::unexpected(StudioError{StudioError::Io{path, source}});
}
// Takes an errno value and wraps it in the system category.
std::unexpected<StudioError> io_failure(const fs::path& path, int err) {
  return io_failure(path, std::error_code(err, std::system_category()));
}

// Closes a descriptor on every path out of a scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads to the end, but never more than one byte past the cap (which shows that the
// text is too large).
std::expected<std::string, StudioError> read_bounded(int fd, const fs::path& name, std::size_t expected_size) {
  std::string text;
  // The size is only a hint, and it is capped so that a wrong size cannot reserve too much. The
  // extra byte holds the one read past the cap without a reallocation.
  text.reserve(std::min(expected_size, kMaxInstrumentBytes) + 1);
  char buffer[65536];
  for (;;) {
    // The text never exceeds the cap here, because the check below returns first, so room is at
    // least 1. With exactly 16 MiB read, room is 1, and one more byte proves the text too large.
    const std::size_t room = kMaxInstrumentBytes + 1 - text.size();
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(name, errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxInstrumentBytes) return io_failure(name, make_error_code(FileErrc::TooLarge));
  }
  return text;
}

}  // namespace

std::expected<std::string, StudioError> read_instrument_text(const fs::path& path) {
  // Looked at before opening: opening a FIFO waits for a writer, and opening some
  // devices does something.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return io_failure(path, errno);
  if (S_ISDIR(st.st_mode)) return io_failure(path, EISDIR);
  if (!S_ISREG(st.st_mode)) return io_failure(path, make_error_code(FileErrc::NotRegularFile));
  // Non-blocking, in case the path was swapped for a FIFO in the meantime.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return io_failure(path, errno);
  // This checks the file that was actually opened, since the path may have changed after the stat
  // above.
  if (::fstat(fd.get(), &st) != 0) return io_failure(path, errno);
  if (!S_ISREG(st.st_mode)) return io_failure(path, make_error_code(FileErrc::NotRegularFile));
  if (static_cast<std::size_t>(st.st_size) > kMaxInstrumentBytes)
    return io_failure(path, make_error_code(FileErrc::TooLarge));
  // read_bounded still enforces the cap in case the file grows after fstat.
  return read_bounded(fd.get(), path, static_cast<std::size_t>(st.st_size));
}

std::expected<std::string, StudioError> read_instrument_stream(int fd, const fs::path& name) {
  // A stream has no known size, so nothing beyond one byte is reserved up front.
  return read_bounded(fd, name, 0);
}

std::expected<PianoFile, StudioError> parse_instrument(std::string_view text, const fs::path& path) {
  auto file = parse_piano_file(text);
  if (!file) return std::unexpected(StudioError{StudioError::Parse{path, std::move(file.error())}});
  return std::move(*file);
}

std::expected<PianoFile, StudioError> load(const fs::path& path) {
  auto text = read_instrument_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_instrument(*text, path);
}

std::expected<void, StudioError> save(const fs::path& path, const PianoFile& file, Overwrite overwrite) {
  const std::string text = write_piano_file(file);
  // Every write fault is reported against the target path, not the temporary's.
  auto temporary = TemporaryFile::beside(path, overwrite);
  if (!temporary) return io_failure(path, temporary.error());
  if (auto written = temporary->write_all(text); !written) return io_failure(path, written.error());
  if (auto committed = temporary->commit(); !committed) return io_failure(path, committed.error());
  return {};
}

}  // namespace velmora::studio
