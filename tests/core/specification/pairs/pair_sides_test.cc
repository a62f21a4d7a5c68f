/*
 * Checks how a side of a pair, given by name, resolves to an input, to a bound lookup or to an
 * unavailable side, and how names like "AE.USUBJID" are then looked up in a pair of column lists.
 * The first two tests go through SideFixture, which keeps the schemas, plans, bound lookups and
 * collected findings that a resolve call needs. The last two tests build their column lists by
 * hand and ask for record positions and value kinds. Column kinds are plain numbers throughout;
 * the expectations tie 0 to text, 1 to int, 2 to float and 3 to date, while 5 stands for a column
 * of unknown type.
 */
#include "core/expression/typing_scopes.h"
#include "core/specification/finding_cause.h"
#include "core/specification/pairs/pair_sides.h"

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

#include "core/diagnostic/catalogue.h"

namespace quelt {
namespace {

// Renders a finding as its kind, its first path and its context, so a mismatch prints readably. A
// finding other than a Lookup makes std::get throw, and one without a path makes at(0) throw, so
// either fails the test.
std::vector<std::string> side_texts(const std::vector<FindingCause>& findings) {
  std::vector<std::string> texts;
  for (const FindingCause& finding : findings) {
    const Diagnostic& diagnostic = std::get<finding_cause::Lookup>(finding).finding.diagnostic;
    texts.push_back(std::string(diagnostic_kind_name(diagnostic.code)) + " " +
                    diagnostic.spec_paths.at(0) + " " +
                    to_compact_json(JsonValue::object(diagnostic.context)));
  }
  return texts;
}

LookupInputSchema side_input_schema(std::string name, std::vector<IntermediateField> fields) {
  LookupInputSchema schema;
  schema.name = std::move(name);
  schema.fields = std::move(fields);
  // Sized from schema.fields, not from the parameter, which has just been moved from.
  schema.present.assign(schema.fields.size(), true);
  return schema;
}

BoundLookup lookup_over_ae(std::string id) {
  BoundLookup lookup;
  lookup.id = std::move(id);
  lookup.spec_path = "intermediates[0]";
  lookup.fields = {{"USUBJID", 0}, {"AESEQ", 1}};
  // Both fields come from the donor. A field appended later without raising this count makes the
  // lookup one with derivations, as "filtered" does with D: three fields against two.
  lookup.donor_field_count = 2;
  return lookup;
}

// Inputs CM, ADSL (the base) and AE; intermediates "plain", "cols" (with
// `columns`), "filtered" (with a filter and derivations), "failed", and
// "late", planned but not bound yet.
struct SideFixture {
  std::vector<LookupInputSchema> inputs = {
      side_input_schema("CM", {{"CMTRT", 0}}), side_input_schema("ADSL", {{"USUBJID", 0}}),
      side_input_schema("AE", {{"USUBJID", 0}, {"AESTDT", 3}, {"AEX", 5}})};
  std::vector<IntermediatePlan> plans;
  // Filled in the order of plans but one shorter: "late" is plan 4 and has no entry here.
  std::vector<BoundIntermediate> bound;
  std::vector<FindingCause> findings;

  SideFixture() {
    for (const char* id : {"plain", "cols", "filtered", "failed", "late"}) {
      IntermediatePlan plan;
      plan.id = id;
      plans.push_back(plan);
    }
    bound.push_back(BoundIntermediate::lookup(lookup_over_ae("plain")));
    BoundLookup cols = lookup_over_ae("cols");
    // One of the two fields stays readable, which is enough for the "columns" finding.
    cols.readable_columns = std::vector<std::uint64_t>{0};
    bound.push_back(BoundIntermediate::lookup(cols));
    BoundLookup filtered = lookup_over_ae("filtered");
    filtered.filter = BoundLookupFilter{};
    filtered.fields.push_back({"D", 2});
    bound.push_back(BoundIntermediate::lookup(filtered));
    bound.push_back(BoundIntermediate::failed({"failed", "intermediates[3]", {}}));
  }
  // The 1 makes ADSL, the second schema, the base input. Findings pile up in the fixture across
  // calls and quote the path given here.
  std::expected<ResolvedPairSide, PlanError> resolve(std::string name) {
    return resolve_pair_side(PairSideName{std::move(name), "intermediates[9].dataset"},
                             PairSideScope{inputs, 1, plans, bound}, findings);
  }
};

TEST(PairSides, InputsAreNumberedFromTheBaseInput) {
  SideFixture fixture;
  struct Case {
    std::string name;
    std::uint64_t source;
  };
  // The base takes number 0 and the others follow in declared order: CM, declared before ADSL,
  // becomes 1 and AE stays 2.
  for (const Case& c : {Case{"ADSL", 0}, Case{"CM", 1}, Case{"AE", 2}}) {
    const auto side = fixture.resolve(c.name);
    ASSERT_TRUE(side.has_value()) << c.name;
    EXPECT_EQ(std::get<pair_side::Input>(*side).source, c.source) << c.name;
  }
  const auto ae = fixture.resolve("AE");
  // A pair column holds its name, its position in the input and its kind, so AESTDT is at position
  // 1 with kind 3.
  EXPECT_EQ(std::get<pair_side::Input>(*ae).columns,
            (std::vector<PairColumn>{{"USUBJID", 0, 0}, {"AESTDT", 1, 3}, {"AEX", 2, 5}}));
  EXPECT_EQ(bound_pair_side(*ae, "AE"), (BoundPairSide{PairSideKind::Input, 2, "AE", {0, 1, 2}}));
  EXPECT_TRUE(fixture.findings.empty());
}

TEST(PairSides, IntermediatesMustBePlainBoundLookups) {
  struct Case {
    std::string_view what;
    std::string name;
    bool available;
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {"a plain lookup", "plain", true, {}},
      {"a lookup that narrows its columns",
       "cols",
       false,
       {R"(LookupPairSide intermediates[9].dataset {"fields":["columns"],"intermediate":"cols"})"}},
      {"a lookup with a filter and derivations",
       "filtered",
       false,
       {R"(LookupPairSide intermediates[9].dataset {"fields":["filter","derivations"],)"
        R"("intermediate":"filtered"})"}},
      {"a failed intermediate: its own findings explain it", "failed", false, {}},
      {"an intermediate not bound yet", "late", false, {}},
  };
  for (const Case& c : cases) {
    // A new fixture per case, because findings left by an earlier case would break the comparison.
    SideFixture fixture;
    const auto side = fixture.resolve(c.name);
    // A known name gives a value even when the side cannot be used; the Unavailable alternative
    // says so. The error result is left for a name that matches nothing, as "nothing" does below.
    ASSERT_TRUE(side.has_value()) << c.what;
    EXPECT_EQ(!std::holds_alternative<pair_side::Unavailable>(*side), c.available) << c.what;
    EXPECT_EQ(side_texts(fixture.findings), c.findings) << c.what;
  }
  SideFixture fixture;
  const auto plain = fixture.resolve("plain");
  EXPECT_EQ(std::get<pair_side::Intermediate>(*plain),
            (pair_side::Intermediate{0, {{"USUBJID", 0, 0}, {"AESEQ", 1, 1}}}));
  EXPECT_FALSE(fixture.resolve("nothing").has_value());
}

TEST(PairSides, ReferencesResolveToPairRecordPositions) {
  const std::vector<PairColumn> left = {{"USUBJID", 0, 0}, {"A.B", 1, 1}, {"X", 2, 5}};
  const std::vector<PairColumn> right = {{"USUBJID", 0, 0}, {"CMDOSE", 4, 2}};
  struct Case {
    std::string_view what;
    std::string_view left_name;
    std::string_view reference;
    std::optional<PairReference> expected;
  };
  // A record lists the left columns first, so with three of them the second right column has
  // position 3 + 1 = 4. "AE.A.B" must split after the side name, leaving "A.B" as the column. Kind
  // 5 still gives a position, but no type.
  const Case cases[] = {
      {"a left column", "AE", "AE.USUBJID", PairReference{0, ColumnType::Str}},
      {"a right column after the left ones", "AE", "CM.CMDOSE", PairReference{4, ColumnType::Float}},
      {"a column name holding a dot", "AE", "AE.A.B", PairReference{1, ColumnType::Int}},
      {"a column of unknown type", "AE", "AE.X", PairReference{2, std::nullopt}},
      {"no dot", "AE", "USUBJID", std::nullopt},
      {"an unknown column", "AE", "AE.NOPE", std::nullopt},
      {"an unknown side", "AE", "DM.USUBJID", std::nullopt},
      {"sides named alike resolve to the left", "CM", "CM.USUBJID", PairReference{0, ColumnType::Str}},
  };
  for (const Case& c : cases) {
    const PairScope scope = pair_record_scope(c.left_name, left, "CM", right);
    EXPECT_EQ(lookup_pair_reference(scope, c.reference), c.expected) << c.what;
  }
}

TEST(PairSides, KindCallbacksAnswerEveryKindForUnknownNames) {
  const std::vector<PairColumn> left = {{"AESTDT", 0, 3}, {"X", 1, 5}};
  const std::vector<PairColumn> right = {{"CMDOSE", 0, 2}};
  const PairScope scope = pair_record_scope("AE", left, "CM", right);
  const std::vector<std::string> names = {"D1"};
  // Runs parallel to names: D1 is an int.
  const std::vector<ValueKinds> kinds = {ValueKinds::from_bits(ValueKinds::kInt)};
  PairColumnKinds derivations(scope, names, kinds);
  LeftColumnKinds keys("AE", left);
  const auto asked = [](KindResolver& resolver, std::string name) {
    return resolver.reference_kinds(KindReference{std::move(name), {}, 0});
  };
  EXPECT_EQ(asked(derivations, "AE.AESTDT"), ValueKinds::from_bits(ValueKinds::kDate));
  EXPECT_EQ(asked(derivations, "CM.CMDOSE"), ValueKinds::from_bits(ValueKinds::kFloat));
  // An unknown type and an unknown name give the same answer, all kinds, so neither narrows what
  // the reader may assume.
  EXPECT_EQ(asked(derivations, "AE.X"), ValueKinds::all());
  EXPECT_EQ(asked(derivations, "AE.NOPE"), ValueKinds::all());
  EXPECT_EQ(asked(derivations, "D1"), ValueKinds::from_bits(ValueKinds::kInt));
  EXPECT_EQ(asked(derivations, "D2"), ValueKinds::all());
  EXPECT_EQ(asked(keys, "AE.AESTDT"), ValueKinds::from_bits(ValueKinds::kDate));
  // The key resolver knows the left side alone, so a right column that the other resolver answers
  // with float is unknown here. A bare AESTDT is unknown too, since the side name is required.
  EXPECT_EQ(asked(keys, "CM.CMDOSE"), ValueKinds::all());
  EXPECT_EQ(asked(keys, "AESTDT"), ValueKinds::all());
}

}  // namespace
}  // namespace quelt
