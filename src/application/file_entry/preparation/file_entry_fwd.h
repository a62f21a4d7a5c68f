// The names of a file entry's preparation and its failures, for the headers
// that only pass them along; file_entry.h and entry_failure.h define the
// records.
#pragma once

#include <memory>
#include <variant>

namespace quelt {

struct CaptureFailure;
struct EntryRefusal;
struct FileEntryRequest;
struct PreparedEntry;

namespace entry_preparation_failure {
struct Project;
}  // namespace entry_preparation_failure

namespace file_entry_failure {
struct InvalidPath;
struct ShippedSchema;
}  // namespace file_entry_failure

// A variant over the failure records; file_entry.h defines it.
struct FileEntryFailure;

using FileEntryPreparation = std::variant<PreparedEntry, FileEntryFailure>;

}  // namespace quelt
