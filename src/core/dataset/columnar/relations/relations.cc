#include "core/dataset/columnar/relations/relations.h"
#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/expression/value_type.h"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

#include "core/ast/spec_path_keys.h"
#include "core/conversion/conversion_diagnostic.h"
#include "core/dataset/columnar/buffers/cell_order.h"
#include "core/dataset/columnar/evaluator/collection_filter.h"
#include "core/dataset/columnar/relations/donor_frames.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/key_index.h"
#include "core/dataset/columnar/plan/node_field_reader.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/relations/relation_frames.h"
#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/scalar_kernels.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/intermediates.h"
#include "core/diagnostic/catalogue.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/row_access.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/specification/aggregates/aggregate_diagnostic.h"
#include "core/text/text_pad.h"
#include "core/value/scalar_order.h"
#include "core/value/value_kinds.h"

namespace quelt {
namespace {

inline constexpr std::uint8_t kRelationAbsentKind = 0;

ExecutionError relation_internal_failure() { return ExecutionError(execution_failure::Internal{}); }

const RelationDeclaration& relation_declaration_of(const RunState& run, std::uint32_t relation) {
  return run.plan->relation(relation).declaration;
}

RelationMemoKey relation_row_memo_key(const ColumnEvaluationContext& context, std::uint64_t row) {
  QUELT_CHECK(context.frame != nullptr, "a relation read has its frame");
  QUELT_CHECK_LT(row, context.frame->row_count(), "the current row lies in the frame");
  return row_origin(*context.frame, row);
}

// The declared type of each key value's column; Missing (any type) beyond
// the declared fields.
std::vector<ValueKind> relation_key_column_types(const RelationDeclaration& declaration,
                                                 const RelationKeyValues& keys) {
  std::vector<ValueKind> kinds;
  kinds.reserve(keys.size());
  for (const RelationKeyValue& key : keys) {
    kinds.push_back(key.column < declaration.fields.size()
                        ? column_value_kind(declaration.fields[key.column].type)
                        : ValueKind::Missing);
  }
  return kinds;
}

std::vector<std::uint64_t> relation_key_columns(const RelationKeyValues& keys) {
  std::vector<std::uint64_t> columns;
  columns.reserve(keys.size());
  for (const RelationKeyValue& key : keys) columns.push_back(key.column);
  return columns;
}

std::vector<std::uint64_t> selector_part_columns(const RelationDeclaration& declaration) {
  std::vector<std::uint64_t> columns;
  columns.reserve(declaration.key.size());
  for (const SelectorPart& part : declaration.key) columns.push_back(part.key_column);
  return columns;
}

// Whether every key value fits the type its column has in the view.
bool relation_keys_fit_view(const FrameView& view, const RelationKeyValues& keys) {
  const std::vector<ValueKind> types = column_logical_types(view, relation_key_columns(keys));
  for (std::size_t position = 0; position < keys.size(); ++position) {
    if (!value_kind_fits_logical_type(borrow_cell(keys[position].value), types[position]))
      return false;
  }
  return true;
}

bool relation_key_missing(const RelationKeyValues& keys) {
  return std::any_of(keys.begin(), keys.end(), [](const RelationKeyValue& key) {
    return std::holds_alternative<Missing>(key.value);
  });
}

std::vector<std::pair<std::uint64_t, CellRef>> relation_key_cells(const RelationKeyValues& keys) {
  std::vector<std::pair<std::uint64_t, CellRef>> cells;
  cells.reserve(keys.size());
  for (const RelationKeyValue& key : keys) cells.emplace_back(key.column, borrow_cell(key.value));
  return cells;
}

// The lookup index of a memo slot, built over every row of the view on first
// use; the answer that no index fits is kept as well.
template <class Columns>
std::expected<const RelatedIndex*, ExecutionError> relation_slot_index(RunState& run,
                                                                       SlotIndex& slot,
                                                                       const FrameView& view,
                                                                       const Columns& key_columns,
                                                                       std::string_view name) {
  if (slot.state == SlotIndex::State::NotBuilt) {
    const std::vector<std::uint64_t> columns = key_columns();
    std::vector<std::uint64_t> rows(view_row_count(view));
    for (std::uint64_t row = 0; row < rows.size(); ++row) rows[row] = row;
    const std::vector<ValueKind> types = column_logical_types(view, columns);
    QUELT_ASSIGN_OR_RETURN(std::optional<RelatedIndex> built,
                           build_key_index(view, name, columns, types, rows, run.seed));
    if (built) {
      slot.index = std::make_shared<const RelatedIndex>(std::move(*built));
      slot.state = SlotIndex::State::Built;
    } else {
      slot.state = SlotIndex::State::NoIndex;
    }
  }
  return slot.state == SlotIndex::State::Built ? slot.index.get() : nullptr;
}

// The key type conflict of a key part, or the range type conflict, as the
// diagnostic failure the run reports.
ExecutionError relation_match_failure(const RelationDeclaration& declaration,
                                      const RelationKeyValues& keys, const FrameView& view,
                                      MatchFailure failure) {
  if (auto* error = std::get_if<ExecutionError>(&failure)) return std::move(*error);
  if (const auto* key = std::get_if<match_failure::KeyType>(&failure)) {
    QUELT_CHECK_LT(key->term, keys.size(), "a conflicting key value");
    const std::uint64_t part_index = keys[key->term].part;
    QUELT_CHECK_LT(part_index, declaration.key.size(),
                   "resolved key belongs to the admitted selector");
    const SelectorPart& part = declaration.key[part_index];
    const std::span<const FieldDescriptor> fields = std::visit(
        [](const auto& entry) -> std::span<const FieldDescriptor> {
          if constexpr (requires { entry.fields; }) {
            return entry.fields;
          } else {
            return entry.source->fields();
          }
        },
        view);
    const std::string column = part.key_column < fields.size() ? fields[part.key_column].name : "";
    KeyBindingForm form = KeyBindingForm::Computed;
    std::string_view binding;
    if (const auto* plain = std::get_if<selector_part::Plain>(&part.form)) {
      form = KeyBindingForm::Named;
      binding = plain->variable.name;
    } else if (const auto* unavailable = std::get_if<selector_part::Unavailable>(&part.form);
               unavailable != nullptr && unavailable->direct) {
      form = KeyBindingForm::ColumnReference;
    }
    const std::string label = key_part_label(form, binding, column);
    const ContextReference reference{ContextReferenceKind::Intermediate, declaration.intermediate};
    const ValueKinds expected =
        key->value == ValueKind::Missing ? ValueKinds::all() : value_kinds_of(key->value);
    const ValueKinds actual =
        key->cell == ValueKind::Missing ? ValueKinds::all() : value_kinds_of(key->cell);
    return ExecutionError(execution_failure::DiagnosticFailure{
        new_type_mismatch_diagnostic(label, reference, part.text, expected, actual)});
  }
  const auto& range = std::get<match_failure::RangeType>(failure);
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::LookupRangeTypes;
  diagnostic.with("value_type", json_string_value(value_kind_word(range.value)))
      .with("lower_type", json_string_value(value_kind_word(range.lower)))
      .with("upper_type", json_string_value(value_kind_word(range.upper)))
      .with("intermediate", json_string_value(declaration.intermediate));
  return ExecutionError(execution_failure::DiagnosticFailure{std::move(diagnostic)});
}

std::vector<SelectionTerm> relation_selection_terms(const RelationKeyValues& keys) {
  std::vector<SelectionTerm> terms;
  terms.reserve(keys.size());
  for (const RelationKeyValue& key : keys)
    terms.push_back(SelectionTerm{key.column, borrow_cell(key.value)});
  return terms;
}

// The names of a relation filter, read for one candidate of the source view
// and, for the names of the current row, for the current row.
// The reader's row is the candidate.
class RelationFilterReader final : public NodeFieldReader {
 public:
  RelationFilterReader(RunState& run, const ColumnEvaluationContext& context,
                       const RelationDeclaration& declaration, const RelationFilter& filter,
                       std::span<const std::string> names, const FrameView& view,
                       const RelationReference& reference)
      : NodeFieldReader(names),
        run_(run),
        context_(context),
        declaration_(declaration),
        filter_(filter),
        view_(view),
        reference_(reference) {}

  std::uint64_t current_row = 0;

 private:
  std::expected<FieldRead, ExecutionError> read_bound_name(std::uint64_t position,
                                                           std::uint64_t candidate) const override {
    QUELT_CHECK_LT(position, filter_.names.size(), "a filter name was admitted");
    const std::string& name = names()[position];
    const RelationFilterName& entry = filter_.names[position];
    if (entry.current) {
      QUELT_CHECK_LT(entry.index, filter_.current_fields.size(), "a current field of the filter");
      QUELT_ASSIGN_OR_RETURN(OwnedCell cell,
                             read_current_field(run_, context_, reference_,
                                                filter_.current_fields[entry.index], name, true,
                                                current_row));
      return FieldRead(std::move(cell));
    }
    auto cell = read_frame_cell(view_, candidate, entry.index);
    if (cell) return FieldRead(*cell);
    switch (declaration_.source) {
      case RelationSourceKind::Input:
        return std::unexpected(ExecutionError(
            execution_failure::FieldRead{name, cell.error(), declaration_.input, candidate}));
      case RelationSourceKind::PrimaryInput:
        return std::unexpected(ExecutionError(
            execution_failure::FieldRead{name, cell.error(), std::nullopt, candidate}));
      default:
        return std::unexpected(relation_internal_failure());
    }
  }

  RunState& run_;
  const ColumnEvaluationContext& context_;
  const RelationDeclaration& declaration_;
  const RelationFilter& filter_;
  const FrameView& view_;
  const RelationReference& reference_;
};

// The filter's truth for one candidate.
std::expected<TruthValue, ExecutionError> test_relation_filter(
    RunState& run, const ColumnEvaluationContext& context, const RelationDeclaration& declaration,
    const FrameView& view, const RelationReference& reference, std::uint64_t candidate,
    std::uint64_t current_row) {
  const RelationFilter& filter = *declaration.filter;
  const BoundNamesPayload& predicate =
      node_predicate(run.plan->value_node(filter.node), "a relation filter holds its predicate");
  RelationFilterReader reader(run, context, declaration, filter, predicate.names, view, reference);
  reader.current_row = current_row;
  return evaluate_predicate_at(predicate, reader, candidate);
}

// Whether the row's template is driven by the declared input `input`, so
// that its source rows are rows of that input's view.
bool row_driven_by_input(const RunState& run, const ColumnEvaluationContext& context,
                         std::uint64_t input, std::uint64_t row) {
  if (input >= context.inputs.size() || !row_has_template(*context.frame, row)) return false;
  const std::uint64_t template_index = row_template_id(*context.frame, row);
  const PlanRegion region = run.plan->region(context.region);
  if (template_index >= std::uint64_t{region.end_template} - region.first_template ||
      region.first_driver_source >= region.end_driver_source) {
    return false;
  }
  // A region's sources are its own, then one per declared input.
  return region_driver_source_index(run, context.region, template_index) == input + 1;
}

// A variable of a selector read for the current row: a column of the frame
// under construction, or the field its source rows agree on in the primary
// input's view or in the view of the input that drives the row.
std::expected<OwnedCell, ExecutionError> read_through_selector(
    RunState& run, const ColumnEvaluationContext& context, const RelationVariable& variable,
    std::uint64_t row) {
  QUELT_CHECK(context.frame != nullptr, "a selector variable reads the current frame");
  QUELT_CHECK_LT(row, context.frame->row_count(), "the current row lies in the frame");
  if (!variable.collection) {
    QUELT_CHECK_LT(variable.column, context.frame->column_count(), "a key variable's column");
    return read_builder_owned_cell(*context.frame, row, variable.column);
  }
  ColumnEvaluationContext through = context;
  if (!variable.input) {
    through.source = context.primary;
  } else {
    // Source rows are rows of the driving input's view: read through any
    // other input's view, they would name unrelated records.
    if (!row_driven_by_input(run, context, *variable.input, row)) {
      return std::unexpected(relation_internal_failure());
    }
    through.source = context.inputs[*variable.input];
  }
  CollectionRequest request = variable.request;
  request.order = variable.order.terms.empty() ? nullptr : &variable.order;
  auto value = evaluate_collection_filter(run, through, request, row);
  if (!value && variable.input) {
    if (const auto* read = value.error().get_if<execution_failure::FieldRead>();
        read != nullptr && read->input.has_value()) {
      execution_failure::FieldRead relabelled = *read;
      relabelled.input = *variable.input;
      return std::unexpected(ExecutionError(std::move(relabelled)));
    }
  }
  return value;
}

const RelationVariable* selector_part_variable(const SelectorPart& part) {
  if (const auto* plain = std::get_if<selector_part::Plain>(&part.form)) return &plain->variable;
  if (const auto* variable = std::get_if<selector_part::Variable>(&part.form))
    return &variable->variable;
  if (const auto* padded = std::get_if<selector_part::Padded>(&part.form)) return &padded->variable;
  return nullptr;
}

using GatheredVariables = std::vector<std::pair<std::string_view, OwnedCell>>;

const OwnedCell& gathered_value(const GatheredVariables& gathered, std::string_view name) {
  for (const auto& [gathered_name, value] : gathered) {
    if (gathered_name == name) return value;
  }
  internal_error("a key variable was gathered");
}

std::expected<void, ExecutionError> gather_relation_variable(RunState& run,
                                                             const ColumnEvaluationContext& context,
                                                             const RelationVariable& variable,
                                                             std::uint64_t row,
                                                             GatheredVariables& gathered) {
  for (const auto& entry : gathered) {
    if (entry.first == variable.name) return {};
  }
  QUELT_ASSIGN_OR_RETURN(OwnedCell value, read_through_selector(run, context, variable, row));
  gathered.emplace_back(variable.name, std::move(value));
  return {};
}

// The general selector: every variable any part reads, each once, plain
// variables first.
std::expected<GatheredVariables, ExecutionError> evaluate_general_selector(
    RunState& run, const ColumnEvaluationContext& context, std::span<const SelectorPart> parts,
    std::uint64_t row) {
  GatheredVariables gathered;
  for (const SelectorPart& part : parts) {
    if (const auto* plain = std::get_if<selector_part::Plain>(&part.form)) {
      QUELT_RETURN_IF_ERROR(gather_relation_variable(run, context, plain->variable, row, gathered));
    }
  }
  for (const SelectorPart& part : parts) {
    if (const auto* expression = std::get_if<selector_part::Expression>(&part.form)) {
      for (const std::string& name : expression->variables) {
        bool known = false;
        for (const auto& entry : gathered) known = known || entry.first == name;
        QUELT_CHECK(known, "an expression key's variables are among the key variables");
      }
      continue;
    }
    if (std::holds_alternative<selector_part::Plain>(part.form)) continue;
    if (const RelationVariable* variable = selector_part_variable(part)) {
      QUELT_RETURN_IF_ERROR(gather_relation_variable(run, context, *variable, row, gathered));
    }
  }
  return gathered;
}

// One key value per part, in part order, from the gathered variables.
std::expected<RelationKeyValues, ExecutionError> evaluate_relation_key(
    RunState& run, const ColumnEvaluationContext& context, std::span<const SelectorPart> parts,
    const GatheredVariables& gathered, std::uint64_t row) {
  RelationKeyValues keys;
  keys.reserve(parts.size());
  for (std::uint64_t index = 0; index < parts.size(); ++index) {
    const SelectorPart& part = parts[index];
    OwnedCell value;
    if (std::holds_alternative<selector_part::Unavailable>(part.form)) {
      return std::unexpected(relation_internal_failure());
    } else if (const auto* literal = std::get_if<selector_part::Literal>(&part.form)) {
      value = literal->value;
    } else if (const auto* padded = std::get_if<selector_part::Padded>(&part.form)) {
      QUELT_CHECK(padded->padding != nullptr, "a padded key has its admitted padding");
      const OwnedCell& source = gathered_value(gathered, padded->variable.name);
      PadRequest request = scalar_text_for_pad(*padded->padding, borrow_cell(source));
      if (const auto* conversion = std::get_if<ScalarConversion>(&request)) {
        return std::unexpected(wrap_cell_failure(
            run, context, new_conversion_context(*conversion, padded->padding->spec_path), true,
            row));
      }
      auto text = apply_text_pad(std::move(request));
      if (!text) return std::unexpected(ExecutionError(execution_failure::Capacity{}));
      value = std::move(*text);
    } else if (const auto* expression = std::get_if<selector_part::Expression>(&part.form)) {
      ColumnEvaluationContext bound = context;
      std::vector<OwnedCell> record;
      if (!expression->reads_context) {
        record.reserve(expression->variables.size());
        for (const std::string& name : expression->variables)
          record.push_back(gathered_value(gathered, name));
        bound.record = record;
      }
      const std::uint64_t rows[1] = {row};
      QUELT_ASSIGN_OR_RETURN(ColumnBuffer column,
                             evaluate_value_node(run, bound, expression->node, rows, false));
      value = own_cell(read_column_cell(column, 0));
    } else {
      const RelationVariable* variable = selector_part_variable(part);
      QUELT_CHECK(variable != nullptr, "a key part reads a variable");
      value = gathered_value(gathered, variable->name);
    }
    keys.push_back(RelationKeyValue{part.key_column, std::move(value), index});
  }
  return keys;
}

// The ordinary selector: plain variables only, those of the current record
// first.
std::expected<RelationKeyValues, ExecutionError> evaluate_ordinary_selector(
    RunState& run, const ColumnEvaluationContext& context, std::span<const SelectorPart> parts,
    std::uint64_t row) {
  RelationKeyValues keys;
  keys.reserve(parts.size());
  for (const bool collection_pass : {false, true}) {
    for (std::uint64_t index = 0; index < parts.size(); ++index) {
      const auto* plain = std::get_if<selector_part::Plain>(&parts[index].form);
      QUELT_CHECK(plain != nullptr, "the ordinary selector reads plain variables");
      if (plain->variable.collection != collection_pass) continue;
      QUELT_ASSIGN_OR_RETURN(OwnedCell value,
                             read_through_selector(run, context, plain->variable, row));
      keys.push_back(RelationKeyValue{parts[index].key_column, std::move(value), index});
    }
  }
  return keys;
}

bool selector_is_ordinary(std::span<const SelectorPart> parts) {
  return std::all_of(parts.begin(), parts.end(), [](const SelectorPart& part) {
    if (std::holds_alternative<selector_part::Plain>(part.form)) return true;
    const auto* unavailable = std::get_if<selector_part::Unavailable>(&part.form);
    return unavailable != nullptr && unavailable->direct;
  });
}

std::expected<void, ExecutionError> check_recorded_findings(
    const RelationDeclaration& declaration) {
  if (declaration.filter && !declaration.filter->findings.empty()) {
    return std::unexpected(
        ExecutionError(execution_failure::Findings{declaration.filter->findings}));
  }
  return {};
}

// The parts' key values: the ordinary selector when every part is a plain
// variable, the general selector and the key evaluation otherwise.
std::expected<RelationKeyValues, ExecutionError> evaluate_selector_parts(
    RunState& run, const ColumnEvaluationContext& context, std::span<const SelectorPart> parts,
    const RelationDeclaration& declaration, std::uint64_t row, bool check_findings) {
  if (selector_is_ordinary(parts)) {
    if (check_findings) QUELT_RETURN_IF_ERROR(check_recorded_findings(declaration));
    for (const SelectorPart& part : parts) {
      if (std::holds_alternative<selector_part::Unavailable>(part.form)) {
        return std::unexpected(relation_internal_failure());
      }
    }
    return evaluate_ordinary_selector(run, context, parts, row);
  }
  QUELT_ASSIGN_OR_RETURN(GatheredVariables gathered,
                         evaluate_general_selector(run, context, parts, row));
  if (check_findings) QUELT_RETURN_IF_ERROR(check_recorded_findings(declaration));
  return evaluate_relation_key(run, context, parts, gathered, row);
}

std::vector<std::pair<std::string, OwnedCell>> relation_key_columns_and_values(
    const RelationKeyValues& keys, const FrameView& view) {
  std::vector<std::pair<std::string, OwnedCell>> named;
  const std::vector<std::uint64_t> columns = relation_key_columns(keys);
  const std::span<const FieldDescriptor> fields = frame_view_fields(view);
  for (const RelationKeyValue& key : keys) {
    named.emplace_back(key.column < fields.size() ? fields[key.column].name : std::string(),
                       key.value);
  }
  return named;
}

// One use of an outcome handler of the relation's reader.
std::expected<void, ExecutionError> report_relation_outcome(RunState& run,
                                                            const RelationReference& reference,
                                                            std::uint8_t kind,
                                                            std::string_view word) {
  if (reference.template_handlers) {
    return count_node_outcome_handler(run, run.plan->value_node(reference.template_id), kind,
                                      reference.name, word);
  }
  std::string name(reference.name);
  name += '.';
  name += word;
  if (auto refused = intern_handler_name(run.handlers, run.plan->handlers(), name, kind)) {
    return std::unexpected(unavailable_handler_failure(*refused));
  }
  return {};
}

}  // namespace

FrameView relation_frame_view(const FrameWindow& window) {
  std::span<const FieldDescriptor> fields;
  if (window.fields) fields = *window.fields;
  return FrameView(frame_view::Window{window.frame.get(), window.first, window.rows, fields});
}

FrameView relation_source_view(const RelationDeclaration& declaration,
                               const ColumnEvaluationContext& context) {
  switch (declaration.source) {
    case RelationSourceKind::Input:
      QUELT_CHECK_LT(declaration.input, context.inputs.size(), "a relation reads a declared input");
      return context.inputs[declaration.input];
    case RelationSourceKind::PrimaryInput:
      return context.primary;
    case RelationSourceKind::SelfRows: {
      QUELT_CHECK(context.frame != nullptr, "a relation over the dataset's rows has its frame");
      QUELT_CHECK_LE(context.completed_rows, context.frame->row_count(),
                     "completed rows lie in the frame");
      return FrameView(frame_view::Window{context.frame, 0, context.completed_rows, {}});
    }
    case RelationSourceKind::Pair:
      break;
  }
  internal_error("a pair relation is read through its joined frame");
}

std::string_view relation_source_name(const RelationDeclaration& declaration,
                                      std::span<const std::string> region_inputs) {
  switch (declaration.source) {
    case RelationSourceKind::Input:
      QUELT_CHECK_LT(declaration.input, region_inputs.size(), "a relation reads a declared input");
      return region_inputs[declaration.input];
    case RelationSourceKind::PrimaryInput:
      return declaration.dataset;
    case RelationSourceKind::SelfRows:
      return "SELF";
    case RelationSourceKind::Pair:
      break;
  }
  return declaration.name;
}

bool relation_uses_donor_region(RunState& run, std::uint32_t relation) {
  RelationMemoSlot& slot = run.memo.slot(relation);
  if (slot.donor.has_value()) return *slot.donor;
  const RelationDeclaration& declaration = relation_declaration_of(run, relation);
  bool donor = declaration.derived && !declaration.current_fields.empty() &&
               !declaration.key.empty() && !declaration.derivations_block_donor;
  for (const SelectorPart& part : declaration.key) {
    donor = donor && part.key_column < declaration.stored_fields;
  }
  if (declaration.range) {
    if (declaration.range->lower)
      donor = donor && *declaration.range->lower < declaration.stored_fields;
    if (declaration.range->upper)
      donor = donor && *declaration.range->upper < declaration.stored_fields;
  }
  slot.donor = donor;
  return donor;
}

std::expected<RelationKeyValues, ExecutionError> select_relation_key_values(
    RunState& run, const ColumnEvaluationContext& context, const RelationDeclaration& declaration,
    std::uint64_t row) {
  return evaluate_selector_parts(run, context, declaration.key, declaration, row, true);
}

std::expected<OwnedCell, ExecutionError> read_current_field(
    RunState& run, const ColumnEvaluationContext& context, const RelationReference& reference,
    const CurrentField& field, std::string_view /*name*/, bool present, std::uint64_t row) {
  if (const auto* column = std::get_if<current_field::Column>(&field.form)) {
    if (!present) return OwnedCell{};
    QUELT_CHECK(context.frame != nullptr, "a current field reads the current frame");
    QUELT_CHECK_LT(row, context.frame->row_count(), "the current row lies in the frame");
    QUELT_CHECK_LT(column->column, context.frame->column_count(), "a current field's column");
    return read_builder_owned_cell(*context.frame, row, column->column);
  }
  if (const auto* collection = std::get_if<current_field::Collection>(&field.form)) {
    if (!present) return OwnedCell{};
    return read_through_selector(run, context, collection->variable, row);
  }
  if (const auto* related = std::get_if<current_field::RelationField>(&field.form);
      related && present) {
    const PlanRegion region = run.plan->region(context.region);
    const std::uint64_t relation = std::uint64_t{region.first_relation} + related->offset;
    QUELT_CHECK_LT(relation, region.end_relation,
                   "a current field reads its region's intermediate");
    return evaluate_named_relation(run, context, reference, static_cast<std::uint32_t>(relation),
                                   related->column, row, false);
  }
  return std::unexpected(relation_internal_failure());
}

std::expected<void, ExecutionError> find_relation_candidates(RunState& run, std::uint32_t relation,
                                                             const RelationDeclaration& declaration,
                                                             const FrameView& view,
                                                             const RelationKeyValues& keys,
                                                             std::vector<std::uint64_t>& rows) {
  if (relation_key_missing(keys)) return {};
  const RelatedIndex* index = nullptr;
  if (relation_keys_fit_view(view, keys)) {
    QUELT_ASSIGN_OR_RETURN(index,
                           relation_slot_index(
                               run, run.memo.slot(relation).candidate_index, view,
                               [&] { return relation_key_columns(keys); }, declaration.name));
  }
  if (index != nullptr) {
    for (std::uint64_t row : lookup_index_key(*index, relation_key_cells(keys)))
      rows.push_back(row);
    return {};
  }
  const std::vector<ValueKind> types = relation_key_column_types(declaration, keys);
  const std::vector<SelectionTerm> terms = relation_selection_terms(keys);
  std::vector<std::uint64_t> all(view_row_count(view));
  for (std::uint64_t row = 0; row < all.size(); ++row) all[row] = row;
  auto matches =
      match_rows_by_terms(all, terms, types, std::nullopt, CellRef{}, view, declaration.name);
  if (!matches)
    return std::unexpected(
        relation_match_failure(declaration, keys, view, std::move(matches).error()));
  rows.insert(rows.end(), matches->rows.begin(), matches->rows.end());
  return {};
}

std::expected<RelationResult, ExecutionError> choose_relation_row(
    RunState& run, const ColumnEvaluationContext& context, const RelationSelectionRequest& request,
    const FrameView& view, const RelationKeyValues* given_keys, bool frame_rows) {
  const RelationDeclaration& declaration = relation_declaration_of(run, request.relation);
  RelationKeyValues evaluated;
  if (given_keys == nullptr) {
    QUELT_ASSIGN_OR_RETURN(evaluated,
                           select_relation_key_values(run, context, declaration, request.row));
  }
  const RelationKeyValues& keys = given_keys != nullptr ? *given_keys : evaluated;

  OwnedCell range_value;
  if (declaration.range) {
    QUELT_ASSIGN_OR_RETURN(
        range_value, read_current_field(run, context, request.reference, declaration.range->value,
                                        declaration.name, true, request.row));
  }
  OwnedCell reference_value;
  if (declaration.nearest) {
    const std::span<const SelectorPart> parts(&declaration.nearest->reference, 1);
    QUELT_ASSIGN_OR_RETURN(
        RelationKeyValues nearest_keys,
        evaluate_selector_parts(run, context, parts, declaration, request.row, false));
    QUELT_CHECK(!nearest_keys.empty(), "a nearest reference has a value");
    reference_value = std::move(nearest_keys.front().value);
    const ValueKind kind = value_kind_of(reference_value);
    if (kind != ValueKind::Missing && kind != declaration.nearest->source_type) {
      Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupNearestReferenceType,
                                                     declaration.nearest->spec_path);
      diagnostic.with("intermediate", json_string_value(declaration.name))
          .with("expected", json_string_value(value_kind_word(declaration.nearest->source_type)))
          .with("actual", json_string_value(value_kind_word(kind)));
      return std::unexpected(
          ExecutionError(execution_failure::DiagnosticFailure{std::move(diagnostic)}));
    }
  }

  const auto no_row = [&]() -> std::expected<RelationResult, ExecutionError> {
    if (declaration.require_match) {
      return std::unexpected(ExecutionError(execution_failure::Unmatched{
          member_spec_path("intermediates", declaration.intermediate),
          std::string(request.source_name), declaration.intermediate,
          relation_key_columns_and_values(keys, view),
          read_complete_row_key(run, context, request.row)}));
    }
    const RelationResult result{RelationStatus::NoRow, 0};
    run.memo.record_result(request.relation, request.memo_key, result);
    return result;
  };
  if (relation_key_missing(keys) ||
      (declaration.range && std::holds_alternative<Missing>(range_value)) ||
      (declaration.nearest && std::holds_alternative<Missing>(reference_value))) {
    return no_row();
  }

  const std::vector<ValueKind> key_types = relation_key_column_types(declaration, keys);
  const std::uint64_t view_rows = view_row_count(view);
  std::vector<std::uint64_t> candidates;
  const RelatedIndex* index = nullptr;
  // A derived intermediate's frame differs per current row when its
  // derivations read current fields, and is then scanned.
  const bool scan_frame =
      declaration.derived && (!declaration.current_fields.empty() || !frame_rows);
  if (!declaration.key.empty() && !scan_frame && relation_keys_fit_view(view, keys)) {
    RelationMemoSlot& slot = run.memo.slot(request.relation);
    QUELT_ASSIGN_OR_RETURN(
        index, relation_slot_index(
                   run, slot.selection_index, view,
                   [&] { return selector_part_columns(declaration); }, declaration.name));
  }
  try {
    if (index != nullptr) {
      candidates = lookup_index_key(*index, relation_key_cells(keys));
    } else {
      candidates.resize(view_rows);
      for (std::uint64_t row = 0; row < view_rows; ++row) candidates[row] = row;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }

  const std::vector<SelectionTerm> terms = relation_selection_terms(keys);
  std::optional<RangeBounds> range;
  if (declaration.range) range = RangeBounds{declaration.range->lower, declaration.range->upper};
  const bool cached_filter = declaration.filter && !declaration.filter->reads_current &&
                             !(declaration.derived && !declaration.current_fields.empty());
  std::vector<std::uint64_t> qualifying;
  for (const std::uint64_t candidate : candidates) {
    const std::uint64_t single[1] = {candidate};
    auto matched = match_rows_by_terms(single, terms, key_types, range, borrow_cell(range_value),
                                       view, declaration.name);
    if (!matched) {
      return std::unexpected(
          relation_match_failure(declaration, keys, view, std::move(matched).error()));
    }
    if (matched->rows.empty()) continue;
    if (declaration.filter) {
      RelationMemoSlot& slot = run.memo.slot(request.relation);
      if (cached_filter && !slot.filter_answers) {
        try {
          slot.filter_answers.emplace(view_rows, std::uint8_t{2});
        } catch (const std::bad_alloc&) {
          return std::unexpected(ExecutionError(execution_failure::Capacity{}));
        }
      }
      std::uint8_t answer = 2;
      if (cached_filter && candidate < slot.filter_answers->size())
        answer = (*slot.filter_answers)[candidate];
      if (answer == 2) {
        QUELT_ASSIGN_OR_RETURN(const TruthValue truth,
                               test_relation_filter(run, context, declaration, view,
                                                    request.reference, candidate, request.row));
        answer = truth == TruthValue::True ? 1 : 0;
        RelationMemoSlot& after = run.memo.slot(request.relation);
        if (cached_filter && after.filter_answers && candidate < after.filter_answers->size()) {
          (*after.filter_answers)[candidate] = answer;
        }
      }
      if (answer != 1) continue;
    }
    qualifying.push_back(candidate);
  }

  RelationResult result{RelationStatus::Selected, 0};
  if (declaration.nearest) {
    QUELT_ASSIGN_OR_RETURN(const NearestPick pick,
                           pick_nearest_row(qualifying, *declaration.nearest,
                                            borrow_cell(reference_value), view, declaration.name));
    if (!pick.found) return no_row();
    result = RelationResult{RelationStatus::Selected, pick.row};
  } else if (qualifying.empty()) {
    return no_row();
  } else if (qualifying.size() == 1) {
    result.row = qualifying.front();
  } else if (declaration.keep) {
    QUELT_ASSIGN_OR_RETURN(
        result.row, pick_kept_relation_row(qualifying, *declaration.keep, view, declaration.name));
  } else {
    return std::unexpected(ExecutionError(execution_failure::MultipleMatches{
        member_spec_path("intermediates", declaration.intermediate),
        std::string(request.source_name), declaration.intermediate,
        relation_key_columns_and_values(keys, view),
        read_complete_row_key(run, context, request.row), qualifying.size()}));
  }
  run.memo.record_result(request.relation, request.memo_key, result);
  return result;
}

std::expected<std::vector<std::uint64_t>, ExecutionError> collect_source_rows(
    RunState& run, const ColumnEvaluationContext& context, const FrameView& view,
    const RelationDeclaration& declaration) {
  QUELT_RETURN_IF_ERROR(check_recorded_findings(declaration));
  const std::uint64_t count = view_row_count(view);
  std::vector<std::uint64_t> rows;
  try {
    rows.reserve(count);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  const bool filtered = declaration.filter && !declaration.filter->reads_current;
  const RelationReference reference{false, 0, declaration.name};
  for (std::uint64_t row = 0; row < count; ++row) {
    if (filtered) {
      QUELT_ASSIGN_OR_RETURN(const TruthValue truth, test_relation_filter(run, context, declaration,
                                                                          view, reference, row, 0));
      if (truth != TruthValue::True) continue;
    }
    rows.push_back(row);
  }
  return rows;
}

std::expected<std::uint64_t, ExecutionError> pick_kept_relation_row(
    std::span<const std::uint64_t> candidates, const RelationKeepRule& rule, const FrameView& view,
    std::string_view name) {
  QUELT_CHECK(!candidates.empty(), "a kept row is chosen among candidates");
  std::uint64_t best = candidates.front();
  const auto read = [&](std::uint64_t row,
                        std::uint64_t column) -> std::expected<CellRef, ExecutionError> {
    auto cell = read_frame_cell(view, row, column);
    if (!cell) {
      return std::unexpected(ExecutionError(
          execution_failure::FieldRead{std::string(name), cell.error(), std::nullopt, row}));
    }
    return *cell;
  };
  for (std::size_t position = 1; position < candidates.size(); ++position) {
    const std::uint64_t candidate = candidates[position];
    std::weak_ordering order = std::weak_ordering::equivalent;
    for (const RelationOrderTerm& term : rule.terms) {
      QUELT_ASSIGN_OR_RETURN(const CellRef left, read(candidate, term.column));
      QUELT_ASSIGN_OR_RETURN(const CellRef right, read(best, term.column));
      order = compare_cells_for_order(left, right, CellOrder{term.descending, term.missing_first});
      if (order != 0) break;
    }
    if (order == 0) order = candidate <=> best;
    if (rule.keep_last ? order > 0 : order < 0) best = candidate;
  }
  return best;
}

std::expected<NearestPick, ExecutionError> pick_nearest_row(
    std::span<const std::uint64_t> candidates, const RelationNearest& nearest, const CellRef& to,
    const FrameView& view, std::string_view name) {
  QUELT_CHECK(nearest.difference != nullptr, "a nearest lookup has its difference");
  NearestPick pick;
  OwnedCell best_distance;
  OwnedCell best_source;
  for (const std::uint64_t candidate : candidates) {
    auto cell = read_frame_cell(view, candidate, nearest.source_column);
    if (!cell) {
      return std::unexpected(ExecutionError(
          execution_failure::FieldRead{std::string(name), cell.error(), std::nullopt, candidate}));
    }
    auto difference = intermediate_difference(*nearest.difference, *cell, to);
    if (auto* diagnostic = std::get_if<Diagnostic>(&difference)) {
      return std::unexpected(
          ExecutionError(execution_failure::DiagnosticFailure{std::move(*diagnostic)}));
    }
    OwnedCell distance = std::get<OwnedCell>(std::move(difference));
    if (std::holds_alternative<Missing>(distance)) continue;
    if (!pick.found) {
      pick = NearestPick{true, candidate};
      best_distance = std::move(distance);
      best_source = own_cell(*cell);
      continue;
    }
    const ScalarOrder by_distance = compare_owned_cells(distance, best_distance);
    if (!by_distance) return std::unexpected(relation_internal_failure());
    bool replace = *by_distance < 0;
    if (*by_distance == 0) {
      const ScalarOrder by_source = compare_scalar_values(*cell, borrow_cell(best_source));
      if (!by_source) return std::unexpected(relation_internal_failure());
      replace = *by_source < 0 || (*by_source == 0 && candidate < pick.row);
    }
    if (replace) {
      pick.row = candidate;
      best_distance = std::move(distance);
      best_source = own_cell(*cell);
    }
  }
  return pick;
}

std::expected<OwnedCell, ExecutionError> evaluate_named_relation(
    RunState& run, const ColumnEvaluationContext& context, const RelationReference& reference,
    std::uint32_t relation, std::uint64_t column, std::uint64_t row, bool report) {
  if (context.derivation != nullptr) {
    ColumnEvaluationContext enclosing = context;
    enclosing.source = context.primary;
    enclosing.derivation = nullptr;
    return evaluate_named_relation(run, enclosing, reference, relation, column, row, report);
  }
  const PlanRelation& entry = run.plan->relation(relation);
  const RelationDeclaration& declaration = entry.declaration;
  const RelationMemoKey memo_key = relation_row_memo_key(context, row);
  const PlanRegion region = run.plan->region(context.region);
  RelationSelectionRequest request{memo_key, reference, relation,
                                   relation_source_name(declaration, region.inputs), row};

  std::optional<RelationResult> result = run.memo.find_result(relation, memo_key);
  std::optional<FrameWindow> frame;
  if (result) {
    QUELT_ASSIGN_OR_RETURN(frame,
                           materialize_named_relation(run, context, relation, reference, row));
  } else if (relation_uses_donor_region(run, relation)) {
    QUELT_CHECK(entry.donor_region.has_value(), "a derived intermediate has a donor region");
    const PlanRegion donor = run.plan->region(*entry.donor_region);
    bool chosen = false;
    if (!run.row_at_a_time && donor.first_relation == donor.end_relation) {
      const std::uint64_t memo_point = run.memo.checkpoint();
      HandlerUseCounts handlers = clone_handler_registry(run.handlers);
      auto attempt = materialize_selected_donor(run, context, relation, reference, row, true);
      if (attempt) {
        run.memo.release(memo_point);
        frame = std::move(attempt->first);
        result = attempt->second;
        chosen = true;
      } else {
        assign_handler_registry(run.handlers, std::move(handlers));
        run.memo.rollback(memo_point);
      }
    }
    if (!chosen) {
      QUELT_ASSIGN_OR_RETURN(
          auto selected, materialize_selected_donor(run, context, relation, reference, row, false));
      frame = std::move(selected.first);
      result = selected.second;
    }
  } else {
    QUELT_ASSIGN_OR_RETURN(frame,
                           materialize_named_relation(run, context, relation, reference, row));
    const FrameView view =
        frame ? relation_frame_view(*frame) : relation_source_view(declaration, context);
    QUELT_ASSIGN_OR_RETURN(
        result, choose_relation_row(run, context, request, view, nullptr, frame.has_value()));
  }

  OwnedCell value;
  std::optional<std::pair<std::uint8_t, std::string_view>> outcome;
  if (result->status == RelationStatus::NoRow) {
    if (declaration.absent) value = *declaration.absent;
    outcome.emplace(kRelationAbsentKind, "absent");
  } else {
    const FrameView view =
        frame ? relation_frame_view(*frame) : relation_source_view(declaration, context);
    auto cell = read_frame_cell(view, result->row, column);
    if (!cell) {
      std::optional<std::uint64_t> input;
      if (declaration.source == RelationSourceKind::Input && !frame) input = declaration.input;
      return std::unexpected(ExecutionError(
          execution_failure::FieldRead{declaration.name, cell.error(), input, result->row}));
    }
    // A record a keep or nearest rule chose among several is the answer the
    // declaration asked for, no outcome of its own.
    value = own_cell(*cell);
  }
  if (report && outcome) {
    QUELT_RETURN_IF_ERROR(report_relation_outcome(run, reference, outcome->first, outcome->second));
  }
  return value;
}

namespace {

// Whether the batch pass can take the lookup: keys read from frame columns,
// a range value read from a frame column, a filter that does not read the
// current row and no `nearest`, over an input's records. Other lookups are
// evaluated row by row.
bool batch_lookup_applies(const RelationDeclaration& declaration) {
  if (declaration.source != RelationSourceKind::Input &&
      declaration.source != RelationSourceKind::PrimaryInput) {
    return false;
  }
  if (declaration.derived || declaration.pair || declaration.nearest || declaration.key.empty()) {
    return false;
  }
  if (declaration.filter &&
      (declaration.filter->reads_current || !declaration.filter->findings.empty())) {
    return false;
  }
  if (declaration.range &&
      !std::holds_alternative<current_field::Column>(declaration.range->value.form)) {
    return false;
  }
  return std::all_of(declaration.key.begin(), declaration.key.end(), [](const SelectorPart& part) {
    const auto* plain = std::get_if<selector_part::Plain>(&part.form);
    return plain != nullptr && !plain->variable.collection;
  });
}

// How the selection pass treats a row after the key pass: its key probed
// the index, holds a missing part, is left to the row-by-row selection, or
// (a word index) holds a part that can equal no key.
enum class BatchKeyForm : std::uint8_t { Probed, MissingKey, PerRow, NoKey };

// A column of the relation's source read once into words, kept in the
// relation's slot; null when the column has no words.
const ViewColumnWords* relation_column_words(RunState& run, std::uint32_t relation,
                                             const FrameView& view, std::uint64_t column) {
  RelationMemoSlot& slot = run.memo.slot(relation);
  auto found = slot.column_words.find(column);
  if (found == slot.column_words.end()) {
    std::optional<ViewColumnWords> words = read_view_column_words(view, column);
    std::shared_ptr<const ViewColumnWords> held;
    if (words) held = std::make_shared<const ViewColumnWords>(std::move(*words));
    found = slot.column_words.emplace(column, std::move(held)).first;
  }
  return found->second.get();
}

}  // namespace

// The range bounds and one looked-up field of every row of a relation's
// source side by side, one record per row, so that testing a candidate and
// reading the value it selects touch one place. Each part comes from its
// column read once as words; a column without words leaves that part to the
// cell reads.
struct RelationRowRecords {
  struct Record {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    std::int64_t value = 0;
    std::uint8_t present = 0;  // bit 0 the lower bound, bit 1 the upper, bit 2 the value
  };
  static constexpr std::uint8_t kLowerPresent = 1;
  static constexpr std::uint8_t kUpperPresent = 2;
  static constexpr std::uint8_t kValuePresent = 4;

  bool lower_words = false;  // the lower bound column has words
  bool upper_words = false;
  CellKind lower_kind = CellKind::Missing;
  CellKind upper_kind = CellKind::Missing;
  const ViewColumnWords* value = nullptr;  // null: the value column has no words
  std::vector<Record> records;
};

namespace {

// The records of a relation for one looked-up column, built on first use and
// kept in the relation's slot.
const RelationRowRecords& relation_row_records(RunState& run, std::uint32_t relation,
                                               const FrameView& view,
                                               const std::optional<RangeBounds>& range,
                                               std::uint64_t column) {
  RelationMemoSlot& slot = run.memo.slot(relation);
  if (const auto found = slot.row_records.find(column); found != slot.row_records.end()) return *found->second;
  const ViewColumnWords* lower =
      range && range->lower ? relation_column_words(run, relation, view, *range->lower) : nullptr;
  const ViewColumnWords* upper =
      range && range->upper ? relation_column_words(run, relation, view, *range->upper) : nullptr;
  auto built = std::make_shared<RelationRowRecords>();
  built->value = relation_column_words(run, relation, view, column);
  built->lower_words = lower != nullptr;
  built->upper_words = upper != nullptr;
  if (lower != nullptr) built->lower_kind = lower->kind;
  if (upper != nullptr) built->upper_kind = upper->kind;
  const std::uint64_t rows = view_row_count(view);
  built->records.resize(rows);
  for (std::uint64_t row = 0; row < rows; ++row) {
    RelationRowRecords::Record& record = built->records[row];
    if (lower != nullptr && row < lower->present.size() && lower->present[row] != 0) {
      record.lower = lower->words[row];
      record.present |= RelationRowRecords::kLowerPresent;
    }
    if (upper != nullptr && row < upper->present.size() && upper->present[row] != 0) {
      record.upper = upper->words[row];
      record.present |= RelationRowRecords::kUpperPresent;
    }
    if (built->value != nullptr && row < built->value->present.size() && built->value->present[row] != 0) {
      record.value = built->value->words[row];
      record.present |= RelationRowRecords::kValuePresent;
    }
  }
  // The column words stay in the slot beside the records that point at them.
  return *slot.row_records.emplace(column, std::move(built)).first->second;
}

// A range value as a word of its kind; none for a kind without words of
// range bounds (the cell test then decides).
struct RangeWord {
  CellKind kind = CellKind::Missing;
  std::int64_t word = 0;
};
std::optional<RangeWord> range_value_word(const CellRef& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return RangeWord{CellKind::Int, *number};
  if (std::holds_alternative<CalendarDate>(value)) {
    return RangeWord{CellKind::Date, *probe_key_word(value, KeyWordKind::Date)};
  }
  return std::nullopt;
}

// The range test of a candidate on its record, answering as the cell test
// does; none when a bound column has no words or is of another kind than
// the value, which the cell test then decides.
std::optional<RangeAnswer> record_range_answer(const RelationRowRecords& table, const RangeBounds& range,
                                               const RangeWord& value, std::uint64_t candidate) {
  const bool has_lower = range.lower.has_value();
  const bool has_upper = range.upper.has_value();
  if ((has_lower && !table.lower_words) || (has_upper && !table.upper_words) ||
      candidate >= table.records.size()) {
    return std::nullopt;
  }
  const RelationRowRecords::Record& record = table.records[candidate];
  if (has_lower && (record.present & RelationRowRecords::kLowerPresent) == 0) return RangeAnswer::Outside;
  if (has_upper && (record.present & RelationRowRecords::kUpperPresent) == 0) return RangeAnswer::Outside;
  if ((has_lower && table.lower_kind != value.kind) || (has_upper && table.upper_kind != value.kind)) {
    return std::nullopt;
  }
  if (has_lower && record.lower > value.word) return RangeAnswer::Outside;
  if (has_upper && value.word > record.upper) return RangeAnswer::Outside;
  return RangeAnswer::Inside;
}

// The looked-up column built from words when every cell it receives is of
// the source column's kind or missing: as the cells pushed one by one would
// build it.
struct WordOutput {
  CellKind kind = CellKind::Missing;
  LargeVector<std::int64_t> words;
  LargeVector<std::uint64_t> validity;
  bool any = false;

  void push(const RelationRowRecords::Record& record) {
    const std::uint64_t at = words.size();
    if (at % 64 == 0) validity.push_back(0);
    if ((record.present & RelationRowRecords::kValuePresent) == 0) {
      words.push_back(0);
      return;
    }
    words.push_back(record.value);
    validity.back() |= std::uint64_t{1} << (at % 64);
    any = true;
  }
  void push_cell(const CellRef& cell) {
    const std::uint64_t at = words.size();
    if (at % 64 == 0) validity.push_back(0);
    std::int64_t word = 0;
    if (const auto* number = std::get_if<std::int64_t>(&cell)) {
      word = *number;
    } else if (const auto* real = std::get_if<double>(&cell)) {
      word = std::bit_cast<std::int64_t>(*real);
    } else if (std::holds_alternative<CalendarDate>(cell)) {
      word = *probe_key_word(cell, KeyWordKind::Date);
    } else {
      words.push_back(0);
      return;
    }
    words.push_back(word);
    validity.back() |= std::uint64_t{1} << (at % 64);
    any = true;
  }

  ColumnBuffer finish() {
    const std::uint64_t rows = words.size();
    if (!any) return ColumnBuffer(column_storage::AllMissing{rows});
    BitList bits;
    bits.mutable_words() = std::move(validity);
    bits.set_size_unchecked(rows);
    switch (kind) {
      case CellKind::Int:
        return ColumnBuffer(column_storage::IntValues{std::move(words), std::move(bits)});
      case CellKind::Float: {
        LargeVector<double> values(rows);
        for (std::uint64_t row = 0; row < rows; ++row) values[row] = std::bit_cast<double>(words[row]);
        return ColumnBuffer(column_storage::FloatValues{std::move(values), std::move(bits)});
      }
      case CellKind::Date: {
        ViewColumnWords dates{CellKind::Date, std::move(words), std::vector<std::uint8_t>(rows, 1)};
        LargeVector<CalendarDate> values(rows);
        for (std::uint64_t row = 0; row < rows; ++row) {
          values[row] = std::get<CalendarDate>(view_column_word_cell(dates, row));
        }
        return ColumnBuffer(column_storage::DateValues{std::move(values), std::move(bits)});
      }
      default:
        internal_error("a looked-up column of words holds ints, floats or dates");
    }
  }
};

// Rows are taken in chunks, so that the passes' working sets stay small.
inline constexpr std::uint64_t kBatchLookupChunk = 2048;
// How many rows ahead the probe pass loads a key's place in the index.
inline constexpr std::uint64_t kBatchProbeDistance = 16;

// What the batch pass keeps over its chunks: the memo entries it made,
// which a failure takes back, and the chunk's working vectors.
struct BatchLookupState {
  std::vector<std::uint64_t> recorded;  // a bit per position: the pass made its memo entry
  std::vector<BatchKeyForm> forms;
  std::vector<std::uint64_t> key_ends;
  std::vector<std::int64_t> key_words;
  std::vector<std::optional<KeyRows>> found;
  std::vector<RelationResult> results;
  std::vector<CellRef> cells;
  std::vector<SelectionTerm> terms;
  std::vector<std::uint64_t> candidates;
  std::vector<std::uint64_t> qualifying;
  std::string key_bytes;
  TermMatches matches;
  std::vector<std::int64_t> range_words;
  std::vector<std::uint8_t> range_present;
  std::vector<std::uint8_t> probes;
};

// The range values of the chunk's rows from a column of typed ints or dates,
// as the words the records' bounds hold.
void read_typed_range_words(const ColumnBuffer& buffer, std::span<const std::uint64_t> rows,
                            BatchLookupState& state) {
  state.range_words.resize(rows.size());
  state.range_present.resize(rows.size());
  const auto fill = [&](const auto& data, auto word_of) {
    const std::uint64_t* validity = data.validity.words().data();
    for (std::uint64_t position = 0; position < rows.size(); ++position) {
      const std::uint64_t row = rows[position];
      QUELT_CHECK_LT(row, data.values.size(), "the current row lies in the frame");
      const bool present = word_bit(validity, row);
      state.range_present[position] = present ? 1 : 0;
      state.range_words[position] = present ? word_of(data.values[row]) : 0;
    }
  };
  if (const auto* ints = buffer.get_if<column_storage::IntValues>()) {
    fill(*ints, [](std::int64_t value) { return value; });
  } else {
    const auto* dates = buffer.get_if<column_storage::DateValues>();
    QUELT_CHECK(dates != nullptr, "a typed range column holds ints or dates");
    fill(*dates, [](const CalendarDate& date) { return *probe_key_word(CellRef(date), KeyWordKind::Date); });
  }
}

// The words of one key part over the chunk's rows when its frame column
// holds typed values of the index's word kind; false when it does not, and
// the cells are read one by one.
bool read_typed_key_words(const Frame& frame, std::uint64_t column, KeyWordKind kind,
                          std::span<const std::uint64_t> rows, std::span<BatchKeyForm> forms,
                          std::span<std::int64_t> words, std::uint64_t stride, std::uint64_t part) {
  const ColumnBuffer& buffer = frame.columns[column];
  const auto fill = [&](const auto& data, auto word_of) {
    const std::uint64_t* validity = data.validity.words().data();
    for (std::uint64_t position = 0; position < rows.size(); ++position) {
      const std::uint64_t row = rows[position];
      QUELT_CHECK_LT(row, data.values.size(), "the current row lies in the frame");
      if (!word_bit(validity, row)) {
        forms[position] = BatchKeyForm::MissingKey;
      } else {
        words[position * stride + part] = word_of(data.values[row]);
      }
    }
  };
  if (kind == KeyWordKind::Int) {
    const auto* ints = buffer.get_if<column_storage::IntValues>();
    if (ints == nullptr) return false;
    fill(*ints, [](std::int64_t value) { return value; });
    return true;
  }
  const auto* dates = buffer.get_if<column_storage::DateValues>();
  if (dates == nullptr) return false;
  fill(*dates, [](const CalendarDate& date) { return *probe_key_word(CellRef(date), KeyWordKind::Date); });
  return true;
}

// The typed pass of the commonest lookup: one key part read as words from
// a column of typed ints or dates, a range value read as words from a typed
// column whose bounds the records hold as words of the same kind, the
// looked-up column held as words, no filter, and a memo that holds nothing
// for the relation while the rows' keys are row numbers of one kind, rising.
// The looked-up values are written straight into the output's words, and
// the memo entries are recorded in one block once every row is selected.
// None when the lookup is not of that form: the general pass takes it.
struct TypedLookupInputs {
  const RelatedIndex* index = nullptr;
  std::uint64_t key_column = 0;  // the key part's frame column
  const RangeBounds* range = nullptr;
  std::uint64_t range_column = 0;
  CellKind range_kind = CellKind::Missing;
  const RelationRowRecords* records = nullptr;
  CellKind value_kind = CellKind::Missing;
  CellRef absent;
};

std::optional<std::expected<ColumnBuffer, ExecutionError>> run_typed_lookup(
    RunState& run, const RelationReference& reference, std::uint32_t relation,
    const FrameView& view, const Frame& frame, std::span<const std::uint64_t> rows, bool report,
    const TypedLookupInputs& in, BatchLookupState& state) {
  const RelationDeclaration& declaration = relation_declaration_of(run, relation);
  const RelationMemoSlot& slot = run.memo.slot(relation);
  if (slot.dense_results[0].held != 0 || slot.dense_results[1].held != 0 || !slot.results.empty()) {
    return std::nullopt;
  }
  const RelationRowRecords& records = *in.records;
  const RangeBounds& range = *in.range;
  const bool has_lower = range.lower.has_value();
  const bool has_upper = range.upper.has_value();
  if ((has_lower && (!records.lower_words || records.lower_kind != in.range_kind)) ||
      (has_upper && (!records.upper_words || records.upper_kind != in.range_kind))) {
    return std::nullopt;
  }
  // The memo keys must be row numbers of one kind, rising, so that no key
  // repeats and none is answered before the pass; they are read a chunk at
  // a time with the rows.
  const std::uint64_t count = rows.size();
  RowOriginKind key_kind = RowOriginKind::Absent;
  std::uint64_t last_number = 0;
  // The absent substitute as a word of the output's kind.
  std::int64_t absent_word = 0;
  bool absent_present = false;
  if (!std::holds_alternative<Missing>(in.absent)) {
    WordOutput probe;
    probe.push_cell(in.absent);
    absent_present = probe.any;
    absent_word = probe.words.front();
  }
  WordOutput output;
  output.kind = in.value_kind;
  output.words.assign(count, 0);
  output.validity.assign(bit_list_words(count), 0);
  std::vector<std::uint64_t> numbers;
  std::vector<RelationResult> results;
  state.recorded.assign(bit_list_words(count), 0);
  const KeyWordKind word_kind = in.index->word_kinds()[0];
  const RelationRowRecords::Record* const record_at = records.records.data();
  const std::uint64_t record_count = records.records.size();
  for (std::uint64_t chunk = 0; chunk < count; chunk += kBatchLookupChunk) {
    const std::uint64_t length = std::min<std::uint64_t>(kBatchLookupChunk, count - chunk);
    const std::span<const std::uint64_t> chunk_rows = rows.subspan(chunk, length);
    numbers.resize(length);
    for (std::uint64_t position = 0; position < length; ++position) {
      QUELT_CHECK_LT(chunk_rows[position], frame.row_count(), "the current row lies in the frame");
      const RowOrigin origin = row_origin(frame, chunk_rows[position]);
      if (chunk == 0 && position == 0) key_kind = origin.kind;
      if ((origin.kind != RowOriginKind::DriverRow && origin.kind != RowOriginKind::BuiltRow) ||
          origin.kind != key_kind || (chunk + position > 0 && origin.value <= last_number)) {
        // Taken back by the caller, as the general pass's entries are.
        if (chunk == 0) return std::nullopt;
        return std::unexpected(relation_internal_failure());
      }
      last_number = origin.value;
      numbers[position] = origin.value;
    }
    results.assign(length, RelationResult{});
    std::uint64_t absent_rows = 0;
    state.forms.assign(length, BatchKeyForm::Probed);
    state.key_words.resize(length);
    read_typed_key_words(frame, in.key_column, word_kind, chunk_rows, state.forms, state.key_words, 1, 0);
    read_typed_range_words(frame.columns[in.range_column], chunk_rows, state);
    state.found.assign(length, std::nullopt);
    state.probes.resize(length);
    for (std::uint64_t position = 0; position < length; ++position) {
      state.probes[position] =
          state.forms[position] == BatchKeyForm::Probed && state.range_present[position] != 0 ? 1 : 0;
    }
    in.index->find_single_word_rows(state.key_words, state.probes, state.found);
    for (std::uint64_t position = 0; position < length; ++position) {
      if (position + kBatchProbeDistance < length) {
        // The record of a later row's first candidate, loaded while this
        // row is selected.
        if (const std::optional<KeyRows>& later = state.found[position + kBatchProbeDistance]) {
          if (later->first < record_count) __builtin_prefetch(&record_at[later->first]);
        }
      }
      const std::uint64_t at = chunk + position;
      const std::optional<KeyRows>& keyed = state.found[position];
      RelationResult& result = results[position];
      std::uint64_t qualifying = 0;
      if (keyed) {
        const bool held = keyed->first < record_count &&
                          std::all_of(keyed->more.begin(), keyed->more.end(),
                                      [&](std::uint64_t candidate) { return candidate < record_count; });
        if (!held) return std::unexpected(relation_internal_failure());
        const std::int64_t value = state.range_words[position];
        const auto inside = [&](std::uint64_t candidate) {
          const RelationRowRecords::Record& record = record_at[candidate];
          if (has_lower && ((record.present & RelationRowRecords::kLowerPresent) == 0 || record.lower > value)) {
            return false;
          }
          return !has_upper || ((record.present & RelationRowRecords::kUpperPresent) != 0 && value <= record.upper);
        };
        if (inside(keyed->first)) {
          result.row = keyed->first;
          ++qualifying;
        }
        for (const std::uint64_t candidate : keyed->more) {
          if (!inside(candidate)) continue;
          if (qualifying == 0) result.row = candidate;
          ++qualifying;
        }
        if (qualifying > 1) {
          if (!declaration.keep) return std::unexpected(relation_internal_failure());
          state.qualifying.clear();
          if (inside(keyed->first)) state.qualifying.push_back(keyed->first);
          for (const std::uint64_t candidate : keyed->more) {
            if (inside(candidate)) state.qualifying.push_back(candidate);
          }
          QUELT_ASSIGN_OR_RETURN(result.row, pick_kept_relation_row(state.qualifying, *declaration.keep,
                                                                    view, declaration.name));
        }
      }
      if (qualifying == 0) {
        // Unmatched under require_match: the row-by-row pass reports it.
        if (declaration.require_match) return std::unexpected(relation_internal_failure());
        result = RelationResult{RelationStatus::NoRow, 0};
        ++absent_rows;
        if (absent_present) {
          output.words[at] = absent_word;
          output.validity[at / 64] |= std::uint64_t{1} << (at % 64);
          output.any = true;
        }
        continue;
      }
      const RelationRowRecords::Record& record = record_at[result.row];
      if ((record.present & RelationRowRecords::kValuePresent) != 0) {
        output.words[at] = record.value;
        output.validity[at / 64] |= std::uint64_t{1} << (at % 64);
        output.any = true;
      }
    }
    // The chunk's memo entries in one block, then the outcome handler of
    // every row left without a row, in row order.
    run.memo.record_row_results(relation, key_kind, numbers, results);
    for (std::uint64_t position = 0; position < length; ++position) {
      const std::uint64_t at = chunk + position;
      state.recorded[at / 64] |= std::uint64_t{1} << (at % 64);
    }
    if (report) {
      for (std::uint64_t position = 0; position < length && absent_rows > 0; ++position) {
        if (results[position].status != RelationStatus::NoRow) continue;
        --absent_rows;
        QUELT_RETURN_IF_ERROR(report_relation_outcome(run, reference, kRelationAbsentKind, "absent"));
      }
    }
  }
  return output.finish();
}

// The batch pass proper. Any failure leaves the run for the caller to roll
// back: the row-by-row evaluation then reports it where it arises.
std::expected<ColumnBuffer, ExecutionError> run_batch_lookup(
    RunState& run, const ColumnEvaluationContext& context, const RelationReference& reference,
    std::uint32_t relation, std::uint64_t column, std::span<const std::uint64_t> rows, bool report,
    BatchLookupState& state) {
  const RelationDeclaration& declaration = relation_declaration_of(run, relation);
  const Frame& frame = *context.frame;
  const FrameView view = relation_source_view(declaration, context);
  const std::vector<std::uint64_t> part_columns = selector_part_columns(declaration);
  QUELT_ASSIGN_OR_RETURN(
      const RelatedIndex* index,
      relation_slot_index(run, run.memo.slot(relation).selection_index, view,
                          [&] { return part_columns; }, declaration.name));
  if (index == nullptr) return std::unexpected(relation_internal_failure());

  const std::uint64_t parts = declaration.key.size();
  std::vector<std::uint64_t> part_frame_columns(parts);
  for (std::uint64_t part = 0; part < parts; ++part) {
    const auto& plain = std::get<selector_part::Plain>(declaration.key[part].form);
    QUELT_CHECK_LT(plain.variable.column, frame.column_count(), "a key variable's column");
    part_frame_columns[part] = plain.variable.column;
  }
  // The index is keyed by each part's column in part order; a column named
  // twice takes the value of its first part, as a single lookup does.
  std::vector<std::uint64_t> encoded_parts(index->key_columns().size());
  for (std::uint64_t position = 0; position < encoded_parts.size(); ++position) {
    const auto first = std::find(part_columns.begin(), part_columns.end(),
                                 index->key_columns()[position]);
    QUELT_CHECK(first != part_columns.end(), "an index column is a key part's column");
    encoded_parts[position] = static_cast<std::uint64_t>(first - part_columns.begin());
  }
  // A word index with each part on a column of its own is probed by words;
  // its candidates then equal every part, so only the range is tested.
  bool by_words = index->word_kinds().size() == parts;
  for (std::uint64_t part = 0; part < parts && by_words; ++part) {
    by_words = std::count(part_columns.begin(), part_columns.end(), part_columns[part]) == 1;
  }
  const std::vector<ValueKind> view_types = column_logical_types(view, part_columns);
  std::vector<ValueKind> key_types(parts, ValueKind::Missing);
  for (std::uint64_t part = 0; part < parts; ++part) {
    if (part_columns[part] < declaration.fields.size())
      key_types[part] = column_value_kind(declaration.fields[part_columns[part]].type);
  }
  // A key part read from a column of typed values of the index's word kind
  // fits the view's type whenever the view declares its kind (or none), so
  // its words are read without cells.
  std::vector<std::uint8_t> typed_parts(parts, 0);
  if (by_words) {
    for (std::uint64_t part = 0; part < parts; ++part) {
      const ColumnBuffer& buffer = frame.columns[part_frame_columns[part]];
      const KeyWordKind kind = index->word_kinds()[part];
      const bool typed = kind == KeyWordKind::Int ? buffer.variant() == BufferVariant::Int
                                                  : buffer.variant() == BufferVariant::Date;
      const CellRef sample = kind == KeyWordKind::Int ? CellRef(std::int64_t{0}) : CellRef(CalendarDate{2000, 1, 1});
      typed_parts[part] = typed && value_kind_fits_logical_type(sample, view_types[part]) ? 1 : 0;
    }
  }
  const PlanRegion region = run.plan->region(context.region);
  const std::string_view source_name = relation_source_name(declaration, region.inputs);
  std::optional<RangeBounds> range;
  std::uint64_t range_column = 0;
  if (declaration.range) {
    range = RangeBounds{declaration.range->lower, declaration.range->upper};
    range_column = std::get<current_field::Column>(declaration.range->value.form).column;
    QUELT_CHECK_LT(range_column, frame.column_count(), "a current field's column");
  }
  const bool filtered = declaration.filter.has_value();
  const std::uint64_t view_rows = view_row_count(view);
  const CellRef absent = declaration.absent ? borrow_cell(*declaration.absent) : CellRef{};
  const RelationRowRecords& records = relation_row_records(run, relation, view, range, column);
  // A range value read from a column of typed ints or dates is read as words.
  bool typed_range = false;
  CellKind range_kind = CellKind::Missing;
  if (range) {
    const BufferVariant variant = frame.columns[range_column].variant();
    if (variant == BufferVariant::Int || variant == BufferVariant::Date) {
      typed_range = true;
      range_kind = variant == BufferVariant::Int ? CellKind::Int : CellKind::Date;
    }
  }
  // The looked-up column is built from words when the source column has them
  // and the absent substitute is missing or of their kind.
  const ViewColumnWords* value_words = records.value;
  if (value_words != nullptr &&
      (value_words->kind == CellKind::Missing ||
       (!std::holds_alternative<Missing>(absent) && cell_kind(absent) != value_words->kind))) {
    value_words = nullptr;
  }
  if (by_words && parts == 1 && typed_parts[0] != 0 && range && typed_range &&
      value_words != nullptr && !filtered) {
    const TypedLookupInputs inputs{index,          part_frame_columns[0], &*range, range_column,
                                   range_kind,     &records,              value_words->kind,
                                   absent};
    if (auto typed = run_typed_lookup(run, reference, relation, view, frame, rows, report, inputs, state)) {
      return std::move(*typed);
    }
  }
  WordOutput word_output;

  ColumnBuffer values;
  if (value_words != nullptr) {
    word_output.kind = value_words->kind;
    word_output.words.reserve(rows.size());
    word_output.validity.reserve(bit_list_words(rows.size()));
  } else if (auto reserved = reserve_column_rows(values, rows.size()); !reserved) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  state.recorded.assign(bit_list_words(rows.size()), 0);
  state.cells.resize(parts);
  state.terms.resize(parts);
  for (std::uint64_t chunk = 0; chunk < rows.size(); chunk += kBatchLookupChunk) {
    const std::span<const std::uint64_t> chunk_rows =
        rows.subspan(chunk, std::min<std::uint64_t>(kBatchLookupChunk, rows.size() - chunk));
    const std::uint64_t count = chunk_rows.size();

    // One pass encoding the chunk's keys: typed parts column by column,
    // the others cell by cell.
    state.forms.assign(count, BatchKeyForm::Probed);
    state.key_ends.resize(count);
    state.key_bytes.clear();
    if (by_words) {
      state.key_words.resize(count * parts);
      for (std::uint64_t part = 0; part < parts; ++part) {
        if (typed_parts[part] != 0) {
          read_typed_key_words(frame, part_frame_columns[part], index->word_kinds()[part], chunk_rows,
                               state.forms, state.key_words, parts, part);
        }
      }
    }
    for (std::uint64_t position = 0; position < count; ++position) {
      const std::uint64_t row = chunk_rows[position];
      QUELT_CHECK_LT(row, frame.row_count(), "the current row lies in the frame");
      BatchKeyForm& form = state.forms[position];
      for (std::uint64_t part = 0; part < parts; ++part) {
        if (typed_parts[part] != 0) continue;
        const CellRef cell = read_builder_cell(frame, row, part_frame_columns[part]);
        state.cells[part] = cell;
        if (std::holds_alternative<Missing>(cell)) {
          form = BatchKeyForm::MissingKey;
        } else if (form == BatchKeyForm::Probed && !value_kind_fits_logical_type(cell, view_types[part])) {
          form = BatchKeyForm::PerRow;
        }
      }
      if (form == BatchKeyForm::Probed && by_words) {
        // The index's columns are the parts' own, in part order.
        for (std::uint64_t part = 0; part < parts && form == BatchKeyForm::Probed; ++part) {
          if (typed_parts[part] != 0) continue;
          const std::optional<std::int64_t> word = probe_key_word(state.cells[part], index->word_kinds()[part]);
          if (word) {
            state.key_words[position * parts + part] = *word;
          } else {
            form = BatchKeyForm::NoKey;
          }
        }
      } else if (form == BatchKeyForm::Probed) {
        for (const std::uint64_t part : encoded_parts) append_key_scalar(state.key_bytes, state.cells[part], false);
      }
      state.key_ends[position] = state.key_bytes.size();
    }

    // One pass probing the index. The rows of the chunk are independent, so
    // a key's place in the index and its first candidate's record are
    // loaded a few rows before they are read.
    state.found.assign(count, std::nullopt);
    std::uint64_t key_start = 0;
    const std::span<const std::int64_t> key_words(state.key_words);
    for (std::uint64_t position = 0; position < count; ++position) {
      if (by_words) {
        const std::uint64_t ahead = position + kBatchProbeDistance;
        if (ahead < count && state.forms[ahead] == BatchKeyForm::Probed) {
          index->prefetch_word_rows(key_words.subspan(ahead * parts, parts));
        }
      }
      if (state.forms[position] == BatchKeyForm::Probed && by_words) {
        state.found[position] = index->find_word_rows(key_words.subspan(position * parts, parts));
        if (const std::optional<KeyRows>& found = state.found[position]) {
          if (found->first < records.records.size()) __builtin_prefetch(&records.records[found->first]);
          if (!found->more.empty()) __builtin_prefetch(found->more.data());
        }
      } else if (state.forms[position] == BatchKeyForm::Probed) {
        state.found[position] = index->find_rows(std::string_view(state.key_bytes)
                                                     .substr(key_start, state.key_ends[position] - key_start));
      }
      key_start = state.key_ends[position];
    }

    if (typed_range) read_typed_range_words(frame.columns[range_column], chunk_rows, state);

    // The selection over each row's candidates, in row order, so that the
    // memo and the filter's cached answers evolve as row by row.
    state.results.resize(count);
    for (std::uint64_t position = 0; position < count; ++position) {
      const std::uint64_t row = chunk_rows[position];
      if (by_words && position + kBatchProbeDistance < count) {
        // The records of a later row's candidates, loaded while this row is
        // selected.
        if (const std::optional<KeyRows>& later = state.found[position + kBatchProbeDistance]) {
          const std::uint64_t first = later->first;
          const std::uint64_t last = later->more.empty() ? first : later->more.back();
          if (first < records.records.size()) __builtin_prefetch(&records.records[first]);
          if (last < records.records.size()) __builtin_prefetch(&records.records[last]);
        }
      }
      const RelationMemoKey memo_key = row_origin(frame, row);
      if (const std::optional<RelationResult> known = run.memo.find_result(relation, memo_key)) {
        state.results[position] = *known;
        continue;
      }
      if (state.forms[position] == BatchKeyForm::PerRow) {
        const RelationSelectionRequest request{memo_key, reference, relation, source_name, row};
        QUELT_ASSIGN_OR_RETURN(state.results[position],
                               choose_relation_row(run, context, request, view, nullptr, false));
        state.recorded[(chunk + position) / 64] |= std::uint64_t{1} << ((chunk + position) % 64);
        continue;
      }
      // The range value: its word straight from a typed column, else its cell.
      CellRef range_value;
      std::optional<RangeWord> range_word;
      bool range_missing = false;
      if (range && typed_range) {
        if (state.range_present[position] == 0) {
          range_missing = true;
        } else {
          range_word = RangeWord{range_kind, state.range_words[position]};
        }
      } else if (range) {
        range_value = read_builder_cell(frame, row, range_column);
        range_missing = std::holds_alternative<Missing>(range_value);
        range_word = range_value_word(range_value);
      }
      const std::optional<KeyRows>& keyed = state.found[position];
      state.qualifying.clear();
      if (keyed && !range_missing) {
        state.matches.rows.clear();
        if (by_words) {
          for (std::uint64_t at = 0; at <= keyed->more.size(); ++at) {
            const std::uint64_t candidate = at == 0 ? keyed->first : keyed->more[at - 1];
            if (range) {
              std::optional<RangeAnswer> answer;
              if (range_word) answer = record_range_answer(records, *range, *range_word, candidate);
              if (!answer) {
                if (typed_range) range_value = read_builder_cell(frame, row, range_column);
                auto tested = range_holds_at_row(*range, range_value, view, declaration.name, candidate);
                if (!tested) return std::unexpected(relation_internal_failure());
                answer = *tested;
              }
              if (*answer == RangeAnswer::Outside) continue;
            }
            state.matches.rows.push_back(candidate);
          }
        } else {
          if (typed_range) range_value = read_builder_cell(frame, row, range_column);
          state.candidates.clear();
          state.candidates.push_back(keyed->first);
          state.candidates.insert(state.candidates.end(), keyed->more.begin(), keyed->more.end());
          for (std::uint64_t part = 0; part < parts; ++part) {
            state.terms[part] =
                SelectionTerm{part_columns[part], read_builder_cell(frame, row, part_frame_columns[part])};
          }
          auto matched = match_rows_by_terms_into(state.candidates, state.terms, key_types, range,
                                                  range_value, view, declaration.name, state.matches);
          if (!matched) return std::unexpected(relation_internal_failure());
        }
        for (const std::uint64_t candidate : state.matches.rows) {
          if (filtered) {
            RelationMemoSlot& slot = run.memo.slot(relation);
            if (!slot.filter_answers) slot.filter_answers.emplace(view_rows, std::uint8_t{2});
            std::uint8_t answer =
                candidate < slot.filter_answers->size() ? (*slot.filter_answers)[candidate] : 2;
            if (answer == 2) {
              QUELT_ASSIGN_OR_RETURN(const TruthValue truth,
                                     test_relation_filter(run, context, declaration, view, reference,
                                                          candidate, row));
              answer = truth == TruthValue::True ? 1 : 0;
              RelationMemoSlot& after = run.memo.slot(relation);
              if (after.filter_answers && candidate < after.filter_answers->size())
                (*after.filter_answers)[candidate] = answer;
            }
            if (answer != 1) continue;
          }
          state.qualifying.push_back(candidate);
        }
      }
      RelationResult result{RelationStatus::Selected, 0};
      if (state.qualifying.empty()) {
        // Unmatched under require_match: the row-by-row pass reports it.
        if (declaration.require_match) return std::unexpected(relation_internal_failure());
        result.status = RelationStatus::NoRow;
      } else if (state.qualifying.size() == 1) {
        result.row = state.qualifying.front();
      } else if (declaration.keep) {
        QUELT_ASSIGN_OR_RETURN(result.row, pick_kept_relation_row(state.qualifying, *declaration.keep, view,
                                                                  declaration.name));
      } else {
        return std::unexpected(relation_internal_failure());
      }
      run.memo.record_result(relation, memo_key, result);
      state.recorded[(chunk + position) / 64] |= std::uint64_t{1} << ((chunk + position) % 64);
      state.results[position] = result;
    }

    // The selected records' field, with the outcome handlers counted per row.
    for (std::uint64_t position = 0; position < count; ++position) {
      const RelationResult& result = state.results[position];
      if (result.status == RelationStatus::NoRow) {
        if (value_words != nullptr) {
          word_output.push_cell(absent);
        } else {
          push_column_cell(values, absent);
        }
        if (report) {
          QUELT_RETURN_IF_ERROR(report_relation_outcome(run, reference, kRelationAbsentKind, "absent"));
        }
        continue;
      }
      if (value_words != nullptr) {
        if (result.row >= records.records.size()) return std::unexpected(relation_internal_failure());
        word_output.push(records.records[result.row]);
      } else {
        auto cell = read_frame_cell(view, result.row, column);
        if (!cell) return std::unexpected(relation_internal_failure());
        push_column_cell(values, *cell);
      }
    }
  }
  if (value_words != nullptr) return word_output.finish();
  return values;
}

}  // namespace

std::optional<ColumnBuffer> evaluate_relation_rows_batch(RunState& run,
                                                         const ColumnEvaluationContext& context,
                                                         const RelationReference& reference,
                                                         std::uint32_t relation,
                                                         std::uint64_t column,
                                                         std::span<const std::uint64_t> rows,
                                                         bool report) {
  if (rows.size() < 2 || run.row_at_a_time || context.derivation != nullptr ||
      context.frame == nullptr || !batch_lookup_applies(relation_declaration_of(run, relation))) {
    return std::nullopt;
  }
  // The pass takes back its own memo entries on failure (every entry it
  // makes is for a key without one), so it logs none of its own.
  HandlerUseCounts handlers = clone_handler_registry(run.handlers);
  const std::uint64_t step = run.step;
  const std::uint64_t snapshots = run.marks.snapshots.size();
  BatchLookupState state;
  std::expected<ColumnBuffer, ExecutionError> values;
  try {
    values = run_batch_lookup(run, context, reference, relation, column, rows, report, state);
  } catch (const std::bad_alloc&) {
    values = std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  if (values) return std::move(*values);
  for (std::uint64_t position = 0; position < rows.size() && position / 64 < state.recorded.size(); ++position) {
    if (word_bit(state.recorded, position)) {
      run.memo.forget_result(relation, row_origin(*context.frame, rows[position]));
    }
  }
  assign_handler_registry(run.handlers, std::move(handlers));
  if (run.mode == RunMode::Marking) {
    run.step = step;
    run.marks.snapshots.resize(std::min<std::uint64_t>(snapshots, run.marks.snapshots.size()));
  }
  return std::nullopt;
}

std::optional<Diagnostic> relation_selection_diagnostic(const ExecutionError& error) {
  if (const auto* multiple = error.get_if<execution_failure::MultipleMatches>()) {
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::DatasetMultipleMatches, multiple->relation);
    diagnostic.with("dataset", json_string_value(multiple->dataset))
        .with("intermediate", json_string_value(multiple->intermediate))
        .with("match_count", JsonValue::integer(static_cast<std::int64_t>(multiple->count)));
    return diagnostic;
  }
  if (const auto* unmatched = error.get_if<execution_failure::Unmatched>()) {
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::LookupUnmatchedKey, unmatched->relation);
    diagnostic.with("dataset", json_string_value(unmatched->dataset))
        .with("intermediate", json_string_value(unmatched->intermediate));
    return diagnostic;
  }
  return std::nullopt;
}

}  // namespace quelt
