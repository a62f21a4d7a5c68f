/*
 * Checks which fields used in aggregate keys are reported as match value references for a given
 * set of row levels. Bound aggregates are built directly, gathered into one group with the levels,
 * and the findings are reduced to "name at path" strings. In these cases level 0 stands for the
 * base input's rows and level 2 for those of declared input 1. A field is reported as soon as the
 * group has a level other than the field's own.
 */
#include "core/specification/aggregates/aggregate_match_values.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/specification/aggregates/bound_aggregate.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/finding_cause.h"

namespace quelt {
namespace {

// An empty source means the base input, a number a declared input. The `true` marks an input
// field; the AGE key below passes false for an output column.
KeyReference field_of(std::string name, std::optional<std::uint64_t> source) {
  return KeyReference{std::move(name), true, source, 0};
}

BoundAggregateKey key_at(std::string path, KeyBinding binding) {
  BoundAggregateKey key;
  key.path = std::move(path);
  key.binding = std::move(binding);
  return key;
}

// Derivations given as `derive` become derive bindings of the new aggregate, which is how the
// tests nest one aggregate inside another.
binder::BoundDerivation aggregate_of(std::vector<BoundAggregateKey> keys,
                                     std::vector<binder::BoundDerivation> derive = {}) {
  auto aggregate = std::make_shared<BoundAggregate>();
  aggregate->keys = std::move(keys);
  for (binder::BoundDerivation& derivation : derive) {
    BoundDeriveBinding binding;
    binding.derivation = std::move(derivation);
    aggregate->derive_bindings.push_back(std::move(binding));
  }
  return binder::bound::Aggregate{std::move(aggregate)};
}

// Keys: USUBJID matched on the base input's field, VISIT on declared input
// 1's, AGE on an output column, and an expression over both datasets.
std::vector<BoundAggregateKey> mixed_keys() {
  auto expression = std::make_shared<BoundKeyExpression>();
  expression->references = {field_of("DM.ARM", std::nullopt), field_of("SV.VISITNUM", 1)};
  // AGE is an output column and SITE a literal, so neither appears among the expected findings at
  // any level. ARMVIS refers to a field of each dataset, so one of its two references is reported
  // whichever single level is used.
  return {key_at("columns.N.key.USUBJID",
                 key_binding::NameColumn{field_of("DM.USUBJID", std::nullopt)}),
          key_at("columns.N.key.VISIT", key_binding::SameNameColumn{field_of("SV.VISIT", 1)}),
          key_at("columns.N.key.AGE", key_binding::NameColumn{KeyReference{"AGE", false, {}, 3}}),
          key_at("columns.N.key.ARMVIS", key_binding::Expression{expression}),
          key_at("columns.N.key.SITE", key_binding::Literal{})};
}

std::vector<std::string> match_value_findings(const std::vector<binder::BoundDerivation>& derivations,
                                  std::vector<std::uint64_t> levels) {
  std::vector<const binder::BoundDerivation*> pointers;
  for (const binder::BoundDerivation& derivation : derivations) pointers.push_back(&derivation);
  const AggregateMatchGroup group{pointers, levels};
  std::vector<FindingCause> findings;
  check_aggregate_match_values(std::span(&group, 1), findings);
  std::vector<std::string> texts;
  for (const FindingCause& finding : findings) {
    const auto* scalar = std::get_if<finding_cause::Scalar>(&finding);
    // A finding of another shape or code becomes a text that matches no expectation, so it fails
    // the comparison instead of being skipped.
    if (scalar == nullptr || scalar->diagnostic.code != DiagnosticKind::LookupMatchValueReference) {
      texts.push_back("unexpected finding");
      continue;
    }
    const JsonValue* identifier = scalar->diagnostic.context.find("identifier");
    texts.push_back((identifier != nullptr ? identifier->as_string() : "?") + " at " +
                    scalar->diagnostic.spec_paths.front());
  }
  return texts;
}

TEST(AggregateMatchValues, ReportsFieldsOfAnotherLevelOncePerKeyAndName) {
  std::vector<binder::BoundDerivation> one;
  one.push_back(aggregate_of(mixed_keys()));
  struct Case {
    const char* shows;
    std::vector<std::uint64_t> levels;
    std::vector<std::string> expected;
  };
  // With level 0 alone the SV fields are reported, with level 2 alone the DM fields, and with both
  // levels all four. The repeated 0 in {0, 2, 0} adds no second report, and the order follows the
  // keys and their references, not the levels.
  const Case cases[] = {
      {"no levels", {}, {}},
      {"the base input's rows",
       {0},
       {"SV.VISIT at columns.N.key.VISIT", "SV.VISITNUM at columns.N.key.ARMVIS"}},
      {"declared input 1's rows",
       {2},
       {"DM.USUBJID at columns.N.key.USUBJID", "DM.ARM at columns.N.key.ARMVIS"}},
      {"both: every field reference, each once",
       {0, 2, 0},
       {"DM.USUBJID at columns.N.key.USUBJID", "SV.VISIT at columns.N.key.VISIT",
        "DM.ARM at columns.N.key.ARMVIS", "SV.VISITNUM at columns.N.key.ARMVIS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(match_value_findings(one, c.levels), c.expected);
  }
}

TEST(AggregateMatchValues, WalksCasesAndDeriveStepsReportingAPathOnce) {
  const std::vector<BoundAggregateKey> keys{
      key_at("columns.N.key.VISIT", key_binding::NameColumn{field_of("SV.VISIT", 1)})};
  binder::bound::Case case_node;
  // The arm owns its derivation through a unique_ptr and so cannot be copied; derivations are
  // therefore moved into vectors with push_back, not listed in braces, which would copy them.
  case_node.arms.push_back(binder::bound::CaseArm{
      nullptr, std::make_unique<binder::BoundDerivation>(aggregate_of(keys)), "", 0});
  std::vector<binder::BoundDerivation> derive;
  derive.push_back(aggregate_of(keys));
  std::vector<binder::BoundDerivation> derivations;
  derivations.push_back(std::move(case_node));
  derivations.push_back(aggregate_of({}, std::move(derive)));
  // The same key path is reached twice, through the case arm and through the derive step, yet one
  // finding is expected.
  EXPECT_EQ(match_value_findings(derivations, {0}),
            std::vector<std::string>{"SV.VISIT at columns.N.key.VISIT"});

  // The check above would also hold if only the case arm were visited. Here the outer aggregate
  // has no keys, so the finding can come only from the aggregate inside its derive step.
  std::vector<binder::BoundDerivation> nested;
  std::vector<binder::BoundDerivation> inner;
  inner.push_back(aggregate_of(
      {key_at("columns.M.key.VISIT", key_binding::NameColumn{field_of("SV.VISIT", 1)})}));
  nested.push_back(aggregate_of({}, std::move(inner)));
  EXPECT_EQ(match_value_findings(nested, {0}), std::vector<std::string>{"SV.VISIT at columns.M.key.VISIT"});
}

}  // namespace
}  // namespace quelt
