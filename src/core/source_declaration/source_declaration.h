// What the source readers and source decoding read of one declared input:
// its name and path, its declared column types and the settings of its
// reader. The specification front end fills it from the `input` section.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/csv/typed_csv.h"
#include "core/file/file_format.h"

namespace quelt {

struct SourceDeclaration {
  // The input's dataset name; failures name it "input." followed by it.
  std::string name;
  std::string path;
  // Columns converted to a type other than text, in declaration order.
  std::vector<DeclaredColumn> types;
  // The declared text encoding of a SAS source.
  std::optional<std::string> encoding;
  // The name of the generated source-record ordinal column.
  std::optional<std::string> ordinal;
  // The CSV source begins with one UTF-8 byte-order mark.
  bool byte_order_mark = false;
  // `empty_string: present`: empty texts stay present instead of missing.
  bool empty_string_present = false;
  FileFormat format = FileFormat::Unknown;
};

}  // namespace quelt
