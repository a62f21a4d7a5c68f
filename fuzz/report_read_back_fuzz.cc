// A stored run report read back for a submission over arbitrary bytes: the
// first byte picks whether they are read as CSV or as Parquet. The reading
// refuses or summarises, the same way each time; the reader of an input
// row's details takes the same bytes as text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "application/submission/report_read_back.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view path = (data[0] & 1) ? "out/dm_report.PARQUET" : "out/dm_report.csv";
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto report = quelt::read_published_run_report(bytes, path);
  if (report != quelt::read_published_run_report(bytes, path)) std::abort();
  (void)quelt::report_detail_bytes(bytes);
  return 0;
}
