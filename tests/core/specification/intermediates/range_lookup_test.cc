/*
 * Checks how the value and bounds of a range lookup are bound against a donor's fields, and how a
 * variable name is resolved on the value side. A fixture supplies the scope, one declared source
 * and the donor, then collects the findings of a bind call. Binding first resolves the names,
 * reporting those it cannot find, and compares types once they are known. The last test calls the
 * name resolver directly to pin down which kind of scope wins when several know a name.
 */
#include "core/specification/intermediates/range_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/typing_scope.h"
#include "core/json/json_value.h"
#include "core/specification/finding_cause.h"
#include "core/specification/plan_error.h"

namespace quelt {
namespace {

TypingScope value_scope() {
  TypingScope scope;
  // The positions matter as well as the types: the reference test expects "ADT" to record column 0
  // as read, and refuses "AVAL", column 1, when just 0 is allowed.
  scope.bare_names.emplace("ADT", ScopedColumn{0, ColumnType::Date});
  scope.bare_names.emplace("AVAL", ScopedColumn{1, ColumnType::Int});
  return scope;
}

std::vector<std::string> lookup_texts(const std::vector<FindingCause>& findings) {
  std::vector<std::string> texts;
  for (const FindingCause& finding : findings) {
    // std::get throws for another finding cause, so an unexpected kind of finding fails the test
    // and cannot slip through unprinted.
    const Diagnostic& diagnostic = std::get<finding_cause::Lookup>(finding).finding.diagnostic;
    texts.push_back(std::string(diagnostic_condition(diagnostic)) + " " +
                    diagnostic.spec_paths.at(0) + " " +
                    to_compact_json(JsonValue::object(diagnostic.context)));
  }
  return texts;
}

// Findings pile up in the fixture across bind calls, which is why the loops below create a new one
// for each case.
struct RangeFixture {
  TypingScope scope = value_scope();
  // The order of the fields fixes the indexes expected later: TRTSDT is 0, FLAG 1 and TRTSDTM 2.
  // Code 5 is the unknown type.
  std::vector<VariableSource> sources = {{"ADSL", {{"TRTSDT", 3}, {"FLAG", 5}, {"TRTSDTM", 4}}}};
  std::vector<SourceTypeOverride> overrides;
  std::vector<VariableIntermediate> intermediates;
  std::vector<DonorField> donor = {{"LO", true, 1},  {"HI", true, 2},      {"DT", true, 3},
                                   {"DTM", true, 4}, {"HIDDEN", false, 3}, {"ANY", true, 5}};
  std::vector<FindingCause> findings;

  VariableScope variables() const {
    return VariableScope{scope, sources, overrides, intermediates};
  }
  std::expected<RangeBinding, PlanError> bind(std::string value, std::optional<std::string> lower,
                                              std::optional<std::string> upper,
                                              bool allow_output = false) {
    // The path covers the whole range block. Findings about a bound are placed at this path, while
    // findings about the value get ".value" added.
    const RangeDeclaration declaration{std::move(value), "intermediates.r.between",
                                       std::move(lower), std::move(upper)};
    return bind_range_lookup(declaration, DonorView{"r", donor}, variables(), allow_output,
                             findings);
  }
};

TEST(RangeLookup, FindingsComeInTheOrderLowerUpperValue) {
  struct Case {
    std::string_view what;
    std::string value;
    std::optional<std::string> lower;
    std::optional<std::string> upper;
    bool allow_output;
    std::vector<std::string> findings;
  };
  const std::string lower_x =
      R"(unknown_field intermediates.r.between {"identifier":"X","intermediate":"r"})";
  const std::string upper_y =
      R"(unknown_field intermediates.r.between {"identifier":"Y","intermediate":"r"})";
  const std::string value_new =
      R"(unknown_field intermediates.r.between.value {"identifier":"NEW","intermediate":"r"})";
  // An unknown bound does not end the checks, so one bind can report lower, upper and value
  // together. With allow_output, the plain name "NEW" raises no finding, as a later output may
  // supply it; "ADSL.NOPE" is dotted, cannot be such an output and is still reported.
  const Case cases[] = {
      {"unknown lower, valid upper", "AVAL", "X", "HI", false, {lower_x}},
      {"both bounds and the value unknown", "NEW", "X", "Y", false, {lower_x, upper_y, value_new}},
      {"an output column may be built later", "NEW", "X", "Y", true, {lower_x, upper_y}},
      {"a hidden SELF column is unknown",
       "AVAL",
       "HIDDEN",
       std::nullopt,
       false,
       {R"(unknown_field intermediates.r.between {"identifier":"HIDDEN","intermediate":"r"})"}},
      {"an unresolved dotted value",
       "ADSL.NOPE",
       "LO",
       std::nullopt,
       true,
       {R"(unknown_field intermediates.r.between.value )"
        R"({"identifier":"ADSL.NOPE","intermediate":"r"})"}},
  };
  for (const Case& c : cases) {
    RangeFixture fixture;
    const auto bound = fixture.bind(c.value, c.lower, c.upper, c.allow_output);
    // Unknown names are reported as findings and RangeReported, which is still a successful
    // result; the error side is kept for a PlanError.
    ASSERT_TRUE(bound.has_value()) << c.what;
    EXPECT_TRUE(std::holds_alternative<RangeReported>(*bound)) << c.what;
    EXPECT_EQ(lookup_texts(fixture.findings), c.findings) << c.what;
  }
}

TEST(RangeLookup, TypesOfValueAndBoundsMustCompare) {
  struct Case {
    std::string_view what;
    std::string value;
    std::optional<std::string> lower;
    std::optional<std::string> upper;
    std::optional<std::string> mismatch;  // the context of LookupRangeTypes
  };
  // Int and float compare with one another, but date and datetime do not. An unknown type fits
  // whatever it meets: FLAG binds with a datetime lower and an int upper, which also shows that
  // the bounds are not compared with each other. A mismatch names the types of the bounds that
  // were given, so a lone lower bound leaves out upper_type.
  const Case cases[] = {
      {"int value, float lower", "AVAL", "HI", std::nullopt, std::nullopt},
      {"date value, datetime lower", "ADT", "DTM", std::nullopt,
       R"({"intermediate":"r","lower_type":"datetime","value_type":"date"})"},
      {"date value, unknown upper", "ADT", "DT", "ANY", std::nullopt},
      {"unknown source value", "ADSL.FLAG", "DTM", "LO", std::nullopt},
      {"source date value", "ADSL.TRTSDT", std::nullopt, "LO",
       R"({"intermediate":"r","upper_type":"int","value_type":"date"})"},
  };
  for (const Case& c : cases) {
    RangeFixture fixture;
    const auto bound = fixture.bind(c.value, c.lower, c.upper);
    ASSERT_TRUE(bound.has_value()) << c.what;
    if (!c.mismatch) {
      EXPECT_TRUE(std::holds_alternative<BoundRange>(*bound)) << c.what;
      continue;
    }
    ASSERT_EQ(fixture.findings.size(), 1u) << c.what;
    const Diagnostic& diagnostic =
        std::get<finding_cause::Lookup>(fixture.findings[0]).finding.diagnostic;
    EXPECT_EQ(diagnostic.code, DiagnosticKind::LookupRangeTypes) << c.what;
    EXPECT_EQ(to_compact_json(JsonValue::object(diagnostic.context)), *c.mismatch) << c.what;
  }
  // The result holds the mismatch, so a value here means refusal. Two bools are refused although
  // their types are equal, while an unknown type on either side gives no mismatch.
  EXPECT_TRUE(compare_range_types(RangeType::Bool, RangeType::Bool, std::nullopt).has_value());
  EXPECT_FALSE(compare_range_types(RangeType::Bool, RangeType::Unknown, std::nullopt).has_value());
  EXPECT_FALSE(compare_range_types(RangeType::Unknown, RangeType::Str, RangeType::Date));
}

TEST(VariableReference, SourcesThenIntermediatesThenScope) {
  RangeFixture fixture;
  // An override replaces the declared type: TRTSDT turns from date, 3, into datetime, 4. An
  // override without a type makes TRTSDTM unknown, which differs from having no override.
  fixture.overrides = {{"ADSL", {{"TRTSDTM", std::nullopt}, {"TRTSDT", std::uint8_t{4}}}}};
  VariableIntermediate lookup;
  lookup.kind = IntermediateDonorKind::OtherInput;
  lookup.id = "lk";
  lookup.columns = std::vector<VariableIntermediate::Column>{{"A", true, 1}, {"B", false, 0}};
  // Reading a field through this intermediate also reads column 4 of the row, so "lk.A" has to add
  // 4 to the reads. "lk.B" is unreadable and adds nothing.
  lookup.reads = {4};
  // The kind keeps its default here, and with it "gone.A" resolves to nothing although column A is
  // marked readable.
  VariableIntermediate failed;
  failed.id = "gone";
  failed.columns = std::vector<VariableIntermediate::Column>{{"A", true, 1}};
  fixture.intermediates = {lookup, failed};
  QualifiedColumns dm;
  dm.columns.emplace("AGE", ScopedColumn{7, ColumnType::Int});
  fixture.scope.qualified_names.emplace("DM", dm);
  fixture.scope.qualified_names.emplace("ADSL", dm);

  const VariableScope scope = fixture.variables();
  const std::set<std::uint64_t> allowed = {0};
  struct Case {
    std::string_view name;
    const std::set<std::uint64_t>* allowed;
    std::optional<VariableReference> expected;
    std::vector<std::uint64_t> reads;
  };
  // Source numbers are shifted by one: ADSL, the first entry of sources, comes out as 1, and 0
  // marks a name found through the scope, as in "DM.AGE". A null allowed set means no restriction,
  // while the set {0} hides "AVAL".
  const Case cases[] = {
      {"ADT", nullptr, variable_reference::Column{0, RangeType::Date}, {0}},
      {"AVAL", &allowed, std::nullopt, {}},
      {"ADSL.TRTSDT", nullptr, variable_reference::SourceField{1, 0, RangeType::DateTime}, {}},
      {"ADSL.TRTSDTM", nullptr, variable_reference::SourceField{1, 2, RangeType::Unknown}, {}},
      {"ADSL.FLAG", nullptr, variable_reference::SourceField{1, 1, RangeType::Unknown}, {}},
      // The source decides even though the scope knows ADSL.AGE.
      {"ADSL.AGE", nullptr, std::nullopt, {}},
      {"lk.A", nullptr, variable_reference::IntermediateField{0, 0, RangeType::Int}, {4}},
      {"lk.B", nullptr, std::nullopt, {}},
      {"gone.A", nullptr, std::nullopt, {}},
      {"DM.AGE", nullptr, variable_reference::SourceField{0, 7, RangeType::Int}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> reads;
    EXPECT_EQ(resolve_variable_reference(c.name, scope, std::nullopt, c.allowed, reads), c.expected)
        << c.name;
    EXPECT_EQ(reads, c.reads) << c.name;
  }
  // A dotted name does not count as plain even when nothing declares it, so it cannot be excused
  // as an output still to come.
  EXPECT_FALSE(is_undeclared_plain_name("A.B", fixture.scope));
  EXPECT_TRUE(is_undeclared_plain_name("NEW", fixture.scope));
  EXPECT_FALSE(is_undeclared_plain_name("ADT", fixture.scope));
}

}  // namespace
}  // namespace quelt
