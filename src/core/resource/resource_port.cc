/*
 * Translates between the port's typed failures and the code and message texts exchanged with a
 * host. Outgoing failures pass through one table, failure_text, from which the code, the message
 * and the combined ResolverFailure are all taken, so they cannot disagree. Incoming codes are
 * matched against the same spellings. The translation loses detail: several kinds share the text
 * "rejected", and a verdict, size or reason is not carried over.
 */
#include "core/resource/resource_port.h"

#include <array>
#include <utility>

#include "core/internal_error.h"

namespace quelt {

std::string_view entry_kind_code(EntryKind kind) {
  switch (kind) {
    case EntryKind::File:
      return "file";
    case EntryKind::Directory:
      return "directory";
    case EntryKind::SymbolicLink:
      return "symbolic_link";
    case EntryKind::Junction:
      return "junction";
    case EntryKind::ReparsePoint:
      return "reparse_point";
    case EntryKind::Other:
      return "other";
  }
  // Reached only by a value outside the enumerators, since every case above returns.
  internal_error("entry kind in range");
}

std::string_view entry_kind_message(EntryKind kind) {
  switch (kind) {
    case EntryKind::File:
      return "resolver reports a file where a directory is required";
    case EntryKind::Directory:
      return "resolver reports a directory";
    case EntryKind::SymbolicLink:
      return "resolver reports a symbolic link";
    case EntryKind::Junction:
      return "resolver reports a junction";
    case EntryKind::ReparsePoint:
      return "resolver reports a reparse point";
    case EntryKind::Other:
      return "resolver reports an entry that is not a regular file";
  }
  internal_error("entry kind in range");
}

namespace {

struct FailureText {
  std::string_view code;
  std::string_view message;
};

constexpr FailureText kRejectedText{"rejected", "resolver rejects the request"};

// The views in the result point at string literals, so they outlive the failure they were made
// from.
FailureText failure_text(const ResourceFailure& failure) {
  switch (failure.kind) {
    case ResourceFailureKind::Missing:
      return {"missing", "resolver reports the resource as missing"};
    case ResourceFailureKind::Changed:
      return {"changed", "resolver reports the resource as changed"};
    case ResourceFailureKind::Cancelled:
      return {"cancelled", "resolver reports cancellation"};
    case ResourceFailureKind::Publication:
      return {"publication", "resolver reports a publication failure"};
    case ResourceFailureKind::Cleanup:
      return {"cleanup", "resolver reports a cleanup failure"};
    case ResourceFailureKind::Unreadable:
      return {"unreadable", "resolver reports the resource as unreadable"};
    // Only this kind consults the entry field, so an Entry failure holding Junction reads
    // "junction", not "entry".
    case ResourceFailureKind::Entry:
      return {entry_kind_code(failure.entry), entry_kind_message(failure.entry)};
    case ResourceFailureKind::Resolution:
    case ResourceFailureKind::InvalidPath:
    case ResourceFailureKind::Root:
    case ResourceFailureKind::OutsideRoots:
    case ResourceFailureKind::Rejected:
    case ResourceFailureKind::Limit:
      return kRejectedText;
  }
  return kRejectedText;
}

}  // namespace

std::string_view resource_failure_code(const ResourceFailure& failure) {
  return failure_text(failure).code;
}

std::string_view resource_failure_message(const ResourceFailure& failure) {
  return failure_text(failure).message;
}

// Plain codes are tried first, then the entry kinds. Kinds that share the rejected text do not
// survive a round trip: OutsideRoots goes out as "rejected", matches nothing here and comes back
// as Rejected.
ResourceFailure parse_resolver_failure_code(std::string_view code) {
  using Kind = ResourceFailureKind;
  static constexpr std::array<std::pair<std::string_view, Kind>, 6> kPlain = {{
      {"changed", Kind::Changed},
      {"cleanup", Kind::Cleanup},
      {"cancelled", Kind::Cancelled},
      {"unreadable", Kind::Unreadable},
      {"publication", Kind::Publication},
      {"missing", Kind::Missing},
  }};
  for (const auto& [text, kind] : kPlain) {
    if (code == text) return ResourceFailure::of(kind);
  }
  for (const EntryKind entry : {EntryKind::File, EntryKind::Directory, EntryKind::SymbolicLink,
                                EntryKind::Junction, EntryKind::ReparsePoint, EntryKind::Other}) {
    // Comparing with entry_kind_code keeps the spellings in one place; a new entry kind must also
    // be added to the list above, or its code would parse as Rejected.
    if (code == entry_kind_code(entry)) return ResourceFailure::entry_of(entry);
  }
  return ResourceFailure::of(Kind::Rejected);
}

// Copies the texts into owned strings, so the result does not depend on the failure.
ResolverFailure resolver_failure_of(const ResourceFailure& failure) {
  const FailureText text = failure_text(failure);
  return ResolverFailure{std::string(text.code), std::string(text.message)};
}

}  // namespace quelt
