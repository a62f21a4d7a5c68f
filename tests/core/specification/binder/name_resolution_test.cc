/*
 * Checks how identifiers in a derivation bind to columns, sources, joined inputs and outputs, and
 * which findings are left by a name that does not bind. The tests fill a BindingContextBuilder,
 * take a column or row scope from it and hand that scope to the function under test. Outcomes use
 * two channels: a name that cannot be read still returns a value, unbound, and appends its cause
 * to scope.findings, while an inconsistent name table returns a PlanError. The builder stays in
 * use after binding, because the log in builder.names() shows whether the name tables were asked.
 */
#include "core/specification/binder/name_resolution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/specification/finding_cause.h"
#include "support/fake_binder_services.h"

namespace quelt {
namespace {

using testing::BindingContextBuilder;
using testing::finding_summaries;

// Names reach the binder as plain strings in these tests, so the scopes can share a tree without
// nodes.
const AstTree kEmptyTree{};

TEST(BindIdentifier, ColumnScopeResolution) {
  struct Case {
    const char* name;
    const char* identifier;
    bool named_values;
    std::string bound;
    std::vector<std::string> findings;
  };
  // DM, EX and LB count from 0 in the order they are added, so EX.DOSE, column 0 of the second, is
  // SourceColumn(1, 0). EX.ROUTE exists at position 1, outside the projection {0}, and gets a
  // lookup finding instead of UnknownReference. TRT is one entry with two results, chosen by
  // bind_named_values alone.
  const std::vector<Case> cases = {
      {"declared column", "AGE", false, "DeclaredColumn(3)", {}},
      {"non-column entry as text", "TRT", false, "NameText(TRT)", {}},
      {"non-column entry as value", "TRT", true, "NamedValue(7)", {}},
      {"unknown name", "BMI", false, "Unbound", {"UnknownReference BMI at p"}},
      {"visible column of a declared source", "EX.DOSE", false, "SourceColumn(1, 0)", {}},
      {"hidden column of a declared source",
       "EX.ROUTE",
       false,
       "Unbound",
       {"Lookup LookupValueReference EX.ROUTE at p"}},
      {"columnless source", "LB.AVAL", false, "Unbound", {"UnknownReference LB.AVAL at p"}},
      {"input read through a join without key",
       "DM.AGE",
       false,
       "Unbound",
       {"Source LookupNoApplicableKeys at p"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BindingContextBuilder builder;
    builder.input("DM", {{"AGE", 1}})
        .source("EX", {{"DOSE", 2}, {"ROUTE", 0}})
        .source_entry("LB", binder::BoundSource{});
    builder.names().column("AGE", 3).entry("TRT", 7);
    builder.project("EX", {0});
    builder.row_field_reads("EX", {12, 11, 12});
    binder::DerivationBindingContext scope = builder.column_scope(kEmptyTree);
    scope.bind_named_values = c.named_values;
    auto bound = binder::bind_identifier(scope, c.identifier, "p");
    // An unbound name still passes this check; only a PlanError stops here. As an ASSERT it leaves
    // the whole test, so the cases after a failing one do not run.
    ASSERT_TRUE(bound.has_value());
    EXPECT_EQ(binder::debug_text(*bound), c.bound);
    EXPECT_EQ(finding_summaries(scope.findings), c.findings);
  }
}

// The reads belong to the source as a whole, not to the column that was named: EX.ROUTE is hidden
// by the projection {0}, yet 11 and 12 are recorded. They are expected in rising order although
// the builder was given 12 first.
TEST(BindIdentifier, SourceReadsAreKeptEvenWhenTheColumnIsHidden) {
  BindingContextBuilder builder;
  builder.source("EX", {{"DOSE", 2}, {"ROUTE", 0}});
  builder.project("EX", {0});
  builder.row_field_reads("EX", {12, 11});
  binder::DerivationBindingContext scope = builder.column_scope(kEmptyTree);
  ASSERT_TRUE(binder::bind_identifier(scope, "EX.ROUTE", "p").has_value());
  EXPECT_EQ(scope.reads, (std::vector<std::uint64_t>{11, 12}));
}

TEST(BindIdentifier, AnInputIsJoinedOnTheKeyOfItsLastDeclaration) {
  // Joined on USUBJID alone the read binds; the last declaration adds
  // LBSEQ, which the current row lacks.
  for (const bool rekeyed : {false, true}) {
    // A new builder for each pass keeps the key list and the findings of one pass out of the
    // other.
    BindingContextBuilder builder;
    builder.input("LB", {{"USUBJID", 0}, {"LBSEQ", 1}, {"AVAL", 2}})
        .input_keys("LB", std::vector<std::string>{"USUBJID"});
    if (rekeyed) builder.input_keys("LB", std::vector<std::string>{"USUBJID", "LBSEQ"});
    builder.type("USUBJID", 0);
    binder::DerivationBindingContext scope = builder.column_scope(kEmptyTree);
    scope.row_fields = {"USUBJID"};
    auto bound = binder::bind_identifier(scope, "LB.AVAL", "p");
    ASSERT_TRUE(bound.has_value());
    if (rekeyed) {
      EXPECT_TRUE(bound->unbound());
      EXPECT_EQ(finding_summaries(scope.findings),
                (std::vector<std::string>{"Source LookupMatchValueReference LBSEQ at p"}));
    } else {
      // AVAL is column 2 of input 0, and the pair 0=0 joins USUBJID with USUBJID, which stands
      // first on both sides.
      EXPECT_EQ(binder::debug_text(*bound),
                "Source(JoinedRead(input 0, column 2, keys [0=0]))");
      EXPECT_EQ(scope.reads, (std::vector<std::uint64_t>{0}));
    }
    // In both passes the input answers for LB.AVAL, so the name tables must not have been asked,
    // not even after the failed join.
    EXPECT_TRUE(builder.names().log.empty());
  }
}

// The part before the dot picks the road. LB is a plain source and is read directly, leaving no
// log entry; DRV is the driver and goes through resolve_dotted_reference; R1 is a known row and
// goes through check_row_dependency_phase. The log is compared as a whole, so the order of the
// calls below matters.
TEST(BindIdentifier, RowScopeRoads) {
  BindingContextBuilder builder;
  builder.source("DRV", {{"AGE", 1}}).source("LB", {{"AVAL", 2}}).driver("DRV");
  builder.names().column("AGE", 3).column("DRV.AGE", 4);
  builder.names().rows.insert("R1");
  // Makes the name tables refuse DRV.BMI, which has to come back as a finding and an unbound
  // value, not as an error.
  builder.names().dotted_problems["DRV.BMI"] = {reference_finding::UnknownField{}};

  binder::DerivationBindingContext scope = builder.row_scope(kEmptyTree, "R0");
  auto lookup = binder::bind_identifier(scope, "LB.AVAL", "p");
  ASSERT_TRUE(lookup.has_value());
  EXPECT_EQ(binder::debug_text(*lookup), "SourceColumn(1, 0)");
  ASSERT_TRUE(binder::bind_identifier(scope, "DRV.AGE", "p").has_value());
  ASSERT_TRUE(binder::bind_identifier(scope, "R1.X", "p").has_value());
  auto refused = binder::bind_identifier(scope, "DRV.BMI", "p");
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->unbound());
  EXPECT_EQ(builder.names().log,
            (std::vector<std::string>{
                "resolve_dotted_reference DRV.AGE",
                "check_row_dependency_phase R1.X", "resolve_dotted_reference DRV.BMI"}));
  EXPECT_EQ(finding_summaries(scope.findings),
            (std::vector<std::string>{"QualifiedReference DRV.BMI at p"}));
  // The finding carries the row given to row_scope, the one doing the reading, not the driver it
  // tried to read.
  const auto& finding = std::get<finding_cause::QualifiedReference>(scope.findings[0]);
  EXPECT_EQ(finding.row, "R0");
}

TEST(BindIdentifier, OutputColumnsNotReadableHereAreReported) {
  // Outputs AGE (0) and BMI (1); the reader may read only BMI. A name that
  // is no output column goes on to the declared names.
  BindingContextBuilder builder;
  builder.type("AGE", 1).type("BMI", 2).names().column("BMI", 1).column("WT", 2);
  binder::DerivationBindingContext scope = builder.column_scope(kEmptyTree);
  scope.available_names = std::vector<std::uint64_t>{1};
  for (const char* name : {"AGE", "BMI", "WT", "NOPE"}) {
    ASSERT_TRUE(binder::bind_identifier(scope, name, "p").has_value()) << name;
  }
  EXPECT_EQ(finding_summaries(scope.findings),
            (std::vector<std::string>{"OutputReference AGE at p", "UnknownReference NOPE at p"}));
  // PhaseBoundary carries 0, the output position of AGE.
  EXPECT_EQ(std::get<finding_cause::OutputReference>(scope.findings[0]).finding,
            OutputReferenceFinding(output_reference_finding::PhaseBoundary{0}));
  // BMI adds 1 and WT adds 2. The refused AGE leaves no 0 behind, and NOPE has no position to add.
  EXPECT_EQ(scope.reads, (std::vector<std::uint64_t>{1, 2}));
}

// Whether a finding is withheld depends on two things: the kind of refusal and whether the
// declared prefix's dataset lets unlisted columns be reported. UnknownField and UnresolvableName
// are withheld when it does not; a phase boundary or a type mismatch is reported even then.
TEST(RefineOutputReferences, WithheldWhenTheOwnSourceCannotReadThem) {
  struct Case {
    const char* name;
    OutputReferenceFinding refusal;
    bool default_readable;
    const char* finding;
  };
  const std::vector<Case> cases = {
      {"unknown field, unreadable", output_reference_finding::UnknownField{}, false,
       "Withheld(OutputReference AGE at p)"},
      {"unknown field, readable", output_reference_finding::UnknownField{}, true,
       "OutputReference AGE at p"},
      {"unqualified name, unreadable", output_reference_finding::UnresolvableName{0}, false,
       "Withheld(OutputReference AGE at p)"},
      {"phase boundary stays", output_reference_finding::PhaseBoundary{2}, false,
       "OutputReference AGE at p"},
      {"incompatible type stays",
       output_reference_finding::IncompatibleInputType{ColumnType::Int, ColumnType::Str}, false,
       "OutputReference AGE at p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BindingContextBuilder builder;
    // The record lists no columns, so AGE is judged by the fourth member alone.
    builder.input("DM", {}).override_record("DM",
                                            binder::DatasetColumnKinds{{}, {}, {}, c.default_readable});
    builder.names().declared_prefix = "DM";
    binder::DerivationBindingContext scope = builder.column_scope(kEmptyTree);
    // This finding sits at index 0, before the start index 1 passed below, and must come out
    // unchanged.
    scope.findings.push_back(finding_cause::UnknownReference{"q", "X"});
    scope.findings.push_back(finding_cause::OutputReference{"p", "AGE", std::nullopt, c.refusal});
    binder::refine_output_references(scope, 1);
    EXPECT_EQ(finding_summaries(scope.findings),
              (std::vector<std::string>{"UnknownReference X at q", c.finding}));
  }
}

TEST(BindIdentifier, NameTableFailuresEndBinding) {
  BindingContextBuilder builder;
  builder.type("AGE", 1);
  binder::DerivationBindingContext scope = builder.column_scope(kEmptyTree);
  // The table has one output, at position 0, so position 1 points past it. AGE itself is listed
  // and readable; the bad entry still ends the binding with an error, and no finding stands in for
  // it.
  scope.available_names = std::vector<std::uint64_t>{0, 1};
  auto bound = binder::bind_identifier(scope, "AGE", "p");
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error(),
            PlanError(plan_error::Catalog{CatalogErrorKind::InvalidAvailableOutput}));
}

TEST(DottedNameKind, SourceColumnsThenTheNameTables) {
  BindingContextBuilder builder;
  // The input declares AGE with kind 1 and the record overrides it with 2, so the 2 expected for
  // DM.AGE shows that the record wins.
  builder.input("DM", {{"AGE", 1}})
      .override_record("DM", binder::DatasetColumnKinds{{"AGE"}, {2}, {true}, true});
  builder.type("BMI", 2);
  const binder::DerivationBindingContext scope = builder.column_scope(kEmptyTree);
  EXPECT_EQ(binder::dotted_name_kind(scope, "DM.AGE"), 2);
  // DM is known but its record has no SEX. The answer is the same 5 that WEIGHT gets, which no
  // table knows.
  EXPECT_EQ(binder::dotted_name_kind(scope, "DM.SEX"), 5);
  EXPECT_EQ(binder::dotted_name_kind(scope, "BMI"), 2);
  EXPECT_EQ(binder::dotted_name_kind(scope, "WEIGHT"), 5);
}

}  // namespace
}  // namespace quelt
