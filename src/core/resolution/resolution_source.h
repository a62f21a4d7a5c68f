// What derivation resolution reads of a decoded specification: the lists of
// its declarations, each expression given by the root node of its subtree,
// and the questions resolution asks of the specification tree while it
// walks a subtree. The front end answers both; resolution itself never
// looks at the decoded model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expression/expression_error.h"

namespace quelt {

using ResolutionNodeId = std::uint32_t;

// The scope a name is read in: tag 0 the dataset, 2 the intermediate at
// position `owner`; inside a walk the tree gives tag 1 to names within the
// parts of aggregate, ODM read and similar nodes, and tag 3 to a name that
// matches a derive binding of the enclosing aggregate.
struct ResolutionScope {
  std::uint32_t tag = 0;
  std::uint64_t owner = 0;
  friend bool operator==(const ResolutionScope&, const ResolutionScope&) = default;
};
inline constexpr std::uint32_t kDatasetScopeTag = 0;
inline constexpr std::uint32_t kNestedPartScopeTag = 1;
inline constexpr std::uint32_t kIntermediateScopeTag = 2;
inline constexpr std::uint32_t kDeriveBindingScopeTag = 3;

enum class ResolutionNodeForm : std::uint8_t { Expression, Text, Aggregate, OdmRead, Other };

// A child reference: the role the child stands in under its parent (4 and 5
// list names, 6 declares them, 7 marks a reference of an aggregate's inner
// expression) and its id.
struct ResolutionChild {
  std::uint8_t role = 0;
  ResolutionNodeId id = 0;
};
inline constexpr std::uint8_t kListedRoleFirst = 4;
inline constexpr std::uint8_t kListedRoleSecond = 5;
inline constexpr std::uint8_t kDeclaredNameRole = 6;
inline constexpr std::uint8_t kInnerReferenceRole = 7;

struct ResolutionAggregate {
  bool has_derive_bindings = false;
  ResolutionNodeId inner = 0;
  // 0 lists its grouping columns, 2 reads another dataset's aggregate.
  std::uint8_t grouping_form = 0;
  std::vector<std::string> listed_columns;
};

class ResolutionTree {
 public:
  virtual ResolutionNodeForm form(ResolutionNodeId node) const = 0;
  // A failure the lowering recorded on an expression node.
  virtual const ExpressionPolicyViolation* recorded_failure(ResolutionNodeId node) const = 0;
  // Set on an expression node whose operands are not read as columns.
  virtual std::uint8_t flag_byte(ResolutionNodeId node) const = 0;
  virtual std::vector<ResolutionChild> children(ResolutionNodeId node) const = 0;
  virtual ResolutionScope child_scope(ResolutionNodeId parent, const ResolutionScope& scope,
                                      const ResolutionChild& child) const = 0;
  virtual std::string_view text(ResolutionNodeId node) const = 0;
  virtual ResolutionAggregate aggregate(ResolutionNodeId node) const = 0;
  // The item-reference node of an ODM read node.
  virtual ResolutionNodeId odm_item(ResolutionNodeId node) const = 0;
  // The last segment of the node's spec path when it is a key holding its
  // own text; none otherwise.
  virtual std::optional<std::string> path_key_segment(ResolutionNodeId node) const = 0;

 protected:
  ~ResolutionTree() = default;
};

struct ResolutionInput {
  std::string name;
  std::optional<std::vector<std::string>> key;
};

struct ResolutionColumn {
  std::string name;
  std::optional<ResolutionNodeId> derivation;
  bool has_verifications = false;
  // A declared `submission` section: its rules are checked whether or not an
  // output reads the column, so the column is kept.
  bool has_submission = false;
  // The `when` expressions of its `not_missing` verifications, in order.
  std::vector<ResolutionNodeId> not_missing_when;
};

struct ResolutionRowDerivation {
  std::string column;
  ResolutionNodeId root = 0;
};

struct ResolutionRow {
  std::optional<std::string> dataset;
  std::vector<ResolutionRowDerivation> derivations;
  std::vector<ResolutionNodeId> group_by;
  std::optional<ResolutionNodeId> filter;
};

struct ResolutionValuePart {
  std::string name;
  ResolutionNodeId root = 0;
};

struct ResolutionIntermediate {
  std::string id;
  std::string dataset;
  // 0 a lookup by key, 1 a range, 2 and 3 the other forms.
  std::uint8_t form = 0;
  std::optional<std::string> second_source;
  std::vector<std::string> key_names;
  std::vector<ResolutionNodeId> range_entries;
  std::optional<ResolutionValuePart> value;
  std::optional<ResolutionNodeId> match;
  std::optional<ResolutionNodeId> filter;
  std::vector<ResolutionNodeId> order_by;
  std::vector<ResolutionNodeId> derivations;
  std::vector<std::vector<std::string>> field_lists;
  // Every further optional setting at its default.
  bool other_settings_default = true;
};

// What one dataset-level verification reads: the column names it lists and
// its expressions, in the order of its kind's parts.
struct ResolutionVerification {
  std::vector<std::string> columns;
  std::vector<ResolutionNodeId> expressions;
};

// An order term is a column name or an expression.
struct ResolutionOrderTerm {
  std::optional<std::string> column;
};

struct ResolutionSpecification {
  std::vector<std::string> keys;
  std::vector<std::string> output_columns;
  std::vector<ResolutionOrderTerm> order_by;
  std::optional<std::string> base;
  std::vector<ResolutionInput> inputs;
  std::optional<ResolutionNodeId> filter;
  std::vector<ResolutionColumn> columns;
  std::vector<ResolutionRow> rows;
  std::vector<ResolutionIntermediate> intermediates;
  std::vector<ResolutionVerification> verifications;
};

}  // namespace quelt
