// The clinical items of arbitrary bytes: every read ends in a table of the
// fixed 30 columns or in one failure, and a table's SourceOrdinal runs 1, 2,
// 3, ... over its rows, of which there are fewer than the input has bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/odm_xml/items/clinical_items.h"
#include "core/column_table/column_table.h"
#include "core/odm_items/clinical_item_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  auto table = quelt::read_odm_clinical_items(document);
  if (!table) return 0;
  if (table->fields() != quelt::fixed_clinical_item_columns()) std::abort();
  const std::uint64_t rows = table->rows();
  if (rows >= size) std::abort();
  const quelt::IntValues& ordinals = table->columns().back()->ints();
  for (std::uint64_t row = 0; row < rows; ++row) {
    if (quelt::value_cell_at(ordinals, row) != static_cast<std::int64_t>(row + 1)) std::abort();
  }
  return 0;
}
