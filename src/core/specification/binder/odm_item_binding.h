// The `odm` derivation: one collected item read from the row's ODM scope,
// written as DATASET.ItemOID, optionally narrowed to records of the listed
// study events, forms and item groups and by a filter over the ODM input's
// fields. Binding checks that the read is valid where it is written, binds
// the filter and assembles the read the engine executes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/ast_fwd.h"
#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/ast/located_path.h"
#include "core/column_table/metadata_coordinate.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/finding_cause_fwd.h"
#include "core/specification/plan_error.h"

namespace quelt {
struct BoundExpression;
struct TypingScope;
}  // namespace quelt

namespace quelt::binder {

// "column", "row", "intermediate", "derive".
std::string_view odm_location_word(OdmLocation location);

namespace odm_filter {
struct None {};
struct Bound {
  std::shared_ptr<const BoundExpression> expression;
};
struct Failed {
  const ast::ExpressionNode* node = nullptr;
  NodeSourcePosition position{};
};
}  // namespace odm_filter
using OdmFilter = std::variant<odm_filter::None, odm_filter::Bound, odm_filter::Failed>;

// An odm node read for binding.
struct LoweredOdmItem {
  // False when the item text is not DATASET "." ItemOID with both parts.
  bool item_well_formed = false;
  std::string dataset;  // before the item's first "."
  std::string item;     // as written
  std::string oid;      // after the first "."
  std::string path;     // the odm node's rendered spec path
  OdmFilter filter;
  std::optional<std::vector<std::string>> event;
  std::optional<std::vector<std::string>> form;
  std::optional<std::vector<std::string>> item_group;
  OdmLocation location = OdmLocation::Column;
};

// None when the node is no odm node or its item is no name.
std::optional<LoweredOdmItem> lower_odm_item(const AstTree& tree, AstNodeId node,
                                             OdmLocation location);

// Which coordinates locate the item's record: one of the engine's two marks,
// or the listed coordinates of the row's key.
namespace coordinate_selection {
struct Mark {
  std::uint8_t mark = 0;
  friend bool operator==(const Mark&, const Mark&) = default;
};
}  // namespace coordinate_selection
using CoordinateSelection = std::variant<coordinate_selection::Mark, std::vector<MetadataCoordinate>>;

struct OdmItemFilter {
  std::shared_ptr<const BoundExpression> expression;
  std::vector<BoundRead> reads;  // sorted by name; targets are typing-scope positions
};

struct OdmItemRead {
  std::string dataset;
  std::string item;
  std::string oid;
  std::string path;
  std::optional<std::string> row;
  CoordinateSelection selection;
  OdmLocation location = OdmLocation::Column;
  // The position of the DATASET.ItemOID column in the typing scope.
  std::optional<std::uint64_t> item_oid_column;
  std::optional<std::vector<std::string>> event;
  std::optional<std::vector<std::string>> form;
  std::optional<std::vector<std::string>> item_group;
  std::optional<OdmItemFilter> filter;
};

// The assembled read is sound: its texts are present and the item is
// dataset "." oid. A rejection is the plan's InvalidSource.
bool validate_odm_item_read(const OdmItemRead& read);

// None when the read failed (findings appended): a malformed item, a foreign
// dataset without an ODM scope, or a filter that does not bind.
std::expected<std::optional<OdmItemRead>, PlanError> bind_odm_item(
    const LoweredOdmItem& item, const TypingScope& typing, std::string_view own_dataset,
    const std::optional<std::string>& row, const OdmRowScope& scope, bool caller_flag,
    std::vector<FindingCause>& findings);

}  // namespace quelt::binder
