// A built-in call in a small specification tree, and the helpers the call
// check tests share.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/calls/operand_kind.h"
#include "core/calls/resolved_call.h"
#include "support/tree_builder.h"
#include "core/ast/specification.h"

namespace quelt::testing {

// Every call of these tests sits at columns[0].derivation.
inline constexpr const char* kCallPath = "columns[0].derivation";

class CallFixture {
 public:
  CallFixture() : at_(b_.path({"columns", 0, "derivation"})) {}

  TreeBuilder& builder() { return b_; }
  SpecPathId at() const { return at_; }
  SpecPathId field(const char* name) { return b_.field(at_, name); }

  // A name argument tagged with `role`, at the call's path + "." + field.
  TaggedNodeId name(std::string text, std::uint8_t role = 1, const char* field_name = "source") {
    return TaggedNodeId{b_.name(std::move(text), field(field_name)), role};
  }
  TaggedNodeId literal(LiteralSlot slot, std::uint8_t role, const char* field_name) {
    return TaggedNodeId{b_.literal(std::move(slot), field(field_name)), role};
  }
  // A literal slot of the call's own, at the call's path + "." + field.
  LiteralSlot slot(LiteralSlot literal, const char* field_name) {
    return b_.slot_at(std::move(literal), at_, field_name);
  }

  AstNodeId call(CallOperation operation, std::vector<TaggedNodeId> arguments,
                 const std::function<void(CallOptions&)>& edit = {}) {
    return b_.call(operation, std::move(arguments), at_, edit);
  }
  // A call reading the name X as its source.
  AstNodeId call(CallOperation operation, const std::function<void(CallOptions&)>& edit = {}) {
    return call(operation, {name("X")}, edit);
  }

  const AstTree& tree() const { return b_.tree(); }
  Specification specification() {
    Specification specification;
    specification.tree = b_.tree();
    specification.columns = columns_;
    return specification;
  }
  void declare_column(std::string name, std::optional<ColumnType> type) {
    ColumnDeclaration column;
    column.name.text = std::move(name);
    column.type = type ? field_type_code_of(*type) : FieldTypeCode::Unknown;
    columns_.push_back(std::move(column));
  }

 private:
  TreeBuilder b_;
  SpecPathId at_;
  std::vector<ColumnDeclaration> columns_;
};

// The operand kinds the binder would answer; names not listed are unknown.
class FakeOperandKinds : public CallOperandKinds {
 public:
  FakeOperandKinds(std::initializer_list<std::pair<const std::string, OperandKind>> kinds)
      : kinds_(kinds) {}
  OperandKind operand_kind(std::string_view name) const override {
    asked_.emplace_back(name);
    auto found = kinds_.find(std::string(name));
    return found == kinds_.end() ? OperandKind::Unknown : found->second;
  }
  const std::vector<std::string>& asked() const { return asked_; }

 private:
  std::map<std::string, OperandKind> kinds_;
  mutable std::vector<std::string> asked_;
};

inline std::string context_json(const Diagnostic& diagnostic) {
  return to_compact_json(JsonValue::object(diagnostic.context));
}

// A finding as the tables state it: kind, the one spec path and the
// context as compact JSON.
using Finding = std::tuple<DiagnosticKind, std::string, std::string>;

inline std::vector<Finding> findings_of(const std::vector<Diagnostic>& diagnostics) {
  std::vector<Finding> findings;
  for (const Diagnostic& diagnostic : diagnostics) {
    EXPECT_EQ(diagnostic.spec_paths.size(), 1u);
    findings.emplace_back(diagnostic.code,
                          diagnostic.spec_paths.empty() ? "" : diagnostic.spec_paths[0],
                          context_json(diagnostic));
  }
  return findings;
}

// The diagnostics a resolution failed with; a test failure otherwise.
inline std::vector<Diagnostic> failed_with(const CallResolution& resolution) {
  const auto* failure = std::get_if<CallFailure>(&resolution);
  EXPECT_NE(failure, nullptr) << "the call did not fail";
  if (failure == nullptr) return {};
  const auto* diagnostics = std::get_if<std::vector<Diagnostic>>(failure);
  EXPECT_NE(diagnostics, nullptr) << "the call failed without diagnostics";
  return diagnostics ? *diagnostics : std::vector<Diagnostic>{};
}

inline const ResolvedCall& resolved(const CallResolution& resolution) {
  const auto* call = std::get_if<ResolvedCall>(&resolution);
  if (call == nullptr) {
    ADD_FAILURE() << "the call did not resolve (index " << resolution.index() << ")";
    static const ResolvedCall kNone{GreatestLeastCall{}, {}};
    return kNone;
  }
  return *call;
}

inline std::vector<Diagnostic> operand_findings(const OperandCheck& check) {
  const auto* diagnostics = std::get_if<std::vector<Diagnostic>>(&check);
  EXPECT_NE(diagnostics, nullptr) << "the operand check gave no list (index " << check.index()
                                  << ")";
  return diagnostics ? *diagnostics : std::vector<Diagnostic>{};
}

}  // namespace quelt::testing
