// The CSV reader over arbitrary bytes: the whole-table read, and the
// partition scan whose partitions must read back the whole table's rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/csv_source/csv_source.h"

// The first byte chooses the options and the rest is the CSV text; a broken expectation aborts,
// which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool mark = data[0] & 1;
  // Between 1 and 4 rows: a first byte of 7 sets mark and gives 1 + 3 % 4 = 4.
  const std::uint64_t partition_rows = 1 + (data[0] >> 1) % 4;
  const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto whole = quelt::read_csv_table(source, mark);
  const auto index = quelt::scan_csv_partitions(source, mark, partition_rows);
  if (whole.has_value() != index.has_value()) std::abort();
  // Both readers refused the input here, which is a valid outcome.
  if (!whole) return 0;
  if (index->row_count != whole->rows.size()) std::abort();
  // Ten rows by four read as 0-4, 4-8 and 8-10.
  for (std::uint64_t first = 0; first < index->row_count; first += partition_rows) {
    const std::uint64_t end = std::min(index->row_count, first + partition_rows);
    const auto rows = quelt::read_csv_partition(*index, source, mark, first, end);
    if (!rows) std::abort();
    for (std::uint64_t row = first; row < end; ++row) {
      if (rows->rows[row - first] != whole->rows[row]) std::abort();
    }
  }
  return 0;
}
