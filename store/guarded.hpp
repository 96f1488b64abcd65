// A value behind its own mutex, poisoned for the rest of the run when a holder fails inside.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

namespace th::store {

// What a holder answers when the value it needs was left poisoned by a failed
// task: the one text of every module, shown as it stands.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

// A guard dropped while an exception unwinds marks the value poisoned for the
// rest of the run, because the holder may have left it half changed. Callers
// that find it poisoned answer the poisoned-lock message and leave it alone.
// The store lock is one of these (SharedConnection); the shell keeps its
// shared state in others.
template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    bool poisoned() const { return owner_->poisoned_; }
    // Unlocks early; the guard is empty afterwards.
    void release() {
      owner_ = nullptr;
      lock_ = {};
    }

   private:
    friend class Guarded;
    explicit Guard(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Guard lock() { return Guard(*this); }
  bool poisoned() const { return poisoned_; }
  // For tests of the poisoned paths.
  void poison() { poisoned_ = true; }

 private:
  std::mutex mutex_;
  T value_{};
  std::atomic<bool> poisoned_ = false;
};

}  // namespace th::store
