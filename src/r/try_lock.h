// A lock that is only ever tried: taking it while held, by anyone, fails at
// once instead of waiting, and work that ends with a broken invariant under
// it poisons it for good. Everything here lives on the R thread, where a
// callback into R may come back to the same lock.
#pragma once

#include <atomic>
#include <exception>
#include <optional>
#include <utility>

namespace quelt::r {

class TryLock {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard(Guard&& other) noexcept
        : lock_(std::exchange(other.lock_, nullptr)), exceptions_(other.exceptions_) {}
    ~Guard() {
      if (lock_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) lock_->poisoned_.store(true);
      lock_->locked_.store(false);
    }

   private:
    friend class TryLock;
    explicit Guard(TryLock* lock) : lock_(lock), exceptions_(std::uncaught_exceptions()) {}
    TryLock* lock_;
    int exceptions_;
  };

  enum class Refusal { Held, Poisoned };

  // The guard, or why the lock cannot be had now.
  bool try_lock(std::optional<Guard>& guard, Refusal& refusal) {
    if (locked_.exchange(true)) {
      refusal = Refusal::Held;
      return false;
    }
    if (poisoned_.load()) {
      locked_.store(false);
      refusal = Refusal::Poisoned;
      return false;
    }
    guard.emplace(Guard(this));
    return true;
  }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::atomic<bool> locked_{false};
  std::atomic<bool> poisoned_{false};
};

}  // namespace quelt::r
