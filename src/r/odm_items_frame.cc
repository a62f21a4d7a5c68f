#include "r/odm_items_frame.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "adapters/public_table/public_table.h"
#include "core/column_table/columns.h"
#include "facade/reads/odm_items.h"
#include "r/data_frame.h"
#include "r/large_vectors.h"

namespace quelt::r {

std::expected<SEXP, std::string> clinical_items_to_data_frame(ClinicalItems items) {
  std::array<std::string_view, kClinicalItemColumnCount> names;
  for (std::size_t column = 0; column < names.size(); ++column) {
    names[column] = clinical_item_column_name(column);
  }
  const std::uint64_t table_rows = items.rows;
  const auto rows = static_cast<std::int64_t>(
      std::min<std::uint64_t>(table_rows, std::numeric_limits<std::int64_t>::max()));
  // R collects garbage while the texts' strings are made, and each
  // collection walks the character vectors made before it. The values,
  // whose texts mostly differ, make nearly all of the strings, so their
  // column is made first, while no other column is there to walk; the
  // context columns, runs of a few texts, come last.
  std::array<std::size_t, kClinicalItemColumnCount> order{};
  constexpr std::size_t kValueColumn = kClinicalItemContextColumns + 2;
  std::size_t next = 0;
  order[next++] = kValueColumn;
  for (std::size_t column = kClinicalItemContextColumns; column < kClinicalItemColumnCount; ++column) {
    if (column != kValueColumn) order[next++] = column;
  }
  for (std::size_t column = 0; column < kClinicalItemContextColumns; ++column) order[next++] = column;
  // Every column is a vector of `rows` pointers or doubles, made in turn.
  const LargeVectorsAhead ahead(kClinicalItemColumnCount,
                                static_cast<std::size_t>(rows) * std::max(sizeof(SEXP), sizeof(double)));
  return columns_to_data_frame(names, rows, [&](std::size_t column) -> std::expected<SEXP, std::string> {
    if (column < kClinicalItemContextColumns) {
      const ClinicalContextRuns runs = std::move(items.context[column]);
      return text_runs_to_vector(runs.values, runs.ends, rows);
    }
    if (column < kClinicalItemTextColumns) {
      const PublicColumn text =
          PublicColumn::str(std::move(items.row_texts[column - kClinicalItemContextColumns]));
      return public_column_to_vector(text, table_rows);
    }
    const PublicColumn ordinals = PublicColumn::int64(std::move(items.ordinals));
    return public_column_to_vector(ordinals, table_rows);
  }, order);
}

}  // namespace quelt::r
