#include "core/submission_transport/transport_lengths.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/internal_error.h"
#include "core/result.h"
#include "core/submission_composition/composed_define.h"
#include "core/submission_composition/define_composition.h"
#include "core/submission_transport/held_cells_internal.h"
#include "core/submission_transport/transport_check.h"

namespace quelt {

namespace {

constexpr std::uint64_t kDateTextWidth = 10;      // YYYY-MM-DD
constexpr std::uint64_t kDateTimeTextWidth = 19;  // YYYY-MM-DDTHH:MM:SS

// The key a width is pooled under: the column name alone, or for a
// supplemental dataset its position too. Every column of an ordinary
// dataset sorts before every supplemental one, so the two never meet.
struct TransportLengthKey {
  bool supplemental = false;
  std::size_t dataset = 0;
  std::string_view name;
  friend auto operator<=>(const TransportLengthKey&, const TransportLengthKey&) = default;
};

TransportLengthKey length_key(bool supplemental, std::size_t dataset, std::string_view name) {
  return TransportLengthKey{supplemental, supplemental ? dataset : 0, name};
}

bool column_is_measured(const ComposedColumn& column, SectionModel model) {
  switch (column.entry.type.value) {
    case ColumnType::Str:
      return true;
    case ColumnType::Date:
    case ColumnType::DateTime:
      return model != SectionModel::Adam;
    case ColumnType::Int:
    case ColumnType::Float:
      break;
  }
  return false;
}

std::uint64_t transport_width(const CellRef& cell) {
  if (const auto* text = std::get_if<std::string_view>(&cell)) return text->size();
  if (std::holds_alternative<CalendarDate>(cell)) return kDateTextWidth;
  if (std::holds_alternative<DateTime>(cell)) return kDateTimeTextWidth;
  return 0;
}

// The widest cell of a column's first `rows` rows, read straight from its
// storage.
std::uint64_t widest_cell(const TableColumn& column, std::uint64_t rows) {
  if (column.kind() == ColumnKind::Str) {
    // A missing entry spans no bytes, so the spans alone give the width.
    const Text& text = column.text();
    std::uint64_t widest = 0;
    for (std::uint64_t row = 0; row < rows; ++row) {
      widest = std::max(widest, text.offsets[row + 1] - text.offsets[row]);
    }
    return widest;
  }
  std::uint64_t widest = 0;
  held_cells::for_each_cell(column, 0, rows, [&](std::uint64_t, const CellRef& cell) {
    widest = std::max(widest, transport_width(cell));
    return true;
  });
  return widest;
}

struct ColumnWidths {
  std::uint64_t column = 0;
  // One per value-level entry of a measured column.
  std::vector<std::uint64_t> entries;
};

std::expected<ColumnWidths, PathDiagnostic> measure_column(const ComposedDataset& dataset,
                                                           std::uint64_t column_idx,
                                                           const HeldArtifact* artifact) {
  const ComposedColumn& column = dataset.columns[column_idx];
  ColumnWidths widths;
  widths.entries.assign(column.value_level.size(), 0);
  if (artifact == nullptr) return widths;
  const std::uint64_t rows = artifact->row_count();
  const std::uint64_t readable = artifact->readable_rows(column_idx);
  if (column.value_level.empty()) {
    if (readable < rows) {
      return std::unexpected(artifact_contract_diagnostic(dataset, "held artifact access"));
    }
    if (rows > 0) widths.column = widest_cell(*artifact->column(column_idx), rows);
    return widths;
  }
  for (std::uint64_t row = 0; row < rows; ++row) {
    const auto cell = read_held_cell(*artifact, row, column_idx);
    if (!cell) return std::unexpected(artifact_contract_diagnostic(dataset, "held artifact access"));
    const std::uint64_t width = transport_width(*cell);
    widths.column = std::max(widths.column, width);
    for (std::size_t entry_idx = 0; entry_idx < column.value_level.size(); ++entry_idx) {
      const auto selects = entry_selects_row(column.value_level[entry_idx], *artifact, row, dataset);
      if (!selects) return std::unexpected(selects.error());
      if (*selects) widths.entries[entry_idx] = std::max(widths.entries[entry_idx], width);
    }
  }
  return widths;
}

}  // namespace

std::expected<void, PathDiagnostic> measure_transport_lengths(ComposedDefine& define,
                                                              const TransportPlan& plan) {
  // The plan is built by position from the same datasets: a plan of another
  // length would leave datasets unmeasured or artifacts unread.
  QUELT_CHECK_EQ(plan.size(), define.datasets.size(), "one plan entry per composed dataset");
  const SectionModel model = define.section.model;
  std::map<TransportLengthKey, std::uint64_t> pooled;
  // Per dataset, per column: the entry widths of a measured column, none
  // for a column that is not measured.
  std::vector<std::vector<std::optional<std::vector<std::uint64_t>>>> entry_widths;
  entry_widths.reserve(define.datasets.size());
  for (std::size_t dataset_idx = 0; dataset_idx < define.datasets.size(); ++dataset_idx) {
    const ComposedDataset& dataset = define.datasets[dataset_idx];
    const HeldArtifact* artifact = plan[dataset_idx] ? &*plan[dataset_idx] : nullptr;
    const bool supplemental = is_supplemental_qualifier_name(dataset.name);
    auto& columns = entry_widths.emplace_back(dataset.columns.size());
    for (std::uint64_t column_idx = 0; column_idx < dataset.columns.size(); ++column_idx) {
      const ComposedColumn& column = dataset.columns[column_idx];
      if (!column_is_measured(column, model)) continue;
      QUELT_ASSIGN_OR_RETURN(ColumnWidths widths, measure_column(dataset, column_idx, artifact));
      std::uint64_t& width = pooled[length_key(supplemental, dataset_idx, composed_column_name(column))];
      width = std::max(width, widths.column);
      columns[column_idx] = std::move(widths.entries);
    }
  }

  // Nothing is written before every dataset is measured, so a failure above
  // leaves the records as they were.
  for (std::size_t dataset_idx = 0; dataset_idx < define.datasets.size(); ++dataset_idx) {
    ComposedDataset& dataset = define.datasets[dataset_idx];
    const bool supplemental = is_supplemental_qualifier_name(dataset.name);
    for (std::size_t column_idx = 0; column_idx < dataset.columns.size(); ++column_idx) {
      const auto& entries = entry_widths[dataset_idx][column_idx];
      if (!entries) continue;
      ComposedColumn& column = dataset.columns[column_idx];
      const auto found = pooled.find(length_key(supplemental, dataset_idx, composed_column_name(column)));
      QUELT_CHECK(found != pooled.end(), "no entry found for key");
      const std::uint64_t length = std::max<std::uint64_t>(found->second, 1);
      column.measured_length = length;
      if (column.data_type == DefineDataType::Text) column.length = std::to_string(length);
      const std::size_t measured_entries = std::min(entries->size(), column.value_level.size());
      for (std::size_t entry_idx = 0; entry_idx < measured_entries; ++entry_idx) {
        ComposedColumn& entry = column.value_level[entry_idx].column;
        if (entry.data_type == DefineDataType::Text) {
          entry.length = std::to_string(std::max<std::uint64_t>((*entries)[entry_idx], 1));
        }
      }
    }
  }
  return {};
}

}  // namespace quelt
