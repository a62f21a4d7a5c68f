/*
 * Replays the scheduled steps of each region over a matrix of templates by columns and stops at
 * the first inconsistency. For every step the reads are judged first and its completed cells are
 * marked afterwards, so a step cannot satisfy its own reads. A judgement starts from the step's
 * nodes or reads, follows operands, intermediates and windows on an explicit stack, and ends at
 * column reads, which are looked up in the matrix. Once all regions pass, each check must also
 * have been given an evaluation step.
 */
#include "core/dataset/resolved/plan_verification.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/dataset/resolved/plan_views.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt::resolved {

namespace {

// Cells hold a step position counted from 0, so a negative value cannot be mistaken for a
// completion.
constexpr std::int64_t kNotCompleted = -1;

// A null name gives an empty string, so a message about an unnamed entry can still be built.
std::string name_text(const SharedText& text) { return text == nullptr ? std::string() : *text; }

// How the reads of one verification call are judged: against one template
// of a row step (with the window flag set from the window stage on),
// against the templates a column binding serves, or against every template
// of the region for a check.
struct ReadMode {
  // The walk only asks whether the kind is Row, which forbids output scans and, before the window
  // stage, window reads. Column and Check are judged alike and differ in the templates put into
  // the mode.
  enum class Kind : std::uint8_t { Row, Column, Check };
  Kind kind = Kind::Check;
  std::vector<TemplateId> templates;
  // Consulted only for the Row kind; the other kinds may read windows whatever it says.
  bool window = false;
};

// Holds the state of one region's replay and is meant for a single run, since the matrix is filled
// as the steps go by. position_ and stage_ describe the step under judgement and go into every
// finding, so they must be set before anything is verified. The plan is held by reference and must
// outlive the object.
class RegionReplay {
 public:
  // The matrix is sized from columns_ and templates_, so those members must stay declared before
  // it. It is row-major with one row per template: 3 templates and 4 columns give 12 cells. The
  // product is formed at 64 bits to keep it from wrapping.
  RegionReplay(const ResolvedPlan& plan, std::uint32_t region)
      : plan_(plan),
        region_(region),
        columns_(plan.region_columns(region)),
        templates_(plan.region_templates(region)),
        matrix_(std::uint64_t{templates_.size()} * columns_.size(), kNotCompleted) {
    // A nested region's parent columns hold the values its parent hands in
    // before any step runs.
    const std::optional<ParentLink>& parent = plan.region(region).parent;
    if (!parent) return;
    for (const std::uint32_t column : parent->columns) {
      // A parent column outside this region has no cell here; without the test the subtraction
      // below would wrap and index outside the matrix.
      if (column < columns_.first || column >= columns_.end) continue;
      for (std::uint32_t row = 0; row < templates_.size(); ++row) {
        // The 0 merely marks the cell as completed. Reads compare against kNotCompleted and do not
        // look at which step filled a cell.
        matrix_[std::uint64_t{row} * columns_.size() + (column - columns_.first)] = 0;
      }
    }
  }

  std::expected<void, ResolutionError> run() {
    const U32Range steps = plan_.region(region_).steps;
    for (std::uint32_t index = steps.first; index < steps.end; ++index) {
      // Positions are relative to the region, not to the plan's step table. In a region with steps
      // [10, 14), step 12 has position 2.
      position_ = index - steps.first;
      stage_ = plan_.steps[index].stage;
      // Swapping these two calls would let a step read the very cells it is about to complete.
      QUELT_RETURN_IF_ERROR(verify_step_reads());
      QUELT_RETURN_IF_ERROR(record_completions());
    }
    // After the last step each cell must be filled. There is no step to blame for a gap, so the
    // finding names the last one: for steps [10, 14) that is position 3 and the stage of step 13.
    // A region without steps reports position 0 and Admit.
    for (std::uint32_t row = 0; row < templates_.size(); ++row) {
      for (std::uint32_t column = 0; column < columns_.size(); ++column) {
        if (matrix_[std::uint64_t{row} * columns_.size() + column] != kNotCompleted) continue;
        if (steps.empty()) {
          position_ = 0;
          stage_ = row_stage::Admit{};
        } else {
          position_ = steps.size() - 1;
          stage_ = plan_.steps[steps.end - 1].stage;
        }
        return finding("column " + name_text(plan_.column(ColumnId{columns_.first + column}).name) +
                       " of template " + std::to_string(row) + " is never completed");
      }
    }
    return {};
  }

 private:
  // Builds the error for the current step. Its result converts to the error side of each verify
  // method's return type, so callers can return it directly.
  std::unexpected<ResolutionError> finding(std::string read) const {
    return std::unexpected(
        ResolutionError{resolution_error::Topology{region_, position_, stage_, std::move(read)}});
  }

  // Lists the templates of this region as plan-wide ids, not as row numbers of the matrix.
  std::vector<TemplateId> all_templates() const {
    std::vector<TemplateId> ids;
    for (std::uint32_t id = templates_.first; id < templates_.end; ++id)
      ids.push_back(TemplateId{id});
    return ids;
  }

  // Picks the nodes or reads a step evaluates and the templates they are judged against. The
  // branches are tried in turn and a stage that matches none of them passes, as it has no reads to
  // judge here.
  std::expected<void, ResolutionError> verify_step_reads() {
    const RowStage stage = stage_;
    std::optional<BindingId> row_binding;
    bool window = false;
    if (const auto* step = std::get_if<row_stage::Row>(&stage)) row_binding = step->binding;
    if (const auto* step = std::get_if<row_stage::Window>(&stage)) {
      row_binding = step->binding;
      window = true;
    }
    if (row_binding.has_value()) {
      const BindingEntry& binding = plan_.binding(*row_binding);
      // Needed before front() below, which has no meaning on an empty list.
      if (binding.templates.empty()) {
        return finding("row binding " + name_text(binding.column_name) + " serves no template");
      }
      return verify_node_reads(binding.root_node,
                               ReadMode{ReadMode::Kind::Row, {binding.templates.front()}, window});
    }
    // Both filter stages are judged against the one template they filter; the later one also sets
    // the window flag, which permits window reads.
    std::optional<TemplateId> filtered;
    if (const auto* step = std::get_if<row_stage::Filter>(&stage)) filtered = step->row_template;
    if (const auto* step = std::get_if<row_stage::PostwindowFilter>(&stage)) {
      filtered = step->row_template;
      window = true;
    }
    if (filtered.has_value()) {
      // A template without a filter yields no nodes, so its step passes without any read being
      // judged.
      for (const std::uint32_t node : stage_nodes(plan_, stage)) {
        QUELT_RETURN_IF_ERROR(
            verify_node_reads(node, ReadMode{ReadMode::Kind::Row, {*filtered}, window}));
      }
      return {};
    }
    if (const auto* step = std::get_if<row_stage::Column>(&stage)) {
      const U32Range bindings = plan_.column_bindings(step->column);
      // Each binding is judged against the templates it serves itself. The completions follow
      // after the whole step, so one binding of the column cannot rely on a cell that another
      // binding of the same step fills.
      for (std::uint32_t id = bindings.first; id < bindings.end; ++id) {
        const BindingEntry& binding = plan_.binding(BindingId{id});
        QUELT_RETURN_IF_ERROR(verify_node_reads(
            binding.root_node, ReadMode{ReadMode::Kind::Column, binding.templates, false}));
      }
      return {};
    }
    if (const auto* step = std::get_if<row_stage::Checks>(&stage)) {
      const ReadMode mode{ReadMode::Kind::Check, all_templates(), false};
      // Shared by the reads of this check, so an intermediate they name more than once is followed
      // once. Each predicate node below starts again with an empty list.
      std::vector<std::uint32_t> visited;
      for (const PlanRead& read : plan_.check_reads(step->check)) {
        QUELT_RETURN_IF_ERROR(verify_reads_from(read, std::nullopt, mode, visited));
      }
      for (const std::uint32_t node : plan_.check(step->check).predicate_nodes) {
        QUELT_RETURN_IF_ERROR(verify_node_reads(node, mode));
      }
      return {};
    }
    if (std::holds_alternative<row_stage::OutputKeys>(stage)) {
      const ReadMode mode{ReadMode::Kind::Check, all_templates(), false};
      std::vector<std::uint32_t> visited;
      // The key column checks and the whole key check all carry the OutputKeys origin, so this one
      // step answers for the reads of all of them.
      for (std::uint32_t id = 0; id < plan_.checks.size(); ++id) {
        if (plan_.checks[id].origin != CheckOrigin::OutputKeys) continue;
        for (const PlanRead& read : plan_.check_reads(CheckId{id})) {
          QUELT_RETURN_IF_ERROR(verify_reads_from(read, std::nullopt, mode, visited));
        }
      }
    }
    return {};
  }

  // Judges one root node with its own empty list of followed intermediates.
  std::expected<void, ResolutionError> verify_node_reads(std::uint32_t node, const ReadMode& mode) {
    std::vector<std::uint32_t> visited;
    return verify_reads_from(std::nullopt, node, mode, visited);
  }

  // One work item of the depth-first replay: a node (its reads, then its
  // operands), a read, an unbound key term of an intermediate, or the
  // output columns an intermediate scans.
  struct Task {
    enum class Kind : std::uint8_t { Node, Read, UnboundKey, OutputColumns };
    Kind kind = Kind::Node;
    // A node id for Node tasks and an intermediate id for UnboundKey and OutputColumns; Read tasks
    // leave it at 0 and use the read instead.
    std::uint32_t id = 0;
    PlanRead read;
  };

  // Verifies one read or one node tree, depth first and reads before
  // operands, on an explicit stack. A node reached through two parents is
  // verified twice; an intermediate once per top-level call (`visited`).
  std::expected<void, ResolutionError> verify_reads_from(std::optional<PlanRead> first_read,
                                                         std::optional<std::uint32_t> first_node,
                                                         const ReadMode& mode,
                                                         std::vector<std::uint32_t>& visited) {
    std::vector<Task> stack;
    if (first_read.has_value()) stack.push_back(Task{Task::Kind::Read, 0, *first_read});
    if (first_node.has_value()) stack.push_back(Task{Task::Kind::Node, *first_node, {}});
    std::vector<Task> pushed;
#ifndef NDEBUG
    // The lowering shares value nodes only between binding roots; below a
    // root each node has one parent, which keeps this walk linear.
    std::set<std::uint32_t> seen;
#endif
    while (!stack.empty()) {
      const Task task = stack.back();
      stack.pop_back();
      // The list is reused between items to save allocations, so it has to be emptied before the
      // next item adds its followers.
      pushed.clear();
      switch (task.kind) {
        case Task::Kind::Node:
#ifndef NDEBUG
          QUELT_CHECK(seen.insert(task.id).second,
                      "a value node below a binding root has one parent");
#endif
          for (const PlanRead& read : plan_.node_reads(task.id)) {
            pushed.push_back(Task{Task::Kind::Read, 0, read});
          }
          for (const NodeOperand& operand : plan_.node_operands(task.id)) {
            pushed.push_back(Task{Task::Kind::Node, operand.node, {}});
          }
          break;
        case Task::Kind::Read:
          QUELT_RETURN_IF_ERROR(verify_read(task.read, mode, visited, pushed));
          break;
        case Task::Kind::UnboundKey:
          // Reaching this item is itself the finding. It waits on the stack as a task, so that a
          // fault in an earlier operand of the same intermediate is reported first.
          return finding("reads " + name_text(plan_.intermediate(task.id).name) +
                         " whose key is unbound here");
        case Task::Kind::OutputColumns: {
          const PlanIntermediate& entry = plan_.intermediate(task.id);
          // While rows are still being produced the output relation is incomplete, so a scan of it
          // is refused without looking at single cells.
          if (mode.kind == ReadMode::Kind::Row) {
            return finding("scans the output relation " + name_text(entry.name) +
                           " during the row phase");
          }
          // A scan sees the rows of every template, so the columns are judged against all of them
          // and not just against the templates of the mode.
          const std::vector<TemplateId> every = all_templates();
          for (const ColumnId column : entry.columns) {
            QUELT_RETURN_IF_ERROR(verify_column_read(column.value, every));
          }
          break;
        }
      }
      // Pushed in reverse so that the items come off the stack in the order they were added: with
      // A and B pushed, B goes on the stack first and A is popped first. This keeps the first
      // finding stable.
      for (auto next = pushed.rbegin(); next != pushed.rend(); ++next) stack.push_back(*next);
    }
    return {};
  }

  // Judges column and window reads at once, while a field read queues what its intermediate
  // depends on. Other read kinds are accepted, as they do not refer to a cell of the matrix.
  std::expected<void, ResolutionError> verify_read(const PlanRead& read, const ReadMode& mode,
                                                   std::vector<std::uint32_t>& visited,
                                                   std::vector<Task>& pushed) {
    switch (read.kind) {
      case kColumnRead:
        return verify_column_read(read.first, mode.templates);
      case kFieldRead: {
        // The id is recorded before the intermediate's parts are queued, so a part that reads a
        // field of the same intermediate ends here instead of going round again.
        if (std::find(visited.begin(), visited.end(), read.first) != visited.end()) return {};
        visited.push_back(read.first);
        push_intermediate(read.first, pushed);
        return {};
      }
      case kWindowRead: {
        const WindowSlot& window = plan_.window(read.first);
        if (mode.kind == ReadMode::Kind::Row && !mode.window) {
          return finding("evaluates window " + name_text(window.name) + " before the window stage");
        }
        // A row step needs the window's inputs for its own template only. A column step or a check
        // needs them for every template of the region.
        const std::vector<TemplateId> templates =
            mode.kind == ReadMode::Kind::Row ? mode.templates : all_templates();
        return verify_window_reads(window, templates);
      }
      default:
        return {};
    }
  }

  // Queues all that evaluating the intermediate depends on, and the sequence here is the sequence
  // of judgement: key operands, nearest, current reads, range, donor filter, output scan.
  void push_intermediate(std::uint32_t id, std::vector<Task>& pushed) const {
    const PlanIntermediate& entry = plan_.intermediate(id);
    const auto push_operand = [&](const MatchOperand& operand) {
      switch (operand.tag) {
        case MatchOperandTag::Column:
        case MatchOperandTag::DataColumn:
          // An operand on an output column becomes a column read and is looked up in the matrix.
          // Any other column becomes a value read, which verify_read accepts.
          pushed.push_back(
              Task{Task::Kind::Read, 0,
                   PlanRead{operand.column_kind == MatchColumnKind::OutputColumn ? kColumnRead
                                                                                 : kValueRead,
                            operand.column, 0}});
          break;
        case MatchOperandTag::Expression:
          pushed.push_back(Task{Task::Kind::Node, operand.node, {}});
          break;
        case MatchOperandTag::Marker:
          pushed.push_back(Task{Task::Kind::UnboundKey, id, {}});
          break;
        default:
          break;
      }
    };
    for (const MatchOperand& operand : entry.key_operands) push_operand(operand);
    push_operand(entry.nearest);
    for (const PlanRead& read : entry.current_reads)
      pushed.push_back(Task{Task::Kind::Read, 0, read});
    if (entry.range.has_value()) pushed.push_back(Task{Task::Kind::Read, 0, entry.range->value});
    if (entry.donor_filter.has_value()) {
      pushed.push_back(Task{Task::Kind::Node, *entry.donor_filter, {}});
    }
    if (!entry.columns.empty()) pushed.push_back(Task{Task::Kind::OutputColumns, id, {}});
  }

  std::expected<void, ResolutionError> verify_window_reads(
      const WindowSlot& window, const std::vector<TemplateId>& templates) {
    // Only column reads have a cell that a step must complete, so the other kinds pass.
    const auto verify = [&](const PlanRead& read) -> std::expected<void, ResolutionError> {
      if (read.kind != kColumnRead) return {};
      return verify_column_read(read.first, templates);
    };
    for (const PlanRead& read : window.partition) QUELT_RETURN_IF_ERROR(verify(read));
    for (const WindowOrderTerm& term : window.order) QUELT_RETURN_IF_ERROR(verify(term.read));
    for (const PlanRead& read : window.operands) QUELT_RETURN_IF_ERROR(verify(read));
    if (window.filter.has_value()) {
      for (const PlanRead& read : plan_.node_reads(*window.filter)) {
        QUELT_RETURN_IF_ERROR(verify(read));
      }
    }
    return {};
  }

  // The region test comes first because the matrix index is built by subtracting columns_.first.
  // An empty list of templates passes once the column is known to lie in the region.
  std::expected<void, ResolutionError> verify_column_read(
      std::uint32_t column, const std::vector<TemplateId>& templates) {
    if (column < columns_.first || column >= columns_.end) {
      return finding("reads column " + std::to_string(column) + " of another region");
    }
    for (const TemplateId id : templates) {
      QUELT_CHECK(id.value >= templates_.first && id.value < templates_.end,
                  "a template read against lies in the region");
      const std::uint64_t row = id.value - templates_.first;
      // With templates [6, 9) and columns [20, 24), template 7 is row 1 and column 22 is offset 2,
      // so the cell is 1 * 4 + 2 = 6.
      if (matrix_[row * columns_.size() + (column - columns_.first)] != kNotCompleted) continue;
      return finding("reads column " + name_text(plan_.column(ColumnId{column}).name) +
                     " of template " + std::to_string(row) + " before any step completes it");
    }
    return {};
  }

  // Marks the cells that the current step fills. Row and Window steps complete the cells of one
  // binding and a Column step those of all bindings of its column; other stages complete nothing.
  std::expected<void, ResolutionError> record_completions() {
    std::vector<BindingId> completing;
    if (const auto* step = std::get_if<row_stage::Row>(&stage_))
      completing.push_back(step->binding);
    if (const auto* step = std::get_if<row_stage::Window>(&stage_)) {
      completing.push_back(step->binding);
    }
    if (const auto* step = std::get_if<row_stage::Column>(&stage_)) {
      const U32Range bindings = plan_.column_bindings(step->column);
      for (std::uint32_t id = bindings.first; id < bindings.end; ++id) {
        completing.push_back(BindingId{id});
      }
    }
    for (const BindingId id : completing) {
      const BindingEntry& binding = plan_.binding(id);
      const std::uint32_t column = binding.column.value;
      if (column < columns_.first || column >= columns_.end) {
        return finding("binding " + name_text(binding.column_name) + " completes another region");
      }
      for (const TemplateId served : binding.templates) {
        const RegionEntry& owner = plan_.region(plan_.row_template(served).region);
        // The column range is tested before cell_binding is asked, so the lookup is made only for
        // a column of the template's own region. The binding found there must be this one, or two
        // bindings would claim the same cell.
        const bool cell_held = served.value >= owner.templates.first &&
                               column >= owner.columns.first && column < owner.columns.end &&
                               plan_.cell_binding(served, binding.column) == id;
        if (!cell_held) {
          return finding("binding " + name_text(binding.column_name) +
                         " is not the cell binding of column " +
                         name_text(plan_.column(binding.column).name));
        }
        QUELT_CHECK(served.value >= templates_.first && served.value < templates_.end,
                    "a binding's templates lie in the binding's region");
        // The narrow difference is widened before the multiplication. A second completion of the
        // same cell would simply overwrite the position.
        matrix_[std::uint64_t{served.value - templates_.first} * columns_.size() +
                (column - columns_.first)] = position_;
      }
    }
    return {};
  }

  const ResolvedPlan& plan_;
  std::uint32_t region_;
  U32Range columns_;
  U32Range templates_;
  std::vector<std::int64_t> matrix_;
  std::uint64_t position_ = 0;
  RowStage stage_;
};

// Every declared verification must have a step that evaluates it; one left
// without (a key column never completed, a layout without the step its
// subject needs) would let the plan run without checking what it declares.
std::expected<void, ResolutionError> verify_checks_scheduled(const ResolvedPlan& plan) {
  for (const CheckEntry& check : plan.checks) {
    // A negative evaluation step means that none was assigned.
    if (check.evaluation_step >= 0) continue;
    const U32Range steps = plan.region(0).steps;
    resolution_error::Topology topology;
    topology.region = 0;
    // Checks are reported against region 0, at its last step. If it has no steps, the position and
    // stage keep their default values.
    if (!steps.empty()) {
      topology.position = steps.size() - 1;
      topology.step = plan.steps[steps.end - 1].stage;
    }
    topology.read = "verification " + name_text(check.name) + " is never evaluated";
    return std::unexpected(ResolutionError{std::move(topology)});
  }
  return {};
}

}  // namespace

// Regions are replayed independently, each with a fresh matrix, so what one region completes does
// not satisfy a read in another.
std::expected<void, ResolutionError> verify_resolved_plan(const ResolvedPlan& plan) {
  for (std::uint32_t region = 0; region < plan.regions.size(); ++region) {
    RegionReplay replay(plan, region);
    QUELT_RETURN_IF_ERROR(replay.run());
  }
  // The check test below reads region 0, so a plan without regions has to leave before it.
  if (plan.regions.empty()) return {};
  return verify_checks_scheduled(plan);
}

}  // namespace quelt::resolved
