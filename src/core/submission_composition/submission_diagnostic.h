// Diagnostics of the submission: the Define-XML document, the transport
// files and their artifacts, the creation time written into the Define
// document, and whether a specification document declares a Predecessor
// origin anywhere.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/submission_composition/path_diagnostic.h"

namespace quelt {

class Document;
struct ComposedDataset;

// SubmissionXmlInvalid at the path: detail "schema_violation: " + message,
// "value": the offending value.
PathDiagnostic schema_violation_diagnostic(std::string_view spec_path, std::string_view message,
                                           JsonValue value);

// SubmissionXmlWhitespace at the path: detail "forbidden XML whitespace",
// "whitespace": "tab" (9), "carriage_return" (13) or "line_feed" (any other
// code).
PathDiagnostic xml_whitespace_diagnostic(std::string_view spec_path, std::uint32_t code);

// The creation time of a Define document as written: exactly
// YYYY-MM-DDTHH:MM:SS naming a real calendar date and a time of day, no
// fraction and no zone. Answers the text itself, or DefineCreatedInvalid at
// "created" carrying the text as "value".
std::expected<std::string_view, PathDiagnostic> check_created_datetime(std::string_view created);

// DefineCreatedInvalid at "created" with the detail and "value".
PathDiagnostic created_invalid_diagnostic(std::string_view detail, JsonValue value);

// Which artifacts share one path.
enum class ArtifactCollision : std::uint8_t {
  None = 0,
  Artifact = 1,
  // Any other value.
  Transport = 2,
};

// Nothing for None; DefineArtifactCollision or DefineTransportCollision at
// the spec path with the detail and "path".
std::optional<PathDiagnostic> artifact_collision_diagnostic(ArtifactCollision collision,
                                                            std::string_view spec_path,
                                                            std::string_view detail,
                                                            std::string_view path);

// The kind at "datasets.<name>.artifact" with the detail, "dataset" and
// "artifact".
PathDiagnostic dataset_artifact_diagnostic(DiagnosticKind kind, const ComposedDataset& dataset,
                                           std::string_view detail);
// XptFileTooLarge with "bytes".
PathDiagnostic xpt_file_too_large_diagnostic(const ComposedDataset& dataset, std::uint64_t bytes);
// XptLastRowBlank with "row".
PathDiagnostic xpt_last_row_blank_diagnostic(const ComposedDataset& dataset, std::uint64_t row);

// DefineArtifactOutsidePackage at the spec path with "dataset", "artifact"
// and "define".
PathDiagnostic artifact_outside_package_diagnostic(std::string_view spec_path,
                                                   std::string_view dataset,
                                                   std::string_view artifact,
                                                   std::string_view define);

// The UTC civil time of a count of seconds since 1970-01-01T00:00:00 as
// YYYY-MM-DDTHH:MM:SS (proleptic Gregorian); nothing past 9999-12-31T23:59:59.
std::optional<std::string> format_unix_seconds_iso(std::uint64_t seconds);

// Whether any column of a specification document declares a Predecessor
// origin, in its submission section or in one of its value-level entries.
bool declares_predecessor_origin(const Document& document);

}  // namespace quelt
