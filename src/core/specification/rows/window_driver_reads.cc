/*
 * Looks through a column derivation for window functions and reports the names they read through
 * an input that drives rows. Each window is bound first, then its reads are gathered with their
 * paths and tested one by one on the part before the first dot. Findings are appended to the
 * caller's list, while a window that cannot be bound ends the walk with a refusal.
 */
#include "core/specification/rows/window_driver_reads.h"

#include <algorithm>
#include <string_view>

#include "core/ast/ast_access.h"
#include "core/ast/ast_walk.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/specification/windows/window_derivation.h"

namespace quelt::rows {
namespace {

// A name a window reads, with the path of the element that reads it.
struct WindowNameRead {
  std::string name;
  std::string path;
};

// The filter's names come last and share one path, since they are taken from the filter expression
// as a whole. A filter node that is not an ExpressionNode adds no names.
std::vector<WindowNameRead> window_name_reads(const AstTree& tree, const WindowDerivation& window) {
  std::vector<WindowNameRead> reads;
  for (const WindowRead& read : collect_window_reads(window)) {
    reads.push_back(WindowNameRead{std::string(read.name), read.path});
  }
  if (window.filter) {
    const std::string path = window.spec_path + ".window.filter";
    if (const auto* filter = ast_node(tree, window.filter->node).get_if<ast::ExpressionNode>()) {
      for (const std::string& name : filter->names) reads.push_back(WindowNameRead{name, path});
    }
  }
  return reads;
}

// Only the text before the first dot counts, compared exactly: "A.B.C" has the qualifier "A". A
// name without a dot has no qualifier and never matches.
bool reads_driving_input(std::string_view name, std::span<const std::string> driving_inputs) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view qualifier = name.substr(0, dot);
  return std::ranges::any_of(driving_inputs,
                             [qualifier](const std::string& input) { return input == qualifier; });
}

}  // namespace

std::expected<void, SpecError> check_window_driver_reads(
    const AstTree& tree, AstNodeId node, std::span<const std::string> drivers,
    std::span<const std::string> driving_inputs, std::vector<Diagnostic>& diagnostics) {
  // Diagnostics appended for earlier windows stay in the caller's list when a later window ends
  // the check with a refusal.
  for (const AstNodeId id : collect_subtree_nodes(tree, node)) {
    if (ast_node(tree, id).get_if<ast::RowFunctionNode>() == nullptr) continue;
    const std::optional<WindowDerivation> window = bind_window_function(tree, id);
    if (!window) return std::unexpected(spec_refusal());
    // Tested after binding, so a window that does not bind is refused even with a single driver.
    if (drivers.size() < 2) continue;
    // Built once per window and copied into each of its diagnostics.
    const JsonValue driver_list = JsonValue::array(
        json_string_array_from_texts(std::vector<std::string>(drivers.begin(), drivers.end())));
    for (const WindowNameRead& read : window_name_reads(tree, *window)) {
      if (!reads_driving_input(read.name, driving_inputs)) continue;
      Diagnostic diagnostic =
          new_diagnostic_at_path(DiagnosticKind::WindowDriverReference, read.path);
      diagnostic.with("identifier", json_string_value(read.name));
      diagnostic.with("drivers", driver_list);
      diagnostic.with("operation", json_string_value(window->operation_name()));
      diagnostics.push_back(std::move(diagnostic));
    }
  }
  return {};
}

}  // namespace quelt::rows
