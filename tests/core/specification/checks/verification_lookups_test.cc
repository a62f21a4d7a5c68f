#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/specification/checks/verification_checks.h"
#include "core/specification/checks/verification_predicates.h"
#include "support/fake_verification_binder.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"

namespace quelt {
namespace {

const char kLookupHead[] =
    "quelt: \"1.0\"\ntype: spec\ndomain: DM\n"
    "columns:\n  - {name: AGE, type: int}\n  - {name: SEX}\n"
    "intermediates:\n  - {id: LB1, dataset: LB, key: [USUBJID]}\n"
    "  - {id: GONE, dataset: XX, key: [USUBJID]}\n";

TEST(VerificationLookups, DeclaredLookupOfName) {
  const Specification specification = testing::decode_specification_text(kLookupHead);
  EXPECT_EQ(declared_lookup_of_name(specification, "LB1.LBSTRESN"), 0u);
  EXPECT_EQ(declared_lookup_of_name(specification, "GONE.A.B"), 1u);
  EXPECT_EQ(declared_lookup_of_name(specification, "LB1"), std::nullopt);
  EXPECT_EQ(declared_lookup_of_name(specification, "XX.A"), std::nullopt);
}

std::vector<PlanSourceView> plan_sources() {
  return {
      {"LB1",
       PlanSourceForm::Lookup,
       {{"LBSTRESN", ColumnType::Float, true},
        {"LBTEST", std::nullopt, true},
        {"HIDDEN", ColumnType::Str, false}}},
      {"GONE", PlanSourceForm::Unavailable, {{"A", ColumnType::Str, true}}},
  };
}

// "ok[n references]" or the refusal's identifier, per record.
std::vector<std::string> rebind(const std::string& verifications,
                                testing::FakeVerificationSourceScope& scope) {
  const Specification specification = testing::decode_specification_text(
      std::string(kLookupHead) + "verifications:\n" + verifications);
  const testing::FakeVerificationBinder binder;
  const std::vector<std::string> columns = {"AGE", "SEX"};
  const auto set = check_verifications(specification, columns, binder);
  EXPECT_TRUE(set) << testing::spec_error_text(set.error());
  EXPECT_EQ(set->refusal(), nullptr) << testing::verification_set_json(*set);
  const auto bound = bind_verification_lookups(set->records, scope);
  if (!bound) return {testing::spec_error_text(bound.error())};
  std::vector<std::string> out;
  for (const VerificationLookupBinding& binding : *bound) {
    if (binding.refused) {
      out.push_back(binding.refused->context.find("identifier")->as_string() + "@" +
                    binding.refused->spec_paths.at(0));
    } else {
      out.push_back("ok[" + std::to_string(binding.predicates.size()) + "]");
    }
  }
  return out;
}

TEST(VerificationLookups, RebindsAgainstThePlanSources) {
  testing::FakeVerificationSourceScope scope(plan_sources());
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
  // The typed references carry the stored type code, 5 without one.
  ASSERT_EQ(scope.bound_references.size(), 3u);
  EXPECT_EQ(scope.bound_references[0], (std::vector<TypedReference>{{"LB1.LBSTRESN", 2}}));
  EXPECT_TRUE(scope.bound_references[1].empty());
  EXPECT_EQ(scope.bound_references[2], (std::vector<TypedReference>{{"LB1.LBTEST", 5}}));
}

TEST(VerificationLookups, AnUnresolvedSourceFails) {
  testing::FakeVerificationSourceScope scope({plan_sources()[1]});
  EXPECT_EQ(rebind("  - assert: {require: LB1.LBSTRESN > 0}\n", scope),
            std::vector<std::string>{"Generic"});
}

}  // namespace
}  // namespace quelt
