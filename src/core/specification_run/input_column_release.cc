/*
 * Works out the latest point of a run at which a plan reads each field of its inputs, and decodes
 * input columns whole, in part or again. last_reader_points spreads points from the plan's roots
 * to the nodes, relations and windows they reach. field_release_points then turns the uses of
 * fields into marks, keeping the latest point per field. The release, reader and planned-field
 * functions are views of that one pass, and fields_kept_after applies its points to a number of
 * finished stages. When a use cannot be tied to one input, it is marked on all of them, which can
 * keep a column too long but not release it too early.
 */
#include "core/specification_run/input_column_release.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/column_table/column_table.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/internal_error.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

// Holds the decoder by reference, so the decoder must outlive this object, while the bytes are
// shared. Nothing is cached: each restore decodes the whole input again.
class RedecodedInputColumns final : public ReleasedColumnSource {
 public:
  RedecodedInputColumns(const SourceDecoder& decoder, SourceInterpretation interpretation,
                        SharedBytes bytes)
      : decoder_(decoder), interpretation_(std::move(interpretation)), bytes_(std::move(bytes)) {}

  std::vector<SharedColumn> restore_columns() const override {
    // The columns must come back whole: a stop is not polled here but at
    // the run's next checkpoint.
    const StopPollScope unpolled(nullptr);
    auto decoded = decoder_.decode_tabular_source(interpretation_, *bytes_, false);
    // The same bytes and interpretation are used again, so a failure here is treated as a broken
    // invariant and not reported as an input error.
    QUELT_CHECK(decoded.has_value(), "an input decodes again as it decoded before");
    return decoded->columns();
  }

 private:
  const SourceDecoder& decoder_;
  SourceInterpretation interpretation_;
  SharedBytes bytes_;
};

// When the last reader of each node, relation and window runs: the
// latest point of the roots that reach it. A binding of a column stage
// runs at that stage's point, a binding or filter of a template at the
// end of the templates' stages; any other root (checks, other regions)
// may run at any time, and so may a relation or window no node names.
struct LastReaderPoints {
  // Each vector is indexed like the plan's own list of nodes, intermediates or windows.
  std::vector<std::uint32_t> node_points;
  std::vector<std::uint32_t> relation_points;
  std::vector<std::uint32_t> window_points;
};

// A worklist pass in which points only rise. A node reached at stage 1 and later at stage 3 is
// queued again, so its operands rise to stage 3 too; reaching it at stage 2 after that does
// nothing. This also ends the walk if nodes form a cycle.
LastReaderPoints last_reader_points(const resolved::ResolvedPlan& plan) {
  std::vector<std::uint32_t> node_points(plan.nodes.size(), 0);
  std::vector<bool> node_seen(plan.nodes.size(), false);
  std::vector<std::uint32_t> relation_points(plan.intermediates.size(), 0);
  std::vector<bool> relation_seen(plan.intermediates.size(), false);
  std::vector<std::uint32_t> window_points(plan.windows.size(), 0);
  std::vector<bool> window_seen(plan.windows.size(), false);
  std::vector<std::uint32_t> pending;
  const auto reach_node = [&](std::uint32_t node, std::uint32_t point) {
    if (node >= plan.nodes.size()) return;
    // The seen flag, not a point of 0, tells an unreached node apart, so a first visit is followed
    // whatever its point.
    if (node_seen[node] && node_points[node] >= point) return;
    node_seen[node] = true;
    node_points[node] = std::max(node_points[node], point);
    pending.push_back(node);
  };
  // Relations and windows are not queued themselves. They pass their point straight to the nodes
  // they name, and spread takes those further.
  const auto reach_relation = [&](std::uint32_t id, std::uint32_t point) {
    if (id >= plan.intermediates.size()) return;
    if (relation_seen[id] && relation_points[id] >= point) return;
    relation_seen[id] = true;
    relation_points[id] = std::max(relation_points[id], point);
    const resolved::PlanIntermediate& intermediate = plan.intermediates[id];
    const auto reach_operand = [&](const resolved::MatchOperand& operand) {
      // Only an expression operand names a node. The fields behind the other tags are marked
      // later, in field_release_points.
      if (operand.tag == resolved::MatchOperandTag::Expression) reach_node(operand.node, point);
    };
    for (const resolved::MatchOperand& operand : intermediate.key_operands) reach_operand(operand);
    reach_operand(intermediate.nearest);
    if (intermediate.donor_filter) reach_node(*intermediate.donor_filter, point);
  };
  const auto reach_window = [&](std::uint32_t id, std::uint32_t point) {
    if (id >= plan.windows.size()) return;
    if (window_seen[id] && window_points[id] >= point) return;
    window_seen[id] = true;
    window_points[id] = std::max(window_points[id], point);
    if (plan.windows[id].filter) reach_node(*plan.windows[id].filter, point);
  };
  const auto spread = [&] {
    while (!pending.empty()) {
      const std::uint32_t node = pending.back();
      pending.pop_back();
      // Read at the time of the pop, so a node queued twice already spreads its latest point the
      // first time.
      const std::uint32_t point = node_points[node];
      for (const NodeOperand& operand : plan.node_operands(node)) reach_node(operand.node, point);
      const resolved::ValueNode& entry = plan.nodes[node];
      const auto kind = static_cast<std::uint32_t>(entry.kind);
      if (entry.kind == ValueNodeKind::Window || entry.kind == ValueNodeKind::WindowWithReads) {
        reach_window(entry.subject, point);
      } else if (kind >= static_cast<std::uint32_t>(ValueNodeKind::RelationValue) &&
                 kind <= static_cast<std::uint32_t>(ValueNodeKind::OdmRead)) {
        reach_relation(entry.subject, point);
      }
      // A node can also reach relations and windows through its reads, whose first member is then
      // the id. Value reads lead to no further structure.
      for (const resolved::PlanRead& planned : plan.node_reads(node)) {
        if (planned.kind == resolved::kFieldRead) reach_relation(planned.first, point);
        if (planned.kind == resolved::kWindowRead) reach_window(planned.first, point);
      }
    }
  };
  // The column stages in the order they run; point k + 1 ends stage k.
  std::vector<std::uint32_t> column_points(plan.columns.size(), 0);
  std::uint32_t stages = 0;
  for (const resolved::PlanStep& step : plan.region_steps(0)) {
    const auto* column = std::get_if<row_stage::Column>(&step.stage);
    if (column != nullptr && column->column.value < column_points.size()) {
      // Numbering starts at 1, so 0 is left to mean that no step runs the column. Only column
      // steps count: column 4, another kind of step, then column 2 gives points 1 and 2.
      column_points[column->column.value] = ++stages;
    }
  }
  std::vector<bool> scheduled(plan.nodes.size(), false);
  const auto reach_root = [&](std::uint32_t node, std::uint32_t point) {
    // Remembers roots whose time is known, so that the sweep over unnamed nodes below does not
    // push them to the end of the run.
    if (node < scheduled.size()) scheduled[node] = true;
    reach_node(node, point);
  };
  const resolved::U32Range templates = plan.region_templates(0);
  for (std::uint32_t id = templates.first; id < templates.end; ++id) {
    const resolved::TemplateEntry& row_template = plan.templates[id];
    const resolved::U32Range bindings = row_template.row_bindings;
    for (std::uint32_t binding = bindings.first;
         binding < bindings.end && binding < plan.bindings.size(); ++binding) {
      reach_root(plan.bindings[binding].root_node, kFieldReadAfterTemplates);
    }
    if (row_template.filter_phase != resolved::kNoFilter) {
      reach_root(row_template.filter_node, kFieldReadAfterTemplates);
    }
  }
  for (std::uint32_t column = 0; column < column_points.size(); ++column) {
    // A column without a stage has no known time. Its binding roots stay unscheduled, and those no
    // node names are held to the end by the sweep below.
    if (column_points[column] == 0) continue;
    const resolved::U32Range bindings = plan.columns[column].bindings;
    for (std::uint32_t binding = bindings.first;
         binding < bindings.end && binding < plan.bindings.size(); ++binding) {
      reach_root(plan.bindings[binding].root_node,
                 kFieldReadAfterTemplates + column_points[column]);
    }
  }
  spread();
  // Every other node that no node names is a root of its own.
  std::vector<bool> named(plan.nodes.size(), false);
  for (const NodeOperand& operand : plan.operands) {
    if (operand.node < named.size()) named[operand.node] = true;
  }
  for (std::uint32_t node = 0; node < plan.nodes.size(); ++node) {
    if (!named[node] && !scheduled[node]) reach_node(node, kFieldReadToEnd);
  }
  // The queue must be empty before the next loops look at the seen flags. Otherwise a relation
  // that a waiting node is about to reach at an early stage would be held to the end.
  spread();
  for (std::uint32_t id = 0; id < plan.intermediates.size(); ++id) {
    if (!relation_seen[id]) reach_relation(id, kFieldReadToEnd);
  }
  // No spread is needed between these two loops: whatever the relations have queued carries
  // kFieldReadToEnd as well.
  for (std::uint32_t id = 0; id < plan.windows.size(); ++id) {
    if (!window_seen[id]) reach_window(id, kFieldReadToEnd);
  }
  spread();
  for (std::uint32_t node = 0; node < plan.nodes.size(); ++node) {
    // Nodes still unseen are named by some operand but reached from no root, such as two nodes
    // that name each other. They are held to the end.
    if (!node_seen[node]) reach_node(node, kFieldReadToEnd);
  }
  spread();
  return LastReaderPoints{std::move(node_points), std::move(relation_points),
                          std::move(window_points)};
}

// The release points, and into `readers` (when given) how many reads of the
// plan reach each field: each read of a field counts once per node holding
// it, every other use of a field (key terms, orders, ranges, windows,
// groupings) once.
std::optional<InputFieldReleases> field_release_points(const resolved::ResolvedPlan& plan,
                                                       std::span<const std::uint64_t> columns,
                                                       std::uint64_t driver,
                                                       InputFieldReleases* readers) {
  // No answer is not the same as "nothing is read": the callers pass the empty optional on. Region
  // 0 is used below, so a plan without regions has to leave here.
  if (plan.output_pair_relations() > 0 || plan.regions.empty()) return std::nullopt;
  InputFieldReleases releases;
  releases.reserve(columns.size());
  for (const std::uint64_t count : columns) releases.emplace_back(count, kFieldNeverRead);
  // Copies the starting value along with the shape, so kFieldNeverRead also stands for the count
  // of a field without readers.
  if (readers != nullptr) *readers = releases;
  // How many times the current mark counts: the nodes holding a read.
  std::uint32_t weight = 1;
  const auto mark_input = [&](std::uint64_t input, std::uint64_t position, std::uint32_t point) {
    // Positions past an input's last field are skipped, not refused, because mark tries one
    // position on inputs of different widths.
    if (input < releases.size() && position < releases[input].size()) {
      // Taking the maximum as the latest point needs kFieldNeverRead to order below the real
      // points and kFieldReadToEnd above them.
      releases[input][position] = std::max(releases[input][position], point);
      if (readers != nullptr) (*readers)[input][position] += weight;
    }
  };
  // Used where the record may come from any input: position 3 is marked on each input with at
  // least four fields, and counted there too.
  const auto mark = [&](std::uint64_t position, std::uint32_t point) {
    for (std::uint64_t input = 0; input < releases.size(); ++input)
      mark_input(input, position, point);
  };
  // The output region's sources are the driver, then every declared input
  // in declaration order.
  const resolved::U32Range sources = plan.region_sources(0);
  const auto input_of_source = [&](std::uint32_t source) -> std::optional<std::uint64_t> {
    if (source < sources.first || source >= sources.end) return std::nullopt;
    const std::uint64_t offset = source - sources.first;
    // With driver 1 and sources 5 to 7, source 5 is input 1, source 6 is input 0 and source 7 is
    // input 1 again. The driver can thus be met under two source ids.
    return offset == 0 ? driver : offset - 1;
  };
  // The input whose records a relation holds, when it holds one's; a
  // relation over the output's rows holds none.
  struct RelationRecords {
    // Both members at their defaults mean that the input is unknown, and mark_in then marks every
    // input. output_rows means that no input field is involved, and nothing is marked.
    std::optional<std::uint64_t> input;
    bool output_rows = false;
  };
  const auto input_of_intermediate = [&](std::uint32_t id) -> RelationRecords {
    if (id >= plan.intermediates.size()) return {};
    const resolved::PlanIntermediate& intermediate = plan.intermediates[id];
    switch (intermediate.source_kind) {
      case resolved::IntermediateSource::Source:
      case resolved::IntermediateSource::OwnRows:
        return {input_of_source(intermediate.source_id)};
      case resolved::IntermediateSource::OutputRows:
      case resolved::IntermediateSource::GroupedOutput:
        return {std::nullopt, true};
      default:
        return {};
    }
  };
  const auto mark_in = [&](const RelationRecords& records, std::uint64_t position,
                           std::uint32_t point) {
    if (records.output_rows) return;
    if (records.input) {
      mark_input(*records.input, position, point);
    } else {
      mark(position, point);
    }
  };

  // When the last reader of each node, relation and window runs.
  const LastReaderPoints last = last_reader_points(plan);
  const std::vector<std::uint32_t>& node_points = last.node_points;
  const std::vector<std::uint32_t>& relation_points = last.relation_points;
  const std::vector<std::uint32_t>& window_points = last.window_points;

  // Kind 1 reads a field of the current source record, kind 2 a field of a
  // relation's records; columns and windows are the dataset's own. A read no
  // node holds may come at any time.
  const auto mark_read = [&](const resolved::PlanRead& planned, std::uint32_t point) {
    if (planned.kind == resolved::kValueRead) mark(planned.first, point);
    if (planned.kind == resolved::kFieldRead) {
      mark_in(input_of_intermediate(planned.first), planned.second, point);
    }
  };
  // The initial value stands for reads that no node holds.
  std::vector<std::uint32_t> read_points(plan.reads.size(), kFieldReadToEnd);
  std::vector<std::uint32_t> read_holders(plan.reads.size(), 0);
  for (std::uint32_t node = 0; node < plan.nodes.size(); ++node) {
    const resolved::U32Range reads = plan.nodes[node].reads;
    for (std::uint32_t read = reads.first; read < reads.end && read < read_points.size(); ++read) {
      // The first holder replaces the initial value and later ones can only raise it. Holders at
      // points 2 and 5 give 5; a plain maximum would stay at kFieldReadToEnd.
      read_points[read] = read_holders[read] != 0 ? std::max(read_points[read], node_points[node])
                                                  : node_points[node];
      ++read_holders[read];
    }
  }
  for (std::uint32_t read = 0; read < plan.reads.size(); ++read) {
    // mark_input sees this through its reference capture, so it must be set before mark_read. A
    // read without a holder still counts once.
    weight = std::max<std::uint32_t>(read_holders[read], 1);
    mark_read(plan.reads[read], read_points[read]);
  }
  // Without the reset, the uses below would be counted with the last read's weight.
  weight = 1;
  for (std::uint32_t id = 0; id < plan.intermediates.size(); ++id) {
    const resolved::PlanIntermediate& intermediate = plan.intermediates[id];
    const std::uint32_t point = relation_points[id];
    const RelationRecords donor = input_of_intermediate(id);
    // A key term matches the donor's field at its key position against a
    // literal, a column of the current row or a field of its source record.
    const auto mark_operand = [&](const resolved::MatchOperand& operand) {
      if (operand.tag == resolved::MatchOperandTag::Absent) return;
      // The donor's side is marked for every operand present, whatever it is matched against. The
      // other side adds a mark only when it is a source field, and an expression's fields come in
      // through the reads of its nodes.
      mark_in(donor, operand.key_position, point);
      const bool column = operand.tag == resolved::MatchOperandTag::Column ||
                          operand.tag == resolved::MatchOperandTag::DataColumn;
      if (column && operand.column_kind == resolved::MatchColumnKind::SourceField)
        mark(operand.column, point);
    };
    for (const resolved::MatchOperand& operand : intermediate.key_operands) mark_operand(operand);
    mark_operand(intermediate.nearest);
    for (const resolved::PlanRead& planned : intermediate.current_reads) mark_read(planned, point);
    if (intermediate.selection) {
      for (const resolved::FieldOrderTerm& term : intermediate.selection->order_terms) {
        mark_in(donor, term.field, point);
      }
    }
    if (intermediate.range) {
      // The bounds are fields of the donor's records, while the value tested against them is a
      // read of its own and may lie in another input.
      if (intermediate.range->lower) mark_in(donor, *intermediate.range->lower, point);
      if (intermediate.range->upper) mark_in(donor, *intermediate.range->upper, point);
      mark_read(intermediate.range->value, point);
    }
  }
  // A window's filter is missing here because it is a node: last_reader_points has given it the
  // window's point, and its reads were marked above.
  for (std::uint32_t id = 0; id < plan.windows.size(); ++id) {
    const resolved::WindowSlot& window = plan.windows[id];
    const std::uint32_t point = window_points[id];
    for (const resolved::PlanRead& planned : window.partition) mark_read(planned, point);
    for (const resolved::WindowOrderTerm& term : window.order) mark_read(term.read, point);
    for (const resolved::PlanRead& planned : window.operands) mark_read(planned, point);
  }
  // Grouping positions are held for the whole run.
  const auto mark_grouping = [&](const resolved::ScopeKey& scope) {
    // A grouping that holds another alternative has no positions to mark.
    if (const auto* grouping = std::get_if<std::vector<std::uint32_t>>(&scope.grouping)) {
      for (const std::uint32_t position : *grouping) mark(position, kFieldReadToEnd);
    }
  };
  for (const resolved::TemplateEntry& row_template : plan.templates) mark_grouping(row_template.scope);
  for (const resolved::BindingEntry& binding : plan.bindings) mark_grouping(binding.scope);
  for (std::uint32_t node = 0; node < plan.nodes.size(); ++node) {
    const resolved::ValueNode& entry = plan.nodes[node];
    // For this payload the node's value is itself a field position. The node does not say which
    // input it belongs to, so all are marked.
    if (entry.payload == resolved::kKeyOperandPayload)
      mark(entry.value, node_points[node]);  // a field position
  }
  return releases;
}

}  // namespace

std::optional<InputFieldReleases> input_field_releases(const resolved::ResolvedPlan& plan,
                                                       std::span<const std::uint64_t> columns,
                                                       std::uint64_t driver) {
  return field_release_points(plan, columns, driver, nullptr);
}

std::optional<InputFieldReleases> input_field_readers(const resolved::ResolvedPlan& plan,
                                                      std::span<const std::uint64_t> columns,
                                                      std::uint64_t driver) {
  InputFieldReleases readers;
  // The release points are dropped here; only the counts filled in through the pointer are wanted.
  if (!field_release_points(plan, columns, driver, &readers)) return std::nullopt;
  return readers;
}

std::optional<std::vector<std::vector<bool>>> planned_input_fields(
    const resolved::ResolvedPlan& plan, std::span<const std::uint64_t> columns,
    std::uint64_t driver) {
  std::optional<InputFieldReleases> releases = input_field_releases(plan, columns, driver);
  if (!releases) return std::nullopt;
  std::vector<std::vector<bool>> read;
  read.reserve(releases->size());
  for (const std::vector<std::uint32_t>& input : *releases) {
    std::vector<bool>& fields = read.emplace_back(input.size(), false);
    for (std::uint64_t field = 0; field < input.size(); ++field) {
      // Any point other than kFieldNeverRead means that the plan uses the field, however early its
      // last reader runs.
      fields[field] = input[field] != kFieldNeverRead;
    }
  }
  return read;
}

std::vector<bool> fields_kept_after(std::span<const std::uint32_t> releases, std::uint64_t stages) {
  std::vector<bool> kept(releases.size(), true);
  for (std::uint64_t field = 0; field < releases.size(); ++field) {
    const std::uint32_t point = releases[field];
    // With stages = 2, a field last read at kFieldReadAfterTemplates + 2 is let go, and one at + 3
    // is kept. Fields read to the end are tested apart, so no stage count releases them.
    kept[field] = point != kFieldNeverRead &&
                  (point == kFieldReadToEnd || point > kFieldReadAfterTemplates + stages);
  }
  return kept;
}

std::expected<ColumnTable, InputDecodeFailure> SourceDecoder::decode_selected_columns(
    const SourceInterpretation& input, std::string_view bytes,
    const KeptColumns& selection) const {
  auto table = decode_tabular_source(input, bytes, false);
  // The selection goes by position, so a table with another number of fields is returned whole. A
  // decoding failure is passed on the same way.
  if (!table || table->fields().size() != selection.kept.size()) return table;
  return release_table_columns(*table, selection.kept, selection.source);
}

// The bytes must not be null, since restore_columns dereferences them without a test.
std::shared_ptr<const ReleasedColumnSource> redecoded_input_columns(
    const SourceDecoder& decoder, SourceInterpretation interpretation, SharedBytes bytes) {
  return std::make_shared<const RedecodedInputColumns>(decoder, std::move(interpretation),
                                                       std::move(bytes));
}

}  // namespace quelt
