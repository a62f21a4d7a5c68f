#include "core/ast/ast_node.h"

#include <limits>
#include <utility>

#include "core/internal_error.h"

namespace quelt {

namespace {

constexpr AstFormKind kFormKinds[] = {
    AstFormKind::Expression,     AstFormKind::Literal, AstFormKind::Name,
    AstFormKind::Source,         AstFormKind::Case,    AstFormKind::Flag,
    AstFormKind::FirstAvailable, AstFormKind::Call,    AstFormKind::RowFunction,
    AstFormKind::Aggregate,      AstFormKind::Odm,     AstFormKind::Function,
    AstFormKind::Unlowered,
};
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

AstFormKind AstNode::kind() const noexcept { return kFormKinds[form.index()]; }

std::uint8_t ast_form_number(const AstNode& node) {
  if (const auto* expression = node.get_if<ast::ExpressionNode>()) {
    return expression->failed() ? 2 : 0;
  }
  return static_cast<std::uint8_t>(node.kind());
}

AstNodeId push_ast_node(AstTree& tree, AstForm form, LocatedPath place) {
  QUELT_CHECK(tree.nodes.size() <= std::numeric_limits<AstNodeId>::max(),
              "a spec's expressions fit u32");
  auto id = static_cast<AstNodeId>(tree.nodes.size());
  tree.nodes.push_back(AstNode{std::move(form), place});
  return id;
}

void replace_ast_node(AstTree& tree, AstNodeId id, AstForm form) {
  QUELT_CHECK_LT(id, tree.nodes.size(), "an ast node id names a node of its tree");
  tree.nodes[id].form = std::move(form);
}

}  // namespace quelt
