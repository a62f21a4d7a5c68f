/*
 * Writes the node arena and translates between a form's position in the variant, its fixed form
 * number and the column type codes. push_ast_node appends a node and hands back its index as the
 * id, and replace_ast_node changes only the form at such an index, so ids held by other nodes keep
 * naming the same place. The defaulted special members and comparisons of forms and nodes are
 * defined here too.
 */
#include "core/ast/ast_node.h"

#include <limits>
#include <type_traits>
#include <utility>

#include "core/internal_error.h"

namespace quelt {

namespace {

// The entries follow the order of AstForm's alternatives, because AstNode::kind looks a node up by
// its variant index. Index 3 is SourceNode and gives Source, whose number is 6.
constexpr AstFormKind kFormKinds[] = {
    AstFormKind::Expression,     AstFormKind::Literal, AstFormKind::Name,
    AstFormKind::Source,         AstFormKind::Case,    AstFormKind::Flag,
    AstFormKind::FirstAvailable, AstFormKind::Call,    AstFormKind::RowFunction,
    AstFormKind::Aggregate,      AstFormKind::Odm,     AstFormKind::Function,
    AstFormKind::Unlowered,
};
// Only the count is compared, so a new alternative also needs its entry at the matching position.
static_assert(std::size(kFormKinds) == std::variant_size_v<AstForm>);

}  // namespace

std::optional<ColumnType> column_type_of(FieldTypeCode code) {
  switch (code) {
    case FieldTypeCode::Str:
      return ColumnType::Str;
    case FieldTypeCode::Int:
      return ColumnType::Int;
    case FieldTypeCode::Float:
      return ColumnType::Float;
    case FieldTypeCode::Date:
      return ColumnType::Date;
    case FieldTypeCode::DateTime:
      return ColumnType::DateTime;
    case FieldTypeCode::Unknown:
      // An undeclared type yields an empty optional, not a default type.
      break;
  }
  return std::nullopt;
}

FieldTypeCode field_type_code_of(ColumnType type) {
  switch (type) {
    case ColumnType::Str:
      return FieldTypeCode::Str;
    case ColumnType::Int:
      return FieldTypeCode::Int;
    case ColumnType::Float:
      return FieldTypeCode::Float;
    case ColumnType::Date:
      return FieldTypeCode::Date;
    case ColumnType::DateTime:
      return FieldTypeCode::DateTime;
  }
  internal_error("a column type has a field type code");
}

bool operator==(const CallOptions&, const CallOptions&) = default;

namespace ast {

bool operator==(const ExpressionNode&, const ExpressionNode&) = default;
bool operator==(const LiteralNode&, const LiteralNode&) = default;
bool operator==(const NameNode&, const NameNode&) = default;
bool operator==(const SourceNode&, const SourceNode&) = default;
bool operator==(const CaseNode&, const CaseNode&) = default;
bool operator==(const FlagNode&, const FlagNode&) = default;
bool operator==(const FirstAvailableNode&, const FirstAvailableNode&) = default;
bool operator==(const CallNode&, const CallNode&) = default;
bool operator==(const RowFunctionNode&, const RowFunctionNode&) = default;
bool operator==(const AggregateNode&, const AggregateNode&) = default;
bool operator==(const OdmNode&, const OdmNode&) = default;
bool operator==(const FunctionNode&, const FunctionNode&) = default;
bool operator==(const UnloweredNode&, const UnloweredNode&) = default;

}  // namespace ast

// AstForm's moves are declared noexcept, so an exception from an alternative's move would end the
// program; this refuses such an alternative at compile time.
static_assert(std::is_nothrow_move_constructible_v<AstForm::variant> &&
              std::is_nothrow_move_assignable_v<AstForm::variant>);

AstForm::AstForm() = default;
AstForm::AstForm(const AstForm&) = default;
AstForm::AstForm(AstForm&&) noexcept = default;
AstForm& AstForm::operator=(const AstForm&) = default;
AstForm& AstForm::operator=(AstForm&&) noexcept = default;
AstForm::~AstForm() = default;
bool operator==(const AstForm&, const AstForm&) = default;

AstNode::AstNode() = default;
AstNode::AstNode(AstForm form, LocatedPath place) : form(std::move(form)), place(place) {}
AstNode::AstNode(const AstNode&) = default;
AstNode::AstNode(AstNode&&) noexcept = default;
AstNode& AstNode::operator=(const AstNode&) = default;
AstNode& AstNode::operator=(AstNode&&) noexcept = default;
AstNode::~AstNode() = default;
bool operator==(const AstNode&, const AstNode&) = default;

AstFormKind AstNode::kind() const noexcept { return kFormKinds[form.index()]; }

std::uint8_t ast_form_number(const AstNode& node) {
  // A failed expression still has kind Expression, so the 2 returned here matches no AstFormKind
  // value. A CallNode gives 10.
  if (const auto* expression = node.get_if<ast::ExpressionNode>()) {
    return expression->failed() ? 2 : 0;
  }
  return static_cast<std::uint8_t>(node.kind());
}

AstNodeId push_ast_node(AstTree& tree, AstForm form, LocatedPath place) {
  QUELT_CHECK(tree.nodes.size() <= std::numeric_limits<AstNodeId>::max(),
              "a spec's expressions fit u32");
  // The id is the size before the append, so the first node gets 0. The append may reallocate the
  // vector and invalidate references to nodes; hold ids across it.
  auto id = static_cast<AstNodeId>(tree.nodes.size());
  tree.nodes.push_back(AstNode{std::move(form), place});
  return id;
}

void replace_ast_node(AstTree& tree, AstNodeId id, AstForm form) {
  QUELT_CHECK_LT(id, tree.nodes.size(), "an ast node id names a node of its tree");
  // The old form's content is replaced, so a pointer taken earlier with get_if must be fetched
  // again.
  tree.nodes[id].form = std::move(form);
}

}  // namespace quelt
