/*
 * Selects, for a row of the frame under construction, the source row that a relation points to.
 * Selector parts become key values, an index or a scan turns these into candidates, and key terms,
 * range and filter narrow them before a nearest rule, a keep rule or the demand for a single match
 * settles the choice. Indexes, filter answers and results live in the run's relation memo.
 * choose_relation_row records its result there but does not look for an earlier one, so a caller
 * that wants the recorded answer must consult the memo first. Failures travel as ExecutionError
 * values, while broken plan invariants stop at the checks.
 */
#include "core/dataset/columnar/relations/relations.h"

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/relations/relations_internal.h"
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
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/key_index.h"
#include "core/dataset/columnar/plan/node_field_reader.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/relations/relations_state.h"
#include "core/dataset/columnar/evaluator/scalar_kernels.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/intermediates.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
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

// The declared type of each key value's column; Missing (any type) beyond
// the declared fields.
std::vector<ValueKind> relation_key_column_types(const RelationDeclaration& declaration,
                                                 const RelationKeyValues& keys) {
  // The result runs parallel to the key values, not to the declared fields: keys on columns 3 and
  // 0 give the kind of column 3, then that of column 0.
  std::vector<ValueKind> kinds;
  kinds.reserve(keys.size());
  for (const RelationKeyValue& key : keys) {
    kinds.push_back(key.column < declaration.fields.size()
                        ? column_value_kind(declaration.fields[key.column].type)
                        : ValueKind::Missing);
  }
  return kinds;
}

// Keeps the order of the key values, which the ordinary selector can produce out of part order;
// selector_part_columns gives the columns in part order instead. Repeated columns stay repeated.
std::vector<std::uint64_t> relation_key_columns(const RelationKeyValues& keys) {
  std::vector<std::uint64_t> columns;
  columns.reserve(keys.size());
  for (const RelationKeyValue& key : keys) columns.push_back(key.column);
  return columns;
}

// Whether every key value fits the type its column has in the view.
bool relation_keys_fit_view(const FrameView& view, const RelationKeyValues& keys) {
  // Both lookups consult an index only when this holds. Otherwise they scan, and the scan through
  // match_rows_by_terms is where a type conflict can come to light as a failure.
  const std::vector<ValueKind> types = column_logical_types(view, relation_key_columns(keys));
  for (std::size_t position = 0; position < keys.size(); ++position) {
    if (!value_kind_fits_logical_type(borrow_cell(keys[position].value), types[position]))
      return false;
  }
  return true;
}

// One Missing part is enough: a key of (7, Missing) selects nothing. An empty key has no Missing
// part, so a relation without a key goes on to consider its rows.
bool relation_key_missing(const RelationKeyValues& keys) {
  return std::any_of(keys.begin(), keys.end(), [](const RelationKeyValue& key) {
    return std::holds_alternative<Missing>(key.value);
  });
}

// The cells borrow from the key values, so the list may be used only while `keys` is alive and
// unchanged.
std::vector<std::pair<std::uint64_t, CellRef>> relation_key_cells(const RelationKeyValues& keys) {
  std::vector<std::pair<std::uint64_t, CellRef>> cells;
  cells.reserve(keys.size());
  for (const RelationKeyValue& key : keys) cells.emplace_back(key.column, borrow_cell(key.value));
  return cells;
}

}  // namespace

// The expected kinds come from the key value and the actual kinds from the cell it was compared
// with, so swapping the two would turn the message around.
ExecutionError key_type_conflict_failure(std::string_view label, const ContextReference& reference,
                                         std::string_view name, const match_failure::KeyType& key) {
  // A Missing kind names no particular type, so it is widened to all kinds, here and for the cell
  // below.
  const ValueKinds expected =
      key.value == ValueKind::Missing ? ValueKinds::all() : value_kinds_of(key.value);
  const ValueKinds actual =
      key.cell == ValueKind::Missing ? ValueKinds::all() : value_kinds_of(key.cell);
  return ExecutionError(execution_failure::DiagnosticFailure{
      new_type_mismatch_diagnostic(label, reference, name, expected, actual)});
}

// Reports the kinds of the value and of both bounds together, since the value is compared with two
// columns and the conflict can lie with either of them.
ExecutionError range_type_conflict_failure(const match_failure::RangeType& range,
                                           std::string_view intermediate) {
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::LookupRangeTypes;
  diagnostic.with("value_type", json_string_value(value_kind_word(range.value)))
      .with("lower_type", json_string_value(value_kind_word(range.lower)))
      .with("upper_type", json_string_value(value_kind_word(range.upper)))
      .with("intermediate", json_string_value(intermediate));
  return ExecutionError(execution_failure::DiagnosticFailure{std::move(diagnostic)});
}

namespace {

// The key type conflict of a key part, or the range type conflict, as the
// diagnostic failure the run reports.
ExecutionError relation_match_failure(const RelationDeclaration& declaration,
                                      const RelationKeyValues& keys, const FrameView& view,
                                      MatchFailure failure) {
  // An execution error inside the match failure is passed on unchanged; only the two type
  // conflicts need the declaration to be put into words.
  if (auto* error = std::get_if<ExecutionError>(&failure)) return std::move(*error);
  if (const auto* key = std::get_if<match_failure::KeyType>(&failure)) {
    // The conflict gives a position in the key list, which is not always the position of the
    // selector part. With a collection variable as part 0 and a record variable as part 1, the
    // ordinary selector puts the record variable first, so term 0 leads to part 1.
    QUELT_CHECK_LT(key->term, keys.size(), "a conflicting key value");
    const std::uint64_t part_index = keys[key->term].part;
    QUELT_CHECK_LT(part_index, declaration.key.size(),
                   "resolved key belongs to the admitted selector");
    const SelectorPart& part = declaration.key[part_index];
    // Some view alternatives carry their field list themselves and others reach it through their
    // source; the test is made at compile time for each alternative.
    const std::span<const FieldDescriptor> fields = std::visit(
        [](const auto& entry) -> std::span<const FieldDescriptor> {
          if constexpr (requires { entry.fields; }) {
            return entry.fields;
          } else {
            return entry.source->fields();
          }
        },
        view);
    // A column beyond the listed fields gets an empty name. This happens for the dataset's own
    // rows, whose view is built with an empty field list.
    const std::string column = part.key_column < fields.size() ? fields[part.key_column].name : "";
    // Computed remains the form for literals, padded variables, expressions and the other parts
    // that are neither plain variables nor direct unavailable references.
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
    return key_type_conflict_failure(label, reference, part.text, *key);
  }
  return range_type_conflict_failure(std::get<match_failure::RangeType>(failure),
                                     declaration.intermediate);
}

// The terms keep the order of the key values, so that position i agrees with the types from
// relation_key_column_types and with the term number a key conflict reports. The values are
// borrowed, so `keys` must outlive the terms.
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
class RelationFilterReader final : public NodeFieldReader<RelationFilterReader> {
 public:
  // Run, context, declaration, filter, view and reference are held by reference, so a reader must
  // not outlive the call that creates it.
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

  // The frame row for which the names marked as current are read. It starts at 0, so it has to be
  // set before evaluation whenever the filter reads the current row.
  std::uint64_t current_row = 0;

 private:
  friend class NodeFieldReader<RelationFilterReader>;

  std::expected<FieldRead, ExecutionError> read_bound_name(std::uint64_t position,
                                                           std::uint64_t candidate) const {
    QUELT_CHECK_LT(position, filter_.names.size(), "a filter name was admitted");
    const std::string& name = names()[position];
    // The names and the filter's entries run in parallel. The entry's index has two meanings: for
    // a current name it counts into the filter's current fields, otherwise it is a column of the
    // source view.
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
    // A failed cell read is reported against its source: a declared input by its number, the
    // primary input by the absence of one. The dataset's own rows and pairs have neither, so a
    // failure there becomes an internal one.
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

// Whether the row's template is driven by the declared input `input`, so
// that its source rows are rows of that input's view.
bool row_driven_by_input(const RunState& run, const ColumnEvaluationContext& context,
                         std::uint64_t input, std::uint64_t row) {
  // A row without a template has no driving source to compare. For the others, input 0 corresponds
  // to driver source 1 of the region, input 1 to source 2, and so on.
  if (input >= context.inputs.size() || !row_has_template(*context.frame, row)) return false;
  const std::uint64_t template_index = row_template_id(*context.frame, row);
  const PlanRegion region = run.plan->region(context.region);
  // The row's template id counts from the region's first template: with templates 4 up to but
  // excluding 7, ids 0 to 2 are valid. Both conditions answer false here because
  // region_driver_source_index would stop at a check instead.
  if (template_index >= std::uint64_t{region.end_template} - region.first_template ||
      region.first_driver_source >= region.end_driver_source) {
    return false;
  }
  // A region's sources are its own, then one per declared input.
  return region_driver_source_index(*run.plan, context.region, template_index) == input + 1;
}

// A variable of a selector read for the current row: a column of the frame
// under construction, or the field its source rows agree on in the primary
// input's view or in the view of the input that drives the row.
std::expected<OwnedCell, ExecutionError> read_through_selector(
    RunState& run, const ColumnEvaluationContext& context, const RelationVariable& variable,
    std::uint64_t row) {
  QUELT_CHECK(context.frame != nullptr, "a selector variable reads the current frame");
  QUELT_CHECK_LT(row, context.frame->row_count(), "the current row lies in the frame");
  // A variable of the current record is a single cell of the frame, so it needs no source view and
  // no collection request.
  if (!variable.collection) {
    QUELT_CHECK_LT(variable.column, context.frame->column_count(), "a key variable's column");
    return read_builder_owned_cell(*context.frame, row, variable.column);
  }
  // The context is copied so that only this read sees the switched source; the caller's context
  // keeps its own.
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
  // The request is copied because its order has to point at this variable's terms. An order
  // without terms is passed as null, which makes no difference between an empty order and none.
  CollectionRequest request = variable.request;
  request.order = variable.order.terms.empty() ? nullptr : &variable.order;
  auto value = evaluate_collection_filter(run, through, request, row);
  // A field read failure that already names an input is given the number of the input this
  // variable reads, because the source was switched above. Failures that name no input, and all
  // other errors, pass through as they are.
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

// Gives null for literals, expressions and unavailable parts, which have no single variable of
// their own. The pointer leads into `part` and lasts no longer than it does.
const RelationVariable* selector_part_variable(const SelectorPart& part) {
  if (const auto* plain = std::get_if<selector_part::Plain>(&part.form)) return &plain->variable;
  if (const auto* variable = std::get_if<selector_part::Variable>(&part.form))
    return &variable->variable;
  if (const auto* padded = std::get_if<selector_part::Padded>(&part.form)) return &padded->variable;
  return nullptr;
}

using GatheredVariables = std::vector<std::pair<std::string_view, OwnedCell>>;

// The reference points into the gathered list and becomes invalid when the list grows, so it is
// used only after gathering is complete. A name that is not found means a broken invariant, not
// bad input, and stops the run.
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
  // The first value read under a name serves the later parts with the same name. Two parts that
  // use one variable therefore cause one read, and a failing read is met once.
  for (const auto& entry : gathered) {
    if (entry.first == variable.name) return {};
  }
  QUELT_ASSIGN_OR_RETURN(OwnedCell value, read_through_selector(run, context, variable, row));
  // The name is stored as a view, so the gathered list must not outlive the declaration that holds
  // the variable.
  gathered.emplace_back(variable.name, std::move(value));
  return {};
}

// The general selector: every variable any part reads, each once, plain
// variables first.
std::expected<GatheredVariables, ExecutionError> evaluate_general_selector(
    RunState& run, const ColumnEvaluationContext& context, std::span<const SelectorPart> parts,
    std::uint64_t row) {
  GatheredVariables gathered;
  // Plain variables are read in a pass of their own, so when a plain and a padded variable would
  // both fail, the plain one's failure is reported even if its part comes later.
  for (const SelectorPart& part : parts) {
    if (const auto* plain = std::get_if<selector_part::Plain>(&part.form)) {
      QUELT_RETURN_IF_ERROR(gather_relation_variable(run, context, plain->variable, row, gathered));
    }
  }
  for (const SelectorPart& part : parts) {
    if (const auto* expression = std::get_if<selector_part::Expression>(&part.form)) {
      for (const std::string& name : expression->variables) {
        // An expression part reads nothing here. Its names must already be in the list, from the
        // pass over plain variables or from a padded or variable part that stands before it.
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
      // One unavailable part fails the whole key, because a lookup with the remaining parts would
      // select by a weaker condition.
      return std::unexpected(relation_internal_failure());
    } else if (const auto* literal = std::get_if<selector_part::Literal>(&part.form)) {
      value = literal->value;
    } else if (const auto* padded = std::get_if<selector_part::Padded>(&part.form)) {
      QUELT_CHECK(padded->padding != nullptr, "a padded key has its admitted padding");
      const OwnedCell& source = gathered_value(gathered, padded->variable.name);
      // Padding works on text, so the value is first turned into a pad request. A value without a
      // text form for this comes back as a conversion instead, and is reported with the padding's
      // path and the current row.
      PadRequest request = scalar_text_for_pad(*padded->padding, borrow_cell(source));
      if (const auto* conversion = std::get_if<ScalarConversion>(&request)) {
        return std::unexpected(wrap_cell_failure(
            *run.plan, context, new_conversion_context(*conversion, padded->padding->spec_path), true,
            row));
      }
      auto text = apply_text_pad(std::move(request));
      // Without a result the padded text could not be produced, which is reported as a lack of
      // capacity and not as a wrong value.
      if (!text) return std::unexpected(ExecutionError(execution_failure::Capacity{}));
      value = std::move(*text);
    } else if (const auto* expression = std::get_if<selector_part::Expression>(&part.form)) {
      // The expression runs in a copy of the context. Unless it reads the context itself, its
      // variables are handed over as a record whose position i holds expression->variables[i];
      // changing that order would bind names to the wrong values. The record is declared outside
      // the branch so that it is still alive when the node is evaluated.
      ColumnEvaluationContext bound = context;
      std::vector<OwnedCell> record;
      if (!expression->reads_context) {
        record.reserve(expression->variables.size());
        for (const std::string& name : expression->variables)
          record.push_back(gathered_value(gathered, name));
        bound.record = record;
      }
      // Nodes are evaluated over batches, so the row goes in as a batch of one and its value comes
      // back at position 0, whatever the row's number. The cell is then copied, because the column
      // ends with this block.
      const std::uint64_t rows[1] = {row};
      QUELT_ASSIGN_OR_RETURN(ColumnBuffer column,
                             evaluate_value_node(run, bound, expression->node, rows, false));
      value = own_cell(read_column_cell(column, 0));
    } else {
      // Only plain and variable parts are left here, and both take the gathered value as it
      // stands.
      const RelationVariable* variable = selector_part_variable(part);
      QUELT_CHECK(variable != nullptr, "a key part reads a variable");
      value = gathered_value(gathered, variable->name);
    }
    // The part's index travels with the value so that a later type conflict can be traced back to
    // the part that produced it.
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
  // The first pass takes variables of the current record and the second those read from
  // collections. Parts (collection, record, collection) thus yield keys with part numbers 1, 0, 2,
  // so users of the result must go by `part` and `column`, not by position.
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

// An empty selector counts as ordinary and yields an empty key. A direct unavailable part counts
// too, so that evaluate_selector_parts can refuse it before it reads any variable.
bool selector_is_ordinary(std::span<const SelectorPart> parts) {
  return std::all_of(parts.begin(), parts.end(), [](const SelectorPart& part) {
    if (std::holds_alternative<selector_part::Plain>(part.form)) return true;
    const auto* unavailable = std::get_if<selector_part::Unavailable>(&part.form);
    return unavailable != nullptr && unavailable->direct;
  });
}

std::expected<void, ExecutionError> check_recorded_findings(
    const RelationDeclaration& declaration) {
  // Findings stored with the filter become a failure when the relation is used. A relation without
  // a filter, or with an empty list of findings, passes.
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
    // On this path the findings are raised before any variable is read, so they take precedence
    // over a failing read and over an unavailable part.
    if (check_findings) QUELT_RETURN_IF_ERROR(check_recorded_findings(declaration));
    // This has to come before evaluate_ordinary_selector, whose check admits plain variables only
    // and would stop the run at an unavailable part.
    for (const SelectorPart& part : parts) {
      if (std::holds_alternative<selector_part::Unavailable>(part.form)) {
        return std::unexpected(relation_internal_failure());
      }
    }
    return evaluate_ordinary_selector(run, context, parts, row);
  }
  // Here the variables are read before the findings are checked, so a failing variable is reported
  // ahead of them. The findings in turn come ahead of failures in padding, in an expression or
  // from an unavailable part.
  QUELT_ASSIGN_OR_RETURN(GatheredVariables gathered,
                         evaluate_general_selector(run, context, parts, row));
  if (check_findings) QUELT_RETURN_IF_ERROR(check_recorded_findings(declaration));
  return evaluate_relation_key(run, context, parts, gathered, row);
}

// Names and values are copied, because they go into a failure that outlives both the keys and the
// view. A column outside the view's field list keeps its value under an empty name.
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

}  // namespace

ExecutionError relation_internal_failure() { return ExecutionError(execution_failure::Internal{}); }

const RelationDeclaration& relation_declaration_of(const PlanView& plan, std::uint32_t relation) {
  return plan.relation(relation).declaration;
}

// These columns depend on the declaration alone, not on the key values of a row, which lets
// choose_relation_row build its selection index from them and use it for different rows.
std::vector<std::uint64_t> selector_part_columns(const RelationDeclaration& declaration) {
  std::vector<std::uint64_t> columns;
  columns.reserve(declaration.key.size());
  for (const SelectorPart& part : declaration.key) columns.push_back(part.key_column);
  return columns;
}

std::expected<TruthValue, ExecutionError> test_relation_filter(
    RunState& run, const ColumnEvaluationContext& context, const RelationDeclaration& declaration,
    const FrameView& view, const RelationReference& reference, std::uint64_t candidate,
    std::uint64_t current_row) {
  // The filter is dereferenced without a test, so a caller has to make sure that the declaration
  // has one; `current_row` matters only for names the filter marks as current.
  const RelationFilter& filter = *declaration.filter;
  const BoundNamesPayload& predicate =
      node_predicate(run.plan->value_node(filter.node), "a relation filter holds its predicate");
  RelationFilterReader reader(run, context, declaration, filter, predicate.names, view, reference);
  reader.current_row = current_row;
  return evaluate_predicate_at(predicate, reader, candidate);
}

// The key is the row's origin and not its number, so frame rows with the same origin share one
// recorded selection.
RelationMemoKey relation_row_memo_key(const ColumnEvaluationContext& context, std::uint64_t row) {
  QUELT_CHECK(context.frame != nullptr, "a relation read has its frame");
  QUELT_CHECK_LT(row, context.frame->row_count(), "the current row lies in the frame");
  return row_origin(*context.frame, row);
}

// `index` counts from the region's first template, and the result counts from the region's first
// driver source: a template driven by source 12 in a region whose sources start at 10 gives 2.
std::uint64_t region_driver_source_index(const PlanView& plan, std::uint32_t region_id,
                                         std::uint64_t index) {
  const PlanRegion region = plan.region(region_id);
  QUELT_CHECK_LT(std::uint64_t{region.first_template} + index, region.end_template, "a region template");
  QUELT_CHECK(region.first_driver_source < region.end_driver_source, "a region has a driver source");
  const PlanTemplate row_template =
      plan.row_template(TemplateId{static_cast<std::uint32_t>(region.first_template + index)});
  return row_template.driver_source - region.first_driver_source;
}

std::expected<void, ExecutionError> report_relation_outcome(RunState& run,
                                                            const RelationReference& reference,
                                                            std::uint8_t kind,
                                                            std::string_view word,
                                                            std::uint64_t times) {
  // A reference that uses its template's handlers leaves the counting to that node. Otherwise the
  // handler is named by joining name and word with a dot, so `orders` and `absent` count under
  // `orders.absent`.
  if (reference.template_handlers) {
    return count_node_outcome_handler(run, run.plan->value_node(reference.template_id), kind,
                                      reference.name, word, times);
  }
  std::string name(reference.name);
  name += '.';
  name += word;
  // The returned value signals a refusal, so an empty result is the success case.
  if (auto refused = intern_handler_name(run.handlers, run.plan->handlers(), name, kind, times)) {
    return std::unexpected(unavailable_handler_failure(*refused));
  }
  return {};
}

// The view keeps a bare pointer to the frame and a span over the fields, so the window's frame and
// field list must stay alive while the view is in use. A window without fields gives a view with
// an empty list.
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
      // The window ends at the completed rows, so rows still being built cannot be selected: with
      // 10 rows in the frame and 6 completed, a lookup sees rows 0 to 5.
      return FrameView(frame_view::Window{context.frame, 0, context.completed_rows, {}});
    }
    case RelationSourceKind::Pair:
      break;
  }
  internal_error("a pair relation is read through its joined frame");
}

// The result is a view into the region's inputs or the declaration, or the literal word for the
// dataset's own rows, and must not outlive them. A pair is allowed here and falls back to the
// relation's own name, whereas relation_source_view stops the run for one.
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

bool relation_uses_donor_region(const PlanView& plan, RelationMemo& memo, std::uint32_t relation) {
  RelationMemoSlot& slot = memo.slot(relation);
  // The answer follows from the plan alone, so it is worked out once for each relation and then
  // taken from the memo slot.
  if (slot.donor.has_value()) return *slot.donor;
  const RelationDeclaration& declaration = relation_declaration_of(plan, relation);
  bool donor = declaration.derived && !declaration.current_fields.empty() &&
               !declaration.key.empty() && !declaration.derivations_block_donor;
  // Key columns, and the range bounds below, must be stored columns, which are those numbered
  // below stored_fields. With 3 stored fields a key on column 2 keeps the answer, while one on
  // column 3 turns it to false.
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
  // Asks for the recorded findings to be raised. A caller that hands ready keys to
  // choose_relation_row bypasses this check there, so evaluating them through this function keeps
  // the findings reported.
  return evaluate_selector_parts(run, context, declaration.key, declaration, row, true);
}

std::expected<OwnedCell, ExecutionError> read_current_field(
    RunState& run, const ColumnEvaluationContext& context, const RelationReference& reference,
    const CurrentField& field, std::string_view /*name*/, bool present, std::uint64_t row) {
  // When `present` is false, a column or collection field yields a default cell before the frame
  // is touched, so the row need not exist in that case.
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
    // The offset counts within the region: with a first relation of 5, offset 2 means relation 7
    // of the plan. The sum is made in 64 bits so that it cannot wrap around before it is compared
    // with the region's end.
    const PlanRegion region = run.plan->region(context.region);
    const std::uint64_t relation = std::uint64_t{region.first_relation} + related->offset;
    QUELT_CHECK_LT(relation, region.end_relation,
                   "a current field reads its region's intermediate");
    // The read goes through the run's table and can evaluate another relation, which may work on
    // the same memo. A memo slot reference held across such a call should be fetched again.
    return run.reach->relation_field(run, context, reference, static_cast<std::uint32_t>(relation),
                                     related->column, row, false);
  }
  return std::unexpected(relation_internal_failure());
}

std::expected<void, ExecutionError> find_relation_candidates(RelationMemo& memo, HashSeed seed,
                                                             std::uint32_t relation,
                                                             const RelationDeclaration& declaration,
                                                             const FrameView& view,
                                                             const RelationKeyValues& keys,
                                                             std::vector<std::uint64_t>& rows) {
  // A Missing key part is a success without candidates. Rows found further down are appended to
  // `rows`, and what the caller already had there is kept.
  if (relation_key_missing(keys)) return {};
  const RelatedIndex* index = nullptr;
  // This index has a slot of its own, apart from the one choose_relation_row uses, because its
  // columns follow the order of the key values and not that of the selector parts. If no index
  // results, the scan below takes over.
  if (relation_keys_fit_view(view, keys)) {
    QUELT_ASSIGN_OR_RETURN(index,
                           relation_slot_index(
                               seed, memo.slot(relation).candidate_index, view,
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
  // No range is passed and the filter is not consulted, so the rows found satisfy the key only;
  // range, filter and choice rules are left to be applied elsewhere.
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
  RelationMemo& memo = relations_state(run).memo;
  const RelationDeclaration& declaration = relation_declaration_of(*run.plan, request.relation);
  RelationKeyValues evaluated;
  // A caller that already has the key values passes them in, which saves a second evaluation of
  // the selector and also skips its findings check.
  if (given_keys == nullptr) {
    QUELT_ASSIGN_OR_RETURN(evaluated,
                           select_relation_key_values(run, context, declaration, request.row));
  }
  const RelationKeyValues& keys = given_keys != nullptr ? *given_keys : evaluated;

  OwnedCell range_value;
  // The range value is read before the keys are tested for Missing, so a failing read is reported
  // even when a Missing key would have selected nothing.
  if (declaration.range) {
    QUELT_ASSIGN_OR_RETURN(
        range_value, read_current_field(run, context, request.reference, declaration.range->value,
                                        declaration.name, true, request.row));
  }
  OwnedCell reference_value;
  if (declaration.nearest) {
    // The nearest reference is treated as a selector of one part, so it can take any form a key
    // part can, and its value is the only entry of the result. The findings check is switched off
    // because it belongs to the key.
    const std::span<const SelectorPart> parts(&declaration.nearest->reference, 1);
    QUELT_ASSIGN_OR_RETURN(
        RelationKeyValues nearest_keys,
        evaluate_selector_parts(run, context, parts, declaration, request.row, false));
    QUELT_CHECK(!nearest_keys.empty(), "a nearest reference has a value");
    reference_value = std::move(nearest_keys.front().value);
    const ValueKind kind = value_kind_of(reference_value);
    // The kind must equal the declared source type exactly. Missing is let through, because it
    // means that no row is selected and not that the types conflict.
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

  // The shared ending for a lookup without a result. With require_match it builds a failure and
  // records nothing in the memo; otherwise it records the empty result, so that the absence is
  // remembered like a selection.
  const auto no_row = [&]() -> std::expected<RelationResult, ExecutionError> {
    if (declaration.require_match) {
      return std::unexpected(ExecutionError(execution_failure::Unmatched{
          member_spec_path("intermediates", declaration.intermediate),
          std::string(request.source_name), declaration.intermediate,
          relation_key_columns_and_values(keys, view),
          read_complete_row_key(*run.plan, context, request.row)}));
    }
    const RelationResult result{RelationStatus::NoRow, 0};
    memo.record_result(request.relation, request.memo_key, result);
    return result;
  };
  // A Missing range value or nearest reference selects nothing, just as a Missing key part does.
  // Testing this first avoids building an index or scanning for a lookup whose outcome is settled.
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
  // Without a key there is nothing to look up, and with key values that do not fit the view's
  // types the index is left aside. In these cases, and for a frame that must be scanned, all rows
  // of the view become candidates.
  if (!declaration.key.empty() && !scan_frame && relation_keys_fit_view(view, keys)) {
    RelationMemoSlot& slot = memo.slot(request.relation);
    QUELT_ASSIGN_OR_RETURN(
        index, relation_slot_index(
                   run.seed, slot.selection_index, view,
                   [&] { return selector_part_columns(declaration); }, declaration.name));
  }
  // The candidate list can be as long as the view, so running out of memory here is turned into a
  // capacity failure and does not escape as an exception.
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
  // A filter answer may be reused only if it depends on the candidate alone. That fails when the
  // filter reads the current row, and also when the derived frame changes with the current row,
  // since the same candidate number would then stand for different values.
  const bool cached_filter = declaration.filter && !declaration.filter->reads_current &&
                             !(declaration.derived && !declaration.current_fields.empty());
  std::vector<std::uint64_t> qualifying;
  for (const std::uint64_t candidate : candidates) {
    // Candidates are matched one at a time, so key, range and filter are settled for one row
    // before the next is looked at, and a failure comes from the first candidate that causes one.
    // Rows from an index pass through here too, because the index knows nothing of the range.
    const std::uint64_t single[1] = {candidate};
    auto matched = match_rows_by_terms(single, terms, key_types, range, borrow_cell(range_value),
                                       view, declaration.name);
    if (!matched) {
      return std::unexpected(
          relation_match_failure(declaration, keys, view, std::move(matched).error()));
    }
    if (matched->rows.empty()) continue;
    if (declaration.filter) {
      RelationMemoSlot& slot = memo.slot(request.relation);
      // The answers take one byte per row of the view and are allocated when the first candidate
      // reaches the filter. 2 means not yet tested, 1 accepted and 0 rejected.
      if (cached_filter && !slot.filter_answers) {
        try {
          slot.filter_answers.emplace(view_rows, std::uint8_t{2});
        } catch (const std::bad_alloc&) {
          return std::unexpected(ExecutionError(execution_failure::Capacity{}));
        }
      }
      // The value stays 2 when answers are not cached or the candidate lies beyond the list, which
      // sends it to a fresh evaluation.
      std::uint8_t answer = 2;
      if (cached_filter && candidate < slot.filter_answers->size())
        answer = (*slot.filter_answers)[candidate];
      if (answer == 2) {
        QUELT_ASSIGN_OR_RETURN(const TruthValue truth,
                               test_relation_filter(run, context, declaration, view,
                                                    request.reference, candidate, request.row));
        // Any truth value other than True is stored as a rejection, so an undecided predicate does
        // not let a row through.
        answer = truth == TruthValue::True ? 1 : 0;
        // The filter may have read another relation in the meantime, so the slot is fetched again
        // and its list tested again, where the reference taken before the call might no longer
        // hold.
        RelationMemoSlot& after = memo.slot(request.relation);
        if (cached_filter && after.filter_answers && candidate < after.filter_answers->size()) {
          (*after.filter_answers)[candidate] = answer;
        }
      }
      if (answer != 1) continue;
    }
    qualifying.push_back(candidate);
  }

  RelationResult result{RelationStatus::Selected, 0};
  // The nearest rule comes before all others, so with it several qualifying rows are no error and
  // a keep rule is not consulted. It can still find nothing, even among qualifying rows, when no
  // distance can be measured.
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
    // Several rows without a rule to choose among them are a failure, not an arbitrary pick. It
    // carries the number of matches and the key values, and nothing is recorded in the memo.
    return std::unexpected(ExecutionError(execution_failure::MultipleMatches{
        member_spec_path("intermediates", declaration.intermediate),
        std::string(request.source_name), declaration.intermediate,
        relation_key_columns_and_values(keys, view),
        read_complete_row_key(*run.plan, context, request.row), qualifying.size()}));
  }
  // Recorded only once the choice is final, so a lookup that failed on the way leaves no result
  // behind.
  memo.record_result(request.relation, request.memo_key, result);
  return result;
}

std::expected<std::vector<std::uint64_t>, ExecutionError> collect_source_rows(
    RunState& run, const ColumnEvaluationContext& context, const FrameView& view,
    const RelationDeclaration& declaration) {
  // No selector is evaluated on this path, so the filter's findings have to be raised here.
  QUELT_RETURN_IF_ERROR(check_recorded_findings(declaration));
  const std::uint64_t count = view_row_count(view);
  std::vector<std::uint64_t> rows;
  try {
    // Reserving space for the whole view puts the allocation inside the try block; the loop below
    // adds at most `count` rows and does not allocate again.
    rows.reserve(count);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  // A filter that reads the current row cannot be decided here, as there is no current row, so its
  // rows are all kept. The row number 0 passed below is a placeholder for filters that do not use
  // it.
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
  // The first candidate is the starting best, and each later one is compared with the best so far.
  // Candidates must therefore not be empty, but they need not be sorted.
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
    // The terms are compared in their declared order and the first one that differs decides; later
    // terms are then not read.
    for (const RelationOrderTerm& term : rule.terms) {
      QUELT_ASSIGN_OR_RETURN(const CellRef left, read(candidate, term.column));
      QUELT_ASSIGN_OR_RETURN(const CellRef right, read(best, term.column));
      order = compare_cells_for_order(left, right, CellOrder{term.descending, term.missing_first});
      if (order != 0) break;
    }
    // Rows equal in all terms are ordered by row number, which makes the choice independent of the
    // order of the candidates. If rows 4 and 9 tie, keep_last picks 9 and the opposite rule picks
    // 4.
    if (order == 0) order = candidate <=> best;
    if (rule.keep_last ? order > 0 : order < 0) best = candidate;
  }
  return best;
}

std::expected<NearestPick, ExecutionError> pick_nearest_row(
    std::span<const std::uint64_t> candidates, const RelationNearest& nearest, const CellRef& to,
    const FrameView& view, std::string_view name) {
  QUELT_CHECK(nearest.difference != nullptr, "a nearest lookup has its difference");
  // `found` stays false until a candidate has a distance, so an empty candidate list ends as no
  // pick and not as an error.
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
    // A Missing distance cannot be ranked, so the candidate is passed over; if this happens to all
    // of them, nothing is picked.
    if (std::holds_alternative<Missing>(distance)) continue;
    if (!pick.found) {
      pick = NearestPick{true, candidate};
      best_distance = std::move(distance);
      best_source = own_cell(*cell);
      continue;
    }
    // The comparison gives no order for values that cannot be compared. Distances from one rule
    // should be comparable, so this is treated as an internal failure.
    const ScalarOrder by_distance = compare_owned_cells(distance, best_distance);
    if (!by_distance) return std::unexpected(relation_internal_failure());
    bool replace = *by_distance < 0;
    // Equal distances are settled by the smaller source value, then by the lower row number. If
    // sources 8 and 12 both have distance 2, the row with 8 wins; of two rows with 8 at numbers 3
    // and 5, row 3 wins.
    if (*by_distance == 0) {
      const ScalarOrder by_source = compare_scalar_values(*cell, borrow_cell(best_source));
      if (!by_source) return std::unexpected(relation_internal_failure());
      replace = *by_source < 0 || (*by_source == 0 && candidate < pick.row);
    }
    if (replace) {
      // Row, distance and source value must change together, because the next tie is decided
      // against the stored source value. The cell is copied, so that the stored value does not
      // depend on a borrowed one.
      pick.row = candidate;
      best_distance = std::move(distance);
      best_source = own_cell(*cell);
    }
  }
  return pick;
}

// Translates the two failures that choose_relation_row raises for too many matches and for none;
// any other error gives no diagnostic and is left to the caller. The key values and the row key
// carried by these failures do not appear in the result.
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
