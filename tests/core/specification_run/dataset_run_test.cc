#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/specification_run/dataset_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "adapters/source_decoding/run_source_decoder.h"
#include "core/codelist_source/codelist_catalogue.h"
#include "core/column_table/column_table_build.h"
#include "core/column_table/metadata_coordinate.h"
#include "core/dataset/columnar/buffers/check_result.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/producer_contract/contract_build.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/specification/plan_error.h"
#include "core/specification_run/run_observer_port.h"
#include "core/specification_run/run_options.h"
#include "core/specification_run/stage_event_forwarder.h"
#include "core/stop_poll/stop_poll.h"
#include "core/value/number_text.h"
#include "support/bound_specification.h"
#include "support/counting_stop_poll.h"
#include "support/fake_format_readers.h"
#include "support/fake_run_ports.h"
#include "support/sas_file_writer.h"

namespace quelt {
namespace {

SharedBytes fixture_bytes(const std::string& name) {
  std::ifstream in(std::string(QUELT_FIXTURES) + "/specification_run/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::make_shared<const std::string>(text.str());
}

SharedBytes xpt_weights() {
  using testing::SasFileValue;
  return std::make_shared<const std::string>(testing::write_sas_file(
      testing::SasFileKind::Xport5, {{"USUBJID", true, 8}, {"WEIGHT", false, 8}},
      {{SasFileValue{std::string("S1")}, SasFileValue{70.5}},
       {SasFileValue{std::string("S3")}, SasFileValue{std::monostate{}}}}));
}

// Inputs by declared location, each answering its bytes or a failure; host
// inputs by name.
class MemoryRunResources final : public RunResourceAccess {
 public:
  std::map<std::string, std::expected<SharedBytes, FileResolveError>> files;
  std::map<std::string, FileResolveError> locate_failures;
  std::map<std::string, HostInput> host;
  std::vector<std::string> located;

  std::optional<HostInput> host_input(std::string_view name) override {
    const auto found = host.find(std::string(name));
    if (found == host.end()) return std::nullopt;
    return found->second;
  }
  std::expected<void, FileResolveError> locate_input(const RunInputDeclaration& input) override {
    located.push_back(input.name);
    if (const auto failure = locate_failures.find(input.location); failure != locate_failures.end()) {
      return std::unexpected(failure->second);
    }
    return {};
  }
  std::expected<InputBytes, FileResolveError> read_input(const RunInputDeclaration& input) override {
    const auto found = files.find(input.location);
    if (found == files.end()) return std::unexpected(FileResolveError::of(FileResolveErrorKind::Missing));
    if (!found->second) return std::unexpected(found->second.error());
    SharedBytes bytes = *found->second;
    if (unkept_bytes) bytes = std::make_shared<const std::string>(*bytes);
    return InputBytes{bytes, digest_bytes(*bytes), nullptr};
  }
  // Hands out bytes no one else holds, as a host that keeps no record of
  // what it read.
  bool unkept_bytes = false;
};

// Passes every call on, counting the whole decodes of tabular inputs.
class CountingDecoder final : public SourceDecoder {
 public:
  explicit CountingDecoder(const SourceDecoder& decoder) : decoder_(decoder) {}
  mutable int whole_decodes = 0;

  std::optional<std::vector<ColumnField>> decode_source_input(const SourceInterpretation& input,
                                                              std::string_view bytes,
                                                              bool odm_long) const override {
    return decoder_.decode_source_input(input, bytes, odm_long);
  }
  std::expected<ColumnTable, InputDecodeFailure> decode_tabular_source(
      const SourceInterpretation& input, std::string_view bytes, bool odm_long) const override {
    ++whole_decodes;
    return decoder_.decode_tabular_source(input, bytes, odm_long);
  }
  std::expected<ColumnTable, InputDecodeFailure> decode_selected_columns(
      const SourceInterpretation& input, std::string_view bytes,
      const KeptColumns& selection) const override {
    ++whole_decodes;
    ++selected_decodes;
    return decoder_.decode_selected_columns(input, bytes, selection);
  }
  mutable int selected_decodes = 0;
  // With `blank_scanned_bytes`, a scan reads a copy of the input that is
  // blanked once the scan is done, and the partition decodes get that
  // copy: a chunk read again from the bytes fails or differs.
  bool blank_scanned_bytes = false;
  mutable int partition_decodes = 0;
  SourceScanAnswer scan_source_partitions(const SourceInterpretation& input, std::string_view bytes,
                                          bool odm_long, std::uint64_t partition_rows,
                                          const ScannedPartitionSink& sink,
                                          const std::vector<bool>* read) const override {
    if (!blank_scanned_bytes) {
      return decoder_.scan_source_partitions(input, bytes, odm_long, partition_rows, sink, read);
    }
    scanned_copy_.assign(bytes);
    SourceScanAnswer answer =
        decoder_.scan_source_partitions(input, scanned_copy_, odm_long, partition_rows, sink, read);
    std::fill(scanned_copy_.begin(), scanned_copy_.end(), '#');
    return answer;
  }
  std::expected<ColumnTable, InputDecodeFailure> decode_source_partition(
      const ScannedSource& scan, std::string_view bytes, std::uint64_t first_row,
      std::uint64_t end_row) const override {
    ++partition_decodes;
    return decoder_.decode_source_partition(
        scan, blank_scanned_bytes ? std::string_view(scanned_copy_) : bytes, first_row, end_row);
  }
  std::optional<std::expected<ColumnTable, InputDecodeFailure>> decode_provided_table(
      const SourceInterpretation& input, const std::shared_ptr<const ColumnTable>& provided,
      bool odm_long) const override {
    return decoder_.decode_provided_table(input, provided, odm_long);
  }

 private:
  const SourceDecoder& decoder_;
  mutable std::string scanned_copy_;
};

class Functions final : public ActivatedFunctions {
 public:
  std::vector<ProjectFunctionBinding> bindings;
  const ProjectFunctionBinding* activated_binding(std::uint64_t position) const override {
    return position < bindings.size() ? &bindings[position] : nullptr;
  }
};

class StageTrace final : public RunObserver {
 public:
  std::vector<std::string> lines;
  void stage_event(const StageEvent& event) override {
    if (const auto* begun = std::get_if<stage_event::StageBegun>(&event)) {
      lines.push_back("begin " + std::to_string(static_cast<int>(begun->stage)));
    } else {
      const auto& ended = std::get<stage_event::StageEnded>(event);
      lines.push_back("end " + std::to_string(static_cast<int>(ended.stage)) + (ended.failed ? " failed" : ""));
    }
  }
  void partition_started(std::uint64_t number, std::uint64_t rows) override {
    lines.push_back("partition " + std::to_string(number) + " " + std::to_string(rows));
  }
  void resource_refused(std::optional<std::uint64_t> required, std::uint64_t limit,
                        std::uint8_t resource, RunStage stage) override {
    lines.push_back("refused " + std::to_string(resource) + " " + std::to_string(limit) + " " +
                    (required ? std::to_string(*required) : "-") + " in " +
                    std::to_string(static_cast<int>(stage)));
  }
};

std::string fixture_text(const std::string& name) { return *fixture_bytes(name); }

// A specification of the given `input` section (and base) that plans are
// never asked for: the runs using it end while the inputs are read.
std::string inputs_only_specification(const std::string& inputs) {
  return "quelt: \"1.0\"\ntype: spec\ndomain: X\nkeys: [USUBJID]\ninput:\n" + inputs +
         "columns:\n  - {name: USUBJID, derivation: USUBJID}\n";
}

struct RunSetup {
  BoundSpecification specification;
  MemoryRunResources resources;
  testing::FakeFormatReaders readers;
  Functions functions;
  StageTrace trace;
  DatasetRunOptions options;
  DatasetRunState state;

  explicit RunSetup(const std::string& yaml, const ContractProject* project = nullptr) {
    auto bound = testing::bound_specification_of_text(yaml, project);
    QUELT_CHECK(bound.has_value(), "a bound test specification");
    specification = std::move(*bound);
  }
  void offer(const std::string& location, SharedBytes bytes) {
    resources.files.insert_or_assign(location, std::move(bytes));
  }
  void mark_odm(std::uint64_t position) { specification.odm_long[position] = 1; }
  void run() {
    options.observer = &trace;
    const RunSourceDecoder decoder(readers);
    CountingDecoder counting(decoder);
    counting.blank_scanned_bytes = blank_scanned_bytes;
    run_specification_datasets(specification, resources, counting, functions, state, options);
    whole_decodes = counting.whole_decodes;
    selected_decodes = counting.selected_decodes;
    partition_decodes = counting.partition_decodes;
  }
  bool blank_scanned_bytes = false;
  int whole_decodes = 0;
  int selected_decodes = 0;
  int partition_decodes = 0;
};

// The lab rows (CSV, the driver), the subjects' ages (Dataset-JSON) and
// their weights (XPT).
RunSetup three_input_setup(const std::string& yaml = fixture_text("three_inputs.yaml")) {
  RunSetup setup(yaml);
  setup.offer("lab.csv", fixture_bytes("lab.csv"));
  setup.offer("dm.json", fixture_bytes("dm.json"));
  setup.offer("vs.xpt", xpt_weights());
  return setup;
}

RunSetup lab25_setup() {
  RunSetup setup(fixture_text("lab_only.yaml"));
  setup.offer("lab25.csv", fixture_bytes("lab25.csv"));
  return setup;
}

std::string run_cell_text(const CellRef& cell) {
  if (std::holds_alternative<Missing>(cell)) return ".";
  if (const auto* text = std::get_if<std::string_view>(&cell)) return std::string(*text);
  if (const auto* number = std::get_if<std::int64_t>(&cell)) return std::to_string(*number);
  if (const auto* number = std::get_if<double>(&cell)) return shortest_float_text(*number);
  if (const auto* date = std::get_if<CalendarDate>(&cell)) {
    return std::to_string(date->year) + "-" + std::to_string(date->month) + "-" + std::to_string(date->day);
  }
  return "?";
}

std::string output_text(const DatasetRunState& state) {
  if (const auto* plan = std::get_if<dataset_run_state::PlanFailed>(&state)) {
    return "plan failed: " + record_text(plan->error);
  }
  const auto* finished = std::get_if<dataset_run_state::Finished>(&state);
  if (finished == nullptr) return "state " + std::to_string(state.index());
  const auto* result = std::get_if<ExecutionResult>(&finished->result);
  if (result == nullptr) return "failed";
  if (!result->outcome) return "failed: " + std::to_string(result->outcome.error().failure().index());
  std::ostringstream out;
  for (std::uint64_t row = 0; row < result->outcome->rows; ++row) {
    for (std::size_t column = 0; column < result->outcome->columns.size(); ++column) {
      out << (column ? " " : "") << run_cell_text(read_column_cell(result->outcome->columns[column], row));
    }
    out << "\n";
  }
  return out.str();
}

// The lab rows drive the output; the subjects' ages (Dataset-JSON) and
// weights (XPT) are read, decoded and admitted as the plan's further
// sources. The engine's plan takes no read of another input yet (lookups
// and joined reads are refused), so the columns derive from the lab rows.
TEST(DatasetRun, ThreeInputsRunToTheirOutput) {
  RunSetup setup = three_input_setup();
  setup.options.key_mode = true;  // two inputs never scan, whatever the options
  setup.run();
  EXPECT_EQ(output_text(setup.state),
            "S1 HGB 2020-1-1 1.5 LOW 3.0\n"
            "S1 HGB 2020-1-3 2.0 LOW 4.0\n"
            "S1 ALT 2020-1-1 7.0 HIGH 14.0\n"
            "S1 HGB 2020-1-2 . HIGH .\n"
            "S2 HGB 2020-1-1 3.0 LOW 6.0\n"
            "S2 ALT 2020-1-2 . HIGH .\n"
            "S2 ALT 2020-1-1 9.0 HIGH 18.0\n"
            "S3 HGB 2020-1-5 6.0 HIGH 12.0\n"
            "S3 HGB 2020-1-4 8.0 HIGH 16.0\n"
            "S3 ALT 2020-1-1 0.5 LOW 1.0\n");
  ASSERT_GE(setup.trace.lines.size(), 3u);
  EXPECT_EQ(setup.trace.lines.front(), "begin 8");
  EXPECT_EQ(setup.trace.lines[1], "end 8");
  EXPECT_EQ(setup.trace.lines[2], "begin 0");
  EXPECT_EQ(setup.trace.lines.back(), "begin 4");
}

// A pair relation joins the subjects to their doses once per run; the
// lookup over it keeps each subject's latest dose, read with the product
// of the dose and the subject's age the pair derives from both sides.
TEST(DatasetRun, ALookupOverAPairRelationRunsToTheOutput) {
  RunSetup setup(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID], types: {AGE: int}}\n"
      "  EX: {path: ex.csv, key: [USUBJID, EXSEQ], types: {EXSEQ: int, EXDOSE: int}}\n"
      "base: DM\nintermediates:\n"
      "  - id: DOSED\n    dataset: DM\n    inner_join: EX\n    key: [USUBJID]\n"
      "    derivations:\n"
      "      USUBJID: {type: str, derivation: DM.USUBJID}\n"
      "      DOSEDTC: {type: str, derivation: EX.EXSTDTC}\n"
      "      LOAD: {type: int, derivation: \"EX.EXDOSE * DM.AGE\"}\n"
      "  - id: LASTDOSE\n    dataset: DOSED\n    key: [USUBJID]\n"
      "    order_by: [DOSED.DOSEDTC]\n    keep: last\n"
      "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - {name: DOSEDTC, derivation: LASTDOSE.DOSEDTC}\n"
      "  - {name: LOAD, type: int, derivation: LASTDOSE.LOAD}\n");
  setup.offer("dm.csv", std::make_shared<const std::string>("USUBJID,AGE\nS1,34\nS2,51\nS3,70\n"));
  setup.offer("ex.csv", std::make_shared<const std::string>(
                            "USUBJID,EXSEQ,EXDOSE,EXSTDTC\nS1,1,0,2020-01-01\nS1,2,10,2020-01-05\n"
                            "S1,3,10,2020-01-03\nS2,1,5,2020-02-02\nS3,1,0,2020-03-01\n"));
  setup.run();
  EXPECT_EQ(output_text(setup.state), "S1 2020-01-05 340\nS2 2020-02-02 255\nS3 2020-03-01 0\n");
}

TEST(DatasetRun, AScannedInputMatchesTheUnscannedRun) {
  RunSetup whole = lab25_setup();
  whole.run();  // no key mode: decoded whole
  const std::string expected = output_text(whole.state);
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 24) << expected;

  RunSetup scanned = lab25_setup();
  scanned.options.key_mode = false;
  ASSERT_TRUE(set_partition_rows(scanned.options, 10));
  scanned.run();
  EXPECT_EQ(output_text(scanned.state), expected);
  const auto& finished = std::get<dataset_run_state::Finished>(scanned.state);
  EXPECT_EQ(std::get<ExecutionResult>(finished.result).outcome->row_cap, 10u);
}

// The columns no part of the plan reads are left out of decoding: CSV
// inputs are all read first and the plan made against their headers. The
// output is the one of a run that builds every column (a host that keeps
// no record of its bytes), and the plan's reads of sources, lookups and
// aggregates are all known, so no input is decoded twice. A bad value in a
// column never read still fails the run.
TEST(DatasetRun, ColumnsThePlanNeverReadsAreReleasedWithoutChangingTheOutput) {
  const std::string specification =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, LBSEQ]\ninput:\n"
      "  LB: {path: lb.csv, types: {LBSEQ: int, AVAL: float, UNREAD: int, LIMIT: float}}\n"
      "  ADSL: {path: adsl.csv, key: [USUBJID], types: {TRTSDT: date, AGE: int}}\n"
      "base: LB\ncolumns:\n"
      "  - {name: USUBJID, derivation: LB.USUBJID}\n"
      "  - {name: LBSEQ, type: int, derivation: LB.LBSEQ}\n"
      "  - {name: AVAL, type: float, derivation: LB.AVAL}\n"
      "  - name: TRTSDT\n    type: date\n"
      "    derivation: {source: {variable: ADSL.TRTSDT, require_match: true}}\n"
      "  - name: HIGH\n    derivation:\n      case:\n"
      "        - {when: \"AVAL > LB.LIMIT\", then: \"'Y'\"}\n"
      "  - name: BASE\n    type: float\n"
      "    derivation:\n      aggregate: {group_by: [USUBJID], expr: \"MAX(AVAL)\"}\n";
  const std::string lab =
      "STUDYID,USUBJID,NOTE,LBSEQ,AVAL,UNREAD,LIMIT\n"
      "X,S1,first,1,1.5,7,1\nX,S1,\"a, b\",2,0.5,8,1\nX,S2,,1,3.0,,2\nX,S2,last,2,,9,2\n";
  const std::string subjects = "USUBJID,AGE,TRTSDT,ARM\nS1,30,2020-01-02,A\nS2,40,2020-02-03,B\n";
  const auto run = [&](const std::string& lab_text, bool unkept) {
    RunSetup setup(specification);
    setup.resources.unkept_bytes = unkept;
    setup.offer("lb.csv", std::make_shared<const std::string>(lab_text));
    setup.offer("adsl.csv", std::make_shared<const std::string>(subjects));
    setup.run();
    return setup;
  };
  const RunSetup kept = run(lab, true);
  const RunSetup released = run(lab, false);
  EXPECT_EQ(output_text(kept.state),
            "S1 1 1.5 2020-1-2 Y 1.5\nS1 2 0.5 2020-1-2 . 1.5\nS2 1 3.0 2020-2-3 Y 3.0\n"
            "S2 2 . 2020-2-3 . 3.0\n");
  EXPECT_EQ(output_text(released.state), output_text(kept.state));
  EXPECT_EQ(released.whole_decodes, 2);
  EXPECT_EQ(released.selected_decodes, 2);
  EXPECT_EQ(kept.selected_decodes, 0);

  std::string bad = lab;
  bad.replace(bad.find(",9,"), 3, ",x,");
  const RunSetup refused = run(bad, false);
  const auto* undecodable = std::get_if<dataset_run_state::InputsUndecodable>(&refused.state);
  ASSERT_NE(undecodable, nullptr);
  ASSERT_EQ(undecodable->outcomes.size(), 1u);
  EXPECT_EQ(undecodable->outcomes[0].position, 0u);
}

// Passes every call on; a selected decode is made whole and then released,
// so that the columns it keeps can be watched by field name.
class ColumnWatchingDecoder final : public SourceDecoder {
 public:
  explicit ColumnWatchingDecoder(const SourceDecoder& decoder) : decoder_(decoder) {}
  mutable std::map<std::string, std::weak_ptr<const TableColumn>> columns;
  mutable int whole_decodes = 0;

  std::optional<std::vector<ColumnField>> decode_source_input(const SourceInterpretation& input,
                                                              std::string_view bytes,
                                                              bool odm_long) const override {
    return decoder_.decode_source_input(input, bytes, odm_long);
  }
  std::expected<ColumnTable, InputDecodeFailure> decode_tabular_source(
      const SourceInterpretation& input, std::string_view bytes, bool odm_long) const override {
    ++whole_decodes;
    return decoder_.decode_tabular_source(input, bytes, odm_long);
  }
  std::expected<ColumnTable, InputDecodeFailure> decode_selected_columns(
      const SourceInterpretation& input, std::string_view bytes,
      const KeptColumns& selection) const override {
    auto table = decode_tabular_source(input, bytes, false);
    if (!table) return table;
    for (std::uint64_t index = 0; index < table->fields().size(); ++index) {
      columns[table->fields()[index].name] = table->columns()[index];
    }
    return release_table_columns(*table, selection.kept, selection.source);
  }
  SourceScanAnswer scan_source_partitions(const SourceInterpretation& input, std::string_view bytes,
                                          bool odm_long, std::uint64_t partition_rows,
                                          const ScannedPartitionSink& sink,
                                          const std::vector<bool>* read) const override {
    return decoder_.scan_source_partitions(input, bytes, odm_long, partition_rows, sink, read);
  }
  std::expected<ColumnTable, InputDecodeFailure> decode_source_partition(
      const ScannedSource& scan, std::string_view bytes, std::uint64_t first_row,
      std::uint64_t end_row) const override {
    return decoder_.decode_source_partition(scan, bytes, first_row, end_row);
  }
  std::optional<std::expected<ColumnTable, InputDecodeFailure>> decode_provided_table(
      const SourceInterpretation& input, const std::shared_ptr<const ColumnTable>& provided,
      bool odm_long) const override {
    return decoder_.decode_provided_table(input, provided, odm_long);
  }

 private:
  const SourceDecoder& decoder_;
};

// An input column goes once the last stage that reads it has run: a
// project function called by a later column stage sees the columns read
// only by the rows' own derivations and by an earlier column stage freed,
// and the one a later stage reads still held. That later stage reads it
// without decoding the input again, and the output is the one of a run
// that keeps every column.
TEST(DatasetRun, AnInputColumnIsReleasedOnceItsLastReaderHasRun) {
  FunctionDefinition probe;
  probe.name.text = "probe";
  probe.returns = ColumnType::Float;
  FunctionParameter value;
  value.name.text = "value";
  value.required = true;
  value.type = ValueKind::Float;
  probe.parameters.push_back(value);
  const std::vector<FunctionDefinition> functions = {probe};
  const ContractProject project{functions, std::nullopt, nullptr, {}};
  const std::string specification =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, LBSEQ]\ninput:\n"
      "  LB: {path: lb.csv, types: {LBSEQ: int, AVAL: float, LIMIT: float, LATE: float}}\n"
      "base: LB\ncolumns:\n"
      "  - {name: USUBJID, derivation: LB.USUBJID}\n"
      "  - {name: LBSEQ, type: int, derivation: LB.LBSEQ}\n"
      "  - {name: AVAL, type: float, derivation: LB.AVAL}\n"
      "  - {name: NOTE, derivation: LB.NOTE}\n"
      "  - name: OVER\n    type: float\n    derivation:\n      case:\n"
      "        - {when: \"AVAL > LB.LIMIT\", then: \"AVAL\"}\n"
      "  - name: PROBED\n    type: float\n"
      "    derivation: {function: {name: probe, args: {value: OVER}}}\n"
      "  - name: LATER\n    type: float\n    derivation:\n      case:\n"
      "        - {when: \"PROBED > LB.LATE\", then: \"PROBED\"}\n";
  const std::string lab =
      "USUBJID,NOTE,LBSEQ,AVAL,LIMIT,LATE,UNREAD\n"
      "S1,a,1,1.5,1,1,x\nS1,b,2,0.5,1,0,x\nS2,c,1,3.0,2,4,x\nS2,d,2,,2,0,x\n";
  const auto run = [&](bool unkept, std::map<std::string, bool>& held_at_probe) {
    RunSetup setup(specification, &project);
    setup.resources.unkept_bytes = unkept;
    setup.offer("lb.csv", std::make_shared<const std::string>(lab));
    testing::FakeFunctions host;
    host.declared = {
        testing::declared_signature("probe", {{"value", ValueKind::Float}}, ColumnType::Float)};
    const RunSourceDecoder decoder(setup.readers);
    const ColumnWatchingDecoder watching(decoder);
    host.body = [&](const ArgumentMap& arguments) -> std::expected<OwnedCell, std::string> {
      if (held_at_probe.empty()) {
        for (const auto& [name, column] : watching.columns) held_at_probe[name] = !column.expired();
      }
      return OwnedCell{arguments.at(0).second};
    };
    setup.options.functions = host.port();
    run_specification_datasets(setup.specification, setup.resources, watching, setup.functions,
                               setup.state, setup.options);
    return std::make_pair(output_text(setup.state), watching.whole_decodes);
  };
  std::map<std::string, bool> kept_held;
  const auto kept = run(true, kept_held);
  EXPECT_EQ(kept.first,
            "S1 1 1.5 a 1.5 1.5 1.5\nS1 2 0.5 b . . .\nS2 1 3.0 c 3.0 3.0 .\nS2 2 . d . . .\n");
  std::map<std::string, bool> released_held;
  const auto released = run(false, released_held);
  EXPECT_EQ(released.first, kept.first);
  EXPECT_EQ(released.second, 1);  // no column is decoded again
  const std::map<std::string, bool> expected_held = {
      {"AVAL", false}, {"LATE", true},    {"LBSEQ", false},  {"LIMIT", false},
      {"NOTE", false}, {"UNREAD", false}, {"USUBJID", false}};
  EXPECT_EQ(released_held, expected_held);
}

// A column stage that is the one reader of an input column, reading it last
// over the source's rows in order, owns the column's storage instead of a
// copy. A column a later stage reads again, or one read for the rows a
// filter keeps, stays where its readers find it: a project function called
// by the later stage sees it held, and no input is decoded again. The
// output is the one of a run that keeps no bytes to decode again, which
// copies every column.
TEST(DatasetRun, AnInputColumnsOneLastReaderOwnsItsStorage) {
  FunctionDefinition probe;
  probe.name.text = "probe";
  probe.returns = ColumnType::Float;
  FunctionParameter value;
  value.name.text = "value";
  value.required = true;
  value.type = ValueKind::Float;
  probe.parameters.push_back(value);
  const std::vector<FunctionDefinition> functions = {probe};
  const ContractProject project{functions, std::nullopt, nullptr, {}};
  struct Case {
    const char* shows;
    std::string filter;
    std::string columns;
    std::string output;
    std::optional<bool> held_at_probe;
  };
  const Case cases[] = {
      {"read once, last", "", "", "S1 1 1.5\nS1 2 .\nS2 1 3.0\nS2 2 0.5\n", std::nullopt},
      {"read again by a later stage", "",
       "  - name: PROBED\n    type: float\n"
       "    derivation: {function: {name: probe, args: {value: LB.X}}}\n",
       "S1 1 1.5 1.5\nS1 2 . .\nS2 1 3.0 3.0\nS2 2 0.5 0.5\n", true},
      {"read again by a later stage's plain read", "",
       "  - {name: AGAIN, type: float, derivation: LB.X}\n",
       "S1 1 1.5 1.5\nS1 2 . .\nS2 1 3.0 3.0\nS2 2 0.5 0.5\n", std::nullopt},
      {"read for the rows a filter keeps", "filter: \"LB.LBSEQ > 1 or LB.USUBJID = 'S1'\"\n", "",
       "S1 1 1.5\nS1 2 .\nS2 2 0.5\n", std::nullopt},
  };
  const std::string lab = "USUBJID,LBSEQ,X\nS1,1,1.5\nS1,2,\nS2,1,3.0\nS2,2,0.5\n";
  for (const Case& c : cases) {
    const std::string specification =
        "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, LBSEQ]\ninput:\n"
        "  LB: {path: lb.csv, types: {LBSEQ: int, X: float}}\nbase: LB\n" + c.filter +
        "columns:\n"
        "  - {name: USUBJID, derivation: LB.USUBJID}\n"
        "  - {name: LBSEQ, type: int, derivation: LB.LBSEQ}\n"
        "  - {name: AVAL, type: float, derivation: LB.X}\n" +
        c.columns;
    const auto run = [&](bool unkept, std::optional<bool>& held_at_probe) {
      RunSetup setup(specification, &project);
      setup.resources.unkept_bytes = unkept;
      setup.offer("lb.csv", std::make_shared<const std::string>(lab));
      testing::FakeFunctions host;
      host.declared = {
          testing::declared_signature("probe", {{"value", ValueKind::Float}}, ColumnType::Float)};
      const RunSourceDecoder decoder(setup.readers);
      const ColumnWatchingDecoder watching(decoder);
      host.body = [&](const ArgumentMap& arguments) -> std::expected<OwnedCell, std::string> {
        if (!held_at_probe) {
          const auto found = watching.columns.find("X");
          held_at_probe = found != watching.columns.end() && !found->second.expired();
        }
        return OwnedCell{arguments.at(0).second};
      };
      setup.options.functions = host.port();
      run_specification_datasets(setup.specification, setup.resources, watching, setup.functions,
                                 setup.state, setup.options);
      return std::make_pair(output_text(setup.state), watching.whole_decodes);
    };
    std::optional<bool> copied_held;
    const auto copied = run(true, copied_held);
    EXPECT_EQ(copied.first, c.output) << c.shows;
    std::optional<bool> held;
    const auto owned = run(false, held);
    EXPECT_EQ(owned.first, c.output) << c.shows;
    EXPECT_EQ(owned.second, 1) << c.shows;  // no column is decoded again
    EXPECT_EQ(held, c.held_at_probe) << c.shows;
  }
}

TEST(DatasetRun, FunctionBindingsMustMatchThePlansInOrder) {
  ProjectFunctionBinding binding{"f", {"r", "f <- function(x) x"}, {1}, {{"x", 2, OwnedCell{0.0}}}, false};
  RunSetup setup = three_input_setup();
  setup.specification.function_bindings = std::vector<ProjectFunctionBinding>(3, binding);
  setup.functions.bindings = {binding, binding};
  setup.run();
  const auto* finished = std::get_if<dataset_run_state::Finished>(&setup.state);
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(std::get<DatasetRunFailure>(finished->result),
            DatasetRunFailure(dataset_run_failure::FunctionBindingsDiffer{2}));
  EXPECT_EQ(setup.trace.lines, (std::vector<std::string>{"begin 8", "end 8 failed"}));

  setup.functions.bindings.clear();
  setup.run();
  EXPECT_EQ(std::get<DatasetRunFailure>(std::get<dataset_run_state::Finished>(setup.state).result),
            DatasetRunFailure(dataset_run_failure::FunctionBindingsDiffer{0}));

  // -0.0 equals 0.0; another literal kind, or another text, does not.
  ProjectFunctionBinding negative_zero = binding;
  negative_zero.parameters[0].literal = -0.0;
  EXPECT_TRUE(function_bindings_equal(binding, negative_zero));
  ProjectFunctionBinding integer = binding;
  integer.parameters[0].literal = std::int64_t{0};
  EXPECT_FALSE(function_bindings_equal(binding, integer));
  ProjectFunctionBinding other_text = binding;
  other_text.texts[1] += " ";
  EXPECT_FALSE(function_bindings_equal(binding, other_text));
}

// A run in a project binds its rows' project calls to the project's
// functions and calls them through the host by their slot.
TEST(DatasetRun, ProjectCallsInTheRowsRunThroughTheHost) {
  FunctionDefinition halve;
  halve.name.text = "halve";
  halve.returns = ColumnType::Float;
  FunctionParameter value;
  value.name.text = "value";
  value.required = true;
  value.type = ValueKind::Float;
  halve.parameters.push_back(value);
  const std::vector<FunctionDefinition> functions = {halve};
  const ContractProject project{functions, std::nullopt, nullptr, {}};
  std::string yaml = fixture_text("lab_only.yaml");
  const std::string doubled = R"(derivation: "AVAL * 2")";
  yaml.replace(yaml.find(doubled), doubled.size(),
               "derivation: {function: {name: halve, args: {value: AVAL}}}");
  RunSetup setup(yaml, &project);
  ASSERT_NE(setup.specification.project_calls, nullptr);
  setup.offer("lab25.csv", fixture_bytes("lab25.csv"));
  testing::FakeFunctions host;
  host.declared = {testing::declared_signature("halve", {{"value", ValueKind::Float}},
                                               ColumnType::Float)};
  host.body = [](const ArgumentMap& arguments) -> std::expected<OwnedCell, std::string> {
    return OwnedCell{std::get<double>(arguments.at(0).second) / 2};
  };
  setup.options.functions = host.port();
  setup.run();
  const std::string output = output_text(setup.state);
  EXPECT_EQ(output.substr(0, output.find('\n')), "S1 HGB 2020-1-1 1.0 0.5");
  // One call per row the filter keeps (24 of 25).
  EXPECT_EQ(host.calls, 24);
  EXPECT_EQ(std::ranges::count(output, '\n'), 24);
}

TEST(DatasetRun, LocatingGoesOnPastAMissingInputButNotAChangedOne) {
  const struct {
    FileResolveErrorKind kind;
    InputReadFailureKind read;
    std::vector<std::string> located;
    DiagnosticKind diagnostic;
  } cases[] = {
      {FileResolveErrorKind::Missing, InputReadFailureKind::Missing, {"LB", "DM", "VS"},
       DiagnosticKind::ResourceMissing},
      {FileResolveErrorKind::Link, InputReadFailureKind::Link, {"LB", "DM", "VS"},
       DiagnosticKind::ResourceSymlink},
      {FileResolveErrorKind::Changed, InputReadFailureKind::Changed, {"LB", "DM"},
       DiagnosticKind::ResourceContentChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(diagnostic_kind_name(c.diagnostic));
    RunSetup setup = three_input_setup();
    setup.resources.locate_failures.emplace("dm.json", FileResolveError::of(c.kind));
    setup.run();
    const auto* unreadable = std::get_if<dataset_run_state::InputsUnreadable>(&setup.state);
    ASSERT_NE(unreadable, nullptr);
    ASSERT_EQ(unreadable->failures.size(), 1u);
    EXPECT_EQ(unreadable->failures[0].input.name, "DM");
    EXPECT_EQ(unreadable->failures[0].kind, c.read);
    EXPECT_EQ(setup.resources.located, c.located);
    EXPECT_EQ(setup.trace.lines.back(), "end 8 failed");
    // The user sees where the input was declared and the path it names.
    const Diagnostic diagnostic = input_read_failure_diagnostic(unreadable->failures[0]);
    EXPECT_EQ(diagnostic.spec_paths, std::vector<std::string>{"input.DM.path"});
    EXPECT_EQ(to_compact_json(JsonValue::object(diagnostic.context)),
              R"({"dataset":"DM","path":"dm.json"})");
    EXPECT_EQ(diagnostic.code, c.diagnostic);
  }
}

TEST(DatasetRun, ReadFailuresAndTheSourceByteBudget) {
  RunSetup unreadable = three_input_setup();
  unreadable.resources.files.insert_or_assign(
      "vs.xpt", std::unexpected(FileResolveError::of(FileResolveErrorKind::Unreadable)));
  unreadable.run();
  const auto* failed = std::get_if<dataset_run_state::InputReadFailed>(&unreadable.state);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->failure.kind, InputReadFailureKind::Engine);
  EXPECT_EQ(failed->failure.input.name, "VS");

  // A host input of exactly 10 GiB is read; one byte more is refused with
  // the input's position.
  for (const std::uint64_t size : {kSourceBytesLimit, kSourceBytesLimit + 1}) {
    RunSetup setup = three_input_setup();
    setup.resources.host.emplace("DM",
                                 HostInput{nullptr, fixture_bytes("dm.json"), size, std::nullopt});
    setup.run();
    if (size == kSourceBytesLimit) {
      EXPECT_TRUE(std::holds_alternative<dataset_run_state::Finished>(setup.state));
      continue;
    }
    const auto* limit = std::get_if<dataset_run_state::InputLimitExceeded>(&setup.state);
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->limit, (LimitExceeded{"source_bytes", kSourceBytesLimit, kSourceBytesLimit + 1}));
    EXPECT_EQ(limit->position, 1u);
  }
}

// Positions of the outcomes, each marked "+" when decoding went on after it.
std::vector<std::string> outcome_marks(const std::vector<DecodeOutcome>& outcomes) {
  std::vector<std::string> marks;
  for (const DecodeOutcome& outcome : outcomes) {
    const auto& failure = std::get<InputDecodeFailure>(outcome.entry);
    marks.push_back(std::to_string(outcome.position) + (failure.decoding_goes_on ? "+" : ""));
  }
  return marks;
}

TEST(DatasetRun, DataFailuresLetDecodingGoOnAndOthersStopIt) {
  // A record of another width, then a declared type the input lacks: the
  // third input is still decoded and both failures are listed.
  RunSetup data(inputs_only_specification(
      "  LB: {path: lab_width.csv}\n  DM: {path: dm.json, types: {HEIGHT: float}}\n"
      "  AGE: {path: dm_age.csv, types: {AGE: int}}\n"));
  data.offer("lab_width.csv", fixture_bytes("lab_width.csv"));
  data.offer("dm.json", fixture_bytes("dm.json"));
  data.offer("dm_age.csv", fixture_bytes("dm_age.csv"));
  data.run();
  const auto* undecodable = std::get_if<dataset_run_state::InputsUndecodable>(&data.state);
  ASSERT_NE(undecodable, nullptr);
  EXPECT_EQ(outcome_marks(undecodable->outcomes), (std::vector<std::string>{"0+", "1+", "2+"}));
  const auto* json = std::get_if<source_decode_failure::DatasetJson>(
      source_decode_failure_of(std::get<InputDecodeFailure>(undecodable->outcomes[1].entry)));
  ASSERT_NE(json, nullptr);
  const auto* unknown = std::get_if<dataset_json_error::UnknownField>(&json->error);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->field, "HEIGHT");

  // More than 1,024 header fields is the CSV reader's budget: the second
  // input is not decoded.
  std::string header = "C0";
  for (int field = 1; field <= 1024; ++field) header += ",C" + std::to_string(field);
  RunSetup budget(inputs_only_specification(
      "  WIDE: {path: wide.csv}\n  DM: {path: dm.json, types: {HEIGHT: float}}\n"));
  budget.offer("wide.csv", std::make_shared<const std::string>(header + "\n"));
  budget.offer("dm.json", fixture_bytes("dm.json"));
  budget.run();
  const auto* stopped = std::get_if<dataset_run_state::InputsUndecodable>(&budget.state);
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ(outcome_marks(stopped->outcomes), (std::vector<std::string>{"0"}));
}

// A stop the thread's poll answers while an input is decoded ends the run
// with the input undecoded, whether it is read whole or scanned by
// partition: what a reader cut short never reaches the plan.
TEST(DatasetRun, AStopPolledWhileDecodingLeavesTheInputUndecoded) {
  for (const bool scanned : {false, true}) {
    RunSetup setup = lab25_setup();
    if (scanned) {
      setup.options.key_mode = false;
      ASSERT_TRUE(set_partition_rows(setup.options, 10));
    }
    testing::CountingStopPoll stop(1);
    const StopPollScope scope(&stop);
    setup.run();
    const auto* undecodable = std::get_if<dataset_run_state::InputsUndecodable>(&setup.state);
    ASSERT_NE(undecodable, nullptr) << scanned;
    EXPECT_EQ(outcome_marks(undecodable->outcomes), (std::vector<std::string>{"0"})) << scanned;
    EXPECT_GT(stop.asked, 0u) << scanned;
  }
}

// A lab table of `rows` rows over subjects of 40 rows each: complete,
// partial and missing collection dates, values and their reference range.
SharedBytes stop_poll_lab(std::uint64_t rows) {
  std::string csv = "USUBJID,SEQ,DTC,VAL,LO,HI,REF\n";
  for (std::uint64_t row = 0; row < rows; ++row) {
    const std::uint64_t day = 1 + row % 28;
    const char* dtc = row % 17 == 0 ? "2024-03" : row % 29 == 0 ? "" : nullptr;
    csv += "S" + std::to_string(row / 40) + "," + std::to_string(row % 40) + ",";
    csv += dtc != nullptr ? std::string(dtc) : "2024-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    csv += "," + std::to_string(row % 13) + ".5,3,9,2024-02-10\n";
  }
  return std::make_shared<const std::string>(std::move(csv));
}

// Each whole-table kernel asks the thread's stop poll within its rows, not
// only between nodes: over three blocks of rows it asks the poll at least
// twice more than over one, beyond what reading and the shared columns add.
// A stop asked for among the kernel's questions ends the run with the stop,
// never with a table cut short.
TEST(DatasetRun, WholeTableKernelsAskTheStopPollWithinTheirRows) {
  const std::string head =
      "quelt: \"1.0\"\ntype: spec\nmodel: ADaM\ndomain: ADLB\nkeys: [USUBJID, SEQ]\n"
      "input:\n  LB: {path: lb.csv, types: {SEQ: int, VAL: float, LO: float, HI: float, REF: date}}\n"
      "  DM: {path: dm.csv, key: [USUBJID], types: {RFSTDT: date}}\n"
      "base: LB\ncolumns:\n"
      "  - {name: USUBJID, type: str, derivation: LB.USUBJID}\n"
      "  - {name: SEQ, type: int, derivation: LB.SEQ}\n";
  const std::string adt =
      "  - {name: ADT, type: date, derivation: {impute: {type: date, source: LB.DTC, month: 1, day: first}}}\n";
  const struct {
    const char* kernel;
    std::string columns;
  } cases[] = {
      {"none", ""},
      {"case", "  - name: ANRIND\n    type: str\n    derivation:\n      case:\n"
               "        - {when: \"LB.VAL < LB.LO\", then: \"'LOW'\"}\n"
               "        - {when: \"LB.VAL > LB.HI\", then: \"'HIGH'\"}\n"
               "        - {when: \"LB.VAL >= LB.LO\", then: \"'NORMAL'\"}\n"},
      {"imputation", adt},
      {"imputation flag", adt + "  - {name: ADTF, type: str, derivation: {imputation_flag: {source: ADT, part: date}}}\n"},
      {"study day", adt + "  - {name: REFDT, type: date, derivation: LB.REF}\n"
                          "  - {name: ADY, type: int, derivation: {study_day: {source: ADT, reference: REFDT}}}\n"},
      // Arithmetic over float columns, answered a pass over the rows at a
      // time on the column path.
      {"formula", "  - {name: SPAN, type: float, derivation: \"LB.VAL - LB.LO\"}\n"},
      // Each row matches one subject, whose dates are then gathered from
      // the subjects' table out of row order.
      {"join gather", "  - name: RFSTDT\n    type: date\n"
                      "    derivation: {source: {variable: DM.RFSTDT, require_match: true}}\n"},
      // Each row looks up its subject's record: the subjects are few, so
      // the questions added are those of the batch lookup's pass over the
      // lab rows.
      {"kept lookup", "  - {name: LASTDT, type: date, derivation: LASTDM.RFSTDT}\n"
                      "intermediates:\n"
                      "  - {id: LASTDM, dataset: DM, key: [USUBJID], order_by: [DM.RFSTDT], keep: last}\n"},
  };
  // Subjects in the reverse order of the lab rows', each with a start date.
  std::string dm = "USUBJID,RFSTDT\n";
  for (std::uint64_t subject = 3 * kStopPollRows / 40 + 1; subject-- > 0;) {
    dm += "S" + std::to_string(subject) + ",2024-01-0" + std::to_string(1 + subject % 9) + "\n";
  }
  const SharedBytes subjects = std::make_shared<const std::string>(std::move(dm));
  const auto run = [&](const std::string& columns, std::uint64_t rows, std::uint64_t stop_from) {
    RunSetup setup(head + columns + "output:\n  path: adlb.csv\n");
    setup.offer("lb.csv", stop_poll_lab(rows));
    setup.offer("dm.csv", subjects);
    testing::CountingStopPoll poll(stop_from);
    const StopPollScope scope(&poll);
    setup.run();
    const auto* finished = std::get_if<dataset_run_state::Finished>(&setup.state);
    QUELT_CHECK(finished != nullptr, "a run that reaches its plan");
    const auto* result = std::get_if<ExecutionResult>(&finished->result);
    QUELT_CHECK(result != nullptr, "a run that executes its plan");
    const bool stopped =
        !result->outcome &&
        std::holds_alternative<execution_failure::Stopped>(result->outcome.error().failure());
    QUELT_CHECK(stopped || result->outcome, "a run that ends stopped or with its output");
    return std::make_pair(poll.asked, stopped);
  };
  const std::uint64_t small = kStopPollRows;
  const std::uint64_t large = 3 * kStopPollRows;
  std::uint64_t base_growth = 0;
  std::uint64_t base_asked = 0;
  for (const auto& c : cases) {
    const auto [asked_small, small_stopped] = run(c.columns, small, UINT64_MAX);
    const auto [asked_large, large_stopped] = run(c.columns, large, UINT64_MAX);
    EXPECT_FALSE(small_stopped || large_stopped) << c.kernel;
    const std::uint64_t growth = asked_large - asked_small;
    if (std::string_view(c.kernel) == "none") {
      base_growth = growth;
      base_asked = asked_large;
      continue;
    }
    EXPECT_GE(growth, base_growth + 2) << c.kernel;
    // Stops among the questions the kernel adds (the join's last ones are
    // its gather's).
    for (const std::uint64_t share : {2, 4}) {
      const std::uint64_t within = base_asked + (asked_large - base_asked) * (share - 1) / share + 1;
      EXPECT_TRUE(run(c.columns, large, within).second) << c.kernel << " stopped from ask " << within;
    }
  }
}

// CSV inputs are all read before any is decoded, yet a read failure ends
// the run only where decoding reaches its input: a failure that stops
// decoding before it is what the run reports.
TEST(DatasetRun, AFailedReadAheadEndsTheRunOnlyWhereDecodingReachesIt) {
  std::string wide = "C0";
  for (int field = 1; field <= 1024; ++field) wide += ",C" + std::to_string(field);
  const auto run = [](const std::string& first) {
    RunSetup setup(inputs_only_specification("  A: {path: a.csv}\n  B: {path: b.csv}\n"));
    setup.offer("a.csv", std::make_shared<const std::string>(first));
    setup.resources.files.insert_or_assign(
        "b.csv", std::unexpected(FileResolveError::of(FileResolveErrorKind::Unreadable)));
    setup.run();
    return setup;
  };
  const RunSetup stopped = run(wide + "\n");
  const auto* undecodable = std::get_if<dataset_run_state::InputsUndecodable>(&stopped.state);
  ASSERT_NE(undecodable, nullptr);
  EXPECT_EQ(outcome_marks(undecodable->outcomes), (std::vector<std::string>{"0"}));

  const RunSetup went_on = run("A,B\n1\n");
  const auto* failed = std::get_if<dataset_run_state::InputReadFailed>(&went_on.state);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->failure.input.name, "B");
}

TEST(DatasetRun, TheDecodeTableByVariant) {
  namespace failure = source_decode_failure;
  const struct {
    const char* name;
    SourceDecodeFailure failure;
    bool goes_on;
  } cases[] = {
      {"sas invalid", failure::Sas{sas_read_error::Invalid{"deleted_records"}}, true},
      {"sas limit", failure::Sas{LimitExceeded{"columns", 1024, 1025}}, false},
      {"types mismatch", failure::Types{declared_types_error::Mismatch{}}, false},
      {"types parse", failure::Types{declared_types_error::FieldParse{"AGE", "x", ColumnType::Int}}, true},
      {"input limit", failure::InputLimit{LimitExceeded{"columns", 1024, 1025}, "input.X"}, false},
      {"ordinal collision", failure::Ordinal{"SEQ", true}, true},
      {"ordinal name", failure::Ordinal{"", false}, false},
      {"odm layout", failure::OdmLayout{}, true},
      {"odm option", failure::Odm{odm_read_error::OptionInvalid{"depth", 1, 0}}, false},
      {"odm content", failure::Odm{odm_read_error::NoClinicalData{}}, true},
      {"schema limit", failure::SchemaLimit{LimitExceeded{"columns", 1024, 1025}}, false},
      {"parquet data", failure::Parquet{parquet_read_error::Invalid{}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(decoding_goes_on(c.failure), c.goes_on) << c.name;
}

TEST(DatasetRun, OdmKeyFindingsCountRowsByFormat) {
  RunSetup csv(inputs_only_specification("  ODM: {path: odm_long.csv}\n"));
  csv.offer("odm_long.csv", fixture_bytes("odm_long.csv"));
  csv.mark_odm(0);
  csv.run();
  const auto* findings = std::get_if<dataset_run_state::InputFindings>(&csv.state);
  ASSERT_NE(findings, nullptr);
  ASSERT_EQ(findings->outcomes.size(), 1u);
  EXPECT_EQ(std::get<std::vector<OdmKeyFinding>>(findings->outcomes[0].entry),
            (std::vector<OdmKeyFinding>{{"SubjectKey", 2, 1}}));

  // The same table from Parquet numbers its first row 1.
  RunSetup parquet(inputs_only_specification("  ODM: {path: odm.parquet}\n"));
  parquet.mark_odm(0);
  std::vector<ColumnField> fields;
  for (std::size_t coordinate = 0; coordinate < kMetadataCoordinateCount; ++coordinate) {
    fields.push_back({std::string(metadata_coordinate_name(static_cast<MetadataCoordinate>(coordinate))),
                      ColumnKind::Str});
  }
  const std::vector<std::vector<OwnedCell>> rows{
      {std::string("ST"), std::string("MDV"), Missing{}, std::string("SE"), std::string("1"), std::string("F"),
       std::string("1"), std::string("IG"), std::string("1"), std::string("IT"), std::string("5")}};
  parquet.offer("odm.parquet", std::make_shared<const std::string>(
                                   testing::parquet_file_of(*build_column_table(fields, rows))));
  parquet.run();
  const auto* parquet_findings = std::get_if<dataset_run_state::InputFindings>(&parquet.state);
  ASSERT_NE(parquet_findings, nullptr);
  EXPECT_EQ(std::get<std::vector<OdmKeyFinding>>(parquet_findings->outcomes[0].entry),
            (std::vector<OdmKeyFinding>{{"SubjectKey", 1, 1}}));

  // A file without the coordinate columns does not bind: the binding's
  // faults are the input's decoding failure.
  RunSetup other(inputs_only_specification("  LB: {path: lb.parquet}\n"));
  other.offer("lb.parquet", std::make_shared<const std::string>(testing::parquet_file_of(
                               *build_column_table({{"USUBJID", ColumnKind::Str}}, {}))));
  other.mark_odm(0);
  other.run();
  const auto* undecodable = std::get_if<dataset_run_state::InputsUndecodable>(&other.state);
  ASSERT_NE(undecodable, nullptr);
  const auto* layout = std::get_if<source_decode_failure::OdmLayout>(
      source_decode_failure_of(std::get<InputDecodeFailure>(undecodable->outcomes[0].entry)));
  ASSERT_NE(layout, nullptr);
  EXPECT_FALSE(layout->faults.empty());
}

// A specification that reads a column no input has, or another input's
// column when that input declares no key to match the row on, fails in the
// row analysis; one the plan cannot take is refused at the spec path of
// what it refuses. The run ends before a row is read.
TEST(DatasetRun, PlanningFailuresAreThePlanState) {
  const struct {
    const char* shows;
    const char* column;
    const char* error;
  } cases[] = {
      {"a read of no input's column", "  - {name: HEIGHT, type: float, derivation: DM.HEIGHT}\n", "Invalid"},
      {"another input's column without a key to join on",
       "  - {name: AGE, type: int, derivation: DM.AGE}\n", "LookupNoApplicableKeys"},
      {"a lookup the plan cannot take, refused at its place",
       "  - {name: W, type: float, derivation: WT.WEIGHT}\nintermediates:\n  - id: WT\n"
       "    dataset: VS\n    key: {USUBJID: DM.USUBJID}\n",
       "(at intermediates.WT.key)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    std::string yaml = fixture_text("three_inputs.yaml");
    yaml.insert(yaml.find("output:"), c.column);
    RunSetup broken = three_input_setup(yaml);
    broken.run();
    const auto* failed = std::get_if<dataset_run_state::PlanFailed>(&broken.state);
    ASSERT_NE(failed, nullptr) << output_text(broken.state);
    EXPECT_NE(record_text(failed->error).find(c.error), std::string::npos) << record_text(failed->error);
    EXPECT_EQ(broken.trace.lines, (std::vector<std::string>{"begin 8", "end 8 failed"}));
  }
}

// The project of the submission runs: the dataset names DM and AE, and the
// codelist DOMS of the terms DM and XX.
struct SubmissionRunProject {
  CodelistSource file;
  CodelistCatalogue catalogue;
  std::vector<std::string> datasets{"DM", "AE"};
  ContractProject project;

  SubmissionRunProject() {
    Codelist codelist;
    codelist.id.text = "DOMS";
    codelist.data_type = CodelistDataType::Text;
    codelist.items.emplace();
    for (const char* term : {"DM", "XX"}) {
      codelist.items->items.push_back(CodelistItem{OwnedCell{std::string(term)}, {}, {}, {}, false, {}, 0});
    }
    file.codelists.push_back(std::move(codelist));
    catalogue.files.push_back(&file);
    project.codelists = &catalogue;
    project.dataset_names = datasets;
  }
};

// The output, or "checks failed" for a run its checks ended, then each
// check's finding (failed rows of rows checked).
std::string checked_run_text(const DatasetRunState& state) {
  std::string text = output_text(state);
  const auto* finished = std::get_if<dataset_run_state::Finished>(&state);
  const auto* result = finished ? std::get_if<ExecutionResult>(&finished->result) : nullptr;
  if (result == nullptr) return text;
  CheckResults findings = result->findings;
  if (!result->outcome) {
    const auto* failed = result->outcome.error().get_if<execution_failure::Verification>();
    if (failed == nullptr) return text;
    text = "checks failed\n";
    findings.insert(findings.end(), failed->results.begin(), failed->results.end());
  }
  for (const CheckResult& finding : findings) {
    text += "finding " + finding.id + " " + std::to_string(finding.failure_count) + "/" +
            std::to_string(finding.evaluated) + "\n";
  }
  return text;
}

// The checked run of DM with USUBJID, DOM and the column TERM as given, over
// the rows of dm.csv.
std::string submission_run_text(const char* column, const ContractProject* project,
                                const char* rows) {
  RunSetup setup(
      "quelt: \"1.0\"\ntype: spec\ndomain: DM\nkeys: [USUBJID]\ninput:\n  DM: {path: dm.csv}\n"
      "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - {name: DOM, derivation: DM.DOM}\n" +
          std::string(column) + "output: {path: dm.xpt, columns: [USUBJID, DOM, TERM]}\n",
      project);
  setup.offer("dm.csv", std::make_shared<const std::string>(rows));
  setup.run();
  return checked_run_text(setup.state);
}

// A run checks what the specification's submission metadata asks of its
// columns as it checks a declared verification: S2's TERM is seven
// characters long and its DOM, XX, names no dataset of the project.
TEST(DatasetRun, TheChecksOfSubmissionMetadataRunWithTheSpecification) {
  const SubmissionRunProject project;
  const struct {
    const char* shows;
    const char* column;
    const ContractProject* project;
    std::string outcome;
  } cases[] = {
      {"a submission length every value keeps",
       "  - {name: TERM, derivation: DM.TERM, submission: {length: 7, origins: [{type: Assigned}]}}\n",
       nullptr, "S1 DM ABC\nS2 XX ABCDEFG\nfinding columns.TERM.verifications.max_length 0/2\n"},
      {"a submission length a value exceeds",
       "  - {name: TERM, derivation: DM.TERM, submission: {length: 5, origins: [{type: Assigned}]}}\n",
       nullptr, "checks failed\nfinding columns.TERM.verifications.max_length 1/2\n"},
      {"a project codelist of every value",
       "  - {name: TERM, derivation: DM.DOM, submission: {codelist: DOMS, origins: [{type: Assigned}]}}\n",
       &project.project, "S1 DM DM\nS2 XX XX\nfinding columns.TERM.submission.codelist 0/2\n"},
      {"the project's inventory, of which XX is no name",
       "  - {name: TERM, derivation: DM.DOM, "
       "submission: {inventory_vocabulary: true, origins: [{type: Assigned}]}}\n",
       &project.project, "checks failed\nfinding columns.TERM.submission.inventory_vocabulary 1/2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(
        submission_run_text(c.column, c.project, "USUBJID,DOM,TERM\nS1,DM,ABC\nS2,XX,ABCDEFG\n"),
        c.outcome);
  }
}

// Value-level entries narrow what the column's submission metadata asks of
// its rows: S1's DOM is DM and S2's XX; S1's TERM is ABC and S2's ABCDEFG;
// S1's DT is a date and S2's is not.
TEST(DatasetRun, TheValueLevelChecksOfSubmissionMetadataRunOnTheRowsTheirEntriesSelect) {
  const SubmissionRunProject project;
  // The checks a column with one entry gets besides: at most one entry
  // selects each row (over both rows), and the entry selects a row.
  const auto entry_checks = [](const std::string& id) {
    return "finding columns.TERM.submission.value_level 0/2\n"
           "finding columns.TERM.submission.value_level." +
           id + " 0/1\n";
  };
  const struct {
    const char* shows;
    const char* column;
    const ContractProject* project;
    std::string outcome;
  } cases[] = {
      {"an entry's length over its rows and the column's over the others, both kept",
       "  - {name: TERM, derivation: DM.TERM, submission: {length: 3, origins: [{type: Assigned}], "
       "value_level: [{id: LONG, where: {DOM: [XX]}, length: 7}]}}\n",
       nullptr,
       "S1 DM ABC\nS2 XX ABCDEFG\n" + entry_checks("LONG") +
           "finding columns.TERM.verifications.max_length 0/1\n"
           "finding columns.TERM.submission.value_level.LONG.length 0/1\n"},
      {"an entry's length its row exceeds",
       "  - {name: TERM, derivation: DM.TERM, submission: {length: 7, origins: [{type: Assigned}], "
       "value_level: [{id: SHORT, where: {DOM: [XX]}, length: 5}]}}\n",
       nullptr,
       "checks failed\n" + entry_checks("SHORT") +
           "finding columns.TERM.verifications.max_length 0/1\n"
           "finding columns.TERM.submission.value_level.SHORT.length 1/1\n"},
      {"the column's length a row outside the entry exceeds",
       "  - {name: TERM, derivation: DM.TERM, submission: {length: 2, origins: [{type: Assigned}], "
       "value_level: [{id: LONG, where: {DOM: [XX]}, length: 7}]}}\n",
       nullptr,
       "checks failed\n" + entry_checks("LONG") +
           "finding columns.TERM.verifications.max_length 1/1\n"
           "finding columns.TERM.submission.value_level.LONG.length 0/1\n"},
      {"an ISO 8601 date whose entry of text excludes the row that is no date",
       "  - {name: TERM, derivation: DM.DT, submission: {data_type: date, origins: [{type: "
       "Assigned}], "
       "value_level: [{id: FREE, where: {DOM: [XX]}, data_type: text}]}}\n",
       nullptr,
       "S1 DM 2024-01-31\nS2 XX soon\n" + entry_checks("FREE") +
           "finding columns.TERM.submission.data_type 0/1\n"},
      {"an ISO 8601 date whose entry excludes the row that is a date",
       "  - {name: TERM, derivation: DM.DT, submission: {data_type: date, origins: [{type: "
       "Assigned}], "
       "value_level: [{id: FREE, where: {DOM: [DM]}, data_type: text}]}}\n",
       nullptr,
       "checks failed\n" + entry_checks("FREE") +
           "finding columns.TERM.submission.data_type 1/1\n"},
      {"an entry's own ISO 8601 data type on its rows",
       "  - {name: TERM, derivation: DM.DT, submission: {origins: [{type: Assigned}], "
       "value_level: [{id: DAY, where: {DOM: [XX]}, data_type: date}]}}\n",
       nullptr,
       "checks failed\n" + entry_checks("DAY") +
           "finding columns.TERM.submission.value_level.DAY.data_type 1/1\n"},
      {"the inventory asked only of the rows an entry selects, which keep it",
       "  - {name: TERM, derivation: DM.DOM, submission: {origins: [{type: Assigned}], "
       "value_level: [{id: NAMED, where: {DOM: [DM]}, inventory_vocabulary: true}]}}\n",
       &project.project,
       "S1 DM DM\nS2 XX XX\n" + entry_checks("NAMED") +
           "finding columns.TERM.submission.inventory_vocabulary 0/1\n"},
      {"the inventory asked of an entry's row, which breaks it",
       "  - {name: TERM, derivation: DM.DOM, submission: {origins: [{type: Assigned}], "
       "value_level: [{id: NAMED, where: {DOM: [XX]}, inventory_vocabulary: true}]}}\n",
       &project.project,
       "checks failed\n" + entry_checks("NAMED") +
           "finding columns.TERM.submission.inventory_vocabulary 1/1\n"},
      {"the column's inventory lifted on the row an entry selects",
       "  - {name: TERM, derivation: DM.DOM, submission: {inventory_vocabulary: true, "
       "origins: [{type: Assigned}], value_level: [{id: FREE, where: {DOM: [XX]}, "
       "inventory_vocabulary: false}]}}\n",
       &project.project,
       "S1 DM DM\nS2 XX XX\n" + entry_checks("FREE") +
           "finding columns.TERM.submission.inventory_vocabulary 0/1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(
        submission_run_text(c.column, c.project,
                            "USUBJID,DOM,TERM,DT\nS1,DM,ABC,2024-01-31\nS2,XX,ABCDEFG,soon\n"),
        c.outcome);
  }
}

// A codelist binding with no project to hold the codelist is a finding of
// the designation pass: the specification does not bind for a run, which
// would leave the codelist unchecked.
TEST(DatasetRun, ACodelistWithNoProjectDoesNotBind) {
  auto bound = testing::bound_specification_of_text(
      "quelt: \"1.0\"\ntype: spec\ndomain: DM\nkeys: [USUBJID]\ninput:\n  DM: {path: dm.csv}\n"
      "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - {name: DOM, derivation: DM.DOM, submission: {codelist: DOMS, origins: [{type: Assigned}]}}\n");
  ASSERT_FALSE(bound.has_value());
  EXPECT_TRUE(bound.error().starts_with("designations:\n")) << bound.error();
  // So is an inventory vocabulary: without a project there are no dataset
  // names to check the values against.
  auto inventory = testing::bound_specification_of_text(
      "quelt: \"1.0\"\ntype: spec\ndomain: DM\nkeys: [USUBJID]\ninput:\n  DM: {path: dm.csv}\n"
      "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - {name: DOM, derivation: DM.DOM, submission: {inventory_vocabulary: true, "
      "origins: [{type: Assigned}]}}\n");
  ASSERT_FALSE(inventory.has_value());
  EXPECT_TRUE(inventory.error().starts_with("designations:\n")) << inventory.error();
}

// A decoder whose scan reads nothing but reports `partitions` rows per
// partition of `columns` columns, for the budgets of scanned inputs. The
// key C0 holds the partition's number, or 0 throughout with `one_key`.
class BudgetScanDecoder final : public SourceDecoder {
 public:
  std::uint64_t columns = 1;
  std::vector<std::uint64_t> partitions;
  bool one_key = false;

  std::vector<ColumnField> fields() const {
    std::vector<ColumnField> list;
    for (std::uint64_t column = 0; column < columns; ++column) list.push_back({"C" + std::to_string(column), ColumnKind::Int});
    return list;
  }
  std::optional<std::vector<ColumnField>> decode_source_input(const SourceInterpretation&, std::string_view,
                                                              bool) const override {
    return fields();
  }
  std::expected<ColumnTable, InputDecodeFailure> decode_tabular_source(const SourceInterpretation&,
                                                                      std::string_view, bool) const override {
    return std::unexpected(InputDecodeFailure{});
  }
  SourceScanAnswer scan_source_partitions(const SourceInterpretation&, std::string_view, bool, std::uint64_t,
                                          const ScannedPartitionSink& sink,
                                          const std::vector<bool>*) const override {
    std::uint64_t first = 0;
    for (std::size_t partition = 0; partition < partitions.size(); ++partition) {
      const std::uint64_t rows = partitions[partition];
      IntValues values;
      values.values.assign(rows, one_key ? 0 : static_cast<std::int64_t>(partition));
      auto table = new_column_table({{"C0", ColumnKind::Int}},
                                    {std::make_shared<const TableColumn>(std::move(values))}, rows);
      QUELT_CHECK(table.has_value(), "a partition of the budget tests");
      sink(*table, first);
      first += rows;
    }
    return ScannedSource{std::make_shared<const SourceScanState>(), fields()};
  }
  std::expected<ColumnTable, InputDecodeFailure> decode_source_partition(const ScannedSource&, std::string_view,
                                                                        std::uint64_t, std::uint64_t) const override {
    return std::unexpected(InputDecodeFailure{});
  }
  std::optional<std::expected<ColumnTable, InputDecodeFailure>> decode_provided_table(
      const SourceInterpretation&, const std::shared_ptr<const ColumnTable>&, bool) const override {
    return std::nullopt;
  }
};

TEST(DatasetRun, TheTableBudgetsBindEachScannedPartition) {
  const struct {
    std::uint64_t columns;
    std::vector<std::uint64_t> partitions;
    std::uint64_t partition_rows;
    std::optional<LimitExceeded> limit;
    bool key_cut = false;
  } cases[] = {
      // Each partition is at both budgets (10,000,000 rows, 640,000,000
      // cells); the two together are over them.
      {64, {10'000'000, 1}, 10'000'000, std::nullopt},
      // 1,024 columns of 625,001 rows are 1,024 cells over the budget.
      {1'024, {625'001}, 625'001, LimitExceeded{"table_cells", 640'000'000, 640'001'024}},
      // Planning declines more than 1,024 columns, so the input is decoded
      // whole, which this decoder refuses.
      {1'025, {1}, 10, std::nullopt},
      // One key value over two scanned partitions is one range of its own.
      {1, {5'000'001, 5'000'000}, 10'000'000, LimitExceeded{"table_rows", 10'000'000, 10'000'001}, true},
  };
  for (const auto& c : cases) {
    RunSetup setup(
        "quelt: \"1.0\"\ntype: spec\ndomain: X\nkeys: [C0]\ninput:\n  BIG: {path: big.csv}\n"
        "columns:\n  - {name: C0, type: int, derivation: BIG.C0}\n");
    setup.offer("big.csv", std::make_shared<const std::string>(""));
    setup.options.key_mode = false;
    ASSERT_TRUE(set_partition_rows(setup.options, c.partition_rows));
    BudgetScanDecoder decoder;
    decoder.columns = c.columns;
    decoder.partitions = c.partitions;
    decoder.one_key = c.key_cut;
    run_specification_datasets(setup.specification, setup.resources, decoder, setup.functions,
                               setup.state, setup.options);
    const auto* limit = std::get_if<dataset_run_state::InputLimitExceeded>(&setup.state);
    if (!c.limit) {
      // The driver's budgets pass, and so does the engine's admission, which
      // measures the scanned driver (also one of the plan's inputs) partition
      // by partition: execution goes on to decode the partitions, which this
      // decoder refuses, as it refuses the whole decode of 1,025 columns.
      EXPECT_EQ(limit, nullptr) << c.columns;
      EXPECT_TRUE(std::holds_alternative<dataset_run_state::InputsUndecodable>(setup.state)) << c.columns;
      continue;
    }
    ASSERT_NE(limit, nullptr) << c.columns;
    EXPECT_EQ(limit->limit, *c.limit);
    EXPECT_EQ(limit->position, 0u);
  }
}

// Partition rows of 0 would read as one chunk of every row: the setter
// refuses them, and no other way sets the rows.
static_assert(!std::is_constructible_v<PartitionRows, std::uint64_t> &&
              !std::is_assignable_v<PartitionRows&, std::uint64_t>);

TEST(DatasetRun, RunOptionsMapToChunkOptions) {
  DatasetRunOptions options;
  EXPECT_EQ(options.partition_rows.rows(), kDefaultPartitionRows);
  EXPECT_FALSE(set_partition_rows(options, 0));
  EXPECT_EQ(options.partition_rows.rows(), kDefaultPartitionRows);
  options.stage_bound = 2;
  ASSERT_TRUE(set_partition_rows(options, 7));
  const ChunkOptions never = run_chunk_options(options, std::nullopt);
  EXPECT_EQ(never.chunk_mode, kNeverChunk);
  const ChunkOptions capped = run_chunk_options(options, false);
  EXPECT_EQ(capped.chunk_mode, 0);
  EXPECT_EQ(capped.chunk_rows, 7u);
  EXPECT_EQ(capped.partition_key_count, 2u);
  EXPECT_TRUE(capped.fall_back);
  EXPECT_EQ(run_chunk_options(options, true).chunk_mode, kNoRowCap);
}


// The host's execution settings: chunked modes derive the lab rows in
// chunks of the host's size with the same output and no row cap; a row
// number over every row cannot be cut, so that plan fails when every
// dataset must be chunked and runs in one pass when the plan may say no.
TEST(DatasetRun, HostExecutionModesChunkOrRunWhole) {
  RunSetup whole = lab25_setup();
  whole.run();
  const std::string expected = output_text(whole.state);
  for (const ExecutionMode mode : {ExecutionMode::ByChunks, ExecutionMode::ByChunksUnlessPrevented,
                                   ExecutionMode::WholeTable}) {
    RunSetup chunked = lab25_setup();
    apply_host_execution(chunked.options, HostExecution{10, 2, mode});
    EXPECT_EQ(chunked.options.partition_rows.rows(), 10u);
    EXPECT_EQ(chunked.options.stage_bound, 2u);
    EXPECT_EQ(chunked.options.key_mode.has_value(), mode != ExecutionMode::WholeTable);
    chunked.run();
    EXPECT_EQ(output_text(chunked.state), expected) << static_cast<int>(mode);
    const auto& finished = std::get<dataset_run_state::Finished>(chunked.state);
    EXPECT_EQ(std::get<ExecutionResult>(finished.result).outcome->row_cap, 0u);
  }
  DatasetRunOptions defaults;
  apply_host_execution(defaults, HostExecution{0, 0, ExecutionMode::ByChunks});
  EXPECT_EQ(defaults.partition_rows.rows(), kDefaultPartitionRows);

  std::string yaml = fixture_text("lab_only.yaml");
  const std::string columns_end = "  - {name: DOUBLED, type: float, derivation: \"AVAL * 2\"}\n";
  ASSERT_NE(yaml.find(columns_end), std::string::npos);
  yaml.insert(yaml.find(columns_end) + columns_end.size(),
              "  - {name: N, type: int, derivation: {row_number: {window: {order_by: [AVAL]}}}}\n");
  const auto run_numbered = [&](ExecutionMode mode) {
    RunSetup setup(yaml);
    setup.offer("lab25.csv", fixture_bytes("lab25.csv"));
    apply_host_execution(setup.options, HostExecution{10, 2, mode});
    setup.run();
    return output_text(setup.state);
  };
  const std::string one_pass = run_numbered(ExecutionMode::WholeTable);
  ASSERT_FALSE(one_pass.starts_with("failed") || one_pass.starts_with("plan")) << one_pass;
  EXPECT_EQ(run_numbered(ExecutionMode::ByChunksUnlessPrevented), one_pass);
  EXPECT_TRUE(run_numbered(ExecutionMode::ByChunks).starts_with("failed")) << one_pass;
}

// The header of lab25.csv and its rows, five for each subject.
std::pair<std::string, std::vector<std::string>> lab25_lines() {
  std::istringstream lines(fixture_text("lab25.csv"));
  std::string header;
  std::getline(lines, header);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return {header, rows};
}

// Rows not grouped by the cut's key run as one chunk. A scan of one
// partition can give no other cut, so it runs the rows it decoded; over
// more partitions the rows are decoded again, whole. The output is the
// whole run's either way.
TEST(DatasetRun, RowsNotGroupedByTheKeyRunAsOneChunk) {
  // lab25.csv with the subjects' rows taken in turn: S1, S2, ..., S5, S1, ...
  const auto [header, rows] = lab25_lines();
  ASSERT_EQ(rows.size(), 25u);
  std::string interleaved = header + "\n";
  for (std::size_t k = 0; k < 5; ++k) {
    for (std::size_t subject = 0; subject < 5; ++subject) interleaved += rows[subject * 5 + k] + "\n";
  }
  const auto run = [&](std::optional<HostExecution> execution) {
    RunSetup setup(fixture_text("lab_only.yaml"));
    setup.offer("lab25.csv", std::make_shared<const std::string>(interleaved));
    if (execution) apply_host_execution(setup.options, *execution);
    setup.run();
    return std::make_pair(output_text(setup.state), setup.whole_decodes);
  };
  const auto [expected, whole_decodes] = run(std::nullopt);
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 24) << expected;
  ASSERT_EQ(whole_decodes, 1);
  for (const auto& [partition_rows, decodes] : {std::pair{30, 0}, std::pair{10, 1}}) {
    const auto [text, whole] =
        run(HostExecution{static_cast<std::uint64_t>(partition_rows), 1, ExecutionMode::ByChunksUnlessPrevented});
    EXPECT_EQ(text, expected) << partition_rows;
    EXPECT_EQ(whole, decodes) << partition_rows;
  }
}

// A subject's five rows are one key group for a cut by USUBJID. With 7 rows
// a partition, groups run over partition boundaries and a chunk fills within
// a group, so the chunk ends before it; with 3, a group is longer than a
// chunk and spans two or three partitions. Subjects in key order and in
// reverse order (still grouped) are cut from the scan, never decoded whole,
// and the output is the whole run's. Every chunk that straddles partitions
// is put together from the decoded partitions: the scanned bytes are
// blanked once the scan is done, so a chunk read again from them would
// fail the run or change its output.
TEST(DatasetRun, KeyGroupsOverPartitionBoundariesKeepTheWholeRunsOutput) {
  const auto [header, rows] = lab25_lines();
  ASSERT_EQ(rows.size(), 25u);
  std::string reversed = header + "\n";
  for (std::size_t subject = 5; subject-- > 0;) {
    for (std::size_t k = 0; k < 5; ++k) reversed += rows[subject * 5 + k] + "\n";
  }
  const std::string in_order = fixture_text("lab25.csv");
  for (const std::string* text : {&in_order, static_cast<const std::string*>(&reversed)}) {
    struct Outcome {
      std::string output;
      int whole_decodes = 0;
      int partition_decodes = 0;
    };
    const auto run = [&](std::optional<HostExecution> execution) {
      RunSetup setup(fixture_text("lab_only.yaml"));
      setup.offer("lab25.csv", std::make_shared<const std::string>(*text));
      if (execution) apply_host_execution(setup.options, *execution);
      setup.blank_scanned_bytes = execution.has_value();
      setup.run();
      return Outcome{output_text(setup.state), setup.whole_decodes, setup.partition_decodes};
    };
    const Outcome expected = run(std::nullopt);
    ASSERT_EQ(std::count(expected.output.begin(), expected.output.end(), '\n'), 24)
        << expected.output;
    // Chunks of 7 rows hold one subject; of 3, one subject each, over two
    // or three partitions; one partition of 30 is one chunk.
    for (const auto& [partition_rows, chunks] :
         std::initializer_list<std::pair<std::uint64_t, int>>{{7, 5}, {3, 5}, {30, 1}}) {
      const Outcome chunked =
          run(HostExecution{partition_rows, 1, ExecutionMode::ByChunksUnlessPrevented});
      const std::string label =
          std::to_string(partition_rows) + (text == &reversed ? " reversed" : "");
      EXPECT_EQ(chunked.output, expected.output) << label;
      EXPECT_EQ(chunked.whole_decodes, 0) << label;
      EXPECT_GE(chunked.partition_decodes, chunks) << label;
    }
  }
}

// The executors' phases reach the observer through the run's event relay:
// a refused chunked run ends its admission phase as failed.
TEST(DatasetRun, ExecutionPhasesReachTheObserverWithTheirOutcome) {
  std::string yaml = fixture_text("lab_only.yaml");
  const std::string columns_end = "  - {name: DOUBLED, type: float, derivation: \"AVAL * 2\"}\n";
  ASSERT_NE(yaml.find(columns_end), std::string::npos);
  yaml.insert(yaml.find(columns_end) + columns_end.size(),
              "  - {name: N, type: int, derivation: {row_number: {window: {order_by: [AVAL]}}}}\n");
  RunSetup setup(yaml);
  setup.offer("lab25.csv", fixture_bytes("lab25.csv"));
  apply_host_execution(setup.options, HostExecution{10, 2, ExecutionMode::ByChunks});
  setup.run();
  EXPECT_EQ(setup.trace.lines, (std::vector<std::string>{"begin 8", "end 8", "begin 0",
                                                         "end 0 failed", "begin 4"}));
}

// Every partition reaches the observer as it starts, with its number and
// rows, inside the derivation phase: the lab rows scanned in partitions of
// ten, cut by subject (five rows each).
TEST(DatasetRun, EachPartitionIsReportedToTheObserverAsItStarts) {
  RunSetup setup = lab25_setup();
  apply_host_execution(setup.options, HostExecution{10, 1, ExecutionMode::ByChunks});
  setup.run();
  ASSERT_FALSE(output_text(setup.state).starts_with("failed"));
  const std::vector<std::string> expected = {
      "begin 8", "end 8",          "begin 0",        "end 0",        "begin 1",
      "partition 1 10", "partition 2 10", "partition 3 5", "end 1"};
  ASSERT_GE(setup.trace.lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(setup.trace.lines.begin(),
                                     setup.trace.lines.begin() + expected.size()),
            expected);
}

// The executors' limit measurements reach the observer through the relay
// as refusals in the phase the run was in; a resource code outside the
// seven is not one.
TEST(DatasetRun, LimitMeasurementsBecomeRefusalsInTheirPhase) {
  StageTrace trace;
  std::uint8_t phase = 0;
  StageEventForwarder forwarder(&trace, phase);
  RunEventRelay relay(phase, forwarder, std::nullopt);
  relay.run_event(run_event::Passed{1, {1'025, 1'024, 2}});
  relay.run_event(run_event::PhaseStarted{1});
  relay.run_event(run_event::Progress{{2, 300}});
  relay.run_event(run_event::Passed{0, {0, 10'000'000, 4}});
  relay.run_event(run_event::Passed{1, {3, 2, 7}});
  relay.run_event(run_event::PhaseFinished{1, 1});
  EXPECT_EQ(trace.lines,
            (std::vector<std::string>{"refused 2 1024 1025 in 0", "begin 1", "partition 2 300",
                                      "refused 4 10000000 - in 1", "end 1 failed"}));
}

}  // namespace
}  // namespace quelt
