/*
 * Checks the limits on how many entries a specification may declare, and the rules for its input
 * declarations. limit_outcome and input_outcome reduce a result to one string, so a case is an
 * input and an expected text. An exceeded limit is an error that stands alone, while other input
 * problems are collected as findings in a fixed order. Some specifications are filled directly and
 * others decoded from YAML, where the nesting matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/specification/checks/declaration_limits.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"

namespace quelt {
namespace {

// Gives "ok" or the error as text, in the form Limit(resource, limit, count, path).
std::string limit_outcome(const Specification& specification) {
  const auto checked = check_declaration_limits(specification);
  return checked ? "ok" : testing::spec_error_text(checked.error());
}

// A count equal to its limit passes, one more fails with the resource, the
// limit, the count and the path; the first exceeded limit decides.
TEST(DeclarationLimits, AtTheirEdges) {
  // Resizing fills the lists with blank entries, which is enough because only the counts are
  // judged here. The copies below start from this state, so a single added entry goes over a
  // limit.
  Specification at_limits;
  at_limits.columns.resize(1024);
  at_limits.keys.resize(64);
  at_limits.inputs.resize(16);
  at_limits.output.columns.resize(1024);
  EXPECT_EQ(limit_outcome(at_limits), "ok");

  Specification columns = at_limits;
  columns.columns.resize(1025);
  // Keys are over their limit as well, yet only columns is reported: the column count is checked
  // first. The next case shows in the same way that keys come before inputs.
  columns.keys.resize(65);
  EXPECT_EQ(limit_outcome(columns), "Limit(columns, 1024, 1025, columns)");
  Specification keys = at_limits;
  keys.keys.resize(65);
  keys.inputs.resize(17);
  EXPECT_EQ(limit_outcome(keys), "Limit(keys, 64, 65, keys)");
  Specification inputs = at_limits;
  inputs.inputs.resize(17);
  EXPECT_EQ(limit_outcome(inputs), "Limit(inputs, 16, 17, input)");
  Specification projected = at_limits;
  projected.output.columns.resize(1025);
  EXPECT_EQ(limit_outcome(projected), "Limit(projected_columns, 1024, 1025, output.columns)");
}

// Writes a YAML flow list with distinct names; a count of 3 gives [S0, S1, S2].
std::string source_list_text(int count) {
  std::string list;
  for (int index = 0; index < count; ++index) {
    list += (index > 0 ? ", " : "") + std::string("S") + std::to_string(index);
  }
  return "[" + list + "]";
}

TEST(DeclarationLimits, FirstAvailableSourcesAndRowTemplates) {
  const std::string head = "quelt: \"1.0\"\ntype: spec\ndomain: DM\n";
  EXPECT_EQ(limit_outcome(testing::decode_specification_text(
                head +
                "columns:\n  - name: X\n    derivation:\n      first_available:\n"
                "        sources: " +
                source_list_text(64) + "\n")),
            "ok");
  EXPECT_EQ(limit_outcome(testing::decode_specification_text(
                head +
                "columns:\n  - name: X\n    derivation:\n      first_available:\n"
                "        sources: " +
                source_list_text(65) + "\n")),
            "Limit(source_operands, 64, 65, columns.X.derivation.first_available.sources)");
  // The first row template over either of its limits decides.
  std::string derivations;
  // The eight spaces place these entries below a derivations key indented by four. The 1025
  // distinct names are one more than a row template may have.
  for (int index = 0; index < 1025; ++index) {
    derivations += "        C" + std::to_string(index) + ": A\n";
  }
  // Both templates are over a limit here, R1 in its group keys and R2 in its derivations. R1 comes
  // first and decides.
  EXPECT_EQ(limit_outcome(testing::decode_specification_text(
                head + "rows:\n  - id: R1\n    group_by: " + source_list_text(65) +
                "\n    derivations: {A: B}\n  - id: R2\n    derivations:\n" + derivations)),
            "Limit(group_keys, 64, 65, rows.R1.group_by)");
  // With 64 group keys R1 is exactly at its limit, so the check goes on to R2 and reports that
  // one.
  EXPECT_EQ(limit_outcome(testing::decode_specification_text(
                head + "rows:\n  - id: R1\n    group_by: " + source_list_text(64) +
                "\n    derivations: {A: B}\n  - id: R2\n    derivations:\n" + derivations)),
            "Limit(row_columns, 1024, 1025, rows.R2.derivations)");
}

// Gives the limit error as text, or the findings joined as kind@path; in the order they were made.
// No findings give an empty string. Unless a set of odm names is passed, no input counts as read
// through odm.
std::string input_outcome(const std::string& inputs, const OdmInputSet& odm = {}) {
  const Specification specification = testing::decode_specification_text(
      "quelt: \"1.0\"\ntype: spec\ndomain: DM\ninput:\n" + inputs);
  const auto findings = check_inputs(specification, odm);
  if (!findings) return testing::spec_error_text(findings.error());
  std::string out;
  for (const PreflightFinding& finding : *findings) {
    const Diagnostic diagnostic = build_preflight_diagnostic(finding);
    out += std::string(diagnostic_kind_name(diagnostic.code)) + "@";
    // Paths are joined without a separator, so the expected texts here have one path per finding.
    for (const std::string& path : diagnostic.spec_paths) out += path;
    out += ";";
  }
  return out;
}

TEST(InputChecks, FindingsInOrder) {
  struct Case {
    const char* name;
    const char* inputs;
    const char* expected;
  };
  // A backslash ends the checks of that input, so its missing encoding, empty key and other
  // sections are not reported, whereas a wrong encoding still lets the unknown profile follow. In
  // the key [A, B, A, A] the first A is accepted and positions 2 and 3 are reported. Types on
  // parquet give one finding for each column, so an empty types section gives none.
  const Case cases[] = {
      {"a SAS input needs an encoding", "  LB: {path: lb.sas7bdat}\n",
       "SasSourceEncoding@input.LB.encoding;"},
      {"a SAS input with its encoding", "  LB: {path: lb.xpt, encoding: utf-8}\n", ""},
      {"an encoding on csv", "  LB: {path: lb.csv, encoding: utf-8}\n",
       "SasSourceEncoding@input.LB.encoding;"},
      {"encoding then unknown profile", "  LB: {path: lb.txt, encoding: utf-8}\n",
       "SasSourceEncoding@input.LB.encoding;SourceUnknownProfile@input.LB.path;"},
      {"a backslash skips the rest", "  LB: {path: 'a\\b.sas7bdat', key: [], types: {A: int}}\n",
       "ResourceBackslash@input.LB.path;"},
      {"a URI scheme", "  LB: {path: 'https://x/lb.csv'}\n", "ResourceUriScheme@input.LB.path;"},
      {"an empty segment", "  LB: {path: 'a//lb.csv'}\n", "ResourceEmptySegment@input.LB.path;"},
      {"empty string present on csv", "  LB: {path: lb.csv, empty_string: present}\n",
       "SourceEmptyStringPresentUnsupported@input.LB.empty_string;"},
      {"an empty key", "  LB: {path: lb.csv, key: []}\n", "LookupEmptyKey@input.LB.key;"},
      {"each repeat once", "  LB: {path: lb.csv, key: [A, B, A, A]}\n",
       "IntermediateRepeatedKey@input.LB.key[2];IntermediateRepeatedKey@input.LB.key[3];"},
      {"types on parquet", "  LB: {path: lb.parquet, types: {AGE: int, SEX: str}}\n",
       "PreflightRedundantSourceType@input.LB.types.AGE;"
       "PreflightRedundantSourceType@input.LB.types.SEX;"},
      {"empty types on parquet", "  LB: {path: lb.parquet, types: {}}\n", ""},
      {"types on csv", "  LB: {path: lb.csv, types: {AGE: int}}\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(input_outcome(c.inputs), c.expected) << c.name;
}

TEST(InputChecks, OdmInputsReportTheFirstForbiddenSection) {
  const OdmInputSet odm = {"ODM1"};
  // An empty types section is enough for a finding here, unlike on parquet, because its presence
  // is what counts. Types and schema are each reported ahead of ordinal, and only one finding is
  // made per input.
  EXPECT_EQ(input_outcome("  ODM1: {path: odm.xml, types: {}, ordinal: SEQ}\n", odm),
            "OdmFieldType@input.ODM1.types;");
  EXPECT_EQ(input_outcome("  ODM1: {path: odm.xml, schema: dm.yaml, ordinal: SEQ}\n", odm),
            "OdmFieldType@input.ODM1.schema;");
  EXPECT_EQ(input_outcome("  ODM1: {path: odm.xml, ordinal: SEQ}\n", odm),
            "OdmDeclaredOrdinal@input.ODM1.ordinal;");
  // Not read through odm: the types an XML source carries are redundant.
  EXPECT_EQ(input_outcome("  ODM1: {path: odm.xml, types: {A: str}}\n"),
            "PreflightRedundantSourceType@input.ODM1.types.A;");
}

TEST(InputChecks, LimitsReplaceTheFindings) {
  std::string key;
  for (int index = 0; index < 65; ++index) key += (index ? ", K" : "K") + std::to_string(index);
  // On its own, a.txt would give an unknown profile finding. The limit exceeded by the second
  // input replaces it, so just the error is returned.
  EXPECT_EQ(input_outcome("  A: {path: a.txt}\n  LB: {path: lb.csv, key: [" + key + "]}\n"),
            "Limit(input_keys, 64, 65, input.LB.key)");
  // The list runs from K0 to K64, which is 65 names. Cutting at the last separator leaves K0 to
  // K63, exactly the 64 allowed.
  const std::string sixty_four = key.substr(0, key.rfind(", K64"));
  EXPECT_EQ(input_outcome("  LB: {path: lb.csv, key: [" + sixty_four + "]}\n"), "");
}

// Only the spelling of an input path is judged here: absolute paths and
// ".." segments pass, and the resolver confines them to its roots.
TEST(InputChecks, PathFormsThatPassHere) {
  EXPECT_EQ(input_outcome("  LB: {path: /data/lb.csv}\n"), "");
  EXPECT_EQ(input_outcome("  LB: {path: ../../lb.csv}\n"), "");
  EXPECT_EQ(input_outcome("  LB: {path: ./raw/./lb.csv}\n"), "");
  // A single letter before the colon passes as a drive, while the next line shows that a longer
  // word counts as a scheme even without slashes after it.
  EXPECT_EQ(input_outcome("  LB: {path: 'C:/lb.csv'}\n"), "");
  EXPECT_EQ(input_outcome("  LB: {path: 'file:lb.csv'}\n"), "ResourceUriScheme@input.LB.path;");
}

TEST(InputChecks, PathDiagnosticNamesTheDataset) {
  // The problem inside the error picks the kind, and the dataset name forms the path. The file
  // path goes into the context only.
  const Diagnostic missing =
      input_path_diagnostic(ResourceError{ResourceProblem::Missing}, "LB", "lb.csv");
  EXPECT_EQ(missing.code, DiagnosticKind::ResourceMissing);
  EXPECT_EQ(missing.spec_paths, std::vector<std::string>{"input.LB.path"});
  EXPECT_EQ(missing.context.find("dataset")->as_string(), "LB");
  EXPECT_EQ(missing.context.find("path")->as_string(), "lb.csv");
}

}  // namespace
}  // namespace quelt
