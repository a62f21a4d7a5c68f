/*
 * Checks which `between` ranges of intermediates are refused, given the derivations that read
 * those intermediates and the datasets their readers run over. Most tests build sources with
 * intermediate() and range(), point derivations at them by position with reads(), and pass both
 * through range_findings(), which runs the check on a single group and returns the findings as
 * text. The last two tests cover the inputs of that check: the collection of source positions from
 * a derivation, and the range entry that a row driver gives.
 */
#include "core/specification/finding_cause.h"
#include "core/specification/row_analysis/intermediate_range_reads.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/expression/bound_expression.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/builtin_call_binding.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/rows/row_section.h"
#include "support/finding_details.h"

namespace quelt::rows {
namespace {

using binder::BoundDerivation;
using binder::BoundSource;
using binder::RangeRead;
using binder::RangeReadForm;

// A named intermediate `id` whose `between` (at "<id>.between") reads
// `identifier` in the given form.
BoundSource intermediate(std::string id, std::optional<RangeRead> range,
                         std::optional<std::string> key_required_path = std::nullopt) {
  // A set key_required_path marks the lookup as lacking its key and is the path that finding
  // quotes; left empty, the lookup has nothing to report about its key.
  BoundSource source;
  source.base = binder::SourceBase::Named;
  source.name = "LB";
  binder::IntermediateLookup lookup;
  lookup.id = std::move(id);
  lookup.path = "intermediates." + lookup.id;
  lookup.range = std::move(range);
  lookup.key_required_path = std::move(key_required_path);
  source.lookup = std::move(lookup);
  return source;
}

// What value means depends on the form: a dataset number for Source, a position in the source list
// for Intermediate. The findings quote this path with ".value" added.
RangeRead range(std::string_view id, RangeReadForm form, std::uint64_t value) {
  return RangeRead{form, value, "intermediates." + std::string(id) + ".between", "ADT"};
}

// The first number is the position in the source list, so reads(0) reads the first intermediate of
// a test.
BoundDerivation reads(std::uint64_t source) { return binder::bound::SourceColumn{source, 0, true}; }

// The group holds pointers, so the derivations have to outlive the call; the tests keep them in
// named locals for that reason.
std::vector<std::string> range_findings(const std::vector<BoundSource>& sources,
                                        const std::vector<const BoundDerivation*>& derivations,
                                        std::vector<RangeEntry> entries) {
  std::vector<FindingCause> findings;
  const std::vector<DerivationGroup> groups = {{derivations, std::move(entries)}};
  check_row_intermediate_ranges(groups, sources, {}, nullptr, findings);
  return testing::finding_details(findings);
}

const char kRangeReferenceA[] =
    R"(Scalar {"context":{"identifier":"ADT","intermediate":"A"},"kind":"LookupRangeReference",)"
    R"("spec_paths":["intermediates.A.between.value"]})";
const char kDriverRangeA[] =
    R"(Scalar {"context":{"operation":"intermediate_driver_range_value"},)"
    R"("kind":"ApplicationUnsupported","spec_paths":["intermediates.A.between.value"]})";
// Although A's range triggers this finding, it points at B, where the key is missing.
const char kKeyRequiredB[] =
    R"(Lookup {"context":{"class":"intermediate_class","field":"key"},)"
    R"("kind":"IntermediateKeyRequired","spec_paths":["intermediates.B.key"]})";

TEST(IntermediateRangeReads, RangeOfOneReadIntermediateAgainstTheReaders) {
  // An entry says whether an intermediate drives the reader, the position of that intermediate,
  // and the number of the dataset read. This one is a reader over dataset 0 without such a driver.
  const std::vector<RangeEntry> base_reader = {{false, 0, 0}};
  struct Case {
    const char* shows;
    std::vector<BoundSource> sources;
    std::vector<RangeEntry> entries;
    std::vector<std::string> findings;
  };
  // A Source value passes when its number equals the dataset of all entries: 0 against readers of
  // 0 and 1 fails on the second and gives one finding. The last two cases share their sources and
  // differ in the reader. When B itself drives it, the driver finding is given and B's missing key
  // is not mentioned; over the base, the missing key is reported instead.
  const Case cases[] = {
      {"a value of the reader's own dataset passes",
       {intermediate("A", range("A", RangeReadForm::Source, 0))}, base_reader, {}},
      {"a value of another dataset is refused",
       {intermediate("A", range("A", RangeReadForm::Source, 2))}, base_reader, {kRangeReferenceA}},
      {"one reader of another dataset among several is enough",
       {intermediate("A", range("A", RangeReadForm::Source, 0))},
       {{false, 0, 0}, {false, 0, 1}}, {kRangeReferenceA}},
      {"a current-row field always passes",
       {intermediate("A", range("A", RangeReadForm::Field, 7))}, base_reader, {}},
      {"a value no reader can supply",
       {intermediate("A", range("A", RangeReadForm::Other, 0))}, base_reader, {kRangeReferenceA}},
      {"no range, nothing to check", {intermediate("A", std::nullopt)}, base_reader, {}},
      {"a value read through the intermediate driving the reader",
       {intermediate("A", range("A", RangeReadForm::Intermediate, 1)),
        intermediate("B", std::nullopt, "intermediates.B.key")},
       {{true, 1, 0}}, {kDriverRangeA}},
      {"a value read through an intermediate that needs its key",
       {intermediate("A", range("A", RangeReadForm::Intermediate, 1)),
        intermediate("B", std::nullopt, "intermediates.B.key")},
       base_reader, {kKeyRequiredB}},
  };
  for (const Case& c : cases) {
    // Reads A alone, so B is reached solely through A's range.
    const BoundDerivation derivation = reads(0);
    EXPECT_EQ(range_findings(c.sources, {&derivation}, c.entries), c.findings) << c.shows;
  }
}

TEST(IntermediateRangeReads, EachValuePathIsReportedOncePerCheck) {
  const std::vector<BoundSource> sources = {
      intermediate("A", range("A", RangeReadForm::Other, 0))};
  // Two separate derivations read the same intermediate, so its value path is met twice and must
  // still give a single finding.
  const BoundDerivation first = reads(0);
  const BoundDerivation second = reads(0);
  EXPECT_EQ(range_findings(sources, {&first, &second}, {{false, 0, 0}}),
            std::vector<std::string>{kRangeReferenceA});
}

TEST(IntermediateRangeReads, KeyRequiredIsKeyedByTheRangeValuePath) {
  // A and C both range through B, which lacks its key: their value paths
  // differ but the diagnostic is the same, so it is appended once; E ranges
  // through D, which also lacks its key, and is reported as well.
  const std::vector<BoundSource> sources = {
      intermediate("A", range("A", RangeReadForm::Intermediate, 1)),
      intermediate("B", std::nullopt, "intermediates.B.key"),
      intermediate("C", range("C", RangeReadForm::Intermediate, 1)),
      intermediate("D", std::nullopt, "intermediates.D.key"),
      intermediate("E", range("E", RangeReadForm::Intermediate, 3)),
  };
  // The three derivations read A, C and E. B and D are not read directly, so their missing keys
  // can surface only by following a range.
  const BoundDerivation first = reads(0);
  const BoundDerivation second = reads(2);
  const BoundDerivation third = reads(4);
  const std::vector<std::string> findings =
      range_findings(sources, {&first, &second, &third}, {{}});
  ASSERT_EQ(findings.size(), 2U);
  EXPECT_EQ(findings[0], kKeyRequiredB);
  EXPECT_NE(findings[1].find("intermediates.D.key"), std::string::npos);
}

TEST(IntermediateRangeReads, RangeValuesAreFollowedThroughIntermediatesAndCyclesEnd) {
  // A's range reads B and B's reads A; B's range value comes from nowhere.
  const std::vector<BoundSource> sources = {
      intermediate("A", range("A", RangeReadForm::Intermediate, 1)),
      intermediate("B", range("B", RangeReadForm::Intermediate, 0)),
      intermediate("C", range("C", RangeReadForm::Other, 0)),
  };
  std::vector<BoundSource> chained = sources;
  // Turns the cycle into the chain A, B, C by changing B's range alone. C's value has no supplier,
  // so the finding names C and not A, where the read started.
  chained[1].lookup->range = range("B", RangeReadForm::Intermediate, 2);
  const BoundDerivation derivation = reads(0);
  // The walk goes A, B and back to A, then has to stop. C would be refused if reached, but no
  // range leads to it here, so the result is empty.
  EXPECT_EQ(range_findings(sources, {&derivation}, {{}}), std::vector<std::string>{});
  const std::vector<std::string> findings = range_findings(chained, {&derivation}, {{}});
  ASSERT_EQ(findings.size(), 1U);
  EXPECT_NE(findings[0].find("intermediates.C.between.value"), std::string::npos);
}

TEST(IntermediateRangeReads, FailedAndUnknownSourcesArePassedOver) {
  std::vector<BoundSource> sources = {intermediate("A", range("A", RangeReadForm::Other, 0))};
  // With a Named base this Other range would be reported, as the earlier cases show; the failed
  // base alone silences it.
  sources[0].base = binder::SourceBase::Failed;
  const BoundDerivation failed = reads(0);
  // Position 5 lies beyond the single source and has to be skipped, not used as an index.
  const BoundDerivation past = reads(5);
  EXPECT_EQ(range_findings(sources, {&failed, &past}, {{}}), std::vector<std::string>{});
}

TEST(IntermediateRangeReads, CollectsReadsDepthFirstInStoredOrderWithRepeats) {
  // Case[then SourceColumn 2, then Call(SourceColumn 1, SourceColumn 2)],
  // then an expression reading source 3 and a declared column.
  binder::bound::Case case_node;
  binder::bound::CaseArm first_arm;
  first_arm.then = std::make_unique<BoundDerivation>(reads(2));
  // The operands are filled in before the call is moved into its derivation, because the pointer
  // is empty afterwards.
  auto call = std::make_unique<binder::AssembledCall>();
  call->operands.push_back(binder::BoundArgument{reads(1), "p1", 0});
  call->operands.push_back(binder::BoundArgument{reads(2), "p2", 0});
  binder::bound::CaseArm second_arm;
  second_arm.then = std::make_unique<BoundDerivation>(binder::bound::Call(std::move(call)));
  case_node.arms.push_back(std::move(first_arm));
  case_node.arms.push_back(std::move(second_arm));
  const BoundDerivation derivation(std::move(case_node));

  std::vector<std::size_t> positions;
  collect_expression_intermediates(derivation, positions);
  // The first arm gives 2, then the call in the second arm gives 1 and 2 in operand order. The
  // second 2 stays, as the collection does not remove duplicates.
  EXPECT_EQ(positions, (std::vector<std::size_t>{2, 1, 2}));

  const BoundDerivation expression(binder::bound::Expression(
      nullptr,
      {binder::BoundRead{binder::ReadKind::SourceColumn, 3, 1, "X.A"},
       binder::BoundRead{binder::ReadKind::DeclaredColumn, 4, 0, "AGE"}},
      {}));
  // Emptied so that positions from the first collection cannot mix with the second. Of the two
  // reads, the declared column's 4 must not appear, since it is no source position.
  positions.clear();
  collect_expression_intermediates(expression, positions);
  EXPECT_EQ(positions, (std::vector<std::size_t>{3}));
}

TEST(IntermediateRangeReads, RangeEntriesOfTheDriverForms) {
  const auto entry = [](DriverPart driver) {
    BoundRowTemplate bound;
    bound.driver = std::move(driver);
    return row_range_entry(bound);
  };
  // Only the Source form sets the flag: intermediate 3 over dataset 2 becomes {true, 3, 2}. An
  // Input keeps just its dataset number, and both base forms give the default entry, whatever the
  // grouping keys.
  EXPECT_EQ(entry(driver_part::Source{3, 2, driver_part::BaseInput{}}), (RangeEntry{true, 3, 2}));
  EXPECT_EQ(entry(driver_part::Input{2, driver_part::BaseInput{}}), (RangeEntry{false, 0, 2}));
  EXPECT_EQ(entry(driver_part::GroupedBaseInput{{1}}), (RangeEntry{}));
  EXPECT_EQ(entry(driver_part::BaseInput{}), (RangeEntry{}));
}

}  // namespace
}  // namespace quelt::rows
