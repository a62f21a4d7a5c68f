// The Dataset-JSON reader over arbitrary bytes, in both forms, with and
// without declared types.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapters/dataset_json_source/dataset_json_source.h"
#include "core/source_declaration/source_declaration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte is the control byte, so an empty input must leave here: data[0] would be out of
  // bounds and size - 1 would wrap round.
  if (size == 0) return 0;
  quelt::SourceDeclaration declaration;
  declaration.name = "DATA";
  // Bits are independent: a first byte of 5 gives NDJSON with declared types and
  // empty_string_present false.
  declaration.empty_string_present = data[0] & 2;
  if (data[0] & 4)
    declaration.types = {{"A", quelt::ColumnType::Int}, {"B", quelt::ColumnType::Date}};
  const auto form = (data[0] & 1) ? quelt::DatasetJsonForm::Ndjson : quelt::DatasetJsonForm::Json;
  const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)quelt::read_dataset_json(source, declaration, form);
  return 0;
}
