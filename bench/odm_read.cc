// Reading an ODM 1.3 snapshot of about 256 MiB held in memory into the
// clinical-item column table, as source decoding reads it: the XML reader,
// the document walk, the table builder and the hand-over as a column table.
// The rates reported are the document's bytes and the table's rows over the
// time of the read; the row count is checked against the generator's. The
// same document is also read as a gzip-compressed TAR archive through the
// host's resources, and the table builder is timed alone. QUELT_BENCH_ROWS
// sets the size in KiB instead.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "adapters/host_resources/memory_resolver.h"
#include "adapters/odm_xml/items/clinical_item_builder.h"
#include "adapters/odm_xml/items/clinical_items.h"
#include "adapters/odm_xml/source/odm_read.h"
#include "core/odm_source/odm_read_diagnostic.h"
#include "facade/host_resource_provider.h"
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
BENCHMARK(BM_OdmClinicalItems)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_OdmGzipTarViaHost)->Unit(benchmark::kMillisecond);

}  // namespace
