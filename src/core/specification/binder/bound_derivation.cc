/*
 * Supplies the move, construction and destruction code of the bound nodes, and walks and prints
 * the tree they form. The nodes own their records through pointers, and the includes here make
 * those records complete. debug_text dispatches on the stored alternative and is called again for
 * nested derivations, so one call prints the whole tree. append_child_derivations goes down a
 * single level, and a full walk repeats it on each child it returns.
 */
#include "core/specification/binder/bound_derivation.h"

#include <string>

#include "core/ast/call_operation.h"
#include "core/expression/bound_expression.h"
#include "core/specification/binder/builtin_call_binding.h"
#include "core/specification/binder/flag_binding.h"
#include "core/specification/binder/odm_item_binding.h"
#include "core/specification/binder/source_reads.h"

namespace quelt::binder {

// The constructor is out of line too: if construction failed, it would have to destroy the
// unique_ptr member, and that needs the complete BoundExpression.
bound::Expression::Expression(std::unique_ptr<BoundExpression> bound,
                              std::vector<BoundRead> bound_reads, ExternalBinding child)
    : expression(std::move(bound)), reads(std::move(bound_reads)), child_scope(child) {}
bound::Expression::Expression(Expression&&) noexcept = default;
bound::Expression& bound::Expression::operator=(Expression&&) noexcept = default;
bound::Expression::~Expression() = default;

bound::Call::Call(std::unique_ptr<AssembledCall> assembled) : call(std::move(assembled)) {}
bound::Call::Call(Call&&) noexcept = default;
bound::Call& bound::Call::operator=(Call&&) noexcept = default;
bound::Call::~Call() = default;

bound::Flag::Flag(std::unique_ptr<BoundFlag> bound) : flag(std::move(bound)) {}
bound::Flag::Flag(Flag&&) noexcept = default;
bound::Flag& bound::Flag::operator=(Flag&&) noexcept = default;
bound::Flag::~Flag() = default;

bound::Odm::Odm(std::unique_ptr<OdmItemRead> bound) : read(std::move(bound)) {}
bound::Odm::Odm(Odm&&) noexcept = default;
bound::Odm& bound::Odm::operator=(Odm&&) noexcept = default;
bound::Odm::~Odm() = default;

// A default-made derivation holds the variant's first alternative, Unbound, so the order of that
// list matters. A move leaves the source on its old alternative with its owning pointer emptied: a
// moved-from Call is still a Call, and unbound() stays false on it.
BoundDerivation::BoundDerivation() = default;
BoundDerivation::BoundDerivation(BoundDerivation&&) noexcept = default;
BoundDerivation& BoundDerivation::operator=(BoundDerivation&&) noexcept = default;
BoundDerivation::~BoundDerivation() = default;

namespace {

// The kind must name the alternative the cell holds, since std::get throws on a mismatch. Strings
// are quoted but not escaped, and dates print only their kind, so two different dates give the
// same text.
std::string bound_literal_text(const OwnedCell& cell) {
  switch (cell_kind(cell)) {
    case CellKind::Missing:
      return "null";
    case CellKind::Str:
      return "\"" + std::get<std::string>(cell) + "\"";
    case CellKind::Int:
      return std::to_string(std::get<std::int64_t>(cell));
    case CellKind::Float:
      return std::to_string(std::get<double>(cell));
    case CellKind::Bool:
      return std::get<bool>(cell) ? "true" : "false";
    case CellKind::Date:
      return "date";
    case CellKind::DateTime:
      return "datetime";
  }
  return "?";
}

std::string_view read_kind_text(ReadKind kind) {
  switch (kind) {
    case ReadKind::NamedValue:
      return "NamedValue";
    case ReadKind::DeclaredColumn:
      return "DeclaredColumn";
    case ReadKind::SourceColumn:
      return "SourceColumn";
  }
  return "?";
}

// The table is indexed by the enum's numeric value and must keep the order of ExternalKind:
// RowRead is 8 and finds the ninth name. A kind inserted in the middle would shift the later
// names, while one appended without a name here prints "?".
std::string_view external_kind_text(ExternalKind kind) {
  static constexpr std::string_view kNames[] = {
      "Call",   "ProjectCall",     "Flag",         "Window",    "Aggregate",
      "Odm",    "SourceReference", "LookupSource", "RowRead",   "Predicate",
      "Filter", "Range",           "ChildScope",   "JoinedRead"};
  const auto index = static_cast<std::size_t>(kind);
  return index < std::size(kNames) ? kNames[index] : "?";
}

// std::visit needs an overload for every alternative, so a new kind of derivation does not compile
// until it gets one here.
struct BoundTextVisitor {
  std::string operator()(const bound::Unbound&) const { return "Unbound"; }
  std::string operator()(const bound::Literal& literal) const {
    return "Literal(" + bound_literal_text(literal.value) + ")";
  }
  // Only the presence of a filter or range shows, not its handle, and the options are left out:
  // entry 4 with a filter prints NamedValue(4, filter).
  std::string operator()(const bound::NamedValue& value) const {
    std::string text = "NamedValue(" + std::to_string(value.entry);
    if (value.filter) text += ", filter";
    if (value.range) text += ", range";
    return text + ")";
  }
  std::string operator()(const bound::DeclaredColumn& column) const {
    return "DeclaredColumn(" + std::to_string(column.position) + ")";
  }
  std::string operator()(const bound::SourceColumn& column) const {
    return "SourceColumn(" + std::to_string(column.source) + ", " + std::to_string(column.column) +
           ")";
  }
  std::string operator()(const bound::NameText& name) const {
    return "NameText(" + name.text + ")";
  }
  // Prints the reads and not the compiled expression: a read of AGE at column 2 gives
  // Expression(DeclaredColumn AGE=2). For a source column the target is the source index, and the
  // field is not shown.
  std::string operator()(const bound::Expression& expression) const {
    std::string text = "Expression(";
    bool first = true;
    for (const BoundRead& read : expression.reads) {
      if (!first) text += ", ";
      first = false;
      text += std::string(read_kind_text(read.kind)) + " " + read.name + "=" +
              std::to_string(read.target);
      if (read.key) text += " key " + std::to_string(*read.key);
    }
    return text + ")";
  }
  // An arm with a condition is marked "when" without the condition's text, so a conditional 1
  // followed by an unbound otherwise prints Case[when Literal(1), Unbound].
  std::string operator()(const bound::Case& bound_case) const {
    std::string text = "Case[";
    for (std::size_t i = 0; i < bound_case.arms.size(); ++i) {
      if (i > 0) text += ", ";
      const bound::CaseArm& arm = bound_case.arms[i];
      if (arm.when) text += "when ";
      text += arm.then ? debug_text(*arm.then) : std::string("?");
    }
    return text + "]";
  }
  std::string operator()(const bound::Candidates& candidates) const {
    std::string text = "Candidates[";
    if (candidates.list) {
      bool first = true;
      for (const bound::Candidate& candidate : candidates.list->candidates) {
        if (!first) text += ", ";
        first = false;
        // A candidate kept as a bare name prints "name AGE", which tells it apart from a bound
        // derivation that itself holds a NameText and prints NameText(AGE).
        if (const auto* name = std::get_if<bound::NameText>(&candidate.value)) {
          text += "name " + name->text;
        } else {
          text += debug_text(std::get<BoundDerivation>(candidate.value));
        }
      }
    }
    return text + "]";
  }
  std::string operator()(const bound::Call& call) const {
    // The pointer is null after a move, so it is tested before the operation is read.
    if (!call.call) return "Call()";
    std::string text = "Call(" + std::string(call_operation_keyword(call.call->operation)) + ":";
    bool first = true;
    for (const BoundArgument& operand : call.call->operands) {
      // The first operand follows the colon after a space and later ones follow a comma; a call
      // without operands ends right after the colon.
      text += first ? " " : ", ";
      first = false;
      text += debug_text(operand.value);
    }
    return text + ")";
  }
  std::string operator()(const bound::Flag& flag) const {
    return flag.flag ? flag_text(*flag.flag) : std::string("Flag()");
  }
  std::string operator()(const bound::Aggregate&) const { return "Aggregate"; }
  std::string operator()(const bound::Source& source) const {
    return "Source(" + (source.read ? source_read_text(*source.read) : std::string("?")) + ")";
  }
  std::string operator()(const bound::Odm& odm) const {
    return odm.read ? "Odm(" + odm.read->item + ")" : std::string("Odm()");
  }
  std::string operator()(const bound::KeyRead& read) const {
    return "KeyRead(" + std::to_string(read.key) + ")";
  }
  std::string operator()(const bound::External& external) const {
    return std::string(external_kind_text(external.binding.kind)) + "(" +
           std::to_string(external.binding.handle) + ")";
  }
};

}  // namespace

// Appends without clearing, so one vector can gather the children of several nodes. The pointers
// are borrowed and hold only while the derivation lives and its lists are not changed.
void append_child_derivations(const BoundDerivation& derivation,
                              std::vector<const BoundDerivation*>& children) {
  if (const auto* case_node = std::get_if<bound::Case>(&derivation)) {
    for (const bound::CaseArm& arm : case_node->arms) {
      // Arms without a result are skipped, so a child's place is not its arm index: three arms
      // with an empty second one give two children.
      if (arm.then != nullptr) children.push_back(arm.then.get());
    }
  } else if (const auto* candidates = std::get_if<bound::Candidates>(&derivation)) {
    if (candidates->list == nullptr) return;
    for (const bound::Candidate& candidate : candidates->list->candidates) {
      // Candidates kept as a bare name have no derivation to visit and are passed over.
      if (const auto* value = std::get_if<BoundDerivation>(&candidate.value)) {
        children.push_back(value);
      }
    }
  } else if (const auto* call = std::get_if<bound::Call>(&derivation)) {
    if (call->call == nullptr) return;
    for (const BoundArgument& operand : call->call->operands) children.push_back(&operand.value);
  }
}

std::string debug_text(const BoundDerivation& derivation) {
  // The cast hands std::visit the variant base itself, which BoundDerivation only inherits from.
  return std::visit(BoundTextVisitor{}, static_cast<const BoundDerivation::variant&>(derivation));
}

}  // namespace quelt::binder
