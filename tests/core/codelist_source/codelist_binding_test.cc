/*
 * Checks a column's binding to a project codelist in two stages: lookup against a catalogue, which
 * returns a list of problems, and the turning of one problem into a diagnostic. The lookup tests
 * share a source decoded from YAML, while the diagnostic test builds its problems by hand, so it
 * needs no catalogue.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/codelist_source/codelist_binding.h"
#include "core/codelist_source/codelist_catalogue.h"
#include "core/codelist_source/codelist_file.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "support/normalised_document.h"

namespace quelt {
namespace {

namespace problem = codelist_binding_problem;

// Yields one text codelist, one integer codelist and one external codelist without items. Only the
// decoded source is returned; the file's path arena, needed to render its spec paths, stays
// behind.
CodelistSource catalogue_source() {
  const std::optional<Document> document = testing::normalised_document(
      "quelt: '1.0'\ntype: codelists\ncodelists:\n"
      "  - {id: SEX, name: Sex, data_type: text, items: [{value: M}, {value: F}]}\n"
      "  - {id: AGEU, name: Age unit, data_type: integer, items: [{value: 1}]}\n"
      "  - {id: MEDDRA, name: MedDRA, data_type: text,\n"
      "     external: {dictionary: MEDDRA, version: '26.0'}}\n",
      DocumentClass::CodelistFile);
  auto file = decode_codelist_file(*document);
  EXPECT_TRUE(file.has_value());
  return std::move(file->source);
}

TEST(CodelistBinding, UnknownMismatchAndRedundant) {
  const CodelistSource source = catalogue_source();
  // The catalogue is built from the address of source, so source has to stay alive and in place
  // while lookups run.
  const CodelistCatalogue catalogue{{&source}};
  struct BindingCase {
    const char* name;
    const char* codelist;
    ColumnType column;
    bool allowed_values;
    std::vector<CodelistBindingProblem> expected;
  };
  // An unknown codelist is the sole problem reported, even when allowed values are stated. For a
  // known one, the type mismatch comes before the redundancy and doesn't suppress it. Types must
  // correspond exactly: an integer codelist doesn't fit a float column. Allowed values are
  // redundant only if the codelist lists values itself, so the external one gives no problem.
  const std::vector<BindingCase> cases = {
      {"unknown alone, even with allowed values", "RACE", ColumnType::Str, true,
       {problem::Unknown{}}},
      {"a date column and a text codelist", "SEX", ColumnType::Date, false,
       {problem::TypeMismatch{CodelistDataType::Text, ColumnType::Date}}},
      {"no widening to float", "AGEU", ColumnType::Float, false,
       {problem::TypeMismatch{CodelistDataType::Integer, ColumnType::Float}}},
      {"redundant allowed values", "SEX", ColumnType::Str, true,
       {problem::RedundantAllowedValues{}}},
      {"a mismatch, then redundant", "SEX", ColumnType::Int, true,
       {problem::TypeMismatch{CodelistDataType::Text, ColumnType::Int},
        problem::RedundantAllowedValues{}}},
      {"an external codelist states no values", "MEDDRA", ColumnType::Str, true, {}},
      {"a sound binding", "AGEU", ColumnType::Int, false, {}},
  };
  for (const BindingCase& c : cases) {
    EXPECT_EQ(find_project_codelist(catalogue, c.codelist, c.column, c.allowed_values),
              c.expected)
        << c.name;
  }
}

TEST(CodelistBinding, Diagnostics) {
  // The parts are the binding's path, the column, the codelist and the problem.
  const Diagnostic mismatch = codelist_binding_diagnostic(
      {"columns.AGE.submission.codelist", "AGE", "SEX",
       problem::TypeMismatch{CodelistDataType::Text, ColumnType::Date}});
  EXPECT_EQ(mismatch.code, DiagnosticKind::CodelistBindingTypeMismatch);
  EXPECT_EQ(mismatch.spec_paths, (std::vector<std::string>{"columns.AGE.submission.codelist"}));
  EXPECT_EQ(*mismatch.context.find("codelist_data_type"), json_string_value("text"));
  EXPECT_EQ(*mismatch.context.find("column_type"), json_string_value("date"));
  EXPECT_EQ(*mismatch.context.find("column"), json_string_value("AGE"));

  // The finding sits on the allowed values, at the path stored in the problem, and the binding's
  // own path moves to "stated_by".
  const Diagnostic redundant = codelist_binding_diagnostic(
      {"columns.SEX.submission.codelist", "SEX", "SEX",
       problem::RedundantAllowedValues{"verifications[0]"}});
  EXPECT_EQ(redundant.code, DiagnosticKind::CodelistAllowedValuesRedundant);
  EXPECT_EQ(redundant.spec_paths, (std::vector<std::string>{"verifications[0]"}));
  EXPECT_EQ(*redundant.context.find("stated_by"),
            json_string_value("columns.SEX.submission.codelist"));

  const Diagnostic unknown =
      codelist_binding_diagnostic({"columns.RACE.submission.codelist", "RACE", "RACE",
                                   problem::Unknown{}});
  EXPECT_EQ(unknown.code, DiagnosticKind::CodelistUnknownBinding);
  EXPECT_EQ(diagnostic_condition(unknown), "unknown_codelist");
  EXPECT_EQ(*unknown.context.find("codelist"), json_string_value("RACE"));
}

}  // namespace
}  // namespace quelt
