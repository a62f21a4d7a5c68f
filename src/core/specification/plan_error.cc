/*
 * Turns typed planning errors into text records and, for column-dependency problems, into
 * diagnostics. Each text function either looks an enumerator up in a name table or picks the
 * alternative a variant holds, and it formats a nested error by calling that error's own overload,
 * so a PlanError's text is built from the inside out. The functions share no mutable state and can
 * be called in any order. PlanError's special members are also defined here, where finding_cause.h
 * has been included and the vector of FindingCause inside Invalid can be copied, compared and
 * destroyed.
 */
#include "core/specification/plan_error.h"

#include <array>
#include <type_traits>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/record_text.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/specification/finding_cause.h"

namespace quelt {

namespace {

// Uses the enumerator's numeric value as the table index, so a table must list its names in
// declaration order: SourceNameFailure::MissingName has the value 2 and reads names[2]. N comes
// from the table and not from the enum, so an enumerator inserted in the middle needs its name at
// the same place or the later names shift.
template <std::size_t N, typename Enum>
std::string enum_name(const std::array<std::string_view, N>& names, Enum value,
                      std::string_view invariant) {
  const auto index = static_cast<std::size_t>(value);
  // Must come before the lookup, because operator[] of std::array checks no bounds. A value of 6
  // against a table of 6 names fails here.
  QUELT_CHECK(index < N, invariant);
  return std::string(names[index]);
}

}  // namespace

// The move operations below are declared noexcept, so an exception from an alternative's move
// would end in std::terminate. This makes a throwing alternative a compile error instead.
static_assert(std::is_nothrow_move_constructible_v<PlanError::variant> &&
              std::is_nothrow_move_assignable_v<PlanError::variant>);

// Value-initialises the first alternative, so a default-constructed PlanError is Internal.
// Reordering the alternatives would change that.
PlanError::PlanError() = default;
PlanError::PlanError(const PlanError&) = default;
PlanError::PlanError(PlanError&&) noexcept = default;
PlanError& PlanError::operator=(const PlanError&) = default;
PlanError& PlanError::operator=(PlanError&&) noexcept = default;
PlanError::~PlanError() = default;
// Equal only when both hold the same alternative with equal contents; for Invalid, the findings
// must also match in order.
bool operator==(const PlanError&, const PlanError&) = default;

std::vector<Diagnostic> column_dependency_diagnostics(
    const std::vector<ColumnDependencyProblem>& problems) {
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(problems.size());
  for (const ColumnDependencyProblem& problem : problems) {
    Diagnostic diagnostic;
    if (const auto* cycle = std::get_if<column_dependency_problem::Cycle>(&problem)) {
      diagnostic.code = DiagnosticKind::ColumnDependencyCycle;
      diagnostic.spec_paths = cycle->spec_paths;
      diagnostic.with("cycle", JsonValue::array(json_string_array_from_texts(cycle->columns)));
    } else {
      // Relies on the variant having just two alternatives: with a third, std::get would throw
      // std::bad_variant_access here.
      const auto& unknown = std::get<column_dependency_problem::UnknownDependency>(problem);
      diagnostic.code = DiagnosticKind::InheritanceUnknownDependency;
      // For the column "total" the path is "columns.total.derivation". A dot in the name is not
      // escaped, so "a.b" gives "columns.a.b.derivation".
      diagnostic.spec_paths = {"columns." + unknown.column + ".derivation"};
      diagnostic.with("column", JsonValue::string(unknown.column));
      diagnostic.with("dependency", JsonValue::string(unknown.dependency));
    }
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

std::string record_text(SourceNameFailure failure) {
  static constexpr std::array<std::string_view, 6> kNames = {"EmptyPath",         "DuplicateName",
                                                             "MissingName",       "UnusedName",
                                                             "UnavailableColumn", "InvalidSource"};
  return enum_name(kNames, failure, "a source name failure has a record name");
}

std::string record_text(CatalogErrorKind kind) {
  // The size is written out by hand: if it exceeds the names listed, the remaining entries are
  // empty views, which pass the index check and give an empty text.
  static constexpr std::array<std::string_view, 8> kNames = {"EmptyName",
                                                             "DuplicateOutput",
                                                             "DuplicateDataset",
                                                             "DuplicateField",
                                                             "InvalidAvailableOutput",
                                                             "InvalidCandidateDataset",
                                                             "QualifiedOutputQuery",
                                                             "BareQualifiedQuery"};
  return enum_name(kNames, kind, "a catalog error kind has a record name");
}

std::string record_text(PlanInvalidity invalidity) {
  static constexpr std::array<std::string_view, 5> kNames = {
      "InvalidColumns", "InvalidSource", "InvalidWindow", "InvalidIntermediate", "InvalidFunction"};
  return enum_name(kNames, invalidity, "a plan invalidity has a record name");
}

std::string record_text(const InvalidDependency& dependency) {
  return named_record_text("InvalidDependency",
                           {{"node", std::to_string(dependency.node)},
                            {"dependency", std::to_string(dependency.dependency)}});
}

std::string record_text(const DependencyPolicyError& error) {
  using namespace dependency_policy_error;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Graph>) {
          return unnamed_record_text("Graph", {record_text(e.dependency)});
        } else if constexpr (std::is_same_v<E, InvalidKey>) {
          // Only Graph lacks a `key` member; `if constexpr` discards this branch for it, which is
          // what lets the one lambda compile for every alternative.
          return named_record_text("InvalidKey", {{"key", quoted_record_text(e.key)}});
        } else {
          return named_record_text("DuplicateKey", {{"key", quoted_record_text(e.key)}});
        }
      },
      error);
}

std::string record_text(const PlanError& error) {
  using namespace plan_error;
  // The explicit std::string return type is needed because std::visit requires one result type,
  // while some branches return a literal and others a built string.
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Internal>) {
          return "Internal";
        } else if constexpr (std::is_same_v<E, InvalidDiagnostic>) {
          return "InvalidDiagnostic";
        } else if constexpr (std::is_same_v<E, SourceCount>) {
          return "SourceCount";
        } else if constexpr (std::is_same_v<E, ExpressionPolicy>) {
          return unnamed_record_text("ExpressionPolicy", {describe_policy_violation(e.violation)});
        } else if constexpr (std::is_same_v<E, InvalidPredicateBinding>) {
          return unnamed_record_text("InvalidPredicateBinding", {record_text(e.failure)});
        } else if constexpr (std::is_same_v<E, Invalid>) {
          std::vector<std::string> items;
          // Keeps the findings in their stored order; with no findings, the record wraps an empty
          // list.
          for (const FindingCause& cause : e.findings) items.push_back(record_text(cause));
          return unnamed_record_text("Invalid", {list_record_text(items)});
        } else if constexpr (std::is_same_v<E, Catalog>) {
          return unnamed_record_text("Catalog", {record_text(e.kind)});
        } else if constexpr (std::is_same_v<E, DependencyPolicy>) {
          // May nest twice more: a Graph error goes through the DependencyPolicyError overload and
          // then the InvalidDependency one, which writes the two node numbers.
          return unnamed_record_text("DependencyPolicy", {record_text(e.error)});
        } else if constexpr (std::is_same_v<E, InvalidNumericBinding>) {
          return unnamed_record_text("InvalidNumericBinding", {record_text(e.failure)});
        } else if constexpr (std::is_same_v<E, InvalidPlan>) {
          return unnamed_record_text("InvalidPlan", {record_text(e.reason)});
        } else {
          // Depends on E, so it is checked only when this branch is instantiated: a new
          // alternative without its own branch stops the build instead of being written as
          // Resolution.
          static_assert(std::is_same_v<E, Resolution>);
          return unnamed_record_text("Resolution", {record_text(e.error)});
        }
      },
      error);
}

std::string record_text(const DependencyError& error) {
  using namespace dependency_error;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Cycle>) {
          return named_record_text("Cycle", {{"columns", quoted_list_record_text(e.columns)}});
        } else if constexpr (std::is_same_v<E, ForwardReference>) {
          return named_record_text("ForwardReference",
                                   {{"column", quoted_record_text(e.column)},
                                    {"dependency", quoted_record_text(e.dependency)}});
        } else if constexpr (std::is_same_v<E, MissingKeyDerivation>) {
          return named_record_text("MissingKeyDerivation",
                                   {{"column", quoted_record_text(e.column)}});
        } else {
          // Carries the same two fields as ForwardReference, so only the record name tells them
          // apart. As the final branch it takes whatever alternative is left, so a new one needs a
          // branch above it.
          return named_record_text("KeyDependency",
                                   {{"column", quoted_record_text(e.column)},
                                    {"dependency", quoted_record_text(e.dependency)}});
        }
      },
      error);
}

std::string record_text(const ColumnDependencyProblem& problem) {
  using namespace column_dependency_problem;
  if (const auto* cycle = std::get_if<Cycle>(&problem)) {
    return named_record_text("Cycle", {{"columns", quoted_list_record_text(cycle->columns)},
                                       {"spec_paths", quoted_list_record_text(cycle->spec_paths)}});
  }
  const auto& unknown = std::get<UnknownDependency>(problem);
  return named_record_text("UnknownDependency",
                           {{"column", quoted_record_text(unknown.column)},
                            {"dependency", quoted_record_text(unknown.dependency)}});
}

std::string record_text(const ColumnNameError& error) {
  if (const auto* empty = std::get_if<column_name_error::EmptyName>(&error)) {
    // The column is a number here, not a name, so it is written without quoting.
    return named_record_text("EmptyName", {{"column", std::to_string(empty->column)}});
  }
  return named_record_text(
      "DuplicateName",
      {{"column", std::to_string(std::get<column_name_error::DuplicateName>(error).column)}});
}

std::string record_text(const InvalidNumber&) { return "InvalidNumber"; }

}  // namespace quelt
