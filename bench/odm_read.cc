// Reading an ODM 1.3 snapshot of about 256 MiB held in memory into the
// clinical-item column table, as source decoding reads it: the XML reader,
// the document walk, the table builder and the hand-over as a column table.
// The rates reported are the document's bytes and the table's rows over the
// time of the read; the row count is checked against the generator's. The
// same document is also read as a gzip-compressed TAR archive through the
// host's resources, and the table builder is timed alone. QUELT_BENCH_ROWS
// sets the size in KiB instead.
//
// The peers run on the same document in the same process and minutes: a
// plain expat pass (the parser alone, handlers that only count elements),
// and `xmllint --stream --noout` (Debian's libxml2-utils) in a fresh process
// on the document written to a temporary file. Each BM_Odm*Ratio line
// carries the engine's read of the same iteration against its peer.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "adapters/host_resources/memory_resolver.h"
#include "adapters/odm_xml/items/clinical_item_builder.h"
#include "adapters/odm_xml/items/clinical_items.h"
#include "adapters/odm_xml/source/odm_read.h"
#include "core/odm_source/odm_read_diagnostic.h"
#include "facade/host/host_resource_provider.h"
#include "odm/odm_snapshot.h"
#include "smoke.h"
#include "support/tar_blocks.h"

namespace {

const quelt::bench::OdmSnapshot& snapshot() {
  static const quelt::bench::OdmSnapshot generated =
      quelt::bench::odm_snapshot(quelt::bench::rows(256 * 1024 - 64) * 1024);
  return generated;
}

void report(benchmark::State& state, std::uint64_t bytes) {
  const auto iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["rows"] = static_cast<double>(snapshot().items);
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(snapshot().items) * iterations, benchmark::Counter::kIsRate);
}

// Whether a read gave the generated rows; the error is reported otherwise.
template <typename Table>
bool read_all_items(benchmark::State& state,
                    const std::expected<Table, quelt::OdmReadError>& table) {
  if (!table) {
    state.SkipWithError(quelt::odm_read_error_text(table.error()).c_str());
    return false;
  }
  if (table->rows() != snapshot().items) {
    state.SkipWithError("the table's rows differ from the generated items");
    return false;
  }
  return true;
}

void BM_OdmClinicalItems(benchmark::State& state) {
  const std::string& document = snapshot().document;
  for (auto _ : state) {
    auto table = quelt::read_odm_clinical_items(document);
    if (!read_all_items(state, table)) return;
    benchmark::DoNotOptimize(table);
  }
  report(state, document.size());
}
// The parser runs on a thread of its own: the rates are over wall time.
BENCHMARK(BM_OdmClinicalItems)->UseRealTime()->Unit(benchmark::kMillisecond);

// The table builder alone, fed the generated document's row count with
// texts like its rows': what the table costs apart from reading the XML.
void BM_OdmItemTableBuilder(benchmark::State& state) {
  const std::uint64_t rows = snapshot().items;
  quelt::ClinicalItemTexts texts;
  texts[0] = "1.3.2";
  texts[1] = "BENCH";
  texts[2] = "ST1";
  texts[3] = "MDV1";
  texts[4] = "SUBJ-000042";
  texts[7] = "SE.V1";
  texts[9] = "Visit 1";
  texts[13] = "F.LB";
  texts[14] = "1";
  texts[15] = "Laboratory";
  texts[20] = "IG.LB";
  texts[21] = "3";
  texts[22] = "Lab results";
  texts[24] = "IT.4";
  texts[25] = "ITEM4";
  texts[26] = "298.3";
  texts[27] = "true";
  texts[28] = "false";
  for (auto _ : state) {
    quelt::ClinicalItemTableBuilder builder;
    for (std::uint64_t row = 1; row <= rows; ++row) {
      if (!builder.append(texts, static_cast<std::int64_t>(row))) {
        state.SkipWithError("an append failed");
        return;
      }
    }
    auto table = std::move(builder).finish();
    benchmark::DoNotOptimize(table);
  }
  report(state, snapshot().document.size());
}
BENCHMARK(BM_OdmItemTableBuilder)->Unit(benchmark::kMillisecond);

// The document as the one member of a TAR archive, gzip-compressed.
std::string gzip_tar(const std::string& document) {
  const std::string archive =
      quelt::testing::tar_file("study/odm.xml", document) + quelt::testing::tar_end();
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, archive.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data()));
  stream.avail_in = static_cast<uInt>(archive.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

void BM_OdmGzipTarViaHost(benchmark::State& state) {
  const std::string& document = snapshot().document;
  auto memory = std::make_shared<quelt::MemoryResolver>();
  memory->register_resource("/", "study.tar.gz", "/study.tar.gz",
                            std::make_shared<const std::string>(gzip_tar(document)));
  const auto provider = quelt::host_resource_provider(memory);
  const quelt::OdmReadOptions options{std::nullopt, 16, document.size() + (1 << 20), 64};
  for (auto _ : state) {
    auto table = quelt::read_odm_via_host(provider, "study.tar.gz", options);
    if (!read_all_items(state, table)) return;
    benchmark::DoNotOptimize(table);
  }
  report(state, document.size());
}
BENCHMARK(BM_OdmGzipTarViaHost)->UseRealTime()->Unit(benchmark::kMillisecond);

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The engine's read of the document into its table, in seconds.
double engine_read_seconds(benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  auto table = quelt::read_odm_clinical_items(snapshot().document);
  const double seconds = seconds_since(start);
  if (!read_all_items(state, table)) return -1;
  return seconds;
}

void XMLCALL count_start(void* data, const XML_Char*, const XML_Char**) {
  ++*static_cast<std::uint64_t*>(data);
}
void XMLCALL ignore_end(void*, const XML_Char*) {}
void XMLCALL ignore_characters(void*, const XML_Char*, int) {}

// A plain expat pass over the document in pieces of `piece` bytes (0: the
// whole document at once), with or without expat's namespace processing;
// handlers only count elements (and, when asked, take character data).
// 64 KiB pieces without namespaces is how the engine's tokenizer feeds it.
// Negative when expat refuses the document.
double expat_pass_seconds(std::uint64_t& elements, std::size_t piece = 65536,
                          bool namespaces = false, bool characters = false) {
  const std::string& document = snapshot().document;
  const auto start = std::chrono::steady_clock::now();
  XML_Parser parser = namespaces ? XML_ParserCreateNS("UTF-8", '\x01') : XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &elements);
  XML_SetElementHandler(parser, count_start, ignore_end);
  if (characters) XML_SetCharacterDataHandler(parser, ignore_characters);
  const std::size_t step = piece == 0 ? document.size() : piece;
  bool ok = true;
  for (std::size_t at = 0; ok && at < document.size(); at += step) {
    const std::size_t count = std::min(step, document.size() - at);
    ok = XML_Parse(parser, document.data() + at, static_cast<int>(count), XML_FALSE) ==
         XML_STATUS_OK;
  }
  ok = ok && XML_Parse(parser, nullptr, 0, XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  const double seconds = seconds_since(start);
  return ok ? seconds : -1;
}

// Expat alone in the ways it can be fed: pieces of 64 KiB, 1 MiB or the
// whole document (0), with or without its namespace processing (second
// argument 1), character data taken. What the fastest of them reaches
// bounds any reader built on expat.
void BM_ExpatPass(benchmark::State& state) {
  const auto piece = static_cast<std::size_t>(state.range(0)) * 1024;
  std::uint64_t elements = 0;
  for (auto _ : state) {
    const double seconds = expat_pass_seconds(elements, piece, state.range(1) != 0, true);
    if (seconds < 0) {
      state.SkipWithError("expat refused the document");
      return;
    }
    state.SetIterationTime(seconds);
  }
  benchmark::DoNotOptimize(elements);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * snapshot().document.size()));
}
BENCHMARK(BM_ExpatPass)
    ->Args({64, 0})
    ->Args({1024, 0})
    ->Args({0, 0})
    ->Args({64, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_OdmAgainstExpatRatio(benchmark::State& state) {
  double engine = 0;
  double expat = 0;
  std::uint64_t elements = 0;
  for (auto _ : state) {
    const double read = engine_read_seconds(state);
    if (read < 0) return;
    const double pass = expat_pass_seconds(elements);
    if (pass < 0) {
      state.SkipWithError("expat refused the document");
      return;
    }
    engine += read;
    expat += pass;
    state.SetIterationTime(read);
  }
  const double mib = static_cast<double>(snapshot().document.size()) / (1 << 20);
  state.counters["engine_MiB_s"] = mib * static_cast<double>(state.iterations()) / engine;
  state.counters["expat_MiB_s"] = mib * static_cast<double>(state.iterations()) / expat;
  state.counters["ratio"] = engine / expat;
}
BENCHMARK(BM_OdmAgainstExpatRatio)->UseManualTime()->Unit(benchmark::kMillisecond);

// xmllint --stream in a fresh process on the document written to a file.
void BM_OdmAgainstXmllintRatio(benchmark::State& state) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quelt-odm-bench-" + std::to_string(::getpid()) + ".xml");
  {
    std::ofstream out(file, std::ios::binary);
    out << snapshot().document;
    if (!out) {
      state.SkipWithError("the document could not be written for xmllint");
      return;
    }
  }
  const std::string command = "xmllint --stream --noout '" + file.string() + "' 2>/dev/null";
  double engine = 0;
  double xmllint = 0;
  for (auto _ : state) {
    const double read = engine_read_seconds(state);
    if (read < 0) break;
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double peer = seconds_since(start);
    if (status != 0) {
      state.SkipWithError("xmllint --stream failed (is libxml2-utils installed?)");
      break;
    }
    engine += read;
    xmllint += peer;
    state.SetIterationTime(read);
  }
  std::filesystem::remove(file);
  if (engine <= 0 || xmllint <= 0) return;
  const double mib = static_cast<double>(snapshot().document.size()) / (1 << 20);
  state.counters["engine_MiB_s"] = mib * static_cast<double>(state.iterations()) / engine;
  state.counters["xmllint_MiB_s"] = mib * static_cast<double>(state.iterations()) / xmllint;
  state.counters["ratio"] = engine / xmllint;
}
BENCHMARK(BM_OdmAgainstXmllintRatio)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
