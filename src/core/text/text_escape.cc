/*
 * Writes text with the escapes of a chosen grammar, driven by one table row per grammar. A runtime
 * grammar is dispatched to a template instance that owns a byte class table built at compile time
 * from its row. The scan copies plain bytes in runs and stops only at bytes that may need an
 * escape, which are then handled as ASCII or decoded as UTF-8. Single code points take a separate
 * path that reads the same row, so a change to a row affects both.
 */
#include "core/text/text_escape.h"

#include <array>
#include <cstddef>
#include <optional>

#include "core/internal_error.h"
#include "core/text/printable_code_points.h"
#include "core/text/text_chars.h"
#include "core/value/utf8_code_point.h"

namespace quelt {

namespace {

enum class EscapeQuoteRule : std::uint8_t {
  Double,
  // Single quotes, unless the text holds a single quote and no double one.
  SingleUnlessOnlySingles,
  // No quotes: quote characters are copied as they stand.
  Bare,
};

// Which characters, besides the quote, the backslash and the named controls,
// are written as a numeric escape.
enum class EscapedSet : std::uint8_t {
  C0,
  C0AndDelete,
  // This set and those after it also cover U+007F, because escapes_ascii exempts DEL for C0 alone.
  C0C1,
  C0C1AndLineSeparators,
  Unprintable,
  OutsidePrintableAscii,
};

enum class NumericEscape : std::uint8_t {
  // \uXXXX, a surrogate pair above U+FFFF.
  JsonUnits,
  // \u{x}, as few lower-case digits as the value needs.
  BracedHex,
  // \xHH below U+0100, \uHHHH below U+10000, \UHHHHHHHH above.
  SizedHex,
  // \u with four digits, or as many more (up to eight) as the value needs.
  UnicodeAtLeastFour,
};

// For a byte that does not decode: leave it in the output, write its own value as a numeric
// escape, or fail the whole call.
enum class MalformedByte : std::uint8_t { Copy, Escape, Refuse };

// Everything that sets one grammar apart from another. The named controls take precedence over the
// numeric form, so a control absent from that field but inside the escaped set is written
// numerically.
struct EscapeGrammarRow {
  EscapeGrammar grammar;
  EscapeQuoteRule quote;
  // The controls written as a backslash and a letter (see escape_letter).
  std::string_view named;
  EscapedSet escaped;
  NumericEscape numeric;
  MalformedByte malformed;
};

// One row per grammar, in the order of EscapeGrammar.
constexpr std::array<EscapeGrammarRow, 9> kEscapeGrammarTable{{
    {EscapeGrammar::Json, EscapeQuoteRule::Double, "\b\f\n\r\t", EscapedSet::C0,
     NumericEscape::JsonUnits, MalformedByte::Copy},
    {EscapeGrammar::JsonUtf8, EscapeQuoteRule::Double, "\b\f\n\r\t", EscapedSet::C0,
     NumericEscape::JsonUnits, MalformedByte::Refuse},
    {EscapeGrammar::JsonAscii, EscapeQuoteRule::Double, "\b\f\n\r\t",
     EscapedSet::OutsidePrintableAscii, NumericEscape::JsonUnits, MalformedByte::Escape},
    {EscapeGrammar::RText, EscapeQuoteRule::Double, "\t\n\r", EscapedSet::C0AndDelete,
     NumericEscape::BracedHex, MalformedByte::Copy},
    {EscapeGrammar::RecordText, EscapeQuoteRule::Double, std::string_view("\0\t\n\r", 4),
     EscapedSet::C0C1AndLineSeparators, NumericEscape::BracedHex, MalformedByte::Escape},
    {EscapeGrammar::SpecPath, EscapeQuoteRule::SingleUnlessOnlySingles, "\t\n\r",
     EscapedSet::Unprintable, NumericEscape::SizedHex, MalformedByte::Escape},
    {EscapeGrammar::Literal, EscapeQuoteRule::Double, "\n\t", EscapedSet::C0C1,
     NumericEscape::UnicodeAtLeastFour, MalformedByte::Copy},
    {EscapeGrammar::ProfileText, EscapeQuoteRule::Double, "", EscapedSet::C0AndDelete,
     NumericEscape::BracedHex, MalformedByte::Copy},
    {EscapeGrammar::YamlKey, EscapeQuoteRule::Bare, "\t\n\r", EscapedSet::OutsidePrintableAscii,
     NumericEscape::SizedHex, MalformedByte::Escape},
}};

constexpr bool escape_table_in_order() {
  for (std::size_t index = 0; index < kEscapeGrammarTable.size(); ++index) {
    if (static_cast<std::size_t>(kEscapeGrammarTable[index].grammar) != index) return false;
  }
  return true;
}
// Rows are looked up by casting the grammar to an index, so a row out of place would silently
// apply another grammar's rules. The assertion turns that into a build error.
static_assert(escape_table_in_order(), "the grammar table follows EscapeGrammar");

// A control added to a row's named field needs a case here too, or it would be written as a
// backslash and a question mark.
constexpr char escape_letter(char control) {
  switch (control) {
    case '\0':
      return '0';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return '?';
  }
}

constexpr bool escapes_ascii(EscapedSet set, unsigned char byte) {
  if (byte < 0x20) return true;
  return byte == 0x7F && set != EscapedSet::C0;
}

// Expects a code point of 0x80 or more, since ASCII goes through escapes_ascii. That is why the
// test against 0x9F alone is enough to pick out the C1 controls.
bool escapes_non_ascii(EscapedSet set, std::uint32_t code_point) {
  switch (set) {
    case EscapedSet::C0:
    case EscapedSet::C0AndDelete:
      return false;
    case EscapedSet::C0C1:
      return code_point <= 0x9F;
    case EscapedSet::C0C1AndLineSeparators:
      return code_point <= 0x9F || code_point == 0x2028 || code_point == 0x2029;
    case EscapedSet::Unprintable:
      return !is_printable_code_point(code_point);
    case EscapedSet::OutsidePrintableAscii:
      return true;
  }
  return true;
}

// What the loop does with a byte: copy it in the current run, act on an
// ASCII character, or decode the character a non-ASCII byte starts.
enum EscapeByteClass : std::uint8_t { kEscapeCopy, kEscapeAscii, kEscapeDecode };

// Marks the bytes at which the scan must stop. Where the quote depends on the text, both quote
// characters are marked, because the choice is known only at run time; append_ascii_escape then
// copies the one not chosen unchanged.
constexpr std::array<std::uint8_t, 256> escape_byte_classes(const EscapeGrammarRow& row) {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned byte = 0; byte < 0x80; ++byte) {
    const auto c = static_cast<unsigned char>(byte);
    const bool quote = row.quote != EscapeQuoteRule::Bare &&
                       (c == '"' || (c == '\'' && row.quote != EscapeQuoteRule::Double));
    if (quote || c == '\\' || escapes_ascii(row.escaped, c)) classes[byte] = kEscapeAscii;
  }
  // Grammars that leave every non-ASCII character alone and copy malformed
  // bytes never need to decode.
  const bool decodes = row.malformed != MalformedByte::Copy ||
                       (row.escaped != EscapedSet::C0 && row.escaped != EscapedSet::C0AndDelete);
  for (unsigned byte = 0x80; byte < 0x100; ++byte) {
    classes[byte] = decodes ? kEscapeDecode : kEscapeCopy;
  }
  return classes;
}

constexpr char kEscapeHexDigits[] = "0123456789abcdef";

// Writes the most significant digit first and pads with zeros. Digits above the requested width
// are dropped, so callers must pass a width that holds the value.
void append_hex_digits(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kEscapeHexDigits[(value >> shift) & 0xF]);
  }
}

// Zero still takes one digit. The bound of 8 also keeps the shift below 32, as shifting a 32-bit
// value by its full width is undefined.
int significant_hex_digits(std::uint32_t value) {
  int digits = 1;
  while (digits < 8 && (value >> (digits * 4)) != 0) ++digits;
  return digits;
}

void append_numeric_escape(std::string& out, std::uint32_t value, NumericEscape form) {
  switch (form) {
    case NumericEscape::JsonUnits:
      if (value > 0xFFFF) {
        const std::uint32_t offset = value - 0x10000;
        out += "\\u";
        append_hex_digits(out, 0xD800 + (offset >> 10), 4);
        out += "\\u";
        append_hex_digits(out, 0xDC00 + (offset & 0x3FF), 4);
      } else {
        out += "\\u";
        append_hex_digits(out, value, 4);
      }
      return;
    case NumericEscape::BracedHex:
      out += "\\u{";
      append_hex_digits(out, value, significant_hex_digits(value));
      out += '}';
      return;
    case NumericEscape::SizedHex:
      if (value < 0x100) {
        out += "\\x";
        append_hex_digits(out, value, 2);
      } else if (value < 0x10000) {
        out += "\\u";
        append_hex_digits(out, value, 4);
      } else {
        out += "\\U";
        append_hex_digits(out, value, 8);
      }
      return;
    case NumericEscape::UnicodeAtLeastFour: {
      const int digits = significant_hex_digits(value);
      out += "\\u";
      append_hex_digits(out, value, digits < 4 ? 4 : digits);
      return;
    }
  }
}

// The NUL returned for Bare means no quote. Since NUL can also occur in the text, users of the
// result must test the rule as well. For the choosing rule, it's is put in double quotes, while a
// text with both kinds or neither gets single ones.
char chosen_quote(EscapeQuoteRule rule, std::string_view text) {
  if (rule == EscapeQuoteRule::Double) return '"';
  if (rule == EscapeQuoteRule::Bare) return '\0';
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  return has_single && !has_double ? '"' : '\'';
}

void append_ascii_escape(std::string& out, char c, char quote, const EscapeGrammarRow& row) {
  // Without the test of the rule, a NUL in a Bare grammar would equal the placeholder quote and be
  // written as a backslash and a raw NUL.
  if ((c == quote && row.quote != EscapeQuoteRule::Bare) || c == '\\') {
    out.push_back('\\');
    out.push_back(c);
  } else if (row.named.find(c) != std::string_view::npos) {
    out.push_back('\\');
    out.push_back(escape_letter(c));
  } else if (escapes_ascii(row.escaped, static_cast<unsigned char>(c))) {
    append_numeric_escape(out, static_cast<unsigned char>(c), row.numeric);
  } else {
    out.push_back(c);  // the quote a grammar did not choose
  }
}

// The text with its escapes, between its quotes when `kQuoted`.
template <EscapeGrammar kGrammar, bool kQuoted>
bool append_quoted(std::string& out, std::string_view text) {
  static constexpr const EscapeGrammarRow& kRow = kEscapeGrammarTable[static_cast<std::size_t>(kGrammar)];
  static constexpr std::array<std::uint8_t, 256> kClasses = escape_byte_classes(kRow);
  // Remembered so that a refusal can undo everything this call appended, while keeping what the
  // caller had already put in out.
  const std::size_t start_size = out.size();
  const char quote = chosen_quote(kRow.quote, text);
  const bool with_quotes = kQuoted && kRow.quote != EscapeQuoteRule::Bare;
  if (with_quotes) out.push_back(quote);
  // Bytes that need no escape are copied a run at a time.
  std::size_t run = 0;
  // Bytes from run up to at are accepted but not yet written. Each escape first flushes them and
  // then moves run past the escaped character, which keeps the output in order.
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const std::uint8_t byte_class = kClasses[byte];
    if (byte_class == kEscapeCopy) {
      ++at;
      continue;
    }
    if (byte_class == kEscapeAscii) {
      out.append(text.data() + run, at - run);
      append_ascii_escape(out, static_cast<char>(byte), quote, kRow);
      run = ++at;
      continue;
    }
    // A separate cursor, because at must still mark the end of the pending run if the character
    // turns out to need an escape. The loop ends only if the decoder moves this cursor forward on
    // malformed input as well.
    std::size_t next = at;
    const std::optional<std::uint32_t> code_point = next_utf8_code_point(text, next);
    if (code_point ? !escapes_non_ascii(kRow.escaped, *code_point)
                   : kRow.malformed == MalformedByte::Copy) {
      // The character stays in the pending run, so decoded text that needs no escape is still
      // copied in bulk.
      at = next;
      continue;
    }
    if (!code_point && kRow.malformed == MalformedByte::Refuse) {
      // Drops the opening quote along with any runs and escapes already written.
      out.resize(start_size);
      return false;
    }
    out.append(text.data() + run, at - run);
    append_numeric_escape(out, code_point ? *code_point : byte, kRow.numeric);
    run = at = next;
  }
  // Writes the run still pending at the end of the text, which is the whole text when nothing was
  // escaped.
  out.append(text.data() + run, text.size() - run);
  if (with_quotes) out.push_back(quote);
  return true;
}

// Turns the runtime grammar into a template argument, so each instance scans with its own constant
// table. A new grammar needs a case here as well as a table row.
template <bool kQuoted>
bool append_text_in_grammar(std::string& out, std::string_view text, EscapeGrammar grammar) {
  switch (grammar) {
    case EscapeGrammar::Json:
      return append_quoted<EscapeGrammar::Json, kQuoted>(out, text);
    case EscapeGrammar::JsonUtf8:
      return append_quoted<EscapeGrammar::JsonUtf8, kQuoted>(out, text);
    case EscapeGrammar::JsonAscii:
      return append_quoted<EscapeGrammar::JsonAscii, kQuoted>(out, text);
    case EscapeGrammar::RText:
      return append_quoted<EscapeGrammar::RText, kQuoted>(out, text);
    case EscapeGrammar::RecordText:
      return append_quoted<EscapeGrammar::RecordText, kQuoted>(out, text);
    case EscapeGrammar::SpecPath:
      return append_quoted<EscapeGrammar::SpecPath, kQuoted>(out, text);
    case EscapeGrammar::Literal:
      return append_quoted<EscapeGrammar::Literal, kQuoted>(out, text);
    case EscapeGrammar::ProfileText:
      return append_quoted<EscapeGrammar::ProfileText, kQuoted>(out, text);
    case EscapeGrammar::YamlKey:
      return append_quoted<EscapeGrammar::YamlKey, kQuoted>(out, text);
  }
  // Reached only by a value outside the enumeration, since each case returns.
  internal_error("escape grammar is known");
}

}  // namespace

bool append_quoted_text(std::string& out, std::string_view text, EscapeGrammar grammar) {
  return append_text_in_grammar<true>(out, text, grammar);
}

bool append_escaped_text(std::string& out, std::string_view text, EscapeGrammar grammar) {
  return append_text_in_grammar<false>(out, text, grammar);
}

void append_escaped_code_point(std::string& out, std::uint32_t code_point, EscapeGrammar grammar) {
  const EscapeGrammarRow& row = kEscapeGrammarTable[static_cast<std::size_t>(grammar)];
  if (code_point < 0x80) {
    append_ascii_escape(out, static_cast<char>(code_point), chosen_quote(row.quote, ""), row);
    return;
  }
  const bool utf8_scalar =
      code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
  if (!utf8_scalar || escapes_non_ascii(row.escaped, code_point)) {
    append_numeric_escape(out, code_point, row.numeric);
  } else {
    append_utf8_code_point(out, code_point);
  }
}

std::string quoted_text(std::string_view text, EscapeGrammar grammar) {
  std::string out;
  // Only JsonUtf8 can fail, and it always writes quotes on success, so for that grammar an empty
  // result can only mean refusal.
  if (!append_quoted_text(out, text, grammar)) out.clear();
  return out;
}

}  // namespace quelt
