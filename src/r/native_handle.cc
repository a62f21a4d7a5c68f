/*
 * Wraps a shared entry in an R external pointer and finds it again when R passes the pointer back.
 * The pointer owns a Holder with a strong reference, while the thread's registry maps the holder's
 * address to a weak one, so a lookup uses the address only as a key and never reads through it.
 * R's finalizer frees the holder, and its registry removal waits while the registry is borrowed.
 * Counters per kind, shared by all threads, rise and fall with the holders and feed the census.
 */
#include "r/native_handle.h"

#include <algorithm>
#include <climits>
#include <map>
#include <vector>

#include "core/internal_error.h"
#include "r/routine_bodies.h"

namespace quelt::r {
namespace {

std::array<std::atomic<std::uint64_t>, kHandleKindCount> live_handle_counters{};

// The record the external pointer owns.
struct Holder {
  std::uintptr_t key = 0;
  SharedHandleEntry entry;
  HandleKind kind = HandleKind::Check;
};

constexpr char kHolderTag[] = "quelt_native_handle";

// The thread's registry. R's collector may run a finalizer inside any R
// allocation; the registry is never borrowed across one, and a finalizer
// that still finds it borrowed leaves the removal for the end of the borrow.
struct HandleRegistry {
  std::map<std::uintptr_t, std::weak_ptr<HandleEntry>> entries;
  bool borrowed = false;
  std::vector<std::uintptr_t> deferred_removals;

  void remove_expired(std::uintptr_t key) {
    auto found = entries.find(key);
    // Only an expired entry goes: a deferred removal may run after a new holder has been
    // registered at the same address, and that live one must stay.
    if (found != entries.end() && found->second.expired()) entries.erase(found);
  }
};

thread_local HandleRegistry registry;

class RegistryBorrow {
 public:
  RegistryBorrow() {
    QUELT_CHECK(!registry.borrowed, "the handle registry is borrowed once at a time");
    registry.borrowed = true;
  }
  ~RegistryBorrow() {
    // Lowered before the deferred removals run, so that a later finalizer removes its key directly
    // instead of queueing it.
    registry.borrowed = false;
    std::vector<std::uintptr_t> removals = std::move(registry.deferred_removals);
    registry.deferred_removals.clear();
    for (std::uintptr_t key : removals) registry.remove_expired(key);
  }
  RegistryBorrow(const RegistryBorrow&) = delete;
  RegistryBorrow& operator=(const RegistryBorrow&) = delete;
};

void release_holder(SEXP pointer) noexcept {
  try {
    auto* holder = static_cast<Holder*>(R_ExternalPtrAddr(pointer));
    // Null when the holder's address was never set, or when the pointer was already cleared.
    if (holder == nullptr) return;
    R_SetExternalPtrTag(pointer, R_NilValue);
    const std::uintptr_t key = holder->key;
    const HandleKind kind = holder->kind;
    // The strong reference goes before the registry is touched, since remove_expired keeps a key
    // whose entry is still alive.
    holder->entry.reset();
    if (registry.borrowed) {
      registry.deferred_removals.push_back(key);
    } else {
      registry.remove_expired(key);
    }
    live_handle_counters[static_cast<std::size_t>(kind)].fetch_sub(1);
    delete holder;
    R_ClearExternalPtr(pointer);
  } catch (...) {
    // A finalizer has no one to report to; the holder is left as it is.
  }
}

}  // namespace

std::string_view handle_census_name(HandleKind kind) {
  // Indexed by the enum's value, so the order must follow HandleKind; the same holds for the
  // labels below.
  static constexpr std::string_view kNames[] = {"check",    "run",   "project_run", "submission",
                                                "selftest", "plans", "table"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view handle_label(HandleKind kind) {
  static constexpr std::string_view kLabels[] = {"check",    "run",   "project run", "submission",
                                                 "selftest", "plans", "table"};
  return kLabels[static_cast<std::size_t>(kind)];
}

HandleKind handle_entry_kind(const HandleEntry& entry) {
  // Indexed by the position of the entry's alternative, not by kind. Two alternatives count as
  // runs: index 2 gives Run and index 3 gives ProjectRun.
  static constexpr HandleKind kKinds[] = {HandleKind::Check,      HandleKind::Run,
                                          HandleKind::Run,        HandleKind::ProjectRun,
                                          HandleKind::Submission, HandleKind::Selftest,
                                          HandleKind::Plans};
  return kKinds[entry.index()];
}

SEXP new_native_handle(SharedHandleEntry entry) {
  QUELT_CHECK(entry != nullptr, "a native handle owns an entry");
  auto holder = std::make_unique<Holder>();
  holder->kind = handle_entry_kind(*entry);
  holder->entry = std::move(entry);
  // The pointer gets its finalizer before it gets the holder's address, so
  // that a failure in between leaves nothing unowned.
  Preserved pointer(r_call([] {
    SEXP tag = PROTECT(Rf_mkString(kHolderTag));
    SEXP made = PROTECT(R_MakeExternalPtr(nullptr, tag, R_NilValue));
    // TRUE asks R to run the finalizer at the end of the session as well.
    R_RegisterCFinalizerEx(made, &release_holder, TRUE);
    UNPROTECT(2);
    return made;
  }));
  std::weak_ptr<HandleEntry> weak = holder->entry;
  const HandleKind kind = holder->kind;
  // From the next line on the finalizer owns the holder. Nothing between the two can throw, so it
  // is neither leaked nor freed twice.
  Holder* owned = holder.release();
  R_SetExternalPtrAddr(pointer.get(), owned);
  // Raised as soon as the address is set: if a later step fails, the finalizer lowers the count
  // again and the two stay matched.
  live_handle_counters[static_cast<std::size_t>(kind)].fetch_add(1);
  auto key = check_native_handle_pointer(pointer.get());
  QUELT_CHECK(key.has_value(), "a new handle has an address");
  owned->key = *key;
  {
    RegistryBorrow borrow;
    // Overwrites rather than inserts, because a freed holder's address can be reused while its old
    // key is still in the map.
    registry.entries.insert_or_assign(*key, std::move(weak));
  }
  return pointer.release();
}

std::expected<std::uintptr_t, std::string> check_native_handle_pointer(SEXP object) {
  if (TYPEOF(object) != EXTPTRSXP) return std::unexpected("invalid native handle");
  void* address = R_ExternalPtrAddr(object);
  // The address is null after the finalizer has cleared it, and also in a pointer restored from a
  // saved session.
  if (address == nullptr) return std::unexpected("expired native handle");
  return reinterpret_cast<std::uintptr_t>(address);
}

std::expected<SharedHandleEntry, std::string> lookup_native_handle(SEXP object, HandleKind kind) {
  auto key = check_native_handle_pointer(object);
  if (!key) return std::unexpected(std::move(key).error());
  // Serves an unknown key and a wrong kind alike: a run passed where a project run is wanted gives
  // "unknown project run handle". A handle made on another thread misses too, as each thread has
  // its own registry.
  const std::string miss = "unknown " + std::string(handle_label(kind)) + " handle";
  SharedHandleEntry entry;
  {
    RegistryBorrow borrow;
    auto found = registry.entries.find(*key);
    // Locking yields a strong reference, so the entry outlives the borrow and even the R pointer
    // for as long as the caller keeps it.
    if (found != registry.entries.end()) entry = found->second.lock();
  }
  if (!entry || handle_entry_kind(*entry) != kind) return std::unexpected(miss);
  return entry;
}

std::expected<TryLock::Guard, std::string> lock_handle(TryLock& lock, HandleKind kind) {
  std::optional<TryLock::Guard> guard;
  TryLock::Refusal refusal{};
  // Does not wait for the lock. The refusal's detail is dropped, and the caller gets one message
  // for both causes.
  if (!lock.try_lock(guard, refusal)) {
    return std::unexpected(std::string(handle_label(kind)) + " handle is in use or poisoned");
  }
  return std::move(*guard);
}

std::array<std::uint64_t, kHandleKindCount> live_handle_counts() {
  std::array<std::uint64_t, kHandleKindCount> counts{};
  for (std::size_t k = 0; k < kHandleKindCount; ++k) counts[k] = live_handle_counters[k].load();
  return counts;
}

RoutineOutcome live_handle_census(RoutineArguments&) {
  // Read before the allocations below, which may run finalizers and change the counters halfway
  // through.
  const auto counts = live_handle_counts();
  Preserved census(alloc_vector(INTSXP, kHandleKindCount));
  Preserved names(alloc_vector(STRSXP, kHandleKindCount));
  for (std::size_t k = 0; k < kHandleKindCount; ++k) {
    // R integers are 32-bit, so a count of 3,000,000,000 is reported as 2,147,483,647 instead of
    // wrapping.
    INTEGER(census.get())[k] =
        static_cast<int>(std::min<std::uint64_t>(counts[k], static_cast<std::uint64_t>(INT_MAX)));
    SET_STRING_ELT(names.get(), static_cast<R_xlen_t>(k),
                   utf8_char(handle_census_name(static_cast<HandleKind>(k))));
  }
  set_attribute(census.get(), R_NamesSymbol, names.get());
  return value_outcome(census.get());
}

}  // namespace quelt::r
