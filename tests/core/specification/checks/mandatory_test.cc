#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/codelist_source/codelist_catalogue.h"
#include "core/specification/checks/mandatory.h"
#include "core/specification/checks/terminology.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"

namespace quelt {
namespace {

Codelist codelist_of(std::string id, CodelistDataType type, std::vector<std::string> items) {
  Codelist codelist;
  codelist.id.text = std::move(id);
  codelist.data_type = type;
  if (items.empty()) return codelist;  // external: no item list
  codelist.items.emplace();
  for (std::string& item : items) {
    codelist.items->items.push_back(
        CodelistItem{OwnedCell{std::move(item)}, {}, {}, {}, false, {}, 0});
  }
  return codelist;
}

struct CodelistProject {
  CodelistSource file;
  CodelistCatalogue catalogue;
  CodelistProject() {
    file.codelists.push_back(codelist_of("SEX", CodelistDataType::Text, {"F", "M"}));
    file.codelists.push_back(codelist_of("PARAM", CodelistDataType::Text, {"ALT", "AST"}));
    file.codelists.push_back(codelist_of("NUM", CodelistDataType::Integer, {"1"}));
    file.codelists.push_back(codelist_of("MEDDRA", CodelistDataType::Text, {}));
    catalogue.files.push_back(&file);
  }
};

const char kDesignationHead[] = "quelt: \"1.0\"\ntype: spec\ndomain: DM\n";

std::string designation_report(const std::string& body, bool with_project = true,
                               bool no_project = true) {
  static const CodelistProject project;
  return testing::verification_report_json(
      testing::decode_specification_text(kDesignationHead + body),
      with_project ? &project.catalogue : nullptr, no_project);
}

// Each report line holding `part`, in order, compared with the expected lines.
std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // A column's line starts with its name; any other part may stand anywhere.
    const bool column_line = part.ends_with(": ");
    if (column_line ? line.starts_with(part) : line.find(part) != std::string::npos) {
      lines.push_back(std::move(line));
    }
    start = end + 1;
  }
  return lines;
}

TEST(CoreDesignations, KeyColumns) {
  const std::string out = designation_report(
      "keys: [USUBJID]\n"
      "columns:\n"
      "  - name: USUBJID\n"
      "    verifications: [not_missing]\n"
      "    submission:\n"
      "      mandatory: false\n"
      "      value_level:\n"
      "        - {id: E1, where: {PARAMCD: [A]}, mandatory: false}\n"
      "  - name: PARAMCD\n");
  EXPECT_EQ(
      lines_with(out, "USUBJID: "),
      std::vector<std::string>{
          R"(USUBJID: {"records": [{"declared":"columns.USUBJID.verifications[0].not_missing","kind":"not_missing","path":"columns.USUBJID.verifications[0].not_missing"}], "warnings": []})"});
  const std::vector<std::string> kinds = {R"("kind":"SubmissionKeyMandatory")",
                                          R"("kind":"SubmissionKeyMandatory")",
                                          R"("kind":"VerificationNotMissingRedundant")"};
  for (std::size_t index = 0; index < kinds.size(); ++index) {
    ASSERT_EQ(lines_with(out, kinds[index]).size(), index == 2 ? 1u : 2u) << out;
  }
  EXPECT_NE(out.find(R"("spec_paths":["columns.USUBJID.submission.mandatory"])"),
            std::string::npos);
  EXPECT_NE(out.find(R"({"column":"USUBJID","entry":"E1","value":false})"), std::string::npos)
      << out;
  EXPECT_NE(out.find(R"({"column":"USUBJID","stated_by":"keys[0]"})"), std::string::npos) << out;
}

TEST(CoreDesignations, RequirementsFromCoreAndMandatory) {
  struct Case {
    const char* name;
    const char* body;
    const char* column_line;
    const char* finding;  // a finding the report holds, or ""
  };
  const Case cases[] = {
      {"Req in an SDTM class",
       "submission: {class: FINDINGS}\ncolumns:\n  - name: X\n    verifications: [not_missing]\n"
       "    submission: {core: Req}\n",
       R"(X: {"records": [{"declared":"columns.X.verifications[0].not_missing","kind":"not_missing","path":"columns.X.verifications[0].not_missing"}, {"declared":null,"kind":"mandatory","path":"columns.X.submission.core"}], "warnings": []})",
       R"("kind":"SubmissionMandatoryRedundant")"},
      {"Req outside SDTM",
       "submission: {class: SUBJECT LEVEL ANALYSIS DATASET}\ncolumns:\n"
       "  - name: X\n    submission: {core: Req}\n",
       R"(X: {"records": [], "warnings": []})", ""},
      {"the stated flag wins",
       "columns:\n  - name: X\n    submission: {core: Perm, mandatory: true}\n",
       R"(X: {"records": [{"declared":null,"kind":"mandatory","path":"columns.X.submission.mandatory"}], "warnings": []})",
       ""},
  };
  for (const Case& c : cases) {
    const std::string out = designation_report(c.body);
    EXPECT_EQ(lines_with(out, "X: "), std::vector<std::string>{c.column_line}) << c.name;
    if (*c.finding != '\0') {
      EXPECT_EQ(lines_with(out, c.finding).size(), 1u) << c.name << "\n" << out;
    }
  }
}

TEST(CoreDesignations, ValueLevelEntries) {
  // A non-mandatory column with a mandatory entry: one requirement within its
  // conditions, and no redundancy report.
  const std::string within = designation_report(
      "columns:\n  - name: PARAMCD\n  - name: X\n    verifications: [not_missing]\n"
      "    submission:\n      value_level:\n"
      "        - {id: E1, where: {PARAMCD: [A]}, mandatory: true}\n"
      "        - {id: E2, where: {PARAMCD: [B]}, label: only a label}\n");
  EXPECT_EQ(
      lines_with(within, "X: "),
      std::vector<std::string>{
          R"(X: {"records": [{"declared":"columns.X.verifications[0].not_missing","kind":"not_missing","path":"columns.X.verifications[0].not_missing"}, {"declared":null,"kind":"mandatory","path":"columns.X.submission.value_level.E1.mandatory"}], "warnings": []})"});
  EXPECT_TRUE(lines_with(within, "Redundant").empty()) << within;

  // A mandatory column with two entries that are not: one requirement
  // stated by the column.
  const std::string except = designation_report(
      "columns:\n  - name: PARAMCD\n  - name: X\n    submission:\n      mandatory: true\n"
      "      value_level:\n"
      "        - {id: E1, where: {PARAMCD: [A]}, mandatory: false}\n"
      "        - {id: E2, where: {PARAMCD: {values: [B], comparator: NE}}, core: Perm, mandatory: "
      "false}\n");
  EXPECT_EQ(
      lines_with(except, "X: "),
      std::vector<std::string>{
          R"(X: {"records": [{"declared":null,"kind":"mandatory","path":"columns.X.submission.mandatory"}], "warnings": []})"});
}

// An entry whose where clause compiles to nothing cannot carry its
// requirement or its codelist; the value-level check reports it once, and
// the designations and the terminology leave it out.
TEST(CoreDesignations, UnenforceableWhereClausesAreReportedOnce) {
  const std::string out = designation_report(
      "output: {path: x.csv, columns: [PARAMN, PARAMCD, X]}\n"
      "columns:\n  - name: PARAMN\n    type: int\n  - name: PARAMCD\n  - name: X\n"
      "    submission:\n      codelist: PARAM\n      value_level:\n"
      "        - {id: E1, where: {PARAMN: ['1']}, mandatory: true, codelist: SEX}\n"
      "        - {id: E2, where: {NOPE: [A]}, mandatory: true}\n"
      "        - {id: E3, where: {X: [A]}, mandatory: true}\n"
      "        - {id: E4, where: {PARAMCD: [A]}, mandatory: true}\n");
  EXPECT_EQ(lines_with(out, "SubmissionValueWhereInvalid").size(), 3u) << out;
  EXPECT_NE(out.find(R"({"column":"X","entry":"E1","reason":"not_str","where_column":"PARAMN"})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("reason":"undeclared","where_column":"NOPE")"), std::string::npos);
  EXPECT_NE(out.find(R"("reason":"self","where_column":"X")"), std::string::npos);
  // E4 still gives its requirement; the column's own codelist binds alone.
  EXPECT_EQ(
      lines_with(out, "X: "),
      std::vector<std::string>{
          R"(X: {"records": [{"declared":null,"kind":"mandatory","path":"columns.X.submission.value_level.E4.mandatory"}, {"declared":null,"kind":"fixed_list","path":"columns.X.submission.codelist"}], "warnings": []})"});
}

TEST(CoreDesignations, UniqueOverTheKeys) {
  const std::string out = designation_report(
      "keys: [STUDYID, USUBJID]\ncolumns:\n  - name: STUDYID\n  - name: USUBJID\n"
      "verifications:\n  - unique: [USUBJID, STUDYID]\n  - unique: [USUBJID]\n");
  EXPECT_EQ(
      lines_with(out, "VerificationUniqueRedundant"),
      std::vector<std::string>{
          R"({"context":{"columns":["USUBJID","STUDYID"],"stated_by":"keys"},"kind":"VerificationUniqueRedundant","message":"the declaration repeats what keys already states","spec_paths":["verifications[0].unique"]})"});
}

TEST(Terminology, MembershipRecords) {
  const std::string out = designation_report(
      "columns:\n  - name: PARAMCD\n  - name: SEX\n    submission: {codelist: SEX}\n"
      "  - name: X\n    submission:\n      codelist: SEX\n      value_level:\n"
      "        - {id: E1, where: {PARAMCD: [X]}, codelist: PARAM}\n"
      "        - {id: E2, where: {PARAMCD: [Y]}, codelist: SEX}\n"
      "  - name: EXT\n    submission: {codelist: MEDDRA}\n");
  EXPECT_EQ(
      lines_with(out, "SEX: "),
      std::vector<std::string>{
          R"(SEX: {"records": [{"declared":null,"kind":"fixed_list","path":"columns.SEX.submission.codelist"}], "warnings": []})"});
  EXPECT_EQ(
      lines_with(out, "X: "),
      std::vector<std::string>{
          R"(X: {"records": [{"declared":null,"kind":"codelists","path":"columns.X.submission.codelist"}], "warnings": []})"});
  EXPECT_EQ(lines_with(out, "EXT: "),
            std::vector<std::string>{R"(EXT: {"records": [], "warnings": []})"});
}

TEST(Terminology, ConditionalStatesInOrderOfFirstBinding) {
  static const CodelistProject project;
  const Specification specification = testing::decode_specification_text(
      std::string(kDesignationHead) +
      "columns:\n  - name: PARAMCD\n"
      "  - name: X\n    submission:\n      codelist: SEX\n      value_level:\n"
      "        - {id: E1, where: {PARAMCD: [X]}, codelist: PARAM}\n"
      "        - {id: E2, where: {PARAMCD: [Y]}, codelist: SEX}\n");
  const std::vector<ColumnListEntry> columns = declared_column_list(specification);
  std::vector<VerificationSet> sets(columns.size());
  ASSERT_TRUE(bind_terminology(specification, columns, project.catalogue, sets));
  ASSERT_EQ(sets[1].records.size(), 1u);
  const auto& membership =
      std::get<verification_kind::ConditionalMembership>(sets[1].records[0].kind);
  ASSERT_EQ(membership.states.size(), 2u);
  EXPECT_EQ(membership.states[0].codelist, "SEX");
  EXPECT_TRUE(membership.states[0].unconditional);
  ASSERT_EQ(membership.states[0].conditions.size(), 1u);
  EXPECT_EQ(membership.states[0].conditions[0][0].values, std::vector<std::string>{"Y"});
  EXPECT_EQ(membership.states[1].codelist, "PARAM");
  EXPECT_FALSE(membership.states[1].unconditional);
  EXPECT_EQ(membership.conditions.size(), 2u);
  EXPECT_EQ(membership.states[1].values,
            (MembershipValues{std::string("ALT"), std::string("AST")}));
}

TEST(Terminology, AllOrNothing) {
  const std::string out = designation_report(
      "columns:\n  - name: SEX\n    submission: {codelist: SEX}\n"
      "  - name: N\n    type: int\n    submission: {codelist: SEX}\n"
      "  - name: U\n    submission: {codelist: NOPE}\n"
      "  - name: V\n    verifications: [{allowed_values: {values: [a]}}, {allowed_values: "
      "{values: [b]}}]\n    submission: {codelist: SEX}\n"
      "    \n");
  // No record for the column whose binding was fine.
  EXPECT_EQ(lines_with(out, "SEX: "),
            std::vector<std::string>{R"(SEX: {"records": [], "warnings": []})"});
  EXPECT_EQ(lines_with(out, R"("kind":"CodelistBindingTypeMismatch")").size(), 1u) << out;
  EXPECT_NE(
      out.find(
          R"({"codelist":"SEX","codelist_data_type":"text","column":"N","column_type":"int"})"),
      std::string::npos);
  EXPECT_EQ(lines_with(out, R"("kind":"CodelistUnknownBinding")").size(), 1u);
  const std::vector<std::string> redundant =
      lines_with(out, R"("kind":"CodelistAllowedValuesRedundant")");
  ASSERT_EQ(redundant.size(), 2u) << out;
  EXPECT_NE(redundant[0].find("columns.V.verifications[0].allowed_values"), std::string::npos);
  EXPECT_NE(redundant[1].find("columns.V.verifications[1].allowed_values"), std::string::npos);
  EXPECT_NE(redundant[0].find(R"("stated_by":"columns.V.submission.codelist")"), std::string::npos);
}

TEST(Terminology, WithoutAnyProject) {
  const std::string out = designation_report(
      "columns:\n  - name: PARAMCD\n  - name: X\n    submission:\n      codelist: SEX\n"
      "      inventory_vocabulary: true\n      value_level:\n"
      "        - {id: E1, where: {PARAMCD: [X]}, codelist: PARAM, inventory_vocabulary: false}\n",
      false, true);
  const std::vector<std::string> missing = lines_with(out, "ProjectBindingMissing");
  ASSERT_EQ(missing.size(), 3u) << out;
  EXPECT_NE(missing[0].find(R"({"binding":"codelist","codelist":"SEX","column":"X"})"),
            std::string::npos);
  EXPECT_NE(missing[1].find(R"("spec_paths":["columns.X.submission.inventory_vocabulary"])"),
            std::string::npos);
  EXPECT_NE(missing[2].find("columns.X.submission.value_level.E1.codelist"), std::string::npos);
  // With the flag clear and no project, terminology is not looked at.
  EXPECT_TRUE(
      lines_with(designation_report("columns:\n  - name: X\n    submission: {codelist: SEX}\n",
                                    false, false),
                 "ProjectBindingMissing")
          .empty());
}

TEST(CoreDesignations, RunsTheSubmissionChecksLast) {
  // The submission check receives the dataset names and adds its inventory
  // record behind the membership record of the terminology binding.
  const Specification specification = testing::decode_specification_text(
      std::string(kDesignationHead) +
      "columns:\n  - name: X\n    submission: {inventory_vocabulary: true, codelist: SEX}\n");
  const std::vector<ColumnListEntry> column_list = declared_column_list(specification);
  const std::vector<std::string> datasets = {"DM", "AE"};
  static const CodelistProject project;
  DesignationContext context;
  context.columns = column_list;
  context.codelists = &project.catalogue;
  context.dataset_names = datasets;
  std::vector<PreflightFinding> findings;
  const auto sets = check_mandatory_designations(specification, context, findings);
  ASSERT_TRUE(sets);
  EXPECT_EQ(testing::verification_set_json(sets->at(0)),
            R"({"records": [{"declared":null,"kind":"fixed_list","path":"columns.X.submission.codelist"}, )"
            R"({"declared":null,"kind":"inventory_vocabulary","path":"columns.X.submission.)"
            R"(inventory_vocabulary","vocabulary":["DM","AE"]}], "warnings": []})");

  // A failing column list ends the pass before the submission check.
  const Specification failing = testing::decode_specification_text(
      std::string(kDesignationHead) +
      "columns:\n  - name: X\n    verifications: [frequency]\n    metadata: {core: Req}\n");
  const std::vector<ColumnListEntry> failing_columns = declared_column_list(failing);
  context.columns = failing_columns;
  findings.clear();
  const auto failed = check_mandatory_designations(failing, context, findings);
  ASSERT_FALSE(failed);
  EXPECT_EQ(testing::spec_error_text(failed.error()),
            "Unsupported[(frequency, columns.X.verifications[0].frequency)]");
  EXPECT_TRUE(findings.empty());
}

}  // namespace
}  // namespace quelt
