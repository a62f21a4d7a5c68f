/*
 * Lowers the parts of a specification that choose rows: source references, between ranges, match
 * keys and window operations. Fields are read from the document through the context, and the
 * resulting nodes are appended to the tree of the same context. Source references and window
 * operations settle what can make them fail, then reserve a placeholder node, lower their children
 * and put the finished node in the reserved place, so the parent's id is taken before those of its
 * children. A failure is an empty optional; ranges and match keys have no failure result and fill
 * gaps with placeholders or leave them out.
 */
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/document/document.h"
#include "core/front_end/lowering/derivation_lowering.h"
#include "core/front_end/lowering/expression_lowering.h"
#include "core/front_end/lowering/field_readers.h"
#include "core/front_end/lowering/lowering_context.h"
#include "core/front_end/lowering/operation_options.h"

namespace quelt {

namespace {

// A window operation's argument field: the date field of baseline_flag
// becomes the first order term instead of an operand.
struct WindowField {
  std::string_view key;
  bool date = false;
};

// The order here is the order of the operands, with the date field left out of the count:
// baseline_flag gets source as operand 0 and reference as operand 1. An empty list means that
// lower_window_operation has no argument to demand, as for rank and row_number.
std::vector<WindowField> window_fields(DerivationKind kind) {
  switch (kind) {
    case DerivationKind::RowValue:
    case DerivationKind::Locf:
      return {{"source"}};
    case DerivationKind::BaselineFlag:
      // The source field comes first; the others keep their table order.
      return {{"source"}, {"date", true}, {"reference"}};
    // The switch has no default, so a compiler that warns about unhandled enumerators points here
    // when a kind is added. A new window operation with arguments must not join this group, or its
    // fields would not be lowered.
    case DerivationKind::Source:
    case DerivationKind::FirstAvailable:
    case DerivationKind::Case:
    case DerivationKind::Flag:
    case DerivationKind::RowNumber:
    case DerivationKind::Rank:
    case DerivationKind::Aggregate:
    case DerivationKind::Odm:
    case DerivationKind::Function:
    case DerivationKind::None:
      QUELT_DERIVATION_KIND_CALL_CASES
      return {};
  }
  return {};
}

// A kind that is no window operation comes out as RowNumber rather than as an error, so the caller
// has to pass a window kind.
RowFunctionKind window_kind(DerivationKind kind) {
  switch (kind) {
    case DerivationKind::Rank:
      return RowFunctionKind::Rank;
    case DerivationKind::RowValue:
      return RowFunctionKind::RowValue;
    case DerivationKind::Locf:
      return RowFunctionKind::Locf;
    case DerivationKind::BaselineFlag:
      return RowFunctionKind::BaselineFlag;
    case DerivationKind::Source:
    case DerivationKind::FirstAvailable:
    case DerivationKind::Case:
    case DerivationKind::Flag:
    case DerivationKind::RowNumber:
    case DerivationKind::Aggregate:
    case DerivationKind::Odm:
    case DerivationKind::Function:
    case DerivationKind::None:
      QUELT_DERIVATION_KIND_CALL_CASES
      return RowFunctionKind::RowNumber;
  }
  return RowFunctionKind::RowNumber;
}

// How a window's order_by begins against the date field: 2 not written, 1
// it begins with the date variable ascending, 0 anything else.
int order_begins_with_date(const LoweringContext& context, std::uint64_t window,
                           std::string_view date) {
  const std::optional<std::uint64_t> order = present_field(context, window, "order_by");
  if (!order) return 2;
  const auto items = document_node_items(context, *order);
  // An order_by that is no list, or an empty one, counts as written: it gives 0, not 2.
  if (!items || items->empty()) return 0;
  const std::uint64_t first = (*items)[0];
  // A term is either the variable's name itself or a mapping that holds it under `variable`.
  std::optional<std::string_view> variable = document_node_text(context, first);
  if (!variable) {
    if (const auto written = present_field(context, first, "variable")) {
      variable = document_node_text(context, *written);
    }
  }
  // An empty optional is unequal to every name, so a term without a readable variable ends here
  // too. With the date ADT, [ADT, ASEQ] gives 1, while [ASEQ, ADT] and [{variable: ADT, direction:
  // desc}] give 0.
  if (variable != date) return 0;
  return field_is_word(context, first, "direction", "desc") ? 0 : 1;
}

}  // namespace

// A name, or a mapping holding nothing but `variable`, becomes a plain variable; a mapping with
// further entries becomes a SourceNode. None is returned when the node has neither form or its
// variable is not text, and nothing has been appended by then.
std::optional<AstNodeId> lower_source_reference(LoweringContext& context, std::uint64_t node,
                                                const LocatedPath& location) {
  if (document_node_text(context, node)) return lower_variable_field(context, node, location);
  if (!is_mapping_node(context, node)) return std::nullopt;
  const std::optional<std::uint64_t> variable =
      lookup_mapping_value(context.document, node, "variable");
  if (!variable || !document_node_text(context, *variable)) return std::nullopt;
  // Entries are counted as written, whatever their keys, so a second entry of any kind leads to
  // the SourceNode form. The short form keeps the location of the whole mapping instead of
  // stepping into `variable`.
  if (read_document_node(context, node).entries().size() == 1) {
    return lower_variable_field(context, *variable, location);
  }
  // The node is built in a local value while the calls below append to the tree, and goes into the
  // reserved place last.
  const AstNodeId reserved = push_placeholder_node(context, "", location);
  ast::SourceNode source;
  source.value = lower_variable_field(
      context, *variable, push_field_location(context, location, "variable", *variable));
  if (const auto between = present_field(context, node, "between")) {
    source.between = lower_between_field(
        context, *between, push_field_location(context, location, "between", *between));
  }
  if (const auto filter = present_field(context, node, "filter")) {
    source.filter = lower_predicate_field(
        context, *filter, push_field_location(context, location, "filter", *filter));
  }
  source.order = decode_order_by_field(context, node, location);
  // The policy is stored as one byte, so its enumerators must stay within 0 to 255.
  source.keep = static_cast<std::uint8_t>(decode_keep_policy(context, node));
  source.absent = decode_optional_scalar_field(context, location, node, "absent");
  source.require_match = decode_bool_field(context, node, "require_match");
  // The names of the options in use are kept beside their values, because a decoded default can
  // look the same as a written value. `variable` is not listed, as it is required here.
  static constexpr std::array<std::string_view, 6> kDeclared = {
      "between", "filter", "order_by", "keep", "absent", "require_match"};
  for (const std::string_view key : collect_declared_keys(context, node, kDeclared)) {
    source.options.emplace_back(key);
  }
  replace_ast_node(context.tree, reserved, std::move(source));
  return reserved;
}

// Either bound may be missing and then keeps its default, but `value` always names a node: without
// the field it is a placeholder called "between".
BetweenRange lower_between_field(LoweringContext& context, std::uint64_t node,
                                 const LocatedPath& location) {
  BetweenRange range;
  range.location = location;
  if (const auto value = present_field(context, node, "value")) {
    range.value = lower_variable_field(context, *value,
                                       push_field_location(context, location, "value", *value));
  } else {
    range.value = push_placeholder_node(context, "between", location);
  }
  if (const auto lower = present_field(context, node, "lower")) {
    range.lower = lower_variable_field(context, *lower,
                                       push_field_location(context, location, "lower", *lower));
  }
  if (const auto upper = present_field(context, node, "upper")) {
    range.upper = lower_variable_field(context, *upper,
                                       push_field_location(context, location, "upper", *upper));
  }
  return range;
}

// A mapping gives Terms with one pair per entry, a list gives Names with one column per item: {A:
// X} pairs the name A with the lowered X, [A, B] gives the columns A and B. Any other node gives
// Names with no columns.
MatchKey lower_match_key(LoweringContext& context, std::uint64_t node,
                         const LocatedPath& location) {
  MatchKey key;
  key.location = location;
  key.selector = KeySelector::Names;
  const DocumentNode& found = read_document_node(context, node);
  if (found.kind() == DocumentNodeKind::Mapping) {
    key.selector = KeySelector::Terms;
    for (const MappingEntry& entry : found.entries()) {
      const auto name = document_node_text(context, entry.key);
      // An entry whose key is not text is dropped without a trace in the result.
      if (!name) continue;
      const LocatedPath at = push_text_location(context, location, std::string(*name), entry.value);
      key.pairs.push_back(MatchPair{LocatedText{std::string(*name), at.path, at.position},
                                    lower_derivation(context, entry.value, at, true)});
    }
  } else if (const auto items = document_node_items(context, node)) {
    // The index counts skipped items as well, so a location agrees with the document: in [A, [X],
    // B] the column B is at index 2, though it is the second one kept.
    for (std::size_t index = 0; index < items->size(); ++index) {
      const std::uint64_t item = (*items)[index];
      const auto text = document_node_text(context, item);
      if (!text) continue;
      const LocatedPath at = push_position_location(context, location, index, item);
      key.columns.push_back(LocatedText{std::string(*text), at.path, at.position});
    }
  }
  return key;
}

// Every return of none comes before the placeholder is reserved; from there on the function has to
// reach replace_ast_node, or an empty placeholder would stay in the tree.
std::optional<AstNodeId> lower_window_operation(LoweringContext& context, DerivationKind kind,
                                                std::uint64_t node, const LocatedPath& location) {
  // A window still written as the name of a declared window was not
  // replaced by the window it names; read as no window it would compute over
  // the whole dataset in stored order, so the operation is left unlowered
  // for the checks to report. This is decided before anything is appended.
  if (is_mapping_node(context, node)) {
    if (const auto window = present_field(context, node, "window")) {
      if (!is_mapping_node(context, *window)) return std::nullopt;
    }
  }
  ast::RowFunctionNode window;
  window.kind = window_kind(kind);
  if (!lower_window_options(OptionReader{context, node, location, kind}, window)) {
    return std::nullopt;
  }
  const std::vector<WindowField> fields = window_fields(kind);
  // Runs parallel to `fields`: values[i] is the node written for fields[i].
  std::vector<std::uint64_t> values;
  for (const WindowField& field : fields) {
    // A node that is no mapping fails here if the kind has argument fields, and passes if it has
    // none because the loop does not run. An argument must be plain text; a nested expression is
    // refused.
    const std::optional<std::uint64_t> value =
        is_mapping_node(context, node) ? lookup_mapping_value(context.document, node, field.key)
                                       : std::nullopt;
    if (!value || !document_node_text(context, *value)) return std::nullopt;
    values.push_back(*value);
  }

  const AstNodeId reserved = push_placeholder_node(context, "", location);
  // The date is held back from the operands, because it is lowered into an order term after any
  // group_by.
  std::optional<std::pair<LocatedPath, std::uint64_t>> date;
  for (std::size_t index = 0; index < fields.size(); ++index) {
    const LocatedPath at = push_field_location(context, location, fields[index].key, values[index]);
    if (fields[index].date) {
      date.emplace(at, values[index]);
    } else {
      window.operands.push_back(lower_variable_field(context, values[index], at));
    }
  }
  const std::optional<std::uint64_t> written =
      is_mapping_node(context, node) ? present_field(context, node, "window") : std::nullopt;

  // Without a window, baseline_flag is still ordered by its date, and the other kinds keep an
  // empty order_by.
  if (!written) {
    if (date) {
      window.order_by.push_back(OrderTerm{lower_variable_field(context, date->second, date->first),
                                          date->first, NullsPlacement::Unspecified, false});
    }
    replace_ast_node(context.tree, reserved, std::move(window));
    return reserved;
  }
  const LocatedPath at = push_field_location(context, location, "window", *written);
  if (const auto group_by = present_field(context, *written, "group_by")) {
    window.group_by = lower_variable_list(
        context, *group_by, push_field_location(context, at, "group_by", *group_by));
  }
  int begins = 2;
  if (date) {
    // The date passed the text check in the loop over the fields, so its text can be dereferenced.
    begins =
        order_begins_with_date(context, *written, *document_node_text(context, date->second));
    window.order_by.push_back(OrderTerm{lower_variable_field(context, date->second, date->first),
                                        date->first, NullsPlacement::Unspecified, false});
    if (begins == 1) {
      // A result of 1 is only given when order_by is present, which is why the field is
      // dereferenced without a check.
      const std::uint64_t order = *present_field(context, *written, "order_by");
      const LocatedPath order_at = push_field_location(context, at, "order_by", order);
      for (OrderTerm& term : lower_order_terms(context, order, order_at, true)) {
        window.order_by.push_back(term);
      }
    }
  } else {
    window.order_by = decode_order_by_field(context, *written, at);
  }
  if (const auto filter = present_field(context, *written, "filter")) {
    window.filter = lower_predicate_field(context, *filter,
                                          push_field_location(context, at, "filter", *filter));
  }
  // A written order that does not start with the ascending date cannot replace the date order, so
  // it is kept as tie_break. With the date ADT, order_by [ASEQ] leaves order_by at ADT and puts
  // ASEQ into tie_break, while [ADT, ASEQ] goes into order_by and leaves tie_break alone.
  if (kind == DerivationKind::BaselineFlag && begins != 1) {
    window.tie_break = decode_order_by_field(context, *written, at);
  }
  replace_ast_node(context.tree, reserved, std::move(window));
  return reserved;
}

}  // namespace quelt
