#include "audio/voice_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/voice_cores.hpp"
#include "support/allocation_probe.hpp"


namespace velmora::audio {
namespace {

using Clock = std::chrono::steady_clock;

// Polls `done` until it holds or a generous bound passes; the bound only keeps a
// broken build from hanging.
template <class Done>
bool eventually(Done done, std::chrono::seconds bound = std::chrono::seconds(20)) {
  const auto until = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A job that counts its runs and remembers the threads that ran it.
struct CountingJob {
  std::size_t key;
  int runs = 0;
  std::thread::id last_thread{};
  std::vector<std::size_t>* order = nullptr;  // shared log, used only inline
  void run() {
    ++runs;
    last_thread = std::this_thread::get_id();
    if (order != nullptr) order->push_back(key);
  }
};

using CountingPool = VoicePool<CountingJob>;

struct Keyboard {
  std::array<std::unique_ptr<CountingJob>, kKeyCount> slots;
  std::array<CountingJob*, kKeyCount> original{};
  Keyboard() {
    for (std::size_t key = 0; key < kKeyCount; ++key) {
      slots[key] = std::make_unique<CountingJob>(CountingJob{key});
      original[key] = slots[key].get();
    }
  }
  // Every job is back in its own slot.
  bool all_in_place() const {
    for (std::size_t key = 0; key < kKeyCount; ++key) {
      if (slots[key].get() != original[key]) return false;
    }
    return true;
  }
};

std::array<bool, kKeyCount> flags_for(std::initializer_list<std::size_t> keys) {
  std::array<bool, kKeyCount> flags{};
  for (std::size_t key : keys) flags[key] = true;
  return flags;
}

// Pseudo-random flags, a different pattern every block.
std::array<bool, kKeyCount> scattered_flags(std::uint32_t& seed) {
  std::array<bool, kKeyCount> flags{};
  for (bool& flag : flags) {
    seed = seed * 1664525u + 1013904223u;
    flag = (seed >> 24) % 3 != 0;
  }
  return flags;
}

// The names of this process's threads that belong to voice workers.
std::multiset<std::string> voice_thread_names() {
  std::multiset<std::string> names;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind("velmora-voice-", 0) == 0) names.insert(name);
  }
  return names;
}

constexpr float kBlockSeconds = 128.0f / 48000.0f;
// A block so long that no healthy worker misses its deadline.
constexpr float kRelaxedBlockSeconds = 10.0f;

TEST(VoicePoolSerial, OneCoreRunsEveryFlaggedJobInlineInKeyOrder) {
  const VoiceCores one = VoiceCores::clamped(1, 8);
  ASSERT_EQ(one.worker_count(), 0u);
  std::vector<std::size_t> order;
  order.reserve(kKeyCount);
  const auto check = [&](CountingPool pool) {
    EXPECT_TRUE(pool.is_serial());
    EXPECT_EQ(pool.worker_count(), 0u);
    Keyboard keyboard;
    for (auto& job : keyboard.slots) job->order = &order;
    order.clear();
    pool.run_block(keyboard.slots, flags_for({70, 3, 41, 0, 87}), kBlockSeconds);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 3, 41, 70, 87}));
    for (std::size_t key = 0; key < kKeyCount; ++key) {
      const bool ran = std::find(order.begin(), order.end(), key) != order.end();
      EXPECT_EQ(keyboard.slots[key]->runs, ran ? 1 : 0);
      if (ran) {
        EXPECT_EQ(keyboard.slots[key]->last_thread, std::this_thread::get_id());
      }
    }
    EXPECT_TRUE(keyboard.all_in_place());
    EXPECT_TRUE(pool.all_home());
    EXPECT_EQ(pool.late_jobs(), 0u);
  };
  check(CountingPool::spawn(one.worker_count(), kKeyCount, Pace::Live));
  check(CountingPool::serial());
  EXPECT_EQ(CountingPool::serial().pace(), Pace::Offline);
  EXPECT_EQ(CountingPool::spawn(0, kKeyCount, Pace::Live).pace(), Pace::Live);
}

TEST(VoicePoolWorkers, EveryJobRunsExactlyOnceAndComesHome) {
  struct Case {
    std::size_t workers;
    Pace pace;
    float block_seconds;
  };
  for (const Case& c : {Case{2, Pace::Offline, kBlockSeconds}, Case{7, Pace::Offline, kBlockSeconds},
                        Case{3, Pace::Live, kRelaxedBlockSeconds}}) {
    CountingPool pool = CountingPool::spawn(c.workers, kKeyCount, c.pace);
    ASSERT_FALSE(pool.is_serial());
    ASSERT_EQ(pool.worker_count(), c.workers);
    Keyboard keyboard;
    std::array<int, kKeyCount> expected{};
    std::uint32_t seed = 7;
    const int blocks = std::getenv("VELMORA_SANITIZED") ? 100 : 400;
    for (int block = 0; block < blocks; ++block) {
      const auto flags = block % 50 == 0 ? flags_for({}) : scattered_flags(seed);
      pool.run_block(keyboard.slots, flags, c.block_seconds);
      for (std::size_t key = 0; key < kKeyCount; ++key) expected[key] += flags[key] ? 1 : 0;
      ASSERT_TRUE(pool.all_home()) << "block " << block;
      ASSERT_TRUE(keyboard.all_in_place()) << "block " << block;
    }
    // All 88 at once as well.
    std::array<bool, kKeyCount> every{};
    every.fill(true);
    pool.run_block(keyboard.slots, every, c.block_seconds);
    std::set<std::thread::id> threads;
    for (std::size_t key = 0; key < kKeyCount; ++key) {
      EXPECT_EQ(keyboard.slots[key]->runs, expected[key] + 1) << "key " << key;
      threads.insert(keyboard.slots[key]->last_thread);
    }
    EXPECT_TRUE(keyboard.all_in_place());
    EXPECT_EQ(pool.late_jobs(), 0u);
    EXPECT_GE(threads.size(), 1u);
  }
}

TEST(VoicePoolWorkers, ASingleFlaggedKeyRunsOnTheCallingThread) {
  CountingPool pool = CountingPool::spawn(2, kKeyCount, Pace::Offline);
  Keyboard keyboard;
  pool.run_block(keyboard.slots, flags_for({12}), kBlockSeconds);
  EXPECT_EQ(keyboard.slots[12]->runs, 1);
  EXPECT_EQ(keyboard.slots[12]->last_thread, std::this_thread::get_id());
  pool.run_block(keyboard.slots, flags_for({}), kBlockSeconds);
  EXPECT_EQ(keyboard.slots[12]->runs, 1);
  EXPECT_TRUE(keyboard.all_in_place());
}

// Holds whichever job a worker takes until the test opens it; a job that lands on the
// calling thread instead waits until a worker holds the other one, so exactly one job
// is late however the two are shared out.
struct Gate {
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> armed{true};
  std::atomic<bool> worker_holding{false};
  std::atomic<bool> open{false};
  std::atomic<int> runs_on_workers{0};
  std::atomic<int> inside{0};

  void pass() {
    if (!armed.load()) return;
    if (std::this_thread::get_id() == caller) {
      eventually([&] { return worker_holding.load(); });
    } else {
      inside.fetch_add(1);
      runs_on_workers.fetch_add(1);
      worker_holding.store(true);
      eventually([&] { return open.load(); });
      inside.fetch_sub(1);
    }
  }
  // Even when a test stops early, no worker is left waiting on a gate that is gone.
  ~Gate() {
    open.store(true);
    eventually([&] { return inside.load() == 0; });
  }
};

struct GateJob {
  std::size_t key;
  Gate* gate;
  int runs = 0;
  void run() {
    ++runs;
    gate->pass();
  }
};

TEST(VoicePoolWorkers, ALateJobIsLeftOutCountedAndTakenBackLater) {
  Gate gate;
  VoicePool<GateJob> pool = VoicePool<GateJob>::spawn(1, kKeyCount, Pace::Live);
  ASSERT_EQ(pool.worker_count(), 1u);
  std::array<std::unique_ptr<GateJob>, kKeyCount> slots;
  std::array<GateJob*, kKeyCount> original{};
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    slots[key] = std::make_unique<GateJob>(GateJob{key, &gate});
    original[key] = slots[key].get();
  }
  const auto flags = flags_for({5, 60});

  pool.run_block(slots, flags, kBlockSeconds);
  EXPECT_EQ(pool.late_jobs(), 1u);
  EXPECT_EQ(pool.out(), 1u);
  EXPECT_FALSE(pool.all_home());
  ASSERT_EQ(gate.runs_on_workers.load(), 1);
  // One of the two is out on the worker: its slot is empty, the other is home.
  ASSERT_NE(slots[5] == nullptr, slots[60] == nullptr);
  const std::size_t late_key = slots[5] == nullptr ? 5 : 60;
  const std::size_t home_key = late_key == 5 ? 60 : 5;
  EXPECT_EQ(slots[home_key]->runs, 1);

  // The next block runs the job that is home and waits for the late one once the
  // worker lets it go; nothing runs twice and nothing is lost.
  gate.armed.store(false);
  gate.open.store(true);
  pool.run_block(slots, flags, kRelaxedBlockSeconds);
  EXPECT_TRUE(pool.all_home());
  EXPECT_EQ(pool.late_jobs(), 1u);
  ASSERT_EQ(slots[late_key].get(), original[late_key]);
  ASSERT_EQ(slots[home_key].get(), original[home_key]);
  EXPECT_EQ(slots[late_key]->runs, 1);
  EXPECT_EQ(slots[home_key]->runs, 2);

  pool.run_block(slots, flags, kRelaxedBlockSeconds);
  EXPECT_EQ(slots[late_key]->runs, 2);
  EXPECT_EQ(slots[home_key]->runs, 3);
  EXPECT_EQ(pool.late_jobs(), 1u);
}

TEST(VoicePoolWorkers, ReclaimTakesBackAFinishedLateJob) {
  Gate gate;
  VoicePool<GateJob> pool = VoicePool<GateJob>::spawn(1, kKeyCount, Pace::Live);
  std::array<std::unique_ptr<GateJob>, kKeyCount> slots;
  for (std::size_t key = 0; key < kKeyCount; ++key) slots[key] = std::make_unique<GateJob>(GateJob{key, &gate});
  pool.run_block(slots, flags_for({20, 21}), 0.0f);
  ASSERT_EQ(pool.out(), 1u);
  gate.open.store(true);
  EXPECT_TRUE(eventually([&] {
    pool.reclaim(slots);
    return pool.all_home();
  }));
  for (std::size_t key : {20, 21}) {
    ASSERT_NE(slots[key], nullptr);
    EXPECT_EQ(slots[key]->runs, 1);
  }
  EXPECT_EQ(pool.late_jobs(), 1u);
}

// A job that claims a key outside the keyboard is dropped when it comes home.
struct StrayJob {
  std::size_t key;
  std::atomic<int>* destroyed;
  void run() {}
  ~StrayJob() { destroyed->fetch_add(1); }
};

TEST(VoicePoolWorkers, AJobWithAKeyOffTheKeyboardIsDropped) {
  std::atomic<int> destroyed{0};
  {
    VoicePool<StrayJob> pool = VoicePool<StrayJob>::spawn(2, kKeyCount, Pace::Offline);
    std::array<std::unique_ptr<StrayJob>, kKeyCount> slots;
    slots[3] = std::make_unique<StrayJob>(3, &destroyed);
    slots[4] = std::make_unique<StrayJob>(200, &destroyed);
    pool.run_block(slots, flags_for({3, 4}), kBlockSeconds);
    EXPECT_TRUE(pool.all_home());
    EXPECT_NE(slots[3], nullptr);
    EXPECT_EQ(slots[4], nullptr);
    EXPECT_EQ(destroyed.load(), 1);
  }
  EXPECT_EQ(destroyed.load(), 2);
}

TEST(VoicePoolLifetime, WorkersAreNamedAndStopWhenThePoolIsDropped) {
  ASSERT_TRUE(eventually([] { return voice_thread_names().empty(); }));
  {
    CountingPool pool = CountingPool::spawn(3, kKeyCount, Pace::Live);
    EXPECT_EQ(voice_thread_names(),
              (std::multiset<std::string>{"velmora-voice-0", "velmora-voice-1", "velmora-voice-2"}));
    // Let the workers park, then drop the pool: parked workers must wake and end too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(eventually([] { return voice_thread_names().empty(); }));

  // Replacing a pool (as the engine does when it spreads over the cores) stops the
  // old workers.
  CountingPool pool = CountingPool::spawn(2, kKeyCount, Pace::Live);
  EXPECT_EQ(voice_thread_names().size(), 2u);
  pool = CountingPool::spawn(1, kKeyCount, Pace::Live);
  EXPECT_TRUE(eventually([] { return voice_thread_names().size() == 1; }));
  pool = CountingPool::serial();
  EXPECT_TRUE(eventually([] { return voice_thread_names().empty(); }));
}

TEST(VoicePoolRealTime, RunBlockNeverAllocates) {
  // The counter itself sees allocations made on any thread.
  {
    test_support::AllocationProbe counter;
    int* volatile probe = new int(1);  // volatile: the pair cannot be optimised away
    delete probe;
    std::thread([] {
      int* volatile other = new int(2);
      delete other;
    }).join();
    ASSERT_GE(counter.stop().news, 2u);
  }

  struct Case {
    std::size_t workers;
    Pace pace;
    float block_seconds;
  };
  for (const Case& c : {Case{0, Pace::Live, kBlockSeconds}, Case{3, Pace::Live, kRelaxedBlockSeconds},
                        Case{2, Pace::Offline, kBlockSeconds}}) {
    CountingPool pool = CountingPool::spawn(c.workers, kKeyCount, c.pace);
    Keyboard keyboard;
    std::uint32_t seed = 11;
    std::array<std::array<bool, kKeyCount>, 16> patterns;
    for (auto& pattern : patterns) pattern = scattered_flags(seed);
    for (int block = 0; block < 50; ++block) pool.run_block(keyboard.slots, patterns[block % 16], c.block_seconds);

    test_support::AllocationProbe counter;
    const int blocks = std::getenv("VELMORA_SANITIZED") ? 300 : 2000;
    for (int block = 0; block < blocks; ++block) {
      pool.run_block(keyboard.slots, patterns[block % 16], c.block_seconds);
      pool.reclaim(keyboard.slots);
    }
    EXPECT_EQ(counter.stop().total(), 0u) << c.workers << " workers";
    EXPECT_TRUE(keyboard.all_in_place());
  }
}

}  // namespace
}  // namespace velmora::audio
