// The layout in which a JSON Schema file is written for people to read.
#pragma once

#include <string>

namespace quelt {

class JsonValue;

// Indented JSON: two spaces a level, one member or element a line, ": "
// between a key and its value, empty containers as {} and [], and a final
// line feed. Strings and numbers are written as the compact writer writes
// them, so reading the text back and writing it compactly gives the compact
// form of the same tree.
std::string write_json_schema_file_text(const JsonValue& schema);

}  // namespace quelt
