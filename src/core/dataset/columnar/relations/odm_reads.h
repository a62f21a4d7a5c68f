// ODM item reads: one collected item per output row, read from an ODM input
// held as a long table (one row per item value, located by its coordinates
// StudyOID ... ItemGroupRepeatKey, then ItemOID and Value).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/execution_error.h"

namespace quelt {

struct ColumnEvaluationContext;
struct RunState;

// Long-table columns, in canonical coordinate order.
inline constexpr std::uint64_t kOdmItemColumn = 9;
inline constexpr std::uint64_t kOdmValueColumn = 10;
// "StudyOID", "MetaDataVersionOID", ... "ItemOID", "Value".
std::string_view odm_coordinate_name(std::uint64_t column);

// Which records of the long table an output row's read looks among.
namespace odm_scope {
// The output row's own source records.
struct KeyGrain {};
// StudyOID, SubjectKey, StudyEventOID, StudyEventRepeatKey, FormOID,
// FormRepeatKey, ItemGroupOID and ItemGroupRepeatKey.
struct Record {};
struct Coordinates {
  std::vector<std::uint64_t> columns;
};
// One optional coordinate list per template of the region; an absent entry
// stands for the Record coordinates.
struct PerTemplate {
  std::vector<std::optional<std::vector<std::uint64_t>>> templates;
};
}  // namespace odm_scope
using OdmScope = std::variant<odm_scope::KeyGrain, odm_scope::Record, odm_scope::Coordinates,
                              odm_scope::PerTemplate>;

enum class OdmReadSource : std::uint8_t { PrimaryInput, Input, SourceView };

// The payload of an ODM value node. The filter is a predicate node whose
// reads of kind 1 name long-table columns.
struct OdmRead {
  OdmReadSource source = OdmReadSource::PrimaryInput;
  std::uint64_t input = 0;
  std::string item;
  std::string read_text;
  std::string spec_path;
  std::optional<std::string> row_template;
  std::optional<std::vector<std::string>> event;
  std::optional<std::vector<std::string>> form;
  std::optional<std::vector<std::string>> item_group;
  std::optional<std::uint32_t> filter;
  OdmScope scope;
  // A derivation's read (its failure carries the row's key) or a read that
  // builds rows.
  bool derivation_read = true;
};

// The item's value for each output row, in order: Missing when no record
// matches, the record's Value when one does; several matching records fail
// the evaluation at the first row that has them.
std::expected<ColumnBuffer, ExecutionError> evaluate_odm_read_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    std::span<const std::uint64_t> rows);

}  // namespace quelt
