#pragma once
// How many processor cores the voices may use: the audio thread itself plus one
// worker per further core. Only physical cores count: two hyper-threads of one core
// share its floating-point units, and a voice worker on the sibling of the audio
// thread would slow the audio thread as much as it helps. The count is also held to
// the processors the process is allowed to run on.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::audio {

class VoiceCores {
 public:
  // The cores of this machine: min(physical cores, processors available), at least 1.
  static VoiceCores all();
  // max(1, min(physical, logical)).
  static VoiceCores clamped(std::size_t physical, std::size_t logical);

  // Cores for voices, never 0.
  std::size_t count() const { return count_; }
  // Worker threads to start: every core but the audio thread's.
  std::size_t worker_count() const { return count_ - 1; }

  bool operator==(const VoiceCores&) const = default;

 private:
  explicit VoiceCores(std::size_t count) : count_(count) {}
  std::size_t count_;
};

namespace voice_cores {

// The number of processors the process may run on (its CPU affinity), 1 when that
// cannot be read.
std::size_t logical_core_count();

// Physical cores from the text of /proc/cpuinfo: for each distinct "physical id", its
// "cpu cores", summed. Nothing when the text names no package with a core count.
std::optional<std::size_t> physical_cores_from_cpuinfo(std::string_view cpuinfo);

// Physical cores from the CPU topology directory (/sys/devices/system/cpu): the
// number of distinct (physical_package_id, core_id) pairs over the cpuN entries.
std::optional<std::size_t> physical_cores_from_topology(const std::filesystem::path& cpu_directory);

// Physical cores of this machine: /proc/cpuinfo, else the topology directory,
// else nothing (`VoiceCores::all` then counts the available processors).
std::optional<std::size_t> physical_core_count();

}  // namespace voice_cores

}  // namespace velmora::audio
