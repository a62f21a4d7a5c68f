/*
 * Builds PathDiagnostic values in one way throughout: a kind, a spec path and a detail start the
 * diagnostic, and named context entries are then attached to it. The builders about one composed
 * dataset go through a common helper and add their own entry after it. Beside them stand a strict
 * check of a creation time and a formatter of Unix seconds, which work on the same 19-character
 * form. No function keeps state or reports by itself, so the caller decides what happens to each
 * returned diagnostic.
 */
#include "core/submission_composition/submission_diagnostic.h"

#include <fmt/format.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/document/document.h"
#include "core/submission_composition/composed_define.h"
#include "core/submission_composition/origin_declarations.h"
#include "core/submission_values/document_value_entries.h"
#include "core/value/iso_date.h"

namespace quelt {
namespace {

// The value of two ASCII digits at `at`, or nothing.
std::optional<unsigned> two_digits(std::string_view text, std::size_t at) {
  // Neither index is checked here, so the caller guarantees that at + 1 lies inside the text. The
  // one caller has already required 19 characters and reads index 18 at most.
  const char high = text[at];
  const char low = text[at + 1];
  // Only the characters 0 to 9 pass, so a sign or a blank, as in "+5" or " 5", gives nothing
  // rather than 5.
  if (high < '0' || high > '9' || low < '0' || low > '9') return std::nullopt;
  return static_cast<unsigned>((high - '0') * 10 + (low - '0'));
}

bool is_whole_second_civil_datetime(std::string_view text) {
  // The length test has to come first, because it guards the fixed indexes here and in the
  // two_digits calls below. Demanding exactly 19 also turns away a trailing "Z" (20 characters) or
  // a fraction.
  if (text.size() != 19 || text[10] != 'T' || text[13] != ':' || text[16] != ':') return false;
  // Everything about the date part, its separators included, is left to parse_iso_date; this
  // function looks only at the marks from index 10 on.
  if (!parse_iso_date(text.substr(0, 10))) return false;
  const auto hour = two_digits(text, 11);
  const auto minute = two_digits(text, 14);
  const auto second = two_digits(text, 17);
  // Each optional is tested before any is dereferenced. 23:59:59 is the last time accepted, so
  // 24:00:00 and a leap second written as :60 both fail.
  return hour && minute && second && *hour <= 23 && *minute < 60 && *second < 60;
}

}  // namespace

PathDiagnostic schema_violation_diagnostic(std::string_view spec_path, std::string_view message,
                                           JsonValue value) {
  std::string detail = "schema_violation: ";
  detail += message;
  return with_context_value(
      new_path_diagnostic(DiagnosticKind::SubmissionXmlInvalid, spec_path, detail), "value",
      std::move(value));
}

PathDiagnostic xml_whitespace_diagnostic(std::string_view spec_path, std::uint32_t code) {
  const std::string_view whitespace = code == 9    ? "tab"
                                      : code == 13 ? "carriage_return"
                                                   : "line_feed";
  return with_context_text(new_path_diagnostic(DiagnosticKind::SubmissionXmlWhitespace, spec_path,
                                               "forbidden XML whitespace"),
                           "whitespace", whitespace);
}

std::expected<std::string_view, PathDiagnostic> check_created_datetime(std::string_view created) {
  // The answer is a view of the caller's characters and lives no longer than they do. The failure
  // below copies the text, so the diagnostic can outlive it.
  if (is_whole_second_civil_datetime(created)) return created;
  return std::unexpected(created_invalid_diagnostic("expected whole-second civil datetime",
                                                    JsonValue::string(std::string(created))));
}

PathDiagnostic created_invalid_diagnostic(std::string_view detail, JsonValue value) {
  return with_context_value(
      new_path_diagnostic(DiagnosticKind::DefineCreatedInvalid, "created", detail), "value",
      std::move(value));
}

std::optional<PathDiagnostic> artifact_collision_diagnostic(ArtifactCollision collision,
                                                            std::string_view spec_path,
                                                            std::string_view detail,
                                                            std::string_view path) {
  // The transport kind is the starting value and the switch only replaces it, so a collision value
  // outside the enumerators also ends up as a transport collision.
  DiagnosticKind kind = DiagnosticKind::DefineTransportCollision;
  switch (collision) {
    case ArtifactCollision::None:
      return std::nullopt;
    case ArtifactCollision::Artifact:
      kind = DiagnosticKind::DefineArtifactCollision;
      break;
    case ArtifactCollision::Transport:
      break;
  }
  return with_context_text(new_path_diagnostic(kind, spec_path, detail), "path", path);
}

PathDiagnostic dataset_artifact_diagnostic(DiagnosticKind kind, const ComposedDataset& dataset,
                                           std::string_view detail) {
  // The entries are attached in the order dataset, artifact; the callers below add "bytes" or
  // "row" after them.
  PathDiagnostic diagnostic =
      new_path_diagnostic(kind, "datasets." + dataset.name + ".artifact", detail);
  diagnostic = with_context_text(std::move(diagnostic), "dataset", dataset.name);
  return with_context_text(std::move(diagnostic), "artifact", dataset.artifact);
}

PathDiagnostic xpt_file_too_large_diagnostic(const ComposedDataset& dataset, std::uint64_t bytes) {
  return with_context_value(
      dataset_artifact_diagnostic(DiagnosticKind::XptFileTooLarge, dataset,
                                  "transport file larger than 5000000000 bytes"),
      "bytes", JsonValue::number(Number::from_uint(bytes)));
}

PathDiagnostic xpt_last_row_blank_diagnostic(const ComposedDataset& dataset, std::uint64_t row) {
  return with_context_value(dataset_artifact_diagnostic(DiagnosticKind::XptLastRowBlank, dataset,
                                                        "the last row encodes to blanks only"),
                            "row", JsonValue::number(Number::from_uint(row)));
}

PathDiagnostic artifact_outside_package_diagnostic(std::string_view spec_path,
                                                   std::string_view dataset,
                                                   std::string_view artifact,
                                                   std::string_view define) {
  PathDiagnostic diagnostic =
      new_path_diagnostic(DiagnosticKind::DefineArtifactOutsidePackage, spec_path,
                          "artifact must be inside the Define package");
  diagnostic = with_context_text(std::move(diagnostic), "dataset", dataset);
  diagnostic = with_context_text(std::move(diagnostic), "artifact", artifact);
  return with_context_text(std::move(diagnostic), "define", define);
}

std::optional<std::string> format_unix_seconds_iso(std::uint64_t seconds) {
  // Days are counted from 0000-03-01 so that the leap day ends each
  // shifted year; eras of 400 years repeat exactly.
  const std::uint64_t days = seconds / 86400;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For seconds = 0 this gives era 4
  // and day_of_era 135080, then year_of_era 369 and day_of_year 306, which is 1 January 1970.
  const std::uint64_t shifted = days + 719'468;
  const std::uint64_t era = shifted / 146'097;
  const std::uint64_t day_of_era = shifted - era * 146'097;
  // The leap days are taken out before dividing by 365. The last term matters only on the final
  // day of an era: for 146096 the sum is 145999 and the year 399, while without it 146000 would
  // give a year 400 that the era does not have.
  const std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::uint64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Counted from March, five months in a row span 153 days, which lets this division find the
  // month without a table. Day 306 gives (1530 + 2) / 153 = 10, which is January.
  const std::uint64_t month_from_march = (5 * day_of_year + 2) / 153;
  const std::uint64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  const std::uint64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  // January and February close a year that began in March, so they belong to the next civil year:
  // 369 + 4 * 400 + 1 = 1970.
  const std::uint64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  // A five-digit year would widen the text past the 19 characters that check_created_datetime
  // accepts.
  if (year > 9999) return std::nullopt;
  const std::uint64_t in_day = seconds % 86400;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, in_day / 3600,
                     (seconds % 3600) / 60, seconds % 60);
}

bool declares_predecessor_origin(const Document& document) {
  return any_column_submission_declares(document, has_predecessor_origin);
}

}  // namespace quelt
