/*
 * Translates failures between the resource port and the file side, one function for each
 * direction. The two are not exact inverses: kinds that carry their port failure come back
 * unchanged, while the others come back as a bare kind or a representative entry. A junction, for
 * example, becomes Link and returns as a symbolic link.
 */
#include "core/resource/file_resolve_error.h"

#include "core/internal_error.h"

namespace quelt {

FileResolveError file_resolve_error_of(const ResourceFailure& failure) {
  // Keeps the whole port failure inside the result, which lets resource_failure_of hand it back
  // intact.
  const auto carrying = [&](FileResolveErrorKind kind) {
    return FileResolveError{kind, failure, std::nullopt};
  };
  switch (failure.kind) {
    case ResourceFailureKind::Resolution:
      return carrying(FileResolveErrorKind::Resolution);
    case ResourceFailureKind::InvalidPath:
      return FileResolveError::of(FileResolveErrorKind::InvalidPath);
    case ResourceFailureKind::Root:
      return FileResolveError::of(FileResolveErrorKind::Root);
    case ResourceFailureKind::OutsideRoots:
      return FileResolveError::of(FileResolveErrorKind::OutsideRoots);
    case ResourceFailureKind::Missing:
      return FileResolveError::of(FileResolveErrorKind::Missing);
    case ResourceFailureKind::Changed:
      return FileResolveError::of(FileResolveErrorKind::Changed);
    case ResourceFailureKind::Unreadable:
      // The port failure is kept only when it has a reason to tell. Without one the result
      // compares equal to a plain Unreadable error.
      if (failure.reason.empty()) return FileResolveError::of(FileResolveErrorKind::Unreadable);
      return carrying(FileResolveErrorKind::Unreadable);
    case ResourceFailureKind::Entry:
      switch (failure.entry) {
        case EntryKind::SymbolicLink:
        case EntryKind::Junction:
        case EntryKind::ReparsePoint:
          return FileResolveError::of(FileResolveErrorKind::Link);
        case EntryKind::File:
        case EntryKind::Directory:
        case EntryKind::Other:
          return FileResolveError::of(FileResolveErrorKind::NotRegular);
      }
      // Reached only when the entry value lies outside the enum. An unknown failure kind, by
      // contrast, is tolerated and falls through to the last return.
      internal_error("entry kind in range");
    case ResourceFailureKind::Cancelled:
    case ResourceFailureKind::Rejected:
    case ResourceFailureKind::Publication:
    case ResourceFailureKind::Cleanup:
    case ResourceFailureKind::Limit:
      return carrying(FileResolveErrorKind::HostFailure);
  }
  return carrying(FileResolveErrorKind::HostFailure);  // a code the port does not know
}

ResourceFailure resource_failure_of(const FileResolveError& failure) {
  using Port = ResourceFailureKind;
  switch (failure.kind) {
    case FileResolveErrorKind::HostFailure:
    case FileResolveErrorKind::Resolution:
      // These two kinds are meaningless without their port failure, and reading an empty optional
      // would be undefined behaviour.
      QUELT_CHECK(failure.port.has_value(),
                  "a host or declared-path failure carries its port failure");
      return *failure.port;
    case FileResolveErrorKind::Missing:
      return ResourceFailure::of(Port::Missing);
    case FileResolveErrorKind::Unreadable:
      return failure.port ? *failure.port : ResourceFailure::of(Port::Unreadable);
    case FileResolveErrorKind::NotRegular:
      // The actual entry kind was not kept, so Directory stands for them all: an entry of kind
      // Other also returns as Directory.
      return ResourceFailure::entry_of(EntryKind::Directory);
    case FileResolveErrorKind::Root:
    // The forward conversion does not produce Base, so a Base error sent through both directions
    // ends as Root.
    case FileResolveErrorKind::Base:
      return ResourceFailure::of(Port::Root);
    case FileResolveErrorKind::InvalidPath:
      return ResourceFailure::of(Port::InvalidPath);
    case FileResolveErrorKind::OutsideRoots:
      return ResourceFailure::of(Port::OutsideRoots);
    case FileResolveErrorKind::Link:
      return ResourceFailure::entry_of(EntryKind::SymbolicLink);
    case FileResolveErrorKind::Changed:
      return ResourceFailure::of(Port::Changed);
    case FileResolveErrorKind::Limit:
      // Only the amount found crosses over, not the budget; with no limit recorded the amount is
      // unknown.
      return ResourceFailure::limit_of(failure.limit ? failure.limit->actual : std::nullopt);
  }
  internal_error("resource failure kind in range");
}

}  // namespace quelt
