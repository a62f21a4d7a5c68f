// Native handles: results that outlive their routine, owned by an R external
// pointer. A per-thread registry maps the pointer's address to a weak
// reference, so a handle whose result has gone, or that R restored from a
// saved object, reads as expired; a counter per kind answers the census.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "r/r_api.h"
#include "r/try_lock.h"

namespace quelt::r {

enum class HandleKind : std::uint8_t {
  Check = 0,
  Run = 1,
  ProjectRun = 2,
  Submission = 3,
  Selftest = 4,
  Plans = 5,
  Table = 6,
};
inline constexpr std::size_t kHandleKindCount = 7;
std::string_view handle_census_name(HandleKind kind);
// The word the failure texts insert: "project run" for ProjectRun.
std::string_view handle_label(HandleKind kind);

// The payloads are the facade's records; until the facade hands them over a
// handle carries them as opaque shared objects.
using HandlePayload = std::shared_ptr<void>;

namespace handle_entry {
struct Check {
  HandlePayload outcome;
  TryLock lock;
};
struct BuiltRun {
  HandlePayload run;
  TryLock lock;
};
struct StreamedRun {
  HandlePayload run;
};
struct ProjectRun {
  HandlePayload run;
  TryLock lock;
};
struct Submission {
  HandlePayload outcome;
  TryLock lock;
};
struct Selftest {
  HandlePayload report;
};
struct Plans {
  HandlePayload holder;
};
}  // namespace handle_entry

using HandleEntry =
    std::variant<handle_entry::Check, handle_entry::BuiltRun, handle_entry::StreamedRun,
                 handle_entry::ProjectRun, handle_entry::Submission, handle_entry::Selftest,
                 handle_entry::Plans>;
using SharedHandleEntry = std::shared_ptr<HandleEntry>;

HandleKind handle_entry_kind(const HandleEntry& entry);

// The external pointer (not protected) that owns `entry`.
SEXP new_native_handle(SharedHandleEntry entry);
// The entry behind a live handle of `kind`, or the failure text.
std::expected<SharedHandleEntry, std::string> lookup_native_handle(SEXP object, HandleKind kind);
// The pointer's address, or "invalid native handle" / "expired native handle".
std::expected<std::uintptr_t, std::string> check_native_handle_pointer(SEXP object);

// The guard over a handle's payload, or "<label> handle is in use or
// poisoned".
std::expected<TryLock::Guard, std::string> lock_handle(TryLock& lock, HandleKind kind);

std::array<std::uint64_t, kHandleKindCount> live_handle_counts();

}  // namespace quelt::r
