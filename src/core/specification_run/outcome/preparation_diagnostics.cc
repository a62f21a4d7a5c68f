/*
 * Projects a tree of preparation failures into a flat list of diagnostics, and locates limits at
 * the inputs they concern. The projection has two levels: source_failure_diagnostics accepts only
 * trees made up of read errors, and preparation_failure_diagnostics tries it on each node that
 * might qualify before turning to findings, row problems, groups and limits.
 * preparation_failures_diagnostics does the same for a list, first as a whole and then item by
 * item. Trees and contexts are borrowed by pointer and must outlive the call. A refusal discards
 * whatever was collected before it.
 */
#include "core/specification_run/outcome/preparation_diagnostics.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "core/ast/specification.h"
#include "core/internal_error.h"
#include "core/odm_source/odm_read_diagnostic.h"
#include "core/result.h"
#include "core/source_declaration/source_diagnostic.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "core/specification_run/preparation_failure.h"

namespace quelt {

namespace {

namespace pf = preparation_failure;

// Whether the one-pass read-error projection takes this node as it is.
bool read_error_node(const PreparationFailure& node) {
  // A tabular read error can also hold a reader budget instead of a decode error. That one is
  // turned down here, so that it ends up reported as a limit.
  if (const auto* read = std::get_if<pf::TabularReadError>(&node)) {
    return std::holds_alternative<SourceDecodeError>(read->error);
  }
  return std::holds_alternative<pf::RecordProblems>(node) ||
         std::holds_alternative<pf::FieldProblems>(node) ||
         std::holds_alternative<pf::OdmReadError>(node) ||
         std::holds_alternative<pf::Built>(node) || std::holds_alternative<pf::Group>(node);
}

// Whether the full projection first tries the node as a read error.
bool read_error_category(const PreparationFailure& node) {
  // Wider than read_error_node by the tabular errors that hold a reader budget: they are tried,
  // refused as NotProjected, and then reach the limit step.
  return std::holds_alternative<pf::TabularReadError>(node) || read_error_node(node);
}

// The nodes of one tree in document order, parents before children, each
// with the context of its nearest enclosing child. The walk keeps its own
// stack, so a deep tree costs no call depth.
template <class Visit>
bool walk_preparation_tree(const PreparationFailure& root, const SourceContext* context,
                           Visit&& visit) {
  struct Frame {
    const std::vector<PreparationChild>* children;
    std::size_t next;
  };
  // The root is visited with the caller's context, which may be null; each node below it gets the
  // context stored in its own child entry. A visitor that returns false ends the walk at once, and
  // the walk returns false.
  if (!visit(root, context)) return false;
  std::vector<Frame> stack;
  if (const auto* group = std::get_if<pf::Group>(&root)) stack.push_back({&group->children, 0});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.children->size()) {
      stack.pop_back();
      continue;
    }
    // The index advances before a nested group is pushed, because the push may move the stack's
    // storage and leave the frame reference dangling. The child reference stays valid, since it
    // points into the tree.
    const PreparationChild& child = (*frame.children)[frame.next++];
    if (!visit(child.failure, &child.context)) return false;
    if (const auto* group = std::get_if<pf::Group>(&child.failure)) {
      stack.push_back({&group->children, 0});
    }
  }
  return true;
}

// Appends the diagnostics of one node. Groups add nothing, as the walk visits their children
// separately. It relies on read_error_node having accepted the node.
void append_read_error_diagnostics(const PreparationFailure& node, const SourceContext* context,
                                   std::vector<Diagnostic>& out) {
  if (const auto* read = std::get_if<pf::TabularReadError>(&node)) {
    // std::get throws if the error holds a reader budget, so this line depends on the admission
    // pass having refused such nodes.
    out.push_back(source_read_error_diagnostic(std::get<SourceDecodeError>(read->error)));
  } else if (const auto* records = std::get_if<pf::RecordProblems>(&node)) {
    for (const SourceDecodeError& problem : records->problems) {
      out.push_back(source_read_error_diagnostic(problem));
    }
  } else if (const auto* fields = std::get_if<pf::FieldProblems>(&node)) {
    for (const SourceProblem& problem : fields->problems) {
      out.push_back(source_problem_diagnostic(problem));
    }
  } else if (const auto* odm = std::get_if<pf::OdmReadError>(&node)) {
    if (odm->failure.dataset || context == nullptr) {
      out.push_back(odm_read_error_diagnostic(odm->failure));
    } else {
      // The reader names no input; the context says which one it read for.
      OdmReadFailure located = odm->failure;
      located.dataset = context->dataset;
      out.push_back(odm_read_error_diagnostic(located));
    }
  } else if (const auto* built = std::get_if<pf::Built>(&node)) {
    out.push_back(built->diagnostic);
  }
}

std::string input_spec_path(std::string_view name) {
  std::string path = "input.";
  path += name;
  return path;
}

bool resource_in(std::string_view resource, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), resource) != names.end();
}

}  // namespace

PreparationDiagnostics source_failure_diagnostics(std::span<const ContextedFailure> failures) {
  // The trees are walked twice: the first pass only admits, the second only produces. A node of a
  // foreign kind in the last tree therefore refuses the call before any diagnostic is built.
  for (const ContextedFailure& item : failures) {
    bool admitted = walk_preparation_tree(
        *item.failure, item.context,
        [](const PreparationFailure& node, const SourceContext*) { return read_error_node(node); });
    if (!admitted) return std::unexpected(ProjectionRefusal::NotProjected);
  }
  for (const ContextedFailure& item : failures) {
    // Only the top of each tree can lack a context. A built diagnostic is already finished and a
    // group's children bring their own contexts, so these two may go without. As this follows the
    // admission pass, NotProjected wins when both refusals apply.
    if (item.context == nullptr && !std::holds_alternative<pf::Built>(*item.failure) &&
        !std::holds_alternative<pf::Group>(*item.failure)) {
      return std::unexpected(ProjectionRefusal::NeedsContext);
    }
  }
  std::vector<Diagnostic> diagnostics;
  for (const ContextedFailure& item : failures) {
    // The result of the walk can be ignored, since this visitor always returns true.
    walk_preparation_tree(*item.failure, item.context,
                          [&](const PreparationFailure& node, const SourceContext* context) {
                            append_read_error_diagnostics(node, context, diagnostics);
                            return true;
                          });
  }
  return diagnostics;
}

// Works through the tree with an explicit stack and keeps document order. For a group of A, a
// group of B and C, and D that has to be unfolded, D, the inner group and A are pushed; A pops
// first, then the inner group gives B and C, and D comes last.
PreparationDiagnostics preparation_failure_diagnostics(const PreparationFailure& failure,
                                                       const SourceContext* context) {
  std::vector<Diagnostic> diagnostics;
  std::vector<ContextedFailure> work{{&failure, context}};
  while (!work.empty()) {
    // Copied rather than referenced, because the entry is popped at once and later pushes reuse
    // the storage. The failure it points to belongs to the tree and stays put.
    ContextedFailure item = work.back();
    work.pop_back();
    const PreparationFailure& node = *item.failure;
    if (read_error_category(node)) {
      // A group made up only of read errors is finished in this one step. If any node in it is of
      // another kind, the attempt gives NotProjected and the group is unfolded below, where each
      // child is tried by itself.
      PreparationDiagnostics read = source_failure_diagnostics(std::span(&item, 1));
      if (read) {
        std::move(read->begin(), read->end(), std::back_inserter(diagnostics));
        continue;
      }
      if (read.error() == ProjectionRefusal::NeedsContext) return read;
    }
    // A specification error without findings does not stop here; it falls through to the limit
    // step, which refuses it.
    if (const auto* error = std::get_if<pf::SpecificationError>(&node);
        error != nullptr && error->findings) {
      std::vector<Diagnostic> findings = collect_preflight_diagnostics(*error->findings);
      std::move(findings.begin(), findings.end(), std::back_inserter(diagnostics));
      continue;
    }
    if (std::holds_alternative<pf::RowProblems>(node)) {
      // The dereference relies on expand_row_error_diagnostics always returning a list for row
      // problems.
      std::vector<Diagnostic> rows = *expand_row_error_diagnostics(node);
      std::move(rows.begin(), rows.end(), std::back_inserter(diagnostics));
      continue;
    }
    if (const auto* group = std::get_if<pf::Group>(&node)) {
      // Children are pushed last first, so that they pop in their order.
      for (auto child = group->children.rbegin(); child != group->children.rend(); ++child) {
        work.push_back({&child->failure, &child->context});
      }
      continue;
    }
    // The last resort: a node that carries no limit either has no diagnostic form, and the whole
    // projection is refused.
    std::optional<LimitRecord> limit = source_limit_of_failure(node, item.context);
    if (!limit) return std::unexpected(ProjectionRefusal::NotProjected);
    diagnostics.push_back(limit_failure_diagnostic(*limit, FailureStep::Ingest,
                                                   FailureCode::SourceLimit));
  }
  return diagnostics;
}

PreparationDiagnostics preparation_failures_diagnostics(
    std::span<const PreparationChild> failures) {
  std::vector<ContextedFailure> items;
  items.reserve(failures.size());
  for (const PreparationChild& child : failures) items.push_back({&child.failure, &child.context});
  // A list holding a decode error and a limit is refused here because of the limit. The loop below
  // then projects each entry fully and gives the decode error's diagnostic followed by the
  // limit's.
  PreparationDiagnostics whole = source_failure_diagnostics(items);
  if (whole || whole.error() != ProjectionRefusal::NotProjected) return whole;
  std::vector<Diagnostic> diagnostics;
  for (const PreparationChild& child : failures) {
    QUELT_ASSIGN_OR_RETURN(std::vector<Diagnostic> part,
                           preparation_failure_diagnostics(child.failure, &child.context));
    std::move(part.begin(), part.end(), std::back_inserter(diagnostics));
  }
  return diagnostics;
}

std::optional<LimitRecord> source_limit_of_failure(const PreparationFailure& failure,
                                                   const SourceContext* context) {
  // A limit node brings its own paths, so it is tested before the context is required. A reader
  // budget knows only its numbers and yields nothing without a context to name the input.
  if (const auto* limit = std::get_if<pf::Limit>(&failure)) return limit->record;
  const auto* read = std::get_if<pf::TabularReadError>(&failure);
  if (read == nullptr || context == nullptr) return std::nullopt;
  const auto* budget = std::get_if<SourceReadLimit>(&read->error);
  if (budget == nullptr) return std::nullopt;
  return LimitRecord{budget->resource, budget->limit, budget->actual,
                     {input_spec_path(context->dataset)}};
}

Diagnostic limit_failure_diagnostic(const LimitRecord& limit, FailureStep step,
                                    FailureCode code) {
  // The record's paths are passed on unchanged, so the limit has to be located before this call.
  return new_limit_failure_diagnostic(step, code, limit.resource, limit.limit, limit.actual,
                                      limit.spec_paths);
}

std::vector<Diagnostic> wrap_source_failure(const LimitRecord& limit, FailureStep step,
                                            FailureCode code) {
  std::vector<Diagnostic> diagnostics;
  diagnostics.push_back(limit_failure_diagnostic(limit, step, code));
  return diagnostics;
}

// Chooses the paths from the first source that applies: the position, then the record's own paths,
// then all the inputs. A resource outside the table list is refused before any of these is
// considered.
std::optional<LimitRecord> table_limit_failure(const TableLimitRecord& record,
                                               std::span<const InputDeclaration> inputs,
                                               std::uint64_t driving_input) {
  static constexpr std::array<std::string_view, 9> kTableResources = {
      "rows",         "cells",       "columns",      "sources",       "table_rows",
      "output_rows",  "table_cells", "output_cells", "output_columns"};
  static constexpr std::array<std::string_view, 4> kInputResources = {"rows", "cells", "columns",
                                                                      "sources"};
  if (!record.carries_limit || !resource_in(record.resource, kTableResources)) {
    return std::nullopt;
  }
  LimitRecord limit{record.resource, record.limit, record.actual, {}};
  // A position takes precedence over paths in the record, and one that fits no input refuses the
  // limit rather than falling back to them.
  if (record.source_position) {
    std::uint64_t position = *record.source_position;
    std::optional<std::uint64_t> input;
    if (position == 0) {
      if (driving_input < inputs.size()) input = driving_input;
    } else {
      // The other inputs in declaration order, the driving input skipped.
      std::uint64_t index = position - 1;
      if (index >= driving_input) ++index;
      if (index < inputs.size()) input = index;
    }
    if (!input) return std::nullopt;
    limit.spec_paths.push_back(input_spec_path(inputs[*input].name.text));
  } else if (!record.spec_paths.empty()) {
    limit.spec_paths = record.spec_paths;
  } else if (resource_in(record.resource, kInputResources)) {
    limit.spec_paths = input_spec_path_texts(inputs);
  }
  return limit;
}

std::optional<std::vector<Diagnostic>> expand_row_error_diagnostics(
    const PreparationFailure& failure) {
  // Row problems return their list even when it is empty. That differs from no value, which tells
  // the caller that the failure is of another kind.
  if (const auto* rows = std::get_if<pf::RowProblems>(&failure)) return rows->diagnostics;
  if (const auto* built = std::get_if<pf::Built>(&failure)) {
    return std::vector<Diagnostic>{built->diagnostic};
  }
  return std::nullopt;
}

std::vector<std::string> input_spec_path_texts(std::span<const InputDeclaration> inputs) {
  std::vector<std::string> paths;
  paths.reserve(inputs.size());
  // Each input gives one path, repeated names included, so path i belongs to input i.
  for (const InputDeclaration& input : inputs) paths.push_back(input_spec_path(input.name.text));
  return paths;
}

}  // namespace quelt
