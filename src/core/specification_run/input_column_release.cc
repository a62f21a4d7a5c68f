#include "core/specification_run/input_column_release.h"

#include <utility>

#include "core/column_table/column_table.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

class RedecodedInputColumns final : public ReleasedColumnSource {
 public:
  RedecodedInputColumns(const SourceDecoder& decoder, SourceInterpretation interpretation,
                        SharedBytes bytes)
      : decoder_(decoder), interpretation_(std::move(interpretation)), bytes_(std::move(bytes)) {}

  std::vector<SharedColumn> restore_columns() const override {
    auto decoded = decoder_.decode_tabular_source(interpretation_, *bytes_, false);
    QUELT_CHECK(decoded.has_value(), "an input decodes again as it decoded before");
    return decoded->columns();
  }

 private:
  const SourceDecoder& decoder_;
  SourceInterpretation interpretation_;
  SharedBytes bytes_;
};

}  // namespace

std::optional<std::vector<std::vector<bool>>> planned_input_fields(
    const resolved::ResolvedPlan& plan, std::span<const std::uint64_t> columns,
    std::uint64_t driver) {
  if (plan.output_pair_relations() > 0 || plan.regions.empty()) return std::nullopt;
  std::vector<std::vector<bool>> read;
  read.reserve(columns.size());
  for (const std::uint64_t count : columns) read.emplace_back(count, false);
  const auto mark_input = [&](std::uint64_t input, std::uint64_t position) {
    if (input < read.size() && position < read[input].size()) read[input][position] = true;
  };
  const auto mark = [&](std::uint64_t position) {
    for (std::uint64_t input = 0; input < read.size(); ++input) mark_input(input, position);
  };
  // The output region's sources are the driver, then every declared input
  // in declaration order.
  const resolved::U32Range sources = plan.region_sources(0);
  const auto input_of_source = [&](std::uint32_t source) -> std::optional<std::uint64_t> {
    if (source < sources.first || source >= sources.end) return std::nullopt;
    const std::uint64_t offset = source - sources.first;
    return offset == 0 ? driver : offset - 1;
  };
  // The input whose records a relation holds, when it holds one's.
  const auto input_of_intermediate = [&](std::uint32_t id) -> std::optional<std::uint64_t> {
    if (id >= plan.intermediates.size()) return std::nullopt;
    const resolved::PlanIntermediate& intermediate = plan.intermediates[id];
    if (intermediate.source_kind != resolved::IntermediateSource::Source) return std::nullopt;
    return input_of_source(intermediate.source_id);
  };
  const auto mark_in = [&](std::optional<std::uint64_t> input, std::uint64_t position) {
    if (input) {
      mark_input(*input, position);
    } else {
      mark(position);
    }
  };
  // Kind 1 reads a field of the current source record, kind 2 a field of a
  // relation's records; columns and windows are the dataset's own.
  const auto mark_read = [&](const resolved::PlanRead& planned) {
    if (planned.kind == resolved::kValueRead) mark(planned.first);
    if (planned.kind == resolved::kFieldRead) mark_in(input_of_intermediate(planned.first), planned.second);
  };
  for (const resolved::PlanRead& planned : plan.reads) mark_read(planned);
  for (std::uint32_t id = 0; id < plan.intermediates.size(); ++id) {
    const resolved::PlanIntermediate& intermediate = plan.intermediates[id];
    const std::optional<std::uint64_t> donor = input_of_intermediate(id);
    // A key term matches the donor's field at its key position against a
    // literal, a column of the current row or a field of its source record.
    const auto mark_operand = [&](const resolved::MatchOperand& operand) {
      if (operand.tag == resolved::MatchOperandTag::Absent) return;
      mark_in(donor, operand.key_position);
      const bool column = operand.tag == resolved::MatchOperandTag::Column ||
                          operand.tag == resolved::MatchOperandTag::DataColumn;
      if (column && operand.column_kind == resolved::MatchColumnKind::SourceField)
        mark(operand.column);
    };
    for (const resolved::MatchOperand& operand : intermediate.key_operands) mark_operand(operand);
    mark_operand(intermediate.nearest);
    for (const resolved::PlanRead& planned : intermediate.current_reads) mark_read(planned);
    if (intermediate.selection) {
      for (const resolved::FieldOrderTerm& term : intermediate.selection->order_terms) {
        mark_in(donor, term.field);
      }
    }
    if (intermediate.range) {
      if (intermediate.range->lower) mark_in(donor, *intermediate.range->lower);
      if (intermediate.range->upper) mark_in(donor, *intermediate.range->upper);
      mark_read(intermediate.range->value);
    }
  }
  for (const resolved::WindowSlot& window : plan.windows) {
    for (const resolved::PlanRead& planned : window.partition) mark_read(planned);
    for (const resolved::WindowOrderTerm& term : window.order) mark_read(term.read);
    for (const resolved::PlanRead& planned : window.operands) mark_read(planned);
  }
  const auto mark_grouping = [&](const resolved::ScopeKey& scope) {
    if (const auto* grouping = std::get_if<std::vector<std::uint32_t>>(&scope.grouping)) {
      for (const std::uint32_t position : *grouping) mark(position);
    }
  };
  for (const resolved::TemplateEntry& row_template : plan.templates) mark_grouping(row_template.scope);
  for (const resolved::BindingEntry& binding : plan.bindings) mark_grouping(binding.scope);
  for (const resolved::ValueNode& node : plan.nodes) {
    if (node.payload == resolved::kKeyOperandPayload) mark(node.value);  // a field position
  }
  return read;
}

std::expected<ColumnTable, InputDecodeFailure> SourceDecoder::decode_selected_columns(
    const SourceInterpretation& input, std::string_view bytes,
    const KeptColumns& selection) const {
  auto table = decode_tabular_source(input, bytes, false);
  if (!table || table->fields().size() != selection.kept.size()) return table;
  return release_table_columns(*table, selection.kept, selection.source);
}

std::shared_ptr<const ReleasedColumnSource> redecoded_input_columns(
    const SourceDecoder& decoder, SourceInterpretation interpretation, SharedBytes bytes) {
  return std::make_shared<const RedecodedInputColumns>(decoder, std::move(interpretation),
                                                       std::move(bytes));
}

}  // namespace quelt
