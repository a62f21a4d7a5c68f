// Reading the events of an ODM 1.3 snapshot of about 256 MiB held in memory,
// alone: no walk and no table, only the XML reader with its byte source,
// tokenizer, start tags, namespaces and references. The rate reported
// (bytes_per_second) is the document's bytes over the time of the read.
// QUELT_BENCH_ROWS sets the size in KiB instead.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "adapters/odm_xml/xml/odm_xml_reader.h"
#include "core/odm_source/odm_read_diagnostic.h"
#include "odm/odm_snapshot.h"
#include "smoke.h"

namespace {

const std::string& snapshot() {
  static const std::string document =
      quelt::bench::odm_snapshot(quelt::bench::rows(256 * 1024) * 1024).document;
  return document;
}

void BM_OdmEvents(benchmark::State& state) {
  const std::string& document = snapshot();
  std::uint64_t events = 0;
  for (auto _ : state) {
    quelt::OdmXmlReader reader = quelt::new_odm_xml_reader(document, std::nullopt, 64);
    for (;;) {
      auto event = quelt::next_xml_event(reader);
      if (!event) {
        state.SkipWithError(quelt::odm_read_error_text(event.error()).c_str());
        return;
      }
      ++events;
      if (event->kind == quelt::XmlEventKind::Eof) break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
  state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OdmEvents)->Unit(benchmark::kMillisecond);

}  // namespace
