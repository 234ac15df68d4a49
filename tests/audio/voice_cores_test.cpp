/*
 * Tests for counting the cores that voices can use. `clamped` turns a physical and a logical count
 * into a core count of at least one, with one fewer worker. The logical count follows the CPU
 * affinity of the calling thread. The physical count is read either from a cpuinfo-style text or
 * from a directory of per-CPU `topology` files, and it is empty when neither yields a count.
 */
#include "audio/voice_cores.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace velmora::audio {
namespace {

TEST(VoiceCores, ClampedTakesTheSmallerCountAndNeverZero) {
  struct Case {
    std::size_t physical;
    std::size_t logical;
    std::size_t count;
  };
  // For example {4, 8} gives min(4, 8) = 4 cores and 3 workers, while {0, 8} and {8, 0} are raised
  // to 1, so `worker_count` is 0 rather than wrapping below zero.
  for (const Case& c : {Case{0, 0, 1}, Case{0, 8, 1}, Case{8, 0, 1}, Case{1, 1, 1}, Case{4, 8, 4}, Case{8, 4, 4},
                        Case{16, 16, 16}}) {
    const VoiceCores cores = VoiceCores::clamped(c.physical, c.logical);
    EXPECT_EQ(cores.count(), c.count) << c.physical << ", " << c.logical;
    EXPECT_EQ(cores.worker_count(), c.count - 1);
  }
}

TEST(VoiceCores, ThisMachine) {
  const std::size_t logical = voice_cores::logical_core_count();
  EXPECT_GE(logical, 1u);
  const VoiceCores cores = VoiceCores::all();
  EXPECT_GE(cores.count(), 1u);
  EXPECT_LE(cores.count(), logical);
  // The physical count is optional; when it is present, `all` must equal the clamp of it with the
  // logical count.
  if (const auto physical = voice_cores::physical_core_count()) {
    EXPECT_EQ(cores, VoiceCores::clamped(*physical, logical));
  }
}

TEST(VoiceCores, LogicalCountFollowsTheAffinityOfTheCaller) {
  cpu_set_t current;
  CPU_ZERO(&current);
  ASSERT_EQ(sched_getaffinity(0, sizeof current, &current), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &current)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);

  std::size_t pinned = 0;
  // Pinning happens on a separate thread so the test thread's own mask stays whole for the last
  // check; if `sched_setaffinity` fails, `pinned` stays 0 and the expectation fails.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = voice_cores::logical_core_count();
  }).join();
  EXPECT_EQ(pinned, 1u);
  EXPECT_EQ(voice_cores::logical_core_count(), static_cast<std::size_t>(CPU_COUNT(&current)));
}

// Socket 0 lists `cpu cores` 4 on two processors and is counted once; socket 1 lists 6. That gives
// 4 + 6 = 10, and `siblings` plays no part.
constexpr const char* kTwoSocketsWithHyperThreads =
    "processor\t: 0\nvendor_id\t: GenuineIntel\nphysical id\t: 0\nsiblings\t: 8\ncore id\t\t: 0\n"
    "cpu cores\t: 4\nflags\t\t: fpu sse\n\n"
    "processor\t: 1\nphysical id\t: 0\ncore id\t\t: 0\ncpu cores\t: 4\n\n"
    "processor\t: 2\nphysical id\t: 1\ncore id\t\t: 0\ncpu cores\t: 6\n\n"
    "processor\t: 3\nphysical id\t: 1\ncore id\t\t: 1\ncpu cores\t: 6\n\n";

TEST(VoiceCores, PhysicalCoresFromTheProcessorDescription) {
  struct Case {
    const char* text;
    std::optional<std::size_t> cores;
  };
  const Case cases[] = {
      {kTwoSocketsWithHyperThreads, 10},
      {"processor : 0\nphysical id : 0\ncpu cores : 8\n\nprocessor : 1\nphysical id : 0\ncpu cores : 8\n", 8},
      // The last processor needs no blank line after it; carriage returns are tolerated.
      {"processor\t: 0\r\nphysical id\t: 3\r\ncpu cores\t: 2\r\n", 2},
      // ARM-style description: no packages named.
      {"processor\t: 0\nBogoMIPS\t: 48.00\nCPU part\t: 0xd0c\n\nprocessor\t: 1\nBogoMIPS\t: 48.00\n", std::nullopt},
      // A processor without a core count, or with an unreadable one, is skipped.
      {"processor : 0\nphysical id : 0\n\nprocessor : 1\nphysical id : 1\ncpu cores : many\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(voice_cores::physical_cores_from_cpuinfo(c.text), c.cores) << c.text;
}

TEST(VoiceCores, PhysicalCoresFromTheTopologyDirectory) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("velmora-voice-cores-" + std::to_string(static_cast<long>(::getpid())));
  std::filesystem::remove_all(root);
  const auto add_cpu = [&](const std::string& name, const char* package, const char* core) {
    const auto topology = root / name / "topology";
    std::filesystem::create_directories(topology);
    std::ofstream(topology / "physical_package_id") << package << "\n";
    std::ofstream(topology / "core_id") << core << "\n";
  };
  // Two packages of two cores, each core with two hardware threads.
  add_cpu("cpu0", "0", "0");
  add_cpu("cpu1", "0", "1");
  add_cpu("cpu2", "0", "0");
  add_cpu("cpu3", "0", "1");
  add_cpu("cpu4", "1", "0");
  add_cpu("cpu5", "1", "1");
  add_cpu("cpu6", "1", "0");
  add_cpu("cpu7", "1", "1");
  // Not processors: ignored even when they look like one.
  add_cpu("cpufreq", "9", "9");
  add_cpu("cpuidle", "9", "8");
  std::filesystem::create_directories(root / "cpu8");  // no topology: skipped
  // The distinct (package, core) pairs are (0,0), (0,1), (1,0) and (1,1), so the count is 4.
  EXPECT_EQ(voice_cores::physical_cores_from_topology(root), 4u);

  std::filesystem::remove_all(root);
  // A missing root yields no count rather than zero.
  EXPECT_EQ(voice_cores::physical_cores_from_topology(root), std::nullopt);
}

}  // namespace
}  // namespace velmora::audio
