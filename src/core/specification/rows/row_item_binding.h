// Binding the derivation of one row item of a row declaration, and the
// other binding steps that read lists: the two sides of a pair lookup and
// the value kinds of named entries.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/diagnostic/diagnostic.h"
#include "core/specification/plan_error.h"
#include "core/value/value_kinds.h"

namespace quelt {

// What a binder step made: a tagged value whose kind byte the binder
// assigns.
struct Binding {
  std::uint8_t kind = 0;
  std::uint64_t value = 0;
  friend bool operator==(const Binding&, const Binding&) = default;
};
// The step failed with findings: it appended them to the findings list
// instead of binding.
inline constexpr std::uint8_t kBindingWithFindings = 33;

// The binder's steps as a row item's binding uses them.
class RowItemBinder {
 public:
  virtual ~RowItemBinder() = default;
  virtual std::expected<Binding, PlanError> bind_identifier(std::string_view identifier,
                                                            std::string_view owner) = 0;
  virtual std::expected<Binding, PlanError> bind_derivation(AstNodeId node, std::size_t column) = 0;
  // Nothing when the specification's map of project-function calls holds no
  // entry for the node.
  virtual std::optional<std::expected<Binding, PlanError>> bind_project_function_node(
      AstNodeId node) = 0;
  virtual ValueKinds infer_expression_kinds(AstNodeId node) = 0;
  // The declared type of a column, when it has one.
  virtual std::optional<ColumnType> column_type(std::size_t column) const = 0;
  virtual std::string_view column_name(std::size_t column) const = 0;
  virtual std::vector<Diagnostic>& findings() = 0;
};

struct RowItemDeclaration {
  std::string name;
  std::optional<std::string> second;
  std::size_t column = 0;
  AstNodeId node = 0;
};

struct BoundRowItem {
  Binding binding;
  std::string name;
  // The column filled; the node for a binding that failed with findings.
  std::variant<std::size_t, AstNodeId> place;
  friend bool operator==(const BoundRowItem&, const BoundRowItem&) = default;
};

std::expected<BoundRowItem, PlanError> bind_row_item(const AstTree& tree, RowItemBinder& binder,
                                                     const RowItemDeclaration& item);

// The sides of a pair lookup, each bound by the intermediates binder.
template <typename Side>
struct BoundPairSides {
  Side left;
  Side right;
};

// The intermediates binder's step for one side of a pair; it may append
// findings.
class PairSideBinder {
 public:
  virtual ~PairSideBinder() = default;
  virtual std::expected<std::uint64_t, PlanError> bind_intermediate_side(
      std::size_t side, std::vector<Diagnostic>& findings) = 0;
};

struct PairSidesFailed {
  friend bool operator==(const PairSidesFailed&, const PairSidesFailed&) = default;
};
using PairSidesResult = std::variant<BoundPairSides<std::uint64_t>, PairSidesFailed, PlanError>;
// Binds side 0 (left) then side 1 (right); when either adds a finding, both
// bound sides are dropped and the result is PairSidesFailed.
PairSidesResult bind_pair_sides(PairSideBinder& binder, std::vector<Diagnostic>& findings);

// The expression language's kind of one named entry.
class EntryKindStep {
 public:
  virtual ~EntryKindStep() = default;
  virtual std::expected<ValueKinds, PlanError> entry_kind(std::string_view name) = 0;
};
// Each entry's name with its kinds, in order; the first failure is the
// result.
std::expected<std::vector<std::pair<std::string, ValueKinds>>, PlanError> entry_kinds(
    std::span<const std::string> names, EntryKindStep& step);

}  // namespace quelt
