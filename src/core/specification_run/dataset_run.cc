#include "core/specification_run/dataset_run.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "core/column_table/column_table_build.h"
#include "core/column_table/metadata_coordinate.h"
#include "core/dataset/columnar/buffers/column_table_rows.h"
#include "core/dataset/columnar/grouping/cut_key_groups.h"
#include "core/dataset/columnar/execution/partition_scan_execution.h"
#include "core/dataset/columnar/plan/input_holder_port.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_events.h"
#include "core/dataset/resolved/dataset_planning.h"
#include "core/dataset/resolved/engine_plan_view.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/dataset/resolved/specification_rows_analysis.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/large_blocks.h"
#include "core/overloaded.h"
#include "core/specification/checks/declaration_limits.h"
#include "core/specification/finding_cause.h"
#include "core/specification/intermediates/intermediate_plan.h"
#include "core/specification/row_analysis/specification_names.h"
#include "core/specification_run/define_failure.h"
#include "core/specification_run/input_column_release.h"
#include "core/specification_run/run_observer_port.h"
#include "core/specification_run/run_options.h"
#include "core/specification_run/stage_event_forwarder.h"

namespace quelt {

DecodeFailureDetail::~DecodeFailureDetail() = default;
SourceScanState::~SourceScanState() = default;

namespace {

using PreparingRun = dataset_run_state::Preparing;

// The specification's dataset planned against the tables (one per input, in
// declaration order) and lowered for the engine. A plan the engine cannot
// run is a resolution failure of planning.
std::expected<std::shared_ptr<const PlanView>, PlanError> plan_engine_dataset(
    const BoundSpecification& specification, std::span<const ColumnTable* const> tables) {
  std::optional<rows::ProjectCallTable> calls;
  if (specification.project_calls != nullptr) {
    const RunProjectCalls& project = *specification.project_calls;
    calls = rows::ProjectCallTable{project.functions, project.calls_by_node,
                                   project.functions_by_node};
  }
  const resolved::SpecificationRowsAnalysis analysis(
      *specification.intermediate_plans, *specification.verifications,
      calls ? &*calls : nullptr);
  auto plan = resolved::plan_dataset(*specification.specification, tables, specification.driver,
                                     analysis);
  if (!plan) return std::unexpected(std::move(plan).error());
  auto view = resolved::EnginePlanView::lower(
      std::make_shared<const resolved::ResolvedPlan>(std::move(*plan)));
  if (!view) return std::unexpected(PlanError{plan_error::Resolution{std::move(view).error()}});
  return std::make_shared<const resolved::EnginePlanView>(std::move(*view));
}

void report_input_stage(const DatasetRunOptions& options, StageEvent event) {
  if (options.observer != nullptr) options.observer->stage_event(event);
}

// The end of the "input" stage on every road but execution: failed for a
// failure state, and for a run finished without output.
void end_input_stage(const DatasetRunState& state, const DatasetRunOptions& options) {
  const auto* finished = std::get_if<dataset_run_state::Finished>(&state);
  const bool failed = finished == nullptr || std::holds_alternative<DatasetRunFailure>(finished->result);
  report_input_stage(options, stage_event::StageEnded{failed, RunStage::Input});
}

// The rows of the driver input: a whole table's rows, or where a scan's
// last partition ends.
std::uint64_t driver_row_total(const DecodedSource& table) {
  return std::visit(Overloaded{
                        [](const ColumnTable& whole) { return whole.rows(); },
                        [](const ScannedTable& scanned) {
                          std::uint64_t end = 0;
                          for (const RowRange& range : scanned.partitions) end = std::max(end, range.end);
                          return end;
                        },
                    },
                    table);
}

// The row number of an ODM input's first data row: line 2 of a CSV file
// (after its header), row 1 otherwise.
std::uint64_t odm_first_row_number(FileFormat format) { return format == FileFormat::Csv ? 2 : 1; }

std::uint64_t saturating_row_sum(std::uint64_t left, std::uint64_t right) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(left, right, &sum) ? UINT64_MAX : sum;
}

std::vector<OdmKeyFinding> odm_key_findings(const std::vector<OdmMissingValueFinding>& findings) {
  std::vector<OdmKeyFinding> keys;
  keys.reserve(findings.size());
  for (const OdmMissingValueFinding& finding : findings) {
    keys.push_back(OdmKeyFinding{std::string(finding.coordinate), finding.first_record, finding.records});
  }
  return keys;
}

// The ODM match of a scanned input, gathered partition by partition: the
// findings merged per coordinate; of the refusals, the first one of the
// layout, else the cell failure at the earliest row.
struct ScannedOdmMatch {
  std::vector<OdmMissingValueFinding> findings;
  std::optional<CanonicalOdmTableMatch> layout_refusal;
  std::optional<canonical_odm_table::CellReadFailed> cell_refusal;
  std::uint64_t cell_refusal_row = 0;

  void add(CanonicalOdmTableMatch match, std::uint64_t first_row) {
    if (auto* matched = std::get_if<canonical_odm_table::Matched>(&match)) {
      merge_odm_missing_value_findings(findings, matched->findings);
    } else if (auto* cell = std::get_if<canonical_odm_table::CellReadFailed>(&match)) {
      const std::uint64_t row = saturating_row_sum(first_row, cell->row);
      if (!cell_refusal || row < cell_refusal_row) {
        cell_refusal = *cell;
        cell_refusal_row = row;
      }
    } else if (!layout_refusal) {
      layout_refusal = std::move(match);
    }
  }
  std::optional<CanonicalOdmTableMatch> refusal() const {
    if (layout_refusal) return layout_refusal;
    if (cell_refusal) return CanonicalOdmTableMatch{*cell_refusal};
    return std::nullopt;
  }
};

// A scan the driver keeps for execution: the decoder's state, the list the
// row cut started from, the ODM match gathered while scanning, the fields
// every partition decodes to, and the plan made against those fields. The
// scanned input is the only input, so that plan is the run's plan.
struct KeptScan {
  ScannedSource scan;
  std::vector<std::uint64_t> cut_start;
  ScannedOdmMatch odm;
  std::vector<FieldDescriptor> fields;
  std::shared_ptr<const PlanView> plan;
};

using DecodeAnswer = std::expected<DecodedSource, InputDecodeFailure>;

DecodeAnswer decoded_table(std::expected<ColumnTable, InputDecodeFailure> answer) {
  if (!answer) return std::unexpected(std::move(answer).error());
  return DecodedSource{std::move(*answer)};
}

// The scan path of a single input: its columns read ahead, a plan against
// them alone that must run by partitions, then the scan feeding a row cut
// whose chunks become the partition ranges. None when any of that says no:
// the input is then decoded whole.
std::optional<DecodeAnswer> try_partition_scan(const RunInputDeclaration& input,
                                               const SourceInterpretation& interpretation,
                                               bool odm_long, std::string_view bytes,
                                               const SourceDecoder& decoder,
                                               const BoundSpecification& specification,
                                               const DatasetRunOptions& options,
                                               std::optional<KeptScan>& kept) {
  std::optional<std::vector<ColumnField>> columns =
      decoder.decode_source_input(interpretation, bytes, odm_long);
  if (!columns) return std::nullopt;
  auto shape = build_column_table(*columns, {});
  if (!shape) return std::nullopt;
  const ColumnTable* const shapes[] = {&*shape};
  auto plan = plan_engine_dataset(specification, shapes);
  if (!plan) return std::nullopt;
  const ChunkOptions chunks = run_chunk_options(options, options.key_mode);
  std::optional<std::vector<std::uint64_t>> cut_start =
      query_partition_scan(**plan, chunks.partition_key_count);
  if (!cut_start) return std::nullopt;
  auto row_cut = new_row_cut(*cut_start, chunks.chunk_rows);
  if (!row_cut) return std::nullopt;
  KeyGroupCut cut(std::move(*row_cut));
  // The fields the plan never reads are left out of the partitions, but
  // never those the row cut reads while the scan runs.
  std::optional<std::vector<bool>> read;
  if (const auto* engine_plan = dynamic_cast<const resolved::EnginePlanView*>(plan->get())) {
    const std::uint64_t widths[] = {shape->fields().size()};
    std::optional<std::vector<std::vector<bool>>> planned =
        planned_input_fields(engine_plan->plan(), widths, specification.driver);
    if (planned && planned->size() == 1 && (*planned)[0].size() == widths[0]) {
      read = std::move((*planned)[0]);
      for (const std::uint64_t field : *cut_start) {
        if (field < read->size()) (*read)[field] = true;
      }
    }
  }

  ScannedOdmMatch odm;
  const std::uint64_t first_row_number = odm_first_row_number(input.format);
  // No partition holds more rows than a chunk, so a scan of one partition
  // gives one chunk whatever its keys: the first partition is held and its
  // keys are read only once a second one comes.
  std::optional<ColumnTable> first_partition;
  std::uint64_t partitions = 0;
  const ScannedPartitionSink sink = [&](const ColumnTable& partition, std::uint64_t first_row) {
    if (++partitions == 1) {
      first_partition = partition;
    } else {
      if (first_partition) {
        cut.feed(*first_partition);
        first_partition.reset();
      }
      cut.feed(partition);
    }
    if (odm_long) {
      const std::uint64_t first = saturating_row_sum(first_row_number, first_row);
      odm.add(match_canonical_odm_table(partition, first), first);
    }
  };
  SourceScanAnswer answer =
      decoder.scan_source_partitions(interpretation, bytes, odm_long, chunks.chunk_rows, sink,
                                     read ? &*read : nullptr);
  if (auto* failed = std::get_if<source_scan_answer::Failed>(&answer)) {
    return DecodeAnswer(std::unexpected(std::move(failed->failure)));
  }
  auto* scanned = std::get_if<ScannedSource>(&answer);
  if (scanned == nullptr) return std::nullopt;
  std::optional<std::vector<RowRange>> ranges;
  if (first_partition) {
    ranges = std::vector<RowRange>{RowRange{0, first_partition->rows()}};
    first_partition.reset();
  } else {
    ranges = std::move(cut).chunks();
  }
  // Rows that are not grouped by the cut's keys cannot be cut along them.
  if (!ranges) return std::nullopt;
  ScannedTable table{std::move(*ranges), scanned->columns};
  kept = KeptScan{std::move(*scanned), std::move(*cut_start), std::move(odm),
                  column_table_field_descriptors(*shape), std::move(*plan)};
  return DecodeAnswer(DecodedSource{std::move(table)});
}

// The first table budget the decoded input exceeds. A scanned input's
// partitions are checked one by one: the budgets bind each partition, not
// their sum.
std::optional<LimitExceeded> decoded_shape_limit(const DecodedSource& decoded) {
  if (const auto* table = std::get_if<ColumnTable>(&decoded)) {
    return check_table_budgets(table->fields().size(), table->rows());
  }
  const auto& scanned = std::get<ScannedTable>(decoded);
  const std::uint64_t columns = scanned.columns.size();
  if (auto limit = check_table_budgets(columns, 0)) return limit;
  for (const RowRange& range : scanned.partitions) {
    if (auto limit = check_table_budgets(columns, row_range_length(range))) return limit;
  }
  return std::nullopt;
}

// The records of a decoded input: a scanned input's partitions cover all
// of its rows.
std::uint64_t decoded_row_count(const DecodedSource& decoded) {
  if (const auto* table = std::get_if<ColumnTable>(&decoded)) return table->rows();
  std::uint64_t rows = 0;
  for (const RowRange& range : std::get<ScannedTable>(decoded).partitions) {
    rows += row_range_length(range);
  }
  return rows;
}

// Decodes the scanned driver's partitions during execution; the first
// failure stays for the driver to report.
class DriverPartitionDecoder final : public PartitionDecoder {
 public:
  DriverPartitionDecoder(const SourceDecoder& decoder, const ScannedSource& scan,
                         std::string_view bytes)
      : decoder_(decoder), scan_(scan), bytes_(bytes) {}

  std::unique_ptr<RowSource> decode_partition(const RowRange& range) override {
    auto table = decoder_.decode_source_partition(scan_, bytes_, range.start, range.end);
    if (!table) {
      if (!failure_) failure_ = std::move(table).error();
      return nullptr;
    }
    return std::make_unique<OwnedTableRows>(std::make_shared<const ColumnTable>(std::move(*table)));
  }
  const std::optional<InputDecodeFailure>& failure() const { return failure_; }

 private:
  const SourceDecoder& decoder_;
  const ScannedSource& scan_;
  std::string_view bytes_;
  std::optional<InputDecodeFailure> failure_;
};

bool holds_odm_findings(const std::vector<DecodeOutcome>& outcomes) {
  return std::any_of(outcomes.begin(), outcomes.end(), [](const DecodeOutcome& outcome) {
    return std::holds_alternative<std::vector<OdmKeyFinding>>(outcome.entry);
  });
}

DatasetRunState outcome_list_state(std::vector<DecodeOutcome> outcomes) {
  if (holds_odm_findings(outcomes)) return dataset_run_state::InputFindings{std::move(outcomes)};
  return dataset_run_state::InputsUndecodable{std::move(outcomes)};
}

// Every input located before any is read; a changed input, or a failure
// of the engine's own, ends the search at once.
std::vector<InputReadFailure> locate_inputs(const BoundSpecification& specification,
                                            RunResourceAccess& resources) {
  std::vector<InputReadFailure> failures;
  for (const RunInputDeclaration& input : specification.inputs) {
    if (resources.host_input(input.name)) continue;
    auto located = resources.locate_input(input);
    if (located) continue;
    failures.push_back(input_read_failure(located.error(), input));
    const InputReadFailureKind kind = failures.back().kind;
    if (kind == InputReadFailureKind::Changed || kind == InputReadFailureKind::Engine) break;
  }
  return failures;
}

// The driver's run over the decoded tables, in a state of its own until
// execution settles it.
class SpecificationRun final : public InputHolderPort {
 public:
  SpecificationRun(const BoundSpecification& specification, RunResourceAccess& resources,
                   const SourceDecoder& decoder, DatasetRunState& state,
                   const DatasetRunOptions& options)
      : specification_(specification),
        resources_(resources),
        decoder_(decoder),
        state_(state),
        options_(options) {}

  // Once every input is located: decodes the inputs one at a time, plans
  // the dataset and executes it, leaving the outcome in the state.
  void decode_plan_and_execute();

 private:
  std::vector<SourceSlot>& slots() { return std::get<PreparingRun>(state_).slots; }
  void end(DatasetRunState state) {
    settle(std::move(state));
    end_input_stage(state_, options_);
  }
  // The state that ends the run keeps the count of the inputs begun so far
  // (the slots).
  void settle(DatasetRunState state) {
    if (const auto* preparing = std::get_if<PreparingRun>(&state_)) {
      const std::uint64_t begun = preparing->slots.size();
      std::visit(
          [begun](auto& ended) {
            if constexpr (requires { ended.inputs_read; }) ended.inputs_read = begun;
          },
          state);
    }
    state_ = std::move(state);
  }
  // Reads input `position` into a new slot; the state that ends the run
  // when reading fails.
  std::optional<DatasetRunState> read_input(std::uint64_t position);
  // Whether every input is read before any is decoded, so that the fields
  // the plan reads are known when each input is decoded: when every input
  // is a CSV file outside the ODM layout, none scanned by partitions.
  bool reads_inputs_ahead() const;
  // The fields the plan reads of each input, planned against the inputs'
  // column lists read ahead; none when a list cannot be read ahead or the
  // plan cannot be made.
  std::optional<std::vector<std::vector<bool>>> planned_fields_ahead();
  // Decodes input `position`, read before, building only the fields `read`
  // flags when it is given; false when the run ended.
  bool decode_input(std::uint64_t position, const std::vector<bool>* read,
                    std::vector<DecodeOutcome>& outcomes, bool& stop);
  // Once the plan is made: the columns of whole-decoded inputs that it
  // never reads are released, and the inputs' bytes let go.
  void release_unread_columns(const PlanView& plan);
  // Once `stages` column stages have run (0: once the templates' rows are
  // built): the columns no later stage reads are released.
  void release_columns_read_before(std::uint64_t stages);
  // The decoded tables are emptied, not destroyed: the row sources that
  // borrow them then read no rows instead of freed memory.
  void release_inputs() override;
  void release_read_columns(std::uint64_t stages) override { release_columns_read_before(stages); }
  // Moves field `field` of the input `source` reads into `column` when the
  // column stage running is its one reader and the run its only holder.
  bool take_read_column(const RowSource* source, std::uint64_t field, TableColumn& column) override;
  void execute(std::shared_ptr<const PlanView> plan);
  // Tells the observer how the execution cut its rows.
  void report_partitioning(const ExecutionResult& result) const {
    if (options_.observer == nullptr || !result.partitioning) return;
    const PartitionUse& use = *result.partitioning;
    options_.observer->partitions_chosen(use.chunked, use.keys, use.count, use.rows);
  }

  const BoundSpecification& specification_;
  RunResourceAccess& resources_;
  const SourceDecoder& decoder_;
  DatasetRunState& state_;
  const DatasetRunOptions& options_;
  std::optional<KeptScan> kept_;
  // The plan made against the column lists read ahead, and those lists:
  // planning reads only the fields of the tables, so the plan stands for
  // the decoded tables when their fields are the same.
  std::shared_ptr<const PlanView> ahead_plan_;
  std::vector<std::vector<ColumnField>> ahead_fields_;
  // One entry per input decoded so far, in declaration order, and where
  // its rows are found again.
  std::vector<RunInputRead> reads_;
  std::vector<std::shared_ptr<const InputRowsOrigin>> origins_;
  // When each input's fields are read last, and where the released columns
  // of each input are found again (null: the input is held whole).
  std::optional<InputFieldReleases> releases_;
  std::vector<std::shared_ptr<const ReleasedColumnSource>> restorers_;
  // How many reads of the plan reach each field of each input.
  std::optional<InputFieldReleases> readers_;
  // The column stages run so far; none while the templates' rows are built.
  std::optional<std::uint64_t> stages_run_;
  // The row source of each input the plan reads, in declaration order.
  std::vector<const RowSource*> run_sources_;
};

std::optional<DatasetRunState> SpecificationRun::read_input(std::uint64_t position) {
  const RunInputDeclaration& input = specification_.inputs[position];
  slots().emplace_back();
  SourceSlot& slot = slots().back();
  if (std::optional<HostInput> host = resources_.host_input(input.name)) {
    slot.handle = std::move(host->table);
    slot.size = host->size;
    slot.bytes = std::move(host->bytes);
    slot.digest = host->digest;
  } else {
    auto read = resources_.read_input(input);
    if (!read) {
      const FileResolveError& error = read.error();
      if (error.kind == FileResolveErrorKind::Limit && error.limit) {
        return dataset_run_state::InputLimitExceeded{*error.limit, position};
      }
      return dataset_run_state::InputReadFailed{input_read_failure(error, input)};
    }
    slot.bytes = std::move(read->bytes);
    slot.digest = read->digest;
    slot.again = std::move(read->again);
    slot.size = slot.bytes ? slot.bytes->size() : 0;
  }
  slot.bytes_held = slot.bytes != nullptr;
  if (slot.size > kSourceBytesLimit) {
    return dataset_run_state::InputLimitExceeded{
        LimitExceeded{kSourceBytesResource, kSourceBytesLimit, slot.size}, position};
  }
  return std::nullopt;
}

bool SpecificationRun::reads_inputs_ahead() const {
  if (specification_.inputs.size() == 1 && options_.key_mode) return false;
  for (std::uint64_t position = 0; position < specification_.inputs.size(); ++position) {
    const RunInputDeclaration& input = specification_.inputs[position];
    if (input.format != FileFormat::Csv || specification_.odm_long[position] != 0) return false;
    if (resources_.host_input(input.name)) return false;
  }
  return true;
}

std::optional<std::vector<std::vector<bool>>> SpecificationRun::planned_fields_ahead() {
  std::vector<ColumnTable> shapes;
  std::vector<std::uint64_t> widths;
  for (std::uint64_t position = 0; position < slots().size(); ++position) {
    const SourceSlot& slot = slots()[position];
    QUELT_CHECK(specification_.interpretations[position].has_value(), "admitted source interpretation");
    const std::string_view bytes = slot.bytes ? std::string_view(*slot.bytes) : std::string_view();
    std::optional<std::vector<ColumnField>> columns =
        decoder_.decode_source_input(*specification_.interpretations[position], bytes, false);
    if (!columns) return std::nullopt;
    auto shape = build_column_table(*columns, {});
    if (!shape) return std::nullopt;
    widths.push_back(shape->fields().size());
    shapes.push_back(std::move(*shape));
  }
  std::vector<const ColumnTable*> tables;
  for (const ColumnTable& shape : shapes) tables.push_back(&shape);
  auto plan = plan_engine_dataset(specification_, tables);
  if (!plan) return std::nullopt;
  const auto* engine_plan = dynamic_cast<const resolved::EnginePlanView*>(plan->get());
  if (engine_plan == nullptr) return std::nullopt;
  auto read = planned_input_fields(engine_plan->plan(), widths, specification_.driver);
  ahead_plan_ = std::move(*plan);
  for (const ColumnTable& shape : shapes) ahead_fields_.push_back(shape.fields());
  return read;
}

bool SpecificationRun::decode_input(std::uint64_t position, const std::vector<bool>* read,
                                    std::vector<DecodeOutcome>& outcomes, bool& stop) {
  const RunInputDeclaration& input = specification_.inputs[position];
  SourceSlot& slot = slots()[position];
  QUELT_CHECK(specification_.interpretations[position].has_value(), "admitted source interpretation");
  const SourceInterpretation& interpretation = *specification_.interpretations[position];
  const bool odm_long = specification_.odm_long[position] != 0;
  const std::string_view bytes = slot.bytes ? std::string_view(*slot.bytes) : std::string_view();
  // Held beside the run before decoding adds holders of its own.
  const bool bytes_held_elsewhere = slot.bytes != nullptr && slot.bytes.use_count() > 1;

  std::optional<DecodeAnswer> decoded;
  if (slot.handle) {
    if (auto provided = decoder_.decode_provided_table(interpretation, slot.handle, odm_long)) {
      decoded = decoded_table(std::move(*provided));
    }
  }
  // Partition scanning is possible for a single input under a key mode.
  if (!decoded && specification_.inputs.size() == 1 && options_.key_mode) {
    decoded = try_partition_scan(input, interpretation, odm_long, bytes, decoder_, specification_,
                                 options_, kept_);
  }
  // Fields the plan never reads are left out when the run holds the bytes
  // anyway to decode them again, as release_unread_columns would release
  // them after decoding.
  if (!decoded && read != nullptr && !odm_long && !slot.handle && slot.bytes != nullptr &&
      slot.bytes.use_count() > 1) {
    const KeptColumns selection{*read,
                                    redecoded_input_columns(decoder_, interpretation, slot.bytes)};
    decoded = decoded_table(decoder_.decode_selected_columns(interpretation, bytes, selection));
  }
  if (!decoded) decoded = decoded_table(decoder_.decode_tabular_source(interpretation, bytes, odm_long));
  if (!*decoded) {
    InputDecodeFailure failure = std::move(*decoded).error();
    stop = !failure.decoding_goes_on;
    outcomes.push_back(DecodeOutcome{position, std::move(failure)});
    return true;
  }

  slot.table = std::move(**decoded);
  if (std::optional<LimitExceeded> limit = decoded_shape_limit(*slot.table)) {
    end(dataset_run_state::InputLimitExceeded{std::move(*limit), position});
    return false;
  }
  const bool scanned = std::holds_alternative<ScannedTable>(*slot.table);
  reads_.push_back(
      RunInputRead{input.name, slot.size, decoded_row_count(*slot.table), slot.digest});
  // The rows are found again from the bytes read again where the run read
  // them, or, for bytes the host handed over, from those bytes only while
  // the host holds them too: keeping them for that alone would hold a copy
  // of every input.
  std::shared_ptr<const InputRowsOrigin> origin;
  const auto* whole = std::get_if<ColumnTable>(&*slot.table);
  if (slot.handle) {
    // A table the host decoded is the host's to give again.
  } else if (slot.again && whole != nullptr) {
    origin = whole_input_rows(decoder_, interpretation, slot.again, odm_long, whole->fields(),
                              whole->rows());
  } else if (slot.again && kept_) {
    origin = rescanned_input_rows(decoder_, interpretation, odm_long, slot.again,
                                  kept_->scan.columns, decoded_row_count(*slot.table));
  } else if (bytes_held_elsewhere && whole != nullptr) {
    origin = whole_input_rows(decoder_, interpretation, slot.bytes, odm_long, whole->fields(),
                              whole->rows());
  } else if (bytes_held_elsewhere && kept_) {
    origin = scanned_input_rows(decoder_, kept_->scan, slot.bytes,
                                std::get<ScannedTable>(*slot.table).partitions);
  }
  origins_.push_back(std::move(origin));
  if (odm_long) {
    std::optional<CanonicalOdmTableMatch> refusal;
    std::vector<OdmMissingValueFinding> findings;
    if (scanned) {
      QUELT_CHECK(kept_.has_value(), "decoded ODM source");
      refusal = kept_->odm.refusal();
      findings = kept_->odm.findings;
    } else {
      const auto* table = std::get_if<ColumnTable>(&*slot.table);
      QUELT_CHECK(table != nullptr, "decoded ODM source");
      CanonicalOdmTableMatch match = match_canonical_odm_table(*table, odm_first_row_number(input.format));
      if (auto* matched = std::get_if<canonical_odm_table::Matched>(&match)) {
        findings = std::move(matched->findings);
      } else {
        refusal = std::move(match);
      }
    }
    if (refusal) {
      end(dataset_run_state::Finished{
          odm_column_failure(*refusal, input, position, specification_.driver)});
      return false;
    }
    if (!findings.empty()) outcomes.push_back(DecodeOutcome{position, odm_key_findings(findings)});
  }
  return true;
}

void SpecificationRun::release_unread_columns(const PlanView& plan) {
  const auto* engine_plan = dynamic_cast<const resolved::EnginePlanView*>(&plan);
  std::vector<std::uint64_t> widths;
  for (const SourceSlot& slot : slots()) {
    const auto* table = std::get_if<ColumnTable>(&*slot.table);
    widths.push_back(table != nullptr ? table->fields().size() : 0);
  }
  if (engine_plan != nullptr) {
    releases_ = input_field_releases(engine_plan->plan(), widths, specification_.driver);
    readers_ = input_field_readers(engine_plan->plan(), widths, specification_.driver);
  }
  restorers_.assign(slots().size(), nullptr);
  for (std::uint64_t position = 0; position < slots().size(); ++position) {
    SourceSlot& slot = slots()[position];
    auto* table = std::get_if<ColumnTable>(&*slot.table);
    if (table == nullptr) continue;  // a scanned input keeps its bytes for its partitions
    // The bytes are kept for restoring only when the run holds them anyway;
    // a provided table and the ODM layout are held whole.
    const bool releasable = releases_ && slot.bytes != nullptr && slot.bytes.use_count() > 1 &&
                            !slot.handle && specification_.odm_long[position] == 0;
    if (releasable) {
      restorers_[position] =
          redecoded_input_columns(decoder_, *specification_.interpretations[position], slot.bytes);
      const std::vector<std::uint32_t>& points = (*releases_)[position];
      std::vector<bool> read(points.size());
      for (std::uint64_t field = 0; field < points.size(); ++field) {
        read[field] = points[field] != kFieldNeverRead;
      }
      *table = release_table_columns(*table, read, restorers_[position]);
    }
    slot.bytes.reset();
    slot.bytes_held = false;
  }
}

void SpecificationRun::release_columns_read_before(std::uint64_t stages) {
  stages_run_ = stages;
  if (!releases_) return;
  for (std::uint64_t position = 0; position < restorers_.size(); ++position) {
    if (restorers_[position] == nullptr) continue;
    auto* table = std::get_if<ColumnTable>(&*slots()[position].table);
    QUELT_CHECK(table != nullptr, "an input with released columns is decoded whole");
    *table = release_table_columns(*table, fields_kept_after((*releases_)[position], stages),
                                   restorers_[position]);
  }
}

void SpecificationRun::release_inputs() {
  for (SourceSlot& slot : slots()) {
    auto* table = slot.table ? std::get_if<ColumnTable>(&*slot.table) : nullptr;
    if (table == nullptr) continue;
    auto empty = new_column_table({}, {}, 0);
    QUELT_CHECK(empty.has_value(), "a table of no columns builds");
    *table = std::move(*empty);
  }
}

bool SpecificationRun::take_read_column(const RowSource* source, std::uint64_t field,
                                        TableColumn& column) {
  if (!releases_ || !readers_ || !stages_run_) return false;
  const auto found = std::find(run_sources_.begin(), run_sources_.end(), source);
  if (found == run_sources_.end()) return false;
  const auto position = static_cast<std::uint64_t>(found - run_sources_.begin());
  // Without a way to decode the input again the column stays: a stage run
  // again row by row after a failure reads it anew.
  if (position >= restorers_.size() || restorers_[position] == nullptr) return false;
  const std::vector<std::uint32_t>& points = (*releases_)[position];
  const std::vector<std::uint32_t>& readers = (*readers_)[position];
  if (field >= points.size() || field >= readers.size() || readers[field] != 1) return false;
  // Column stage k ends at point k + 1 past the templates' point.
  if (points[field] == kFieldReadToEnd ||
      points[field] != kFieldReadAfterTemplates + *stages_run_ + 1) {
    return false;
  }
  auto* table = std::get_if<ColumnTable>(&*slots()[position].table);
  if (table == nullptr) return false;
  std::optional<TableColumn> taken = take_sole_column(*table, field, restorers_[position]);
  if (!taken) return false;
  column = std::move(*taken);
  return true;
}

void SpecificationRun::decode_plan_and_execute() {
  const std::uint64_t inputs = specification_.inputs.size();
  // Read ahead, a failed read ends the run only when decoding reaches that
  // input, as it would have when the input was read there.
  const bool ahead = reads_inputs_ahead();
  std::optional<DatasetRunState> failed_read;
  std::optional<std::vector<std::vector<bool>>> read;
  if (ahead) {
    for (std::uint64_t position = 0; position < inputs && !failed_read; ++position) {
      failed_read = read_input(position);
    }
    if (!failed_read) read = planned_fields_ahead();
  }
  std::vector<DecodeOutcome> outcomes;
  for (std::uint64_t position = 0; position < inputs; ++position) {
    if (!ahead) failed_read = read_input(position);
    if (failed_read && (!ahead || position + 1 == slots().size())) {
      return end(std::move(*failed_read));
    }
    bool stop = false;
    const std::vector<bool>* fields = read && position < read->size() ? &(*read)[position] : nullptr;
    if (!decode_input(position, fields, outcomes, stop)) return;
    if (stop) break;
  }
  if (!outcomes.empty()) return end(outcome_list_state(std::move(outcomes)));
  if (kept_) return execute(kept_->plan);

  std::vector<const ColumnTable*> tables;
  for (const SourceSlot& slot : slots()) {
    QUELT_CHECK(slot.table.has_value(), "decoded source");
    const auto* table = std::get_if<ColumnTable>(&*slot.table);
    QUELT_CHECK(table != nullptr, "an input not scanned is decoded whole");
    tables.push_back(table);
  }
  if (ahead_plan_ != nullptr && ahead_fields_.size() == tables.size() &&
      std::equal(tables.begin(), tables.end(), ahead_fields_.begin(),
                 [](const ColumnTable* table, const std::vector<ColumnField>& fields) {
                   return table->fields() == fields;
                 })) {
    std::shared_ptr<const PlanView> plan = std::move(ahead_plan_);
    release_unread_columns(*plan);
    return execute(std::move(plan));
  }
  ahead_plan_.reset();
  auto plan = plan_engine_dataset(specification_, tables);
  if (!plan) return end(dataset_run_state::PlanFailed{std::move(plan).error()});
  release_unread_columns(**plan);
  execute(std::move(*plan));
}

void SpecificationRun::execute(std::shared_ptr<const PlanView> plan) {
  const std::uint64_t driver = specification_.driver;
  SourceSlot& driver_slot = slots()[driver];
  QUELT_CHECK(driver_slot.table.has_value(), "decoded driver");
  std::optional<DriverPartitionDecoder> partitions;
  if (kept_) {
    QUELT_CHECK(driver_slot.bytes_held && driver_slot.bytes != nullptr,
                "a scanned input keeps its bytes");
    if (kept_->scan.state == nullptr) {
      internal_error("internal error: entered unreachable code: " + specification_.inputs[driver].name +
                     " was not scanned by partition");
    }
    partitions.emplace(decoder_, kept_->scan, *driver_slot.bytes);
  }
  // The plan reads every declared input, the driver's included, as its
  // further sources in declaration order; the scanned driver is read
  // through its partitions.
  std::vector<std::unique_ptr<RowSource>> sources;
  std::vector<const RowSource*> extra_inputs;
  for (const SourceSlot& slot : slots()) {
    QUELT_CHECK(slot.table.has_value(), "decoded source");
    if (const auto* table = std::get_if<ColumnTable>(&*slot.table)) {
      sources.push_back(std::make_unique<ColumnTableRows>(*table));
    } else {
      QUELT_CHECK(partitions.has_value(), "a scanned input is the kept scan");
      sources.push_back(std::make_unique<ScannedPartitionRows>(
          std::get<ScannedTable>(*slot.table).partitions, kept_->fields, *partitions));
    }
    extra_inputs.push_back(sources.back().get());
  }
  run_sources_ = extra_inputs;
  report_input_stage(options_, stage_event::StageEnded{false, RunStage::Input});

  // The executors' events reach the observer through the relay, which keeps
  // the phase the run is in and gives row events the driver's row total.
  std::uint8_t current_phase = 0;
  StageEventForwarder forwarder(options_.observer, current_phase);
  RunEventRelay relay(current_phase, forwarder, driver_row_total(*driver_slot.table));
  PlanRunInputs inputs{nullptr, std::move(extra_inputs), options_.functions, options_.stop_check,
                       &relay, options_.seed};
  if (!kept_) {
    inputs.input_holder = this;
    inputs.driver = sources[driver].get();
    // Inputs that cannot be scanned run in key mode whenever a key mode is set.
    std::optional<bool> key_mode = options_.key_mode;
    const FileFormat format = specification_.inputs[driver].format;
    if (key_mode && format != FileFormat::Csv && format != FileFormat::Parquet) key_mode = true;
    ExecutionResult result = execute_plan_with_row_phase(*plan, run_chunk_options(options_, key_mode), inputs);
    report_partitioning(result);
    state_ = dataset_run_state::Finished{std::move(result), std::move(reads_),
                                         declared_column_checks(*plan), std::move(origins_)};
    return;
  }

  const auto& scanned = std::get<ScannedTable>(*driver_slot.table);
  const PartitionScan scan{scanned.partitions, kept_->fields, &*partitions};
  const std::uint64_t scan_keys =
      run_chunk_options(options_, options_.key_mode).partition_key_count;
  ExecutionResult result = execute_plan_by_partition_scan(*plan, scan, inputs, scan_keys);
  if (!result.partitioning) {
    result.partitioning = PartitionUse{true, scan_keys, scanned.partitions.size(), 0};
  }
  report_partitioning(result);
  if (partitions->failure()) {
    std::vector<DecodeOutcome> outcomes{DecodeOutcome{driver, *partitions->failure()}};
    settle(outcome_list_state(std::move(outcomes)));
    return;
  }
  state_ = dataset_run_state::Finished{std::move(result), std::move(reads_),
                                       declared_column_checks(*plan), std::move(origins_)};
}

}  // namespace

InputReadFailure input_read_failure(const FileResolveError& error, const RunInputDeclaration& input) {
  InputReadFailureKind kind = InputReadFailureKind::Engine;
  switch (error.kind) {
    case FileResolveErrorKind::Missing: kind = InputReadFailureKind::Missing; break;
    case FileResolveErrorKind::NotRegular: kind = InputReadFailureKind::NotRegular; break;
    case FileResolveErrorKind::Link: kind = InputReadFailureKind::Link; break;
    case FileResolveErrorKind::Changed: kind = InputReadFailureKind::Changed; break;
    case FileResolveErrorKind::Resolution: kind = InputReadFailureKind::Declared; break;
    default: break;
  }
  return InputReadFailure{kind, error, input};
}

Diagnostic input_read_failure_diagnostic(const InputReadFailure& failure) {
  const std::string spec_path = input_field_spec_path(failure.input.name, "path");
  // A link on the way to an input is the user's to remove, as for any
  // document the engine reads.
  Diagnostic diagnostic;
  if (failure.detail.kind == FileResolveErrorKind::Link) {
    diagnostic = new_diagnostic_at_path(DiagnosticKind::ResourceSymlink, spec_path);
    diagnostic.with("path", json_string_value(failure.input.location));
  } else {
    diagnostic = resource_failure_diagnostic(FailureStep::Ingest, spec_path,
                                             failure.input.location, failure.detail);
  }
  diagnostic.with("dataset", json_string_value(failure.input.name));
  return diagnostic;
}

DatasetRunFailure odm_column_failure(const CanonicalOdmTableMatch& refusal,
                                     const RunInputDeclaration& input, std::uint64_t position,
                                     std::uint64_t driver) {
  if (std::holds_alternative<canonical_odm_table::NotCanonical>(refusal)) {
    return dataset_run_failure::OdmNotCanonical{input.name};
  }
  const auto* cell = std::get_if<canonical_odm_table::CellReadFailed>(&refusal);
  if (cell == nullptr || cell->column >= kMetadataCoordinateCount) {
    return dataset_run_failure::OdmCoordinateUnreadable{input.name};
  }
  std::string column = "input." + input.name + "." +
                       std::string(metadata_coordinate_name(static_cast<MetadataCoordinate>(cell->column)));
  if (position == driver) return dataset_run_failure::OdmDriverCell{std::move(column)};
  return dataset_run_failure::OdmInputCell{std::move(column), position > driver ? position - 1 : position};
}

void run_specification_datasets(const BoundSpecification& specification,
                                RunResourceAccess& resources, const SourceDecoder& decoder,
                                const ActivatedFunctions& functions, DatasetRunState& state,
                                const DatasetRunOptions& options) {
  // The run's large columns are filled on the caller's memory, on blocks the
  // run frees and takes again from stage to stage; what it keeps is returned
  // when the run ends.
  const LargeBlockRun large_blocks(options.large_blocks);
  report_input_stage(options, stage_event::StageBegun{RunStage::Input});
  const std::uint64_t inputs = specification.inputs.size();
  QUELT_CHECK_LT(specification.driver, inputs, "admitted source position");
  QUELT_CHECK(specification.odm_long.size() == inputs && specification.interpretations.size() == inputs,
              "one layout mark and interpretation per input");
  QUELT_CHECK(specification.specification != nullptr && specification.intermediate_plans != nullptr,
              "a bound specification carries what planning reads");
  state = PreparingRun{};

  if (specification.function_bindings) {
    if (auto position = first_changed_function_binding(*specification.function_bindings, functions)) {
      state = dataset_run_state::Finished{dataset_run_failure::FunctionBindingsDiffer{*position}};
      return end_input_stage(state, options);
    }
  }
  if (std::vector<InputReadFailure> failures = locate_inputs(specification, resources); !failures.empty()) {
    state = dataset_run_state::InputsUnreadable{std::move(failures)};
    return end_input_stage(state, options);
  }
  SpecificationRun(specification, resources, decoder, state, options).decode_plan_and_execute();
}

}  // namespace quelt
