// The literal notation of document values in messages.
#include <gtest/gtest.h>

#include <string>

#include "core/document/document_node.h"
#include "core/document/path_render.h"

namespace quelt {
namespace {

// Renders the last node as the root, starting at nesting level 0. The nodes are not admitted
// first, so a test must order them itself and supply at least one.
std::string literal(const std::vector<DocumentNode>& nodes, bool quote = true) {
  std::string out;
  EXPECT_TRUE(render_node_literal(out, nodes, nodes.size() - 1, quote, 0).has_value());
  return out;
}

TEST(LiteralRendering, ScalarsAndCollections) {
  EXPECT_EQ(literal({DocumentNode::null()}), "None");
  EXPECT_EQ(literal({DocumentNode::boolean(true)}), "True");
  EXPECT_EQ(literal({DocumentNode::integer("-12")}), "-12");
  EXPECT_EQ(literal({DocumentNode::floating(2.0)}), "2.0");
  EXPECT_EQ(literal({DocumentNode::integer("1"), DocumentNode::text("a"),
                     DocumentNode::sequence({0, 1})}),
            "[1, 'a']");
  EXPECT_EQ(
      literal({DocumentNode::text("a"), DocumentNode::null(), DocumentNode::mapping({{0, 1}})}),
      "{'a': None}");
  EXPECT_EQ(literal({DocumentNode::sequence({})}), "[]");
  EXPECT_EQ(literal({DocumentNode::mapping({})}), "{}");
  // Turning quotes off affects a text that is the whole value. Texts inside a collection keep
  // their quotes, as the next two checks show for items, keys and values.
  EXPECT_EQ(literal({DocumentNode::text("a")}, false), "a");
  EXPECT_EQ(literal({DocumentNode::text("a"), DocumentNode::sequence({0})}, false), "['a']");
  EXPECT_EQ(
      literal({DocumentNode::text("k"), DocumentNode::text("v"), DocumentNode::mapping({{0, 1}})},
              false),
      "{'k': 'v'}");
}

// Digits are the fewest that read back as the same double. Exponent form begins at 1e16 and below
// 0.0001, with at least two exponent digits, and a whole number in plain form keeps ".0" to stay
// distinct from an integer.
TEST(LiteralRendering, FloatsTakeTheirShortestForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123.456, "123.456"},
      {-1.5e-07, "-1.5e-07"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {1.5, "1.5"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {1234567890123456.8, "1234567890123456.8"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_float_literal(c.value), c.text) << c.text;
}

// Single quotes are the default, and double quotes are taken when the text has a single quote but
// no double one. With both present, single quotes return and the inner ones are escaped. Escapes
// grow with the code point: two, four or eight hex digits.
TEST(LiteralRendering, TextsChooseTheirQuoteAndEscape) {
  const struct {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"abc", "'abc'"},
      {"", "''"},
      {"it's", "\"it's\""},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"say \"x\"", "'say \"x\"'"},
      {"a\tb\nc\rd\\", "'a\\tb\\nc\\rd\\\\'"},
      {"\x0b\x7f\xc2\xa0\xc2\xad", "'\\x0b\\x7f\\xa0\\xad'"},
      {"\xe2\x80\x8b", "'\\u200b'"},
      {"\xf3\xb0\x80\x80", "'\\U000f0000'"},
      {"\xc3\xa9\xe6\x97\xa5", "'\xc3\xa9\xe6\x97\xa5'"},
      {"\xcd\xb8", "'\\u0378'"},                   // unassigned
      {"\xf0\xb2\x8e\xb0", "'\xf0\xb2\x8e\xb0'"},  // U+323B0, assigned after Unicode 16
      {"\xf0\xbd\x80\x80", "'\xf0\xbd\x80\x80'"},  // U+3D000
      {"\xff", "'\\xff'"},                         // not UTF-8
  };
  for (const auto& c : cases) {
    std::string out;
    render_quoted_text(out, c.text);
    EXPECT_EQ(out, c.quoted) << c.text;
  }
}

TEST(LiteralRendering, NestingBeyondTheLimitFails) {
  // A self-referencing sequence cannot be admitted, but rendering must still
  // stop at its nesting limit.
  std::vector<DocumentNode> nodes{DocumentNode::sequence({0})};
  std::string out;
  auto rendered = render_node_literal(out, nodes, 0, true, 0);
  ASSERT_FALSE(rendered.has_value());
  EXPECT_EQ(rendered.error().limit, 128u);
  // Levels 0 to 128 each write their bracket before level 129 is refused, which makes 129. A
  // failed rendering leaves its partial text in the output.
  EXPECT_EQ(out, std::string(129, '['));

  std::vector<DocumentNode> chain{DocumentNode::null()};
  // The null inside 128 sequences sits at level 128, the deepest one allowed.
  for (int level = 0; level < 128; ++level)
    chain.push_back(DocumentNode::sequence({chain.size() - 1}));
  // Rendering appends, so the brackets left by the failure have to go first.
  out.clear();
  EXPECT_TRUE(render_node_literal(out, chain, chain.size() - 1, true, 0).has_value());
}

TEST(LiteralRendering, RemoveDots) { EXPECT_EQ(remove_dots("1.2.3."), "123"); }

}  // namespace
}  // namespace quelt
