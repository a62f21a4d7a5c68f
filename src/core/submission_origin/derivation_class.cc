/*
 * Sorts a derivation into source, literal, recode or computed, and maps each class to the origin
 * types it admits. The sets built by classify_record_sources come first, because
 * classify_derivation and predecessor_agreement look names up in them and never change them.
 * Classification looks at the node kind and the name it reads, then tries the recode rules last,
 * and whatever no rule recognises is computed. Recode checks recurse through case values, where a
 * name must meet a stricter test than at the top level.
 */
#include "core/submission_origin/derivation_class.h"

#include <algorithm>
#include <optional>

#include "core/ast/ast_node.h"
#include "core/ast/specification.h"
#include "core/expression/expression_tree.h"
#include "core/expression/parser.h"
#include "core/internal_error.h"
#include "core/submission_origin/predecessor_reference.h"
#include "core/submission_origin/submission_vocabulary.h"
#include "core/text/text_template.h"

namespace quelt {
namespace {

// The argument role the lowering gives an operation's subject.
constexpr std::uint8_t kSubjectArgumentTag = 1;

const AstNode& derivation_node(const Specification& specification, AstNodeId id) {
  QUELT_CHECK_LT(id, specification.tree.nodes.size(), "a derivation id of the specification");
  return specification.tree.nodes[id];
}

// The name a node reads: its own text, or that of a source binding's
// variable.
std::optional<std::string_view> resolved_name(const Specification& specification, AstNodeId id) {
  const AstNode& node = derivation_node(specification, id);
  if (const auto* name = node.get_if<ast::NameNode>()) return name->text;
  if (const auto* source = node.get_if<ast::SourceNode>()) {
    if (const auto* variable =
            derivation_node(specification, source->value).get_if<ast::NameNode>()) {
      return variable->text;
    }
  }
  return std::nullopt;
}

// Splits at the first dot: `DM.AGE` gives `DM` and `A.B.C` gives `A`. A name without a dot gives
// none, which callers treat differently from a dataset they do not know.
std::optional<std::string_view> qualified_name_dataset(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(0, dot);
}

// An unqualified name fails, and so does one whose dataset is in neither set.
bool reads_record_source(const RecordSourceClasses& classes, std::string_view name) {
  const std::optional<std::string_view> dataset = qualified_name_dataset(name);
  return dataset && (classes.input_names.contains(*dataset) || classes.plain_lookups.contains(*dataset));
}

// At the top level a name passes unless its dataset is a derived lookup, so unqualified and
// undeclared names pass too. When nested, it must be qualified by an input or a plain lookup:
// `AGE` passes at the top level and fails inside a case value.
bool is_plain_read(const RecordSourceClasses& classes, std::string_view name, bool nested) {
  if (nested) return reads_record_source(classes, name);
  const std::optional<std::string_view> dataset = qualified_name_dataset(name);
  return !dataset || !classes.derived_lookups.contains(*dataset);
}

// Source is the fallback: an unqualified name, or one with an undeclared dataset, is Source, and
// only a derived lookup makes a name Computed.
DerivationClass classify_name(const RecordSourceClasses& classes, std::string_view name) {
  const std::optional<std::string_view> dataset = qualified_name_dataset(name);
  return dataset && classes.derived_lookups.contains(*dataset) ? DerivationClass::Computed
                                                               : DerivationClass::Source;
}

// The variable an aggregate reduces with ONLY, when that is all it does.
std::optional<std::string> only_reduction_variable(const Specification& specification,
                                                   const ast::AggregateNode& aggregate) {
  if (!aggregate.fields.empty()) return std::nullopt;
  const auto* expression =
      derivation_node(specification, aggregate.value).get_if<ast::ExpressionNode>();
  if (expression == nullptr) return std::nullopt;
  auto parsed = parse_expression(expression->text);
  if (!parsed) return std::nullopt;
  const ExpressionTree& tree = *parsed;
  // Groups are unwrapped around the reduction and again around its argument, so extra grouping
  // does not change the answer. An argument that is more than a single identifier gives none.
  const ExpressionNode& root = tree.node(unwrap_groups(tree, tree.root));
  const auto* reduction = std::get_if<ReductionNode>(&root.payload);
  if (reduction == nullptr || reduction->reducer != Reducer::Only) return std::nullopt;
  const NodeIndex argument = unwrap_groups(tree, reduction->argument);
  if (tree.node(argument).kind() != ExpressionNodeKind::Identifier) return std::nullopt;
  // The copy keeps the result valid after the parsed tree, a local of this function, is destroyed.
  return std::string(node_source_text(tree, argument));
}

// Every name token of the predicate reads a declared input or a plain
// lookup by its qualified name.
bool predicate_reads_record_sources(const Specification& specification, AstNodeId predicate,
                                    const RecordSourceClasses& classes) {
  const auto* expression = derivation_node(specification, predicate).get_if<ast::ExpressionNode>();
  if (expression == nullptr) return false;
  auto parsed = parse_expression(expression->text);
  if (!parsed) return false;
  // Runs over the flat node list instead of walking from the root, so an identifier counts at
  // whatever depth it sits. A predicate that parses but holds no identifier passes.
  for (NodeIndex index = 0; index < parsed->nodes.size(); ++index) {
    if (parsed->nodes[index].kind() != ExpressionNodeKind::Identifier) continue;
    if (!reads_record_source(classes, node_source_text(*parsed, index))) return false;
  }
  return true;
}

// Declared ahead because this function and case_value_is_recode call each other when a case value
// is itself a case or a call.
bool is_recode_derivation(const Specification& specification, AstNodeId id,
                          const RecordSourceClasses& classes, bool nested);

bool case_value_is_recode(const Specification& specification, AstNodeId value,
                          const RecordSourceClasses& classes) {
  const AstNode& node = derivation_node(specification, value);
  if (node.get_if<ast::LiteralNode>() != nullptr || node.get_if<ast::OdmNode>() != nullptr) {
    return true;
  }
  // A name settles the answer here; one that fails the read test is not tried against the recode
  // rules below.
  if (const std::optional<std::string_view> name = resolved_name(specification, value)) {
    return reads_record_source(classes, *name);
  }
  if (const auto* aggregate = node.get_if<ast::AggregateNode>()) {
    const std::optional<std::string> variable = only_reduction_variable(specification, *aggregate);
    return variable && reads_record_source(classes, *variable);
  }
  // Passing true makes the inner derivation meet the strict name test. A mapping whose subject is
  // `AGE` is a recode on its own, but not as the value of a case.
  return is_recode_derivation(specification, value, classes, true);
}

bool argument_is_plain_read(const Specification& specification, AstNodeId argument,
                            const RecordSourceClasses& classes, bool nested) {
  const std::optional<std::string_view> name = resolved_name(specification, argument);
  return name && is_plain_read(classes, *name, nested);
}

bool call_is_recode(const Specification& specification, const ast::CallNode& call,
                    const RecordSourceClasses& classes, bool nested) {
  switch (call.operation) {
    case CallOperation::Mapping:
    case CallOperation::StrPad:
    case CallOperation::StrSubstr:
    case CallOperation::StrExtract:
    case CallOperation::StrReplace:
    case CallOperation::StrCase:
    case CallOperation::ToDate:
    case CallOperation::DateText:
    case CallOperation::DurationText:
      // The first argument tagged as the subject decides alone, and arguments with other tags are
      // not examined. A call without a subject is not a recode.
      for (const TaggedNodeId& argument : call.arguments) {
        if (argument.tag != kSubjectArgumentTag) continue;
        return argument_is_plain_read(specification, argument.id, classes, nested);
      }
      return false;
    // The template text must parse before the arguments count. With no arguments all_of is true,
    // so a valid template of fixed text is a recode, whereas Dtc below needs at least one
    // argument.
    case CallOperation::StrTemplate: {
      if (!parse_text_template(call.options.template_text, "template", std::nullopt).is_valid()) {
        return false;
      }
      return std::ranges::all_of(call.arguments, [&](const TaggedNodeId& argument) {
        return argument_is_plain_read(specification, argument.id, classes, nested);
      });
    }
    case CallOperation::Dtc:
      return !call.arguments.empty() &&
             std::ranges::all_of(call.arguments, [&](const TaggedNodeId& argument) {
               return argument_is_plain_read(specification, argument.id, classes, nested);
             });
    default:
      return false;
  }
}

bool is_recode_derivation(const Specification& specification, AstNodeId id,
                          const RecordSourceClasses& classes, bool nested) {
  const AstNode& node = derivation_node(specification, id);
  // The nested flag plays no part in a case: its predicates and named values meet the strict read
  // test at either level. An entry without a condition is judged by its value alone, and one
  // failing entry disqualifies the whole case.
  if (const auto* case_node = node.get_if<ast::CaseNode>()) {
    if (case_node->entries.empty()) return false;
    for (const CaseEntry& entry : case_node->entries) {
      if (entry.condition &&
          !predicate_reads_record_sources(specification, *entry.condition, classes)) {
        return false;
      }
      if (!case_value_is_recode(specification, entry.value, classes)) return false;
    }
    return true;
  }
  if (const auto* first = node.get_if<ast::FirstAvailableNode>()) {
    // The emptiness test is needed because all_of is true for an empty list. A literal among the
    // sources has no resolved name, so it disqualifies the derivation.
    return !first->sources.empty() &&
           std::ranges::all_of(first->sources, [&](AstNodeId source) {
             return argument_is_plain_read(specification, source, classes, nested);
           });
  }
  if (const auto* call = node.get_if<ast::CallNode>()) {
    return call_is_recode(specification, *call, classes, nested);
  }
  return false;
}

}  // namespace

std::string_view derivation_class_name(DerivationClass derivation_class) {
  // Indexed by the enumerator's value, so the order must follow DerivationClass and a new class
  // needs its text here.
  constexpr std::string_view kNames[] = {"source", "literal", "recode", "computed"};
  return kNames[static_cast<std::size_t>(derivation_class)];
}

std::vector<std::string_view> admitted_origin_types(DerivationClass derivation_class) {
  using T = OriginType;
  // Predecessor is admitted for Source alone, and Derived is refused for Literal alone. Computed
  // refuses what Recode refuses and Collected as well.
  const auto admits = [derivation_class](OriginType type) {
    switch (derivation_class) {
      case DerivationClass::Source:
        return true;
      case DerivationClass::Literal:
        return type != T::Derived && type != T::Predecessor;
      case DerivationClass::Recode:
        return type != T::Predecessor && type != T::Protocol;
      case DerivationClass::Computed:
        return type != T::Collected && type != T::Predecessor && type != T::Protocol;
    }
    return false;
  };
  std::vector<std::string_view> admitted;
  const std::span<const std::string_view> texts = vocabulary_texts<OriginType>;
  // The position is cast to the enumerator, so the vocabulary texts must stand in the order of the
  // OriginType values.
  for (std::size_t position = 0; position < texts.size(); ++position) {
    if (admits(static_cast<OriginType>(position))) admitted.push_back(texts[position]);
  }
  return admitted;
}

RecordSourceClasses classify_record_sources(const Specification& specification) {
  RecordSourceClasses classes;
  for (const InputDeclaration& input : specification.inputs) {
    classes.input_names.insert(input.name.text);
    if (input.producer_dataset) {
      // When inputs share a name, the last one with a producer dataset wins.
      classes.producer_datasets.insert_or_assign(input.name.text, *input.producer_dataset);
    }
  }
  // Runs after the inputs, since an intermediate is plain only if its dataset is already among the
  // input names. One built on something else, or with derivations of its own, is derived.
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    if (classes.input_names.contains(intermediate.dataset.text) &&
        intermediate.derivations.empty()) {
      classes.plain_lookups.insert(intermediate.id.text);
    } else {
      classes.derived_lookups.insert(intermediate.id.text);
    }
  }
  return classes;
}

DerivationClass classify_derivation(const Specification& specification, AstNodeId derivation,
                                    const RecordSourceClasses& classes) {
  const AstNode& node = derivation_node(specification, derivation);
  if (node.get_if<ast::LiteralNode>() != nullptr) return DerivationClass::Literal;
  if (const std::optional<std::string_view> name = resolved_name(specification, derivation)) {
    return classify_name(classes, *name);
  }
  // Reached only by a source binding whose value is not a name node, because a named one has
  // returned above.
  if (node.get_if<ast::SourceNode>() != nullptr) return DerivationClass::Computed;
  // An aggregate that is nothing but ONLY of one variable is classed as a direct read of that
  // variable would be.
  if (const auto* aggregate = node.get_if<ast::AggregateNode>()) {
    const std::optional<std::string> variable = only_reduction_variable(specification, *aggregate);
    return variable ? classify_name(classes, *variable) : DerivationClass::Computed;
  }
  if (node.get_if<ast::OdmNode>() != nullptr) return DerivationClass::Source;
  return is_recode_derivation(specification, derivation, classes, false)
             ? DerivationClass::Recode
             : DerivationClass::Computed;
}

PredecessorAgreement predecessor_agreement(const Specification& specification,
                                           AstNodeId derivation,
                                           const PredecessorReference& reference,
                                           const RecordSourceClasses& classes) {
  // A literal, a call or an aggregate has no resolved name and ends here.
  const std::optional<std::string_view> name = resolved_name(specification, derivation);
  if (!name) return PredecessorAgreement::SourceDiffers;
  const std::size_t dot = name->find('.');
  if (dot == std::string_view::npos || name->substr(dot + 1) != reference.column) {
    return PredecessorAgreement::SourceDiffers;
  }
  // The read names the predecessor's dataset as an input of that name, or
  // through an input whose columns are copied from that dataset's producer.
  const std::string_view dataset = name->substr(0, dot);
  // If input `SRC` has the producer dataset `DM`, a read of `SRC.AGE` matches the reference
  // `DM.AGE`. A read of `DM.AGE` matches it directly only when `DM` is itself an input name.
  const auto linked = classes.producer_datasets.find(dataset);
  const bool names_dataset = dataset == reference.dataset && classes.input_names.contains(dataset);
  const bool links_dataset =
      linked != classes.producer_datasets.end() && linked->second == reference.dataset;
  if (!names_dataset && !links_dataset) return PredecessorAgreement::SourceDiffers;
  const auto* source = derivation_node(specification, derivation).get_if<ast::SourceNode>();
  // Only the presence of a filter is compared, and in one direction: a reference with a where
  // clause needs a filtered source binding, while a filtered read still agrees with a reference
  // that has no clause.
  const bool filtered = source != nullptr && source->filter.has_value();
  return reference.has_where && !filtered ? PredecessorAgreement::FilterDiffers
                                          : PredecessorAgreement::Agrees;
}

}  // namespace quelt
