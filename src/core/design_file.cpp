/*
 * Stores loss designs on disk, keyed by the build tag and the design's input words. path_for names
 * a file by an FNV-1a hash of the tag and inputs. encode lays out the magic, tag, inputs, result
 * and a trailing checksum, and decode accepts bytes only when the size, checksum, tag and every
 * input all match. write encodes into a fresh temporary file and renames it over the target; read
 * goes through read_whole and then decode.
 */
#include "core/design_file.hpp"

#include <fcntl.h>
#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#ifndef VELMORA_DESIGN_SOURCES
#error "the build passes the digest of the design sources as VELMORA_DESIGN_SOURCES"
#endif

namespace velmora::core::loss_fir::design_file {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMagic = "VMLOSSD1";
// No design file comes near this; anything larger is not one.
constexpr std::size_t kLargestFile = 1 << 20;
// write refuses tags longer than this, so no file is ever written for them.
constexpr std::size_t kLargestTag = 1024;

// FNV-1a, 64 bits.
struct Fnv {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  void add(std::string_view bytes) {
    for (const char c : bytes) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ULL;
    }
  }
  // Hashes the word's eight bytes lowest first, so the same inputs give the same file name
  // whatever the machine's byte order.
  void add_word(std::uint64_t word) {
    for (int byte = 0; byte < 8; ++byte) {
      h ^= (word >> (8 * byte)) & 0xffU;
      h *= 0x100000001b3ULL;
    }
  }
};

// Little-endian whatever the machine.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xffU));
}

// Reads only within a size checked beforehand.
struct Reader {
  std::string_view bytes;
  std::size_t at = 0;

  // There is no bounds check here: decode compares the whole length with the expected size before
  // any take, so every read stays inside bytes.
  std::uint64_t take(int n) {
    std::uint64_t value = 0;
    for (int i = 0; i < n; ++i) value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    at += static_cast<std::size_t>(n);
    return value;
  }
};

// Uses compile-time target, instruction-set and option macros, so builds that differ in these get
// different tags and never share files.
std::string features() {
  std::string f;
#if defined(__x86_64__)
  f += " x86-64";
#elif defined(__aarch64__)
  f += " aarch64";
#endif
#if defined(__AVX512F__)
  f += " avx512f";
#endif
#if defined(__AVX2__)
  f += " avx2";
#endif
#if defined(__FMA__)
  f += " fma";
#endif
#if defined(__OPTIMIZE__)
  f += " optimized";
#endif
#if defined(__FAST_MATH__)
  f += " fast-math";
#endif
#if defined(__SANITIZE_ADDRESS__)
  f += " sanitized";
#endif
  return f;
}

std::string hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) s[static_cast<std::size_t>(i)] = kDigits[value & 0xfU];
  return s;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes makes no progress, so it counts as a failure instead of looping forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_whole(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting on something like a FIFO, and S_ISREG then rejects
  // anything but a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<std::size_t>(st.st_size) <= kLargestFile) {
    std::string buffer(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    while (got < buffer.size()) {
      const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // One byte more than the size said would mean the file grew: not trusted.
    if (got == static_cast<std::size_t>(st.st_size)) {
      buffer.resize(got);
      bytes = std::move(buffer);
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

const std::string& build_tag() {
  // Never destroyed, like the shared design cache: a build thread may still design
  // while the process exits.
  static const std::string& tag =
      *new std::string(std::string("velmora loss design 1; sources ") + VELMORA_DESIGN_SOURCES + "; compiler " +
                       __VERSION__ + ";" + features() + "; libc " + gnu_get_libc_version());
  return tag;
}

std::optional<fs::path> default_folder() {
  // Only absolute paths are used; an empty or relative value falls through to the next choice.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
    return fs::path(cache) / "velmora" / "loss-designs";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return fs::path(home) / ".cache" / "velmora" / "loss-designs";
  }
  return std::nullopt;
}

// The hash covers the tag first, then every input word in order, so a different build or different
// inputs give a different name.
fs::path path_for(const fs::path& folder, std::string_view tag, std::span<const std::uint64_t> inputs) {
  Fnv name;
  name.add(tag);
  for (const std::uint64_t word : inputs) name.add_word(word);
  return folder / (hex(name.h) + ".design");
}

std::string encode(std::string_view tag, std::span<const std::uint64_t> inputs, const Result& result) {
  std::string out(kMagic);
  put(out, tag.size(), 4);
  out += tag;
  put(out, inputs.size(), 4);
  for (const std::uint64_t word : inputs) put(out, word, 8);
  put(out, result.has_value() ? 1 : 0, 1);
  put(out, result.has_value() ? 0 : static_cast<std::uint64_t>(result.error()), 1);
  // An error result still writes an order and all the coefficients, taken from a default design,
  // so every file for the same tag and inputs has the same length.
  const LossDesign design = result.value_or(LossDesign{});
  put(out, design.order, 4);
  for (const float c : design.coefficients) put(out, std::bit_cast<std::uint32_t>(c), 4);
  Fnv sum;
  sum.add(out);
  put(out, sum.h, 8);
  return out;
}

std::optional<Result> decode(std::string_view bytes, std::string_view tag, std::span<const std::uint64_t> inputs) {
  constexpr std::size_t kResultBytes = 1 + 1 + 4 + 4 * kLossCoefficientCount;
  // This is the exact length expected for this tag and these inputs. For a 10-byte tag and 2
  // inputs it is 8 + 4 + 10 + 4 + 16 + kResultBytes + 8.
  const std::size_t size = kMagic.size() + 4 + tag.size() + 4 + 8 * inputs.size() + kResultBytes + 8;
  if (bytes.size() != size || !bytes.starts_with(kMagic)) return std::nullopt;
  Fnv sum;
  // The sum covers everything before the stored checksum; it is compared only after the fields are
  // read.
  sum.add(bytes.substr(0, size - 8));
  Reader r{bytes, kMagic.size()};
  if (r.take(4) != tag.size() || bytes.substr(r.at, tag.size()) != tag) return std::nullopt;
  r.at += tag.size();
  if (r.take(4) != inputs.size()) return std::nullopt;
  for (const std::uint64_t word : inputs) {
    if (r.take(8) != word) return std::nullopt;
  }
  const std::uint64_t has_design = r.take(1);
  const std::uint64_t error = r.take(1);
  LossDesign design;
  design.order = static_cast<std::size_t>(r.take(4));
  for (float& c : design.coefficients) c = std::bit_cast<float>(static_cast<std::uint32_t>(r.take(4)));
  if (r.take(8) != sum.h) return std::nullopt;
  // These range checks run after the checksum, so only an intact file that carries an unknown flag
  // or error code is turned away here.
  if (has_design > 1 || error > static_cast<std::uint64_t>(LsiError::NotConverged)) return std::nullopt;
  if (has_design == 0) return Result(std::unexpected(static_cast<LsiError>(error)));
  if (design.order >= kLossCoefficientCount) return std::nullopt;
  for (const float c : design.coefficients) {
    if (!std::isfinite(c)) return std::nullopt;
  }
  return Result(design);
}

std::optional<Result> read(const fs::path& folder, std::string_view tag, std::span<const std::uint64_t> inputs) {
  const std::optional<std::string> bytes = read_whole(path_for(folder, tag, inputs));
  if (!bytes) return std::nullopt;
  return decode(*bytes, tag, inputs);
}

bool write(const fs::path& folder, std::string_view tag, std::span<const std::uint64_t> inputs,
           const Result& result) {
  if (tag.size() > kLargestTag) return false;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  const fs::path target = path_for(folder, tag, inputs);
  static std::atomic<std::uint64_t> serial{0};
  fs::path temporary = target;
  // The pid plus a per-process serial gives each temporary file a distinct name across processes
  // and threads writing the same target, and O_EXCL refuses any name that already exists.
  temporary += ".tmp-" + std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(serial++);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write_all(fd, encode(tag, inputs, result));
  // close can report a write error, so its result also decides success.
  const bool closed = ::close(fd) == 0;
  // rename replaces the target in one step, so readers never see a partly written file. On any
  // failure the temporary file is removed.
  if (written && closed && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace velmora::core::loss_fir::design_file
