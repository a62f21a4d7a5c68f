// Placing a byte of a scalar's decoded value back in the YAML text, for
// each way YAML writes a scalar.
#include "adapters/yaml_decode/yaml_scalar_placement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "adapters/yaml_decode/yaml_document_decoder.h"

namespace quelt {
namespace {

// The place of the first byte of `at` in the value of key `e` (its end when
// `at` is empty), as "line:column", or "none".
std::string place_of(const std::string& text, const std::string& at) {
  auto decoded = decode_yaml_document(text);
  // Failures come back as words that cannot be mistaken for a "line:column" pair, so a broken case
  // shows up as an ordinary mismatch with its cause in the message.
  if (!decoded) return "unread";
  const Document& document = decoded->document;
  // The text must hold a mapping with at least one entry, and the first entry's value must be a
  // text scalar.
  const std::uint64_t node = document.node(document.root()).entries().front().value;
  const std::string value(document.node(node).text_value());
  // The search finds the first occurrence. In the value of "AGE\t== 65", "= 65" starts at the
  // second equals sign, as the first is followed by another one. An empty `at` selects the offset
  // just past the last byte.
  const std::size_t offset = at.empty() ? value.size() : value.find(at);
  if (offset == std::string::npos) return "no " + at + " in " + value;
  // The positions are indexed by the same number as the nodes, so this is the start of the scalar
  // whose value was just read.
  const std::optional<YamlPosition> place =
      place_in_yaml_scalar(text, decoded->positions[node], value, offset);
  if (!place) return "none";
  return std::to_string(place->line) + ":" + std::to_string(place->column);
}

TEST(YamlScalarPlacement, EachScalarStyleMapsBackToItsLineAndColumn) {
  // Columns count from 1 and include the key and any quote. The plain `AGE >= 65 AND` starts at
  // column 4 and has 13 characters, so its end is column 17. In `'NAME = ''A'' AND'` the doubled
  // quote is one byte of the value but two of the text, and it is placed at the first of them,
  // column 12.
  const struct {
    const char* style;
    const char* text;
    const char* at;  // empty: the end of the value
    const char* place;
  } cases[] = {
      {"plain: the end is after the last character", "e: AGE >= 65 AND\n", "", "1:17"},
      {"blanks at the end of the value are placed after its last character",
       "e: 'AGE >= 65 AND   '\n", "   ", "1:18"},
      {"plain over two lines", "e: LB.AGE >= 65\n  AND\n", "AND", "2:3"},
      {"plain over two lines, the end", "e: LB.AGE >= 65\n  AND\n", "", "2:6"},
      {"double-quoted after a one-letter escape", "e: \"AGE\\t== 65\"\n", "= 65", "1:11"},
      {"double-quoted after hexadecimal and Unicode escapes and an escaped line break",
       "e: \"\\x41 \\u00e9 \\\n   == 1\"\n", "==", "2:4"},
      {"double-quoted folded over lines", "e: \"AGE >=\n   65 AND\"\n", "AND", "2:7"},
      {"single-quoted after a doubled quote", "e: 'NAME = ''A'' AND'\n", "", "1:21"},
      {"single-quoted: the doubled quote itself", "e: 'NAME = ''A'' AND'\n", "'A", "1:12"},
      {"literal block", "e: |\n  AGE >= 65\n    AND\n", "", "3:8"},
      {"literal block with a header comment", "e: |  # the condition\n  AGE >=\n  65 ==\n", "=",
       "2:8"},
      {"folded block", "e: >\n  AGE < 18 AND\n  BIRTHDT > DATE '2021-02-30'\n", "'2021",
       "3:18"},
      {"folded block kept with more-indented lines", "e: >+\n  A\n\n    B ==\n  C\n", "==",
       "4:7"},
  };
  for (const auto& c : cases) EXPECT_EQ(place_of(c.text, c.at), c.place) << c.style;
}

TEST(YamlScalarPlacement, AValueThatIsNotTheScalarsIsNotPlaced) {
  const std::string text = "e: ABC\n";
  auto decoded = decode_yaml_document(text);
  ASSERT_TRUE(decoded.has_value());
  const std::uint64_t node = decoded->document.node(decoded->document.root()).entries().front().value;
  // The byte at offset 1 is B in both values, so agreement at the requested byte is not enough:
  // the value as a whole has to be that of the scalar.
  EXPECT_EQ(place_in_yaml_scalar(text, decoded->positions[node], "XBZ", 1), std::nullopt);
  // Offset 3 would be the end of "ABC", which can be placed; offset 4 lies beyond it.
  EXPECT_EQ(place_in_yaml_scalar(text, decoded->positions[node], "ABC", 4), std::nullopt);
}

}  // namespace
}  // namespace quelt
