#include "studio/instrument.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "studio/utf8.hpp"

namespace velmora::studio {

namespace fs = std::filesystem;

namespace {

class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "velmora-studio-file"; }
  std::string message(int code) const override {
    switch (static_cast<FileErrc>(code)) {
      case FileErrc::NotUtf8:
        return "stream did not contain valid UTF-8";
    }
    return "unknown file error";
  }
};

std::error_code os_error(int err) { return std::error_code(err, std::system_category()); }

std::unexpected<StudioError> io_failure(const fs::path& path, std::error_code source) {
  return std::unexpected(StudioError{StudioError::Io{path, source}});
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
  // Closes now and reports the result (close can report a deferred write error).
  int close_now() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

// Follows symbolic links at `path` (at most 40, like the kernel) so that saving
// replaces the file a link points to rather than the link itself.
fs::path follow_links(const fs::path& path) {
  fs::path current = path;
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) return current;
    fs::path next = fs::read_symlink(current, ec);
    if (ec) return current;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

const std::error_category& file_category() {
  static const FileCategory category;
  return category;
}

std::error_code make_error_code(FileErrc e) { return std::error_code(static_cast<int>(e), file_category()); }

std::expected<PianoFile, StudioError> load(const fs::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return io_failure(path, os_error(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(path, os_error(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) return io_failure(path, make_error_code(FileErrc::NotUtf8));
  auto file = parse_piano_file(text);
  if (!file) return std::unexpected(StudioError{StudioError::Parse{path, std::move(file.error())}});
  return std::move(*file);
}

std::expected<void, StudioError> save(const fs::path& path, const PianoFile& file) {
  const std::string text = write_piano_file(file);
  const fs::path target = follow_links(path);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return io_failure(path, os_error(EISDIR));
  // Renaming over the file needs only the folder's permission. A file that we may not
  // write is refused, as writing it in place would be, rather than silently replaced.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return io_failure(path, os_error(errno));

  // A new file beside the target, with a name no one else uses.
  static std::atomic<unsigned> counter{0};
  // The target's name is shortened in it so that a name near the system's limit of
  // 255 bytes still leaves room for the additions.
  constexpr std::size_t kNameRoom = 200;
  const std::string name = target.filename().string();
  const std::string stem =
      "." + name.substr(0, kNameRoom) + ".tmp-" + std::to_string(::getpid()) + "-";
  fs::path temporary;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temporary = folder / (stem + std::to_string(counter.fetch_add(1)));
    raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return io_failure(path, os_error(errno));
  }
  if (raw < 0) return io_failure(path, os_error(EEXIST));
  Descriptor fd(raw);

  const auto abandon = [&](int err) {
    ::unlink(temporary.c_str());
    return io_failure(path, os_error(err));
  };
  if (!write_all(fd.get(), text)) return abandon(errno);
  if (exists && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) return abandon(errno);
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (fd.close_now() != 0) return abandon(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(errno);

  // Make the rename itself durable. The file is already in place, so a folder that
  // cannot be synced is not a failed save.
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    ::fsync(folder_fd);
    ::close(folder_fd);
  }
  return {};
}

}  // namespace velmora::studio
