#include "core/specification_run/dataset_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/source_decoding/run_source_decoder.h"
#include "core/column_table/column_table_build.h"
#include "core/column_table/metadata_coordinate.h"
#include "core/dataset/columnar/column_buffer.h"
#include "core/internal_error.h"
#include "core/specification_run/dataset_planner.h"
#include "core/specification_run/run_observer.h"
#include "core/specification_run/run_options.h"
#include "support/fake_format_readers.h"
#include "support/fake_plan_view.h"
#include "support/lab_partition_plan.h"
#include "support/sas_file_writer.h"

namespace quelt {
namespace {

using testing::PartitionPlan;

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
  std::expected<SharedBytes, FileResolveError> read_input(const RunInputDeclaration& input) override {
    const auto found = files.find(input.location);
    if (found == files.end()) return std::unexpected(FileResolveError::of(FileResolveErrorKind::Missing));
    return found->second;
  }
};

// Answers one plan for any tables, or a failure, and notes the rows of the
// tables of every call.
class FakePlanner final : public DatasetPlanner {
 public:
  std::shared_ptr<const PlanView> plan;
  std::optional<PlanError> failure;
  mutable std::vector<std::string> calls;

  std::expected<std::shared_ptr<const PlanView>, PlanError> plan_dataset(
      std::span<const ColumnTable* const> tables) const override {
    std::string call;
    for (const ColumnTable* table : tables) call += (call.empty() ? "" : ",") + std::to_string(table->rows());
    calls.push_back(call);
    if (failure) return std::unexpected(*failure);
    return plan;
  }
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
};

std::shared_ptr<const PlanView> shared_plan(std::shared_ptr<PartitionPlan> built) {
  return std::shared_ptr<const PlanView>(built, &built->plan);
}

// The lab plan over a third input it does not read.
std::shared_ptr<const PlanView> three_input_lab_plan() {
  auto built = std::make_shared<PartitionPlan>();
  built->plan.output.end_driver_source = 3;
  built->plan.driver_sources.push_back({{"USUBJID", ColumnType::Str}, {"WEIGHT", ColumnType::Float}});
  return shared_plan(built);
}

// The lab plan without its template of subjects: one input.
std::shared_ptr<const PlanView> single_input_lab_plan(std::vector<std::uint64_t> cut_fields = {}) {
  auto built = std::make_shared<PartitionPlan>();
  testing::FakePlanView& plan = built->plan;
  plan.row_templates.pop_back();
  plan.output.end_template = 1;
  plan.output.end_driver_source = 1;
  plan.driver_sources.pop_back();
  plan.template_bindings.erase(plan.template_bindings.begin() + 7, plan.template_bindings.begin() + 12);
  plan.template_bindings.back().templates = {TemplateId{0}};
  plan.cut_fields = std::move(cut_fields);
  return shared_plan(built);
}

struct RunSetup {
  BoundSpecification specification;
  MemoryRunResources resources;
  testing::FakeFormatReaders readers;
  FakePlanner planner;
  Functions functions;
  StageTrace trace;
  DatasetRunOptions options;
  DatasetRunState state;

  void add_input(std::string name, std::string location, FileFormat format,
                 std::vector<DeclaredColumn> types = {}, SharedBytes bytes = nullptr, bool odm = false) {
    SourceDeclaration declaration;
    declaration.name = name;
    declaration.path = location;
    declaration.types = std::move(types);
    declaration.format = format;
    if (format == FileFormat::Xpt) declaration.encoding = "utf-8";
    if (bytes) resources.files.emplace(location, bytes);
    specification.inputs.push_back(RunInputDeclaration{std::move(name), std::move(location), format});
    specification.odm_long.push_back(odm ? 1 : 0);
    specification.interpretations.push_back(SourceInterpretation{std::move(declaration), std::nullopt});
  }
  void add_lab(const std::string& file = "lab.csv") {
    add_input("LB", file, FileFormat::Csv, {{"ADT", ColumnType::Date}, {"AVAL", ColumnType::Float}},
              fixture_bytes(file));
  }
  void add_three_inputs() {
    add_lab();
    add_input("DM", "dm.json", FileFormat::Json, {}, fixture_bytes("dm.json"));
    add_input("VS", "vs.xpt", FileFormat::Xpt, {}, xpt_weights());
    planner.plan = three_input_lab_plan();
  }
  void run() {
    options.observer = &trace;
    const RunSourceDecoder decoder(readers);
    run_specification_datasets(specification, resources, decoder, planner, functions, state, options);
  }
};

std::string output_text(const DatasetRunState& state) {
  const auto* finished = std::get_if<dataset_run_state::Finished>(&state);
  if (finished == nullptr) return "state " + std::to_string(state.index());
  const auto* result = std::get_if<ExecutionResult>(&finished->result);
  if (result == nullptr || !result->outcome) return "failed";
  std::ostringstream out;
  for (std::uint64_t row = 0; row < result->outcome->rows; ++row) {
    for (std::size_t column = 0; column < result->outcome->columns.size(); ++column) {
      out << (column ? " " : "") << testing::part_cell(read_column_cell(result->outcome->columns[column], row));
    }
    out << "\n";
  }
  return out.str();
}

TEST(DatasetRun, ThreeInputsRunToTheirOutput) {
  RunSetup setup;
  setup.add_three_inputs();
  setup.options.key_mode = true;  // two inputs never scan, whatever the options
  setup.run();
  EXPECT_EQ(output_text(setup.state),
            "S1 HGB 1/1 1.5 1 . 3.0 LB\n"
            "S1 HGB 1/3 2.0 3 . 4.0 LB\n"
            "S1 ALT 1/1 7.0 1 . 14.0 LB\n"
            "S2 HGB 1/1 3.0 1 . 6.0 LB\n"
            "S2 ALT 1/1 9.0 1 . 18.0 LB\n"
            "S3 HGB 1/5 6.0 2 8.0 12.0 LB\n"
            "S3 HGB 1/4 8.0 1 . 16.0 LB\n"
            "S3 ALT 1/1 0.5 1 . 1.0 LB\n"
            "S1 AGE 1/1 34.0 . . 68.0 DM\n"
            "S2 AGE 1/1 . . . . DM\n"
            "S3 AGE 1/1 51.0 . . 102.0 DM\n");
  EXPECT_EQ(setup.planner.calls, (std::vector<std::string>{"10,3,2"}));
  EXPECT_EQ(setup.trace.lines.front(), "begin 8");
  EXPECT_EQ(setup.trace.lines[1], "end 8");
  EXPECT_EQ(setup.trace.lines[2], "begin 0");
  EXPECT_EQ(setup.trace.lines.back(), "begin 4");
}

TEST(DatasetRun, AScannedInputMatchesTheUnscannedRun) {
  RunSetup whole;
  whole.add_lab("lab25.csv");
  whole.planner.plan = single_input_lab_plan();
  whole.run();  // no key mode: decoded whole
  ASSERT_EQ(whole.planner.calls, (std::vector<std::string>{"25"}));
  const std::string expected = output_text(whole.state);
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 24) << expected;

  RunSetup scanned;
  scanned.add_lab("lab25.csv");
  scanned.planner.plan = single_input_lab_plan();
  scanned.options.key_mode = false;
  ASSERT_TRUE(set_partition_rows(scanned.options, 10));
  scanned.run();
  // Planned by the columns read ahead, then by the scanned table's columns.
  EXPECT_EQ(scanned.planner.calls, (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(output_text(scanned.state), expected);
  const auto& finished = std::get<dataset_run_state::Finished>(scanned.state);
  EXPECT_EQ(std::get<ExecutionResult>(finished.result).outcome->row_cap, 10u);
}

TEST(DatasetRun, FunctionBindingsMustMatchThePlansInOrder) {
  ProjectFunctionBinding binding{"f", {"r", "f <- function(x) x"}, {1}, {{"x", 2, OwnedCell{0.0}}}, false};
  RunSetup setup;
  setup.add_three_inputs();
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

TEST(DatasetRun, LocatingGoesOnPastAMissingInputButNotAChangedOne) {
  for (const auto kind : {FileResolveErrorKind::Missing, FileResolveErrorKind::Changed}) {
    RunSetup setup;
    setup.add_three_inputs();
    setup.resources.locate_failures.emplace("dm.json", FileResolveError::of(kind));
    setup.run();
    const auto* unreadable = std::get_if<dataset_run_state::InputsUnreadable>(&setup.state);
    ASSERT_NE(unreadable, nullptr);
    ASSERT_EQ(unreadable->failures.size(), 1u);
    EXPECT_EQ(unreadable->failures[0].input.name, "DM");
    const bool changed = kind == FileResolveErrorKind::Changed;
    EXPECT_EQ(unreadable->failures[0].kind,
              changed ? InputReadFailureKind::Changed : InputReadFailureKind::Missing);
    EXPECT_EQ(setup.resources.located,
              (changed ? std::vector<std::string>{"LB", "DM"} : std::vector<std::string>{"LB", "DM", "VS"}));
    EXPECT_EQ(setup.trace.lines.back(), "end 8 failed");
  }
}

TEST(DatasetRun, ReadFailuresAndTheSourceByteBudget) {
  RunSetup unreadable;
  unreadable.add_three_inputs();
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
    RunSetup setup;
    setup.add_three_inputs();
    setup.resources.host.emplace("DM", HostInput{nullptr, fixture_bytes("dm.json"), size});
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
  RunSetup data;
  data.add_input("LB", "lab_width.csv", FileFormat::Csv, {}, fixture_bytes("lab_width.csv"));
  data.add_input("DM", "dm.json", FileFormat::Json, {{"HEIGHT", ColumnType::Float}}, fixture_bytes("dm.json"));
  data.add_input("AGE", "dm_age.csv", FileFormat::Csv, {{"AGE", ColumnType::Int}}, fixture_bytes("dm_age.csv"));
  data.planner.plan = three_input_lab_plan();
  data.run();
  const auto* undecodable = std::get_if<dataset_run_state::InputsUndecodable>(&data.state);
  ASSERT_NE(undecodable, nullptr);
  EXPECT_EQ(outcome_marks(undecodable->outcomes), (std::vector<std::string>{"0+", "1+", "2+"}));
  EXPECT_TRUE(data.planner.calls.empty());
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
  RunSetup budget;
  budget.add_input("WIDE", "wide.csv", FileFormat::Csv, {}, std::make_shared<const std::string>(header + "\n"));
  budget.add_input("DM", "dm.json", FileFormat::Json, {{"HEIGHT", ColumnType::Float}}, fixture_bytes("dm.json"));
  budget.planner.plan = three_input_lab_plan();
  budget.run();
  const auto* stopped = std::get_if<dataset_run_state::InputsUndecodable>(&budget.state);
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ(outcome_marks(stopped->outcomes), (std::vector<std::string>{"0"}));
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
      {"parquet data", failure::Parquet{parquet_read_error::Data{parquet_error::Invalid{}}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(decoding_goes_on(c.failure), c.goes_on) << c.name;
}

TEST(DatasetRun, OdmKeyFindingsCountRowsByFormat) {
  RunSetup csv;
  csv.add_input("ODM", "odm_long.csv", FileFormat::Csv, {}, fixture_bytes("odm_long.csv"), true);
  csv.planner.plan = single_input_lab_plan();
  csv.run();
  const auto* findings = std::get_if<dataset_run_state::InputFindings>(&csv.state);
  ASSERT_NE(findings, nullptr);
  ASSERT_EQ(findings->outcomes.size(), 1u);
  EXPECT_EQ(std::get<std::vector<OdmKeyFinding>>(findings->outcomes[0].entry),
            (std::vector<OdmKeyFinding>{{"SubjectKey", 2, 1}}));

  // The same table from Parquet numbers its first row 1.
  RunSetup parquet;
  parquet.add_input("ODM", "odm.parquet", FileFormat::Parquet, {}, std::make_shared<const std::string>(""), true);
  std::vector<ColumnField> fields;
  for (std::size_t coordinate = 0; coordinate < kMetadataCoordinateCount; ++coordinate) {
    fields.push_back({std::string(metadata_coordinate_name(static_cast<MetadataCoordinate>(coordinate))),
                      ColumnKind::Str});
  }
  const std::vector<std::vector<OwnedCell>> rows{
      {std::string("ST"), std::string("MDV"), Missing{}, std::string("SE"), std::string("1"), std::string("F"),
       std::string("1"), std::string("IG"), std::string("1"), std::string("IT"), std::string("5")}};
  parquet.readers.parquet_table = *build_column_table(fields, rows);
  parquet.planner.plan = single_input_lab_plan();
  parquet.run();
  const auto* parquet_findings = std::get_if<dataset_run_state::InputFindings>(&parquet.state);
  ASSERT_NE(parquet_findings, nullptr);
  EXPECT_EQ(std::get<std::vector<OdmKeyFinding>>(parquet_findings->outcomes[0].entry),
            (std::vector<OdmKeyFinding>{{"SubjectKey", 1, 1}}));

  // A table that is not in the canonical layout ends the run with no output.
  RunSetup other;
  other.add_input("LB", "lb.parquet", FileFormat::Parquet, {}, std::make_shared<const std::string>(""), true);
  other.readers.parquet_table = *build_column_table({{"USUBJID", ColumnKind::Str}}, {});
  other.planner.plan = single_input_lab_plan();
  other.run();
  EXPECT_EQ(std::get<DatasetRunFailure>(std::get<dataset_run_state::Finished>(other.state).result),
            DatasetRunFailure(dataset_run_failure::OdmNotCanonical{"LB"}));
  EXPECT_EQ(other.trace.lines.back(), "end 8 failed");
}

TEST(DatasetRun, APlannerFailureIsThePlanState) {
  RunSetup setup;
  setup.add_three_inputs();
  setup.planner.failure = PlanError(plan_error::Internal{});
  setup.run();
  EXPECT_TRUE(std::holds_alternative<dataset_run_state::PlanFailed>(setup.state));
  EXPECT_EQ(setup.trace.lines, (std::vector<std::string>{"begin 8", "end 8 failed"}));
}

// A decoder whose scan reads nothing but reports `partitions` rows per
// partition of `columns` columns, for the budgets of scanned inputs.
class BudgetScanDecoder final : public SourceDecoder {
 public:
  std::uint64_t columns = 1;
  std::vector<std::uint64_t> partitions;

  std::vector<ColumnField> fields() const {
    std::vector<ColumnField> list;
    for (std::uint64_t column = 0; column < columns; ++column) list.push_back({"C" + std::to_string(column), ColumnKind::Int});
    return list;
  }
  std::optional<std::vector<ColumnField>> decode_source_input(const SourceInterpretation&, std::string_view,
                                                              bool) const override {
    return std::vector<ColumnField>{};
  }
  std::expected<ColumnTable, InputDecodeFailure> decode_tabular_source(const SourceInterpretation&,
                                                                      std::string_view, bool) const override {
    return std::unexpected(InputDecodeFailure{});
  }
  SourceScanAnswer scan_source_partitions(const SourceInterpretation&, std::string_view, bool, std::uint64_t,
                                          const ScannedPartitionSink& sink) const override {
    std::uint64_t first = 0;
    for (std::uint64_t rows : partitions) {
      IntValues values;
      values.values.assign(rows, 0);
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
      {64, {10'000'000, 10'000'000}, 10'000'000, std::nullopt},
      {65, {10'000'000}, 10'000'000, LimitExceeded{"table_cells", 640'000'000, 650'000'000}},
      {1'025, {1}, 10, LimitExceeded{"columns", 1'024, 1'025}},
      // One key value over two scanned partitions is one range of its own.
      {1, {5'000'001, 5'000'000}, 10'000'000, LimitExceeded{"table_rows", 10'000'000, 10'000'001}, true},
  };
  for (const auto& c : cases) {
    RunSetup setup;
    setup.add_input("BIG", "big.csv", FileFormat::Csv, {}, std::make_shared<const std::string>(""));
    setup.planner.plan = single_input_lab_plan(c.key_cut ? std::vector<std::uint64_t>{0} : std::vector<std::uint64_t>{});
    setup.options.key_mode = false;
    ASSERT_TRUE(set_partition_rows(setup.options, c.partition_rows));
    BudgetScanDecoder decoder;
    decoder.columns = c.columns;
    decoder.partitions = c.partitions;
    run_specification_datasets(setup.specification, setup.resources, decoder, setup.planner, setup.functions,
                               setup.state, setup.options);
    const auto* limit = std::get_if<dataset_run_state::InputLimitExceeded>(&setup.state);
    if (!c.limit) {
      EXPECT_EQ(limit, nullptr) << c.columns;
      // Past the budgets, execution refuses the columns the plan was not
      // made for.
      EXPECT_TRUE(std::holds_alternative<dataset_run_state::Finished>(setup.state));
      continue;
    }
    ASSERT_NE(limit, nullptr) << c.columns;
    EXPECT_EQ(limit->limit, *c.limit);
    EXPECT_EQ(limit->position, 0u);
  }
}

TEST(DatasetRun, RunOptionsMapToChunkOptions) {
  DatasetRunOptions options;
  EXPECT_EQ(options.partition_rows, kDefaultPartitionRows);
  EXPECT_FALSE(set_partition_rows(options, 0));
  EXPECT_EQ(options.partition_rows, kDefaultPartitionRows);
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

}  // namespace
}  // namespace quelt
