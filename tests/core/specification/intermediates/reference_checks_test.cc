/*
 * Checks two steps that follow the planning of lookups: turning listed column names into field
 * positions, and walking the references of a bound intermediate to see whether the reading row can
 * supply them. The walk starts at one index, looks at keys, filter, derivations and range, and
 * moves on to another intermediate when a range value reads from it. The context carries the
 * findings and a visited set through the walk, so later calls with the same context add nothing
 * for an index already seen. Two helpers build the shared intermediates and the plans that belong
 * to them by index.
 */
#include "core/specification/finding_cause.h"
#include "core/specification/intermediates/reference_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/catalogue.h"

namespace quelt {
namespace {

std::vector<std::string> reference_texts(const std::vector<FindingCause>& findings) {
  std::vector<std::string> texts;
  for (const FindingCause& finding : findings) {
    const Diagnostic& diagnostic = std::get<finding_cause::Lookup>(finding).finding.diagnostic;
    // Prints the name of the diagnostic kind, because the tests need to tell apart refusals such
    // as GroupedRowReference and LookupMatchValueReference.
    texts.push_back(std::string(diagnostic_kind_name(diagnostic.code)) + " " +
                    diagnostic.spec_paths.at(0) + " " +
                    to_compact_json(JsonValue::object(diagnostic.context)));
  }
  return texts;
}

TEST(LookupColumns, ListedNamesBecomeReadablePositionsOnce) {
  // "AVAL" occurs at positions 1 and 3, and the cases expect 1, the first match.
  const std::vector<DonorField> fields = {
      {"USUBJID", true, 0}, {"AVAL", true, 2}, {"HIDDEN", false, 0}, {"AVAL", true, 1}};
  struct Case {
    std::string_view what;
    std::optional<std::vector<std::string>> columns;
    std::optional<std::vector<std::uint64_t>> positions;
    std::vector<std::string> findings;
  };
  // An absent list stays absent and an empty list stays empty, so a caller can tell "no list
  // given" from "no columns wanted". The result is sorted and free of repeats: AVAL, USUBJID, AVAL
  // becomes 0, 1. An unreadable name is reported just like an unknown one.
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt, {}},
      {"empty", std::vector<std::string>{}, std::vector<std::uint64_t>{}, {}},
      {"a repeated name, sorted",
       std::vector<std::string>{"AVAL", "USUBJID", "AVAL"},
       std::vector<std::uint64_t>{0, 1},
       {}},
      {"unknown and unreadable names are reported, the rest kept",
       std::vector<std::string>{"NOPE", "AVAL", "HIDDEN"},
       std::vector<std::uint64_t>{1},
       {R"(IntermediateColumnReference intermediates[0].columns {"identifier":"AE.NOPE",)"
        R"("intermediate":"lk"})",
        R"(IntermediateColumnReference intermediates[0].columns {"identifier":"AE.HIDDEN",)"
        R"("intermediate":"lk"})"}},
  };
  for (const Case& c : cases) {
    std::vector<FindingCause> findings;
    EXPECT_EQ(resolve_lookup_columns(c.columns, "intermediates[0]", "AE", "lk", fields, findings),
              c.positions)
        << c.what;
    EXPECT_EQ(reference_texts(findings), c.findings) << c.what;
  }
}

BoundRange range_reading(VariableReference value, std::string text, std::string path) {
  BoundRange range;
  range.value_reference = value;
  range.value = std::move(text);
  range.spec_path = std::move(path);
  return range;
}

// True together with no source index marks a field of the driver. The key for "AVAL" below has
// false there, which makes it a scope column, and neither test expects a finding for it.
KeyReference driver_field(std::string name, std::uint64_t field) {
  return KeyReference{std::move(name), true, std::nullopt, field};
}

// "lk" over another input: key USUBJID from the driver (field 0), key SEQ
// from declared source 1, a scope column key, a lenient unresolved key, a
// filter and derivations reading the driver's field 2, and a range whose
// value reads intermediate 1.
std::vector<BoundIntermediate> read_intermediates() {
  BoundLookup lookup;
  lookup.id = "lk";
  lookup.spec_path = "intermediates[0]";
  lookup.keys.push_back(BoundLookupKey{key_binding::SameNameColumn{driver_field("USUBJID", 0)}, 0,
                                       "intermediates[0].key"});
  lookup.keys.push_back(
      BoundLookupKey{key_binding::NameColumn{KeyReference{"EX.SEQ", true, std::uint64_t{1}, 4}}, 1,
                     "intermediates[0].key.SEQ"});
  lookup.keys.push_back(
      BoundLookupKey{key_binding::NameColumn{KeyReference{"AVAL", false, std::nullopt, 3}}, 2,
                     "intermediates[0].key.AVAL"});
  lookup.keys.push_back(BoundLookupKey{key_binding::Unresolved{UnresolvedKeyForm::Name, "LATER"}, 3,
                                       "intermediates[0].key.X"});
  lookup.filter = BoundLookupFilter{nullptr, "intermediates[0].filter", true, {{0, 2, "ADY"}}};
  lookup.derivations_read_current = true;
  // The entries give a source number, a field and the text as written, but no path. "ADY" reads
  // the driver, source 0, and "CM.CMTRT" reads source 3.
  lookup.derivation_reads = {{0, 2, "ADY"}, {3, 0, "CM.CMTRT"}};
  lookup.range = range_reading(variable_reference::IntermediateField{1, 0, RangeType::Int},
                               "rng.LO", "intermediates[0].between");
  BoundLookup other;
  other.id = "rng";
  other.spec_path = "intermediates[1]";
  other.range = range_reading(variable_reference::SourceField{0, 5, RangeType::Int}, "ASEQ",
                              "intermediates[1].between");
  return {BoundIntermediate::lookup(std::move(lookup)),
          BoundIntermediate::lookup(std::move(other))};
}

// Entries match the bound intermediates by index, so there have to be two even though the second
// stays empty. The derivation supplies the path for a finding about "CM.CMTRT": its read text
// equals the one in derivation_reads, so the finding lands on D1 and not on the lookup.
std::vector<IntermediatePlan> read_plans() {
  std::vector<IntermediatePlan> plans(2);
  IntermediateDerivationEntry derivation;
  derivation.name = "D1";
  derivation.reads = {"CM.CMTRT"};
  derivation.path = "intermediates[0].derivations.D1";
  plans[0].derivations.push_back(derivation);
  return plans;
}

TEST(IntermediateReferences, UngroupedRowChecksSourcesOnly) {
  const std::vector<BoundIntermediate> bound = read_intermediates();
  const std::vector<IntermediatePlan> plans = read_plans();
  std::vector<FindingCause> findings;
  // The null pointer stands for a row without grouping. Reads of the driver, USUBJID, ADY and
  // ASEQ, then pass, and what remains are the reads from sources 1 and 3 and the unresolved key.
  ReferenceCheckContext context{{}, bound, plans, findings, 0, nullptr, std::nullopt};
  check_intermediate_references(context, 0);
  EXPECT_EQ(reference_texts(findings),
            (std::vector<std::string>{
                R"(LookupMatchValueReference intermediates[0].key.SEQ {"identifier":"EX.SEQ",)"
                R"("intermediate":"lk"})",
                R"(LookupMatchValueReference intermediates[0].key.X {"identifier":"LATER",)"
                R"("intermediate":"lk"})",
                R"(IntermediateDerivationReference intermediates[0].derivations.D1 )"
                R"({"identifier":"CM.CMTRT","intermediate":"lk"})"}));
  // The walk began at 0 and reached 1 through the range value "rng.LO". Both are marked, so the
  // two calls below find nothing left to do, and shared intermediates are not reported twice.
  EXPECT_EQ(context.visited, (std::set<std::uint64_t>{0, 1}));
  // Read again in the same walk: nothing more.
  check_intermediate_references(context, 0);
  check_intermediate_references(context, 1);
  EXPECT_EQ(findings.size(), 3u);
}

TEST(IntermediateReferences, GroupedRowNeedsItsGroupKeys) {
  const std::vector<BoundIntermediate> bound = read_intermediates();
  const std::vector<IntermediatePlan> plans = read_plans();
  // The driver fields read are 0, 2 and 5, and none of them is the group key 7, so these reads are
  // now refused on top of the three findings of an ungrouped row.
  const std::set<std::uint64_t> group_keys = {7};
  std::vector<FindingCause> findings;
  ReferenceCheckContext context{
      {}, bound, plans, findings, 0, &group_keys, ReadingRow{"per_subject", "ADSL"}};
  check_intermediate_references(context, 0);
  // The order is part of the expectation: keys, filter and derivations of "lk", then the
  // intermediate its range reads. The same driver read is worded by place: the filter gives a
  // LookupSelectionReference, and the key finding leaves out the row and dataset that the
  // derivation and range findings carry.
  EXPECT_EQ(
      reference_texts(findings),
      (std::vector<std::string>{
          R"(GroupedRowReference intermediates[0].key {"identifier":"USUBJID","intermediate":"lk"})",
          R"(LookupMatchValueReference intermediates[0].key.SEQ {"identifier":"EX.SEQ",)"
          R"("intermediate":"lk"})",
          R"(LookupMatchValueReference intermediates[0].key.X {"identifier":"LATER",)"
          R"("intermediate":"lk"})",
          R"(LookupSelectionReference intermediates[0].filter {"identifier":"ADY",)"
          R"("intermediate":"lk"})",
          R"(GroupedRowReference intermediates[0] {"dataset":"ADSL","identifier":"ADY",)"
          R"("intermediate":"lk","row":"per_subject"})",
          R"(IntermediateDerivationReference intermediates[0].derivations.D1 )"
          R"({"identifier":"CM.CMTRT","intermediate":"lk"})",
          R"(GroupedRowReference intermediates[1].between.value {"dataset":"ADSL",)"
          R"("identifier":"ASEQ","intermediate":"rng","row":"per_subject"})"}));
}

TEST(IntermediateReferences, RangeValuesReadingInACircleEnd) {
  // "a" takes its range value from "b" and "b" from "a". An index has to be marked as visited
  // before its range is followed, or the walk would not end.
  BoundLookup first;
  first.id = "a";
  first.range = range_reading(variable_reference::IntermediateField{1, 0, RangeType::Int}, "b.X",
                              "intermediates[0].between");
  BoundLookup second;
  second.id = "b";
  second.range = range_reading(variable_reference::IntermediateField{0, 0, RangeType::Int}, "a.X",
                               "intermediates[1].between");
  const std::vector<BoundIntermediate> bound = {BoundIntermediate::lookup(std::move(first)),
                                                BoundIntermediate::lookup(std::move(second)),
                                                BoundIntermediate::failed({"c", "p", {}})};
  std::vector<FindingCause> findings;
  ReferenceCheckContext context{{}, bound, {}, findings, 0, nullptr, std::nullopt};
  check_intermediate_references(context, 1);
  // Index 2 is a failed intermediate and 9 lies past the three entries. Both are marked as visited
  // and add no finding, so a caller need not filter indexes first.
  check_intermediate_references(context, 2);
  check_intermediate_references(context, 9);
  EXPECT_TRUE(findings.empty());
  EXPECT_EQ(context.visited, (std::set<std::uint64_t>{0, 1, 2, 9}));
}

}  // namespace
}  // namespace quelt
