/*
 * Finds the names a row template reads and reports those that lead to a source over completed
 * rows, which are not available while rows are being built. A stack of tasks walks the start
 * nodes: visiting a node yields names to check at one spec path, or further nodes to visit. Each
 * name then goes to check_read_phase, which follows it from source to source. The filter is
 * handled last and without the walk.
 */
#include "core/specification/rows/prior_template_reads.h"

#include <algorithm>
#include <set>
#include <string>
#include <variant>

#include "core/ast/ast_access.h"
#include "core/ast/subtree_check.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/rows/row_section.h"

namespace quelt::rows {
namespace {

// A node still to visit, or names read at one spec path.
struct PriorReadVisit {
  AstNodeId node = 0;
};
struct PriorReadNames {
  std::vector<std::string> names;
  std::string path;
};
using PriorReadTask = std::variant<PriorReadVisit, PriorReadNames>;

Diagnostic self_phase_diagnostic(std::vector<std::string> paths, std::string_view identifier) {
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::IntermediateSelfPhaseBoundary;
  diagnostic.spec_paths = std::move(paths);
  diagnostic.with("identifier", json_string_value(identifier));
  diagnostic.with("available_phase",
                  json_string_value(phase_word_text(PhaseWord::CompletedPriorRowTemplate)));
  diagnostic.with("required_phase", json_string_value(phase_word_text(PhaseWord::RowConstruction)));
  return diagnostic;
}

// The name a list element reads directly: a bare name node, or a source
// node reading one.
std::optional<std::string> element_name(const AstTree& tree, AstNodeId id) {
  if (const std::optional<std::string_view> text = node_name_text(tree, id)) {
    return std::string(*text);
  }
  if (const auto* source = ast_node(tree, id).get_if<ast::SourceNode>()) {
    if (const std::optional<std::string_view> text = node_name_text(tree, source->value)) {
      return std::string(*text);
    }
  }
  return std::nullopt;
}

// The tasks of one node, in document order.
std::expected<std::vector<PriorReadTask>, SpecError> prior_read_tasks(const AstTree& tree,
                                                                      AstNodeId id,
                                                                      bool include_functions) {
  std::vector<PriorReadTask> tasks;
  const AstNode& node = ast_node(tree, id);
  if (const auto* entries = node.get_if<ast::CaseNode>()) {
    for (const CaseEntry& entry : entries->entries) {
      // The names of a condition come before the value of the same entry and are reported at the
      // condition's path. An entry without a condition, or whose condition is no expression node,
      // adds only its value.
      if (entry.condition) {
        if (const auto* condition =
                ast_node(tree, *entry.condition).get_if<ast::ExpressionNode>()) {
          tasks.emplace_back(
              PriorReadNames{condition->names, render_node_spec_path(tree, *entry.condition)});
        }
      }
      tasks.emplace_back(PriorReadVisit{entry.value});
    }
    return tasks;
  }
  if (const auto* list = node.get_if<ast::FirstAvailableNode>()) {
    for (const AstNodeId element : list->sources) {
      // A plain name is reported at the path of its own element, which is more exact than the path
      // of the whole list.
      if (std::optional<std::string> name = element_name(tree, element)) {
        tasks.emplace_back(
            PriorReadNames{{std::move(*name)}, render_node_spec_path(tree, element)});
      } else {
        tasks.emplace_back(PriorReadVisit{element});
      }
    }
    return tasks;
  }
  // Only these two operations are split by argument. Other calls go on to the general collection
  // below.
  if (const auto* call = node.get_if<ast::CallNode>();
      call != nullptr &&
      (call->operation == CallOperation::Greatest || call->operation == CallOperation::Least)) {
    for (const TaggedNodeId& argument : call->arguments) {
      if (const std::optional<std::string_view> text = node_name_text(tree, argument.id)) {
        tasks.emplace_back(
            PriorReadNames{{std::string(*text)}, render_node_spec_path(tree, argument.id)});
      } else {
        tasks.emplace_back(PriorReadVisit{argument.id});
      }
    }
    return tasks;
  }
  // Collects the references under the node in one go and reports them at the node's path. It adds
  // no visits, so the walk does not descend further here.
  std::expected<std::vector<std::string>, SpecError> names =
      collect_expression_references(tree, id, true, true, include_functions);
  if (!names) return std::unexpected(std::move(names.error()));
  if (!names->empty()) {
    tasks.emplace_back(PriorReadNames{std::move(*names), render_node_spec_path(tree, id)});
  }
  return tasks;
}

}  // namespace

// Follows a name through the "between" values of the sources it reaches. If "a.x" reads source a,
// whose between value is "b.y", and b reads completed rows, the issue has the identifier "b.y" and
// two paths: the given one, then that of a followed by ".between.value".
void check_read_phase(std::span<const binder::DeclaredSource> sources, std::string_view name,
                      std::string_view path, std::vector<RowIssue>& issues) {
  std::vector<std::string> paths{std::string(path)};
  std::set<std::size_t> visited;
  std::string current(name);
  while (true) {
    const std::optional<binder::SourcePrefix> prefix =
        binder::resolve_source_prefix(sources, current);
    // A name that belongs to no declared source ends the chain with nothing to report.
    if (!prefix || prefix->source >= sources.size()) return;
    const binder::DeclaredSource& source = sources[prefix->source];
    if (source.reads == binder::DeclaredSource::Reads::CompletedRows) {
      issues.emplace_back(self_phase_diagnostic(std::move(paths), current));
      return;
    }
    if (!source.between_value) return;
    // Sources may refer to each other in a circle. Meeting one a second time ends the loop without
    // an issue, where it would otherwise never end.
    if (!visited.insert(prefix->source).second) return;
    paths.push_back(source.path + ".between.value");
    current = *source.between_value;
  }
}

std::expected<void, SpecError> check_prior_row_template_reads(
    const AstTree& tree, std::span<const AstNodeId> starts, std::optional<AstNodeId> filter,
    bool include_functions, std::span<const binder::DeclaredSource> sources,
    std::vector<RowIssue>& issues) {
  std::vector<PriorReadTask> stack;
  // Pushed in reverse, since the stack hands back the last entry first and the starts should be
  // checked in the order given.
  for (auto start = starts.rbegin(); start != starts.rend(); ++start) {
    stack.emplace_back(PriorReadVisit{*start});
  }
  while (!stack.empty()) {
    PriorReadTask task = std::move(stack.back());
    stack.pop_back();
    if (const auto* read = std::get_if<PriorReadNames>(&task)) {
      for (const std::string& name : read->names)
        check_read_phase(sources, name, read->path, issues);
      continue;
    }
    std::expected<std::vector<PriorReadTask>, SpecError> tasks =
        prior_read_tasks(tree, std::get<PriorReadVisit>(task).node, include_functions);
    // Issues found before the error stay in the caller's list.
    if (!tasks) return std::unexpected(std::move(tasks.error()));
    // Reversed for the same reason, so that a node's tasks are finished in document order before
    // its next sibling is reached.
    for (auto child = tasks->rbegin(); child != tasks->rend(); ++child) {
      stack.push_back(std::move(*child));
    }
  }
  if (!filter) return {};
  std::expected<std::vector<std::string>, SpecError> names =
      collect_expression_references(tree, *filter, true, true, include_functions);
  if (!names) return std::unexpected(std::move(names.error()));
  const std::string path = render_node_spec_path(tree, *filter);
  // A name repeated in the filter is checked once. The walk above has no such set, so a name read
  // at several paths is reported at each.
  std::set<std::string, std::less<>> checked;
  for (const std::string& name : *names) {
    if (checked.insert(name).second) check_read_phase(sources, name, path, issues);
  }
  return {};
}

}  // namespace quelt::rows
