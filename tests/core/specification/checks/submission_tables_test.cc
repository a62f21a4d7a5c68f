// The column submission rules against their tables, cell by cell: the data
// types each column type admits, and the origin sources each model admits
// per origin type.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/specification.h"
#include "core/ast/submission_metadata.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/specification/checks/submission_rules.h"
#include "core/submission_origin/submission_vocabulary.h"

namespace quelt {
namespace {

bool lists(std::string_view cell, std::string_view word) {
  std::size_t at = 0;
  while (at <= cell.size()) {
    const std::size_t end = std::min(cell.find('|', at), cell.size());
    if (cell.substr(at, end - at) == word) return true;
    at = end + 1;
  }
  return false;
}

TEST(SubmissionTables, DataTypesAdmittedPerColumnType) {
  // Every data type but integer and float for str; only its own for int and
  // float; its own or integer for date and datetime.
  const std::string_view str_types =
      "text|date|datetime|time|partialDate|partialTime|partialDatetime|incompleteDate|"
      "incompleteTime|incompleteDatetime|durationDatetime|intervalDatetime|URI";
  const std::pair<ColumnType, std::string_view> table[] = {
      {ColumnType::Str, str_types},
      {ColumnType::Int, "integer"},
      {ColumnType::Float, "float"},
      {ColumnType::Date, "date|integer"},
      {ColumnType::DateTime, "datetime|integer"},
  };
  std::size_t cells = 0;
  for (const auto& [type, admitted] : table) {
    for (const std::string_view data_type : vocabulary_texts<DefineDataType>) {
      EXPECT_EQ(data_type_admitted(type, data_type), lists(admitted, data_type))
          << column_type_word(type) << " as " << data_type;
      ++cells;
    }
    EXPECT_FALSE(data_type_admitted(type, "Text"));
    EXPECT_FALSE(data_type_admitted(type, ""));
  }
  EXPECT_EQ(cells, 75U);
  // Under ADaM a date or datetime is an integer; elsewhere its own type.
  EXPECT_TRUE(data_type_fits_model(ColumnType::Date, "integer", true));
  EXPECT_FALSE(data_type_fits_model(ColumnType::Date, "date", true));
  EXPECT_TRUE(data_type_fits_model(ColumnType::DateTime, "datetime", false));
  EXPECT_FALSE(data_type_fits_model(ColumnType::DateTime, "integer", false));
  EXPECT_TRUE(data_type_fits_model(ColumnType::Str, "URI", true));
  EXPECT_EQ(expected_display_format(ColumnType::Date, true), "DATE9.");
  EXPECT_EQ(expected_display_format(ColumnType::DateTime, true), "DATETIME20.");
  EXPECT_EQ(expected_display_format(ColumnType::Date, false), std::nullopt);
  EXPECT_EQ(expected_display_format(ColumnType::Str, true), std::nullopt);
}

// Whether the model rules refuse one origin of the given type and source.
bool source_refused(SubmissionModel model, std::string_view type,
                    std::optional<std::string_view> source) {
  Specification specification;
  ColumnDeclaration column;
  column.name.text = "A";
  ColumnSubmissionMetadata own;
  OriginDeclaration origin;
  origin.type.text = std::string(type);
  if (source) origin.source = LocatedText{std::string(*source)};
  own.origins.push_back(origin);
  const DesignationSubject subject{&column,      ColumnType::Str, "columns.A.submission",
                                   std::nullopt, std::nullopt,    std::nullopt};
  std::vector<Diagnostic> diagnostics;
  check_model_designations(specification, own, subject, model, diagnostics);
  if (diagnostics.empty()) return false;
  EXPECT_EQ(diagnostics.size(), 1U);
  EXPECT_EQ(diagnostics[0].code, DiagnosticKind::SubmissionOriginSource);
  // The declared source is reported as written, known or not.
  EXPECT_EQ(diagnostics[0].context.find("origin_source") != nullptr, source.has_value());
  return true;
}

TEST(SubmissionTables, OriginSourcesAdmittedPerModelAndType) {
  // Per origin type, the sources each model admits ("none": no source); an
  // empty cell refuses every origin of the type.
  struct Row {
    std::string_view type;
    std::string_view sdtm;
    std::string_view send;
    std::string_view adam;
  };
  const Row table[] = {
      {"Assigned", "Sponsor|Vendor", "none|Sponsor|Vendor", "none"},
      {"Collected", "Investigator|Subject|Vendor", "none|Investigator|Subject|Vendor", ""},
      {"Derived", "Sponsor|Vendor", "none|Sponsor|Vendor", "none"},
      {"Not Available", "", "none", ""},
      {"Other", "Investigator|Sponsor|Subject|Vendor", "none|Investigator|Sponsor|Subject|Vendor",
       "none"},
      {"Predecessor", "none", "none", "none"},
      {"Protocol", "Sponsor", "none|Sponsor", ""},
  };
  // No source, each source, and a text that is no source, which counts as
  // none.
  std::vector<std::optional<std::string_view>> sources = {std::nullopt};
  for (const std::string_view source : vocabulary_texts<OriginSource>) sources.emplace_back(source);
  sources.emplace_back("Nobody");
  std::size_t cells = 0;
  for (const Row& row : table) {
    for (const auto& [model, cell] :
         {std::pair{SubmissionModel::Sdtm, row.sdtm}, std::pair{SubmissionModel::Send, row.send},
          std::pair{SubmissionModel::Adam, row.adam}}) {
      for (const std::optional<std::string_view>& source : sources) {
        const bool known = source && read_vocabulary<OriginSource>(*source);
        const bool admitted = lists(cell, known ? *source : "none");
        EXPECT_EQ(source_refused(model, row.type, source), !admitted)
            << row.type << " / " << source.value_or("(none)") << " / "
            << submission_model_name(model);
        ++cells;
      }
    }
  }
  EXPECT_EQ(cells, 7U * 6U * 3U);
  // An origin type outside the seven is left to the schema.
  EXPECT_FALSE(source_refused(SubmissionModel::Sdtm, "Collected ", std::nullopt));
}

}  // namespace
}  // namespace quelt
