/*
 * Checks how verification predicates that read looked-up columns are found by name and bound again
 * once the sources of a plan are known. The tests share one specification head and one scope, and
 * rebind joins them: it decodes the head plus a list of verifications, checks the declarations,
 * binds the checked records against the scope and turns each binding into a short string. A record
 * that cannot bind yields its own refusal string, while a failed binding as a whole yields a
 * single error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/expression/bound_expression.h"
#include "core/json/json_value.h"
#include "core/specification/checks/verification_binder.h"
#include "core/specification/checks/verification_checks.h"
#include "core/specification/checks/verification_predicates.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"

namespace quelt {
namespace {

// LB1 is intermediate 0 and GONE is intermediate 1, which are the indices the name test expects.
// The text has to end in a newline and hold no verifications key, because rebind appends that
// section directly.
const char kLookupHead[] =
    "quelt: \"1.0\"\ntype: spec\ndomain: DM\n"
    "columns:\n  - {name: AGE, type: int}\n  - {name: SEX}\n"
    "intermediates:\n  - {id: LB1, dataset: LB, key: [USUBJID]}\n"
    "  - {id: GONE, dataset: XX, key: [USUBJID]}\n";

TEST(VerificationLookups, DeclaredLookupOfName) {
  const Specification specification = testing::decode_specification_text(kLookupHead);
  EXPECT_EQ(declared_lookup_of_name(specification, "LB1.LBSTRESN"), 0u);
  // The part before the first dot is matched against the intermediate ids, so further dots belong
  // to the column: GONE.A.B still gives GONE.
  EXPECT_EQ(declared_lookup_of_name(specification, "GONE.A.B"), 1u);
  // An id without a dot names no column and so is no lookup read; in the next check XX fails
  // because it is the dataset of GONE and not an id.
  EXPECT_EQ(declared_lookup_of_name(specification, "LB1"), std::nullopt);
  EXPECT_EQ(declared_lookup_of_name(specification, "XX.A"), std::nullopt);
}

VerificationSourceScope plan_scope() {
  VerificationSourceScope scope;
  // These types go by position with the names AGE and SEX listed in rebind, so both lists must
  // keep the same order and length.
  scope.column_types = {ColumnType::Int, ColumnType::Str};
  // The entries cover the distinct outcomes: LBSTRESN binds with a stored type, LBTEST binds
  // without one, and HIDDEN is refused because of its false flag although it has a type. Column A
  // of GONE has a true flag, but the Unavailable form of its source refuses it anyway.
  scope.sources = {
      {"LB1",
       PlanSourceForm::Lookup,
       {{"LBSTRESN", ColumnType::Float, true},
        {"LBTEST", std::nullopt, true},
        {"HIDDEN", ColumnType::Str, false}}},
      {"GONE", PlanSourceForm::Unavailable, {{"A", ColumnType::Str, true}}},
  };
  return scope;
}

// Per record "ok[n predicates]", with "~" and the predicate's position for
// each predicate whose NULLIF calls are typed as float, or the refusal's
// identifier.
std::vector<std::string> rebind(const std::string& verifications,
                                const VerificationSourceScope& scope) {
  const Specification specification = testing::decode_specification_text(
      std::string(kLookupHead) + "verifications:\n" + verifications);
  const std::vector<std::string> columns = {"AGE", "SEX"};
  const auto set = check_verifications(specification, columns);
  EXPECT_TRUE(set) << testing::spec_error_text(set.error());
  // The declarations must pass the first check without a refusal, so that a refusal string in the
  // result can come from the binding step alone.
  EXPECT_EQ(set->refusal(), nullptr) << testing::verification_set_json(*set);
  const auto bound = bind_verification_lookups(set->records, scope);
  // A failure of the whole call gives one entry without an @, which keeps it apart from the
  // refusal of a single record.
  if (!bound) return {testing::spec_error_text(bound.error())};
  std::vector<std::string> out;
  for (const VerificationLookupBinding& binding : *bound) {
    if (binding.refused) {
      out.push_back(binding.refused->context.find("identifier")->as_string() + "@" +
                    binding.refused->spec_paths.at(0));
    } else {
      std::string text = "ok[" + std::to_string(binding.predicates.size()) + "]";
      for (std::size_t slot = 0; slot < binding.predicates.size(); ++slot) {
        if (!binding.predicates[slot].expression->float_nullif_calls.empty()) {
          text += "~" + std::to_string(slot);
        }
      }
      out.push_back(std::move(text));
    }
  }
  return out;
}

TEST(VerificationLookups, RebindsAgainstThePlanSources) {
  const VerificationSourceScope scope = plan_scope();
  // The fourth record has two unusable reads, HIDDEN in filter and NOPE in when, and reports the
  // one in filter. The unique record has no predicate and gives ok[0]; the last one has a filter
  // and a when and gives ok[2], although its filter reads no lookup.
  EXPECT_EQ(rebind("  - assert: {require: LB1.NOPE > 0}\n"
                   "  - assert: {require: LB1.LBSTRESN > AGE}\n"
                   "  - unique: [AGE]\n"
                   "  - row_count: {min: 1, filter: LB1.HIDDEN = 'x', when: LB1.NOPE = 'y'}\n"
                   "  - assert: {when: GONE.A = 'x', require: LB1.LBSTRESN > 0}\n"
                   "  - row_count: {min: 1, filter: SEX = 'F', when: LB1.LBTEST = 'ALT'}\n",
                   scope),
            (std::vector<std::string>{"LB1.NOPE@verifications[0].assert.require", "ok[1]", "ok[0]",
                                      "LB1.HIDDEN@verifications[3].row_count.filter",
                                      "GONE.A@verifications[4].assert.when", "ok[2]"}));
}

TEST(VerificationLookups, TypesTheRebindingScopeBySourceAndDeclaration) {
  // A column's stored type reaches the scope, so NULLIF over a float source
  // column is a float; a column with no stored type, and a declared int,
  // leave NULLIF open.
  const VerificationSourceScope scope = plan_scope();
  // The suffix ~1 of the last record shows that a row_count keeps its filter in slot 0 and its
  // when in slot 1.
  EXPECT_EQ(rebind("  - assert: {require: \"NULLIF(LB1.LBSTRESN, 0) > AGE\"}\n"
                   "  - assert: {when: \"NULLIF(LB1.LBTEST, 0) > 1\",\n"
                   "             require: \"NULLIF(AGE, 0) > 1\"}\n"
                   "  - row_count: {min: 1, filter: SEX = 'F',\n"
                   "                when: \"NULLIF(LB1.LBSTRESN, 1) > 0\"}\n",
                   scope),
            (std::vector<std::string>{"ok[1]~0", "ok[2]", "ok[2]~1"}));
  // The declared types of the row context decide for declared columns.
  VerificationSourceScope floats = plan_scope();
  // The specification still declares AGE as int; changing the scope alone turns the result into
  // ok[1]~0.
  floats.column_types[0] = ColumnType::Float;
  EXPECT_EQ(rebind("  - assert: {require: \"NULLIF(AGE, 0) > 1\"}\n", floats),
            std::vector<std::string>{"ok[1]~0"});
}

TEST(VerificationLookups, AnUnresolvedSourceFails) {
  VerificationSourceScope scope = plan_scope();
  // This removes LB1 from the scope while the specification still declares it, so the call fails
  // instead of refusing the record.
  scope.sources.erase(scope.sources.begin());
  EXPECT_EQ(rebind("  - assert: {require: LB1.LBSTRESN > 0}\n", scope),
            std::vector<std::string>{"Generic"});
}

}  // namespace
}  // namespace quelt
