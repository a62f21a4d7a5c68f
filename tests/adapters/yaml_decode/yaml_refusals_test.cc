// Every refusal of the restricted reader and the decoder, with its words and
// its position.
#include <gtest/gtest.h>

#include <string>

#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "support/failure_text.h"

namespace quelt {
namespace {

YamlDecodeFailure syntax(std::string message, std::uint64_t offset, std::uint64_t line,
                         std::uint64_t column) {
  return YamlDecodeFailure{YamlDecodeFailure::Syntax{std::move(message), {offset, line, column}}};
}

// The position is left out for the byte budget case, where the refusal concerns the size of the
// whole text and points at no place in it. The depth cases pass one, because there a particular
// node is too deep. Failures are compared whole, so a missing position and a present one do not
// match.
YamlDecodeFailure limit(std::string resource, std::uint64_t limit,
                        std::optional<std::uint64_t> actual,
                        std::optional<YamlPosition> position = std::nullopt) {
  return YamlDecodeFailure{
      YamlDecodeFailure::Limit{LimitExceeded{std::move(resource), limit, actual}, position}};
}

YamlDecodeFailure surrogates(std::vector<SurrogateEscape> escapes) {
  return YamlDecodeFailure{YamlDecodeFailure::SurrogateEscapes{std::move(escapes)}};
}

// A depth of 2 around "1" gives "[[1]]". With an empty inner text the innermost pair is an empty
// sequence, so the tree is exactly `depth` levels deep; an inner scalar adds one more level. The
// depth must not be negative, because it becomes an unsigned string length.
std::string nested_sequences(int depth, std::string_view inner) {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// The text is a std::string and not a character pointer because some inputs are built at run time,
// such as the nested brackets and the text of over eight million spaces.
struct RefusalCase {
  const char* what;
  std::string text;
  YamlDecodeFailure expected;
};

TEST(YamlRefusals, EachRefusalHasItsWordsAndPosition) {
  const RefusalCase cases[] = {
      {"non-ASCII byte", "a: caf\xc3\xa9", {YamlDecodeFailure::NonAscii{{6, 1, 7}}}},
      {"non-ASCII after a line feed",
       "a: 1\nbb: \xe2\x82\xac",
       {YamlDecodeFailure::NonAscii{{9, 2, 5}}}},
      {"non-ASCII inside a longer text",
       "key: value\nname: caf\xc3\xa9, and more text after it\n",
       {YamlDecodeFailure::NonAscii{{20, 2, 10}}}},
      {"carriage returns do not start lines for the ASCII check",
       "a: 1\r\xff",
       {YamlDecodeFailure::NonAscii{{5, 1, 6}}}},
      {"byte order mark",
       "\xef\xbb\xbf"
       "a: 1",
       {YamlDecodeFailure::NonAscii{{0, 1, 1}}}},
      {"anchor on a scalar", "a: &x 1", syntax("YAML anchors are not allowed", 3, 1, 4)},
      {"anchor on a mapping", "a: &x\n  b: 1", syntax("YAML anchors are not allowed", 3, 1, 4)},
      {"anchor after a comment holding an ampersand", "a: # one & two\n  &x 1",
       syntax("YAML anchors are not allowed", 17, 2, 3)},
      {"alias", "a: *x", syntax("YAML aliases are not allowed", 3, 1, 4)},
      // Inputs are keyed by name, so one name is never declared twice.
      {"an input declared twice", "input:\n  DM: {path: a}\n  DM: {path: b}",
       syntax("found duplicate key 'DM'", 25, 3, 3)},
      {"explicit tag", "a: !!str 1", syntax("explicit YAML tags are not allowed", 3, 1, 4)},
      {"local tag on a sequence", "- !t [1]",
       syntax("explicit YAML tags are not allowed", 2, 1, 3)},
      {"second document", "---\na: 1\n---\nb: 2",
       syntax("expected a single document in the stream", 9, 3, 1)},
      {"second document after an end marker", "a: 1\n...\n---\nb: 2",
       syntax("expected a single document in the stream", 9, 3, 1)},
      {"merge key", "a: 1\n<<: {b: 2}", syntax("YAML merge keys are not allowed", 5, 2, 1)},
      {"merge key before an earlier duplicate of the same mapping", "a: 1\na: 2\n<<: x",
       syntax("YAML merge keys are not allowed", 10, 3, 1)},
      {"duplicate nearer the root before a deeper merge key", "a:\n  <<: x\nb: 1\nb: 2",
       syntax("found duplicate key 'b'", 16, 4, 1)},
      {"sequence as key", "? [a]\n: 1", syntax("a mapping key must be a scalar", 2, 1, 3)},
      {"flow mapping as key", "{? {a: 1}: 2}", syntax("a mapping key must be a scalar", 3, 1, 4)},
      {"duplicate key", "a: 1\na: 2", syntax("found duplicate key 'a'", 5, 2, 1)},
      {"true collides with 1", "1: x\ntrue: y", syntax("found duplicate key 'True'", 5, 2, 1)},
      {"1.0 collides with 1", "{1: x, 1.0: y}", syntax("found duplicate key '1.0'", 7, 1, 8)},
      {"-0.0 collides with false", "false: x\n-0.0: y",
       syntax("found duplicate key '-0.0'", 9, 2, 1)},
      {"empty key collides with null", "? \n: 1\n~: 2",
       syntax("found duplicate key 'None'", 7, 3, 1)},
      {"duplicate key text is escaped", "\"caf\\u00e9\\t\": 1\n\"caf\\xe9\\t\": 2",
       syntax("found duplicate key 'caf\\xe9\\t'", 17, 2, 1)},
      {"surrogate escapes under a key", "a: \"\\uD83D\\uDE00\"", surrogates({{"$.a", 0, 0xD83D}})},
      {"surrogate escape in the second item", "- x\n- \"ab\\uDC00\"",
       surrogates({{"$[1]", 2, 0xDC00}})},
      {"surrogate escape in a key", "\"\\uD800\": 1", surrogates({{"$.<key>", 0, 0xD800}})},
      {"surrogate escapes in walk order", "b:\n  - \"\\U0000DBFF\"\n\"k\\uDFFF\": \"\\uD800\"",
       surrogates({{"$.b[0]", 0, 0xDBFF}, {"$.<key>", 1, 0xDFFF}, {"$.k\\udfff", 0, 0xD800}})},
      {"escape beyond Unicode", "a: \"\\U00110000\"",
       syntax("while parsing a quoted scalar, found invalid Unicode character escape code", 3, 1,
              4)},
      {"earlier failure wins over a later surrogate", "a: [1\nb: \"\\uD83D\"",
       syntax("while parsing a flow sequence, did not find expected ',' or ']'", 7, 2, 2)},
      {"control character", "a: \x01", syntax("control characters are not allowed", 3, 1, 4)},
      // At the end of the text the position follows its offset.
      {"unclosed flow sequence", "[",
       syntax("while parsing a flow node, did not find expected node content", 1, 1, 2)},
      {"unclosed flow sequence after a line feed", "a: [1,\n",
       syntax("while parsing a flow node, did not find expected node content", 7, 2, 1)},
      {"unclosed flow mapping after a carriage return", "a:\r  {b: 1",
       syntax("while parsing a flow mapping, did not find expected ',' or '}'", 10, 2, 8)},
      {"tab as indentation", "a:\n\tb: 1",
       syntax("while scanning for the next token, found character that cannot start any token", 3,
              2, 1)},
      // The node one level too deep is where the refusal stands.
      {"65 nested collections", nested_sequences(65, ""),
       limit("yaml_depth", 64, 65, YamlPosition{64, 1, 65})},
      {"a scalar inside 64 nested collections", nested_sequences(64, "1"),
       limit("yaml_depth", 64, 65, YamlPosition{64, 1, 65})},
      {"text over the byte budget", std::string(8'388'609, ' '),
       limit("spec_bytes", 8'388'608, 8'388'609)},
  };
  for (const RefusalCase& refusal : cases) {
    SCOPED_TRACE(refusal.what);
    auto decoded = decode_yaml_document(refusal.text);
    // This stops the whole test at the first text that is admitted, because reading error() from a
    // successful result would be invalid. The cases after it are then not run.
    ASSERT_FALSE(decoded.has_value());
    // The comparison takes in the kind of failure, its words and its position together, so
    // rewording a message in the decoder means changing the table too.
    EXPECT_EQ(decoded.error(), refusal.expected)
        << failure_text(decoded.error()) << " != " << failure_text(refusal.expected);
  }
}

TEST(YamlRefusals, DepthLimitCountsTheRootAsLevelOne) {
  // 63 collections around a scalar (depth 64) and 64 empty nested
  // collections are the deepest admitted trees.
  EXPECT_TRUE(decode_yaml_document(nested_sequences(63, "1")).has_value());
  // Sixty-four brackets pass here while sixty-four brackets around a scalar are refused in the
  // table above: the scalar itself would be level 65.
  EXPECT_TRUE(decode_yaml_document(nested_sequences(64, "")).has_value());
  std::string block;
  // Levels 0 to 62 write 63 lines, each indented two spaces further than the one before, so that
  // every "k:" opens a mapping inside the previous one.
  for (int level = 0; level < 63; ++level) block += std::string(level * 2, ' ') + "k:\n";
  // The last line is the 64th mapping. Its 126 spaces put the key at column 127, and "k: 1\n" is
  // five bytes long, which is why the expected offset is the size of the block less 5.
  block += std::string(63 * 2, ' ') + "k: 1\n";
  auto deep = decode_yaml_document(block);
  ASSERT_FALSE(deep.has_value());
  // The key of the 64th mapping, on the last line, is the 65th level.
  EXPECT_EQ(deep.error(), limit("yaml_depth", 64, 65, YamlPosition{block.size() - 5, 64, 127}));
}

TEST(YamlRefusals, ByteBudgetAdmitsExactlyEightMebibytes) {
  std::string text(8'388'608, ' ');
  // Four bytes replace four bytes, so the text stays at exactly 8,388,608. One byte more is the
  // refused case in the table.
  text.replace(0, 4, "a: 1");
  auto decoded = decode_yaml_document(text);
  ASSERT_TRUE(decoded.has_value()) << failure_text(decoded.error());
  // The three nodes are the mapping, its key and its value, so the millions of trailing spaces
  // have added nothing to the tree.
  EXPECT_EQ(decoded->document.nodes().size(), 3u);
}

}  // namespace
}  // namespace quelt
