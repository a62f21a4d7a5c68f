// The nodes of a derivation tree: built-in calls, source reads and
// project calls, and the walk over one node's kind.

#include "core/dataset/resolved/description_lowering_internal.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/calls/mapping_call.h"
#include "core/calls/resolved_call.h"
#include "core/calls/temporal_options.h"
#include "core/column_table/metadata_coordinate.h"
#include "core/dataset/columnar/evaluator/kernel_operation.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/derivation_nodes.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/description_intermediates.h"
#include "core/dataset/resolved/description_verifications.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/refusal_placement.h"
#include "core/dataset/resolved/template_drivers.h"
#include "core/expression/bound_expression.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "core/result.h"
#include "core/specification/aggregates/bound_aggregate.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/builtin_call_binding.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/flag_binding.h"
#include "core/specification/binder/odm_item_binding.h"
#include "core/specification/binder/source_reads.h"
#include "core/specification/intermediate_derivations/derivation_binding.h"
#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/intermediates/range_lookup.h"
#include "core/specification/pairs/bound_pair.h"
#include "core/specification/pairs/pair_expressions.h"
#include "core/specification/row_analysis/dataset_description.h"
#include "core/specification/row_analysis/specification_names.h"
#include "core/specification/windows/window_binding.h"

namespace quelt::resolved::description_lowering {

namespace {

// Turns one bound derivation node into one plan node, given that its children are lowered already.
// `children_of` lists the nodes a parent waits for, the caller keeps their results in a map keyed
// by node address, and `lower_node` picks the plan form from the node's variant, fetching children
// back with `lowered_child`. What a field read becomes depends on the `TreeScope`: a donor
// record's position, a field of the driving record, or a read through a lookup or implicit join. A
// form without a plan node returns a refusal carrying the tree's position, while a broken
// structure stops at a check or an internal error. Besides returning nodes, `answered_read` and
// `nested_substitute` append to the declaration they are given.
std::expected<analysed::NodeRef, ResolutionError> other_record_field_read(
    const TreeScope& tree, const rows::DatasetDescription& description, std::size_t source,
    std::uint64_t field, std::string label, std::uint64_t target);

// `children_of` leaves these two forms out of the children and `candidate_item` turns them into
// items without looking in the lowered map, so both sides must agree on the set. A form added here
// alone would reach `lowered_child` without ever having been lowered and fail its check.
bool read_in_place(const binder::BoundDerivation& value) {
  return std::holds_alternative<binder::bound::DeclaredColumn>(value) ||
         std::holds_alternative<binder::bound::SourceColumn>(value);
}

// A candidate takes one of three shapes: a column position, an operand of the driving record, or a
// whole node for anything that has to be evaluated or read elsewhere. Each keeps the candidate's
// path as its name.
std::expected<std::shared_ptr<const analysed::node::FirstAvailableItem>, ResolutionError>
candidate_item(const TreeScope& tree, const rows::DatasetDescription& description,
               const LoweredNodes& lowered, const binder::bound::Candidate& candidate) {
  using Item = analysed::node::FirstAvailableItem;
  const auto* value = std::get_if<binder::BoundDerivation>(&candidate.value);
  // `children_of` passes over a candidate that holds no bound derivation, so this is where such a
  // candidate is refused.
  if (value == nullptr) {
    return std::unexpected(unsupported_at("unbound candidate outside the plan", tree.position));
  }
  // The two in-place forms have to be handled before the map is consulted at the end, since they
  // have no entry in it.
  if (const auto* column = std::get_if<binder::bound::DeclaredColumn>(value)) {
    return std::make_shared<const Item>(Item{candidate.path, Item::Column{column->position}});
  }
  if (const auto* field = std::get_if<binder::bound::SourceColumn>(value)) {
    if (!reads_driving_record(tree, description, field->source)) {
      // A field of another record is read as a `source` derivation reads
      // it: through the declared lookup's record matched to the row, or
      // through the other input's implicit join.
      QUELT_ASSIGN_OR_RETURN(analysed::NodeRef read,
                             other_record_field_read(tree, description, field->source,
                                                     field->column, candidate.path, 0));
      // The node is built here and held by the item itself, because this candidate was never
      // listed as a child and no parent will find it in the lowered map.
      return std::make_shared<const Item>(Item{candidate.path, std::move(read)});
    }
    return std::make_shared<const Item>(Item{candidate.path, Item::Operand{field->column}});
  }
  return std::make_shared<const Item>(Item{candidate.path, lowered_child(lowered, value)});
}

// A mapping that is a column's whole derivation converts its substitutes
// to the column's declared kind.
bool converts(const TreeScope& tree, bool root) { return root && tree.column_type.has_value(); }

// Gives the column name only when the mapping converts, and an empty name otherwise. It must agree
// with the `!converts` flag passed beside it in `lower_call`, so both derive from the same test.
std::string converted_column(const TreeScope& tree, bool root) {
  return converts(tree, root) ? std::string(tree.column_name) : std::string();
}

// The kernel operation of a built-in call with the node kind that runs it
// and what its declaration declares.
std::expected<analysed::NodeRef, ResolutionError> lower_call(const TreeScope& tree,
                                                   const LoweredNodes& lowered,
                                                   const binder::AssembledCall& call,
                                                   std::string label, std::uint64_t target,
                                                   bool root) {
  QUELT_CHECK(call.call != nullptr, "an assembled call holds its resolved call");
  analysed::node::Operation operation;
  // The label is the handler path for a form that sets none of its own, which is the case for
  // padding; the other branches overwrite it. It is copied here because the label itself is moved
  // into the node at the end.
  operation.handler_path = label;
  // Mapping and cut both keep this starting kind; the other branches replace it.
  analysed::NodeKind kind = analysed::NodeKind::Mapping;
  // The prepared operation is taken by value, so the node owns its copy and does not depend on the
  // call for it. Dictionaries are the exception and go through `dictionary` below.
  const auto shared = [](auto prepared) {
    return std::make_shared<const KernelOperation>(KernelOperation{std::move(prepared)});
  };
  const auto refused = [&](std::string_view what) {
    return std::unexpected(unsupported_at(what, tree.position));
  };
  const ResolvedCallForm& form = call.call->form;
  // The dictionary stays the binder's: the node points into the resolved
  // call rather than copying it.
  const auto dictionary = [&](const auto* payload) {
    using Call = std::remove_cvref_t<decltype(*payload)>;
    QUELT_CHECK(tree.dictionaries != nullptr, "a tree lowers against the shared dictionaries");
    // The pointer addresses the payload but owns the whole resolved call, so the call lives as
    // long as the operation using it. `share` may return an equal call kept from an earlier tree
    // instead, so the result need not point into this call.
    return tree.dictionaries->share(std::shared_ptr<const Call>(call.call, payload));
  };
  if (const auto* mapping = std::get_if<MappingCall>(&form)) {
    // These flags record only that an answer was declared; the answers themselves stay in the
    // shared call.
    operation.declares_missing = mapping->missing.has_value();
    operation.declares_unmapped = mapping->unmapped.has_value();
    operation.handler_path = mapping->call_path;
    // For an integer column `AGE`, a mapping at the root gets the name `AGE`, the integer type and
    // a last flag of false. The same mapping inside a case arm gets an empty name and a last flag
    // of true, though the integer type is still passed, so the type alone does not show that a
    // conversion applies.
    operation.operation = shared(kernel_operation::Mapping{
        dictionary(mapping), mapping->source, mapping->call_path, converted_column(tree, root),
        tree.column_type.value_or(ColumnType::Str), !converts(tree, root)});
  } else if (const auto* cut = std::get_if<CutCall>(&form)) {
    // A cut shares the mapping's node kind and kernel operation, so this flag is what tells the
    // two apart on the node. It records no `unmapped` answer.
    operation.cut = true;
    operation.declares_missing = cut->missing.has_value();
    operation.handler_path = cut->call_path;
    operation.operation = shared(kernel_operation::Mapping{
        dictionary(cut), cut->source, cut->call_path, converted_column(tree, root),
        tree.column_type.value_or(ColumnType::Str), !converts(tree, root)});
  } else if (const auto* rounding = std::get_if<RoundingCall>(&form)) {
    kind = analysed::NodeKind::Rounding;
    operation.handler_path = rounding->call_path;
    operation.operation = shared(
        kernel_operation::Rounding{rounding->digits, rounding->source, rounding->call_path});
  } else if (const auto* extreme = std::get_if<GreatestLeastCall>(&form)) {
    kind = analysed::NodeKind::Extreme;
    // The direction is stored on the node as well as in the kernel operation, and both come from
    // the same field, so they cannot disagree.
    operation.greatest = extreme->greatest;
    operation.handler_path = extreme->call_path;
    operation.operation = shared(kernel_operation::Extreme{extreme->greatest});
  } else if (const auto* length = std::get_if<TextLengthOperation>(&form)) {
    kind = analysed::NodeKind::StrLength;
    operation.handler_path = length->spec_path;
    operation.operation = shared(*length);
  } else if (const auto* text_case = std::get_if<StrCaseCall>(&form)) {
    kind = analysed::NodeKind::StrCase;
    operation.handler_path = text_case->call_path;
    operation.operation = shared(*text_case);
  } else if (const auto* decimal = std::get_if<StrDecimalCall>(&form)) {
    kind = analysed::NodeKind::StrDecimal;
    operation.handler_path = decimal->call_path;
    operation.operation = shared(*decimal);
  } else if (const auto* extract = std::get_if<ExtractOperation>(&form)) {
    kind = analysed::NodeKind::StrExtract;
    operation.handler_path = extract->spec_path;
    operation.declares_no_match = extract->no_match.has_value();
    operation.operation = shared(*extract);
  } else if (const auto* replace = std::get_if<ReplaceOperation>(&form)) {
    kind = analysed::NodeKind::StrReplace;
    // A replacement embeds an extraction and has its path there, not on itself.
    operation.handler_path = replace->extract.spec_path;
    operation.operation = shared(*replace);
  } else if (const auto* substring = std::get_if<SubstringCall>(&form)) {
    const auto* prepared = std::get_if<SubstringOperation>(&substring->operation);
    // Without a prepared operation there is nothing for the kernel to run, so the derivation is
    // refused by position rather than lowered to an empty node.
    if (prepared == nullptr) return refused("refused substring call");
    kind = analysed::NodeKind::StrSubstr;
    operation.handler_path = prepared->spec_path;
    operation.operation = shared(*prepared);
  } else if (const auto* pad = std::get_if<PadCall>(&form)) {
    // Padding follows the same rule as substring: the operation is optional in the bound call, and
    // its absence becomes a refusal before it is dereferenced.
    if (!pad->operation.has_value()) return refused("refused padding call");
    kind = analysed::NodeKind::StrPad;
    operation.operation = shared(*pad->operation);
  } else if (const auto* text_template = std::get_if<TemplateCall>(&form)) {
    kind = analysed::NodeKind::StrTemplate;
    operation.handler_path = text_template->text_template.spec_path();
    // For a template the declared answer for missing input is its replacement text, hence the
    // different source of this flag.
    operation.declares_missing = text_template->text_template.replacement().has_value();
    operation.operation = shared(text_template->text_template);
  } else if (const auto* temporal = std::get_if<TemporalCall>(&form)) {
    kind = analysed::NodeKind::DateText;
    operation.code = static_cast<std::uint8_t>(temporal->options.operation);
    operation.handler_path = temporal->call_path;
    operation.declares_invalid = temporal->invalid.has_value();
    operation.declares_fallback = temporal->fallback.has_value();
    operation.declares_not_before = temporal->not_before.has_value();
    operation.declares_not_after = temporal->not_after.has_value();
    // The minimum precision is worked out once from the options and stored beside a copy of the
    // call.
    operation.operation = shared(ImputationOperation{*temporal, impute_minimum_precision(temporal->options)});
  } else if (const auto* verb = std::get_if<TemporalVerbCall>(&form)) {
    kind = analysed::NodeKind::Temporal;
    // This code comes from the verb, while the branch above takes it from the temporal options, so
    // the byte can only be read together with the node kind.
    operation.code = static_cast<std::uint8_t>(verb->verb.code);
    operation.handler_path = verb->call_path;
    operation.declares_invalid = verb->invalid.has_value();
    operation.operation = shared(*verb);
  } else {
    // A form that reaches this point is an error in the program and not a refusal the caller can
    // report: a new alternative of the call form needs its own branch above.
    internal_error("a built-in call's form");
  }
  // Operands keep the call's order. The key is the address of the operand's value inside the
  // assembled call, the same address `children_of` handed out, so looking up a copy of the operand
  // would find nothing.
  for (const binder::BoundArgument& operand : call.operands) {
    operation.operands.push_back(lowered_child(lowered, &operand.value));
  }
  return make_node(kind, std::move(label), std::move(operation), target);
}

// A field of a record other than the driving one: a declared lookup's field
// through the lookup's record matched to the row, another input's field
// through the input's implicit join on the row's key columns, whose misses
// are answered under the read's path, as a source binding's read is.
std::expected<analysed::NodeRef, ResolutionError> other_record_field_read(
    const TreeScope& tree, const rows::DatasetDescription& description, std::size_t source,
    std::uint64_t field, std::string label, std::uint64_t target) {
  // Being declared as a lookup is not enough: the scope must also have a declaration that takes
  // lookups. When it has none, the implicit join is tried first, and a field with no join
  // reference still goes on to `lookup_field_read`, which decides the outcome.
  const bool lookup = tree.lookups != nullptr && is_declared_lookup(description, source);
  if (!lookup) {
    if (const std::optional<analysed::Reference> joined =
            other_input_join_reference(tree, description, source, field)) {
      analysed::node::ImplicitJoin read;
      read.input = joined->join->input;
      read.field = field;
      read.key_pairs = joined->join->key_pairs;
      // The read starts with no answer of its own, and `answered_read` may later replace this
      // whole record. For a label `columns.AGE` the path is `columns.AGE.source`, which has to be
      // built before the label is moved on the next statement.
      read.options.record = analysed::node::ReadRecord{label + ".source", std::nullopt, false};
      return make_node(analysed::NodeKind::ImplicitJoinRead, std::move(label), std::move(read),
                       target);
    }
  }
  return lookup_field_read(tree, description, source, field, std::move(label), target);
}

// A read of another record with the `absent` answer its `source` declares
// for a row that record does not match. An implicit join answers it as its
// own; a declared lookup, which every read of it shares, is matched for this
// read through a record of its own that answers it (its verifications and
// deferred findings stay with the shared one, judged once). A field of the
// driving record, or of the row, is always there: the answer never applies.
std::expected<analysed::NodeRef, ResolutionError> answered_read(
    const TreeScope& tree, const binder::source_read::AnsweredRead& answered,
    analysed::NodeRef read) {
  // No declared `absent` leaves the read as it was, still sharing the lookup with the other reads
  // of it.
  if (!answered.absent.has_value()) return read;
  // An `absent` declared without a value still counts as an answer and becomes a default cell.
  // That differs from declaring none, which has already returned above.
  const OwnedCell value = answered.absent->value.value_or(OwnedCell{});
  if (read->kind == analysed::NodeKind::ImplicitJoinRead) {
    // Lowered nodes are shared and constant, so the answer is set on a copy. The join's input,
    // field and key pairs carry over, and only the read record changes, taking the answered read's
    // path in place of the `.source` one.
    auto node = std::make_shared<analysed::BoundNode>(*read);
    auto& join = std::get<analysed::node::ImplicitJoin>(node->payload);
    join.options.record = analysed::node::ReadRecord{answered.path, value, false};
    return node;
  }
  if (read->kind != analysed::NodeKind::IntermediateFieldRead) return read;
  QUELT_CHECK(tree.lookups != nullptr, "a lookup is read where lookups are taken");
  const auto& field = std::get<analysed::node::IntermediateField>(read->payload);
  std::vector<analysed::BoundIntermediate>& intermediates = tree.lookups->intermediates;
  QUELT_CHECK(field.position < intermediates.size(), "a lookup read names a taken lookup");
  // When the shared lookup already answers this value, the read can stay on it and no further
  // record is matched.
  if (intermediates[field.position].absent == value) return read;
  // The entry is copied out before the append, which may move the vector's storage. With three
  // intermediates and a read of position 1, the copy lands at position 3 and only this read's node
  // is pointed there; positions 0 to 2, which other nodes hold, do not shift.
  analysed::BoundIntermediate own = intermediates[field.position];
  own.absent = value;
  own.verifications.clear();
  own.deferred_findings.reset();
  intermediates.push_back(std::move(own));
  auto node = std::make_shared<analysed::BoundNode>(*read);
  std::get<analysed::node::IntermediateField>(node->payload).position = intermediates.size() - 1;
  return node;
}

// A source expression's read. Reads of the current row's own values are
// plain reads; a joined read becomes the join; a read of another record
// through a lookup or an implicit join answers the `absent` it declares.
// A read of the own dataset through a filter or selection has no plan form
// yet.
std::expected<analysed::NodeRef, ResolutionError> lower_source_read(
    const TreeScope& tree, const rows::DatasetDescription& description,
    const binder::SourceRead& read, std::string label, std::uint64_t target) {
  namespace source_read = binder::source_read;
  const binder::SourceRead* current = &read;
  if (const auto* answered = std::get_if<source_read::AnsweredRead>(&read.form)) {
    QUELT_CHECK(answered->inner != nullptr, "an answered read holds its read");
    // A joined read carries its own absence answer.
    if (!std::holds_alternative<source_read::JoinedRead>(answered->inner->form)) {
      // The wrapped read is lowered first and the answer applied to the finished node, since only
      // its kind shows whether the answer can matter. With nested answers the outer one is
      // therefore applied last.
      QUELT_ASSIGN_OR_RETURN(
          analysed::NodeRef inner,
          lower_source_read(tree, description, *answered->inner, std::move(label), target));
      return answered_read(tree, *answered, std::move(inner));
    }
    current = answered->inner.get();
  }
  // Inside a lookup's derivation a position counts within the donor record. This branch therefore
  // returns on every path: falling through to the plain reads below would take the same number as
  // a column or field of the current row.
  if (tree.donor_fields) {
    if (const auto* name = std::get_if<source_read::ScopeName>(&current->form)) {
      return donor_read_node(tree, name->value, std::move(label), target);
    }
    if (const auto* column = std::get_if<source_read::DatasetColumn>(&current->form)) {
      return donor_read_node(tree, column->value, std::move(label), target);
    }
    const auto* field = std::get_if<source_read::SourceColumn>(&current->form);
    if (field != nullptr) {
      // Another lookup gets the first chance at the field, before the donor record's own fields
      // are considered. The label is passed by reference because it is still needed below when no
      // lookup answers.
      if (auto lookup = donor_lookup_read(tree, field->source, field->column, label, target)) {
        return *std::move(lookup);
      }
    }
    // A field belongs to the donor record in three cases: it names source 0, the record is a pair
    // and either side may be named, or its position is one the reading row hands in. `lower_node`
    // applies the same rule to bare source columns, so the two tests have to change together.
    if (field != nullptr &&
        (field->source == 0 || tree.pair_record || donor_current_column(tree, field->column))) {
      return donor_read_node(tree, field->column, std::move(label), target);
    }
    return std::unexpected(
        unsupported_at("lookup derivation read outside its record", tree.position));
  }
  // A scope name and a dataset column both stand for a column position of the current row, so they
  // lower to the same kind of node.
  if (const auto* name = std::get_if<source_read::ScopeName>(&current->form)) {
    return make_node(analysed::NodeKind::ColumnRead, std::move(label),
                     analysed::node::ColumnRead{name->value}, target);
  }
  if (const auto* column = std::get_if<source_read::DatasetColumn>(&current->form)) {
    return make_node(analysed::NodeKind::ColumnRead, std::move(label),
                     analysed::node::ColumnRead{column->value}, target);
  }
  if (const auto* joined = std::get_if<source_read::JoinedRead>(&current->form)) {
    return lower_joined_read(tree, description, *joined, std::move(label), target);
  }
  if (const auto* field = std::get_if<source_read::SourceColumn>(&current->form)) {
    // A field position has a meaning only within its own source. Reading it in place is right just
    // for the driving record; for another source the same position would pick an unrelated field.
    if (!reads_driving_record(tree, description, field->source)) {
      return other_record_field_read(tree, description, field->source, field->column,
                                     std::move(label), target);
    }
    return make_node(analysed::NodeKind::SourceFieldRead, std::move(label),
                     analysed::node::SourceFieldRead{field->column}, target);
  }
  return std::unexpected(unsupported_at("dataset read outside the plan", tree.position));
}

// A project function call: each argument a literal, or the reference its
// one read lowers to (the callback's reads are numbered in argument order).
std::expected<analysed::NodeRef, ResolutionError> lower_project_call(
    const TreeScope& tree, const rows::DatasetDescription& description,
    binder::ExternalBinding binding, std::string label, std::uint64_t target) {
  // A description without external records and a binding the records do not know as a project call
  // both end in a null pointer, and so in the same refusal.
  const rows::RowProjectCall* call = description.external_records != nullptr
                                         ? description.external_records->project_call(binding)
                                         : nullptr;
  if (call == nullptr) {
    return std::unexpected(unsupported_at("external binding outside the plan", tree.position));
  }
  auto payload = std::make_shared<CallbackPayload>();
  payload->function = call->function;
  payload->result = call->returns;
  payload->slot = call->slot;
  analysed::node::ProjectCall lowered;
  // Counts the reads alone, not the arguments. For the arguments read, literal, read, the payload
  // holds read 0, the literal and read 1, while `lowered.arguments` holds a reference, nothing and
  // a reference.
  std::uint32_t read_count = 0;
  for (const rows::RowProjectCall::Argument& argument : call->arguments) {
    if (const auto* literal = std::get_if<OwnedCell>(&argument.source)) {
      payload->arguments.push_back(CallbackArgument{argument.name, *literal});
      // A literal still takes a place in the list, so that both argument lists stay the same
      // length and match by index.
      lowered.arguments.emplace_back(std::nullopt);
      continue;
    }
    const auto* read = std::get_if<binder::BoundRead>(&argument.source);
    if (read == nullptr) {
      return std::unexpected(
          unsupported_at("project function argument outside the plan", tree.position));
    }
    QUELT_ASSIGN_OR_RETURN(analysed::Reference reference, read_reference(tree, description, *read));
    payload->arguments.push_back(CallbackArgument{argument.name, read_count++});
    lowered.arguments.emplace_back(std::move(reference));
  }
  lowered.call = std::move(payload);
  return make_node(analysed::NodeKind::ProjectCall, std::move(label), std::move(lowered), target);
}

}  // namespace

// Forms not named here are leaves. The conditions of case arms are not children either, as
// `lower_node` turns them into predicates itself. The pointers and labels returned refer into
// `node`, which must outlive them.
std::vector<Child> children_of(const binder::BoundDerivation& node) {
  std::vector<Child> children;
  if (const auto* arms = std::get_if<binder::bound::Case>(&node)) {
    for (const binder::bound::CaseArm& arm : arms->arms) {
      QUELT_CHECK(arm.then != nullptr, "a case arm holds its result");
      children.push_back(Child{arm.then.get(), arm.path});
    }
  } else if (const auto* call = std::get_if<binder::bound::Call>(&node)) {
    QUELT_CHECK(call->call != nullptr, "a bound call holds its assembled call");
    for (const binder::BoundArgument& operand : call->call->operands) {
      children.push_back(Child{&operand.value, operand.path});
    }
  } else if (const auto* candidates = std::get_if<binder::bound::Candidates>(&node)) {
    QUELT_CHECK(candidates->list != nullptr, "a first_available holds its candidates");
    for (const binder::bound::Candidate& candidate : candidates->list->candidates) {
      const auto* value = std::get_if<binder::BoundDerivation>(&candidate.value);
      // Skipping a candidate here raises no error: an in-place read needs no node, and an unbound
      // one is refused later by `candidate_item`.
      if (value != nullptr && !read_in_place(*value)) children.push_back(Child{value, candidate.path});
    }
  }
  return children;
}

// The lookup goes by the node's address, so two equal subtrees are separate entries. The reference
// returned stays good as long as the map keeps the entry, even if more nodes are added.
const analysed::NodeRef& lowered_child(const LoweredNodes& lowered, const binder::BoundDerivation* node) {
  const auto found = lowered.find(node);
  QUELT_CHECK(found != lowered.end(), "a child is lowered before its parent");
  return found->second;
}

// One node, its children already lowered.
std::expected<analysed::NodeRef, ResolutionError> lower_node(const TreeScope& tree,
                                                   const rows::DatasetDescription& description,
                                                   const LoweredNodes& lowered,
                                                   const binder::BoundDerivation& node,
                                                   std::string_view label_view,
                                                   std::uint64_t target, bool root) {
  namespace bound = binder::bound;
  std::string label(label_view);
  const std::uint64_t position = tree.position;
  // The reads of a lookup's derivation are settled before the general branches, which would read
  // the current row instead. Literals, cases, candidates, calls, flags, expressions and source
  // reads pass on to the branches below, where conditions go through `donor_references` and source
  // reads through the donor branch of `lower_source_read`.
  if (tree.donor_fields) {
    if (const auto* column = std::get_if<bound::DeclaredColumn>(&node)) {
      return donor_read_node(tree, column->position, std::move(label), target);
    }
    if (const auto* field = std::get_if<bound::SourceColumn>(&node)) {
      if (auto lookup = donor_lookup_read(tree, field->source, field->column, label, target)) {
        return *std::move(lookup);
      }
      if (field->source != 0 && !tree.pair_record && !donor_current_column(tree, field->column)) {
        return std::unexpected(
            unsupported_at("lookup derivation read outside its record", position));
      }
      return donor_read_node(tree, field->column, std::move(label), target);
    }
    // These forms look past the single donor record the derivation is evaluated over, so they are
    // refused before their own branches can accept them.
    if (std::holds_alternative<bound::Aggregate>(node) || std::holds_alternative<bound::Odm>(node) ||
        std::holds_alternative<bound::External>(node) ||
        std::holds_alternative<bound::NamedValue>(node)) {
      return std::unexpected(
          unsupported_at("lookup derivation read outside its record", position));
    }
  }
  if (const auto* literal = std::get_if<bound::Literal>(&node)) {
    return make_node(analysed::NodeKind::Literal, std::move(label), analysed::node::Literal{literal->value},
                     target);
  }
  if (const auto* column = std::get_if<bound::DeclaredColumn>(&node)) {
    return make_node(analysed::NodeKind::ColumnRead, std::move(label),
                     analysed::node::ColumnRead{column->position}, target);
  }
  if (const auto* field = std::get_if<bound::SourceColumn>(&node)) {
    if (!reads_driving_record(tree, description, field->source)) {
      return other_record_field_read(tree, description, field->source, field->column,
                                     std::move(label), target);
    }
    return make_node(analysed::NodeKind::SourceFieldRead, std::move(label),
                     analysed::node::SourceFieldRead{field->column}, target);
  }
  if (const auto* expression = std::get_if<bound::Expression>(&node)) {
    QUELT_CHECK(expression->expression != nullptr, "a bound expression holds its tree");
    QUELT_ASSIGN_OR_RETURN(std::vector<analysed::Reference> references,
                           read_references(tree, description, expression->reads));
    // The formula is shared through the tree's root instead of copied, which keeps the whole
    // derivation alive as long as the predicate. The label serves as fallback text here and is
    // moved only afterwards.
    analysed::PredicateRef formula = make_predicate(share_inside(tree, expression->expression.get()), label,
                                          std::move(references));
    return make_node(analysed::NodeKind::Formula, std::move(label), analysed::node::Formula{formula}, target);
  }
  if (const auto* arms = std::get_if<bound::Case>(&node)) {
    analysed::node::Case payload;
    for (const bound::CaseArm& arm : arms->arms) {
      analysed::PredicateRef condition;
      // An arm without `when` keeps an empty condition and its declared place among the branches,
      // so code that walks them has to accept a null condition.
      if (arm.when != nullptr) {
        QUELT_ASSIGN_OR_RETURN(std::vector<analysed::Reference> references,
                               flag_references(tree, description, arm.when->references));
        QUELT_ASSIGN_OR_RETURN(references, donor_references(tree, std::move(references)));
        condition = make_predicate(arm.when->condition, arm.path, std::move(references));
      }
      payload.branches.push_back(
          analysed::node::CaseBranch{std::move(condition), lowered_child(lowered, arm.then.get())});
    }
    return make_node(analysed::NodeKind::Case, std::move(label), std::move(payload), target);
  }
  if (const auto* candidates = std::get_if<bound::Candidates>(&node)) {
    analysed::node::FirstAvailable payload;
    payload.name = label;
    payload.missing = candidates->list->missing;
    // One item is made per candidate in declared order, which decides the value that counts as
    // first. The first candidate that cannot be lowered refuses the whole derivation.
    for (const bound::Candidate& candidate : candidates->list->candidates) {
      QUELT_ASSIGN_OR_RETURN(auto item, candidate_item(tree, description, lowered, candidate));
      payload.items.push_back(std::move(item));
    }
    return make_node(analysed::NodeKind::FirstAvailable, std::move(label), std::move(payload), target);
  }
  if (const auto* flag = std::get_if<bound::Flag>(&node)) {
    QUELT_CHECK(flag->flag != nullptr, "a bound flag holds its predicate");
    QUELT_ASSIGN_OR_RETURN(std::vector<analysed::Reference> references,
                           flag_references(tree, description, flag->flag->references));
    QUELT_ASSIGN_OR_RETURN(references, donor_references(tree, std::move(references)));
    analysed::node::Flag payload;
    payload.predicate = make_predicate(flag->flag->condition, flag->flag->path, std::move(references));
    payload.path = flag->flag->path;
    // The engine evaluates the condition with its names bound in name order
    // and answers the declared true, false and missing values.
    std::vector<FlagBinding> bindings;
    bindings.reserve(flag->flag->references.size());
    for (const binder::FlagReference& reference : flag->flag->references) {
      // The bindings identify values by name, and the 0 is the same for each of them, so it says
      // nothing about where a value is read. The actual reads are the references held by the
      // predicate.
      bindings.push_back(FlagBinding{reference.name, BoundReference{BoundReadKind::Column, reference.name, 0}});
    }
    QUELT_CHECK(flag->flag->condition != nullptr, "a bound flag holds its condition");
    auto values = new_flag_node(*flag->flag->condition, std::move(bindings), flag->flag->true_value,
                                flag->flag->false_value, flag->flag->missing);
    // The engine's own error is replaced by a refusal that carries the position, so it can be
    // placed like the others.
    if (!values) return std::unexpected(unsupported_at("flag whose values the engine cannot take", position));
    payload.values = std::make_shared<const ColumnFlagNode>(std::move(*values));
    return make_node(analysed::NodeKind::Flag, std::move(label), std::move(payload), target);
  }
  if (const auto* call = std::get_if<bound::Call>(&node)) {
    QUELT_CHECK(call->call != nullptr, "a bound call holds its assembled call");
    // Calls are the only form that uses `root`: it lets a mapping convert its substitutes when it
    // is the column's whole derivation, but not when it is an operand or the result of a case arm.
    return lower_call(tree, lowered, *call->call, std::move(label), target, root);
  }
  if (const auto* aggregate = std::get_if<bound::Aggregate>(&node)) {
    return lower_aggregate(tree, description, aggregate->aggregate, std::move(label), target);
  }
  if (const auto* source = std::get_if<bound::Source>(&node)) {
    QUELT_CHECK(source->read != nullptr, "a bound source holds its read");
    return lower_source_read(tree, description, *source->read, std::move(label), target);
  }
  if (const auto* odm = std::get_if<bound::Odm>(&node)) {
    QUELT_CHECK(odm->read != nullptr, "a bound ODM node holds its read");
    // The read lives inside the derivation tree, so it is passed on as a pointer that owns the
    // tree's root.
    return lower_odm_read(tree, description, share_inside(tree, odm->read.get()), std::move(label),
                          target);
  }
  if (const auto* external = std::get_if<bound::External>(&node)) {
    if (external->binding.kind == binder::ExternalKind::Window) {
      return lower_bound_window(tree, description, external->binding, std::move(label), target);
    }
    if (external->binding.kind == binder::ExternalKind::ProjectCall) {
      return lower_project_call(tree, description, external->binding, std::move(label), target);
    }
    return std::unexpected(unsupported_at("external binding outside the plan", position));
  }
  if (const auto* named = std::get_if<bound::NamedValue>(&node)) {
    // Only a plain read of the driver's own field has a plan form here; a
    // read through a filter or range of the entry has none yet.
    const std::optional<std::uint64_t> field = driver_field_of_entry(tree, description, named->entry);
    if (field.has_value() && !named->filter && !named->range) {
      return make_node(analysed::NodeKind::SourceFieldRead, std::move(label),
                       analysed::node::SourceFieldRead{*field}, target);
    }
    return std::unexpected(unsupported_at("named value outside the plan", position));
  }
  if (std::holds_alternative<bound::NameText>(node)) {
    return std::unexpected(unsupported_at("named value outside the plan", position));
  }
  // A description is made only when every derivation bound.
  internal_error("an unbound derivation in a dataset description");
}

// The entry of the substitute the derivation of `column` of a nested
// declaration declares for a value its type cannot hold, if it declares
// one; its handler is named after the declaring entry.
std::optional<std::uint64_t> nested_substitute(std::span<const UnconvertibleSubstitute> substitutes,
                                               std::uint64_t column,
                                               analysed::AnalyzedDeclaration& nested) {
  // The first substitute declared for the column is used. Finding none is a normal outcome and
  // leaves `nested` untouched.
  const auto declared = std::ranges::find(substitutes, column, &UnconvertibleSubstitute::column);
  if (declared == substitutes.end()) return std::nullopt;
  // Each successful call appends an entry, even for a column asked about before, so it should be
  // called once per derivation. With two entries present the new one gets index 2, and a declaring
  // path `columns.AGE` gives the handler `columns.AGE.unconvertible`.
  nested.unconvertible_entries.push_back(
      analysed::UnconvertibleEntry{declared->spec_path + ".unconvertible", declared->value});
  return nested.unconvertible_entries.size() - 1;
}

}  // namespace quelt::resolved::description_lowering
