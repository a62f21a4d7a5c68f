// Decoding admitted documents: scalar typing, node order and positions.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "adapters/yaml_decode/plain_scalar.h"
#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "adapters/yaml_decode/yaml_reader.h"
#include "core/document/path_render.h"
#include "core/limit_exceeded.h"
#include "support/failure_text.h"

namespace quelt {
namespace {

// The node in literal notation, with its kind, so that 1 and 1.0 and '1'
// differ.
std::string typed_literal(const DocumentNode& node) {
  std::string out;
  // Only numbers need a prefix, since a text is rendered in quotes and null and the booleans have
  // words of their own.
  switch (node.kind()) {
    case DocumentNodeKind::Integer:
      out = "int ";
      break;
    case DocumentNodeKind::Float:
      out = "float ";
      break;
    default:
      break;
  }
  // A scalar has no children, so a span of this one node, with index 0 as the root, is a whole
  // tree to the renderer.
  EXPECT_TRUE(render_node_literal(out, std::span(&node, 1), 0, true, 0).has_value());
  return out;
}

TEST(PlainScalar, ResolvesByFixedRules) {
  // The edges of each rule: null and the booleans are known in lower case, capitalized or upper
  // case, but not as "nULL". Infinities, NaN and numbers too large for a double become None, while
  // too small ones become a zero that keeps its sign. Leading zeros do not mean octal, so "007" is
  // 7. The prefixes 0x and 0o must be lower case and unsigned, and whatever fits no rule stays
  // text.
  const struct {
    const char* text;
    const char* typed;
  } cases[] = {
      {"", "None"},
      {"~", "None"},
      {"null", "None"},
      {"NULL", "None"},
      {"nULL", "'nULL'"},
      {"true", "True"},
      {"True", "True"},
      {"FALSE", "False"},
      {"yes", "'yes'"},
      {"off", "'off'"},
      {".inf", "None"},
      {"-.Inf", "None"},
      {".NaN", "None"},
      {"1e400", "None"},
      {"-1e400", "None"},
      {"1e-400", "float 0.0"},
      {"-1e-400", "float -0.0"},
      {"0", "int 0"},
      {"-0", "int 0"},
      {"+000", "int 0"},
      {"007", "int 7"},
      {"-007", "int -7"},
      {"+12", "int 12"},
      {"123456789012345678901234567890", "int 123456789012345678901234567890"},
      {"0x1f", "int 31"},
      {"0xFFFFFFFFFFFFFFFFFFFF", "int 1208925819614629174706175"},
      {"0o17", "int 15"},
      {"0X1F", "'0X1F'"},
      {"-0x1F", "'-0x1F'"},
      {"0o8", "'0o8'"},
      {"0x", "'0x'"},
      {"1_000", "'1_000'"},
      {"1,000", "'1,000'"},
      {"01.50", "float 1.5"},
      {"1.", "float 1.0"},
      {".5", "float 0.5"},
      {"1.e5", "float 100000.0"},
      {"-.5E-3", "float -0.0005"},
      {"+2e2", "float 200.0"},
      {"1e", "'1e'"},
      {"e5", "'e5'"},
      {".", "'.'"},
      {"+", "'+'"},
      {"-", "'-'"},
      {"1.2.3", "'1.2.3'"},
      {"<<", "'<<'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<DocumentNode> node = resolve_plain_scalar(c.text);
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(typed_literal(*node), c.typed);
  }
}

TEST(PlainScalar, LongHexadecimalIntegerConvertsQuickly) {
  // A megabyte of hexadecimal digits; the conversion must not be quadratic.
  std::string text = "0x1" + std::string(1'000'000, '0');
  // The digit 1 followed by 1,000,000 zeros in base 16 is 16^1000000, so both the length and the
  // leading digits of the decimal text are known.
  std::optional<DocumentNode> node = resolve_plain_scalar(text);
  ASSERT_TRUE(node.has_value());
  ASSERT_EQ(node->kind(), DocumentNodeKind::Integer);
  EXPECT_EQ(node->integer_text().size(), 1'204'120u);  // 16^1000000 has that many digits
  EXPECT_TRUE(node->integer_text().starts_with("96085073077698"));
}

DecodedYamlDocument decode(std::string_view text) {
  auto decoded = decode_yaml_document(text);
  // The failure text is built only when the expectation fails, so error() is not called on a
  // decoded document.
  EXPECT_TRUE(decoded.has_value()) << failure_text(decoded.error());
  return std::move(*decoded);
}

std::string root_literal(const DecodedYamlDocument& decoded) {
  std::string out;
  // Renders the tree from its root over the document's whole node list, as a container refers to
  // children stored elsewhere in that list.
  EXPECT_TRUE(render_node_literal(out, decoded.document.nodes(), decoded.document.root(), true, 0)
                  .has_value());
  return out;
}

TEST(YamlDecoder, DocumentsDecodeToTheirTrees) {
  // Quoted and block scalars stay text even when they look like a number or a boolean, so the keys
  // 1 and '1' are different. "<<" is an ordinary text as key and as value; nothing is merged. In
  // the literal, the private-use character U+E000 is escaped while the printable é is kept.
  const struct {
    const char* text;
    const char* literal;
  } cases[] = {
      {"", "None"},
      {"# only a comment\n", "None"},
      {"---\n", "None"},
      {"a: 1\nb: [x, 'y', \"z\"]\nc: {d: ~}", "{'a': 1, 'b': ['x', 'y', 'z'], 'c': {'d': None}}"},
      {"q: '123'\nr: \"true\"\ns: |\n  12\n", "{'q': '123', 'r': 'true', 's': '12\\n'}"},
      {"1: a\n'1': b", "{1: 'a', '1': 'b'}"},
      {"'<<': a\nb: <<", "{'<<': 'a', 'b': '<<'}"},
      {"0.5: a\n0.25: b", "{0.5: 'a', 0.25: 'b'}"},
      {"a: \"\\uE000 caf\\u00e9\"", "{'a': '\\ue000 café'}"},
      {"- >\n  folded\n  text\n- x", "['folded text\\n', 'x']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(root_literal(decode(c.text)), c.literal);
  }
}

TEST(YamlDecoder, NodesFollowTheirChildrenAndCarryTheirStartPositions) {
  const DecodedYamlDocument decoded = decode("a: 1\nbb:\n  - x\n  - [y]\n");
  // Post-order: a, 1, bb, x, y, [y], the sequence, the root mapping.
  const std::vector<YamlPosition> expected{
      {0, 1, 1}, {3, 1, 4}, {5, 2, 1}, {13, 3, 5}, {20, 4, 6}, {19, 4, 5}, {11, 3, 3}, {0, 1, 1},
  };
  EXPECT_EQ(decoded.positions, expected);
  ASSERT_EQ(decoded.document.nodes().size(), expected.size());
  // Children come before their parent, so the root is the last node.
  EXPECT_EQ(decoded.document.root(), expected.size() - 1);
  EXPECT_EQ(decoded.document.node(2).text_value(), "bb");
  EXPECT_EQ(decoded.document.node(5).kind(), DocumentNodeKind::Sequence);
}

TEST(YamlDecoder, PositionsAtTheEndOfTheTextFollowTheirOffset) {
  // The empty value of the last key lies at the end of the text.
  EXPECT_EQ(decode("a:").positions, (std::vector<YamlPosition>{{0, 1, 1}, {2, 1, 3}, {0, 1, 1}}));
  EXPECT_EQ(decode("a: 1\r\nb:").positions[3], (YamlPosition{8, 2, 3}));
  // So does the end of the stream.
  const struct {
    std::string_view text;
    YamlPosition end;
  } cases[] = {{"a: 1", {4, 1, 5}}, {"a: [1]\n  ", {9, 2, 3}}, {"a:\r\n  - b", {9, 2, 6}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto events = parse_yaml_text(c.text);
    ASSERT_TRUE(events.has_value()) << failure_text(events.error());
    EXPECT_EQ(events->back().kind, YamlEventKind::StreamEnd);
    EXPECT_EQ(events->back().start, c.end);
    EXPECT_EQ(events->back().end, c.end);
  }
}

TEST(YamlReader, SurrogateEscapesArriveAsCodePoints) {
  auto events = parse_yaml_text("a: \"x\\uD83D\\uDE00\"\nb: \"\\uE000\"\nc: '\\uD800'");
  ASSERT_TRUE(events.has_value()) << failure_text(events.error());
  std::vector<const YamlEvent*> values;
  // Keys and values both arrive as scalars, so the values are at the odd indices. The pointers
  // refer into events, which must outlive them.
  for (const YamlEvent& event : *events) {
    if (event.kind == YamlEventKind::Scalar) values.push_back(&event);
  }
  ASSERT_EQ(values.size(), 6u);
  // A surrogate, even one of a valid pair, moves the whole scalar into code_points and leaves
  // value empty. The pair stays two units and is not joined into U+1F600.
  EXPECT_EQ(values[1]->code_points, (std::u32string{U'x', 0xD83D, 0xDE00}));
  EXPECT_TRUE(values[1]->value.empty());
  // U+E000 is the first code point after the surrogate range, so this scalar keeps the ordinary
  // form.
  EXPECT_FALSE(values[3]->code_points);
  EXPECT_EQ(values[3]->value, "\xee\x80\x80");  // U+E000 stays text
  EXPECT_EQ(values[5]->value, "\\uD800");       // no escapes in single quotes
}

TEST(YamlReader, ACopiedEventKeepsItsCodePointsAfterTheReading) {
  std::optional<YamlEvent> copy;
  YamlEvent plain;
  {
    // The reading is destroyed at the end of this block, so the copy has to own its code points to
    // be compared afterwards.
    auto events = parse_yaml_text("- \"x\\uD83D\"\n- y\n");
    ASSERT_TRUE(events.has_value()) << failure_text(events.error());
    for (const YamlEvent& event : *events) {
      if (event.kind != YamlEventKind::Scalar) continue;
      if (event.code_points) copy = event;
      else plain = event;
    }
  }
  ASSERT_TRUE(copy && copy->code_points);
  EXPECT_EQ(copy->code_points, (std::u32string{U'x', 0xD83D}));
  // Starts from an event without code points, so the assignment has to create them, where the copy
  // above was constructed with them.
  YamlEvent assigned = plain;
  assigned = *copy;
  EXPECT_EQ(assigned, *copy);
  plain.code_points = std::u32string{U'x', 0xD83E};
  plain.value = copy->value;
  plain.start = copy->start;
  plain.end = copy->end;
  plain.style = copy->style;
  EXPECT_NE(plain, *copy);  // the same fields but other code points
}

TEST(YamlReader, AReadingIntoAnEarlierReadingsMemoryGivesTheSameEvents) {
  std::string many;
  for (int item = 0; item < 2'000; ++item) many += "- {k: v" + std::to_string(item) + "}\n";
  // The last text is short and has more events than the room the first
  // one's reading keeps, so the kept block grows.
  const struct {
    // The pairs go from a small reading to a large one, from large to small, where nothing of the
    // earlier events may show through, and between two short ones.
    std::string earlier;
    std::string text;
  } cases[] = {{"a: 1", many}, {many, "b: 'two'\nc: [3, \"x\"]"}, {"a: 1", "[a, b]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    auto earlier = parse_yaml_text(c.earlier);
    ASSERT_TRUE(earlier.has_value()) << failure_text(earlier.error());
    // Hands the earlier reading over by move so its memory can be reused; earlier is not read
    // again. The second reading starts from nothing and serves as the reference.
    auto recycled = parse_yaml_text(c.text, kSpecBytesLimit, *std::move(earlier));
    auto fresh = parse_yaml_text(c.text);
    ASSERT_TRUE(recycled.has_value()) << failure_text(recycled.error());
    ASSERT_TRUE(fresh.has_value()) << failure_text(fresh.error());
    ASSERT_EQ(recycled->size(), fresh->size());
    for (std::size_t at = 0; at < fresh->size(); ++at) {
      EXPECT_EQ((*recycled)[at], (*fresh)[at]) << at;
    }
    EXPECT_EQ(recycled->value_bytes(), fresh->value_bytes());
  }
}

// Keeps a copy of every event handed over, its value copied too: the
// value the reader hands views the parser's memory only for the call.
class CopiedEvents final : public YamlEventSink {
 public:
  // Both lists grow by one in each call, so values[i] always belongs to events[i].
  void take(const YamlEvent& event) override {
    events.push_back(event);
    values.emplace_back(event.value);
  }
  std::vector<YamlEvent> events;
  std::vector<std::string> values;
};

TEST(YamlReader, EventsHandedOverAsReadAreTheEventsAReadingKeeps) {
  // Plain, escaped-surrogate (read whole first), refused after some events,
  // and broken texts.
  const std::string cases[] = {
      "a: 1\nb: [x, 'y', \"z\\L\"]\nc: |\n  block\n",
      "- \"x\\uD83D\"\n- y\n",
      "a: 1\nb: &anchor 2\n",
      "a: [1, 2\nb: 3\n",
      "",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    CopiedEvents handed;
    // Returns a failure, or nothing on success, the reverse of parse_yaml_text, which holds a
    // value on success. Hence the negation in the comparison below.
    const std::optional<YamlDecodeFailure> failure = read_yaml_text(text, kSpecBytesLimit, handed);
    auto kept = parse_yaml_text(text);
    ASSERT_EQ(failure.has_value(), !kept.has_value());
    if (failure) {
      // A refused text must fail in the same way on both paths. Events handed over before the
      // failure are not compared, as parse_yaml_text returns none.
      EXPECT_EQ(*failure, kept.error());
      continue;
    }
    ASSERT_EQ(handed.events.size(), kept->size());
    for (std::size_t at = 0; at < kept->size(); ++at) {
      // The value in the stored event was valid only during the call, so it is replaced by the
      // copied text before comparing.
      YamlEvent event = handed.events[at];
      event.value = handed.values[at];
      EXPECT_EQ(event, (*kept)[at]) << at;
    }
  }
}

TEST(YamlReader, ManySurrogateScalarsAreReadInLinearTime) {
  // Each such scalar stops the parser; the reader must not re-read the whole
  // text once per scalar.
  std::string text;
  for (int item = 0; item < 20'000; ++item) text += "- \"\\uD800\"\n";
  // Both lines hold what looks like a surrogate escape in double quotes, but inside a
  // single-quoted and a block scalar, where it is plain text. They must not be taken for scalars
  // to read as code points.
  text += "- '\\uDC00 \"\\uD801'\n- |\n  \"\\uD802\"\n";
  auto events = parse_yaml_text(text);
  ASSERT_TRUE(events.has_value()) << failure_text(events.error());
  std::size_t code_point_values = 0;
  for (const YamlEvent& event : *events) {
    if (event.code_points) ++code_point_values;
  }
  EXPECT_EQ(code_point_values, 20'000u);
  // The stream ends with these two scalars and then the ends of the sequence, the document and the
  // stream, so they are fifth and fourth from the end.
  EXPECT_EQ((*events)[events->size() - 5].value, "\\uDC00 \"\\uD801");
  EXPECT_EQ((*events)[events->size() - 4].value, "\"\\uD802\"\n");
}

TEST(YamlDecoder, RenderedKeyTextsEscapeOutsidePrintableAscii) {
  // A key text has no quotes, so the apostrophe stays as it is while the backslash is doubled. The
  // escape grows with the code point: é is \xe9, U+65E5 takes four digits and U+1F600 eight.
  const struct {
    DocumentNode key;
    const char* text;
  } cases[] = {
      {DocumentNode::null(), "None"},
      {DocumentNode::boolean(false), "False"},
      {DocumentNode::integer("-12"), "-12"},
      {DocumentNode::floating(1e16), "1e+16"},
      {DocumentNode::text("it's\\ \t\x7f\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"),
       "it's\\\\ \\t\\x7f\\xe9\\u65e5\\U0001f600"},
  };
  for (const auto& c : cases) {
    auto text = render_yaml_key_text(c.key);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.text);
  }
  // A container has no key text, not even an empty sequence.
  EXPECT_FALSE(render_yaml_key_text(DocumentNode::sequence({})).has_value());
}

}  // namespace
}  // namespace quelt
