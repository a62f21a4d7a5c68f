#include "adapters/file_resolver/large_pages.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include "core/large_block_source_port.h"

namespace quelt {

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
// The releasing thread unmaps a range this much at a time: the kernel holds
// the process's mapping lock while it clears a piece, and a fork or a
// mapping of another thread waits at most one piece (about a millisecond).
constexpr std::size_t kReleasePiece = std::size_t{4} << 20;

// Starts `body` on a detached thread that blocks every signal, so that a
// break or a child's end is handled by the host's own threads. False when
// no thread could be started.
template <typename Body>
bool start_signal_blocked_thread(Body body) noexcept {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  if (::pthread_sigmask(SIG_SETMASK, &all, &previous) != 0) return false;
  bool started = false;
  try {
    std::thread(std::move(body)).detach();
    started = true;
  } catch (...) {
    // No thread: the caller does the work itself.
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

// A range of memory handed to one of the threads below, and whether that
// thread runs.
struct MemoryRange {
  void* data = nullptr;
  std::size_t bytes = 0;
};
enum class HelperThread { NotStarted, Running, Absent };

// Unmaps the ranges handed to it on a thread of its own: clearing a run's
// memory takes the kernel tens of milliseconds at millions of rows, which
// the caller that lets the memory go (a run ending, or answering a stop)
// then does not wait for. The thread starts with the first range and lives
// as long as the process; it touches nothing but the queue and munmap, and
// its loop allocates nothing. A range that finds the queue full, or no
// thread, is unmapped by the caller at once.
//
// Before it clears any, the thread marks every range waiting not to be
// inherited by a fork, so that a fork meanwhile neither copies their page
// tables nor leaves them to the child. A forked child has no releasing
// thread: at the fork it unmaps what is queued (a marked range is not in
// its memory, and unmapping it there does nothing) and unmaps every later
// range itself.
class MemoryReleaser {
 public:
  void release(void* data, std::size_t bytes) noexcept {
    {
      const std::lock_guard lock(mutex_);
      if (thread_ == HelperThread::NotStarted) start_thread();
      if (thread_ == HelperThread::Running && waiting_ < queue_.size()) {
        queue_[(first_ + waiting_) % queue_.size()] = MemoryRange{data, bytes};
        ++waiting_;
        handed_.notify_one();
        return;
      }
    }
    ::munmap(data, bytes);
  }

  void wait_released() noexcept {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return waiting_ == 0 && !unmapping_; });
  }

  static MemoryReleaser& instance() {
    // Never destroyed: its thread may still wait on it while the process
    // exits.
    static MemoryReleaser* const releaser = new MemoryReleaser();
    return *releaser;
  }

 private:

  // Under the lock. Without a thread the callers unmap their ranges
  // themselves.
  void start_thread() noexcept {
    thread_ = start_signal_blocked_thread([this] { unmap_handed_ranges(); }) ? HelperThread::Running
                                                                            : HelperThread::Absent;
    if (thread_ == HelperThread::Running) {
      ::pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
    }
  }

  [[noreturn]] void unmap_handed_ranges() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
      handed_.wait(lock, [this] { return waiting_ > 0; });
      while (marked_ < waiting_) {
        const MemoryRange waiting = queue_[(first_ + marked_) % queue_.size()];
        lock.unlock();
        // Refused (no memory for the split), the range is only copied by a
        // fork and unmapped by the child.
        static_cast<void>(::madvise(waiting.data, waiting.bytes, MADV_DONTFORK));
        lock.lock();
        ++marked_;
      }
      const MemoryRange range = queue_[first_];
      first_ = (first_ + 1) % queue_.size();
      --waiting_;
      --marked_;
      unmapping_ = true;
      lock.unlock();
      char* const start = static_cast<char*>(range.data);
      for (std::size_t done = 0; done < range.bytes; done += kReleasePiece) {
        ::munmap(start + done, std::min(kReleasePiece, range.bytes - done));
      }
      lock.lock();
      unmapping_ = false;
      if (waiting_ == 0) drained_.notify_all();
    }
  }

  // The queue is held across the fork, so that the child's copy is whole.
  static void before_fork() { instance().mutex_.lock(); }
  static void after_fork_in_parent() { instance().mutex_.unlock(); }
  static void after_fork_in_child() {
    MemoryReleaser& releaser = instance();
    releaser.thread_ = HelperThread::Absent;
    for (; releaser.waiting_ > 0; --releaser.waiting_) {
      const MemoryRange range = releaser.queue_[releaser.first_];
      releaser.first_ = (releaser.first_ + 1) % releaser.queue_.size();
      ::munmap(range.data, range.bytes);
    }
    releaser.marked_ = 0;
    releaser.unmapping_ = false;
    releaser.mutex_.unlock();
  }

  std::mutex mutex_;
  std::condition_variable handed_;   // a range waits in the queue
  std::condition_variable drained_;  // the queue is empty and no range is being unmapped
  std::array<MemoryRange, 256> queue_{};
  std::size_t first_ = 0;
  std::size_t waiting_ = 0;
  std::size_t marked_ = 0;  // the first waiting ranges, kept out of forks
  bool unmapping_ = false;
  HelperThread thread_ = HelperThread::NotStarted;
};

// Faults in the pages of the buffers handed to it, ahead of the thread that
// fills them, on a thread of its own: a fresh page is cleared by the kernel
// when it is first touched, which at millions of rows is a tenth of a run,
// and the filling thread then mostly finds its pages in place. Populating
// writes nothing to a page, so a page the caller has written keeps its
// bytes; a range let go meanwhile ends its populating (the system refuses
// the rest), and one that finds the queue full, or no thread, is left to
// fault as it is filled. The thread starts with the first range and lives
// as long as the process. A forked child has no such thread and drops what
// is queued.
class MemoryPopulator {
 public:
  void populate(void* data, std::size_t bytes) noexcept {
#if defined(MADV_POPULATE_WRITE)
    const std::lock_guard lock(mutex_);
    if (thread_ == HelperThread::NotStarted) start_thread();
    if (thread_ != HelperThread::Running || waiting_ == queue_.size()) return;
    queue_[(first_ + waiting_) % queue_.size()] = MemoryRange{data, bytes};
    ++waiting_;
    handed_.notify_one();
#else
    static_cast<void>(data);
    static_cast<void>(bytes);
#endif
  }

  static MemoryPopulator& instance() {
    // Never destroyed: its thread may still wait on it while the process
    // exits.
    static MemoryPopulator* const populator = new MemoryPopulator();
    return *populator;
  }

 private:

  // Under the lock. Without a thread the ranges fault as they are filled.
  void start_thread() noexcept {
    thread_ = start_signal_blocked_thread([this] { populate_handed_ranges(); })
                  ? HelperThread::Running
                  : HelperThread::Absent;
    if (thread_ == HelperThread::Running) {
      ::pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
    }
  }

  // A large page at a time, so that the filling thread, which takes the
  // pages it reaches first, and this one share the range's clearing.
  [[noreturn]] void populate_handed_ranges() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
      handed_.wait(lock, [this] { return waiting_ > 0; });
      const MemoryRange range = queue_[first_];
      first_ = (first_ + 1) % queue_.size();
      --waiting_;
      lock.unlock();
#if defined(MADV_POPULATE_WRITE)
      char* const start = static_cast<char*>(range.data);
      for (std::size_t done = 0; done < range.bytes; done += kLargePage) {
        const std::size_t piece = std::min<std::size_t>(kLargePage, range.bytes - done);
        if (::madvise(start + done, piece, MADV_POPULATE_WRITE) != 0) break;
      }
#endif
      lock.lock();
    }
  }

  static void before_fork() { instance().mutex_.lock(); }
  static void after_fork_in_parent() { instance().mutex_.unlock(); }
  static void after_fork_in_child() {
    MemoryPopulator& populator = instance();
    populator.thread_ = HelperThread::Absent;
    populator.waiting_ = 0;
    populator.mutex_.unlock();
  }

  std::mutex mutex_;
  std::condition_variable handed_;  // a range waits in the queue
  std::array<MemoryRange, 64> queue_{};
  std::size_t first_ = 0;
  std::size_t waiting_ = 0;
  HelperThread thread_ = HelperThread::NotStarted;
};

class AnonymousMemory final : public LargeBlockSource {
 public:
  // One large page more than asked, then the ends cut off, so that the block
  // starts on a large page. The ranges handed back before are unmapped
  // first, so that the process never holds them and the new block at once.
  void* map(std::size_t bytes) override {
    MemoryReleaser::instance().wait_released();
    const std::size_t spanned = bytes + kLargePage;
    void* const mapped =
        ::mmap(nullptr, spanned, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = (begin + kLargePage - 1) & ~(kLargePage - 1);
    if (start > begin) ::munmap(mapped, start - begin);
    const std::uintptr_t end = begin + spanned;
    if (end > start + bytes) ::munmap(reinterpret_cast<void*>(start + bytes), end - start - bytes);
    return reinterpret_cast<void*>(start);
  }

  void unmap(void* data, std::size_t bytes) override {
    MemoryReleaser::instance().release(data, bytes);
  }

  // The pages change their address, not their frames: the kernel moves the
  // page tables (a large page whole, the ranges being large-page aligned),
  // and memory the process has touched serves again without being cleared.
  // The advice given to the range goes with it.
  bool move(void* from, void* to, std::size_t bytes) override {
    return ::mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED;
  }
  bool moves_pages() const override { return true; }
  void advise(void* data, std::size_t bytes) override { advise_large_pages(data, bytes); }
};

}  // namespace

void advise_large_pages(void* data, std::size_t bytes) {
  if (data == nullptr || bytes < 2 * kLargePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
  if (last <= first) return;
  // Refused advice (no such pages, an older system) changes nothing.
  static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
  MemoryPopulator::instance().populate(reinterpret_cast<void*>(first), last - first);
}

void prefault_for_filling(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t kSmallestPrefaulted = std::size_t{1} << 20;
  if (data == nullptr || bytes < kSmallestPrefaulted) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + bytes) & ~(page - 1);
  if (last <= first) return;
  // Refused (an older system, no memory at hand) the pages fault as before.
  static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE));
#else
  static_cast<void>(data);
  static_cast<void>(bytes);
#endif
}

LargeBlockSource& anonymous_memory_source() {
  static AnonymousMemory* const source = new AnonymousMemory();
  return *source;
}

void wait_for_released_memory() { MemoryReleaser::instance().wait_released(); }

}  // namespace quelt
