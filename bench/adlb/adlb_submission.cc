/*
 * Walks the output table column by column, copying the cells into a new table column and
 * describing that column in the composed dataset. The three lists gain one entry per pass in the
 * same order, so one index means the same column in each. The define holds constants that do not
 * depend on the table.
 */
#include "adlb_submission.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"

namespace quelt::bench {

AdlbSubmission make_adlb_submission(const OutputTable& output) {
  std::vector<ColumnField> fields;
  std::vector<SharedColumn> columns;
  ComposedDataset dataset;
  dataset.name = "ADLB";
  dataset.submission.label.value = "Laboratory Analysis Dataset";
  for (std::size_t index = 0; index < output.columns.size(); ++index) {
    // The number behind the column's type is reused as ColumnKind here and as DefineDataType
    // below, so these enumerations must keep matching values.
    const auto kind = static_cast<ColumnKind>(output.columns[index].type);
    TableColumn column = new_table_column(kind);
    // Starting at 1 gives a column without text, or with empty texts alone, the length 1. The size
    // counts bytes: "LOW" and "NORMAL" give 6.
    std::uint64_t widest = 1;
    for (std::uint64_t row = 0; row < output.rows; ++row) {
      const CellRef cell = read_column_cell(output.buffers[index], row);
      if (const auto* text = std::get_if<std::string_view>(&cell)) {
        widest = std::max<std::uint64_t>(widest, text->size());
      }
      push_table_cell(column, cell);
    }
    fields.push_back({output.columns[index].name, kind});
    columns.push_back(std::make_shared<const TableColumn>(std::move(column)));
    ComposedColumn composed;
    composed.entry.name.value = output.columns[index].name;
    composed.entry.label = SubmissionText{"Label of " + output.columns[index].name, {}};
    composed.entry.type.value = output.columns[index].type;
    composed.entry.submission = SubmissionColumn{};
    composed.data_type = static_cast<DefineDataType>(kind);
    composed.measured_length = widest;
    if (kind == ColumnKind::Date) composed.display_format = "DATE9.";
    if (kind == ColumnKind::DateTime) composed.display_format = "DATETIME20.";
    dataset.columns.push_back(std::move(composed));
  }
  ComposedDefine define;
  define.section.model = SectionModel::Adam;
  define.study.id = LocatedText{"ST1"};
  define.file_oid = "ST1.adam.Define-XML_2.1";
  define.metadata_version_id = "ST1.adam";
  define.source_system_version = "0.9.0";
  define.creation_date_time = "2026-09-11T00:00:00";
  return AdlbSubmission{new_column_table(std::move(fields), std::move(columns), output.rows).value(),
                        std::move(define), std::move(dataset)};
}

}  // namespace quelt::bench
