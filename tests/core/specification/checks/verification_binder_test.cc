/*
 * Checks how the names in a compiled predicate are bound to admitted columns and lookups, and how
 * the column types decide which NULLIF calls count as float. The first test calls
 * bind_predicate_names directly with hand-made names and types. The second goes through
 * check_verifications, so the types come from a decoded specification.
 */
#include "core/specification/checks/verification_binder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/expression/binder.h"
#include "core/expression/bound_expression.h"
#include "core/specification/checks/verification_checks.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"

namespace quelt {
namespace {

TEST(VerificationBinder, BindsTheAdmittedNamesInAScopeOfTheirOwn) {
  struct Case {
    const char* name;
    const char* text;
    const char* path;
    std::vector<AdmittedName> names;
    // Runs parallel to names: types[i] is the type of names[i], and an empty optional stands for a
    // name whose type is not known, such as a lookup.
    std::vector<std::optional<ColumnType>> types;
    // "float NULLIF" or "bound" on success, else the refusal code.
    std::string expected;
  };
  const AdmittedName a{"A", AdmittedNameKind::Column, 0};
  const AdmittedName b{"B", AdmittedNameKind::Column, 1};
  const AdmittedName lookup{"LB1.X", AdmittedNameKind::Lookup, 0};
  const Case cases[] = {
      {"a column and a lookup read", "LB1.X > A", "p", {a, lookup}, {ColumnType::Int, {}}, "bound"},
      {"NULLIF over a float column is a float", "NULLIF(A, 0) > 1", "p", {a}, {ColumnType::Float},
       "float NULLIF"},
      {"NULLIF over an int column stays open", "NULLIF(A, 0) > 1", "p", {a}, {ColumnType::Int},
       "bound"},
      {"NULLIF over a name of no known type stays open", "NULLIF(LB1.X, 0) > 1", "p", {lookup},
       {std::nullopt}, "bound"},
      {"a read with no admitted name", "A > B", "p", {a}, {ColumnType::Int}, "2"},
      {"an admitted name the expression does not read", "A > 1", "p", {a, b},
       {ColumnType::Int, ColumnType::Int}, "3"},
      {"an expression without a path", "A > 1", "", {a}, {ColumnType::Int}, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto compiled = bind_expression(c.text, BindingMode::Predicate, c.path);
    ASSERT_TRUE(compiled);
    const auto bound = bind_predicate_names(*compiled, c.names, c.types);
    std::string outcome;
    if (!bound) {
      // A refusal is compared by the number of its enumerator, so reordering that enumeration
      // changes the expected texts "0", "2" and "3".
      outcome = std::to_string(static_cast<int>(bound.error()));
    } else {
      outcome = (*bound)->float_nullif_calls.empty() ? "bound" : "float NULLIF";
      // Binding must leave the list of identifiers as the expression was compiled with it.
      EXPECT_EQ((*bound)->identifiers, compiled->identifiers);
    }
    EXPECT_EQ(outcome, c.expected);
  }
}

// The float NULLIF calls of each assert's `require`, as the dataset check
// binds it against the declared columns.
std::vector<std::size_t> require_nullif_calls(const std::string& verifications) {
  const Specification specification = testing::decode_specification_text(
      "quelt: \"1.0\"\ntype: spec\ndomain: DM\n"
      "intermediates:\n  - {id: LB1, dataset: LB, key: [A]}\n"
      "columns:\n  - {name: AGE, type: int}\n  - {name: BMI, type: float}\n"
      "verifications:\n" +
      verifications);
  const std::vector<std::string> columns = {"AGE", "BMI"};
  const auto set = check_verifications(specification, columns);
  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // set that holds a value.
  EXPECT_TRUE(set) << testing::spec_error_text(set.error());
  std::vector<std::size_t> counts;
  if (!set) return counts;
  for (const VerificationRecord& record : set->records) {
    const auto* assertion = std::get_if<verification_kind::Assert>(&record.kind);
    if (assertion == nullptr) continue;
    counts.push_back(assertion->require.expression->float_nullif_calls.size());
  }
  return counts;
}

TEST(VerificationBinder, DatasetPredicatesAreTypedByTheDeclaredColumns) {
  // BMI is float, so the first predicate counts 1; AGE is int and gives 0. In the third, LB1.X has
  // no known type and only NULLIF(BMI, 1) counts, giving 1. The last has no NULLIF at all.
  EXPECT_EQ(require_nullif_calls("  - assert: {require: \"NULLIF(BMI, 0) > AGE\"}\n"
                                 "  - assert: {require: \"NULLIF(AGE, 0) > BMI\"}\n"
                                 "  - assert: {require: \"NULLIF(LB1.X, 0) > NULLIF(BMI, 1)\"}\n"
                                 "  - assert: {require: BMI > 0 AND BMI < 99}\n"),
            (std::vector<std::size_t>{1, 0, 1, 0}));
}

}  // namespace
}  // namespace quelt
