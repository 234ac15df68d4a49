#pragma once
// Folder entries that are not regular files, made in a test's own folder: a FIFO, a
// character device (the null device's numbers; needs the privilege to make device
// nodes) and a listening-less UNIX socket. For the tests that check that files are
// never read from or written over such entries.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test_support {

enum class SpecialKind { Fifo, CharacterDevice, Socket };

inline const char* to_string(SpecialKind kind) {
  switch (kind) {
    case SpecialKind::Fifo:
      return "FIFO";
    case SpecialKind::CharacterDevice:
      return "character device";
    case SpecialKind::Socket:
      return "socket";
  }
  return "?";
}

// Makes the entry; false when this system or user may not (a device node without the
// privilege, a socket path longer than the system allows).
inline bool make_special(SpecialKind kind, const std::filesystem::path& path) {
  switch (kind) {
    case SpecialKind::Fifo:
      return ::mkfifo(path.c_str(), 0666) == 0;
    case SpecialKind::CharacterDevice:
      return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case SpecialKind::Socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (path.native().size() >= sizeof address.sun_path) return false;
      std::strcpy(address.sun_path, path.c_str());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0) return false;
      const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);  // the entry stays in the folder
      return bound;
    }
  }
  return false;
}

// The kind of entry at `path` (not following links), if it is one of these.
inline std::optional<SpecialKind> special_kind(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISFIFO(st.st_mode)) return SpecialKind::Fifo;
  if (S_ISCHR(st.st_mode)) return SpecialKind::CharacterDevice;
  if (S_ISSOCK(st.st_mode)) return SpecialKind::Socket;
  return std::nullopt;
}

inline constexpr SpecialKind kSpecialKinds[] = {SpecialKind::Fifo, SpecialKind::CharacterDevice, SpecialKind::Socket};

}  // namespace velmora::test_support
