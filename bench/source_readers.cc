// Reading a synthetic SDTM LB table (1 million rows of 16 columns: study and
// subject identifiers, test codes and names, results as text and numbers,
// units, reference ranges, visits and partial dates) from each input format
// into a column table: CSV with declared types, SAS transport (version 5),
// SAS7BDAT and Dataset-JSON. The files are made in memory first, the SAS
// ones with ReadStat's writer.
//
// The rate reported (bytes_per_second) is the source file's bytes over the
// time of the decode. QUELT_BENCH_ROWS sets another row count.
//
// The warm cases decode bytes held in memory again and again in one
// process. The cold cases (BM_Read*Cold) write each file to a temporary
// folder once and then, per repetition, start this program afresh
// (`--cold-read <format> <folder> <file>`): the new process reads the file
// through the file resolver as a run reads a declared input (one sized read
// and the verifying second read) and decodes it once, with nothing warmed
// before. The time reported is the read and the decode together; the
// counters split them. QUELT_READER_FOLDER names a folder to write the files
// into and keep (to profile one fresh read); otherwise a temporary one is
// removed at exit.
#include <benchmark/benchmark.h>
#include <readstat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/file_resolver/file_resolver.h"
#include "adapters/source_decoding/source_decoding.h"
#include "core/source_declaration/source_declaration.h"
#include "fresh_process.h"
#include "smoke.h"

namespace {

using quelt::ColumnType;
using quelt::FileFormat;
using quelt::SourceDeclaration;

struct LbColumn {
  const char* name;
  bool numeric;
  std::size_t width;
};
constexpr LbColumn kLbColumns[16] = {
    {"STUDYID", false, 6},  {"DOMAIN", false, 2},  {"USUBJID", false, 18}, {"LBSEQ", true, 8},
    {"LBTESTCD", false, 4}, {"LBTEST", false, 20}, {"LBCAT", false, 10},   {"LBORRES", false, 8},
    {"LBORRESU", false, 6}, {"LBSTRESN", true, 8}, {"LBSTRESU", false, 6}, {"LBSTNRLO", true, 8},
    {"LBSTNRHI", true, 8},  {"VISITNUM", true, 8}, {"VISIT", false, 8},    {"LBDTC", false, 10}};

// One cell: a text, a number, or missing (a NaN number).
struct LbCell {
  std::string text;
  double number = 0;
};
using LbRow = std::vector<LbCell>;

const std::vector<LbRow>& lb_rows() {
  static const std::vector<LbRow> rows = [] {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 10.0);
    const std::uint64_t count = quelt::bench::rows(1'000'000);
    const std::uint64_t subjects = std::max<std::uint64_t>(200, count / 500);
    std::vector<LbRow> built;
    built.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t subject = random() % subjects + 1;
      const int test = static_cast<int>(random() % 40) + 1;
      const int visit = static_cast<int>(random() % 12) + 1;
      char subject_id[32];
      std::snprintf(subject_id, sizeof subject_id, "STUDY1-%03d-%05d",
                    static_cast<int>(subject % 50) + 1, static_cast<int>(subject));
      char code[8];
      std::snprintf(code, sizeof code, "T%03d", test);
      double value = std::round((50 + test + normal(random)) * 100) / 100;
      const bool missing = unit(random) < 0.02;
      char result[32] = "";
      if (!missing) std::snprintf(result, sizeof result, "%.2f", value);
      const int day = 1 + static_cast<int>(random() % 28);
      char date[16];
      std::snprintf(date, sizeof date, "2021-%02d-%02d", 1 + visit % 12, day);
      std::string dtc = date;
      const double u = unit(random);
      if (u < 0.03)
        dtc = dtc.substr(0, 7);
      else if (u < 0.04)
        dtc = dtc.substr(0, 4);
      else if (u < 0.045)
        dtc.clear();
      LbRow row(16);
      row[0].text = "STUDY1";
      row[1].text = "LB";
      row[2].text = subject_id;
      row[3].number = static_cast<double>(i % 400 + 1);
      row[4].text = code;
      row[5].text = std::string("Laboratory test ") + code;
      row[6].text = test <= 20 ? "CHEMISTRY" : "HEMATOLOGY";
      row[7].text = result;
      row[8].text = "mmol/L";
      row[9].number = missing ? std::nan("") : value;
      row[10].text = "mmol/L";
      row[11].number = 40 + test;
      row[12].number = 60 + test;
      row[13].number = visit;
      row[14].text = "VISIT " + std::to_string(visit);
      row[15].text = dtc;
      built.push_back(std::move(row));
    }
    return built;
  }();
  return rows;
}

std::string number_text(double value) {
  if (std::isnan(value)) return "";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

std::string lb_csv() {
  std::string out;
  for (int c = 0; c < 16; ++c) out += std::string(c ? "," : "") + kLbColumns[c].name;
  out += "\n";
  for (const LbRow& row : lb_rows()) {
    for (int c = 0; c < 16; ++c) {
      if (c) out += ',';
      out += kLbColumns[c].numeric ? number_text(row[c].number) : row[c].text;
    }
    out += '\n';
  }
  return out;
}

std::string json_string(const std::string& text) { return "\"" + text + "\""; }

std::string lb_dataset_json() {
  std::string out =
      R"({"datasetJSONVersion":"1.1","datasetJSONCreationDateTime":"2024-01-01T00:00:00",)"
      R"("itemGroupOID":"IG.LB","records":)" +
      std::to_string(lb_rows().size()) + R"(,"name":"LB","label":"Laboratory","columns":[)";
  for (int c = 0; c < 16; ++c) {
    out += std::string(c ? "," : "") + R"({"itemOID":"IT.LB.)" + kLbColumns[c].name +
           R"(","name":")" + kLbColumns[c].name + R"(","label":"","dataType":")" +
           (kLbColumns[c].numeric ? "double" : "string") + "\"}";
  }
  out += R"(],"rows":[)";
  bool first = true;
  for (const LbRow& row : lb_rows()) {
    out += first ? "[" : ",\n[";
    first = false;
    for (int c = 0; c < 16; ++c) {
      if (c) out += ',';
      if (kLbColumns[c].numeric) {
        out += std::isnan(row[c].number) ? "null" : number_text(row[c].number);
      } else {
        out += json_string(row[c].text);
      }
    }
    out += ']';
  }
  return out + "]}";
}

ssize_t append_bench_bytes(const void* bytes, size_t length, void* context) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), length);
  return static_cast<ssize_t>(length);
}

std::string lb_sas(bool transport) {
  std::string out;
  readstat_writer_t* writer = readstat_writer_init();
  readstat_set_data_writer(writer, append_bench_bytes);
  readstat_writer_set_table_name(writer, "LB");
  std::vector<readstat_variable_t*> variables;
  for (const LbColumn& column : kLbColumns) {
    variables.push_back(readstat_add_variable(
        writer, column.name, column.numeric ? READSTAT_TYPE_DOUBLE : READSTAT_TYPE_STRING,
        column.width));
  }
  const long count = static_cast<long>(lb_rows().size());
  if (transport) {
    readstat_writer_set_file_format_version(writer, 5);
    readstat_begin_writing_xport(writer, &out, count);
  } else {
    readstat_begin_writing_sas7bdat(writer, &out, count);
  }
  for (const LbRow& row : lb_rows()) {
    readstat_begin_row(writer);
    for (int c = 0; c < 16; ++c) {
      if (!kLbColumns[c].numeric) {
        readstat_insert_string_value(writer, variables[c], row[c].text.c_str());
      } else if (std::isnan(row[c].number)) {
        readstat_insert_missing_value(writer, variables[c]);
      } else {
        readstat_insert_double_value(writer, variables[c], row[c].number);
      }
    }
    readstat_end_row(writer);
  }
  readstat_end_writing(writer);
  readstat_writer_free(writer);
  return out;
}

// The ODM reader is not used by these formats.
class NoFormatReaders final : public quelt::SourceFormatReaders {
 public:
  std::expected<quelt::ColumnTable, quelt::OdmReadError> read_odm_clinical_items(
      std::string_view) const override {
    return std::unexpected(quelt::OdmReadError{quelt::odm_read_error::NoClinicalData{}});
  }
};

void decode_source(benchmark::State& state, const std::string& bytes,
                   SourceDeclaration declaration) {
  const NoFormatReaders readers;
  for (auto _ : state) {
    auto table = quelt::decode_tabular_source(declaration, bytes, false, nullptr, readers);
    if (!table || table->rows() != lb_rows().size()) {
      state.SkipWithError("the source did not decode");
      return;
    }
    benchmark::DoNotOptimize(table);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

SourceDeclaration lb_declaration(FileFormat format, bool typed) {
  SourceDeclaration declaration;
  declaration.name = "LB";
  declaration.path = "lb";
  declaration.format = format;
  declaration.encoding = "utf-8";
  if (typed) {
    for (const char* name : {"LBSEQ", "LBSTRESN", "LBSTNRLO", "LBSTNRHI", "VISITNUM"}) {
      declaration.types.push_back({name, ColumnType::Float});
    }
  }
  return declaration;
}

void BM_ReadCsv(benchmark::State& state) {
  static const std::string bytes = lb_csv();
  decode_source(state, bytes, lb_declaration(FileFormat::Csv, true));
}
void BM_ReadXpt(benchmark::State& state) {
  static const std::string bytes = lb_sas(true);
  decode_source(state, bytes, lb_declaration(FileFormat::Xpt, false));
}
void BM_ReadSas7bdat(benchmark::State& state) {
  static const std::string bytes = lb_sas(false);
  decode_source(state, bytes, lb_declaration(FileFormat::Sas7bdat, false));
}
void BM_ReadDatasetJson(benchmark::State& state) {
  static const std::string bytes = lb_dataset_json();
  decode_source(state, bytes, lb_declaration(FileFormat::Json, false));
}

// Each reader is timed for two seconds, a moment in a smoke run.
const double kReaderMinTime = quelt::bench::smoke() ? 0.001 : 2.0;
BENCHMARK(BM_ReadCsv)->Unit(benchmark::kMillisecond)->MinTime(kReaderMinTime);
BENCHMARK(BM_ReadXpt)->Unit(benchmark::kMillisecond)->MinTime(kReaderMinTime);
BENCHMARK(BM_ReadSas7bdat)->Unit(benchmark::kMillisecond)->MinTime(kReaderMinTime);
BENCHMARK(BM_ReadDatasetJson)->Unit(benchmark::kMillisecond)->MinTime(kReaderMinTime);

FileFormat cold_format(std::string_view name) {
  if (name == "csv") return FileFormat::Csv;
  if (name == "xpt") return FileFormat::Xpt;
  if (name == "sas7bdat") return FileFormat::Sas7bdat;
  return FileFormat::Json;
}

double cold_seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fresh process of a cold case: reads `folder`/`file` as a declared
// source of a document in that folder, decodes it, and prints the read's
// and the decode's seconds and the bytes read.
int cold_read_main(std::string_view format, const std::string& folder, const std::string& file) {
  const auto start = std::chrono::steady_clock::now();
  auto opened = quelt::open_resolver_root(folder, folder, {});
  if (!opened) return 3;
  const std::string document = opened->base + "readers.yaml";
  quelt::ResourceRequest request;
  request.operation = quelt::ResourceOperation::Read;
  request.resource_class = quelt::ResourceClass::Source;
  request.base = document;
  request.path = file;
  request.limit = quelt::kSourceBytesLimit;
  auto read = opened->resolver->handle(request);
  if (!read || !read->content) return 4;
  const double read_s = cold_seconds_since(start);
  const auto decode_start = std::chrono::steady_clock::now();
  const NoFormatReaders readers;
  const FileFormat kind = cold_format(format);
  auto table = quelt::decode_tabular_source(lb_declaration(kind, kind == FileFormat::Csv),
                                            *read->content, false, nullptr, readers);
  if (!table) return 5;
  const double decode_s = cold_seconds_since(decode_start);
  std::printf("%.6f %.6f %zu %llu\n", read_s, decode_s, read->content->size(),
              static_cast<unsigned long long>(table->rows()));
  return 0;
}

// The folder the cold cases' files are written to, removed at exit unless
// QUELT_READER_FOLDER named it.
struct ColdFolder {
  const char* given = std::getenv("QUELT_READER_FOLDER");
  bool kept = given != nullptr && *given != '\0';
  std::filesystem::path path =
      kept ? std::filesystem::path(given)
           : std::filesystem::temp_directory_path() / ("quelt-readers-" + std::to_string(getpid()));
  ColdFolder() { std::filesystem::create_directories(path); }
  ~ColdFolder() {
    std::error_code ignored;
    if (!kept) std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& cold_folder() {
  static const ColdFolder folder;
  return folder.path;
}

// Runs one fresh process over the file; false when it failed.
bool run_cold_read(const std::string& format, const std::string& file, double& read_s,
                   double& decode_s) {
  const std::optional<std::string> output =
      quelt::bench::run_self_again({"--cold-read", format, cold_folder().string(), file});
  if (!output) return false;
  return std::sscanf(output->c_str(), "%lf %lf", &read_s, &decode_s) == 2;
}

void cold_read(benchmark::State& state, const std::string& bytes, const std::string& format) {
  const std::string file = "lb." + format;
  const std::filesystem::path path = cold_folder() / file;
  if (!std::filesystem::exists(path)) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out.flush()) {
      state.SkipWithError("the file could not be written");
      return;
    }
  }
  double read_total = 0;
  double decode_total = 0;
  for (auto _ : state) {
    double read_s = 0;
    double decode_s = 0;
    if (!run_cold_read(format, file, read_s, decode_s)) {
      state.SkipWithError("the fresh process did not read the file");
      return;
    }
    state.SetIterationTime(read_s + decode_s);
    read_total += read_s;
    decode_total += decode_s;
  }
  const double mb = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["read_MiBps"] = mb * iterations / read_total;
  state.counters["decode_MiBps"] = mb * iterations / decode_total;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ReadCsvCold(benchmark::State& state) {
  static const std::string bytes = lb_csv();
  cold_read(state, bytes, "csv");
}
void BM_ReadXptCold(benchmark::State& state) {
  static const std::string bytes = lb_sas(true);
  cold_read(state, bytes, "xpt");
}
void BM_ReadSas7bdatCold(benchmark::State& state) {
  static const std::string bytes = lb_sas(false);
  cold_read(state, bytes, "sas7bdat");
}

// Five fresh processes per reader (one in a smoke run); the median counts.
const int kColdRepetitions = quelt::bench::smoke() ? 1 : 5;
BENCHMARK(BM_ReadCsvCold)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kColdRepetitions);
BENCHMARK(BM_ReadXptCold)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kColdRepetitions);
BENCHMARK(BM_ReadSas7bdatCold)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kColdRepetitions);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--cold-read") {
    return cold_read_main(argv[2], argv[3], argv[4]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
