#include "core/specification/finding_cause.h"
#include "core/specification/row_analysis/row_declaration_analysis.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/row_analysis_report.h"

namespace quelt::rows {
namespace {

constexpr std::string_view kHeader =
    "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
    "input:\n  DM: {path: dm.csv}\n  AE: {path: ae.csv}\nbase: DM\n";

testing::RowAnalysisSetup dm_and_ae() {
  testing::RowAnalysisSetup setup;
  setup.inputs = {{"DM", {{"USUBJID", 0}, {"AGE", 1}}}, {"AE", {{"USUBJID", 0}, {"AESEQ", 1}}}};
  return setup;
}

TEST(RowDeclarationAnalysis, CommonRowDerivations) {
  const auto row = [](std::vector<std::size_t> positions) {
    RowTemplate made;
    for (const std::size_t position : positions) made.derivations.push_back({position, 0, ""});
    return made;
  };
  const std::vector<RowTemplate> two = {row({1, 2}), row({1})};
  EXPECT_EQ(common_row_derivations(two), (std::vector<std::size_t>{1}));
  const std::vector<RowTemplate> three = {row({1, 2}), row({1}), row({})};
  EXPECT_TRUE(common_row_derivations(three).empty());
  const std::vector<RowTemplate> reordered = {row({2, 1}), row({1, 2})};
  EXPECT_EQ(common_row_derivations(reordered), (std::vector<std::size_t>{2, 1}));
}

// Without `rows`, the key declarations go to the implicit template and the
// others to the description, each dependencies first; the root filter
// reads the base record.
TEST(RowDeclarationAnalysis, ImplicitRows) {
  const std::string report = testing::row_analysis_report(
      std::string(kHeader) +
          "filter: \"DM.AGE > 18\"\n"
          "columns:\n"
          "  - {name: USUBJID, derivation: \"'S1'\"}\n"
          "  - {name: A, type: int, derivation: \"1\"}\n"
          "  - {name: B, type: int, derivation: \"A + 1\"}\n",
      dm_and_ae());
  EXPECT_EQ(report,
            "template form 2: USUBJID=Literal(\"S1\")\n"
            "declaration A=Literal(1)\n"
            "declaration B=Expression(DeclaredColumn A=1)\n"
            "root filter: DM.AGE\n");
}

TEST(RowDeclarationAnalysis, DeclaredRows) {
  const std::string report = testing::row_analysis_report(
      std::string(kHeader) +
          "rows:\n"
          "  - id: r1\n    derivations: {USUBJID: \"'a'\"}\n"
          "  - id: r2\n    dataset: AE\n    derivations: {USUBJID: \"'b'\", N: \"2\"}\n"
          "columns:\n"
          "  - {name: USUBJID, derivation: USUBJID}\n"
          "  - {name: N, type: int, derivation: \"1\"}\n",
      dm_and_ae());
  EXPECT_EQ(report,
            "template form 0: USUBJID=Literal(\"a\")\n"
            "template form 3: USUBJID=Literal(\"b\") N=Literal(2)\n"
            "column N for 1 templates: Literal(1)\n");
}

// Every pass reports: the intermediates' findings first (a key naming no
// field, a filter reading a failed intermediate), then the implicit
// template's (reads of the failed intermediates, a column reading one
// declared after it, a root filter reading an output column), all in one
// Invalid.
TEST(RowDeclarationAnalysis, FailsWithEveryFinding) {
  const std::string report = testing::row_analysis_report(
      std::string(kHeader) +
          "intermediates:\n"
          "  - {id: BADAE, dataset: AE, key: {USUBJID: SUBJECT}}\n"
          "  - {id: LATEAE, dataset: AE, key: [USUBJID], filter: \"BADAE.AESEQ > 1\"}\n"
          "filter: \"AGE > 18\"\n"
          "columns:\n"
          "  - {name: USUBJID, derivation: \"'S1'\"}\n"
          "  - {name: AGE, type: int, derivation: \"B + 1\"}\n"
          "  - {name: B, type: int, derivation: \"1\"}\n"
          "  - {name: T, derivation: LATEAE.AESEQ}\n",
      dm_and_ae());
  EXPECT_EQ(report,
            "invalid\n"
            R"({"context":{"identifier":"SUBJECT","intermediate":"BADAE"},)"
            R"("kind":"LookupMatchValueReference",)"
            R"("message":"SUBJECT is not a known field or reference at intermediates.BADAE.key",)"
            R"("spec_paths":["intermediates.BADAE.key"]})"
            "\n"
            R"({"context":{"identifier":"BADAE.AESEQ","intermediate":"LATEAE","suggestion":"AE.AESEQ"},)"
            R"("kind":"LookupSelectionReference",)"
            R"("message":"BADAE.AESEQ is not a known field or reference at intermediates.LATEAE.filter",)"
            R"("spec_paths":["intermediates.LATEAE.filter"]})"
            "\n"
            R"({"context":{"identifier":"LATEAE.AESEQ"},"kind":"SourceUnknownReference",)"
            R"("message":"LATEAE.AESEQ is not a known field or reference at columns.T.derivation.source",)"
            R"("spec_paths":["columns.T.derivation.source"]})"
            "\n"
            R"({"context":{"column":"AGE","dependency":"B"},"kind":"ColumnForwardReference",)"
            R"("message":"column AGE reads B, which is declared after it",)"
            R"("spec_paths":["columns.AGE.derivation"]})"
            "\n"
            R"({"context":{"available_phase":"column_derivation","identifier":"AGE",)"
            R"("required_phase":"row_filter"},"kind":"RootFilterPhaseBoundary",)"
            R"("message":"AGE is read before the phase that makes it available",)"
            R"("spec_paths":["filter"]})");
}

// A flag that declares a false value without a missing value is reported
// once, wherever it is bound: by the implicit template, by a declared
// template's own derivation, or as a column derivation of declared rows.
TEST(RowDeclarationAnalysis, AFlagWithoutMissingValueIsReportedOnce) {
  const std::string flag =
      "{flag: {condition: \"DM.AGE >= 18\", true_value: Y, false_value: N}}";
  struct Case {
    const char* shows;
    std::string body;
  };
  const Case cases[] = {
      {"implicit rows",
       "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
       "  - {name: ADULT, derivation: " + flag + "}\n"},
      {"a declared template's own derivation",
       "rows:\n  - id: subjects\n    derivations:\n      USUBJID: DM.USUBJID\n"
       "      ADULT: " + flag + "\n"
       "columns:\n  - {name: USUBJID}\n  - {name: ADULT}\n"},
      {"a column derivation of declared rows",
       "rows:\n  - id: subjects\n    derivations: {USUBJID: DM.USUBJID}\n"
       "columns:\n  - {name: USUBJID}\n  - {name: ADULT, derivation: " + flag + "}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    const std::string report =
        testing::row_analysis_report(std::string(kHeader) + c.body, dm_and_ae());
    std::size_t reported = 0;
    for (std::size_t at = report.find("FlagMissingValueRequired"); at != std::string::npos;
         at = report.find("FlagMissingValueRequired", at + 1)) {
      ++reported;
    }
    EXPECT_EQ(reported, 1U) << report;
  }
}

// A key must be known before records are read for it: a key column derived
// from an aggregate or an ODM item is not bound, and says which.
TEST(RowDeclarationAnalysis, KeyColumnsReadNoRecords) {
  struct Case {
    const char* shows;
    std::string derivation;
    std::string operation;
  };
  const Case cases[] = {
      {"an aggregate", "{aggregate: {expr: 'MAX(AE.AESEQ)', derivations: {}}}", "aggregate"},
      {"an ODM item", "{odm: {item: VS.SYSBP}}", "odm"},
  };
  for (const Case& c : cases) {
    const std::string report = testing::row_analysis_report(
        std::string(kHeader) + "columns:\n  - {name: USUBJID, derivation: " + c.derivation +
            "}\n  - {name: A, type: int, derivation: \"1\"}\n",
        dm_and_ae());
    EXPECT_EQ(report.rfind("invalid\n", 0), 0U) << c.shows << ": " << report;
    EXPECT_NE(report.find(R"({"context":{"column":"USUBJID","operation":")" + c.operation +
                          R"("},"kind":"ColumnKeyRecordRead")"),
              std::string::npos)
        << c.shows << ": " << report;
  }
}

// Without `rows`, a column whose derivation yields values that do not
// convert to its declared type is reported at the column.
TEST(RowDeclarationAnalysis, ImplicitColumnConversion) {
  struct Case {
    const char* shows;
    std::string column;
    std::string expected;
  };
  const Case cases[] = {
      {"a number into a date", "{name: D, type: date, derivation: \"1\"}",
       "invalid\n"
       R"({"context":{"from":"int","to":"date"},"kind":"ConversionResultType",)"
       R"("message":"columns.D gives a value that does not convert to date, or that leaves the range of date",)"
       R"("spec_paths":["columns.D"]})"},
      {"a text into a date", "{name: D, type: date, derivation: \"'2020-01-02'\"}",
       "template form 2: USUBJID=Literal(\"S1\")\ndeclaration D=Literal(\"2020-01-02\")\n"},
      {"a whole number into a float", "{name: D, type: float, derivation: \"1\"}",
       "template form 2: USUBJID=Literal(\"S1\")\ndeclaration D=Literal(1)\n"},
  };
  for (const Case& c : cases) {
    const std::string report = testing::row_analysis_report(
        std::string(kHeader) + "columns:\n  - {name: USUBJID, derivation: \"'S1'\"}\n  - " +
            c.column + "\n",
        dm_and_ae());
    EXPECT_EQ(report, c.expected) << c.shows;
  }
}

// The output order is kept only for a sound output declaration: one the
// output checks refuse (they report it) leaves it empty.
TEST(RowDeclarationAnalysis, OutputOrderOfASoundDeclaration) {
  struct Case {
    const char* shows;
    std::string output;
    std::string order;
  };
  const Case cases[] = {
      {"sound",
       "{path: o.csv, columns: [USUBJID, B], order_by: [{variable: B, direction: desc}, USUBJID]}",
       "output order: B desc USUBJID asc\n"},
      {"undeclared output column", "{path: o.csv, columns: [USUBJID, C], order_by: [B]}", ""},
      {"key left out", "{path: o.csv, columns: [B], order_by: [B]}", ""},
      {"no order", "{path: o.csv, columns: [USUBJID, B]}", ""},
  };
  for (const Case& c : cases) {
    const std::string report =
        testing::row_analysis_report(std::string(kHeader) +
                                         "columns:\n  - {name: USUBJID, derivation: \"'S1'\"}\n"
                                         "  - {name: B, type: int, derivation: \"1\"}\noutput: " +
                                         c.output + "\n",
                                     dm_and_ae());
    EXPECT_EQ(report,
              "template form 2: USUBJID=Literal(\"S1\")\ndeclaration B=Literal(1)\n" + c.order)
        << c.shows;
  }
}

// Check groups skip the entries without checks but keep counting them; the
// read names are every entry's, then the further ones, each once.
TEST(RowDeclarationAnalysis, FinishingKeepsVerificationsAndNames) {
  const auto set_of = [](std::size_t count) {
    VerificationSet set;
    for (std::size_t index = 0; index < count; ++index) {
      set.records.push_back(VerificationRecord{verification_kind::MaxLength{8}, false, std::nullopt,
                                               "v" + std::to_string(index)});
    }
    return set;
  };
  const VerificationSet one = set_of(1);
  const VerificationSet none = set_of(0);
  const VerificationSet two = set_of(2);
  DescriptionSources sources;
  sources.verifications = {{&one, {"B", "A"}}, {nullptr, {}}, {&none, {"C"}}, {&two, {"A"}}};
  sources.verification_read_names = {"D", "B"};
  sources.names = {"X", "Y", "X"};
  DatasetDescription description;
  description.output_order.emplace_back(0, OutputOrderSettings{});
  finish_dataset_description(description, sources);

  ASSERT_EQ(description.check_groups.size(), 2U);
  EXPECT_EQ(description.check_groups[0].entry, 0U);
  EXPECT_EQ(description.check_groups[0].checks.records.size(), 1U);
  EXPECT_EQ(description.check_groups[1].entry, 3U);
  EXPECT_EQ(description.check_groups[1].checks.records[1].path, "v1");
  EXPECT_EQ(collect_verification_read_names(sources.verifications, sources.verification_read_names),
            (std::vector<std::string>{"B", "A", "C", "A", "D", "B"}));
  EXPECT_EQ(description.read_names, (std::set<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(description.name_set, (std::set<std::string>{"X", "Y"}));
  // Without an output declaration there is no output order.
  EXPECT_TRUE(description.output_order.empty());
}

// A plan error of the intermediates' binding is the answer even when it
// recorded findings: no Invalid is formed. No document reaches such an
// error once its intermediates were planned, so the step answers it here.
TEST(RowDeclarationAnalysis, IntermediatesPlanErrorWins) {
  class FailingIntermediates final : public RowAnalysisSteps {
   public:
    std::expected<RowIntermediates, PlanError> bind_intermediates(
        const std::optional<std::vector<std::size_t>>&,
        std::vector<FindingCause>& findings) override {
      findings.push_back(finding_cause::UnknownReference{"intermediates.LB", "LB.AVAL"});
      return std::unexpected(PlanError(plan_error::Catalog{CatalogErrorKind::DuplicateField}));
    }
    std::expected<std::vector<binder::BoundDerivation>, PlanError> check_lookup_declarations(
        const RowIntermediates&) override {
      ADD_FAILURE() << "the lookups are not checked after the intermediates failed";
      return std::vector<binder::BoundDerivation>{};
    }
  };
  FailingIntermediates steps;
  const auto description =
      analyze_row_declarations(ImplicitRowTemplate{}, RowBindingInputs{}, steps);
  ASSERT_FALSE(description.has_value());
  EXPECT_EQ(record_text(description.error()),
            record_text(PlanError(plan_error::Catalog{CatalogErrorKind::DuplicateField})));
}

}  // namespace
}  // namespace quelt::rows
