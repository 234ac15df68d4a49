#pragma once
// Writing a file whole or not at all, and never over something that is not a file.
//
// The text goes to a new file beside the target, with a name no one else uses; it is
// flushed to the disk and renamed over the target only when everything was written,
// so a failed write leaves the previous file as it was and never a truncated file
// under the target's name. Only that temporary file is ever removed. A symbolic link
// at the target is followed (the file it points to is the one replaced, and keeps its
// permission bits). An existing target that is not a regular file (a folder, a device,
// a FIFO, a socket) is refused and left alone: renaming over it would replace, say,
// /dev/null with a plain file. No folder is created.
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace velmora::studio {

// Errors of the file layer that the operating system has no code for.
enum class FileErrc {
  NotRegularFile = 1,  // the path names a device, FIFO or socket
  TooLarge = 2,        // more text than an instrument file may hold
};
const std::error_category& file_category();
std::error_code make_error_code(FileErrc e);

// Whether an existing target may be replaced.
enum class Overwrite { Refuse, Replace };

// The path with symbolic links at its end followed (at most 40, like the kernel).
std::filesystem::path follow_links(const std::filesystem::path& path);

// Checks, before any work is done, that writing `path` can succeed: its folder exists
// and may be written, and the target is absent or, with Replace, a regular file (or a
// link to one) that may be written. EEXIST when it exists and `overwrite` is Refuse.
std::expected<void, std::error_code> check_target(const std::filesystem::path& path, Overwrite overwrite);

// A new, empty file beside a target, to be written and then put in the target's place.
class TemporaryFile {
 public:
  // Checks the target (check_target) and creates the temporary file.
  static std::expected<TemporaryFile, std::error_code> beside(const std::filesystem::path& target, Overwrite overwrite);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Removes the temporary file when it was not committed.
  ~TemporaryFile();

  // Open for writing (and reading and seeking) until commit.
  int descriptor() const { return fd_; }
  const std::filesystem::path& path() const { return temporary_; }

  // Writes all of `bytes` at the current offset.
  std::expected<void, std::error_code> write_all(std::string_view bytes);

  // Flushes the file to the disk, closes it and renames it over the target (keeping
  // the permission bits of a replaced file). With Refuse, a target that appeared in the
  // meantime is not replaced (EEXIST). On failure the temporary file is removed and the
  // target is untouched.
  std::expected<void, std::error_code> commit();

 private:
  TemporaryFile(std::filesystem::path target, std::filesystem::path temporary, int fd, Overwrite overwrite)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd), overwrite_(overwrite) {}
  void abandon();

  std::filesystem::path target_;  // links followed
  std::filesystem::path temporary_;
  int fd_ = -1;
  Overwrite overwrite_ = Overwrite::Replace;
  bool committed_ = false;
};

}  // namespace velmora::studio

template <>
struct std::is_error_code_enum<velmora::studio::FileErrc> : std::true_type {};
