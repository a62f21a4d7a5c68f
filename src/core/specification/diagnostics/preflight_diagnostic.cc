/*
 * Projects preflight findings to diagnostics. `std::visit` picks an overload of a stateless
 * function object by the finding's alternative, and that overload either fills in kind, spec paths
 * and context itself, copies out a diagnostic the finding already carries, or hands over to the
 * converter of another area. The list function applies the same projection to one finding after
 * another. An alternative without a matching overload does not compile, so the variant and the
 * projection have to grow together.
 */
#include "core/specification/diagnostics/preflight_diagnostic.h"

#include <limits>
#include <type_traits>

#include "core/codelist_source/codelist_binding.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/specification/function_call_diagnostic.h"

namespace quelt {

// Holds the first alternative, a LiteralIntegerOverflow with empty texts. Such a finding must be
// assigned before it is projected, since an empty literal is no number.
PreflightFinding::PreflightFinding() = default;
PreflightFinding::PreflightFinding(const PreflightFinding&) = default;
PreflightFinding::PreflightFinding(PreflightFinding&&) noexcept = default;
PreflightFinding& PreflightFinding::operator=(const PreflightFinding&) = default;
PreflightFinding& PreflightFinding::operator=(PreflightFinding&&) noexcept = default;
PreflightFinding::~PreflightFinding() = default;
// The casts select the comparison of the variant base: same alternative, equal contents. Without
// them `a == b` would pick this operator again and recurse without end. A CodelistBinding compares
// its shared pointer, so two separately allocated findings with equal contents are unequal.
bool operator==(const PreflightFinding& a, const PreflightFinding& b) {
  return static_cast<const PreflightFinding::variant&>(a) ==
         static_cast<const PreflightFinding::variant&>(b);
}

namespace {

JsonValue preflight_texts(const std::vector<std::string>& texts) {
  return JsonValue::array(json_string_array_from_texts(texts));
}

// A missing dataset becomes JSON null, so the context entry is present either way.
JsonValue optional_dataset(const std::optional<std::string>& dataset) {
  return dataset ? json_string_value(*dataset) : JsonValue::null();
}

// Column `AGE` gives `columns.AGE.derivation`. A name that contains a dot is not escaped, so the
// path cannot be split back into its parts reliably.
std::string column_derivation_path(const std::string& column) {
  return "columns." + column + ".derivation";
}

// The position goes in unchanged: 2 gives `keys[2]`.
std::string key_path(std::uint64_t position) { return "keys[" + std::to_string(position) + "]"; }

// The argument order becomes the order of the spec paths.
Diagnostic two_path_diagnostic(DiagnosticKind kind, std::string first, std::string second) {
  Diagnostic diagnostic;
  diagnostic.code = kind;
  diagnostic.spec_paths = {std::move(first), std::move(second)};
  return diagnostic;
}

// `F` is the return type of every overload, as `std::visit` requires one common type across the
// alternatives.
struct PreflightProjection {
  using F = Diagnostic;
  F operator()(const preflight_finding::LiteralIntegerOverflow& found) const {
    // Parsed as a Number because a signed 64-bit integer cannot hold the value. For the literal
    // 9223372036854775808, one above the maximum, `actual` carries the parsed number, `value` the
    // same digits as text, and the two bounds follow.
    std::optional<Number> actual = Number::parse(found.literal);
    // Must precede the dereference below. A literal that does not parse is a fault of the check
    // that made the finding, not of the specification.
    QUELT_CHECK(actual.has_value(), "canonical integer");
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LiteralIntegerOverflow,
                                                   found.path);
    diagnostic.with("actual", JsonValue::number(std::move(*actual)))
        .with("value", json_string_value(found.literal))
        .with("minimum", JsonValue::integer(std::numeric_limits<std::int64_t>::min()))
        .with("maximum", JsonValue::integer(std::numeric_limits<std::int64_t>::max()));
    return diagnostic;
  }
  // Copied out as it stands, as is the Reported diagnostic below: no path or context is added, so
  // the check that built it must have filled them in.
  F operator()(const preflight_finding::SourceProblem& found) const { return found.diagnostic; }
  F operator()(const preflight_finding::Reported& found) const { return found.diagnostic; }
  F operator()(const preflight_finding::OutputTarget& found) const {
    return check_output_targets(found.problem);
  }
  F operator()(const preflight_finding::FunctionCall& found) const {
    return build_function_call_diagnostic(found.finding);
  }
  F operator()(const preflight_finding::CodelistBinding& found) const {
    // A shared pointer can be empty, as in a default-built CodelistBinding, so it is checked
    // before the dereference.
    QUELT_CHECK(found.finding != nullptr, "a codelist-binding finding is held");
    return codelist_binding_diagnostic(*found.finding);
  }
  // The two phases are constants because this finding describes one situation only: the column
  // appears in the later phase and the row needs it in the earlier one.
  F operator()(const preflight_finding::RowDependencyPhase& found) const {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::RowDependencyPhaseBoundary,
                                                   found.path);
    diagnostic.with("identifier", json_string_value(found.identifier))
        .with("row", json_string_value(found.row))
        .with("available_phase", json_string_value("column_derivation"))
        .with("required_phase", json_string_value("row_construction"));
    return diagnostic;
  }
  // The path points at the derivation inside the row: row path `R` and column `AGE` give
  // `R.derivations.AGE`.
  F operator()(const preflight_finding::UndeclaredRowColumn& found) const {
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::PreflightUndeclaredRowColumn,
                               found.row_path + ".derivations." + found.column);
    diagnostic.with("column", json_string_value(found.column));
    return diagnostic;
  }
  // Placed at the column's default derivation, with the rows that also derive it listed in the
  // context. The column name is written twice, under `column` and `identifier`.
  F operator()(const preflight_finding::DuplicateRowDefault& found) const {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::PreflightDuplicateRowDefault,
                                                   column_derivation_path(found.column));
    diagnostic.with("column", json_string_value(found.column))
        .with("identifier", json_string_value(found.column))
        .with("rows", preflight_texts(found.rows))
        .with("not_row_local", json_string_value(found.not_row_local));
    return diagnostic;
  }
  // One diagnostic covers all the listed rows, so it sits at the column and not at a row.
  F operator()(const preflight_finding::MissingRowDerivation& found) const {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::PreflightMissingRowDerivation,
                                                   column_derivation_path(found.column));
    diagnostic.with("column", json_string_value(found.column))
        .with("rows", preflight_texts(found.rows));
    return diagnostic;
  }
  // Neither declaration is singled out: both root fields become spec paths, `filter` first.
  F operator()(const preflight_finding::ConflictingRowConstruction& found) const {
    Diagnostic diagnostic =
        two_path_diagnostic(DiagnosticKind::PreflightConflictingRowConstruction, "filter", "rows");
    diagnostic.with("rows", preflight_texts(found.rows));
    return diagnostic;
  }
  // One kind stands for several faults, as the `expected` text shows. The list is passed on as
  // found, so the reader can tell `[]` from a repeat such as `["A", "A"]`.
  F operator()(const preflight_finding::InvalidGroup& found) const {
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::PreflightInvalidGroup, found.row_path + ".group_by");
    diagnostic.with("row", json_string_value(found.row))
        .with("group_by", preflight_texts(found.group_by))
        .with("expected", json_string_value("at least one driver variable, each once"));
    return diagnostic;
  }
  // Shares its spec path with InvalidGroup, but names the single identifier at fault and the
  // dataset it concerns.
  F operator()(const preflight_finding::GroupReference& found) const {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::PreflightGroupReference,
                                                   found.row_path + ".group_by");
    diagnostic.with("row", json_string_value(found.row))
        .with("identifier", json_string_value(found.identifier))
        .with("dataset", json_string_value(found.dataset));
    return diagnostic;
  }
  // The row-level counterpart of DriverUnavailable, placed at the row's own `dataset` field.
  F operator()(const preflight_finding::RowDriverUnavailable& found) const {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::PreflightRowDriverUnavailable,
                                                   found.row_path + ".dataset");
    diagnostic.with("row", json_string_value(found.row))
        .with("dataset", optional_dataset(found.dataset));
    return diagnostic;
  }
  // Uses the same spec path as DuplicateRowDefault and MissingRowDerivation, so the kind is what
  // separates the three for one column.
  F operator()(const preflight_finding::MissingDerivation& found) const {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::PreflightMissingDerivation,
                                                   column_derivation_path(found.column));
    diagnostic.with("column", json_string_value(found.column));
    return diagnostic;
  }
  F operator()(const preflight_finding::EmptyKeys&) const {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::PreflightEmptyKeys, "keys");
    diagnostic.with("expected", json_string_value("at least one key column"))
        .with("actual", json_string_value("empty list"));
    return diagnostic;
  }
  // The path marks the single occurrence given by the finding's position; the other occurrence is
  // not located.
  F operator()(const preflight_finding::DuplicateKey& found) const {
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::PreflightDuplicateKey, key_path(found.position));
    diagnostic.with("identifier", json_string_value(found.identifier));
    return diagnostic;
  }
  // The name goes under `column` here, while DuplicateKey writes it under `identifier`.
  F operator()(const preflight_finding::UndeclaredKey& found) const {
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::PreflightUndeclaredKey, key_path(found.position));
    diagnostic.with("column", json_string_value(found.column));
    return diagnostic;
  }
  // `row` is written as an explicit null, so the context has the same two entries as
  // RowDriverUnavailable.
  F operator()(const preflight_finding::DriverUnavailable& found) const {
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::PreflightDriverUnavailable, "base");
    diagnostic.with("dataset", optional_dataset(found.dataset)).with("row", JsonValue::null());
    return diagnostic;
  }
  // The dataset name collides with the `domain` field, so both places are given, and the shared
  // name is the `identifier`.
  F operator()(const preflight_finding::DomainInputCollision& found) const {
    Diagnostic diagnostic = two_path_diagnostic(DiagnosticKind::PreflightDomainInputCollision,
                                                "input." + found.dataset, "domain");
    diagnostic.with("identifier", json_string_value(found.dataset));
    return diagnostic;
  }
  // For dataset `DM` and field `AGE` the path is `input.DM.types.AGE`. The type is written as its
  // word, not as the enum's number.
  F operator()(const preflight_finding::RedundantSourceType& found) const {
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::PreflightRedundantSourceType,
                               "input." + found.dataset + ".types." + found.field);
    diagnostic.with("dataset", json_string_value(found.dataset))
        .with("field", json_string_value(found.field))
        .with("type", json_string_value(column_type_word(found.type)));
    return diagnostic;
  }
  // The `path` entry is the source path text from the finding, not the spec path, which ends in
  // `.path`.
  F operator()(const preflight_finding::UnknownSourceProfile& found) const {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::SourceUnknownProfile,
                                                   "input." + found.dataset + ".path");
    diagnostic.with("dataset", json_string_value(found.dataset))
        .with("path", json_string_value(found.path));
    return diagnostic;
  }
  F operator()(const preflight_finding::EmptyStringPresent& found) const {
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::SourceEmptyStringPresentUnsupported,
                               "input." + found.dataset + ".empty_string");
    diagnostic.with("dataset", json_string_value(found.dataset));
    return diagnostic;
  }
  // `declared` is a constant, since the finding carries nothing but the dataset.
  F operator()(const preflight_finding::DeclaredOrdinal& found) const {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::OdmDeclaredOrdinal,
                                                   "input." + found.dataset + ".ordinal");
    diagnostic.with("dataset", json_string_value(found.dataset))
        .with("declared", json_string_value("ordinal"));
    return diagnostic;
  }
};

}  // namespace

Diagnostic build_preflight_diagnostic(const PreflightFinding& finding) {
  return std::visit(PreflightProjection{}, finding);
}

// Element i of the result belongs to finding i. Nothing is merged or dropped, so equal findings
// give equal diagnostics.
std::vector<Diagnostic> collect_preflight_diagnostics(std::span<const PreflightFinding> findings) {
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(findings.size());
  for (const PreflightFinding& finding : findings) {
    diagnostics.push_back(build_preflight_diagnostic(finding));
  }
  return diagnostics;
}

}  // namespace quelt
