// SAS transport and SAS7BDAT files written into memory with ReadStat's
// writer, as fixtures for the readers.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace quelt::testing {

struct SasFileColumn {
  std::string name;
  bool is_string = false;
  std::size_t width = 8;
};

// Missing (std::monostate), a number, or a text.
using SasFileValue = std::variant<std::monostate, double, std::string>;

enum class SasFileKind { Xport5, Xport8, Sas7bdat };

std::string write_sas_file(SasFileKind kind, const std::vector<SasFileColumn>& columns,
                           const std::vector<std::vector<SasFileValue>>& rows);

}  // namespace quelt::testing
