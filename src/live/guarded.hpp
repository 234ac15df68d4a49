#pragma once
// A value behind a mutex that remembers failure.
//
// When a thread leaves a locked section by an exception, the lock is marked poisoned:
// the value may be half changed, so every later `lock` reports `Poisoned` instead of
// granting access. Each user decides what to do then (the studio answers 503, the
// event broadcaster stays silent). `poison` marks it by hand, for a holder that found
// its own state broken without throwing.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace velmora::live {

struct Poisoned {};

template <class T>
class Guarded {
 public:
  class Access {
   public:
    Access(Access&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    Access& operator=(Access&&) = delete;
    ~Access() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poison();
    }

    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

   private:
    friend class Guarded;
    Access(Guarded& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the lock; `Poisoned` when a holder failed before.
  std::expected<Access, Poisoned> lock() {
    std::unique_lock guard(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) return std::unexpected(Poisoned{});
    return Access(*this, std::move(guard));
  }

  bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
  void poison() noexcept { poisoned_.store(true, std::memory_order_release); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace velmora::live
