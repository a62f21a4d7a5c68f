/*
 * Checks how a producer's schema document is read, how its failures become diagnostics, and how
 * the resulting columns reach the type summary of a specification's inputs. read_outcome turns
 * every result of read_column_metadata, good or bad, into one string, and producer builds the
 * small documents fed to it. The ReadInputTypes tests skip the YAML and pass hand-built
 * ProducerSchema values to read_input_types, each under the name of its input. summary_text then
 * renders the summary for comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/producer_contract/input_types.h"
#include "core/producer_contract/producer_schema_read.h"
#include "support/document_reading.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

// The schema as one line per column, or the failure with its diagnostics
// for input DM.
std::string read_outcome(const std::string& yaml) {
  const testing::YamlDocument document(yaml);
  const auto read = read_column_metadata(document.document());
  if (read) {
    std::string out = "domain " + read->domain;
    for (const ProducerColumn& column : read->columns) {
      out += " | " + column.name + " " + std::string(column_type_word(column.type)) + " '" +
             column.label + "'";
      // An unset value prints nothing at all, so a column without "length=" has no length, which
      // differs from an empty one.
      const auto optional = [&](const char* name, const std::optional<std::string>& value) {
        if (value) out += std::string(" ") + name + "=" + *value;
      };
      optional("data_type", column.data_type);
      optional("length", column.length);
      optional("significant_digits", column.significant_digits);
      optional("display_format", column.display_format);
      optional("codelist", column.codelist);
    }
    return out;
  }
  // The error is a variant, tried one alternative at a time. The final std::get takes Faults for
  // granted and would throw if the error held anything else.
  if (const auto* limit = std::get_if<LimitExceeded>(&read.error())) {
    // A limit error without an actual count prints 0 in its place.
    return "Limit " + limit->resource + " " + std::to_string(limit->limit) + " " +
           std::to_string(limit->actual.value_or(0));
  }
  // An unreadable document gives a single diagnostic, while the faults below form a list in which
  // every entry is shown.
  if (const auto* unreadable = std::get_if<column_metadata_failure::Unreadable>(&read.error())) {
    return testing::describe_diagnostic(producer_unreadable_diagnostic("DM", *unreadable));
  }
  std::string out = "Faults";
  for (const ProducerSchemaFault& fault :
       std::get<column_metadata_failure::Faults>(read.error()).faults) {
    out +=
        " | " + testing::describe_diagnostic(producer_schema_declaration_diagnostic("DM", fault));
  }
  return out;
}

std::string producer(const std::string& columns, const std::string& output) {
  // The columns text must be list items indented by two spaces, each ending in a newline, and the
  // output text a flow list such as [A, B]. Otherwise the pieces do not join into one YAML
  // document.
  return "domain: DM\ncolumns:\n" + columns + "output: {path: dm.csv, columns: " + output + "}\n";
}

TEST(ReadColumnMetadata, SchemaFaultsAndUnreadableDocuments) {
  const std::string a = "  - {name: A, type: str, label: Alpha}\n";
  const std::string b = "  - {name: B, type: int, label: Beta}\n";
  struct Case {
    const char* shows;
    std::string yaml;
    std::string expected;
  };
  // The first case declares B, A, N but lists [A, B, N], and the result follows the output list.
  // The max_length of 20 becomes the length of the str column A and is ignored for the int column
  // N. The codelist given as a list and not as text yields no codelist. In the third case, faults
  // of the output list carry its zero-based index, so Z is columns[1] and the second A columns[2],
  // while label faults carry the column name.
  const std::vector<Case> cases = {
      {"columns in output order with their submission metadata",
       producer(b + "  - name: A\n    type: str\n    label: Alpha\n"
                    "    submission: {data_type: text, significant_digits: 3, codelist: [X]}\n"
                    "    verifications: [not_missing, {max_length: {max: 20}}]\n"
                    "  - name: N\n    type: int\n    label: Num\n"
                    "    verifications: [{max_length: {max: 20}}]\n",
                "[A, B, N]"),
       "domain DM | A str 'Alpha' data_type=text length=20 significant_digits=3 | B int 'Beta' | "
       "N int 'Num'"},
      {"an empty output list is one fault", producer(a, "[]"),
       R"(Faults | ProducerInvalidContract at input.DM.schema.output.columns {"dataset":"DM","reason":"empty"})"},
      {"a repeat, a missing and a double declaration, blank and numeric labels",
       producer(a + "  - {name: C, type: str, label: Gamma}\n  - {name: C, type: str, label: G}\n"
                    "  - {name: S, type: str, label: '   '}\n  - {name: T, type: str, label: 7}\n",
                "[A, Z, A, C, S, T]"),
       R"(Faults | ProducerInvalidContract at input.DM.schema.output.columns[1] {"dataset":"DM","declarations":0,"field":"Z"})"
       R"( | ProducerInvalidContract at input.DM.schema.output.columns[2] {"dataset":"DM","field":"A","reason":"duplicate"})"
       R"( | ProducerInvalidContract at input.DM.schema.output.columns[3] {"dataset":"DM","declarations":2,"field":"C"})"
       R"( | ProducerInvalidContract at input.DM.schema.columns.S.label {"dataset":"DM","field":"S","reason":"label"})"
       R"( | ProducerInvalidContract at input.DM.schema.columns.T.label {"dataset":"DM","field":"T","reason":"label"})"},
      {"a copy entry has no name: the refusal names the entry",
       producer(a + "  - copy: {dataset: up, columns: [X]}\n", "[A]"),
       R"(ProducerInvalidContract at input.DM.schema {"dataset":"DM","entry":"columns[1]","problem":"no text name","reason":"unreadable"})"},
      {"a bool column is unreadable, not a fault",
       producer("  - {name: A, type: bool, label: Alpha}\n", "[A]"),
       R"(ProducerInvalidContract at input.DM.schema {"dataset":"DM","entry":"columns.A.type","problem":"no column type","reason":"unreadable"})"},
      {"a label fault hides the type", producer("  - {name: A, label: ''}\n", "[A]"),
       R"(Faults | ProducerInvalidContract at input.DM.schema.columns.A.label {"dataset":"DM","field":"A","reason":"label"})"},
      {"no output section", "domain: DM\ncolumns: []\n",
       R"(ProducerInvalidContract at input.DM.schema {"dataset":"DM","entry":"output","problem":"not a mapping with entries","reason":"unreadable"})"},
  };
  // The copy entry is not in the output list [A], yet it makes the whole document unreadable:
  // every root entry needs a text name, whether or not it is written out. In the label case the
  // column has no type either, but only the label fault is reported.
  for (const Case& c : cases) EXPECT_EQ(read_outcome(c.yaml), c.expected) << c.shows;
}

TEST(ReadColumnMetadata, RootColumnsAreCountedBeforeTheOutputList) {
  std::string columns;
  // Indexes 0 to 1024 give 1025 columns, one more than the limit of 1024.
  for (int index = 0; index < 1025; ++index) {
    columns += "  - {name: C" + std::to_string(index) + ", type: str, label: L}\n";
  }
  // The output list names only C0, so a count of the output columns would be 1. The reported 1025
  // shows that all declared columns are counted.
  EXPECT_EQ(read_outcome(producer(columns, "[C0]")), "Limit columns 1024 1025");
}

TEST(ProducerSchemaDiagnostics, LinkAndRedundantTypeForms) {
  EXPECT_EQ(
      testing::describe_diagnostic(producer_schema_link_diagnostic("DM", "self_reference")),
      R"(ProducerInvalidContract at input.DM.schema {"dataset":"DM","reason":"self_reference"})");
  EXPECT_EQ(
      testing::describe_diagnostic(redundant_source_type_diagnostic("DM", "AGE", "int")),
      R"(ProducerRedundantSourceType at input.DM.types.AGE {"dataset":"DM","field":"AGE","type":"int"})");
  // With an empty field the path stops at "types" and has no trailing dot, but the context still
  // carries both keys with empty texts.
  EXPECT_EQ(
      testing::describe_diagnostic(redundant_source_type_diagnostic("DM", "", "")),
      R"(ProducerRedundantSourceType at input.DM.types {"dataset":"DM","field":"","type":""})");
}

std::string summary_text(const InputTypeSummary& summary) {
  std::string out;
  // The flags and the schemas run parallel to the inputs, so one index serves all three and their
  // lengths must agree. An input without types still prints its colon, as in "ODM1 odm:;".
  for (std::size_t index = 0; index < summary.inputs.size(); ++index) {
    const InputTypes& input = summary.inputs[index];
    out += input.name + (summary.odm_flags[index] ? " odm" : "") +
           (summary.schemas[index] ? " linked" : "") + ":";
    for (const auto& [field, type] : input.types) {
      out += " " + field + "=" + std::string(column_type_word(type));
    }
    out += ";";
  }
  return out;
}

TEST(ReadInputTypes, LinkedInputsTakeTheProducerColumns) {
  const Specification specification = testing::decode_specification_text(
      "quelt: \"1.0\"\ntype: spec\ndomain: AE\n"
      "input:\n  DM: {path: dm.csv, schema: dm.yaml}\n"
      "  AE: {path: ae.csv, types: {AESEQ: int, AESTDT: date}}\n"
      "  ODM1: {path: odm.xml}\n");
  ProducerSchema dm;
  // The empty braces skip the optional metadata between label and type. The values are positional,
  // so the type can only be reached by passing them.
  dm.columns = {{"USUBJID", "Subject", {}, {}, {}, {}, {}, ColumnType::Str},
                {"AGE", "Age", {}, {}, {}, {}, {}, ColumnType::Int}};
  const std::vector<LinkedInputSchema> linked = {{"DM", dm}};
  // DM declares no types of its own, so USUBJID and AGE come from the linked producer, in its
  // column order. AE has no link and keeps the types it declares.
  const auto summary = read_input_types(specification.inputs, OdmInputSet{"ODM1"}, linked);
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(summary) << testing::spec_error_text(summary.error());
  EXPECT_EQ(summary_text(*summary),
            "DM linked: USUBJID=str AGE=int;AE: AESEQ=int AESTDT=date;ODM1 odm:;");

  // A link consumed without a schema records none; one never consumed is
  // the bare refusal.
  const std::vector<LinkedInputSchema> unschemed = {{"DM", std::nullopt}};
  // The ODM set is empty this time, and ODM1 loses its odm mark although its path is the same: the
  // flag comes from the set passed in, not from the file name.
  const auto plain = read_input_types(specification.inputs, {}, unschemed);
  ASSERT_TRUE(plain);
  EXPECT_EQ(summary_text(*plain), "DM:;AE: AESEQ=int AESTDT=date;ODM1:;");
  // AE comes first in this list, although the specification declares DM first and gives AE no
  // schema. One such entry refuses the whole summary, including the valid link for DM.
  const std::vector<LinkedInputSchema> leftover = {{"AE", std::nullopt}, {"DM", dm}};
  const auto refused = read_input_types(specification.inputs, {}, leftover);
  ASSERT_FALSE(refused);
  EXPECT_EQ(testing::spec_error_text(refused.error()), "Generic");
}

TEST(ReadInputTypes, TooManyDeclaredTypes) {
  std::string types;
  for (int index = 0; index < 1025; ++index) {
    // The comma goes before every entry but the first, so the text is a valid flow mapping from F0
    // to F1024, which makes 1025 entries.
    types += (index > 0 ? ", F" : "F") + std::to_string(index) + ": int";
  }
  const Specification specification = testing::decode_specification_text(
      "quelt: \"1.0\"\ntype: spec\ndomain: AE\ninput:\n  AE: {path: ae.csv, types: {" + types +
      "}}\n");
  const auto summary = read_input_types(specification.inputs, {}, {});
  ASSERT_FALSE(summary);
  // The limit is again 1024, but it is counted as source_fields and carries the path of the
  // input's types, unlike the columns limit of a producer document.
  EXPECT_EQ(testing::spec_error_text(summary.error()),
            "Limit(source_fields, 1024, 1025, input.AE.types)");
}

}  // namespace
}  // namespace quelt
