/*
 * Renders a decoded specification as plain text and separately checks the structure of its tree.
 * The dump writes the declarations first and then the node arena in id order, so a declaration's
 * node number can be looked up further down. Node payloads go through one visitor with an overload
 * per form, built on shared helpers for places, literals, id lists and order terms. The structural
 * check does not use the dump; it walks the same arena and stops at the first broken rule.
 */
#include "support/specification_dump.h"

#include <sstream>
#include <variant>

#include "core/ast/ast_node.h"
#include "core/ast/ast_walk.h"
#include "core/ast/specification.h"
#include "core/expression/bound_expression.h"

namespace quelt::testing {

namespace {

// Default stream formatting keeps six significant digits: 0.5 reads "0.5", while 1234567.0 reads
// "1.23457e+06". Values that differ beyond those digits therefore give the same text.
std::string dump_number_text(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Integers and dates are written from the slot's text, but floats from the parsed number, so two
// spellings of one float read alike. The kind word in front keeps integer 1, float 1 and text '1'
// apart.
std::string dump_scalar_text(const LiteralSlot& slot) {
  switch (slot.kind) {
    case LiteralKind::Null:
      return "null";
    case LiteralKind::Boolean:
      return slot.boolean ? "true" : "false";
    case LiteralKind::Integer:
      return "int " + slot.text;
    case LiteralKind::Float:
      return "float " + dump_number_text(slot.number);
    case LiteralKind::Text:
      return "text '" + slot.text + "'";
    case LiteralKind::Date:
      return "date " + slot.text;
    case LiteralKind::DateTime:
      return "datetime " + slot.text;
    case LiteralKind::Other:
      return "not-scalar";
    case LiteralKind::Absent:
      return "absent";
  }
  // Reached only when the kind holds a value outside the listed cases; the switch has no default.
  return "?";
}

class Dumper {
 public:
  explicit Dumper(const Specification& specification) : spec_(specification) {}

  std::string place(const LocatedPath& location) const {
    std::string text = render_spec_path(spec_.paths(), location.path);
    if (is_synthetic_spec_path(spec_.paths(), location.path)) text += " (synthetic)";
    return text + " @" + std::to_string(location.position.layer) + ":" +
           std::to_string(location.position.line) + ":" +
           std::to_string(location.position.column);
  }
  std::string text(const LocatedText& located) const {
    return "'" + located.text + "' " + place(located.located());
  }
  // An absent slot answers before its location is read, so no place is printed for a value nobody
  // wrote.
  std::string scalar(const LiteralSlot& slot) const {
    if (!slot.present()) return "absent";
    return dump_scalar_text(slot) + " " + place(slot.located());
  }
  static std::string ids(const std::vector<AstNodeId>& list) {
    std::string out = "[";
    for (std::size_t index = 0; index < list.size(); ++index) {
      if (index > 0) out += " ";
      out += std::to_string(list[index]);
    }
    return out + "]";
  }
  // Direction and null placement are written only when they differ from ascending and unspecified.
  // Node 4 descending with nulls last, followed by a plain node 7, reads "[4 desc nulls-last 7]".
  static std::string order(const std::vector<OrderTerm>& terms) {
    std::string out = "[";
    for (std::size_t index = 0; index < terms.size(); ++index) {
      if (index > 0) out += " ";
      out += std::to_string(terms[index].node);
      if (terms[index].descending) out += " desc";
      if (terms[index].nulls != NullsPlacement::Unspecified) {
        out += terms[index].nulls == NullsPlacement::First ? " nulls-first" : " nulls-last";
      }
    }
    return out + "]";
  }

  // The overload is picked at compile time for each alternative of the form, so a new kind of node
  // needs a describe that accepts it before this builds.
  std::string payload(const AstNode& node) const {
    return std::visit([&](const auto& form) { return describe(form); }, node.form);
  }

  std::string describe(const ast::ExpressionNode& node) const {
    std::string out = "expression ctx=" + std::to_string(static_cast<int>(node.context)) + " '" +
                      node.text + "'";
    // A failed expression stops here, so its references are not read or printed.
    if (node.failed()) return out + " failed";
    out += " refs=[";
    for (std::size_t index = 0; index < node.references.size(); ++index) {
      if (index > 0) out += " ";
      // Scopes and references are parallel lists joined by index, written scope:node; scope 0 with
      // node 9 reads "0:9". The checked at() throws if there are fewer scopes than references.
      out += std::to_string(node.reference_scopes.at(index)) + ":" +
             std::to_string(node.references[index].id);
    }
    return out + "]";
  }
  std::string describe(const ast::LiteralNode& node) const {
    return "literal " + dump_scalar_text(node.literal);
  }
  std::string describe(const ast::NameNode& node) const { return "name '" + node.text + "'"; }
  std::string describe(const ast::SourceNode& node) const {
    std::string out = "sourced variable=" + std::to_string(node.value);
    if (node.between) out += " between=" + std::to_string(node.between->value);
    if (node.filter) out += " filter=" + std::to_string(*node.filter);
    out += " order=" + order(node.order) + " keep=" + std::to_string(node.keep);
    out += " absent=" + dump_scalar_text(node.absent);
    if (node.require_match) out += " require_match";
    return out;
  }
  std::string describe(const ast::CaseNode& node) const {
    std::string out = "case";
    for (const CaseEntry& entry : node.entries) {
      // An entry without a condition shows "-" in its place: "[3 -> 5] [- -> 6]" gives value node
      // 5 under condition node 3 and value node 6 with no condition.
      out += " [" + (entry.condition ? std::to_string(*entry.condition) : std::string("-")) +
             " -> " + std::to_string(entry.value) + "]";
    }
    return out;
  }
  // The true value is written with its place, while the false and missing values are written as
  // bare scalars. A moved true value thus changes the dump even when its text stays the same.
  std::string describe(const ast::FlagNode& node) const {
    return "flag condition=" + std::to_string(node.condition) + " true=" +
           scalar(node.true_value) + " false=" + dump_scalar_text(node.false_value) +
           " missing=" + dump_scalar_text(node.missing);
  }
  std::string describe(const ast::FirstAvailableNode& node) const {
    return "first_available " + ids(node.sources) + " missing=" + dump_scalar_text(node.default_value);
  }
  std::string describe(const ast::CallNode& node) const {
    std::string out = "call " + std::string(call_operation_keyword(node.operation)) + " [";
    for (std::size_t index = 0; index < node.arguments.size(); ++index) {
      if (index > 0) out += " ";
      out += std::to_string(node.arguments[index].tag) + ":" +
             std::to_string(node.arguments[index].id);
    }
    out += "]";
    if (node.options.missing.present()) out += " missing=" + dump_scalar_text(node.options.missing);
    return out;
  }
  // Both order lists are printed, order_by under "order" and tie_break under "written", so a
  // change in either one shows. The filter is left out when there is none.
  std::string describe(const ast::RowFunctionNode& node) const {
    return "window kind=" + std::to_string(static_cast<int>(node.kind)) + " operands=" +
           ids(node.operands) + " group=" + ids(node.group_by) + " order=" +
           order(node.order_by) + " written=" + order(node.tie_break) +
           (node.filter ? " filter=" + std::to_string(*node.filter) : std::string());
  }
  std::string describe(const ast::AggregateNode& node) const {
    std::string out = "aggregate key=" + std::to_string(static_cast<int>(node.key_selector)) +
                      " value=" + std::to_string(node.value) + " group=" + ids(node.group);
    for (const AggregateField& field : node.fields) {
      out += " field " + field.name + "=" + std::to_string(field.derivation);
    }
    return out;
  }
  std::string describe(const ast::OdmNode& node) const {
    return "odm item=" + std::to_string(node.item);
  }
  std::string describe(const ast::FunctionNode& node) const {
    std::string out = "function " + node.function;
    for (const FunctionArgument& argument : node.arguments) {
      out += " " + argument.name + "=" + std::to_string(argument.node);
    }
    return out;
  }
  std::string describe(const ast::UnloweredNode& node) const {
    return "placeholder '" + node.keyword + "'";
  }

  // The order of the sections and the loops over stored vectors make the text repeatable for equal
  // specifications. Enumerations are written as their numbers, so renumbering one changes the dump
  // although the specification did not change.
  std::string run() const {
    std::ostringstream out;
    out << "quelt " << text(spec_.language_version) << "\n";
    out << "model " << static_cast<int>(spec_.model) << "\n";
    out << "domain " << text(spec_.domain) << "\n";
    for (const LocatedText& key : spec_.keys) out << "key " << text(key) << "\n";
    for (const InputDeclaration& input : spec_.inputs) {
      out << "input " << text(input.name) << " path=" << input.path.text
          << " format=" << static_cast<int>(input.format) << "\n";
    }
    for (const ColumnDeclaration& column : spec_.columns) {
      out << "column " << text(column.name) << " at " << place(column.location)
          << " type=" << static_cast<int>(column.type);
      // A column without a derivation simply lacks this part, whereas its verification count is
      // written even when it is zero.
      if (column.derivation) {
        out << " derivation=" << column.derivation->node << " at "
            << place(column.derivation->location);
      }
      out << " verifications=" << column.verifications.size() << "\n";
    }
    for (const RowTemplateDeclaration& row : spec_.rows) {
      out << "row " << text(row.id) << " at " << place(row.location);
      for (const RowDerivation& derivation : row.derivations) {
        out << " " << derivation.column << "=" << derivation.derivation.node;
      }
      out << "\n";
    }
    for (const IntermediateDeclaration& intermediate : spec_.intermediates) {
      out << "intermediate " << text(intermediate.id) << " dataset=" << intermediate.dataset.text
          << " key=" << static_cast<int>(intermediate.key.selector);
      for (const IntermediateDerivation& derivation : intermediate.derivations) {
        out << " " << derivation.name << "=" << derivation.node;
      }
      out << "\n";
    }
    for (const DatasetVerification& verification : spec_.verifications) {
      // The kind is a variant and is written as the position of its active alternative, so
      // reordering the alternatives changes this number.
      out << "verification " << verification.kind.index() << " at "
          << place(verification.location) << "\n";
    }
    out << "output " << text(spec_.output.path) << "\n";
    // Node ids are positions in the arena, so this loop also lists nodes that no declaration
    // refers to.
    for (AstNodeId id = 0; id < spec_.tree.nodes.size(); ++id) {
      const AstNode& node = spec_.tree.nodes[id];
      out << "node " << id << " " << payload(node) << " at " << place(node.place) << "\n";
    }
    return out.str();
  }

 private:
  // Held by reference: the specification must outlive the dumper, as it does in
  // dump_specification, where the dumper is a temporary.
  const Specification& spec_;
};

}  // namespace

std::string dump_specification(const Specification& specification) {
  return Dumper(specification).run();
}

std::string specification_fault(const Specification& specification) {
  const std::size_t nodes = specification.tree.nodes.size();
  const std::size_t paths = specification.paths().size();
  for (AstNodeId id = 0; id < nodes; ++id) {
    const AstNode& node = specification.tree.nodes[id];
    // Valid ids run from 0 to one below the count, so an id equal to the count is already out of
    // range.
    if (node.place.path >= paths) return "node " + std::to_string(id) + " has no path";
    for (const AstRef& child : collect_node_children(specification.tree, id)) {
      if (child.id >= nodes) return "node " + std::to_string(id) + " names a missing child";
      // A child's id must be strictly greater than its parent's: node 4 may name 5, but not 4 or
      // 2. Ids then rise along every path downwards, which rules out cycles and lets a walk from
      // any node end. The range test comes first, so an id beyond the arena is reported as
      // missing.
      if (child.id <= id) return "node " + std::to_string(id) + " is not below its child";
    }
  }
  return {};
}

}  // namespace quelt::testing
