#pragma once
// The worker pool that renders the voice jobs of one block.
//
// Each key's voice is a boxed job owned by its slot. For a block, the audio thread
// moves the chosen jobs into a lock-free `todo` queue, wakes the workers and then
// works through the queue itself; each finished job comes back through the `done`
// queue into its slot, so exactly one thread touches a voice at any moment. The
// audio thread never blocks on a worker: it spins until every job is home or, at
// live pace, until 70 % of the block's duration has passed. Jobs that miss that
// deadline are left out of the block (their key is silent for it), counted as late,
// and taken back by a later `reclaim` when their worker finishes.
//
// Workers spin between blocks (20,000 empty polls) and then park; the audio thread
// wakes every worker once per block. Waking a worker that is spinning costs one
// atomic exchange; waking one that has parked costs one futex wake system call.
// Apart from that the audio thread's side (run_block, reclaim) never allocates,
// locks or calls into the system: at live pace it waits by spinning and reads the
// monotonic clock, which the vDSO serves without entering the kernel. Only offline
// renders, which have no deadline, wait by yielding the processor.
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <boost/lockfree/policies.hpp>
#include <boost/lockfree/queue.hpp>

#include "core/limits.hpp"

namespace velmora::audio {

// Live: workers flush denormals and a block gives up on late jobs at its deadline.
// Offline: no deadline; the caller waits (spinning, then yielding) for every job.
enum class Pace : std::uint8_t {
  Live = 0,
  Offline = 1,
};

// A job renders one key's voice for a block (`run`) and names its key, 0 to 87,
// either as a data member `key` or a member function `key()`.
template <class Job>
concept PoolJob = requires(Job& job) { job.run(); } &&
                  (requires(const Job& job) {
                    { job.key() } -> std::convertible_to<std::size_t>;
                  } || requires(const Job& job) {
                    { job.key } -> std::convertible_to<std::size_t>;
                  });

template <PoolJob Job>
std::size_t job_key(const Job& job) {
  if constexpr (requires { { job.key() } -> std::convertible_to<std::size_t>; }) {
    return static_cast<std::size_t>(job.key());
  } else {
    return static_cast<std::size_t>(job.key);
  }
}

namespace pool_detail {

// Per-thread wake-up token. `unpark` before `park` makes the next `park` return at
// once, so a wake-up is never lost between a worker's last empty poll and its sleep.
class Parker {
 public:
  // Sleeps until `unpark` (may also return spuriously).
  void park();
  // Wakes the parked thread; a system call only when it is actually asleep.
  void unpark();

 private:
  static constexpr std::int32_t kEmpty = 0;
  static constexpr std::int32_t kNotified = 1;
  static constexpr std::int32_t kParked = -1;
  std::atomic<std::int32_t> state_{kEmpty};
};

// Processor hint for a busy-wait loop.
inline void spin_hint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield" ::: "memory");
#else
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// Names the calling thread "velmora-voice-{index}" (cut to the 15 characters a
// thread name may hold).
void name_worker_thread(std::size_t index);

// Turns on flush-to-zero and denormals-are-zero for the calling thread.
void enter_live_pace();

// Yield the processor (offline waiting).
void yield_processor();

// The instant 70 % of the block's duration from now at live pace; none offline.
std::optional<std::chrono::steady_clock::time_point> deadline(Pace pace, float block_seconds);

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Empty polls before a worker parks.
inline constexpr std::uint32_t kIdlePollsBeforePark = 20'000;
// Spins the audio thread allows a live block before giving up on its late jobs.
inline constexpr std::uint64_t kMaxAwaitSpins = 2'000'000;
// The live wait reads the clock once every this many spins.
inline constexpr std::uint64_t kClockCheckInterval = 64;
// Offline waiting spins this many times before it starts yielding.
inline constexpr std::uint64_t kOfflineSpinsBeforeYield = 64;
// How long building a pool waits for its workers to start.
inline constexpr std::chrono::seconds kWorkerStartTimeout{2};

}  // namespace pool_detail

// The handle the pool keeps for each worker: only used to wake it.
class WorkerThread {
 public:
  explicit WorkerThread(std::shared_ptr<pool_detail::Parker> parker) : parker_(std::move(parker)) {}
  void wake() const { parker_->unpark(); }

 private:
  std::shared_ptr<pool_detail::Parker> parker_;
};

template <PoolJob Job>
class VoicePool {
 public:
  using Box = std::unique_ptr<Job>;
  using Slots = std::span<Box, kKeyCount>;
  using RunFlags = std::span<const bool, kKeyCount>;

  // What the audio thread and the workers share. Boxed jobs travel through the
  // queues as raw pointers: whoever pops one owns it.
  struct Shared {
    using Queue = boost::lockfree::queue<Job*, boost::lockfree::fixed_sized<true>>;

    explicit Shared(std::size_t capacity) : todo(capacity), done(capacity) {}
    ~Shared() {
      Job* job = nullptr;
      while (todo.pop(job)) delete job;
      while (done.pop(job)) delete job;
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    Queue todo;
    Queue done;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> ready{0};
  };

  // A pool without workers at offline pace: every block runs inline.
  static VoicePool serial() { return VoicePool(Pace::Offline); }

  // A pool with `worker_count` worker threads whose queues hold `job_capacity` jobs
  // (the engine's hold 88). With no workers, or when none can be started, the pool
  // is serial with the given pace.
  static VoicePool spawn(std::size_t worker_count, std::size_t job_capacity, Pace pace) {
    VoicePool pool(pace);
    if (worker_count == 0) return pool;
    auto shared = std::make_shared<Shared>(job_capacity);
    pool.workers_.reserve(worker_count);
    for (std::size_t index = 0; index < worker_count; ++index) {
      if (auto worker = spawn_worker(shared, index, pace)) pool.workers_.push_back(std::move(*worker));
    }
    await_workers(*shared, pool.workers_.size());
    if (!pool.workers_.empty()) pool.shared_ = std::move(shared);
    return pool;
  }

  VoicePool(VoicePool&& other) noexcept
      : shared_(std::move(other.shared_)),
        workers_(std::move(other.workers_)),
        pace_(other.pace_),
        out_(std::exchange(other.out_, 0)),
        late_jobs_(std::exchange(other.late_jobs_, 0)) {}

  VoicePool& operator=(VoicePool&& other) noexcept {
    if (this != &other) {
      stop_workers();
      shared_ = std::move(other.shared_);
      workers_ = std::move(other.workers_);
      pace_ = other.pace_;
      out_ = std::exchange(other.out_, 0);
      late_jobs_ = std::exchange(other.late_jobs_, 0);
    }
    return *this;
  }

  VoicePool(const VoicePool&) = delete;
  VoicePool& operator=(const VoicePool&) = delete;

  // Workers end at their next look at the stop flag; they are not joined. Jobs still
  // queued are dropped with the shared state once the last worker has let go of it.
  ~VoicePool() { stop_workers(); }

  // Runs the job of every flagged key whose slot holds one. Jobs that are not back
  // when the block gives up stay out (their slots stay empty) and count as late.
  void run_block(Slots slots, RunFlags run, float block_seconds) {
    std::size_t flagged = 0;
    for (bool flag : run) flagged += flag ? 1 : 0;
    if (!shared_ || flagged <= 1) {
      run_inline(slots, run);
      return;
    }
    const auto until = pool_detail::deadline(pace_, block_seconds);
    dispatch(slots, run);
    help(slots);
    if (!await_started(slots, until)) {
      late_jobs_ = pool_detail::saturating_add(late_jobs_, out_);
    }
  }

  // Puts every job the workers have finished back into its slot.
  void reclaim(Slots slots) {
    if (!shared_) return;
    Job* raw = nullptr;
    while (shared_->done.pop(raw)) {
      lower_out();
      store(slots, Box(raw));
    }
  }

  // True when no job is out with a worker.
  bool all_home() const { return out_ == 0; }

  std::size_t out() const { return out_; }
  std::uint64_t late_jobs() const { return late_jobs_; }
  Pace pace() const { return pace_; }
  std::size_t worker_count() const { return workers_.size(); }
  bool is_serial() const { return !shared_; }

 private:
  explicit VoicePool(Pace pace) : pace_(pace) {}

  static std::optional<WorkerThread> spawn_worker(const std::shared_ptr<Shared>& shared, std::size_t index,
                                                  Pace pace) {
    try {
      auto parker = std::make_shared<pool_detail::Parker>();
      std::thread thread([shared, parker, index, pace] {
        pool_detail::name_worker_thread(index);
        work(*shared, *parker, pace);
      });
      thread.detach();
      return WorkerThread(std::move(parker));
    } catch (...) {
      // The system refused a thread (or memory): run with fewer workers.
      return std::nullopt;
    }
  }

  static void work(Shared& shared, pool_detail::Parker& parker, Pace pace) {
    if (pace == Pace::Live) pool_detail::enter_live_pace();
    shared.ready.fetch_add(1, std::memory_order_release);
    std::uint32_t idle = 0;
    while (!shared.stop.load(std::memory_order_acquire)) {
      Job* job = nullptr;
      if (shared.todo.pop(job)) {
        job->run();
        if (!shared.done.push(job)) delete job;
        idle = 0;
      } else if (++idle >= pool_detail::kIdlePollsBeforePark) {
        parker.park();
        idle = 0;
      } else {
        pool_detail::spin_hint();
      }
    }
  }

  static void await_workers(const Shared& shared, std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + pool_detail::kWorkerStartTimeout;
    while (shared.ready.load(std::memory_order_acquire) < count && std::chrono::steady_clock::now() < give_up) {
      pool_detail::yield_processor();
    }
  }

  void stop_workers() {
    if (!shared_) return;
    shared_->stop.store(true, std::memory_order_release);
    wake_workers();
    shared_.reset();
    workers_.clear();
  }

  void wake_workers() const {
    for (const WorkerThread& worker : workers_) worker.wake();
  }

  void lower_out() {
    if (out_ > 0) --out_;
  }

  void dispatch(Slots slots, RunFlags run) {
    for (std::size_t key = 0; key < kKeyCount; ++key) {
      if (!run[key] || !slots[key]) continue;
      Job* raw = slots[key].release();
      if (shared_->todo.push(raw)) {
        ++out_;
      } else {
        slots[key].reset(raw);
        slots[key]->run();
      }
    }
    wake_workers();
  }

  void help(Slots slots) {
    Job* raw = nullptr;
    while (shared_->todo.pop(raw)) {
      raw->run();
      lower_out();
      store(slots, Box(raw));
    }
  }

  // Waits for every job to come home; false when the block gives up on the rest.
  bool await_started(Slots slots, std::optional<std::chrono::steady_clock::time_point> until) {
    std::uint64_t spins = 0;
    for (;;) {
      reclaim(slots);
      if (out_ == 0) return true;
      if (spins < std::numeric_limits<std::uint64_t>::max()) ++spins;
      if (!until) {
        pause_offline(spins);
      } else if (spins >= pool_detail::kMaxAwaitSpins) {
        return false;
      } else if (spins % pool_detail::kClockCheckInterval == 0 && std::chrono::steady_clock::now() >= *until) {
        return false;
      } else {
        pool_detail::spin_hint();
      }
    }
  }

  static void pause_offline(std::uint64_t spins) {
    if (spins <= pool_detail::kOfflineSpinsBeforeYield) {
      pool_detail::spin_hint();
    } else {
      pool_detail::yield_processor();
    }
  }

  // A job goes into the slot of its own key; a job with a key outside the keyboard
  // is dropped, and so is a job it displaces.
  static void store(Slots slots, Box job) {
    const std::size_t key = job_key(*job);
    if (key >= kKeyCount) return;
    slots[key] = std::move(job);
  }

  static void run_inline(Slots slots, RunFlags run) {
    for (std::size_t key = 0; key < kKeyCount; ++key) {
      if (run[key] && slots[key]) slots[key]->run();
    }
  }

  std::shared_ptr<Shared> shared_;
  std::vector<WorkerThread> workers_;
  Pace pace_;
  std::size_t out_ = 0;
  std::uint64_t late_jobs_ = 0;
};

}  // namespace velmora::audio
