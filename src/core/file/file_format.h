// The data file format a path names by its extension.
#pragma once

#include <cstdint>
#include <string_view>

namespace quelt {

enum class FileFormat : std::uint8_t { Csv, Parquet, Xpt, Sas7bdat, Xml, Json, Ndjson, Unknown };

// The extension of the path's last "/"-separated component, compared
// ignoring ASCII case. A component without a ".", or whose only "." is its
// first character, is Unknown, and so is any other extension.
FileFormat classify_file_extension(std::string_view path);

}  // namespace quelt
