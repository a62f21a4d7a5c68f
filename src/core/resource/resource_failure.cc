/*
 * Converts between the port's failures and the core's resource failures, one function for each
 * direction. Going in, the port's entry kinds fold into Link or NotRegular, and failures that
 * belong to the host are wrapped whole. Going out, wrapped failures are unpacked unchanged and the
 * rest are rebuilt from their kind alone, so the detail that was folded away does not return.
 */
#include "core/resource/resource_failure.h"

#include "core/internal_error.h"

namespace quelt {

ResourceFailure resource_failure_from_port(const ResourcePortFailure& failure) {
  // Stores the original failure next to the kind; port_failure_from_resource_failure relies on
  // finding it there for Resolution and HostFailure.
  const auto carrying = [&](ResourceFailureKind kind) {
    return ResourceFailure{kind, failure, std::nullopt};
  };
  switch (failure.kind) {
    case ResourcePortFailureKind::Resolution:
      return carrying(ResourceFailureKind::Resolution);
    case ResourcePortFailureKind::InvalidPath:
      return ResourceFailure::of(ResourceFailureKind::InvalidPath);
    case ResourcePortFailureKind::Root:
      return ResourceFailure::of(ResourceFailureKind::Root);
    case ResourcePortFailureKind::OutsideRoots:
      return ResourceFailure::of(ResourceFailureKind::OutsideRoots);
    case ResourcePortFailureKind::Missing:
      return ResourceFailure::of(ResourceFailureKind::Missing);
    case ResourcePortFailureKind::Changed:
      return ResourceFailure::of(ResourceFailureKind::Changed);
    case ResourcePortFailureKind::Unreadable:
      return ResourceFailure::of(ResourceFailureKind::Unreadable);
    case ResourcePortFailureKind::Entry:
      // Whatever redirects to another place counts as a link; a plain file, a directory or
      // anything else counts as not regular.
      switch (failure.entry) {
        case EntryKind::SymbolicLink:
        case EntryKind::Junction:
        case EntryKind::ReparsePoint:
          return ResourceFailure::of(ResourceFailureKind::Link);
        case EntryKind::File:
        case EntryKind::Directory:
        case EntryKind::Other:
          return ResourceFailure::of(ResourceFailureKind::NotRegular);
      }
      // Only an entry value outside the enum gets here, since each case above returns.
      internal_error("entry kind in range");
    case ResourcePortFailureKind::Cancelled:
    case ResourcePortFailureKind::Rejected:
    case ResourcePortFailureKind::Publication:
    case ResourcePortFailureKind::Cleanup:
    // A port limit is wrapped as HostFailure too, so this function never yields
    // ResourceFailureKind::Limit. Converting the result back returns the same port failure with
    // its details.
    case ResourcePortFailureKind::Limit:
      return carrying(ResourceFailureKind::HostFailure);
  }
  return carrying(ResourceFailureKind::HostFailure);  // a code the port does not know
}

ResourcePortFailure port_failure_from_resource_failure(const ResourceFailure& failure) {
  using Port = ResourcePortFailureKind;
  switch (failure.kind) {
    case ResourceFailureKind::HostFailure:
    case ResourceFailureKind::Resolution:
      // The optional is dereferenced next, so a failure of these kinds built without its port
      // failure must stop here.
      QUELT_CHECK(failure.port.has_value(),
                  "a host or declared-path failure carries its port failure");
      return *failure.port;
    case ResourceFailureKind::Missing:
      return ResourcePortFailure::of(Port::Missing);
    case ResourceFailureKind::Unreadable:
      return ResourcePortFailure::of(Port::Unreadable);
    case ResourceFailureKind::NotRegular:
      // One entry kind has to stand for all that were folded into NotRegular; likewise a junction
      // that became Link goes out as SymbolicLink.
      return ResourcePortFailure::entry_of(EntryKind::Directory);
    case ResourceFailureKind::Root:
    // The port side gets a single Root for both kinds, so the difference between them is lost on
    // the way out.
    case ResourceFailureKind::Base:
      return ResourcePortFailure::of(Port::Root);
    case ResourceFailureKind::InvalidPath:
      return ResourcePortFailure::of(Port::InvalidPath);
    case ResourceFailureKind::OutsideRoots:
      return ResourcePortFailure::of(Port::OutsideRoots);
    case ResourceFailureKind::Link:
      return ResourcePortFailure::entry_of(EntryKind::SymbolicLink);
    case ResourceFailureKind::Changed:
      return ResourcePortFailure::of(Port::Changed);
    case ResourceFailureKind::Limit:
      // Passes on the amount found if it is known; a Limit without details gives an unknown
      // amount, not an error.
      return ResourcePortFailure::limit_of(failure.limit ? failure.limit->actual : std::nullopt);
  }
  internal_error("resource failure kind in range");
}

}  // namespace quelt
