/*
 * Fills an output table with synthetic laboratory results one row at a time, with no input read
 * and no engine run. The row number alone decides subject, visit and parameter, while a random
 * generator with a fixed seed supplies the values and the gaps, so a repeated call in one build
 * gives the same table. Columns and buffers are registered first and then addressed by index. Each
 * pass of the row loop must push exactly one cell, a value or a missing one, into every buffer, or
 * the columns stop lining up.
 */
#include "adlb_output.h"

#include <random>
#include <string>
#include <string_view>

#include "core/dataset/columnar/buffers/column_buffer.h"

namespace quelt::bench {

OutputTable make_adlb_output_table(std::uint64_t rows) {
  OutputTable built;
  built.rows = rows;
  // Returns the index shared by the column and its buffer; an index stays good while later calls
  // grow the lists, which a reference might not.
  const auto add = [&built](const char* name, ColumnType type) {
    built.columns.push_back(OutputColumn{name, type});
    built.buffers.emplace_back();
    return built.buffers.size() - 1;
  };
  const std::size_t studyid = add("STUDYID", ColumnType::Str);
  const std::size_t usubjid = add("USUBJID", ColumnType::Str);
  const std::size_t paramcd = add("PARAMCD", ColumnType::Str);
  const std::size_t param = add("PARAM", ColumnType::Str);
  const std::size_t avisitn = add("AVISITN", ColumnType::Int);
  const std::size_t avisit = add("AVISIT", ColumnType::Str);
  const std::size_t adt = add("ADT", ColumnType::Date);
  const std::size_t adtm = add("ADTM", ColumnType::DateTime);
  const std::size_t aval = add("AVAL", ColumnType::Float);
  const std::size_t base = add("BASE", ColumnType::Float);
  const std::size_t chg = add("CHG", ColumnType::Float);
  const std::size_t anrlo = add("ANRLO", ColumnType::Float);
  const std::size_t anrhi = add("ANRHI", ColumnType::Float);
  const std::size_t anrind = add("ANRIND", ColumnType::Str);
  const std::size_t ablfl = add("ABLFL", ColumnType::Str);
  const std::size_t aseq = add("ASEQ", ColumnType::Int);
  const char* params[][2] = {
      {"ALB", "Albumin (g/L)"},       {"ALT", "Alanine Aminotransferase (U/L)"},
      {"BILI", "Bilirubin (umol/L)"}, {"CREAT", "Creatinine (umol/L)"},
      {"GLUC", "Glucose (mmol/L)"},   {"HGB", "Hemoglobin (g/L)"}};
  const char* visits[] = {"BASELINE", "WEEK 2", "WEEK 4", "WEEK 8", "WEEK 12", "WEEK 24"};
  const char* indicators[] = {"LOW", "NORMAL", "HIGH"};
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> value(1.0, 250.0);
  for (std::uint64_t row = 0; row < rows; ++row) {
    // Six parameters at each of six visits make 36 rows a subject: row 100 is subject 2, visit 4
    // (WEEK 12) and parameter 4 (GLUC).
    const std::uint64_t subject = row / 36;
    const std::uint64_t visit = (row / 6) % 6;
    const auto& parameter = params[row % 6];
    const bool missing = random() % 20 == 0;
    // The cast cuts to two decimals, so 123.456 becomes 123.45. Both values are drawn even for a
    // missing row, so a gap does not shift the random sequence.
    const double analysis =
        static_cast<double>(static_cast<std::int64_t>(value(random) * 100)) / 100;
    const double baseline =
        static_cast<double>(static_cast<std::int64_t>(value(random) * 100)) / 100;
    // Days stay within 1 to 28 and months are the odd ones from 1 to 11, so every date exists.
    const CalendarDate date{static_cast<std::uint16_t>(2020 + subject % 4),
                            static_cast<std::uint8_t>(1 + visit * 2),
                            static_cast<std::uint8_t>(1 + subject % 28)};
    push_column_cell(built.buffers[studyid], std::string_view("CDISCPILOT01"));
    const std::string subject_id =
        "01-" + std::to_string(701 + subject % 300) + "-" + std::to_string(1000 + subject);
    push_column_cell(built.buffers[usubjid], std::string_view(subject_id));
    push_column_cell(built.buffers[paramcd], std::string_view(parameter[0]));
    push_column_cell(built.buffers[param], std::string_view(parameter[1]));
    push_column_cell(built.buffers[avisitn], static_cast<std::int64_t>(visit * 2));
    push_column_cell(built.buffers[avisit], std::string_view(visits[visit]));
    push_column_cell(built.buffers[adt], date);
    push_column_cell(built.buffers[adtm],
                     DateTime{date, 8, static_cast<std::uint8_t>(row % 60), 0});
    if (missing) {
      push_missing_cell(built.buffers[aval]);
      push_missing_cell(built.buffers[chg]);
    } else {
      push_column_cell(built.buffers[aval], analysis);
      push_column_cell(built.buffers[chg], analysis - baseline);
    }
    push_column_cell(built.buffers[base], baseline);
    push_column_cell(built.buffers[anrlo], 3.5);
    push_column_cell(built.buffers[anrhi], 120.0);
    push_column_cell(built.buffers[anrind], std::string_view(indicators[row % 3]));
    if (visit == 0) {
      push_column_cell(built.buffers[ablfl], std::string_view("Y"));
    } else {
      push_missing_cell(built.buffers[ablfl]);
    }
    push_column_cell(built.buffers[aseq], static_cast<std::int64_t>(row % 36 + 1));
  }
  return built;
}

}  // namespace quelt::bench
