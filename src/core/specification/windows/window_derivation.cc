/*
 * Lowers a window operation node of the specification tree into a WindowDerivation of owned names,
 * and later lists the names that record reads. bind_window_function drives the lowering and gives
 * up with nothing as soon as one part fails. Each helper appends the spec paths of the names it
 * lowers to one shared list: operands first, then groups, then order terms. collect_window_reads
 * rebuilds the names from the finished record in that same order and pairs them with the paths by
 * position alone, so a change of order on one side must be made on the other.
 */
#include "core/specification/windows/window_derivation.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <span>

#include "core/ast/ast_access.h"
#include "core/overloaded.h"

namespace quelt {

namespace {

// Both strings are copies, so a lowered name does not depend on the tree's lifetime.
struct LoweredName {
  std::string name;
  std::string path;
};

// The range check comes first because the calls below take the node id as an index into this tree.
// A node without name text gives nothing, which fails the whole lowering.
std::optional<LoweredName> lowered_name(const AstTree& tree, AstNodeId node) {
  if (node >= tree.nodes.size()) return std::nullopt;
  const std::optional<std::string_view> text = node_name_text(tree, node);
  if (!text) return std::nullopt;
  return LoweredName{std::string(*text), render_node_spec_path(tree, node)};
}

// The terms' variables as window terms, with their read paths appended.
bool lower_window_terms(const AstTree& tree, std::span<const OrderTerm> terms,
                        std::vector<WindowTerm>& lowered, std::vector<std::string>& paths) {
  for (const OrderTerm& term : terms) {
    std::optional<LoweredName> variable = lowered_name(tree, term.node);
    // Terms already appended stay in both lists; that is harmless because the callers then drop
    // the entire derivation.
    if (!variable) return false;
    lowered.push_back(WindowTerm{std::move(variable->name), term.descending, term.nulls});
    paths.push_back(std::move(variable->path));
  }
  return true;
}

// The operation with the read paths of its operands, in read order.
std::optional<WindowOperationForm> lower_window_operation_form(const AstTree& tree,
                                                               const ast::RowFunctionNode& window,
                                                               std::vector<std::string>& paths) {
  // The lowering lists the operand fields with `source` first; baseline_flag
  // also lists `reference`, and carries its `date` as the first order term.
  const auto operand = [&](std::size_t index) -> std::optional<LoweredName> {
    // A missing operand becomes an ordinary lowering failure instead of a read past the list.
    if (index >= window.operands.size()) return std::nullopt;
    return lowered_name(tree, window.operands[index]);
  };
  switch (window.kind) {
    case RowFunctionKind::RowNumber:
      return window_operation::RowNumber{};
    case RowFunctionKind::Rank:
      return window_operation::Rank{window.method};
    case RowFunctionKind::RowValue:
    case RowFunctionKind::Locf: {
      std::optional<LoweredName> source = operand(0);
      if (!source) return std::nullopt;
      paths.push_back(std::move(source->path));
      if (window.kind == RowFunctionKind::Locf) {
        return window_operation::Locf{std::move(source->name), window.include_current};
      }
      return window_operation::RowValue{std::move(source->name),
                                        window_offset_from_text(window.offset)};
    }
    case RowFunctionKind::BaselineFlag: {
      // This check guards both front() here and subspan(1) further down.
      if (window.order_by.empty()) return std::nullopt;
      std::optional<LoweredName> date = lowered_name(tree, window.order_by.front().node);
      std::optional<LoweredName> reference = operand(1);
      std::optional<LoweredName> source = operand(0);
      if (!date || !reference || !source) return std::nullopt;
      // The paths go in as date, reference, source, although the operand list has the source at 0
      // and the reference at 1. collect_window_reads inserts the names in this order.
      paths.push_back(std::move(date->path));
      paths.push_back(std::move(reference->path));
      paths.push_back(std::move(source->path));
      window_operation::BaselineFlag baseline{std::move(date->name), std::move(reference->name),
                                              std::move(source->name), window.inclusive, {}};
      // With order_by d, a, b the date is d and the eligible order is a, b; with d alone the
      // eligible order is empty.
      const std::span<const OrderTerm> eligible =
          std::span<const OrderTerm>(window.order_by).subspan(1);
      if (!lower_window_terms(tree, eligible, baseline.eligible_order, paths)) return std::nullopt;
      return baseline;
    }
  }
  // Reached only when the kind holds a value outside the cases above.
  return std::nullopt;
}

}  // namespace

// The code is not the variant's index: rank takes two codes, so row_value has index 2 but code 3.
WindowOperationCode WindowDerivation::code() const noexcept {
  return std::visit(
      Overloaded{
          [](const window_operation::RowNumber&) { return WindowOperationCode::RowNumber; },
          [](const window_operation::Rank& rank) {
            return rank.method == RankMethod::Dense ? WindowOperationCode::RankDense
                                                    : WindowOperationCode::RankCompetition;
          },
          [](const window_operation::RowValue&) { return WindowOperationCode::RowValue; },
          [](const window_operation::Locf&) { return WindowOperationCode::Locf; },
          [](const window_operation::BaselineFlag&) { return WindowOperationCode::BaselineFlag; },
      },
      operation);
}

std::string_view WindowDerivation::operation_name() const noexcept {
  // Indexed by the variant's position, so the names must follow the order of alternatives in
  // WindowOperationForm.
  static constexpr std::string_view kNames[] = {"row_number", "rank", "row_value", "locf",
                                                "baseline_flag"};
  return kNames[operation.index()];
}

// For example "+3" gives 3 and "-2" gives -2, while "12x" gives the largest value and a lone "-"
// the smallest.
std::int64_t window_offset_from_text(std::string_view text) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();
  const bool negative = text.starts_with('-');
  // from_chars reads a leading "-" but no "+".
  const std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  std::int64_t value = 0;
  const char* first = digits.data();
  const char* last = first + digits.size();
  const auto [end, error] = std::from_chars(first, last, value);
  // With the "+" stripped, "+-5" would otherwise read as -5; it counts as unreadable and gives the
  // largest value, since the text does not begin with "-".
  const bool signed_twice = text.starts_with('+') && digits.starts_with('-');
  // Both the error and the end position are needed: "12x" parses without error but stops early,
  // and an out-of-range number consumes all its digits yet reports an error.
  if (digits.empty() || error != std::errc() || end != last || signed_twice) {
    return negative ? kSmallest : kLargest;
  }
  return value;
}

std::optional<WindowDerivation> bind_window_function(const AstTree& tree, AstNodeId node) {
  if (node >= tree.nodes.size()) return std::nullopt;
  const auto* window = ast_node(tree, node).get_if<ast::RowFunctionNode>();
  if (window == nullptr) return std::nullopt;
  WindowDerivation lowered;
  std::optional<WindowOperationForm> operation =
      lower_window_operation_form(tree, *window, lowered.read_paths);
  if (!operation) return std::nullopt;
  lowered.operation = *std::move(operation);
  for (const AstNodeId group : window->group_by) {
    std::optional<LoweredName> variable = lowered_name(tree, group);
    if (!variable) return std::nullopt;
    lowered.group_by.push_back(std::move(variable->name));
    lowered.read_paths.push_back(std::move(variable->path));
  }
  // For baseline_flag the operation form has already consumed order_by as the date and eligible
  // order; lowering it again would add each path twice.
  if (window->kind != RowFunctionKind::BaselineFlag &&
      !lower_window_terms(tree, window->order_by, lowered.order_by, lowered.read_paths)) {
    return std::nullopt;
  }
  if (window->filter) {
    if (*window->filter >= tree.nodes.size()) return std::nullopt;
    const auto* filter = ast_node(tree, *window->filter).get_if<ast::ExpressionNode>();
    if (filter == nullptr) return std::nullopt;
    // The compile state is taken over without checking that it succeeded, and the filter adds no
    // entry to read_paths.
    lowered.filter = WindowFilter{filter->compiled, *window->filter};
  }
  lowered.spec_path = render_node_spec_path(tree, node);
  return lowered;
}

// The names are views into the window's strings, so the window must outlive the result and stay
// unmodified; the paths are copied. A row_value of x grouped by g and ordered by t yields x, g, t
// with paths 0, 1, 2.
std::vector<WindowRead> collect_window_reads(const WindowDerivation& window) {
  std::vector<std::string_view> names;
  if (const auto* row_value = std::get_if<window_operation::RowValue>(&window.operation)) {
    names.push_back(row_value->source);
  } else if (const auto* locf = std::get_if<window_operation::Locf>(&window.operation)) {
    names.push_back(locf->source);
  } else if (const auto* baseline =
                 std::get_if<window_operation::BaselineFlag>(&window.operation)) {
    names.insert(names.end(), {baseline->date, baseline->reference, baseline->source});
    for (const WindowTerm& term : baseline->eligible_order) names.push_back(term.variable);
  }
  names.insert(names.end(), window.group_by.begin(), window.group_by.end());
  for (const WindowTerm& term : window.order_by) names.push_back(term.variable);
  std::vector<WindowRead> reads;
  const std::size_t count = std::min(names.size(), window.read_paths.size());
  reads.reserve(count);
  for (std::size_t read_idx = 0; read_idx < count; ++read_idx) {
    reads.push_back(WindowRead{names[read_idx], window.read_paths[read_idx]});
  }
  return reads;
}

}  // namespace quelt
