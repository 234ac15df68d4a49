#include "studio/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace velmora::studio {

namespace fs = std::filesystem;

namespace {

class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "velmora-studio-file"; }
  std::string message(int code) const override {
    switch (static_cast<FileErrc>(code)) {
      case FileErrc::NotRegularFile:
        return "not a regular file";
      case FileErrc::TooLarge:
        return "larger than 16 MiB, the most an instrument file may hold";
    }
    return "unknown file error";
  }
};

std::error_code os_error(int err) { return std::error_code(err, std::system_category()); }
std::unexpected<std::error_code> failure(int err) { return std::unexpected(os_error(err)); }

fs::path folder_of(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

const std::error_category& file_category() {
  static const FileCategory category;
  return category;
}

std::error_code make_error_code(FileErrc e) { return std::error_code(static_cast<int>(e), file_category()); }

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

std::expected<void, std::error_code> check_target(const fs::path& path, Overwrite overwrite) {
  const fs::path target = follow_links(path);
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return failure(EISDIR);
    if (!S_ISREG(existing.st_mode)) return std::unexpected(make_error_code(FileErrc::NotRegularFile));
    if (overwrite == Overwrite::Refuse) return failure(EEXIST);
    // Renaming over the file needs only the folder's permission. A file that we may
    // not write is refused, as writing it in place would be, rather than replaced.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return failure(errno);
  } else if (errno != ENOENT) {
    return failure(errno);
  }
  const fs::path folder = folder_of(target);
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return failure(errno);
  if (!S_ISDIR(dir.st_mode)) return failure(ENOTDIR);
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return failure(errno);
  return {};
}

std::expected<TemporaryFile, std::error_code> TemporaryFile::beside(const fs::path& path, Overwrite overwrite) {
  if (auto ok = check_target(path, overwrite); !ok) return std::unexpected(ok.error());
  fs::path target = follow_links(path);
  static std::atomic<unsigned> counter{0};
  // The target's name is shortened in the temporary one so that a name near the
  // system's limit of 255 bytes still leaves room for the additions.
  constexpr std::size_t kNameRoom = 200;
  const std::string stem =
      "." + target.filename().string().substr(0, kNameRoom) + ".tmp-" + std::to_string(::getpid()) + "-";
  const fs::path folder = folder_of(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temporary = folder / (stem + std::to_string(counter.fetch_add(1)));
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TemporaryFile(std::move(target), std::move(temporary), fd, overwrite);
    if (errno != EEXIST) return failure(errno);
  }
  return failure(EEXIST);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      overwrite_(other.overwrite_),
      committed_(other.committed_) {
  other.fd_ = -1;
  other.committed_ = true;  // nothing left for the moved-from object to remove
}

TemporaryFile::~TemporaryFile() {
  if (!committed_) abandon();
}

void TemporaryFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(temporary_.c_str());
  committed_ = true;
}

std::expected<void, std::error_code> TemporaryFile::write_all(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> TemporaryFile::commit() {
  const auto give_up = [this](std::error_code error) -> std::expected<void, std::error_code> {
    abandon();
    return std::unexpected(error);
  };
  // The target is checked again: it may have changed while the file was written.
  if (auto ok = check_target(target_, overwrite_); !ok) return give_up(ok.error());
  struct stat existing {};
  if (::stat(target_.c_str(), &existing) == 0 && ::fchmod(fd_, existing.st_mode & 07777) != 0)
    return give_up(os_error(errno));
  if (::fsync(fd_) != 0) return give_up(os_error(errno));
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return give_up(os_error(errno));
  if (overwrite_ == Overwrite::Refuse) {
    // Never over a file that appeared since the check.
    if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) return give_up(os_error(errno));
      // A file system without that kind of rename: a hard link fails just the same on
      // an existing name.
      if (::link(temporary_.c_str(), target_.c_str()) != 0) return give_up(os_error(errno));
      ::unlink(temporary_.c_str());
    }
  } else if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    return give_up(os_error(errno));
  }
  committed_ = true;

  // Make the rename itself durable. The file is already in place, so a folder that
  // cannot be synced is not a failed write.
  const int folder_fd = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    ::fsync(folder_fd);
    ::close(folder_fd);
  }
  return {};
}

}  // namespace velmora::studio
