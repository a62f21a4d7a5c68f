// The SAS reader (framing check, layout scans and ReadStat) over arbitrary
// bytes, as a transport file and as a SAS7BDAT file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapters/sas_source/sas_source.h"
#include "core/source_decoding/source_declaration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  quelt::SourceDeclaration declaration;
  declaration.name = "DATA";
  declaration.encoding = (data[0] & 2) ? "windows-1252" : "utf-8";
  declaration.format = (data[0] & 1) ? quelt::FileFormat::Xpt : quelt::FileFormat::Sas7bdat;
  if (data[0] & 4) declaration.types = {{"X", quelt::ColumnType::Int}};
  const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)quelt::read_sas_source(source, declaration);
  return 0;
}
