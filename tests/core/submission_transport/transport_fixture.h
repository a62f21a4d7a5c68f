// Composed datasets and held artifacts for the transport tests, built from
// cells written column by column.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/submission_composition/composed_define.h"
#include "core/submission_transport/held_artifact.h"
#include "support/composed_columns.h"

namespace quelt::transport_testing {

// The number is carried over unchanged, so both enumerations must give the same kind the same
// value; a reordering of either would silently relabel the columns built here.
inline ColumnKind kind_of(ColumnType type) { return static_cast<ColumnKind>(type); }

inline ComposedColumn column_of(std::string name, ColumnType type) {
  return testing::composed_column_of(std::move(name), type, column_define_data_type(type));
}

// The cells are column major, so cells[i] holds the values of fields[i]: {{a, b}, {c, d}} is two
// columns of two rows. The row count comes from the first column alone, so the others have to be
// as long.
inline ColumnTable table_of(const std::vector<ColumnField>& fields,
                            const std::vector<std::vector<OwnedCell>>& cells) {
  std::vector<SharedColumn> columns;
  std::uint64_t rows = cells.empty() ? 0 : cells.front().size();
  for (std::size_t index = 0; index < fields.size(); ++index) {
    TableColumn column = new_table_column(fields[index].kind);
    for (const OwnedCell& cell : cells[index]) {
      // A refused cell fails the test but building goes on, because the ASSERT macros only work in
      // functions returning void.
      EXPECT_TRUE(push_table_cell(column, borrow_cell(cell)));
    }
    columns.push_back(std::make_shared<const TableColumn>(std::move(column)));
  }
  return new_column_table(fields, std::move(columns), rows).value();
}

// The dataset's columns as the artifact's headers, holding the cells.
inline std::vector<ColumnField> headers_of(const ComposedDataset& dataset) {
  std::vector<ColumnField> fields;
  for (const ComposedColumn& column : dataset.columns) {
    fields.push_back(ColumnField{composed_column_name(column), kind_of(column.entry.type.value)});
  }
  return fields;
}

// Names and kinds are taken from the dataset itself, so the cells must follow the order of its
// columns.
inline HeldArtifact artifact_of(const ComposedDataset& dataset,
                                const std::vector<std::vector<OwnedCell>>& cells) {
  return hold_column_table(table_of(headers_of(dataset), cells));
}

inline ColumnTable empty_table() { return new_column_table({}, {}, 0).value(); }

}  // namespace quelt::transport_testing
