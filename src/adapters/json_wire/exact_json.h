// Exact JSON: the one JSON text format of the engine.
//
// Reading is strict (RFC 8259, whitespace only around the value, containers
// nested at most 127 deep); number tokens keep the exact text they were
// written with, and a repeated object key keeps its last value. Writing is
// compact: no whitespace, object members in ascending byte order of their
// keys, strings escaped only where JSON requires it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace quelt {

// Arrays and objects may nest this deep (the root container is level 1).
inline constexpr std::uint32_t kExactJsonDepthLimit = 127;

// A failure of reading JSON text. The line counts line feeds from 1 and the
// column counts bytes within the line from 1; both are 0 when the failure
// has no position.
struct JsonError {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

// The message, then " at line L column C" when the error has a position.
std::string json_error_text(const JsonError& error);
JsonError json_error_from_text(std::string_view message);

// Exactly one JSON value, with space, tab, line feed and carriage return
// only around it. The syntax is checked first, over the whole value and
// without a nesting limit; then the value's bytes must be UTF-8
// ("invalid unicode code point"); then the tree is built ("JSON recursion
// limit exceeded", "lone leading surrogate in hex escape", "unexpected end
// of hex escape"); then only whitespace may follow ("trailing characters").
std::expected<JsonValue, JsonError> parse_exact_json_bytes(std::string_view bytes);
// The same over a text; the text is checked as UTF-8 all the same.
std::expected<JsonValue, JsonError> parse_exact_json(std::string_view text);

// Appends the value's exact JSON text.
void write_json_value(const JsonValue& value, std::string& out);
std::string write_canonical_json_text(const JsonValue& value);
std::string write_json_text(const JsonObject& object);

}  // namespace quelt
