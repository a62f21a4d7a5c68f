/*
 * Fills a column with single values looked up in a long table that holds one item value per
 * record. For each requested row, the evaluator picks the scope coordinates, takes their cells
 * from the row's first source row, gathers candidates from a cached index or a full scan, and
 * tests each one again before accepting it. Under the key grain, the row's own source rows are the
 * candidates instead. No match gives a missing cell, one match gives its value, and several end
 * the evaluation with a failure that lists the coordinates on which they differ. Indexes live in
 * the run state, so rows and nodes of one run share them.
 */
#include "core/dataset/columnar/relations/odm_reads.h"

#include <algorithm>
#include <memory>
#include <string>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/buffers/key_encoding.h"
#include "core/dataset/columnar/buffers/key_index.h"
#include "core/dataset/columnar/plan/node_field_reader.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/relations/relations_state.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/row_access.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {
namespace {

// Position in this array is the column number in the long table, so the order must agree with the
// column constants and with the numbers listed in scopes.
constexpr std::string_view kOdmCoordinateNames[] = {
    "StudyOID",      "MetaDataVersionOID", "SubjectKey",         "StudyEventOID",
    "StudyEventRepeatKey", "FormOID",      "FormRepeatKey",      "ItemGroupOID",
    "ItemGroupRepeatKey",  "ItemOID",      "Value"};
// The default scope takes the coordinates from the study down to the item group repeat. It leaves
// out 1 (MetaDataVersionOID), so records that differ only there fall in the same scope, and 9
// (ItemOID), which is matched separately against the read's item.
const std::vector<std::uint64_t> kOdmRecordScope{0, 2, 3, 4, 5, 6, 7, 8};
constexpr std::uint64_t kOdmStudyEventColumn = 3;
constexpr std::uint64_t kOdmFormColumn = 5;
constexpr std::uint64_t kOdmItemGroupColumn = 7;

// The returned reference points into the plan's shared payload, so it is valid only as long as the
// plan node keeps that payload.
const OdmRead& odm_read_payload(const PlanValueNode& node) {
  const auto* payload = std::get_if<std::shared_ptr<const OdmRead>>(&node.payload);
  QUELT_CHECK(node.kind == ValueNodeKind::OdmRead && payload != nullptr && *payload != nullptr,
              "an ODM node holds its read");
  return **payload;
}

// Chooses the table that is searched. Row numbers used later, including the output row's source
// rows, are positions in this view.
std::expected<FrameView, ExecutionError> odm_long_table(const RunState& run,
                                                        const ColumnEvaluationContext& context,
                                                        const OdmRead& read) {
  switch (read.source) {
    case OdmReadSource::PrimaryInput:
      return context.primary;
    case OdmReadSource::Input:
      // An undeclared position and an input without a table both end as an internal failure,
      // before the pointer is put in a view.
      if (read.input >= run.extra_inputs.size() || run.extra_inputs[read.input] == nullptr) {
        return std::unexpected(ExecutionError(execution_failure::Internal{}));
      }
      return FrameView(frame_view::Source{run.extra_inputs[read.input]});
    case OdmReadSource::SourceView:
      return context.source;
  }
  internal_error("an ODM read names its source");
}

// Wraps a failed cell read with the read's text and the long table row, so the failure points at
// the record and not at the output row.
std::expected<CellRef, ExecutionError> read_odm_cell(const FrameView& view, const OdmRead& read,
                                                     std::uint64_t row, std::uint64_t column) {
  auto cell = read_frame_cell(view, row, column);
  if (!cell) {
    return std::unexpected(
        ExecutionError(execution_failure::FieldRead{read.read_text, cell.error(), std::nullopt, row}));
  }
  return *cell;
}

// Same kind and same value; a float equals by value (NaN equals nothing),
// Missing equals Missing.
bool odm_cells_equal(const CellRef& left, const CellRef& right) {
  if (left.index() != right.index()) return false;
  if (const auto* number = std::get_if<double>(&left)) return *number == std::get<double>(right);
  return left == right;
}

// No list admits every cell, even a missing one. A list that is present admits only text it
// contains, so an empty list admits nothing.
bool odm_text_is_one_of(const CellRef& cell, const std::optional<std::vector<std::string>>& values) {
  if (!values) return true;
  const auto* text = std::get_if<std::string_view>(&cell);
  return text != nullptr && std::find(values->begin(), values->end(), *text) != values->end();
}

}  // namespace

namespace {

// The cache is created on first use with the run's seed and then stays in the run state.
IndexCache& odm_indexes(RunState& run) {
  RelationsState& state = relations_state(run);
  if (!state.odm_reads) state.odm_reads.emplace(run.seed);
  return state.odm_reads->indexes;
}

// The strict index of the long table by the coordinates; null when the view
// is not a row source or a coordinate cell is neither text nor missing.
std::expected<CachedIndex, ExecutionError> odm_key_index(RunState& run, const FrameView& view,
                                                         const std::vector<std::uint64_t>& columns,
                                                         const OdmRead& read) {
  const auto* source = std::get_if<frame_view::Source>(&view);
  if (source == nullptr || source->source == nullptr) return CachedIndex{};
  // The table is identified by its address, so it must stay in place and unchanged while the cache
  // is in use. The item is not part of this key but of the indexed bytes, which lets reads of
  // different items share one index.
  IndexCacheKey key{reinterpret_cast<std::uintptr_t>(source->source), columns};
  // A hit may hold a null index: that is the remembered answer that this table cannot be indexed
  // by these columns, and the caller scans without trying to build it again.
  if (auto cached = odm_indexes(run).find(key)) return *cached;
  auto index = std::make_shared<RelatedIndex>(columns, run.seed);
  std::string bytes;
  const std::uint64_t rows = source->source->row_count();
  for (std::uint64_t row = 0; row < rows; ++row) {
    bytes.clear();
    for (const std::uint64_t column : columns) {
      QUELT_ASSIGN_OR_RETURN(const CellRef cell, read_odm_cell(view, read, row, column));
      // One cell of another kind gives up the index for the whole table, since the scan compares
      // such cells by value. The null result is stored first so that later rows skip this pass.
      if (!std::holds_alternative<Missing>(cell) && !std::holds_alternative<std::string_view>(cell)) {
        odm_indexes(run).store(std::move(key), CachedIndex{});
        return CachedIndex{};
      }
      append_key_scalar(bytes, cell, /*strict=*/true);
    }
    index->insert(bytes, row);
  }
  CachedIndex built = std::move(index);
  odm_indexes(run).store(std::move(key), built);
  return built;
}

// Only a predicate that comes out True keeps the record; False and any other truth value drop it.
std::expected<bool, ExecutionError> test_odm_filter(const RunState& run, std::uint32_t filter,
                                                    const FrameView& view, std::uint64_t row) {
  const PlanValueNode& node = run.plan->value_node(filter);
  const BoundNamesPayload& predicate = node_predicate(node, "an ODM filter holds its predicate");
  FrameFieldReader reader(view, node, predicate.names, /*other_reads_missing=*/true);
  QUELT_ASSIGN_OR_RETURN(const TruthValue truth, evaluate_predicate_at(predicate, reader, row));
  return truth == TruthValue::True;
}

// The coordinates an output row's scope is made of; none for the key grain.
std::expected<std::optional<std::vector<std::uint64_t>>, ExecutionError> odm_scope_columns(
    const OdmRead& read, const Frame& frame, std::uint64_t row) {
  // No column list means the key grain, which is different from an empty list: an empty list still
  // searches the whole table, by item alone.
  if (std::holds_alternative<odm_scope::KeyGrain>(read.scope)) return std::nullopt;
  if (std::holds_alternative<odm_scope::Record>(read.scope)) return kOdmRecordScope;
  if (const auto* listed = std::get_if<odm_scope::Coordinates>(&read.scope)) return listed->columns;
  const auto& per_template = std::get<odm_scope::PerTemplate>(read.scope);
  const std::uint32_t row_template = row_template_id(frame, row);
  if (row_template == kNoRowTemplate || row_template >= per_template.templates.size()) {
    return std::unexpected(ExecutionError(execution_failure::Internal{}));
  }
  const auto& entry = per_template.templates[row_template];
  // A template without its own entry falls back to the record scope. With entries {none, [2, 5]},
  // template 0 uses the record scope and template 1 uses SubjectKey and FormOID.
  return entry ? *entry : kOdmRecordScope;
}

std::optional<std::string> odm_row_name(const OdmRead& read) { return read.row_template; }

// Builds the failure for two or more matches. For each coordinate before the value column it
// collects the distinct cells, and reports the coordinate only if there is more than one: matches
// with FormRepeatKey "1", "2", "1" report "1" and "2", while a shared SubjectKey is left out.
ExecutionError odm_not_unique_failure(const RunState& run, const ColumnEvaluationContext& context,
                                      const OdmRead& read, const FrameView& view,
                                      std::vector<std::pair<std::string, OwnedCell>> scope,
                                      std::span<const std::uint64_t> matches, std::uint64_t row) {
  execution_failure::OdmNotUnique failure;
  failure.derivation = read.derivation_read;
  failure.spec_path = read.spec_path;
  failure.item = read.read_text;
  failure.row = odm_row_name(read);
  failure.scope = std::move(scope);
  failure.records = matches.size();
  for (std::uint64_t column = 0; column < kOdmValueColumn; ++column) {
    std::vector<OwnedCell> distinct;
    std::vector<CellRef> seen;
    for (const std::uint64_t match : matches) {
      // A cell that can't be read counts as missing here, so that describing the failure can't
      // itself fail.
      const CellRef cell = read_frame_cell(view, match, column).value_or(CellRef(Missing{}));
      const bool known = std::any_of(seen.begin(), seen.end(),
                                     [&](const CellRef& other) { return odm_cells_equal(other, cell); });
      if (known) continue;
      seen.push_back(cell);
      distinct.push_back(own_cell(cell));
    }
    if (distinct.size() > 1) failure.differ.emplace_back(std::string(odm_coordinate_name(column)), std::move(distinct));
  }
  if (read.derivation_read) failure.row_key = read_complete_row_key(*run.plan, context, row);
  return ExecutionError(std::move(failure));
}

}  // namespace

std::string_view odm_coordinate_name(std::uint64_t column) {
  QUELT_CHECK_LT(column, std::size(kOdmCoordinateNames), "an ODM coordinate");
  return kOdmCoordinateNames[column];
}

// Appends exactly one cell per requested row, in request order, and returns the first failure
// without a partial column.
std::expected<ColumnBuffer, ExecutionError> evaluate_odm_read_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node_id,
    std::span<const std::uint64_t> rows) {
  const OdmRead& read = odm_read_payload(run.plan->value_node(node_id));
  QUELT_ASSIGN_OR_RETURN(const FrameView view, odm_long_table(run, context, read));
  QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
  const Frame& frame = *context.frame;
  ColumnBuffer values;
  std::string key_bytes;
  std::vector<std::uint64_t> candidates;
  std::vector<std::uint64_t> matches;
  for (const std::uint64_t row : rows) {
    QUELT_CHECK_LT(row, frame.row_count(), "an evaluated row lies in the frame");
    // The scope is worked out anew for each row because it can depend on the row's template.
    QUELT_ASSIGN_OR_RETURN(const std::optional<std::vector<std::uint64_t>> columns,
                           odm_scope_columns(read, frame, row));
    const RowSourceRows row_sources = row_source_rows(frame, row);
    const std::span<const std::uint64_t> sources = row_sources.rows();
    std::vector<std::pair<std::string, OwnedCell>> scope;
    if (!columns) {
      // Under the key grain the scope only serves the failure report; it takes no part in
      // matching. With a key override in the region it stays empty.
      const PlanRegion region = run.plan->region(context.region);
      if (!region.key_override) {
        for (const ColumnId column : run.plan->output_key_columns()) {
          // The lower bound is tested first because the subtraction is unsigned and would wrap.
          // With first column 4 and three columns, ids 4 to 6 pass and become positions 0 to 2.
          QUELT_CHECK(column.value >= region.first_column && column.value - region.first_column < region.columns.size(),
                      "a key column of the region");
          const std::uint64_t position = column.value - region.first_column;
          scope.emplace_back(region.columns[position].name, read_builder_owned_cell(frame, row, position));
        }
      }
      candidates.assign(sources.begin(), sources.end());
    } else {
      // The scope cells come from the first source row, so at least one must exist. An empty
      // column list reads none and may go on without source rows.
      if (!columns->empty() && sources.empty()) {
        return std::unexpected(ExecutionError(execution_failure::Internal{}));
      }
      for (const std::uint64_t column : *columns) {
        QUELT_ASSIGN_OR_RETURN(const CellRef cell, read_odm_cell(view, read, sources.front(), column));
        scope.emplace_back(std::string(odm_coordinate_name(column)), own_cell(cell));
      }
      // The item goes last, and the lookup key below must append its parts in this same order with
      // the same strict flag. For scope [2, 5] both sides encode SubjectKey, FormOID, then the
      // item.
      std::vector<std::uint64_t> indexed = *columns;
      indexed.push_back(kOdmItemColumn);
      QUELT_ASSIGN_OR_RETURN(const CachedIndex index, odm_key_index(run, view, indexed, read));
      if (index) {
        key_bytes.clear();
        for (const auto& [name, cell] : scope) append_key_scalar(key_bytes, borrow_cell(cell), true);
        append_key_scalar(key_bytes, CellRef(std::string_view(read.item)), true);
        candidates = index->find(key_bytes);
      } else {
        // Without an index every row of the view is a candidate, and the tests below do all the
        // selecting.
        candidates.resize(view_row_count(view));
        for (std::uint64_t candidate = 0; candidate < candidates.size(); ++candidate) candidates[candidate] = candidate;
      }
    }

    matches.clear();
    for (const std::uint64_t candidate : candidates) {
      bool passes = true;
      // Index hits are compared again too, so both paths accept by the same equality. A NaN in the
      // scope therefore matches no record, not even the one it was read from.
      if (columns) {
        for (std::size_t index = 0; index < columns->size() && passes; ++index) {
          QUELT_ASSIGN_OR_RETURN(const CellRef cell, read_odm_cell(view, read, candidate, (*columns)[index]));
          passes = odm_cells_equal(cell, borrow_cell(scope[index].second));
        }
      }
      if (!passes) continue;
      QUELT_ASSIGN_OR_RETURN(const CellRef item, read_odm_cell(view, read, candidate, kOdmItemColumn));
      const auto* item_text = std::get_if<std::string_view>(&item);
      if (item_text == nullptr || *item_text != read.item) continue;
      // The lists are held by pointer to avoid copying them. After one list rejects the record,
      // the remaining ones read no cells.
      for (const auto& [listed, column] :
           {std::pair{&read.event, kOdmStudyEventColumn}, std::pair{&read.form, kOdmFormColumn},
            std::pair{&read.item_group, kOdmItemGroupColumn}}) {
        if (!passes || !listed->has_value()) continue;
        QUELT_ASSIGN_OR_RETURN(const CellRef cell, read_odm_cell(view, read, candidate, column));
        passes = odm_text_is_one_of(cell, *listed);
      }
      if (!passes) continue;
      // The filter runs last, so it is evaluated, and can fail, only on records that already match
      // scope, item and lists.
      if (read.filter) {
        QUELT_ASSIGN_OR_RETURN(const bool kept, test_odm_filter(run, *read.filter, view, candidate));
        if (!kept) continue;
      }
      matches.push_back(candidate);
    }

    // A missing cell is pushed instead of skipping the row, which keeps the column aligned with
    // the requested rows.
    if (matches.empty()) {
      push_missing_cell(values);
    } else if (matches.size() == 1) {
      QUELT_ASSIGN_OR_RETURN(const CellRef value, read_odm_cell(view, read, matches.front(), kOdmValueColumn));
      push_column_cell(values, value);
    } else {
      return std::unexpected(odm_not_unique_failure(run, context, read, view, std::move(scope), matches, row));
    }
  }
  return values;
}

}  // namespace quelt
