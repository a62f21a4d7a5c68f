/*
 * Gives refusal steps and codes their texts and builds the diagnostics that carry them. The enum
 * values serve as indexes into two name tables, so the order of each enum, its table and its count
 * constant must change together. The limit form starts from the plain refusal and adds the paths
 * and amounts to it.
 */
#include "core/diagnostic/engine_refusal.h"

#include <array>

#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {

namespace {

// Indexed by the value of FailureStep. Too many names fail to compile, but too few leave empty
// names at the end without an error, so a new step needs its name at the same position here and a
// higher kFailureStepCount.
constexpr std::array<std::string_view, kFailureStepCount> kStepNames = {
    "bind",        "build",
    "capture",     "check",
    "define",      "dictionary",
    "environment", "execute",
    "ingest",      "inheritance",
    "output",      "prepare",
    "project",     "publication_target_admission",
    "report",      "resolve",
};

// Indexed by the value of FailureCode: CsvLimit is 4 and finds "csv_limit", the fifth entry. The
// entry at 41 belongs to PublicationFailed and only holds the place, so that PublicationLimit
// still finds its text at 42.
constexpr std::array<std::string_view, kFailureCodeCount> kCodeNames = {
    "activation_boundary",
    "artifact_representation",
    "cleanup_incomplete",
    "compiler_limit",
    "csv_limit",
    "declaring_origin",
    "dependencies",
    "dependency_policy",
    "diagnostic_context",
    "document",
    "environment_boundary",
    "execution_boundary",
    "execution_limit",
    "host_progress_failure",
    "host_publication_failure",
    "host_resource_failure",
    "inheritance_required",
    "internal",
    "invalid_target",
    "inventory",
    "issue_projection",
    "normalization",
    "numeric_policy",
    "odm_projection_boundary",
    "odm_reader_unavailable",
    "opaque_host",
    "output_limit",
    "output_projection",
    "output_publication_failed",
    "output_schema",
    "parent_required",
    "parquet_boundary",
    "parquet_codec_unavailable",
    "parquet_limit",
    "parquet_reader_unavailable",
    "partition_global",
    "path_mismatch",
    "producer_contract",
    "producer_metadata",
    "project_sections",
    "publication_cancelled",
    "",  // the catalogue's condition name, below
    "publication_limit",
    "publication_report_limit",
    "publication_unwind",
    "reference_catalog",
    "report_stack",
    "resource_base",
    "resource_changed",
    "resource_limit",
    "resource_link",
    "resource_missing",
    "resource_not_regular",
    "resource_outside_roots",
    "resource_path",
    "resource_root",
    "resource_unavailable",
    "resource_unreadable",
    "result_projection",
    "sas_boundary",
    "sas_limit",
    "sas_reader_unavailable",
    "schema_bundle",
    "shipped_schema",
    "source_boundary",
    "source_collection_boundary",
    "source_count",
    "source_limit",
    "source_ordinal_boundary",
    "staging_collision",
    "table_limit",
    "target_changed",
    "transport",
    "validation_policy",
    "yaml_admission",
    "yaml_decode",
    "yaml_reader_unavailable",
};

}  // namespace

std::string_view failure_step_name(FailureStep step) {
  auto value = static_cast<std::uint8_t>(step);
  // The enum can hold any byte through a cast, so the value is checked before it indexes the
  // table; 15 is the last one in range.
  QUELT_CHECK_LT(value, kFailureStepCount, "failure step in range");
  return kStepNames[value];
}

std::string_view failure_kind_name(FailureCode code) {
  auto value = static_cast<std::uint8_t>(code);
  QUELT_CHECK_LT(value, kFailureCodeCount, "failure code in range");
  // Answered before the table is read. Two codes are easily confused here: PublicationFailed takes
  // the condition of the diagnostic kind OutputPublicationFailed, while the refusal code
  // OutputPublicationFailed takes its own text from the table.
  if (code == FailureCode::PublicationFailed) {
    return describe_diagnostic_kind(DiagnosticKind::OutputPublicationFailed).condition;
  }
  return kCodeNames[value];
}

Diagnostic new_failure_diagnostic(FailureStep step, FailureCode code) {
  Diagnostic diagnostic;
  // The record's `code` is the same kind for every refusal; which refusal it is shows only in the
  // context entry "code" below.
  diagnostic.code = DiagnosticKind::ApplicationRejected;
  diagnostic.context.insert("step", json_string_value(failure_step_name(step)));
  diagnostic.context.insert("code", json_string_value(failure_kind_name(code)));
  return diagnostic;
}

Diagnostic new_limit_failure_diagnostic(FailureStep step, FailureCode code,
                                        std::string_view resource, std::uint64_t limit,
                                        std::optional<std::uint64_t> actual,
                                        std::vector<std::string> spec_paths) {
  Diagnostic diagnostic = new_failure_diagnostic(step, code);
  diagnostic.spec_paths = std::move(spec_paths);
  diagnostic.context.insert("resource", json_string_value(resource));
  diagnostic.context.insert("limit", JsonValue::number(Number::from_uint(limit)));
  // An unknown amount leaves the key out, while a known amount of 0 is written. A template that
  // names {actual} without the entry renders "null", or fails when rendering is strict.
  if (actual) diagnostic.context.insert("actual", JsonValue::number(Number::from_uint(*actual)));
  return diagnostic;
}

}  // namespace quelt
