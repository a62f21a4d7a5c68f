// A small builder of specification trees for tests: it pushes spec-path
// segments and nodes into one AstTree and returns their ids, so that a test
// states the tree it needs in a few lines.
//
//   TreeBuilder b;
//   SpecPathId derivation = b.path("columns", 0, "derivation");
//   AstNodeId age = b.name("AGE", b.field(derivation, "source"));
//   AstNodeId call = b.call(CallOperation::StrPad, {{age, 1}}, derivation,
//                           [](CallOptions& o) { o.width = "3"; });
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/ast/ast_node.h"
#include "core/expression/binder.h"
#include "core/expression/bound_expression.h"
#include "core/expression/expression_error.h"

namespace quelt::testing {

class TreeBuilder {
 public:
  // A path segment: a field name (a string literal, which outlives the
  // tree), a list position, or a document key (TextKey).
  struct Step {
    Step(const char* field) : key(FieldKey{field}) {}  // NOLINT: implicit by design
    Step(int position)                                 // NOLINT: implicit by design
        : key(PositionKey{static_cast<std::uint32_t>(position)}) {}
    Step(TextKey text) : key(std::move(text)) {}  // NOLINT: implicit by design
    SpecPathKey key;
  };

  AstTree& tree() { return tree_; }
  const AstTree& tree() const { return tree_; }
  AstTree take() { return std::move(tree_); }

  // ---- spec paths ----
  SpecPathId field(SpecPathId parent, const char* name) {
    return push_spec_path_segment(tree_.paths, parent, FieldKey{name});
  }
  SpecPathId position(SpecPathId parent, std::uint32_t index) {
    return push_spec_path_segment(tree_.paths, parent, PositionKey{index});
  }
  SpecPathId key(SpecPathId parent, std::string text) {
    return push_spec_path_segment(tree_.paths, parent, TextKey{std::move(text)});
  }
  // A chain of segments below the root.
  SpecPathId path(std::initializer_list<Step> steps) { return path_below(kSpecPathRoot, steps); }
  SpecPathId path_below(SpecPathId parent, std::initializer_list<Step> steps) {
    SpecPathId id = parent;
    for (const Step& step : steps) id = push_spec_path_segment(tree_.paths, id, step.key);
    return id;
  }

  // ---- nodes ----
  AstNodeId add(AstForm form, SpecPathId at) {
    return push_ast_node(tree_, std::move(form), LocatedPath{at, {}});
  }

  AstNodeId name(std::string text, SpecPathId at) {
    return add(ast::NameNode{std::move(text)}, at);
  }

  // A literal whose slot sits at the node's own path.
  AstNodeId literal(LiteralSlot slot, SpecPathId at) {
    slot.path = at;
    return add(ast::LiteralNode{std::move(slot)}, at);
  }
  static LiteralSlot slot(LiteralKind kind) {
    LiteralSlot slot;
    slot.kind = kind;
    return slot;
  }
  static LiteralSlot text_slot(LiteralKind kind, std::string text) {
    LiteralSlot s = slot(kind);
    s.text = std::move(text);
    return s;
  }
  static LiteralSlot integer_slot(std::string text) {
    return text_slot(LiteralKind::Integer, std::move(text));
  }
  static LiteralSlot text_slot(std::string text) {
    return text_slot(LiteralKind::Text, std::move(text));
  }
  static LiteralSlot date_slot(std::string text) {
    return text_slot(LiteralKind::Date, std::move(text));
  }
  static LiteralSlot datetime_slot(std::string text) {
    return text_slot(LiteralKind::DateTime, std::move(text));
  }
  static LiteralSlot float_slot(double value) {
    LiteralSlot s = slot(LiteralKind::Float);
    s.number = value;
    return s;
  }
  static LiteralSlot bool_slot(bool value) {
    LiteralSlot s = slot(LiteralKind::Boolean);
    s.boolean = value;
    return s;
  }
  static LiteralSlot null_slot() { return slot(LiteralKind::Null); }
  // A slot of its own, pushed as a field segment below `parent`.
  LiteralSlot slot_at(LiteralSlot slot, SpecPathId parent, const char* field_name) {
    slot.path = field(parent, field_name);
    return slot;
  }

  // An expression text bound in `mode` as the front end binds it: the node
  // holds the bound expression, the names it reads (each also pushed as a
  // NameNode reference of role 7 at the expression's path) and the datasets
  // it reads whole. A text that does not bind fails the test.
  AstNodeId expression(std::string text, SpecPathId at, BindingMode mode = BindingMode::Value) {
    auto bound = bind_expression(text, mode, render_spec_path(tree_.paths, at));
    if (!bound) {
      ADD_FAILURE() << "'" << text
                    << "' does not bind: " << describe_policy_violation(bound.error());
      return failed_expression(std::move(text), std::move(bound).error(), at);
    }
    ast::ExpressionNode node;
    node.text = std::move(text);
    node.path = at;
    for (const std::string& n : bound->identifiers) {
      node.references.push_back(AstRef{AstRole::ExpressionReference, name(n, at)});
    }
    node.names = bound->identifiers;
    node.wholesale = bound->qualifiers;
    node.compiled = std::make_shared<const BoundExpression>(*std::move(bound));
    return add(std::move(node), at);
  }
  // A condition or filter: an expression bound as a predicate.
  AstNodeId condition(std::string text, SpecPathId at) {
    return expression(std::move(text), at, BindingMode::Predicate);
  }

  // An expression whose compiling failed with `violation`.
  AstNodeId failed_expression(std::string text, ExpressionPolicyViolation violation,
                              SpecPathId at) {
    ast::ExpressionNode node;
    node.text = std::move(text);
    node.path = at;
    node.compiled = std::move(violation);
    return add(std::move(node), at);
  }
  // An expression text that the binder refuses in `mode`, with the binder's
  // own violation. A text that binds fails the test.
  AstNodeId refused_expression(std::string text, SpecPathId at,
                               BindingMode mode = BindingMode::Value) {
    auto bound = bind_expression(text, mode, render_spec_path(tree_.paths, at));
    if (bound) {
      ADD_FAILURE() << "'" << text << "' binds";
      return expression(std::move(text), at, mode);
    }
    return failed_expression(std::move(text), std::move(bound).error(), at);
  }
  // The violation of an expression that ran into `limit` of `resource`.
  static ExpressionPolicyViolation limit_violation(PolicyResource resource, std::uint64_t limit) {
    return violation::Limit{SourcePosition{}, resource, limit};
  }

  AstNodeId source(AstNodeId value, SpecPathId at,
                   const std::function<void(ast::SourceNode&)>& edit = {}) {
    ast::SourceNode node;
    node.value = value;
    if (edit) edit(node);
    return add(std::move(node), at);
  }

  AstNodeId case_node(std::vector<CaseEntry> entries, SpecPathId at) {
    return add(ast::CaseNode{std::move(entries)}, at);
  }

  AstNodeId call(CallOperation operation, std::vector<TaggedNodeId> arguments, SpecPathId at,
                 const std::function<void(CallOptions&)>& edit = {}) {
    ast::CallNode node;
    node.operation = operation;
    node.arguments = std::move(arguments);
    if (edit) edit(node.options);
    return add(std::move(node), at);
  }

  AstNodeId function(std::string function_name, std::vector<FunctionArgument> arguments,
                     SpecPathId at) {
    return add(ast::FunctionNode{std::move(function_name), std::move(arguments)}, at);
  }

  AstNodeId unlowered(std::string keyword, SpecPathId at) {
    return add(ast::UnloweredNode{std::move(keyword)}, at);
  }

  // Replaces the form of an existing node (as the front end does when it
  // lowers a placeholder).
  void set(AstNodeId id, AstForm form) { replace_ast_node(tree_, id, std::move(form)); }

 private:
  AstTree tree_;
};

}  // namespace quelt::testing
