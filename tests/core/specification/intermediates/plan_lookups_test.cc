/*
 * Checks the decisions made when names are matched to planned intermediates: which plan a dotted
 * prefix means, which unknown reads are withheld, whether a donor field is readable and with which
 * type, how a nearest lookup is bound, and which intermediates a donor function's arguments may
 * read. The tests build plans, findings and calls by hand and pass them straight to the functions,
 * so no specification text is decoded. Where the content of a refusal matters, its context is
 * compared as compact JSON, so a changed word or key in a diagnostic shows up here.
 */
#include "core/specification/finding_cause.h"
#include "core/specification/intermediates/plan_lookups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/calls/temporal_options.h"
#include "core/expression/typing_scope.h"
#include "core/specification/aggregates/operation_value_kinds.h"
#include "core/specification/binder/project_call_checks.h"
#include "core/specification/intermediates/intermediate_order.h"
#include "core/specification/intermediates/nearest_lookup.h"
#include "core/specification/intermediates/withheld_reads.h"
#include "support/specification_key_binder.h"

namespace quelt {
namespace {

// Members other than id, source and selection keep their defaults. KeepPolicy::None makes a plan
// without a selection, which the donor function test relies on for its refused intermediate.
IntermediatePlan plan_of(std::string id, PlannedSource source, KeepPolicy keep = KeepPolicy::None) {
  IntermediatePlan plan;
  plan.id = std::move(id);
  plan.source = std::move(source);
  plan.keep = keep;
  return plan;
}

PlannedSource pair_source() { return PlannedPair{"AE", "", "CM", "", "", {}}; }

TEST(PlanLookups, SourcePrefixesNamePlainPlansOnly) {
  IntermediatePlans plans;
  plans.input_count = 2;
  // "P" is the id of a pair first and of a dataset later, and the pair also mentions "AE", the id
  // of the second plan. The prefix lookup goes by plan id and passes over the pair, so "P.X" gives
  // index 2 and "AE.AESTDTC" index 1.
  plans.plans = {plan_of("P", pair_source()), plan_of("AE", PlannedDataset{1}),
                 plan_of("P", PlannedDataset{0}), plan_of("S", PlannedSelfRows{})};
  struct Case {
    std::string_view name;
    std::optional<SourcePrefix> expected;
  };
  // The split is at the first dot, so "AE.X.Y" leaves "X.Y" as the column. A name with no dot, or
  // with nothing before it, yields no prefix.
  const Case cases[] = {
      {"AE.AESTDTC", SourcePrefix{1, "AESTDTC"}},
      {"AE.X.Y", SourcePrefix{1, "X.Y"}},
      {"AESTDTC", std::nullopt},
      {".X", std::nullopt},
      {"P.X", SourcePrefix{2, "X"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_source_prefix(plans.plans, c.name), c.expected) << c.name;
  }
  EXPECT_TRUE(is_plain_intermediate(plans.plans, "P"));
  // The first plan of an id decides the input position, a pair there too.
  EXPECT_EQ(intermediate_input_position(plans, "P"), std::nullopt);
  EXPECT_EQ(intermediate_input_position(plans, "AE"), 1u);
  // "S" is a planned id, but it stands for self rows and not for an input dataset, so it has no
  // position.
  EXPECT_EQ(intermediate_input_position(plans, "S"), std::nullopt);
}

TEST(PlanLookups, WithholdsUnknownReadsOfWithheldIntermediatesOnly) {
  std::vector<FindingCause> findings;
  // "AB.X" guards against taking "A" as a mere leading substring, and "B.A.X" against finding it
  // after the first dot. "X" has no prefix to compare.
  for (const char* name : {"A.X", "AB.X", "X", "B.A.X"}) {
    findings.push_back(finding_cause::UnknownReference{"p", name});
  }
  const std::vector<std::string> withheld = {"A"};
  // Findings are converted in place: the expected flags below need the same four entries in the
  // same order afterwards.
  withhold_intermediate_references(findings, withheld);
  std::vector<bool> boxed;
  for (const FindingCause& finding : findings) {
    boxed.push_back(std::holds_alternative<finding_cause::Withheld>(finding));
  }
  EXPECT_EQ(boxed, (std::vector<bool>{true, false, false, false}));
}

// A reader that names WithheldIntermediateReads records its unknown reads
// through a withheld intermediate as withheld, and every other one as the
// binder recorded it.
TEST(PlanLookups, WithheldIntermediateReadsAsABindingOption) {
  const std::vector<std::string> withheld = {"A"};
  const WithheldIntermediateReads reads(withheld);
  binder::DerivationBindingContext context;
  // The context keeps a plain pointer, so reads has to stay alive until the recording call is
  // done.
  context.unadmitted_reads = &reads;
  std::vector<FindingCause> findings;
  findings.push_back(finding_cause::UnknownReference{"p", "A.X"});
  findings.push_back(finding_cause::UnknownReference{"p", "A.Y"});
  findings.push_back(finding_cause::UnknownReference{"p", "B.X"});
  findings.push_back(finding_cause::QualifiedReference{"p", "A.Z", std::nullopt, {}});
  // The last argument is the index of the first finding to convert. Finding 0 also reads through
  // "A" but lies before index 1, so it stays as it was; this lets a caller limit the conversion to
  // findings added since a known point. "A.Z" stays because it is a QualifiedReference, and the
  // conversion applies to UnknownReference.
  binder::record_unadmitted_reads(context, findings, 1);
  std::vector<bool> boxed;
  for (const FindingCause& finding : findings) {
    boxed.push_back(std::holds_alternative<finding_cause::Withheld>(finding));
  }
  EXPECT_EQ(boxed, (std::vector<bool>{false, true, false, false}));
}

TEST(PlanLookups, DonorFieldsReadabilityAndTypes) {
  const std::vector<std::uint64_t> readable = {1};
  // With false as first argument, field 0 is readable without a list. With true, a missing list
  // refuses it, and so does a list that lacks it. Field 3 is readable although the list holds just
  // 1, because it lies at the count of 3 and not below it.
  EXPECT_TRUE(donor_field_readable(false, nullptr, 3, 0));
  EXPECT_FALSE(donor_field_readable(true, nullptr, 3, 0));
  EXPECT_FALSE(donor_field_readable(true, &readable, 3, 0));
  EXPECT_TRUE(donor_field_readable(true, &readable, 3, 1));
  EXPECT_TRUE(donor_field_readable(true, &readable, 3, 3));

  const std::vector<std::vector<std::uint8_t>> schemas = {{0, 1}, {3}};
  const std::vector<std::uint8_t> declared = {4};
  const std::vector<std::uint8_t> plan = {2, 2, 0};
  // Field 2 takes its type from plan, whose third entry is 0; field 3 is past the end of plan and
  // falls back to 5, the unknown type. Without a plan, position 1 selects schemas[1], which gives
  // 3 for field 0 and again 5 for field 1, past its end. Without a position, declared supplies 4.
  EXPECT_EQ(donor_field_type(&plan, 1, schemas, declared, 2), 0);
  EXPECT_EQ(donor_field_type(&plan, 1, schemas, declared, 3), 5);
  EXPECT_EQ(donor_field_type(nullptr, 1, schemas, declared, 0), 3);
  EXPECT_EQ(donor_field_type(nullptr, 1, schemas, declared, 1), 5);
  EXPECT_EQ(donor_field_type(nullptr, std::nullopt, schemas, declared, 0), 4);
}

TEST(PlanLookups, NearestUnitsSuitTheSourceType) {
  // Day exists on both scales, so the flag decides: true, for a datetime source, gives an elapsed
  // day, and false, for a date source, a calendar day.
  EXPECT_EQ(std::get<NearestUnit>(check_nearest_unit(true, DurationUnit::Day, "n")),
            NearestUnit{ElapsedUnit::Day});
  EXPECT_EQ(std::get<NearestUnit>(check_nearest_unit(false, DurationUnit::Day, "n")),
            NearestUnit{CalendarUnit::Day});
  // Week is missing from the elapsed units, so a datetime source refuses it. The path passed in is
  // that of the nearest block, and the diagnostic adds ".unit" to it.
  const auto refused = check_nearest_unit(true, DurationUnit::Week, "intermediates.n.nearest");
  const Diagnostic& diagnostic = std::get<Diagnostic>(refused);
  EXPECT_EQ(diagnostic.spec_paths, (std::vector<std::string>{"intermediates.n.nearest.unit"}));
  EXPECT_EQ(to_compact_json(JsonValue::object(diagnostic.context)),
            R"({"permitted":["second","minute","hour","day"],"value":"week"})");
}

TEST(NearestLookup, ChecksSourceTypeUnitAndReferenceInOrder) {
  TypingScope catalog;
  catalog.bare_names.emplace("ADT", ScopedColumn{0, ColumnType::Date});
  catalog.bare_names.emplace("ADTM", ScopedColumn{1, ColumnType::DateTime});
  // The numbers are type codes, as the expected texts show: 0 is str, 3 date, 4 datetime, and 5 an
  // unknown type, printed as the types it might be. HIDDEN has a date type, so its refusal can
  // come just from the false flag.
  const std::vector<DonorField> donor = {{"VSDT", true, 3},
                                         {"VSDTM", true, 4},
                                         {"VSORRES", true, 0},
                                         {"ANY", true, 5},
                                         {"HIDDEN", false, 3}};
  struct Case {
    std::string_view what;
    std::string source;
    DurationUnit unit;
    std::string to;
    std::string expected;  // condition and context, or "bound"
  };
  // A refused case expects exactly one finding, so checking has to stop at the first failure.
  // "VSORRES", a text source, is compared with no reference: a second finding about str against
  // the date "ADT" would break the count.
  const Case cases[] = {
      {"a date source with a date value", "VSDT", DurationUnit::Week, "ADT", "bound"},
      {"unreadable source", "HIDDEN", DurationUnit::Day, "ADT",
       R"(unknown_field {"identifier":"HIDDEN","intermediate":"n"})"},
      {"unknown source type", "ANY", DurationUnit::Day, "ADT",
       R"(incompatible_input_type {"actual":"str or int or float or date or datetime or bool",)"
       R"("identifier":"ANY","intermediate":"n","permitted":["date","datetime"]})"},
      {"text source", "VSORRES", DurationUnit::Day, "ADT",
       R"(incompatible_input_type {"actual":"str","identifier":"VSORRES","intermediate":"n",)"
       R"("permitted":["date","datetime"]})"},
      {"unit of the wrong scale", "VSDTM", DurationUnit::Month, "ADTM",
       R"(value_not_permitted {"permitted":["second","minute","hour","day"],"value":"month"})"},
      {"reference of the other type", "VSDT", DurationUnit::Day, "ADTM",
       R"(incompatible_input_type {"actual":"datetime","expected":"date","intermediate":"n"})"},
      {"unknown reference", "VSDT", DurationUnit::Day, "NOPE",
       R"(unknown_field {"identifier":"NOPE","intermediate":"n"})"},
  };
  for (const Case& c : cases) {
    const Specification specification;
    testing::SpecificationKeyBinder binder(specification);
    OperationValueKinds operations;
    const PlannedNearest nearest{"intermediates.n.nearest", c.source, "intermediates.n.nearest.to",
                                 KeyOperand{0, key_operand::Name{c.to}}, c.unit};
    std::vector<FindingCause> findings;
    const auto bound = check_nearest_lookup(nearest, DonorView{"n", donor}, catalog, findings,
                                            false, KeyBindingContext{specification.tree, binder.keys(), operations});
    // The outer value tells that the check itself succeeded, the inner one whether a lookup was
    // bound. A refused lookup is thus an outer value with nothing inside plus a finding, not an
    // error.
    ASSERT_TRUE(bound.has_value()) << c.what;
    if (c.expected == "bound") {
      EXPECT_TRUE(bound->has_value()) << c.what;
      EXPECT_TRUE(findings.empty()) << c.what;
      continue;
    }
    EXPECT_FALSE(bound->has_value()) << c.what;
    ASSERT_EQ(findings.size(), 1u) << c.what;
    const Diagnostic& diagnostic = std::get<finding_cause::Lookup>(findings[0]).finding.diagnostic;
    EXPECT_EQ(std::string(diagnostic_condition(diagnostic)) + " " +
                  to_compact_json(JsonValue::object(diagnostic.context)),
              c.expected)
        << c.what;
  }
}

TEST(DonorFunctionArguments, OnlySelectedPlainIntermediatesMayBeRead) {
  const std::vector<IntermediatePlan> planned = {
      plan_of("lk", PlannedDataset{0}, KeepPolicy::First), plan_of("free", PlannedDataset{0}),
      plan_of("pr", pair_source())};
  binder::CheckedProjectCalls calls;
  calls.calls = {BoundProjectCall{7, 0}};
  // Arguments b and c are refused, since "free" declares no selection, and reading it twice gives
  // two diagnostics. The others pass: "lk" keeps the first row, "pr" is a pair, "later" is not
  // planned, "PLAIN" has no prefix and g names nothing.
  calls.records = {binder::BoundCallRecord{"columns.X.derivation.call",
                                           "f",
                                           {{"a", "lk.X"},
                                            {"b", "free.X"},
                                            {"c", "free.Y"},
                                            {"d", "pr.X"},
                                            {"e", "later.X"},
                                            {"f", "PLAIN"},
                                            {"g", std::nullopt}}}};
  calls.calls_by_node = {{7, 0}};
  const auto diagnostics = check_donor_function_arguments(calls, 7, planned);
  ASSERT_TRUE(diagnostics.has_value());
  std::vector<std::string> paths;
  for (const Diagnostic& diagnostic : *diagnostics) paths.push_back(diagnostic.spec_paths.at(0));
  EXPECT_EQ(paths, (std::vector<std::string>{"columns.X.derivation.call.args.b",
                                             "columns.X.derivation.call.args.c"}));
  EXPECT_EQ(
      to_compact_json(JsonValue::object(diagnostics->at(0).context)),
      R"x({"argument":"b","function":"f","intermediate":"free","reason":"a donor function )x"
      R"x(argument reads only named intermediates that declare a selection (keep or nearest)"})x");
  calls.calls = {BoundProjectCall{7, 0}, BoundProjectCall{8, 0}};
  // Node 8 maps to index 3, past the two calls, and the result has no value. Node 9 has no entry
  // and gives an empty list. A caller has to keep the two apart: the first means call tables that
  // do not fit together, the second that there is nothing to check.
  calls.calls_by_node = {{7, 0}, {8, 3}};
  EXPECT_FALSE(check_donor_function_arguments(calls, 8, planned).has_value());
  EXPECT_TRUE(check_donor_function_arguments(calls, 9, planned)->empty());
}

}  // namespace
}  // namespace quelt
