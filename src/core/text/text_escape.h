// Quoting a text for the places the system writes it back out: JSON strings,
// R's own text, paths and literals shown in findings, the messages of the
// Parquet profile reader. One routine escapes for all of them; what differs
// between them is one row of its grammar table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelt {

enum class EscapeGrammar : std::uint8_t {
  // A JSON string; bytes above 0x7F are copied as they stand.
  Json,
  // A JSON string that must be well-formed UTF-8: malformed text is refused.
  JsonUtf8,
  // A JSON string in ASCII only: other characters as \uXXXX (surrogate
  // pairs above U+FFFF), a malformed byte as its own \u00XX.
  JsonAscii,
  // Text shown to R users: \u{x} for C0 controls and DEL, byte by byte.
  RText,
  // The quoted fields of a record's text form: \0, and \u{x} for controls,
  // C1 controls, line and paragraph separators and malformed bytes.
  RecordText,
  // A text inside a rendered path: single quotes unless the text holds a
  // single quote and no double one; \x, \u, \U for what does not print.
  SpecPath,
  // A text inside a schema literal: \u with four to eight digits for C0 and
  // C1 controls; malformed bytes copied.
  Literal,
  // A text quoted in the messages of the closed Parquet profile: \u{x} for
  // every C0 control (tabs and line ends too) and DEL, byte by byte.
  ProfileText,
  // A YAML mapping key as a duplicate-key message shows it, without quotes:
  // tab, line feed, carriage return and backslash escaped, every other
  // character outside U+0020..U+007E as \x, \u or \U, a malformed byte as
  // its own \x.
  YamlKey,
};

// Appends `text` to `out` between the grammar's quotes with its escapes.
// False only where the grammar refuses malformed UTF-8 (JsonUtf8); `out` is
// then left as it was.
bool append_quoted_text(std::string& out, std::string_view text, EscapeGrammar grammar);

// What append_quoted_text writes between the quotes, without them: a text
// written in pieces this way, each escaped as it comes, is the whole text's
// escaped form wherever no character spans two pieces. A grammar that
// chooses its quote by the text (SpecPath) chooses by `text` alone.
bool append_escaped_text(std::string& out, std::string_view text, EscapeGrammar grammar);

// What append_escaped_text writes for one character, given by its code
// point; a surrogate or a value above U+10FFFF, which UTF-8 cannot carry,
// takes the grammar's numeric escape. For a text whose escapes left lone
// surrogates in it. A grammar that chooses its quote by the text takes its
// single quote.
void append_escaped_code_point(std::string& out, std::uint32_t code_point, EscapeGrammar grammar);

// `text` quoted in `grammar`; a refused text gives an empty string.
std::string quoted_text(std::string_view text, EscapeGrammar grammar);

}  // namespace quelt
