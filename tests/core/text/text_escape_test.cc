/*
 * Runs a table of inputs through the text escaper and compares the exact bytes for eight grammars,
 * each in its quoted and its unquoted form. One helper makes both kinds of call, and it also
 * checks that text already in the output survives a success or a refusal. The table stores just
 * the quoted form; the unquoted expectation is cut from it by dropping one byte at each end.
 * YamlKey has its own test, since it adds no quotes and both forms must give the same bytes. That
 * test also feeds single code points, which reaches lone surrogates.
 */
#include "core/text/text_escape.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace quelt {
namespace {

// What each grammar writes for a text: quoting, named escapes, numeric
// escapes, non-ASCII characters and malformed bytes. kRefused marks the
// grammar that refuses a text.
constexpr std::string_view kRefused = "<refused>";

// The views point at string literals, which outlive the tests. The hex escapes are split, as in
// "\x80""z", because a C++ hex escape swallows all the hex digits after it: joined to a following
// "a" or "8" it would become a different or invalid byte. An input holding a NUL needs an explicit
// length, as in the "nul" row, or the view would end before it.
struct EscapeCase {
  // Appears only in failure messages, to tell which row went wrong.
  std::string_view name;
  // Raw bytes, not necessarily well-formed UTF-8: the rows from "stray ff" on are all malformed
  // somewhere.
  std::string_view input;
  // Escapes quotes, backslashes and the controls below 0x20, five of them by name. Delete,
  // non-ASCII characters and malformed bytes go through unchanged.
  std::string_view json;
  // Same bytes as `json` for well-formed input, but one malformed byte anywhere refuses the whole
  // text, as the "mixed" row shows.
  std::string_view json_utf8;
  std::string_view json_ascii;
  std::string_view r_text;
  std::string_view record_text;
  std::string_view spec_path;
  std::string_view literal;
  std::string_view profile_text;
};

// Each row gives the bytes each grammar writes for the input.
const EscapeCase kEscapeCases[] = {
    {"empty", "",
     "\"\"",
     "\"\"",
     "\"\"",
     "\"\"",
     "\"\"",
     "''",
     "\"\"",
     "\"\""},
    {"plain", "plain text",
     "\"plain text\"",
     "\"plain text\"",
     "\"plain text\"",
     "\"plain text\"",
     "\"plain text\"",
     "'plain text'",
     "\"plain text\"",
     "\"plain text\""},
    {"double quote", "a\"b",
     "\"a\\\"b\"",
     "\"a\\\"b\"",
     "\"a\\\"b\"",
     "\"a\\\"b\"",
     "\"a\\\"b\"",
     "'a\"b'",
     "\"a\\\"b\"",
     "\"a\\\"b\""},
    {"single quote", "a'b",
     "\"a'b\"",
     "\"a'b\"",
     "\"a'b\"",
     "\"a'b\"",
     "\"a'b\"",
     "\"a'b\"",
     "\"a'b\"",
     "\"a'b\""},
    {"both quotes", "a'b\"c",
     "\"a'b\\\"c\"",
     "\"a'b\\\"c\"",
     "\"a'b\\\"c\"",
     "\"a'b\\\"c\"",
     "\"a'b\\\"c\"",
     "'a\\'b\"c'",
     "\"a'b\\\"c\"",
     "\"a'b\\\"c\""},
    {"only single quotes", "''",
     "\"''\"",
     "\"''\"",
     "\"''\"",
     "\"''\"",
     "\"''\"",
     "\"''\"",
     "\"''\"",
     "\"''\""},
    {"backslash", "back\\slash",
     "\"back\\\\slash\"",
     "\"back\\\\slash\"",
     "\"back\\\\slash\"",
     "\"back\\\\slash\"",
     "\"back\\\\slash\"",
     "'back\\\\slash'",
     "\"back\\\\slash\"",
     "\"back\\\\slash\""},
    {"named controls", "\x09""\x0a""\x0d""\x08""\x0c",
     "\"\\t\\n\\r\\b\\f\"",
     "\"\\t\\n\\r\\b\\f\"",
     "\"\\t\\n\\r\\b\\f\"",
     "\"\\t\\n\\r\\u{8}\\u{c}\"",
     "\"\\t\\n\\r\\u{8}\\u{c}\"",
     "'\\t\\n\\r\\x08\\x0c'",
     "\"\\t\\n\\u000d\\u0008\\u000c\"",
     "\"\\u{9}\\u{a}\\u{d}\\u{8}\\u{c}\""},
    {"nul", std::string_view("x\0y", 3),
     "\"x\\u0000y\"",
     "\"x\\u0000y\"",
     "\"x\\u0000y\"",
     "\"x\\u{0}y\"",
     "\"x\\0y\"",
     "'x\\x00y'",
     "\"x\\u0000y\"",
     "\"x\\u{0}y\""},
    {"other controls", "\x01""\x1f",
     "\"\\u0001\\u001f\"",
     "\"\\u0001\\u001f\"",
     "\"\\u0001\\u001f\"",
     "\"\\u{1}\\u{1f}\"",
     "\"\\u{1}\\u{1f}\"",
     "'\\x01\\x1f'",
     "\"\\u0001\\u001f\"",
     "\"\\u{1}\\u{1f}\""},
    {"delete", "\x7f",
     "\"\x7f\"",
     "\"\x7f\"",
     "\"\\u007f\"",
     "\"\\u{7f}\"",
     "\"\\u{7f}\"",
     "'\\x7f'",
     "\"\\u007f\"",
     "\"\\u{7f}\""},
    {"two-byte letter", "\xc3""\xa9",
     "\"\xc3""\xa9\"",
     "\"\xc3""\xa9\"",
     "\"\\u00e9\"",
     "\"\xc3""\xa9\"",
     "\"\xc3""\xa9\"",
     "'\xc3""\xa9""'",
     "\"\xc3""\xa9\"",
     "\"\xc3""\xa9\""},
    {"c1 control", "\xc2""\x85",
     "\"\xc2""\x85\"",
     "\"\xc2""\x85\"",
     "\"\\u0085\"",
     "\"\xc2""\x85\"",
     "\"\\u{85}\"",
     "'\\x85'",
     "\"\\u0085\"",
     "\"\xc2""\x85\""},
    {"no-break space", "\xc2""\xa0",
     "\"\xc2""\xa0\"",
     "\"\xc2""\xa0\"",
     "\"\\u00a0\"",
     "\"\xc2""\xa0\"",
     "\"\xc2""\xa0\"",
     "'\\xa0'",
     "\"\xc2""\xa0\"",
     "\"\xc2""\xa0\""},
    {"line separator", "\xe2""\x80""\xa8",
     "\"\xe2""\x80""\xa8\"",
     "\"\xe2""\x80""\xa8\"",
     "\"\\u2028\"",
     "\"\xe2""\x80""\xa8\"",
     "\"\\u{2028}\"",
     "'\\u2028'",
     "\"\xe2""\x80""\xa8\"",
     "\"\xe2""\x80""\xa8\""},
    {"zero-width space", "\xe2""\x80""\x8b",
     "\"\xe2""\x80""\x8b\"",
     "\"\xe2""\x80""\x8b\"",
     "\"\\u200b\"",
     "\"\xe2""\x80""\x8b\"",
     "\"\xe2""\x80""\x8b\"",
     "'\\u200b'",
     "\"\xe2""\x80""\x8b\"",
     "\"\xe2""\x80""\x8b\""},
    {"arabic number sign", "\xd8""\x80",
     "\"\xd8""\x80\"",
     "\"\xd8""\x80\"",
     "\"\\u0600\"",
     "\"\xd8""\x80\"",
     "\"\xd8""\x80\"",
     "'\\u0600'",
     "\"\xd8""\x80\"",
     "\"\xd8""\x80\""},
    {"astral emoji", "\xf0""\x9f""\x98""\x80",
     "\"\xf0""\x9f""\x98""\x80\"",
     "\"\xf0""\x9f""\x98""\x80\"",
     "\"\\ud83d\\ude00\"",
     "\"\xf0""\x9f""\x98""\x80\"",
     "\"\xf0""\x9f""\x98""\x80\"",
     "'\xf0""\x9f""\x98""\x80""'",
     "\"\xf0""\x9f""\x98""\x80\"",
     "\"\xf0""\x9f""\x98""\x80\""},
    {"nonchar ffff", "\xef""\xbf""\xbf",
     "\"\xef""\xbf""\xbf\"",
     "\"\xef""\xbf""\xbf\"",
     "\"\\uffff\"",
     "\"\xef""\xbf""\xbf\"",
     "\"\xef""\xbf""\xbf\"",
     "'\\uffff'",
     "\"\xef""\xbf""\xbf\"",
     "\"\xef""\xbf""\xbf\""},
    {"tag character", "\xf3""\xa0""\x80""\x81",
     "\"\xf3""\xa0""\x80""\x81\"",
     "\"\xf3""\xa0""\x80""\x81\"",
     "\"\\udb40\\udc01\"",
     "\"\xf3""\xa0""\x80""\x81\"",
     "\"\xf3""\xa0""\x80""\x81\"",
     "'\\U000e0001'",
     "\"\xf3""\xa0""\x80""\x81\"",
     "\"\xf3""\xa0""\x80""\x81\""},
    {"last code point", "\xf4""\x8f""\xbf""\xbf",
     "\"\xf4""\x8f""\xbf""\xbf\"",
     "\"\xf4""\x8f""\xbf""\xbf\"",
     "\"\\udbff\\udfff\"",
     "\"\xf4""\x8f""\xbf""\xbf\"",
     "\"\xf4""\x8f""\xbf""\xbf\"",
     "'\\U0010ffff'",
     "\"\xf4""\x8f""\xbf""\xbf\"",
     "\"\xf4""\x8f""\xbf""\xbf\""},
    {"stray ff", "\xff",
     "\"\xff\"",
     kRefused,
     "\"\\u00ff\"",
     "\"\xff\"",
     "\"\\u{ff}\"",
     "'\\xff'",
     "\"\xff\"",
     "\"\xff\""},
    {"truncated lead", "a\xc3",
     "\"a\xc3\"",
     kRefused,
     "\"a\\u00c3\"",
     "\"a\xc3\"",
     "\"a\\u{c3}\"",
     "'a\\xc3'",
     "\"a\xc3\"",
     "\"a\xc3\""},
    {"overlong", "\xc0""\xaf",
     "\"\xc0""\xaf\"",
     kRefused,
     "\"\\u00c0\\u00af\"",
     "\"\xc0""\xaf\"",
     "\"\\u{c0}\\u{af}\"",
     "'\\xc0\\xaf'",
     "\"\xc0""\xaf\"",
     "\"\xc0""\xaf\""},
    {"surrogate", "\xed""\xa0""\x80",
     "\"\xed""\xa0""\x80\"",
     kRefused,
     "\"\\u00ed\\u00a0\\u0080\"",
     "\"\xed""\xa0""\x80\"",
     "\"\\u{ed}\\u{a0}\\u{80}\"",
     "'\\xed\\xa0\\x80'",
     "\"\xed""\xa0""\x80\"",
     "\"\xed""\xa0""\x80\""},
    {"above range", "\xf4""\x90""\x80""\x80",
     "\"\xf4""\x90""\x80""\x80\"",
     kRefused,
     "\"\\u00f4\\u0090\\u0080\\u0080\"",
     "\"\xf4""\x90""\x80""\x80\"",
     "\"\\u{f4}\\u{90}\\u{80}\\u{80}\"",
     "'\\xf4\\x90\\x80\\x80'",
     "\"\xf4""\x90""\x80""\x80\"",
     "\"\xf4""\x90""\x80""\x80\""},
    {"lone continuation", "a\x80""z",
     "\"a\x80""z\"",
     kRefused,
     "\"a\\u0080z\"",
     "\"a\x80""z\"",
     "\"a\\u{80}z\"",
     "'a\\x80z'",
     "\"a\x80""z\"",
     "\"a\x80""z\""},
    {"overlong three", "\xe0""\x80""\x80",
     "\"\xe0""\x80""\x80\"",
     kRefused,
     "\"\\u00e0\\u0080\\u0080\"",
     "\"\xe0""\x80""\x80\"",
     "\"\\u{e0}\\u{80}\\u{80}\"",
     "'\\xe0\\x80\\x80'",
     "\"\xe0""\x80""\x80\"",
     "\"\xe0""\x80""\x80\""},
    {"mixed", "x\x01""y\xff""z\"\\\xc3""\xa9""'",
     "\"x\\u0001y\xff""z\\\"\\\\\xc3""\xa9""'\"",
     kRefused,
     "\"x\\u0001y\\u00ffz\\\"\\\\\\u00e9'\"",
     "\"x\\u{1}y\xff""z\\\"\\\\\xc3""\xa9""'\"",
     "\"x\\u{1}y\\u{ff}z\\\"\\\\\xc3""\xa9""'\"",
     "'x\\x01y\\xffz\"\\\\\xc3""\xa9""\\''",
     "\"x\\u0001y\xff""z\\\"\\\\\xc3""\xa9""'\"",
     "\"x\\u{1}y\xff""z\\\"\\\\\xc3""\xa9""'\""},
};

// What `append` (the quoted or the unquoted form) writes for the input, or
// kRefused.
std::string written_or_refused(bool (*append)(std::string&, std::string_view, EscapeGrammar),
                               std::string_view input, EscapeGrammar grammar) {
  // Starting from a non-empty string shows that `append` adds to the output instead of replacing
  // it.
  std::string out = "[kept]";
  if (!append(out, input, grammar)) {
    // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
    // function that returns a string.
    EXPECT_EQ(out, "[kept]") << "a refused text leaves the output as it was";
    // No row's expected output equals this marker by itself, so a refusal cannot pass for written
    // text.
    return std::string(kRefused);
  }
  // Drops the six bytes of "[kept]". Had `append` replaced the output with something shorter than
  // that, substr would throw and fail the test.
  return out.substr(6);
}

// The checks are all EXPECT, so one wrong grammar does not hide the results of the others or of
// later rows.
TEST(TextEscape, EachGrammarWritesItsOwnBytes) {
  for (const EscapeCase& row : kEscapeCases) {
    // Ties each grammar to its column. The size is written out, so a new grammar needs a larger
    // number too; if the number grows without a new entry, the extra element is silently
    // value-initialized rather than rejected.
    const std::array<std::pair<EscapeGrammar, std::string_view>, 8> expected{{
        {EscapeGrammar::Json, row.json},
        {EscapeGrammar::JsonUtf8, row.json_utf8},
        {EscapeGrammar::JsonAscii, row.json_ascii},
        {EscapeGrammar::RText, row.r_text},
        {EscapeGrammar::RecordText, row.record_text},
        {EscapeGrammar::SpecPath, row.spec_path},
        {EscapeGrammar::Literal, row.literal},
        {EscapeGrammar::ProfileText, row.profile_text},
    }};
    for (const auto& [grammar, bytes] : expected) {
      EXPECT_EQ(written_or_refused(append_quoted_text, row.input, grammar), bytes)
          << row.name << " in grammar " << static_cast<int>(grammar);
      // Unquoted, the bytes between the quotes.
      const std::string_view unquoted = bytes == kRefused ? kRefused : bytes.substr(1, bytes.size() - 2);
      // Leaving the quotes off must not change the escaping inside. For a"b the quoted JSON form
      // is six bytes and the expected unquoted form is the four bytes a\"b, with the inner quote
      // still escaped. For the spec path the choice of quote still matters, as it decides whether
      // an inner single quote gets a backslash.
      EXPECT_EQ(written_or_refused(append_escaped_text, row.input, grammar), unquoted)
          << row.name << " unquoted in grammar " << static_cast<int>(grammar);
    }
  }
}

// Keys are compared whole, with no quote bytes to strip, so both appenders share one expectation.
TEST(TextEscape, YamlKeysAreBareAndEscapeEveryCharacterOutsidePrintableAscii) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain \"'key'\"", "plain \"'key'\""},
      {"a\tb\nc\rd\\e", "a\\tb\\nc\\rd\\\\e"},
      {std::string_view("\0\x01\x7f", 3), "\\x00\\x01\\x7f"},
      {"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80", "\\xe9\\u2028\\U0001f600"},
      {"x\xffy", "x\\xffy"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(written_or_refused(append_quoted_text, input, EscapeGrammar::YamlKey), expected)
        << input;
    EXPECT_EQ(written_or_refused(append_escaped_text, input, EscapeGrammar::YamlKey), expected)
        << input;
  }
  // Character by character, lone surrogates included.
  std::string out;
  // The surrogate 0xd800 is passed as a number because well-formed UTF-8 has no encoding for it.
  for (std::uint32_t code_point : {0x6bU, 0x5cU, 0xd800U, 0xe9U, 0x1f600U}) {
    append_escaped_code_point(out, code_point, EscapeGrammar::YamlKey);
  }
  EXPECT_EQ(out, "k\\\\\\ud800\\xe9\\U0001f600");
  std::string json;
  // Under Json the quote is escaped and U+00E9 is written as its two UTF-8 bytes, but a lone
  // surrogate must still come out as an escape.
  for (std::uint32_t code_point : {0x22U, 0xe9U, 0xdc00U}) {
    append_escaped_code_point(json, code_point, EscapeGrammar::Json);
  }
  EXPECT_EQ(json, "\\\"\xc3\xa9\\udc00");
}

}  // namespace
}  // namespace quelt
