// The submission of an adam section whose one dataset is the derived
// laboratory analysis table (ADLB-like, 1 million rows of 16 columns,
// adlb/adlb_output.h) published as CSV with its run report, with transport
// xpt: the use case and the save, one thread. Composition is stood in by
// a small one that describes the published columns, so the figure is the
// submission's own reading, checking and writing.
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
#include "adapters/file_publication_windows/staged_file.h"
#include "adapters/submission_output/byte_sink.h"
#include "adapters/submission_xpt/transport_writer.h"
#include "adlb_output.h"
#include "adlb_study.h"
#include "application/file_define/project_submission.h"
#include "application/file_define/report_read_back.h"
#include "application/file_define/submission_recording.h"
#include "core/column_table/column_table.h"
#include "core/csv/typed_csv.h"
#include "core/dataset/columnar/column_buffer.h"
#include "core/dataset/row_cut.h"
#include "smoke.h"
#include "support/composed_columns.h"
#include "temporary_file_sink.h"

namespace {

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text) {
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
    const std::string_view text(name);
    table.columns.push_back(quelt::OutputColumn{
        name, text == "COUNT" || text == "TOTAL" ? quelt::ColumnType::Int : quelt::ColumnType::Str});
  }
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
  input[13] = "{\"bytes\":" + std::to_string(input_bytes) + "}";
  table.rows = {run, input};
  std::vector<std::uint64_t> selection(14);
  for (std::uint64_t index = 0; index < 14; ++index) selection[index] = index;
  return quelt::write_csv_rows(table, selection, std::nullopt).value();
}

struct PublishedProject {
  std::string root;
  quelt::ColumnTable table;
  std::vector<quelt::ComposedColumn> columns;
};

quelt::ColumnTable table_of(const quelt::OutputTable& output,
                            std::vector<quelt::ComposedColumn>& composed) {
  std::vector<quelt::ColumnField> fields;
  std::vector<quelt::SharedColumn> columns;
  for (std::size_t index = 0; index < output.columns.size(); ++index) {
    const auto kind = static_cast<quelt::ColumnKind>(output.columns[index].type);
    quelt::TableColumn column = quelt::new_table_column(kind);
    for (std::uint64_t row = 0; row < output.rows; ++row) {
      quelt::push_table_cell(column, quelt::read_column_cell(output.buffers[index], row));
    }
    fields.push_back({output.columns[index].name, kind});
    columns.push_back(std::make_shared<const quelt::TableColumn>(std::move(column)));
    quelt::ComposedColumn described = quelt::testing::composed_column_of(
        output.columns[index].name, output.columns[index].type,
        static_cast<quelt::DefineDataType>(kind));
    described.length = "8";
    if (kind == quelt::ColumnKind::Date) described.display_format = "DATE9.";
    if (kind == quelt::ColumnKind::DateTime) described.display_format = "DATETIME20.";
    described.origins.push_back(quelt::testing::composed_origin_of(quelt::OriginType::Assigned));
    composed.push_back(std::move(described));
  }
  return quelt::new_column_table(std::move(fields), std::move(columns), output.rows).value();
}

const PublishedProject& published_project() {
  static const PublishedProject project = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/quelt-submission-XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    const std::string root = made == nullptr ? std::string() : std::string(made);
    const std::uint64_t rows = quelt::bench::rows(1'000'000);
    const quelt::adlb::Study study = quelt::adlb::generate_study(rows);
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
    write_file(root + "/adlb.yaml",
               "quelt: '1.0'\n"
               "type: spec\n"
               "model: ADaM\n"
               "domain: ADLB\n"
               "keys: [USUBJID]\n"
               "input:\n"
               "  src: lb.csv\n"
               "columns:\n"
               "  - {name: USUBJID, type: str, label: Unique Subject Identifier, "
               "derivation: src.USUBJID}\n"
               "output: {path: sub/adlb.csv, report: sub/adlb_report.csv, columns: [USUBJID]}\n");
    const quelt::OutputTable output = quelt::bench::make_adlb_output_table(rows);
    std::vector<std::uint64_t> selection(output.columns.size());
    for (std::uint64_t index = 0; index < selection.size(); ++index) selection[index] = index;
    const quelt::RowRange all{0, output.rows};
    auto csv = quelt::write_csv_artifact(output, selection, std::nullopt, {&all, 1});
    write_file(root + "/sub/adlb.csv", csv.value().bytes);
    const std::uint64_t lab_records = study.lab.size();
    write_file(root + "/sub/adlb_report.csv", run_report_csv(output.rows, lab_records, lab.size()));
    std::vector<quelt::ComposedColumn> columns;
    quelt::ColumnTable table = table_of(output, columns);
    return PublishedProject{root, std::move(table), std::move(columns)};
  }();
  return project;
}

quelt::SubmissionComposition bench_composition(const PublishedProject& project) {
  quelt::SubmissionComposition composition;
  composition.check_define_declarations = [](const quelt::PreparedProject&,
                                             const quelt::SubmissionSection&)
      -> std::expected<void, std::vector<quelt::PathDiagnostic>> { return {}; };
  composition.compose_define_documents =
      [&project](const quelt::PreparedProject&, const quelt::SubmissionSection& section,
                 std::span<const quelt::CompositionMember> members,
                 std::span<const quelt::CompositionMember>, std::string_view created,
                 std::string_view version)
      -> std::expected<quelt::ComposedDefine, std::vector<quelt::PathDiagnostic>> {
    quelt::ComposedDefine define;
    define.study.id = quelt::LocatedText{"ST1"};
    define.study.name = quelt::LocatedText{"One"};
    define.study.description = quelt::LocatedText{"Study one"};
    define.study.protocol_name = quelt::LocatedText{"P1"};
    define.section = section;
    define.file_oid = "ST1.adam";
    define.metadata_version_id = "MDV.ST1";
    define.metadata_version_name = "ST1 metadata";
    define.source_system_version = std::string(version);
    define.creation_date_time = std::string(created);
    define.standards = {{"ADaMIG", "ADaMIG", "1.3", std::nullopt, "IG", "Final"}};
    for (const quelt::CompositionMember& member : members) {
      quelt::ComposedDataset dataset;
      dataset.name = "ADLB";
      dataset.submission.label = quelt::testing::submission_text("Laboratory Analysis Dataset");
      dataset.submission.class_name.value = quelt::DatasetClassName::BasicDataStructure;
      dataset.submission.structure =
          quelt::testing::submission_text("One record per subject per parameter per analysis visit");
      dataset.standard = "ADaMIG";
      dataset.artifact = "sub/adlb.csv";
      dataset.transport_location = member.artifact_reference;
      dataset.columns = project.columns;
      define.datasets.push_back(std::move(dataset));
    }
    return define;
  };
  composition.check_transport_artifact = [](const quelt::ComposedDefine&,
                                            const quelt::ComposedDataset&,
                                            const quelt::ColumnTable&, quelt::TransportKind) {
    return std::optional<quelt::PathDiagnostic>();
  };
  // The widest text of every character column, as measuring does.
  composition.measure_transport_lengths =
      [](quelt::ComposedDefine& define, std::span<const quelt::MeasuredDataset> tables,
         quelt::TransportKind) -> std::expected<void, std::vector<quelt::PathDiagnostic>> {
    for (std::size_t index = 0; index < tables.size(); ++index) {
      if (tables[index].table == nullptr) continue;
      const quelt::ColumnTable& table = *tables[index].table;
      for (std::size_t column = 0; column < table.fields().size(); ++column) {
        quelt::ComposedColumn& described = define.datasets[index].columns[column];
        if (described.entry.type.value != quelt::ColumnType::Str) continue;
        std::uint64_t widest = 1;
        const quelt::TableColumn& held = table.column(column);
        for (std::uint64_t row = 0; row < table.rows(); ++row) {
          const quelt::CellRef cell = quelt::read_column_entry(held, row);
          if (const auto* text = std::get_if<std::string_view>(&cell)) {
            widest = std::max<std::uint64_t>(widest, text->size());
          }
        }
        described.measured_length = widest;
      }
    }
    return {};
  };
  return composition;
}

void BM_SubmissionAndSave(benchmark::State& state) {
  const PublishedProject& project = published_project();
  const quelt::SubmissionComposition composition = bench_composition(project);
  quelt::SubmissionRequest request;
  request.project_path = project.root + "/project.yaml";
  request.section = "adam";
  request.created = "2026-09-11T00:00:00";
  request.version = "0.9.0";
  for (auto _ : state) {
    quelt::Submission submission = quelt::open_project_submission(request, composition);
    if (quelt::submission_failed(submission)) {
      state.SkipWithError("the submission failed");
      break;
    }
    std::vector<quelt::PlannedSaveEntry> entries = quelt::staged_submission_files(submission);
    for (quelt::PlannedSaveEntry& entry : entries) {
      const auto& target = std::get<quelt::FileTarget>(*entry.target);
      const bool saved = entry.staged != nullptr
                             ? quelt::commit_staged_file(target, std::move(*entry.staged)).has_value()
                             : quelt::write_fixed_file_windows(target, entry.path, *entry.content)
                                   .has_value();
      if (!saved) state.SkipWithError("the save failed");
    }
    quelt::record_submission_publication(submission, entries.size(),
                                         quelt::submission_publication::AllPublished{});
  }
  state.counters["rows"] = static_cast<double>(project.table.rows());
}
BENCHMARK(BM_SubmissionAndSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadOnceWriteOnce(benchmark::State& state) {
  const PublishedProject& project = published_project();
  quelt::ComposedDefine define;
  define.section.model = quelt::SectionModel::Adam;
  define.creation_date_time = "2026-09-11T00:00:00";
  quelt::ComposedDataset dataset;
  dataset.name = "ADLB";
  dataset.submission.label = quelt::testing::submission_text("Laboratory Analysis Dataset");
  dataset.columns = project.columns;
  for (std::size_t column = 0; column < dataset.columns.size(); ++column) {
    if (dataset.columns[column].entry.type.value == quelt::ColumnType::Str) {
      dataset.columns[column].measured_length = 40;
    }
  }
  // The dataset read as the submission reads it: typed by its columns.
  std::vector<quelt::DeclaredColumn> contract;
  for (const quelt::ComposedColumn& column : project.columns) {
    contract.push_back(quelt::DeclaredColumn{quelt::composed_column_name(column), column.entry.type.value});
  }
  for (auto _ : state) {
    const std::string published = file_text(project.root + "/sub/adlb.csv");
    auto rows = quelt::read_csv_typed_columns(published, false, contract);
    const std::string report = file_text(project.root + "/sub/adlb_report.csv");
    auto summary = quelt::read_published_run_report(report, "sub/adlb_report.csv");
    const std::string input = file_text(project.root + "/lb.csv");
    benchmark::DoNotOptimize(rows);
    benchmark::DoNotOptimize(summary);
    benchmark::DoNotOptimize(input.size());
    quelt::bench::TemporaryFileSink sink;
    if (!quelt::write_transport_file(quelt::build_transport_member(define, dataset), project.table,
                                     sink)) {
      state.SkipWithError("the write failed");
    }
  }
}
BENCHMARK(BM_ReadOnceWriteOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace


