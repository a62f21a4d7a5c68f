/*
 * Supplies the pieces that run report rows are built from: scope words, the diagnostic kind behind
 * an outcome word, the column a spec path names, and a check that a JSON value's numbers can be
 * reported. Outcome words are read together with their site, because the operation named there can
 * change what the same word means. The functions keep no state between calls, and text that
 * matches nothing gives an empty optional rather than an error.
 */
#include "core/specification_run/run_report_row.h"

#include <charconv>
#include <cmath>

#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/schema/derivation_kind.h"
#include "core/ast/spec_path.h"
#include "core/specification_run/run_results.h"

namespace quelt {
namespace {

// The second piece from the end of the site split at "."; one trailing
// "." ends the text without starting a piece.
std::string_view operation_piece(std::string_view site) {
  // For "a.b.c" and "a.b.c." alike the result is "b"; "b.c" also gives "b", and a site without an
  // inner dot gives an empty piece.
  if (site.ends_with('.')) site.remove_suffix(1);
  const std::size_t last_dot = site.rfind('.');
  if (last_dot == std::string_view::npos) return {};
  const std::string_view head = site.substr(0, last_dot);
  const std::size_t dot = head.rfind('.');
  return dot == std::string_view::npos ? head : head.substr(dot + 1);
}

std::string_view cut_column_name(std::string_view text) {
  // Without "[" or "." the search yields npos and the whole text is kept; "AGE[0].x" gives "AGE".
  return text.substr(0, text.find_first_of("[."));
}

// A number text with a fraction or an exponent that strtod-style reading
// reports out of range: true when its magnitude is too large for a double
// (rather than too small). The exponent is read saturating.
bool text_overflows_double(std::string_view text) {
  // Works out the decimal exponent of the first nonzero digit. Since the caller already knows the
  // value is out of range, the sign of that exponent alone tells overflow from underflow.
  if (text.starts_with('-')) text.remove_prefix(1);
  const std::size_t exponent_at = text.find_first_of("eE");
  std::int64_t exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::string_view digits = text.substr(exponent_at + 1);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    constexpr std::int64_t kSaturation = std::int64_t{1} << 50;
    // Capping at 2^50 after each digit keeps the next multiplication by 10 within 64 bits, however
    // long the exponent is.
    for (const char c : digits) exponent = std::min(kSaturation, exponent * 10 + (c - '0'));
    if (negative) exponent = -exponent;
    text = text.substr(0, exponent_at);
  }
  const std::size_t point = text.find('.');
  const std::string_view integer = text.substr(0, point);
  const std::size_t first = integer.find_first_not_of('0');
  if (first != std::string_view::npos) {
    // For "12.5e400" this is 400 + 2 - 0 - 1 = 401, so too large; for "1e-400" it is -400, so too
    // small.
    return exponent + static_cast<std::int64_t>(integer.size() - first) - 1 >= 0;
  }
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  const std::size_t fraction_first = fraction.find_first_not_of('0');
  // A number whose digits are all zero never overflows, whatever its exponent.
  if (fraction_first == std::string_view::npos) return false;
  // Each zero after the point lowers the exponent: "0.001e400" gives 400 - 2 - 1 = 397, too large.
  return exponent - static_cast<std::int64_t>(fraction_first) - 1 >= 0;
}

bool is_bad_report_number(const std::string& text) {
  // Text without a point or exponent is not parsed or range-checked; "-0" is the one such text
  // refused.
  if (text.find_first_of(".eE") == std::string::npos) return text == "-0";
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // On a range error `end` still points past the number, so this test catches only text that is
  // not wholly a number, and the range case goes on to the next line.
  if (end != text.data() + text.size()) return true;
  // A value too small for a double, such as "1e-400", is accepted; one too large is bad.
  if (error == std::errc::result_out_of_range) return text_overflows_double(text);
  if (error != std::errc()) return true;
  return !std::isfinite(value);
}

}  // namespace

std::string_view run_report_scope_word(RunReportScope scope) {
  // There is no default arm, so a compiler can warn about a new scope without a word; a value
  // outside the enumeration reaches the internal error.
  switch (scope) {
    case RunReportScope::Run:
      return "run";
    case RunReportScope::Input:
      return "input";
    case RunReportScope::Rows:
      return "rows";
    case RunReportScope::Handler:
      return "handler";
    case RunReportScope::Column:
      return "column";
    case RunReportScope::Check:
      return "check";
  }
  internal_error("a run report scope is one of six");
}

std::optional<DiagnosticKind> parse_outcome_word(std::string_view site, std::string_view word) {
  // Taken from the catalogue, so the word accepted here stays equal to the condition text of that
  // kind.
  const std::string_view multiple_matches =
      describe_diagnostic_kind(DiagnosticKind::DatasetMultipleMatches).condition;
  const bool known = word == "absent" || word == "missing" || word == "unmapped" ||
                     word == "invalid" || word == "unconvertible" || word == multiple_matches ||
                     word == "no_match" || word == "partial" || word == "crossed_bounds";
  if (!known) return std::nullopt;
  // Only "missing", "invalid" and "no_match" depend on the operation; the other words mean the
  // same at every site.
  const DerivationKind operation = derivation_kind_from_name(operation_piece(site));
  if (word == "absent") return DiagnosticKind::LookupUnmatchedKey;
  if (word == "missing") {
    if (operation == DerivationKind::StrTemplate) return DiagnosticKind::TemplateMissing;
    return std::nullopt;
  }
  if (word == "unmapped") return DiagnosticKind::MappingUnmapped;
  if (word == "invalid") {
    // to_date's row lists no invalid handler; its "invalid" is impute's.
    if (operation == DerivationKind::ToDate) return DiagnosticKind::ImputeInvalid;
    switch (operation) {
      case DerivationKind::Impute:
      case DerivationKind::Precision:
        return DiagnosticKind::ImputeInvalid;
      case DerivationKind::DateText:
        return DiagnosticKind::DateFormsInvalid;
      case DerivationKind::Dtc:
        return DiagnosticKind::DateTextInvalid;
      case DerivationKind::DurationValue:
        return DiagnosticKind::DurationInvalid;
        // The calls whose row lists no invalid handler, and the kinds that
        // are not calls, name no condition; a new call with an invalid
        // handler fails the build until it has its arm above.
#define QUELT_NO_INVALID_CASE(kind, key, family, result, outcomes) \
  QUELT_NO_INVALID_CASE_##outcomes(kind)
// Each outcome family that lists no invalid handler expands to a case label, and these labels all
// share the empty result below.
#define QUELT_NO_INVALID_CASE_NoOutcome(kind) case DerivationKind::kind:
#define QUELT_NO_INVALID_CASE_Missing(kind) case DerivationKind::kind:
#define QUELT_NO_INVALID_CASE_MissingUnmapped(kind) case DerivationKind::kind:
#define QUELT_NO_INVALID_CASE_MissingNoMatch(kind) case DerivationKind::kind:
// Expands to nothing, so a kind of this family must have its own arm above; a label here would
// clash with those arms.
#define QUELT_NO_INVALID_CASE_Invalid(kind)
        QUELT_DERIVATION_KINDS(QUELT_NO_INVALID_CASE, QUELT_DERIVATION_KIND_CASE)
#undef QUELT_NO_INVALID_CASE
#undef QUELT_NO_INVALID_CASE_NoOutcome
#undef QUELT_NO_INVALID_CASE_Missing
#undef QUELT_NO_INVALID_CASE_MissingUnmapped
#undef QUELT_NO_INVALID_CASE_MissingNoMatch
#undef QUELT_NO_INVALID_CASE_Invalid
      case DerivationKind::None:
        return std::nullopt;
    }
    return std::nullopt;
  }
  if (word == "unconvertible") return DiagnosticKind::ConversionInput;
  if (word == multiple_matches) return DiagnosticKind::DatasetMultipleMatches;
  if (word == "no_match") {
    // The same word means a failed text extraction at one operation and an unmatched key at any
    // other.
    if (operation == DerivationKind::StrExtract) return DiagnosticKind::ExtractNoMatch;
    return DiagnosticKind::LookupUnmatchedKey;
  }
  // "partial" and "crossed_bounds" stand for no condition.
  return std::nullopt;
}

// The result is a view into `spec_path`, so it is valid only as long as the caller's text.
// "columns.AGE.x" gives "AGE".
std::optional<std::string_view> column_of_spec_path(std::string_view spec_path) {
  std::string_view name;
  if (spec_path.starts_with("columns.")) {
    name = cut_column_name(spec_path.substr(8));
  } else if (spec_path.starts_with("rows")) {
    // Skips the four characters of "rows" and parses the segment after them; what remains must
    // begin with ".derivations." for a column to be named.
    const auto segment = parse_spec_path_segment(spec_path.substr(4));
    if (!segment) return std::nullopt;
    constexpr std::string_view kDerivations = ".derivations.";
    if (!segment->second.starts_with(kDerivations)) return std::nullopt;
    name = cut_column_name(segment->second.substr(kDerivations.size()));
  }
  // Covers a path with neither prefix as well as one that ends, or has a "[" or ".", where the
  // name should start.
  if (name.empty()) return std::nullopt;
  return name;
}

ReportNumbersCheck check_report_numbers(const JsonValue& value, std::uint64_t depth) {
  // Tested before the kind, so a scalar counts as a level too: a value at exactly the limit
  // passes, and one level deeper reports the limit even if its number is also bad.
  if (depth > kReportValueDepthLimit) {
    return LimitExceeded{kSemanticDepthResource, kReportValueDepthLimit, depth};
  }
  switch (value.kind()) {
    case JsonKind::Number:
      if (is_bad_report_number(value.as_number().text())) return ReportNumberBad{};
      return ReportNumbersFine{};
    case JsonKind::Array:
      for (const JsonValue& element : value.as_array()) {
        ReportNumbersCheck result = check_report_numbers(element, depth + 1);
        // The first failure in document order ends the walk and is returned unchanged through
        // every enclosing level.
        if (!std::holds_alternative<ReportNumbersFine>(result)) return result;
      }
      return ReportNumbersFine{};
    case JsonKind::Object:
      for (const JsonEntry& entry : value.as_object()) {
        ReportNumbersCheck result = check_report_numbers(entry.value, depth + 1);
        if (!std::holds_alternative<ReportNumbersFine>(result)) return result;
      }
      return ReportNumbersFine{};
    case JsonKind::Null:
    case JsonKind::Bool:
    case JsonKind::String:
      return ReportNumbersFine{};
  }
  internal_error("a JSON value is one of six kinds");
}

RunReportRow new_run_report_row(std::string artifact, RunReportScope scope, std::string spec_path,
                                RunReportTexts texts, std::optional<std::int64_t> count,
                                std::optional<std::int64_t> total, std::optional<JsonArray> keys,
                                JsonObject details) {
  // Fields are filled by position, so this order must follow the declaration of the row.
  return RunReportRow{std::move(artifact),
                      scope,
                      std::move(spec_path),
                      std::move(texts),
                      count,
                      total,
                      std::move(keys),
                      std::move(details)};
}

OutputReportRows start_output_report_rows(const RunResults& results) {
  // Also filled by position: one fixed text, then five parts taken from the results.
  return OutputReportRows{"output",        results.inputs, results.rows, results.handler_counts,
                          results.columns, results.checks};
}

}  // namespace quelt
