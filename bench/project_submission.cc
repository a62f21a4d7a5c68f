// The submission of an adam section whose one dataset is the derived
// laboratory analysis table (ADLB-like, 1 million rows of 16 columns,
// adlb/adlb_output.h) published as CSV with its run report, with transport
// xpt: the routine's road through the facade (the project opened, the
// section composed, then saved), one thread, the Define content composed
// from the dataset's specification, which describes all 16 columns for
// submission.
//
// BM_SubmissionAndSave is to be held against BM_ReadOnceWriteOnce: one read
// of every file the submission must read (the dataset, its report and the
// run's input) and one SAS transport write of the table. QUELT_BENCH_ROWS
// sets another row count.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "adapters/csv_artifact/csv_artifact.h"
#include "adapters/csv_source/csv_source.h"
#include "adapters/submission_output/byte_sink.h"
#include "adapters/submission_xpt/transport_writer.h"
#include "adlb_output.h"
#include "adlb_study.h"
#include "application/submission/report_read_back.h"
#include "core/column_table/column_table.h"
#include "core/csv/typed_csv.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/row_cut.h"
#include "facade/host/host_context.h"
#include "facade/projects/project_operations.h"
#include "facade/projects/project_submissions.h"
#include "facade/projects/saves.h"
#include "smoke.h"
#include "support/composed_columns.h"
#include "temporary_file_sink.h"

namespace {

// Publishes a generated laboratory study once into a scratch folder, as a project file, a
// specification, a dataset, its run report and the run's input, and measures two benchmarks
// against it. One goes through the facade, from the project file to the saved submission. The
// other does the bare reading and writing with the adapters directly, using the column table and
// composed columns kept in memory. Both take their data from `published_project`, whose first call
// does the slow preparation before a timed loop begins. The specification, dataset, report and
// in-memory columns derive from the same output table and study, so they must change together.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text) {
  // An output stream does not create folders, so the parent is made first; the `sub` folder of the
  // project comes into being this way.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A stored run report of the run row and one input row.
std::string run_report_csv(std::uint64_t rows, std::uint64_t input_records,
                           std::uint64_t input_bytes) {
  quelt::RowTable table;
  for (const char* name : {"ARTIFACT", "KIND", "SPEC_PATH", "NAME", "ID", "TARGET", "RULE",
                           "SEVERITY", "OUTCOME", "CONDITION", "COUNT", "TOTAL", "KEYS",
                           "DETAILS"}) {
    // The view makes the comparisons below compare characters; comparing the `const char*` with a
    // literal would compare addresses.
    const std::string_view text(name);
    table.columns.push_back(quelt::OutputColumn{
        name, text == "COUNT" || text == "TOTAL" ? quelt::ColumnType::Int : quelt::ColumnType::Str});
  }
  // Cells are set by position in the name list above: 0 is ARTIFACT, 1 KIND, 3 NAME, 8 OUTCOME, 10
  // COUNT and 13 DETAILS. Inserting or reordering a name there shifts these numbers. Cells not set
  // here stay missing.
  std::vector<quelt::OwnedCell> run(14, quelt::Missing{});
  run[0] = std::string("sub/adlb.csv");
  run[1] = std::string("run");
  run[8] = std::string("succeeded");
  run[10] = static_cast<std::int64_t>(rows);
  std::vector<quelt::OwnedCell> input(14, quelt::Missing{});
  input[0] = std::string("sub/adlb.csv");
  input[1] = std::string("input");
  input[3] = std::string("src");
  input[10] = static_cast<std::int64_t>(input_records);
  // DETAILS holds a small JSON object: an input of 2048 bytes gives {"bytes":2048}.
  input[13] = "{\"bytes\":" + std::to_string(input_bytes) + "}";
  table.rows = {run, input};
  // Selects all 14 columns in their own order; the count must follow the name list.
  std::vector<std::uint64_t> selection(14);
  for (std::uint64_t index = 0; index < 14; ++index) selection[index] = index;
  // `value()` throws if the writer refuses the table, so a broken report stops the program before
  // anything is measured.
  return quelt::write_csv_rows(table, selection, std::nullopt).value();
}

// Removes the scratch folder when the program ends.
struct ScratchFolder {
  explicit ScratchFolder(std::string folder) : path(std::move(folder)) {}
  // Copying is ruled out because the destructor of a copy would delete the folder while the
  // original still stands for it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    // The overload with an error code is used so that a failed removal does not throw out of a
    // destructor. An empty path, left when no folder could be made, is passed over.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// The folder on disk together with its in-memory counterpart: `columns` describes the columns of
// `table`, in the same order.
struct PublishedProject {
  std::string root;
  quelt::ColumnTable table;
  std::vector<quelt::ComposedColumn> columns;
};

// Types without a case of their own, text among them, fall to Text. A new column type would
// therefore be described as text without a compile error from this switch.
quelt::DefineDataType define_data_type(quelt::ColumnType type) {
  switch (type) {
    case quelt::ColumnType::Int:
      return quelt::DefineDataType::Integer;
    case quelt::ColumnType::Float:
      return quelt::DefineDataType::Float;
    case quelt::ColumnType::Date:
      return quelt::DefineDataType::Date;
    case quelt::ColumnType::DateTime:
      return quelt::DefineDataType::Datetime;
    default:
      return quelt::DefineDataType::Text;
  }
}

// The names are those written after `type:` in the specification, so they have to be words its
// reader knows; as above, the rest become `str`.
const char* column_type_name(quelt::ColumnType type) {
  switch (type) {
    case quelt::ColumnType::Int:
      return "int";
    case quelt::ColumnType::Float:
      return "float";
    case quelt::ColumnType::Date:
      return "date";
    case quelt::ColumnType::DateTime:
      return "datetime";
    default:
      return "str";
  }
}

// Texts and numbers declare their length, and decimals their significant
// digits; dates and date-times declare neither.
std::string length_of(quelt::ColumnType type) {
  // Each fragment ends in a comma and a space because `origins` follows it directly in the
  // specification's text; the empty one leaves no stray separator.
  switch (type) {
    case quelt::ColumnType::Str:
      return "length: 40, ";
    case quelt::ColumnType::Int:
      return "length: 8, ";
    case quelt::ColumnType::Float:
      return "length: 8, significant_digits: 2, ";
    default:
      return "";
  }
}

// The ADaM specification of the output table: every column described for
// submission, keyed by subject, parameter and visit.
std::string adlb_specification(const quelt::OutputTable& output) {
  std::string text =
      "quelt: '1.0'\n"
      "type: spec\n"
      "model: ADaM\n"
      "domain: ADLB\n"
      "keys: [USUBJID, PARAMCD, AVISITN]\n"
      "input:\n"
      "  src: lb.csv\n"
      "submission: {label: Laboratory Analysis Dataset, class: BASIC DATA STRUCTURE,\n"
      "  structure: One record per subject per parameter per analysis visit, repeating: true}\n"
      "columns:\n";
  std::string names;
  for (const quelt::OutputColumn& column : output.columns) {
    // These three names repeat the `keys` line above. A key column is marked required and
    // mandatory, the others permissible and optional.
    const bool key =
        column.name == "USUBJID" || column.name == "PARAMCD" || column.name == "AVISITN";
    // For AVISITN this gives an entry with the label "Label of AVISITN", the derivation
    // src.AVISITN and "core: Req, mandatory: true". The line break lies inside a YAML flow
    // mapping, where it counts as a space.
    text += "  - {name: " + column.name + ", type: " + column_type_name(column.type) +
            ", label: Label of " + column.name + ", derivation: src." + column.name +
            ",\n     submission: {" +
            (key ? "core: Req, mandatory: true, " : "core: Perm, mandatory: false, ") +
            length_of(column.type) + "origins: [{type: Assigned}]}}\n";
    // Collects the names for the output's column list; the separator is put before each name but
    // the first, giving "A, B, C".
    names += (names.empty() ? "" : ", ") + column.name;
  }
  text += "output: {path: sub/adlb.csv, report: sub/adlb_report.csv, columns: [" + names + "]}\n";
  return text;
}

quelt::ColumnTable table_of(const quelt::OutputTable& output,
                            std::vector<quelt::ComposedColumn>& composed) {
  std::vector<quelt::ColumnField> fields;
  std::vector<quelt::SharedColumn> columns;
  for (std::size_t index = 0; index < output.columns.size(); ++index) {
    // The cast carries the numeric value over, so it holds as long as the two enumerations number
    // their types alike.
    const auto kind = static_cast<quelt::ColumnKind>(output.columns[index].type);
    quelt::TableColumn column = quelt::new_table_column(kind);
    // Copies the output's buffer cell by cell into a table column, which costs one read and one
    // push per row and column; this happens during preparation, outside the timed loops.
    for (std::uint64_t row = 0; row < output.rows; ++row) {
      quelt::push_table_cell(column, quelt::read_column_cell(output.buffers[index], row));
    }
    // Field, column and description are appended in the same turn, so position `index` means the
    // same column in all three lists, provided `composed` was empty on entry.
    fields.push_back({output.columns[index].name, kind});
    columns.push_back(std::make_shared<const quelt::TableColumn>(std::move(column)));
    quelt::ComposedColumn described =
        quelt::testing::composed_column_of(output.columns[index].name, output.columns[index].type,
                                           define_data_type(output.columns[index].type));
    // The descriptions start with a length of 8 for each column, text included; the write
    // benchmark sets the measured length of text columns itself.
    described.length = "8";
    if (kind == quelt::ColumnKind::Date) described.display_format = "DATE9.";
    if (kind == quelt::ColumnKind::DateTime) described.display_format = "DATETIME20.";
    described.origins.push_back(quelt::testing::composed_origin_of(quelt::OriginType::Assigned));
    composed.push_back(std::move(described));
  }
  // `value()` throws if fields, columns and row count are refused as a table.
  return quelt::new_column_table(std::move(fields), std::move(columns), output.rows).value();
}

const PublishedProject& published_project() {
  static const PublishedProject project = [] {
    // `mkdtemp` replaces the six X's in place, which is why the pattern is a mutable string and
    // not a literal.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/quelt-submission-XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    const std::string root = made == nullptr ? std::string() : std::string(made);
    // This static is complete before `project` is, so at exit it is destroyed after it. The folder
    // therefore lasts as long as the project that names it.
    static const ScratchFolder scratch{root};
    const std::uint64_t rows = quelt::bench::rows(1'000'000);
    const quelt::adlb::Study study = quelt::adlb::generate_study(rows);
    // The text is kept after writing because its size goes into the report as the input's byte
    // count.
    const std::string lab = quelt::adlb::lab_csv(study);
    write_file(root + "/lb.csv", lab);
    write_file(root + "/project.yaml",
               "quelt: '1.0'\n"
               "type: project\n"
               "study: {id: ST1, name: One, description: Study one, protocol_name: P1}\n"
               "adam:\n"
               "  specs: [adlb.yaml]\n"
               "  standards: [{name: ADaMIG, version: '1.3', status: Final}]\n"
               "  define: sub/define.xml\n"
               "  transport: xpt\n");
    const quelt::OutputTable output = quelt::bench::make_adlb_output_table(rows);
    write_file(root + "/adlb.yaml", adlb_specification(output));
    std::vector<std::uint64_t> selection(output.columns.size());
    for (std::uint64_t index = 0; index < selection.size(); ++index) selection[index] = index;
    // One range spanning all rows, so the artifact is written as a single piece. The writer is
    // given a pointer to this local, which must outlive the call.
    const quelt::RowRange all{0, output.rows};
    auto csv = quelt::write_csv_artifact(output, selection, std::nullopt, {&all, 1});
    write_file(root + "/sub/adlb.csv", csv.value().bytes);
    const std::uint64_t lab_records = study.lab.size();
    // The report's figures come from the same objects as the files: the run row counts the
    // dataset's rows, and the input row gives the records and bytes of lb.csv. Changing one file
    // without its figure would make the report contradict it.
    write_file(root + "/sub/adlb_report.csv", run_report_csv(output.rows, lab_records, lab.size()));
    std::vector<quelt::ComposedColumn> columns;
    // Fills `columns` through the reference, so it must run before `columns` is moved into the
    // result.
    quelt::ColumnTable table = table_of(output, columns);
    return PublishedProject{root, std::move(table), std::move(columns)};
  }();
  return project;
}

// The routine's road: the facade opens the project, composes the section
// and saves it.
void BM_SubmissionAndSave(benchmark::State& state) {
  // Fetched before the loop, so generating and publishing the study is not measured. The request
  // and options are likewise built once and reused.
  const PublishedProject& project = published_project();
  quelt::ProjectRequest request;
  request.host = quelt::build_host_context(quelt::CallHostContext{});
  request.project_path = project.root + "/project.yaml";
  request.section = "adam";
  quelt::SubmissionOptions options;
  options.engine_version = "0.9.0";
  // A fixed creation time, like the fixed engine version, gives each iteration the same input.
  options.created = "2026-09-11T00:00:00";
  for (auto _ : state) {
    auto submission = quelt::project_submission(request, options);
    if (!submission) {
      // Failures leave the loop by `break` and not by `return`, so the row counter below is still
      // set.
      state.SkipWithError(submission.error().message.c_str());
      break;
    }
    // A submission can be returned and still carry issues, so this is a second test after the one
    // for an error. The first issue's message is reported.
    if (quelt::submission_has_issues(*submission)) {
      const std::string why =
          "the submission failed: " + quelt::submission_issues(*submission).front().message;
      state.SkipWithError(why.c_str());
      break;
    }
    // Saving is inside the loop and so part of the figure; each save gets a fresh token.
    auto saved = quelt::save_submission(*submission, quelt::new_cancellation_token());
    if (!saved) {
      state.SkipWithError(saved.error().message.c_str());
      break;
    }
  }
  state.counters["rows"] = static_cast<double>(project.table.rows());
}
// Wall time is reported, since CPU time would leave out waiting for the disk.
BENCHMARK(BM_SubmissionAndSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadOnceWriteOnce(benchmark::State& state) {
  const PublishedProject& project = published_project();
  quelt::ComposedDefine define;
  define.section.model = quelt::SectionModel::Adam;
  define.creation_date_time = "2026-09-11T00:00:00";
  quelt::ComposedDataset dataset;
  dataset.name = "ADLB";
  dataset.submission.label = quelt::testing::submission_text("Laboratory Analysis Dataset");
  // A copy, so the measured lengths set below do not alter the shared project.
  dataset.columns = project.columns;
  for (std::size_t column = 0; column < dataset.columns.size(); ++column) {
    if (dataset.columns[column].entry.type.value == quelt::ColumnType::Str) {
      // Matches the `length: 40` that the specification declares for text columns.
      dataset.columns[column].measured_length = 40;
    }
  }
  // The dataset read as the submission reads it: typed by its columns.
  std::vector<quelt::DeclaredColumn> contract;
  for (const quelt::ComposedColumn& column : project.columns) {
    contract.push_back(
        quelt::DeclaredColumn{quelt::composed_column_name(column), column.entry.type.value});
  }
  for (auto _ : state) {
    const std::string published = file_text(project.root + "/sub/adlb.csv");
    auto rows = quelt::read_csv_typed_columns(published, false, contract);
    const std::string report = file_text(project.root + "/sub/adlb_report.csv");
    auto summary = quelt::read_published_run_report(report, "sub/adlb_report.csv");
    // The run's input is read in full but not parsed; using its size below keeps the read from
    // being optimised away.
    const std::string input = file_text(project.root + "/lb.csv");
    benchmark::DoNotOptimize(rows);
    benchmark::DoNotOptimize(summary);
    benchmark::DoNotOptimize(input.size());
    quelt::bench::TemporaryFileSink sink;
    // The transport member is built anew in each iteration, so its cost belongs to the baseline
    // together with the write.
    if (!quelt::write_transport_file(quelt::build_transport_member(define, dataset), project.table,
                                     sink)) {
      state.SkipWithError("the write failed");
    }
  }
}
BENCHMARK(BM_ReadOnceWriteOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace


