/*
 * Compares facts stored in a run report with facts the caller has gathered now, and reports a
 * difference as a StaleArtifact finding. Nothing here reads a file: counts, digests and paths
 * arrive as arguments. The findings share one helper that fills in the dataset, report and reason,
 * after which each check adds its own entries, mostly a "recorded" and "actual" pair. A check
 * stops at its first difference, so it yields at most one finding. The input checks take the entry
 * that find_recorded_input returns.
 */
#include "core/submission_composition/stale_artifact.h"

#include <utility>

#include "core/diagnostic/diagnostic_kind.h"

namespace quelt {
namespace {

JsonValue stale_count_value(std::uint64_t count) {
  return JsonValue::number(Number::from_uint(count));
}

// An unknown count becomes an explicit null, so the entry is still present and cannot be mistaken
// for a count of 0.
JsonValue optional_count_value(std::optional<std::uint64_t> count) {
  return count ? stale_count_value(*count) : JsonValue::null();
}

JsonValue optional_digest_value(std::optional<ContentDigest> digest) {
  return digest ? JsonValue::string(content_digest_text(*digest)) : JsonValue::null();
}

// Returns a pointer into the caller's span, or null when no path matches byte for byte. With
// repeated paths the first one counts.
const RecordedDocument* find_document(std::span<const RecordedDocument> documents,
                                      std::string_view path) {
  for (const RecordedDocument& document : documents) {
    if (document.path == path) return &document;
  }
  return nullptr;
}

// StaleArtifact at the context's spec path with "dataset", "report" and
// "reason", to which the reason adds its own entries.
PathDiagnostic stale_artifact_finding(const StaleCheckContext& context, std::string_view reason) {
  PathDiagnostic diagnostic{context.spec_path, DiagnosticKind::StaleArtifact, {}};
  diagnostic.context.insert("dataset", JsonValue::string(context.dataset));
  diagnostic.context.insert("report", JsonValue::string(context.report));
  diagnostic.context.insert("reason", JsonValue::string(std::string(reason)));
  return diagnostic;
}

}  // namespace

PathDiagnostic changed_artifact_finding(const StaleCheckContext& context, std::string_view path) {
  PathDiagnostic diagnostic = stale_artifact_finding(context, "artifact_changed");
  diagnostic.context.insert("path", JsonValue::string(std::string(path)));
  return diagnostic;
}

std::expected<std::uint64_t, PathDiagnostic> check_recorded_artifact(
    const StaleCheckContext& context, const RecordedArtifact& recorded,
    std::string_view actual_path) {
  // The path is compared before the outcome is looked at, so a failed run recorded under another
  // path is reported as "artifact_path".
  if (recorded.path != actual_path) {
    PathDiagnostic diagnostic = stale_artifact_finding(context, "artifact_path");
    diagnostic.context.insert("recorded", JsonValue::string(recorded.path));
    diagnostic.context.insert("actual", JsonValue::string(std::string(actual_path)));
    return std::unexpected(std::move(diagnostic));
  }
  if (const auto* failure = std::get_if<RecordedRunFailure>(&recorded.outcome)) {
    PathDiagnostic diagnostic = stale_artifact_finding(context, "run_failed");
    diagnostic.context.insert("recorded", JsonValue::string(failure->text));
    return std::unexpected(std::move(diagnostic));
  }
  // The failure alternative has returned above, so the variant holds the row count here.
  return std::get<std::uint64_t>(recorded.outcome);
}

std::optional<PathDiagnostic> check_row_count(const StaleCheckContext& context,
                                              std::uint64_t recorded_rows,
                                              std::uint64_t actual_rows, bool has_no_data) {
  if (recorded_rows != actual_rows) {
    PathDiagnostic diagnostic = stale_artifact_finding(context, "row_count");
    diagnostic.context.insert("recorded", stale_count_value(recorded_rows));
    diagnostic.context.insert("actual", stale_count_value(actual_rows));
    return diagnostic;
  }
  // The counts are equal from here on, so actual_rows stands for both. Zero rows with has_no_data
  // true pass, as do 5 rows with it false. Zero rows without the declaration, or 5 rows with it,
  // give the finding.
  if (has_no_data == (actual_rows == 0)) return std::nullopt;
  PathDiagnostic diagnostic = stale_artifact_finding(context, "has_no_data");
  diagnostic.context.insert("has_no_data", JsonValue::boolean(has_no_data));
  diagnostic.context.insert("actual", stale_count_value(actual_rows));
  return diagnostic;
}

std::expected<const RecordedInput*, PathDiagnostic> find_recorded_input(
    const StaleCheckContext& context, std::span<const RecordedInput> recorded,
    std::string_view input) {
  for (const RecordedInput& entry : recorded) {
    // The result points into `recorded`, so the caller has to keep that storage alive and unmoved
    // while using it.
    if (entry.name == input) return &entry;
  }
  PathDiagnostic diagnostic = stale_artifact_finding(context, "input_missing");
  diagnostic.context.insert("input", JsonValue::string(std::string(input)));
  return std::unexpected(std::move(diagnostic));
}

std::optional<PathDiagnostic> check_input_bytes(const StaleCheckContext& context,
                                                const RecordedInput& recorded,
                                                std::optional<std::uint64_t> actual_bytes) {
  // Both optionals are tested before they are compared, because two empty optionals would compare
  // equal and pass as a match. A recorded 120 with no actual count gives "recorded" 120 and
  // "actual" null.
  if (recorded.bytes && actual_bytes && *recorded.bytes == *actual_bytes) return std::nullopt;
  PathDiagnostic diagnostic = stale_artifact_finding(context, "input_bytes");
  diagnostic.context.insert("input", JsonValue::string(recorded.name));
  diagnostic.context.insert("recorded", optional_count_value(recorded.bytes));
  diagnostic.context.insert("actual", optional_count_value(actual_bytes));
  return diagnostic;
}

std::optional<PathDiagnostic> check_input_records(const StaleCheckContext& context,
                                                  const RecordedInput& recorded,
                                                  std::optional<std::uint64_t> actual_records) {
  // Follows the same rule as the byte count: two unknown counts are a finding, not a match.
  if (recorded.records && actual_records && *recorded.records == *actual_records) {
    return std::nullopt;
  }
  PathDiagnostic diagnostic = stale_artifact_finding(context, "input_records");
  diagnostic.context.insert("input", JsonValue::string(recorded.name));
  diagnostic.context.insert("recorded", optional_count_value(recorded.records));
  diagnostic.context.insert("actual", optional_count_value(actual_records));
  return diagnostic;
}

std::optional<PathDiagnostic> check_artifact_digest(const StaleCheckContext& context,
                                                    std::optional<ContentDigest> recorded,
                                                    std::optional<ContentDigest> actual,
                                                    std::string_view path) {
  // A missing digest is treated differently on each side. Without a recorded one there is nothing
  // to compare and the check passes. With a recorded one, an absent actual digest compares unequal
  // and is reported with a null "actual".
  if (!recorded || recorded == actual) return std::nullopt;
  PathDiagnostic diagnostic = stale_artifact_finding(context, "artifact_digest");
  diagnostic.context.insert("path", JsonValue::string(std::string(path)));
  diagnostic.context.insert("recorded", optional_digest_value(recorded));
  diagnostic.context.insert("actual", optional_digest_value(actual));
  return diagnostic;
}

std::optional<PathDiagnostic> check_specification_documents(
    const StaleCheckContext& context, std::span<const RecordedDocument> recorded,
    std::span<const RecordedDocument> actual) {
  // This has to come before the second loop, which would otherwise report the first current
  // document as new for a report that recorded none.
  if (recorded.empty()) return std::nullopt;
  // A null on either side tells the cases apart: null "actual" means the document is gone, null
  // "recorded" means it is new, and two digests mean its bytes changed.
  const auto finding = [&](std::string_view path, std::optional<ContentDigest> was,
                           std::optional<ContentDigest> now) {
    PathDiagnostic diagnostic = stale_artifact_finding(context, "specification");
    diagnostic.context.insert("document", JsonValue::string(std::string(path)));
    diagnostic.context.insert("recorded", optional_digest_value(was));
    diagnostic.context.insert("actual", optional_digest_value(now));
    return diagnostic;
  };
  // Recorded documents are walked first, so a changed or vanished one is reported ahead of a new
  // one. With A and B recorded and A and C present now, the finding names B, and C is not
  // mentioned. Matching is by path, so a different order of the same documents is no difference.
  for (const RecordedDocument& document : recorded) {
    const RecordedDocument* now = find_document(actual, document.path);
    if (now == nullptr) return finding(document.path, document.digest, std::nullopt);
    if (now->digest != document.digest) return finding(document.path, document.digest, now->digest);
  }
  // Paths present on both sides have already been found equal, so only the presence of each
  // current path is left to test.
  for (const RecordedDocument& document : actual) {
    if (find_document(recorded, document.path) == nullptr) {
      return finding(document.path, std::nullopt, document.digest);
    }
  }
  return std::nullopt;
}

std::optional<PathDiagnostic> check_input_digest(const StaleCheckContext& context,
                                                 const RecordedInput& recorded,
                                                 std::optional<ContentDigest> actual,
                                                 std::string_view path) {
  // As with the artifact digest, an absent recorded digest passes and an absent actual one does
  // not. The finding carries both the input's name and its path.
  if (!recorded.digest || recorded.digest == actual) return std::nullopt;
  PathDiagnostic diagnostic = stale_artifact_finding(context, "input_digest");
  diagnostic.context.insert("input", JsonValue::string(recorded.name));
  diagnostic.context.insert("path", JsonValue::string(std::string(path)));
  diagnostic.context.insert("recorded", optional_digest_value(recorded.digest));
  diagnostic.context.insert("actual", optional_digest_value(actual));
  return diagnostic;
}

}  // namespace quelt
