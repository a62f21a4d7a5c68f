// The names of a file entry's preparation and its failures, for the headers
// that only pass them along; file_entry.h defines the records.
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

using FileEntryFailure =
    std::variant<file_entry_failure::InvalidPath, file_entry_failure::ShippedSchema,
                 std::unique_ptr<entry_preparation_failure::Project>,
                 std::unique_ptr<CaptureFailure>, std::unique_ptr<EntryRefusal>>;

using FileEntryPreparation = std::variant<PreparedEntry, FileEntryFailure>;

}  // namespace quelt
