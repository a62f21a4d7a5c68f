// Analysed declarations written by hand for the plan build's tests: the
// regions, row templates of every form and small bound derivation trees
// that the row analysis will produce from specification documents. Delete
// once declarations can be made from YAML.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dataset/resolved/analyzed_declaration.h"

namespace quelt::testing {

namespace bound {

using analysed::NodeKind;
using analysed::NodeRef;
using analysed::PredicateRef;
using analysed::Reference;

// Callers pair kind and payload themselves; nothing here checks that they agree, which is why the
// helpers below each fix one pairing. The node is created mutable so that `target` can be set
// after construction.
inline NodeRef make_node(NodeKind kind, std::string label, analysed::NodePayload payload,
                         std::uint64_t target = 0) {
  auto node = std::make_shared<analysed::BoundNode>(kind, std::move(label), std::move(payload));
  node->target = target;
  return node;
}

// The position fills the first of the two numbers; the second stays 0, since only intermediate_ref
// needs both.
inline Reference column_ref(std::uint64_t position) {
  return Reference{Reference::Tag::Column, position, 0, nullptr};
}
inline Reference operand_ref(std::uint64_t index) {
  return Reference{Reference::Tag::Operand, index, 0, nullptr};
}
// The intermediate comes first and the field second: intermediate_ref(2, 1) means field 1 of
// intermediate 2.
inline Reference intermediate_ref(std::uint64_t intermediate, std::uint64_t field) {
  return Reference{Reference::Tag::IntermediateField, intermediate, field, nullptr};
}

// The text is stored as given and never parsed here, so the references have to be listed by hand
// to agree with it.
inline PredicateRef predicate(std::string text, std::vector<Reference> references) {
  auto made = std::make_shared<analysed::Predicate>();
  made->text = std::move(text);
  made->references = std::move(references);
  return made;
}

inline NodeRef literal(std::string label, OwnedCell value) {
  return make_node(NodeKind::Literal, std::move(label), analysed::node::Literal{std::move(value)});
}
inline NodeRef column(std::string label, std::uint64_t position) {
  return make_node(NodeKind::ColumnRead, std::move(label), analysed::node::ColumnRead{position});
}
inline NodeRef source_field(std::string label, std::uint64_t operand) {
  return make_node(NodeKind::SourceFieldRead, std::move(label),
                   analysed::node::SourceFieldRead{operand});
}
inline NodeRef formula(std::string label, std::string text, std::vector<Reference> references) {
  return make_node(NodeKind::Formula, std::move(label),
                   analysed::node::Formula{predicate(std::move(text), std::move(references))});
}
// The label doubles as the flag's path, so a test that needs the two to differ has to build the
// payload itself.
inline NodeRef flag(std::string label, std::string text, std::vector<Reference> references) {
  analysed::node::Flag payload;
  payload.predicate = predicate(std::move(text), std::move(references));
  // Copied rather than moved, because the label is still needed for the node on the next line.
  payload.path = label;
  return make_node(NodeKind::Flag, std::move(label), std::move(payload));
}

// Branches of (condition, result); a branch without condition is
// `otherwise`.
inline NodeRef case_of(std::string label, std::vector<std::pair<PredicateRef, NodeRef>> branches) {
  analysed::node::Case payload;
  // The branches were taken by value, so moving out of them empties only this function's own list.
  // Their order is kept.
  for (auto& [condition, result] : branches) {
    payload.branches.push_back(analysed::node::CaseBranch{std::move(condition), std::move(result)});
  }
  return make_node(NodeKind::Case, std::move(label), std::move(payload));
}

using Item = analysed::node::FirstAvailableItem;
// Items are shared and const, so one item can be put into several first_available nodes.
inline std::shared_ptr<const Item> item_column(std::string name, std::uint64_t position) {
  return std::make_shared<const Item>(Item{std::move(name), Item::Column{position}});
}
inline std::shared_ptr<const Item> item_operand(std::string name, std::uint64_t index) {
  return std::make_shared<const Item>(Item{std::move(name), Item::Operand{index}});
}
// The node itself becomes the item's source, in the place where the two helpers above put a column
// position or an operand index.
inline std::shared_ptr<const Item> item_node(std::string name, NodeRef node) {
  return std::make_shared<const Item>(Item{std::move(name), std::move(node)});
}
// Leaving out `missing` stores no replacement at all, which is distinct from passing a cell that
// holds a null.
inline NodeRef first_available(std::string label, std::vector<std::shared_ptr<const Item>> items,
                               std::optional<OwnedCell> missing = std::nullopt) {
  analysed::node::FirstAvailable payload;
  // The name is a copy of the label, which is moved into the node only at the end.
  payload.name = label;
  payload.items = std::move(items);
  payload.missing = std::move(missing);
  return make_node(NodeKind::FirstAvailable, std::move(label), std::move(payload));
}

// A value or text function over its operands; `declare` sets what the
// operation declares.
template <class Declare>
NodeRef operation(NodeKind kind, std::string label, std::vector<NodeRef> operands, Declare declare,
                  std::uint64_t target = 0) {
  analysed::node::Operation payload;
  payload.handler_path = label;
  payload.operands = std::move(operands);
  // Runs after the handler path and operands are set, so the callable sees both and may also
  // override them, for instance to give a path that differs from the label.
  declare(payload);
  return make_node(kind, std::move(label), std::move(payload), target);
}
// Takes the calls with three arguments, which the template cannot match because it has no default
// for `declare`. The empty callable leaves the operation's other members at their defaults.
inline NodeRef operation(NodeKind kind, std::string label, std::vector<NodeRef> operands) {
  return operation(kind, std::move(label), std::move(operands), [](analysed::node::Operation&) {});
}

}  // namespace bound

// A region written field by field; `build()` shares it.
class DeclarationBuilder {
 public:
  // Replaces the whole list, unlike `input`, which appends.
  DeclarationBuilder& own_fields(std::vector<analysed::Field> fields) {
    declaration_.own_fields = std::move(fields);
    return *this;
  }
  // Inputs are numbered by the order of the calls: the first call makes input 0, the second input
  // 1.
  DeclarationBuilder& input(std::string name, std::vector<analysed::Field> fields = {},
                            bool require_match = false) {
    // The name must be copied here before the next line moves it away.
    if (require_match) declaration_.require_match_inputs.push_back(name);
    declaration_.inputs.push_back(analysed::Input{std::move(name), std::move(fields)});
    return *this;
  }
  // Columns with their kinds; a kind list shorter than the names leaves the
  // rest undeclared.
  DeclarationBuilder& columns(std::vector<std::string> names,
                              std::vector<std::uint8_t> kinds = {}) {
    // Both lists are replaced together, so a second call without kinds also drops the kinds set by
    // the first.
    declaration_.column_names = std::move(names);
    declaration_.column_kinds = std::move(kinds);
    return *this;
  }
  // An intermediate over the own source; several matches stand for a
  // selection.
  DeclarationBuilder& intermediate(std::string name, bool several_matches = false,
                                   bool require_match = false) {
    analysed::BoundIntermediate intermediate;
    intermediate.name = std::move(name);
    // A default selection is enough to mark several matches; without it the member stays unset.
    if (several_matches) intermediate.selection = analysed::Selection{};
    intermediate.require_match = require_match;
    declaration_.intermediates.push_back(std::move(intermediate));
    return *this;
  }
  // For intermediates that need more than a name and the two switches, such as a filled-in
  // selection. Both overloads append to the same list, so they share one numbering.
  DeclarationBuilder& intermediate(analysed::BoundIntermediate intermediate) {
    declaration_.intermediates.push_back(std::move(intermediate));
    return *this;
  }
  // A template of form 0 to 2 over the own source.
  DeclarationBuilder& row_template(std::uint32_t form,
                                   std::vector<analysed::TemplateDerivation> derivations = {},
                                   std::vector<std::uint64_t> grouping = {}) {
    analysed::BoundRowTemplate row;
    // The number is cast without a range check, so keeping to the forms named above is up to the
    // caller.
    row.form = static_cast<analysed::TemplateForm>(form);
    row.grouping = std::move(grouping);
    row.derivations = std::move(derivations);
    declaration_.row_templates.push_back(std::move(row));
    // An empty naming is added for each template so that both lists keep the same length and
    // index. last_template_naming relies on this when it writes to the last entry.
    declaration_.template_namings.emplace_back();
    return *this;
  }
  // A template of form 3 (intermediate) or 4 (input) with its driver record.
  DeclarationBuilder& driven_template(std::uint32_t form, std::uint64_t source,
                                      std::uint32_t driver_form,
                                      std::vector<analysed::TemplateDerivation> derivations = {},
                                      std::uint64_t intermediate = 0) {
    analysed::BoundRowTemplate row;
    row.form = static_cast<analysed::TemplateForm>(form);
    // `source` counts intermediates for form 3 and inputs for form 4, in the order in which they
    // were added.
    row.source = source;
    row.intermediate = intermediate;
    // The driver record carries its own form, separate from the template's, and its second member
    // is left empty.
    row.driver =
        std::make_shared<const analysed::DriverRecord>(analysed::DriverRecord{static_cast<analysed::TemplateForm>(driver_form), {}});
    row.derivations = std::move(derivations);
    declaration_.row_templates.push_back(std::move(row));
    declaration_.template_namings.emplace_back();
    return *this;
  }
  // Applies to the template added last, so it must follow a row_template or driven_template call;
  // on an empty list `back()` is undefined behaviour.
  DeclarationBuilder& last_template_filter(analysed::PredicateRef filter) {
    declaration_.row_templates.back().filter = std::move(filter);
    return *this;
  }
  // Overwrites the empty naming that came with the last template, so it too needs a template added
  // first.
  DeclarationBuilder& last_template_naming(analysed::TemplateNaming naming) {
    declaration_.template_namings.back() = std::move(naming);
    return *this;
  }
  DeclarationBuilder& column_derivation(std::uint64_t target, std::string name,
                                        analysed::NodeRef expression,
                                        std::vector<std::uint64_t> templates,
                                        bool uniform = false) {
    // The members are filled by position and start with the expression, although the parameters
    // start with the target.
    declaration_.column_derivations.push_back(analysed::BoundColumnDerivation{
        std::move(expression), target, std::move(name), std::move(templates), uniform});
    return *this;
  }
  DeclarationBuilder& unconvertible(std::string column, std::string handler_name,
                                    OwnedCell substitute) {
    // The index is taken before the entry is appended, so it is the entry's own position: 0 for
    // the first call, 1 for the second. Swapping the two statements would point one past it.
    // Naming a column again points it at the newer entry, while the older one stays in the list.
    declaration_.unconvertible_index[std::move(column)] = declaration_.unconvertible_entries.size();
    declaration_.unconvertible_entries.push_back(
        analysed::UnconvertibleEntry{std::move(handler_name), std::move(substitute)});
    return *this;
  }
  DeclarationBuilder& keys(std::vector<std::uint64_t> keys) {
    declaration_.keys = std::move(keys);
    return *this;
  }
  // Terms are appended, so the first call gives the leading sort column.
  DeclarationBuilder& order(std::uint64_t column, SortOrder order) {
    declaration_.order_terms.push_back(analysed::OrderTerm{column, order});
    return *this;
  }
  DeclarationBuilder& column_verification(std::uint64_t column, std::string name,
                                          analysed::BoundVerification verification,
                                          bool warning = false) {
    // The set holds bare names and is shared with dataset_verification, so a warning marks the
    // name and not one particular entry. The insert must come before the name is moved into the
    // entry.
    if (warning) declaration_.warning_names.insert(name);
    analysed::VerificationEntry entry{
        std::make_shared<const analysed::BoundVerification>(std::move(verification)),
        std::move(name)};
    // Keeps one list for each column, in the order in which columns are first named. Calls for
    // columns 3, 1 and 3 give two lists: column 3 with two entries, then column 1 with one.
    for (auto& list : declaration_.column_verifications) {
      if (list.column == column) {
        list.entries.push_back(std::move(entry));
        return *this;
      }
    }
    declaration_.column_verifications.push_back(
        analysed::ColumnVerifications{column, {std::move(entry)}});
    return *this;
  }
  // Entries go into one flat list in call order, with no grouping by column.
  DeclarationBuilder& dataset_verification(std::string name,
                                           analysed::BoundVerification verification,
                                           bool warning = false) {
    if (warning) declaration_.warning_names.insert(name);
    declaration_.dataset_verifications.push_back(analysed::VerificationEntry{
        std::make_shared<const analysed::BoundVerification>(std::move(verification)),
        std::move(name)});
    return *this;
  }

  // Direct access for members that no method sets. The reference is valid only as long as the
  // builder.
  analysed::AnalyzedDeclaration& declaration() { return declaration_; }
  // Copies the declaration, so the builder can be changed and built again without altering earlier
  // results.
  std::shared_ptr<const analysed::AnalyzedDeclaration> build() const {
    return std::make_shared<const analysed::AnalyzedDeclaration>(declaration_);
  }

 private:
  analysed::AnalyzedDeclaration declaration_;
};

// Makes the entries for the `derivations` parameter of row_template and driven_template. The
// argument order differs from the member order, as in column_derivation.
inline analysed::TemplateDerivation derive(std::uint64_t target, std::string name,
                                           analysed::NodeRef expression) {
  return analysed::TemplateDerivation{std::move(expression), target, std::move(name)};
}

}  // namespace quelt::testing
