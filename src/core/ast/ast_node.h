// The specification tree: every derivation, operation, literal and name of a
// decoded specification is a node of one arena, addressed by a 32-bit
// AstNodeId, with the spec path and source position it was lowered from.
//
// Layout of the arena
// - `AstTree::nodes` holds the nodes; `AstTree::paths` is the spec-path arena
//   of the same document, into which every node's place points.
// - A node never points at another node: its children are ids held in its
//   form's fields. Seen from its parent, a child is an AstRef: the id with a
//   role that names the parent field it sits in (AstRole).
// - The front end pushes a placeholder (UnloweredNode) for each operation and
//   later overwrites it in place with the lowered form, so ids never move.
//   After lowering the tree is read-only.
//
// The forms live in namespace quelt::ast (ast::CallNode, ast::ExpressionNode
// …) so that they do not clash with the nodes of an expression's own arena.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_terms.h"
#include "core/ast/ast_tree.h"
#include "core/ast/call_operation.h"
#include "core/ast/call_option_kinds.h"
#include "core/ast/call_options.h"
#include "core/ast/expression_compile_state.h"
#include "core/ast/literal_slot.h"
#include "core/ast/located_path.h"
#include "core/expression/expression_error.h"
#include "core/ast/spec_path.h"

namespace quelt {

namespace ast {

struct ExpressionNode {
  std::string text;                    // the expression as written
  SpecPathId path = kSpecPathRoot;     // the path recorded with the expression
  ExpressionCompileState compiled;     // compiled unless it holds a violation
  std::vector<AstRef> references;      // the names it mentions, role 7
  // Per reference: 0 read in the current row, 7 read inside a reduction or
  // as a dataset read whole.
  std::vector<std::uint8_t> reference_scopes{};
  std::vector<std::string> names;      // the names it reads
  std::vector<std::string> wholesale;  // the dataset names it reads whole
  ExpressionContext context = ExpressionContext::Value;
  // Where the compile failure lies in the source text, when the reader
  // could place it.
  std::optional<NodeSourcePosition> failure_place{};

  bool failed() const noexcept {
    return std::holds_alternative<ExpressionPolicyViolation>(compiled);
  }
  // The compiler's violation, when compiling failed.
  const ExpressionPolicyViolation* violation() const noexcept {
    return std::get_if<ExpressionPolicyViolation>(&compiled);
  }
  // The recorded limit overrun, when compiling stopped at a limit.
  const violation::Limit* limit_violation() const noexcept {
    const ExpressionPolicyViolation* failure = violation();
    return failure != nullptr ? std::get_if<violation::Limit>(failure) : nullptr;
  }
  friend bool operator==(const ExpressionNode&, const ExpressionNode&);
};

struct LiteralNode {
  LiteralSlot literal;
  friend bool operator==(const LiteralNode&, const LiteralNode&);
};

struct NameNode {
  std::string text;  // may be empty
  friend bool operator==(const NameNode&, const NameNode&);
};

struct SourceNode {
  AstNodeId value = 0;  // the name node of the variable
  std::optional<BetweenRange> between;
  std::optional<AstNodeId> filter;
  std::vector<OrderTerm> order;
  // The option keys the source writes, in document order ("key", "between",
  // "order_by", "keep", "nearest", "require_match" …).
  std::vector<std::string> options;
  LiteralSlot key_literal;  // the lookup key given as a literal
  LiteralSlot absent{};     // the substitute when nothing is found
  bool require_match = false;
  std::uint8_t keep = 2;  // first 0, last 1, none 2
  friend bool operator==(const SourceNode&, const SourceNode&);
};

struct CaseNode {
  std::vector<CaseEntry> entries;
  friend bool operator==(const CaseNode&, const CaseNode&);
};

struct FlagNode {
  AstNodeId condition = 0;
  LiteralSlot true_value;
  LiteralSlot false_value;
  LiteralSlot missing;
  friend bool operator==(const FlagNode&, const FlagNode&);
};

struct FirstAvailableNode {
  std::vector<AstNodeId> sources;
  LiteralSlot default_value;
  friend bool operator==(const FirstAvailableNode&, const FirstAvailableNode&);
};

struct CallNode {
  CallOperation operation = CallOperation::Greatest;
  std::vector<TaggedNodeId> arguments;
  CallOptions options;
  friend bool operator==(const CallNode&, const CallNode&);
};

struct RowFunctionNode {
  RowFunctionKind kind = RowFunctionKind::RowNumber;
  std::vector<AstNodeId> operands;  // the argument fields, source first
  std::vector<AstNodeId> group_by;
  std::vector<OrderTerm> order_by;
  std::optional<AstNodeId> filter;
  // baseline_flag: the window's order_by as written, kept when it does not
  // begin with the date variable in ascending direction.
  std::vector<OrderTerm> tie_break;
  // The window options: rank's method, row_value's offset (an integer
  // text), locf's include_current and baseline_flag's inclusive.
  RankMethod method = RankMethod::Competition;
  std::string offset{};
  bool include_current = true;
  bool inclusive = true;
  friend bool operator==(const RowFunctionNode&, const RowFunctionNode&);
};

struct AggregateNode {
  KeySelector key_selector = KeySelector::None;
  std::vector<std::string> key_names;  // Names
  std::vector<AstNodeId> key_terms;    // Terms
  std::optional<BetweenRange> between;
  std::optional<AstNodeId> filter;
  std::vector<AstNodeId> group;  // the grouping list
  std::vector<AggregateField> fields;
  std::vector<OrderTerm> order;
  AstNodeId value = 0;  // the aggregate expression
  // Terms: the column each key term is matched with, in term order.
  std::vector<std::string> key_term_names{};
  LocatedPath key_location{};  // the `key` field, when written
  std::optional<LocatedText> separator{};
  LiteralSlot quantile{};
  std::uint8_t distinct = 2;  // false 0, true 1, not written 2
  // Which of "derivations", "order_by", "separator", "distinct" and
  // "quantile" the aggregate writes, in document order.
  std::vector<std::string> declared_keys{};
  friend bool operator==(const AggregateNode&, const AggregateNode&);
};

struct OdmNode {
  AstNodeId item = 0;
  std::optional<AstNodeId> filter;
  std::optional<std::vector<std::string>> events;
  std::optional<std::vector<std::string>> forms;
  std::optional<std::vector<std::string>> item_groups;
  friend bool operator==(const OdmNode&, const OdmNode&);
};

struct FunctionNode {
  std::string function;  // the project function's name
  std::vector<FunctionArgument> arguments;
  LocatedPath name_location{};
  bool exact_form = false;    // the call writes exactly `name` and `args`
  bool args_mapping = false;  // `args` is written as a mapping
  friend bool operator==(const FunctionNode&, const FunctionNode&);
};

struct UnloweredNode {
  std::string keyword;  // the operation keyword as written
  friend bool operator==(const UnloweredNode&, const UnloweredNode&);
};

}  // namespace ast

// The special members and the comparison are defined out of line, so that a
// translation unit that copies or compares forms does not instantiate them over
// every alternative.
struct AstForm : std::variant<ast::ExpressionNode, ast::LiteralNode, ast::NameNode, ast::SourceNode,
                              ast::CaseNode, ast::FlagNode, ast::FirstAvailableNode, ast::CallNode,
                              ast::RowFunctionNode, ast::AggregateNode, ast::OdmNode,
                              ast::FunctionNode, ast::UnloweredNode> {
  using variant::variant;
  using variant::operator=;
  AstForm();
  AstForm(const AstForm&);
  AstForm(AstForm&&) noexcept;
  AstForm& operator=(const AstForm&);
  AstForm& operator=(AstForm&&) noexcept;
  ~AstForm();
  friend bool operator==(const AstForm&, const AstForm&);
};

// The special members and the comparison are defined out of line, so that a
// translation unit that copies or compares nodes does not instantiate them
// over every form.
struct AstNode {
  AstForm form;
  LocatedPath place;

  AstNode();
  AstNode(AstForm form, LocatedPath place);
  AstNode(const AstNode&);
  AstNode(AstNode&&) noexcept;
  AstNode& operator=(const AstNode&);
  AstNode& operator=(AstNode&&) noexcept;
  ~AstNode();

  AstFormKind kind() const noexcept;
  template <typename Form>
  const Form* get_if() const noexcept {
    return std::get_if<Form>(&form);
  }
  friend bool operator==(const AstNode&, const AstNode&);
};

// The form number of a node: 3 to 15 by form; for an expression its compile
// state, 0 compiled or 2 failed.
std::uint8_t ast_form_number(const AstNode& node);

// Appends a node and returns its id; a tree that no longer fits 32-bit ids
// is a broken invariant.
AstNodeId push_ast_node(AstTree& tree, AstForm form, LocatedPath place);
// Overwrites the form of a node in place (the lowering of a placeholder);
// its place is kept.
void replace_ast_node(AstTree& tree, AstNodeId id, AstForm form);

}  // namespace quelt

// The number of alternatives, as for the variant itself.
template <>
struct std::variant_size<quelt::AstForm> : std::variant_size<quelt::AstForm::variant> {};
