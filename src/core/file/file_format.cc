/*
 * Maps a path to a data file format by comparing the text after the last dot of its last component
 * with a fixed table of words. Nothing is opened, so the answer rests on the name alone.
 */
#include "core/file/file_format.h"

#include <array>
#include <cstddef>
#include <utility>

namespace quelt {

namespace {

// Only A-Z fold; every other byte compares as itself.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Words here must be lowercase: the comparison folds only the path's side, so an entry with a
// capital would never match.
constexpr std::array<std::pair<std::string_view, FileFormat>, 7> kExtensions = {{
    {"csv", FileFormat::Csv},
    {"parquet", FileFormat::Parquet},
    {"xpt", FileFormat::Xpt},
    {"sas7bdat", FileFormat::Sas7bdat},
    {"xml", FileFormat::Xml},
    {"json", FileFormat::Json},
    {"ndjson", FileFormat::Ndjson},
}};

}  // namespace

FileFormat classify_file_extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = component.rfind('.');
  // For "in/.csv" the dot is at index 0 and the answer is Unknown; "in.csv/data" is Unknown too,
  // as the search stays right of the slash.
  if (dot == std::string_view::npos || dot == 0) return FileFormat::Unknown;
  std::string_view extension = component.substr(dot + 1);
  for (const auto& [word, format] : kExtensions) {
    if (equals_ignoring_ascii_case(extension, word)) return format;
  }
  return FileFormat::Unknown;
}

}  // namespace quelt
