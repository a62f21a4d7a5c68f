// Whether a published dataset artifact still matches the run report stored
// beside it: each comparison answers the value the next one needs, or one
// StaleArtifact diagnostic naming the stale fact ("reason").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/file/content_digest.h"
#include "core/submission_composition/path_diagnostic.h"

namespace quelt {

// Where the finding is reported and what it names: the dataset's spec path,
// its name and the stored report's path.
struct StaleCheckContext {
  std::string spec_path;
  std::string dataset;
  std::string report;
};

struct RecordedRunFailure {
  std::string text;
};

// The artifact as the stored report recorded it: its path and the row count
// of a successful run, or the failure of a failed one.
struct RecordedArtifact {
  std::string path;
  std::variant<std::uint64_t, RecordedRunFailure> outcome;
};

// One input of the recorded run. A fact the run could not know (an input
// handed over as a table has no byte count) is absent.
struct RecordedInput {
  std::string name;
  std::optional<std::uint64_t> records;
  std::optional<std::uint64_t> bytes;
  // None in a report written before runs recorded digests.
  std::optional<ContentDigest> digest;
};

// A document a run's specification was made from, by the path its report
// names it by, with the digest of its bytes.
struct RecordedDocument {
  std::string path;
  ContentDigest digest;
};

// "artifact_changed": the published artifact at `path` no longer holds what
// a submission was composed from (or can no longer be read).
PathDiagnostic changed_artifact_finding(const StaleCheckContext& context, std::string_view path);

// "artifact_path" when the paths differ byte for byte; else "run_failed"
// for a failed run; else the recorded row count.
std::expected<std::uint64_t, PathDiagnostic> check_recorded_artifact(
    const StaleCheckContext& context, const RecordedArtifact& recorded,
    std::string_view actual_path);

// "row_count" when the counts differ; else "has_no_data" unless the
// declaration holds exactly when there are no rows.
std::optional<PathDiagnostic> check_row_count(const StaleCheckContext& context,
                                              std::uint64_t recorded_rows,
                                              std::uint64_t actual_rows, bool has_no_data);

// "artifact_digest" when the report recorded a digest of the dataset it
// published and the dataset's bytes now have another; the finding names the
// dataset's `path`. A report without a digest is checked by its counts only.
std::optional<PathDiagnostic> check_artifact_digest(const StaleCheckContext& context,
                                                    std::optional<ContentDigest> recorded,
                                                    std::optional<ContentDigest> actual,
                                                    std::string_view path);

// "specification" when the documents the run was made from are not the
// documents the specification is made from now: one of them holds other
// bytes, is no longer read, or is read now but was not then. The finding
// names the first such document. Nothing when the report recorded none.
std::optional<PathDiagnostic> check_specification_documents(
    const StaleCheckContext& context, std::span<const RecordedDocument> recorded,
    std::span<const RecordedDocument> actual);

// The first recorded input of that name, or "input_missing".
std::expected<const RecordedInput*, PathDiagnostic> find_recorded_input(
    const StaleCheckContext& context, std::span<const RecordedInput> recorded,
    std::string_view input);

// "input_bytes" or "input_records" unless both sides know the fact and it
// is the same: a fact the run did not record, or the input's records that
// cannot be counted now, is no evidence that the input is unchanged, so
// its null stands in the finding.
std::optional<PathDiagnostic> check_input_bytes(const StaleCheckContext& context,
                                                const RecordedInput& recorded,
                                                std::optional<std::uint64_t> actual_bytes);
std::optional<PathDiagnostic> check_input_records(const StaleCheckContext& context,
                                                  const RecordedInput& recorded,
                                                  std::optional<std::uint64_t> actual_records);

// "input_digest" when the run recorded a digest of the input and its bytes
// at `path` now have another: a change that kept the size.
std::optional<PathDiagnostic> check_input_digest(const StaleCheckContext& context,
                                                 const RecordedInput& recorded,
                                                 std::optional<ContentDigest> actual,
                                                 std::string_view path);

}  // namespace quelt
