// The SAS reader (framing check, layout scans and ReadStat) over arbitrary
// bytes, as a transport file and as a SAS7BDAT file. A transport file must
// also read the same whether the reader decodes its observations itself or
// leaves them to ReadStat's row loop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/sas_source/sas_source.h"
#include "core/source_declaration/source_declaration.h"

namespace {

bool sas_fuzz_reads_agree(const std::expected<quelt::ColumnTable, quelt::SasReadError>& own,
                          const std::expected<quelt::ColumnTable, quelt::SasReadError>& library) {
  if (own.has_value() != library.has_value()) return false;
  if (!own) return own.error() == library.error();
  if (own->rows() != library->rows() || own->fields() != library->fields()) return false;
  for (std::uint64_t row = 0; row < own->rows(); ++row) {
    for (std::uint64_t column = 0; column < own->fields().size(); ++column) {
      if (quelt::read_table_cell(*own, row, column).value() !=
          quelt::read_table_cell(*library, row, column).value()) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  quelt::SourceDeclaration declaration;
  declaration.name = "DATA";
  declaration.encoding = (data[0] & 2) ? "windows-1252" : "utf-8";
  declaration.format = (data[0] & 1) ? quelt::FileFormat::Xpt : quelt::FileFormat::Sas7bdat;
  if (data[0] & 4) declaration.types = {{"X", quelt::ColumnType::Int}};
  const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto own = quelt::read_sas_source(source, declaration);
  if (declaration.format == quelt::FileFormat::Xpt &&
      !sas_fuzz_reads_agree(own, quelt::read_sas_source_with_library_rows(source, declaration))) {
    std::abort();
  }
  return 0;
}
