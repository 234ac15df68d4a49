/*
 * Counts the cores voice rendering may use on Linux. The logical count comes from the process's
 * CPU affinity, read with a set that doubles until the kernel accepts it. The physical count is
 * parsed from /proc/cpuinfo text or, failing that, from the per-CPU topology files.
 * VoiceCores::all takes the smaller of the two, with the logical count standing in when no
 * physical count is found.
 */
#include "audio/voice_cores.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace velmora::audio {

namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Strips surrounding whitespace, then needs all that remains to be an unsigned decimal: " 4\n"
// gives 4, while "4 cores", "-1", empty text or a value too large for size_t give nothing.
std::optional<std::size_t> parse_count(std::string_view text) {
  text = trim(text);
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Nothing when the file cannot be opened or a read fails partway.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

}  // namespace

// Physical 4 with logical 8 gives 4; physical 0 gives 1.
VoiceCores VoiceCores::clamped(std::size_t physical, std::size_t logical) {
  return VoiceCores(std::max<std::size_t>(1, std::min(physical, logical)));
}

VoiceCores VoiceCores::all() {
  const std::size_t logical = voice_cores::logical_core_count();
  const std::size_t physical = voice_cores::physical_core_count().value_or(logical);
  return clamped(physical, logical);
}

namespace voice_cores {

// sched_getaffinity fails with EINVAL while the set is smaller than the kernel's, so the set
// doubles from 1024 to 2^20 processors; any other error, an allocation failure or running past
// that size gives 1.
std::size_t logical_core_count() {
  // Grow the set until it covers every processor the kernel knows of.
  for (int processors = 1024; processors <= (1 << 20); processors *= 2) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (set == nullptr) return 1;
    const std::size_t size = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(size, set);
    const int result = sched_getaffinity(0, size, set);
    // errno is read before CPU_FREE so the test below sees the error of sched_getaffinity.
    const int error = errno;
    const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (result == 0) return count > 0 ? static_cast<std::size_t>(count) : 1;
    if (error != EINVAL) return 1;
  }
  return 1;
}

std::optional<std::size_t> physical_cores_from_cpuinfo(std::string_view cpuinfo) {
  // One processor's record at a time; a missing or unreadable field is kNone.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::map<std::size_t, std::size_t> cores_by_package;
  std::size_t package = kNone;
  std::size_t cores = kNone;
  const auto finish_processor = [&] {
    // try_emplace keeps each package's first record, so the records that repeat a package's core
    // count add it once: two packages of 4 cores spread over 16 processor records sum to 8.
    if (package != kNone && cores != kNone) cores_by_package.try_emplace(package, cores);
    package = kNone;
    cores = kNone;
  };
  while (!cpuinfo.empty()) {
    const auto end = cpuinfo.find('\n');
    const std::string_view line = cpuinfo.substr(0, end);
    cpuinfo = end == std::string_view::npos ? std::string_view{} : cpuinfo.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      // A blank line ends a record; other lines without a colon are skipped.
      if (trim(line).empty()) finish_processor();
      continue;
    }
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = line.substr(colon + 1);
    if (name == "processor") {
      finish_processor();
    } else if (name == "physical id") {
      package = parse_count(value).value_or(kNone);
    } else if (name == "cpu cores") {
      cores = parse_count(value).value_or(kNone);
    }
  }
  // The last record may end without a blank line.
  finish_processor();
  std::size_t total = 0;
  for (const auto& [id, count] : cores_by_package) total += count;
  if (total == 0) return std::nullopt;
  return total;
}

std::optional<std::size_t> physical_cores_from_topology(const std::filesystem::path& cpu_directory) {
  std::set<std::pair<std::size_t, std::size_t>> cores;
  std::error_code error;
  std::filesystem::directory_iterator entries(cpu_directory, error);
  if (error) return std::nullopt;
  for (auto entry = begin(entries); entry != end(entries); entry.increment(error)) {
    if (error) return std::nullopt;
    const std::string name = entry->path().filename().string();
    // Only "cpu" followed by digits, such as cpu12, names a processor entry; other names in the
    // directory are skipped.
    if (name.size() <= 3 || name.compare(0, 3, "cpu") != 0 || !parse_count(std::string_view(name).substr(3))) {
      continue;
    }
    const auto package = read_file(entry->path() / "topology" / "physical_package_id");
    const auto core = read_file(entry->path() / "topology" / "core_id");
    if (!package || !core) continue;
    const auto package_id = parse_count(trim(*package));
    const auto core_id = parse_count(trim(*core));
    // Hyper-thread siblings share both ids, so each physical core is counted once: eight entries
    // over core ids 0 to 3 in one package give 4.
    if (package_id && core_id) cores.emplace(*package_id, *core_id);
  }
  if (cores.empty()) return std::nullopt;
  return cores.size();
}

std::optional<std::size_t> physical_core_count() {
  if (const auto cpuinfo = read_file("/proc/cpuinfo")) {
    if (const auto cores = physical_cores_from_cpuinfo(*cpuinfo)) return cores;
  }
  return physical_cores_from_topology("/sys/devices/system/cpu");
}

}  // namespace voice_cores

}  // namespace velmora::audio
