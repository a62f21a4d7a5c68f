/*
 * Writes a resolved plan as plain text, one record a line, so that two builds can be compared as
 * strings. Small helpers turn ranges, reads, operands, groupings, intermediates and windows into
 * fragments, and the two dump functions at the end string these together. Records refer to each
 * other by number, and most enum values print as their integer codes, so renumbering an enum
 * changes the text even when the plan means the same. Optional parts mostly print a placeholder
 * such as "-", which keeps the fields of a line in place. The code only reads the plan and keeps
 * no state between calls.
 */
#include "support/plan_dump.h"

#include <array>
#include <sstream>

#include <fmt/format.h>

#include "core/dataset/check_kind.h"
#include "core/dataset/resolved/resolved_plan.h"

namespace quelt::testing {

namespace {

using resolved::U32Range;

// Prints a half-open range: first 2 and end 5 give "[2,5)", which covers 2, 3 and 4. An empty
// range still shows where it sits, as in "[4,4)".
std::string range_text(U32Range range) {
  return fmt::format("[{},{})", range.first, range.end);
}

// The order flags as the declaration packs them: descending 1, missing first 256.
unsigned sort_order_code(const SortOrder& order) {
  // The two flags use separate bits, so each combination has its own code: 0, 1, 256, or 257 for
  // descending with missing first.
  return (order.descending ? 1u : 0u) | (order.missing_first ? 0x100u : 0u);
}

// Indexed by the numeric value of a node's kind, so the entries must stay in the order of the
// enumerators. Positions 27, 28 and 29 are three distinct kinds that all print as "join". A new
// kind needs an entry here and a larger array size, because the lookup is bounds-checked and
// throws past index 32.
constexpr std::array<std::string_view, 33> kNodeKindNames{"literal",
                                                          "source_field",
                                                          "column",
                                                          "record",
                                                          "formula",
                                                          "flag",
                                                          "case",
                                                          "predicate",
                                                          "mapping",
                                                          "rounding",
                                                          "imputation",
                                                          "temporal",
                                                          "extreme",
                                                          "template",
                                                          "extraction",
                                                          "replacement",
                                                          "case_text",
                                                          "padding",
                                                          "substring",
                                                          "length",
                                                          "decimal",
                                                          "binding",
                                                          "first_available",
                                                          "call",
                                                          "window",
                                                          "window_local",
                                                          "intermediate",
                                                          "join",
                                                          "join",
                                                          "join",
                                                          "aggregate",
                                                          "odm",
                                                          "derivation"};

// Tries the two alternatives without positions first; what remains must be the vector, or std::get
// throws. An empty vector prints "[]", which stays distinct from "none".
std::string grouping_text(const resolved::Grouping& grouping) {
  if (std::holds_alternative<std::monostate>(grouping)) return "none";
  if (std::holds_alternative<resolved::KeyGrainGrouping>(grouping)) return "key_grain";
  std::string text = "[";
  for (const std::uint32_t position : std::get<std::vector<std::uint32_t>>(grouping)) {
    // The opening bracket already counts as one character, so a size above 1 means an entry has
    // been written and a comma is due. Positions 0 and 2 become "[0,2]".
    if (text.size() > 1) text += ',';
    text += std::to_string(position);
  }
  return text + "]";
}

// Each read prints as kind:first, with the kind as its number, and the reads are separated by
// spaces. An empty span gives "[]".
std::string reads_text(std::span<const resolved::PlanRead> reads) {
  std::string text = "[";
  for (const resolved::PlanRead& read : reads) {
    if (text.size() > 1) text += ' ';
    text += std::to_string(static_cast<int>(read.kind)) + ":" + std::to_string(read.first);
    // Only value and field reads print their second number, as in kind:4/7. For other kinds the
    // text stops after the first number, so a difference in their second does not show in the
    // dump.
    if (read.kind == resolved::kValueRead || read.kind == resolved::kFieldRead) {
      text.append("/").append(std::to_string(read.second));
    }
  }
  return text + "]";
}

// The tag decides which member of the operand is read. Every tag handled here ends with "@" and
// the key position, while any other tag returns a bare "-" with no position.
std::string operand_text(const resolved::MatchOperand& operand) {
  std::string text;
  switch (operand.tag) {
    case resolved::MatchOperandTag::Literal:
      // Quotes keep a string apart from a number: the text 5 prints as lit:'5' and the integer 5
      // as lit:5. For other alternatives the variant index is printed instead of the value.
      if (const auto* value = std::get_if<std::string>(&operand.literal)) {
        text = "lit:'" + *value + "'";
      } else if (const auto* number = std::get_if<std::int64_t>(&operand.literal)) {
        text = "lit:" + std::to_string(*number);
      } else {
        text = "lit:" + std::to_string(operand.literal.index());
      }
      break;
    case resolved::MatchOperandTag::Column:
    case resolved::MatchOperandTag::DataColumn:
      // Both column tags share this form, so the tag's number goes right after "col" to tell them
      // apart; the column kind and the column follow.
      text = "col" + std::to_string(static_cast<int>(operand.tag)) + ":" +
             std::to_string(static_cast<int>(operand.column_kind)) + ":" +
             std::to_string(operand.column);
      break;
    case resolved::MatchOperandTag::Expression:
      text = "expr:" + std::to_string(operand.node);
      break;
    case resolved::MatchOperandTag::Marker:
      text = "marker";
      break;
    default:
      return "-";
  }
  return text + "@" + std::to_string(operand.key_position);
}

// Zero is a real value and prints as "0"; only an empty optional prints "-".
std::string optional_text(const std::optional<std::uint32_t>& value) {
  return value.has_value() ? std::to_string(*value) : "-";
}

// Builds the whole line without its newline, which the caller adds. Nested parts that are absent
// print "-" or "yes"/"-", so the labels after them still appear in the same order.
std::string intermediate_text(std::uint32_t id, const resolved::PlanIntermediate& entry) {
  std::ostringstream out;
  out << "intermediate " << id << ' ' << (entry.name ? *entry.name : "-") << " origin "
      << static_cast<int>(entry.origin) << " region " << entry.region << " source "
      << static_cast<int>(entry.source_kind);
  // The source id is printed only when the intermediate is read from a source; for the other kinds
  // the number of the source kind stands alone.
  if (entry.source_kind == resolved::IntermediateSource::Source) out << ":" << entry.source_id;
  out << " position " << entry.position << " key [";
  for (std::size_t i = 0; i < entry.key_operands.size(); ++i) {
    out << (i ? " " : "") << operand_text(entry.key_operands[i]);
  }
  out << "] nearest " << operand_text(entry.nearest) << " current "
      << reads_text(entry.current_reads) << " columns [";
  for (std::size_t i = 0; i < entry.columns.size(); ++i) {
    out << (i ? "," : "") << entry.columns[i].value;
  }
  out << "] range ";
  if (entry.range.has_value()) {
    // The range holds a single read, so it is viewed as a span of length one to reuse the list
    // form. Bounds 3 and none print as "3..-@" followed by the bracketed read.
    out << optional_text(entry.range->lower) << ".." << optional_text(entry.range->upper) << "@"
        << reads_text(std::span(&entry.range->value, 1));
  } else {
    out << '-';
  }
  out << " selection ";
  if (entry.selection.has_value()) {
    out << '[';
    for (std::size_t i = 0; i < entry.selection->order_terms.size(); ++i) {
      const resolved::FieldOrderTerm& term = entry.selection->order_terms[i];
      out << (i ? " " : "") << term.field << ":" << sort_order_code(term.order);
    }
    out << "]/" << static_cast<int>(entry.selection->keep);
  } else {
    out << '-';
  }
  // Of the absent part only its presence is shown, so changes inside it leave this text alone. The
  // braces in int{...} print the flag as a number, since a stream writes a char-sized integer as a
  // character, and they reject a narrowing conversion at compile time.
  out << " absent " << (entry.absent.has_value() ? "yes" : "-") << " filter "
      << optional_text(entry.donor_filter) << " derivations "
      << optional_text(entry.derivation_region) << " pair " << optional_text(entry.pair_region)
      << " flag " << int{entry.operand_flag} << " bound " << (entry.bound ? "yes" : "-");
  return out.str();
}

// Also one line without its newline. Each order term is its read in brackets, then the descending
// flag and the number of its nulls setting, joined by colons.
std::string window_text(std::uint32_t index, const resolved::WindowSlot& slot) {
  std::ostringstream out;
  out << "window " << index << ' ' << (slot.name ? *slot.name : "-") << " region " << slot.region
      << " function " << static_cast<int>(slot.function) << " flag " << int{slot.flag} << " offset "
      << slot.offset << " partition " << reads_text(slot.partition) << " order [";
  for (std::size_t i = 0; i < slot.order.size(); ++i) {
    out << (i ? " " : "") << reads_text(std::span(&slot.order[i].read, 1)) << ":"
        << int{slot.order[i].descending} << ":" << static_cast<int>(slot.order[i].nulls);
  }
  out << "] operands " << reads_text(slot.operands) << " filter " << optional_text(slot.filter);
  return out.str();
}

}  // namespace

// Walks each table of the plan from 0 upwards, so the id on a line is the entry's position in its
// table and can be used to look up the numbers that other lines mention. The sections come in a
// fixed order, which is part of the text a golden test compares.
std::string dump_resolved_plan(const resolved::ResolvedPlan& plan) {
  std::ostringstream out;
  for (std::uint32_t index = 0; index < plan.regions.size(); ++index) {
    const resolved::RegionEntry& region = plan.region(index);
    out << "region " << index << " sources " << range_text(region.sources) << " columns "
        << range_text(region.columns) << " templates " << range_text(region.templates)
        << " bindings " << range_text(region.bindings) << " intermediates "
        << range_text(region.intermediates) << " cells @" << region.cell_offset;
    if (region.parent.has_value()) out << " parent " << region.parent->value;
    out << " derived [";
    for (std::size_t i = 0; i < region.derived_columns.size(); ++i) {
      out << (i ? "," : "") << region.derived_columns[i].value;
    }
    out << "] handlers [";
    for (std::size_t i = 0; i < region.handler_ids.size(); ++i) {
      out << (i ? "," : "") << region.handler_ids[i];
    }
    out << "]\n";
  }
  for (std::uint32_t id = 0; id < plan.sources.size(); ++id) {
    const resolved::PlanSource& source = plan.source(id);
    out << "source " << id << ' ' << (source.name ? *source.name : "(own)") << " fields "
        << source.fields.size() << '\n';
  }
  for (std::uint32_t id = 0; id < plan.columns.size(); ++id) {
    const resolved::PlanColumn& column = plan.column(ColumnId{id});
    // An unset kind prints the fixed code 5. The column name is dereferenced without a test, so it
    // has to be set; source and template names may be unset and then print a placeholder.
    out << "column " << id << ' ' << *column.name << " kind "
        << (column.kind ? static_cast<int>(*column.kind) : 5) << " completion "
        << static_cast<int>(column.completion) << " bindings " << range_text(column.bindings)
        << '\n';
  }
  for (std::uint32_t id = 0; id < plan.templates.size(); ++id) {
    const resolved::TemplateEntry& entry = plan.row_template(TemplateId{id});
    out << "template " << id << " region " << entry.region << " source "
        << entry.scope.driver_source << " driver "
        << static_cast<std::uint32_t>(entry.scope.driver_kind);
    // The intermediate's id has a meaning only when an intermediate drives the template, so it is
    // left out otherwise. The filter node below is treated the same way and appears only when
    // there is a filter phase.
    if (entry.scope.driver_kind == resolved::TemplateDriver::Intermediate) {
      out << ":" << entry.scope.driver_intermediate;
    }
    out << " grouping " << grouping_text(entry.scope.grouping) << " filter "
        << int{entry.filter_phase};
    if (entry.filter_phase != resolved::kNoFilter) out << ":" << entry.filter_node;
    out << " name " << (entry.name ? *entry.name : "-") << " rows "
        << range_text(entry.row_bindings) << '\n';
  }
  for (std::uint32_t id = 0; id < plan.bindings.size(); ++id) {
    const resolved::BindingEntry& binding = plan.binding(BindingId{id});
    out << "binding " << id << " stage " << int(binding.stage) << " column " << binding.column.value
        << ' ' << *binding.column_name << " templates [";
    for (std::size_t i = 0; i < binding.templates.size(); ++i) {
      out << (i ? "," : "") << binding.templates[i].value;
    }
    // The origin is written as three numbers joined by colons: kind, position and derivation
    // position. "unconvertible" shows the binding's handler id, or "-" when it has none.
    out << "] origin " << binding.origin_kind << ":" << binding.origin_position << ":"
        << binding.derivation_position << " root " << binding.root_node << " source "
        << binding.scope.driver_source << " unconvertible "
        << (binding.handler ? std::to_string(*binding.handler) : "-") << '\n';
  }
  // All cells share one line in table order, so a cell's index is its place on the line. A cell
  // without a binding prints "-" and still takes up a place; leaving it out would shift the ones
  // after it.
  out << "cells";
  for (const resolved::PlanCell& cell : plan.cells) {
    out << ' ' << (cell.binding ? std::to_string(cell.binding->value) : "-");
  }
  out << '\n';
  for (std::uint32_t id = 0; id < plan.nodes.size(); ++id) {
    const resolved::ValueNode& node = plan.node(id);
    // Uses the checked at(), so a kind without a name throws instead of reading past the table.
    out << "node " << id << ' ' << kNodeKindNames.at(static_cast<std::size_t>(node.kind)) << " p"
        << static_cast<int>(node.payload) << " '" << node.label << "'";
    const auto kind_code = static_cast<std::uint32_t>(node.kind);
    // By the name table, codes 24 to 31 run from "window" to "odm", and only these print a
    // subject; "derivation", at 32, does not. The bounds are plain numbers and must move along
    // with the enumerators if kinds are added or reordered.
    if (kind_code >= 24 && kind_code <= 31) out << " subject " << node.subject;
    out << " reads " << reads_text(plan.node_reads(id))
        << " operands [";
    bool first = true;
    for (const NodeOperand& operand : plan.node_operands(id)) {
      out << (first ? "" : " ") << operand.node << ":" << int{operand.role} << ":"
          << int{operand.flag};
      first = false;
    }
    out << "] handlers [";
    first = true;
    for (const std::uint32_t handler : plan.node_handler_ids(id)) {
      out << (first ? "" : ",") << handler;
      first = false;
    }
    out << "]\n";
  }
  for (std::uint32_t id = 0; id < plan.intermediates.size(); ++id) {
    out << intermediate_text(id, plan.intermediate(id)) << '\n';
  }
  for (std::uint32_t index = 0; index < plan.windows.size(); ++index) {
    out << window_text(index, plan.window(index)) << '\n';
  }
  for (std::uint32_t id = 0; id < plan.handlers.size(); ++id) {
    const resolved::PlanHandler& handler = plan.handler(id);
    out << "handler " << id << ' ' << *handler.name << ' ' << handler_kind_word(handler.kind)
        << '\n';
  }
  for (std::uint32_t id = 0; id < plan.checks.size(); ++id) {
    const resolved::CheckEntry& check = plan.check(CheckId{id});
    out << "check " << id << ' ' << *check.name << " kind " << check_kind_info(check.kind).name
        << " origin " << int(check.origin) << ":" << check.origin_id << " position "
        << check.position << " warning " << (check.severity == CheckSeverity::Warning ? 1 : 0)
        << " reads " << reads_text(plan.check_reads(CheckId{id})) << " nodes [";
    for (std::size_t i = 0; i < check.predicate_nodes.size(); ++i) {
      out << (i ? "," : "") << check.predicate_nodes[i];
    }
    out << "]\n";
  }
  out << "keys";
  for (const ColumnId key : plan.output_keys) out << ' ' << key.value;
  // The newline in front of "order" ends the keys line. An order term on column 3, descending with
  // missing last, prints as "3:1". With no keys or terms the bare words remain.
  out << "\norder";
  for (const resolved::ColumnOrderTerm& term : plan.order_terms) {
    out << ' ' << term.column.value << ":" << sort_order_code(term.order);
  }
  out << '\n';
  return out.str();
}

// Lists the steps region by region, in the order region_steps returns them, so a change in
// scheduling shows up as moved lines. The checks follow once at the end, because they are held by
// the plan and not by a region.
std::string dump_plan_steps(const resolved::ResolvedPlan& plan) {
  std::ostringstream out;
  for (std::uint32_t region = 0; region < plan.regions.size(); ++region) {
    for (const resolved::PlanStep& step : plan.region_steps(region)) {
      out << region << ' ' << record_text(step.stage) << " kp=";
      // The largest 32-bit value stands for no key prefix and is printed as "-". A prefix of 0 is
      // a real one and prints as 0.
      if (step.key_prefix == 0xFFFFFFFFu) {
        out << '-';
      } else {
        out << step.key_prefix;
      }
      out << " reach=" << int{step.reach} << '/' << int{step.partition_reach}
          << " handler=" << static_cast<int>(step.handler_level) << (step.observed ? " observed" : "") << '\n';
    }
  }
  for (const resolved::CheckEntry& check : plan.checks) {
    // A check with a null name prints an empty string in place of the name.
    out << "check " << (check.name == nullptr ? std::string() : *check.name) << " @"
        << check.evaluation_step << '\n';
  }
  return out.str();
}

}  // namespace quelt::testing
