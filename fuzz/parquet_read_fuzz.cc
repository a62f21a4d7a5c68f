// The Parquet reader's whole read over arbitrary bytes, checked against the
// partitioned scan and the row ranges of the opened source: a file that
// reads whole also scans, its partitions hold the whole table's rows in
// order, and any range of an opened source holds exactly those rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/parquet_source/parquet_entry.h"

namespace {

bool same_rows(const quelt::ColumnTable& part, const quelt::ColumnTable& whole,
               std::uint64_t first_row) {
  if (part.fields() != whole.fields()) return false;
  if (first_row + part.rows() > whole.rows()) return false;
  for (std::uint64_t row = 0; row < part.rows(); ++row) {
    for (std::uint64_t column = 0; column < part.fields().size(); ++column) {
      if (*quelt::read_table_cell(part, row, column) !=
          *quelt::read_table_cell(whole, first_row + row, column)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A small text limit reaches the offset failure's road on small inputs.
  quelt::parquet::ReadLimits limits;
  limits.text_bytes = 4'096;
  const auto whole = quelt::parquet::read_parquet_table(bytes, limits);
  std::uint64_t delivered_rows = 0;
  bool partitions_agree = true;
  const auto scan = quelt::parquet::scan_parquet_partitions(
      bytes, false, 3,
      [&](const quelt::ColumnTable& table, std::uint64_t first_row) {
        if (first_row != delivered_rows) partitions_agree = false;
        if (whole && !same_rows(table, *whole, first_row)) partitions_agree = false;
        delivered_rows += table.rows();
      },
      limits);
  (void)quelt::parquet::read_parquet_flat_odm_table(bytes, limits);
  if (!whole) return 0;
  if (!scan || !partitions_agree || delivered_rows != whole->rows()) std::abort();
  const std::uint64_t rows = whole->rows();
  const std::uint64_t first = rows == 0 ? 0 : size % rows;
  const std::uint64_t end = rows == 0 ? 0 : first + (size / 7) % (rows - first + 1);
  const auto range = quelt::parquet::decode_parquet_partition(**scan, bytes, first, end);
  if (!range || range->rows() != end - first || !same_rows(*range, *whole, first)) std::abort();
  return 0;
}
