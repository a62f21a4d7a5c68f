// Reading a synthetic SDTM LB table (1 million rows of 16 columns: study and
// subject identifiers, test codes and names, results as text and numbers,
// units, reference ranges, visits and partial dates) from each input format
// into a column table: CSV with declared types, SAS transport (version 5),
// SAS7BDAT and Dataset-JSON. The files are made in memory first, the SAS
// ones with ReadStat's writer.
//
// The rate reported (bytes_per_second) is the source file's bytes over the
// time of the decode. QUELT_BENCH_ROWS sets another row count.
#include <benchmark/benchmark.h>
#include <readstat.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "adapters/source_decoding/source_decoding.h"
#include "core/source_decoding/source_declaration.h"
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

}  // namespace
