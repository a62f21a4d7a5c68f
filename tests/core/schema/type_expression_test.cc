/*
 * Pins how a type text such as list[str] becomes a flat array of nodes, how white space is trimmed
 * and how names are looked up in the schema's tables. The success cases fix what readers of a
 * parsed expression rely on: children stand before their parent, the root is the last node, and
 * spans run parallel to nodes. The failure cases compare whole error values, kind and number
 * together. Resolution builds on parsing, so a parse error comes through it unchanged, while a
 * name table that contradicts itself throws instead of returning an error.
 */
#include "core/schema/type_expression.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/internal_error.h"

namespace quelt {
namespace {

TypeExpressionError unexpected_at(std::size_t offset) {
  return {TypeExpressionErrorKind::UnexpectedInput, offset};
}

TEST(TypeExpression, ParsesNamesListsAndDicts) {
  struct Case {
    std::string text;
    std::string root_text;
    // Position in the TypeNode variant: 0 is a name, 1 a list, 2 a dict. A bare "list" or "dict"
    // without brackets counts as a name, hence 0.
    std::size_t root_kind;
    std::size_t node_count;
  };
  const std::vector<Case> cases = {
      {"str", "str", 0, 1},
      {" str ", "str", 0, 1},
      {"list", "list", 0, 1},
      {"dict", "dict", 0, 1},
      {"list[str]", "list[str]", 1, 2},
      {"list[ str ]", "list[ str ]", 1, 2},
      {"dict[identifier, dataset_source]", "dict[identifier, dataset_source]", 2, 3},
      {"dict[ str , substitute_value ]", "dict[ str , substitute_value ]", 2, 3},
      {"\tlist[dict[_a1,list[B]]]\n", "list[dict[_a1,list[B]]]", 1, 5},
      {"str\x1C", "str", 0, 1},
      {"str\xE3\x80\x80", "str", 0, 1},      // U+3000
      {"\xC2\x85str\xC2\xA0", "str", 0, 1},  // U+0085, U+00A0
      {"list[\xE2\x80\xA8str\xE2\x80\x8A]", "list[\xE2\x80\xA8str\xE2\x80\x8A]", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_type_expression(c.text);
    ASSERT_TRUE(parsed.has_value());
    // The text is kept with its outer white space, unlike the root's text below: " str " stays as
    // given while its root reads "str".
    EXPECT_EQ(parsed->text(), c.text);
    EXPECT_EQ(parsed->nodes().size(), c.node_count);
    EXPECT_EQ(parsed->spans().size(), c.node_count);
    // Holds because a parent is stored after its children, so the outermost node comes last.
    EXPECT_EQ(parsed->root(), c.node_count - 1);
    EXPECT_EQ(parsed->root_node().index(), c.root_kind);
    EXPECT_EQ(type_node_text(*parsed, parsed->root()), c.root_text);
  }
}

TEST(TypeExpression, NodesFollowTheirChildren) {
  auto parsed = parse_type_expression("dict[ identifier , list[column_type] ]");
  ASSERT_TRUE(parsed.has_value());
  // Name nodes hold half-open byte ranges, list and dict nodes the positions of their children.
  // "identifier" starts at byte 6 and has 10 letters, so it ends at 16; the dict's {0, 2} points
  // to that name and to the list at position 2.
  const std::vector<TypeNode> expected = {TypeNameNode{6, 16}, TypeNameNode{24, 35},
                                          TypeListNode{1}, TypeDictNode{0, 2}};
  EXPECT_EQ(parsed->nodes(), expected);
  // Spans cover a node from its first byte to just past its closing bracket: the list runs from 19
  // to 36, inside the dict's 0 to 38.
  const std::vector<TypeSpan> spans = {{6, 16}, {24, 35}, {19, 36}, {0, 38}};
  EXPECT_EQ(parsed->spans(), spans);
  EXPECT_EQ(type_node_text(*parsed, 2), "list[column_type]");
  // There are four nodes, so 4 is the first position past the end and yields no text.
  EXPECT_EQ(type_node_text(*parsed, 4), std::nullopt);
  EXPECT_EQ(type_name_node_text(*parsed, parsed->nodes()[1]), "column_type");
  EXPECT_EQ(type_name_node_text(*parsed, parsed->nodes()[2]), std::nullopt);

  // The entry put in beforehand shows that names are appended in source order and that the vector
  // is not cleared.
  std::vector<std::string> names = {"kept"};
  collect_type_names(*parsed, names);
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "identifier", "column_type"}));

  auto list = parse_type_expression("list[str]");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->root(), 1u);
  EXPECT_EQ(list->root_node(), TypeNode(TypeListNode{0}));
}

TEST(TypeExpression, RefusesWithTheOffendingOffset) {
  struct Case {
    std::string text;
    // Byte offset where parsing could not go on. It counts from the start of the untrimmed text,
    // so three blanks give 3.
    std::size_t offset;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"   ", 3},
      {"1abc", 0},
      {"list [str]", 5},  // the bracket after the space is trailing input
      {"lists[str]", 5},
      {"tuple[str]", 5},
      {"x[str]", 1},
      {"list[str", 8},  // the end, where "]" was expected
      {"list[str ", 9},
      {"dict[str]", 8},  // where "," was expected
      {"dict[str,]", 9},
      {"dict[str, int", 13},
      {"list[]", 5},
      {"str extra", 4},
      {"str\xE2\x80\x8B", 3},  // U+200B is not whitespace
      {"str\xC2", 3},          // a cut-off sequence is not whitespace
      {"list[str]]", 9},
      {"-str", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_type_expression(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), unexpected_at(c.offset));
  }
}

// A depth of 2 gives "list[list[str]]". The result parses to depth + 1 nodes, since the innermost
// name is a node too.
std::string nested_lists(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "list[";
  text += "str";
  text.append(depth, ']');
  return text;
}

TEST(TypeExpression, NestingStopsAtTheLimit) {
  // 127 lists around one name make 128 levels, the deepest nesting accepted; one more list is
  // refused.
  auto deepest = parse_type_expression(nested_lists(127));
  ASSERT_TRUE(deepest.has_value());
  EXPECT_EQ(deepest->nodes().size(), 128u);

  auto too_deep = parse_type_expression(nested_lists(128));
  ASSERT_FALSE(too_deep.has_value());
  // For this kind the number is 128 and not a place in the text: the innermost name would start at
  // byte 640.
  EXPECT_EQ(too_deep.error(), (TypeExpressionError{TypeExpressionErrorKind::NestedTooDeeply, 128}));

  // The depth refusal of an inner node comes back unchanged through a dict.
  auto in_dict = parse_type_expression("dict[str, " + nested_lists(127) + "]");
  // The same 127 lists parse on their own; the dict around them adds the level that is too many.
  ASSERT_FALSE(in_dict.has_value());
  EXPECT_EQ(in_dict.error().kind, TypeExpressionErrorKind::NestedTooDeeply);
}

// Inner white space stays, as in "a b.", and a text of nothing but white space becomes empty.
TEST(TypeExpression, TrimsUnicodeWhiteSpaceAtBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"str", "str"},
      {" \t str\n", "str"},
      {"\x1c str \x1f", "str"},
      {"\xc2\xa0str\xe3\x80\x80", "str"},  // no-break space, ideographic space
      {"\xe3\x80\x80 a b.", "a b."},
      {"str\xc3\xa9", "str\xc3\xa9"},  // a letter, not whitespace
      {"str\xc2", "str\xc2"},          // a cut sequence stays
      {" \xc2\x85 ", ""},
      {"", ""},
  };
  for (const auto& [text, trimmed] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(trim_type_white_space(text), trimmed);
  }
}

TEST(TypeExpression, ResolvesAgainstTheBundleNames) {
  const SchemaNameIndex named_types = {{"identifier", 0}, {"dataset_source", 1}};
  const SchemaNameIndex classes = {{"root_class", 0}};
  // The number after each index is the size of the table its positions point into: positions 0 and
  // 1 fit the 2 named types.
  const SchemaNameTables tables{named_types, 2, classes, 1};

  // None of these names is in the tables, yet they resolve, also as the item of a list.
  const std::vector<std::string> builtins = {"str", "list[int]", "dict", "null", "bool", "float"};
  auto resolved = resolve_type_expressions(tables, builtins);
  ASSERT_TRUE(resolved.has_value());
  ASSERT_EQ(resolved->size(), builtins.size());
  EXPECT_EQ((*resolved)[1].text(), "list[int]");

  const std::vector<std::string> defined = {"dict[identifier, dataset_source]", "root_class"};
  EXPECT_TRUE(resolve_type_expressions(tables, defined).has_value());

  const std::vector<std::string> unknown = {"str", "list[x]"};
  auto refused = resolve_type_expressions(tables, unknown);
  ASSERT_FALSE(refused.has_value());
  // The number stays 0 for an unknown name: it is neither the position of the failing text, 1, nor
  // the offset of x in it, 5.
  EXPECT_EQ(refused.error(), (TypeExpressionError{TypeExpressionErrorKind::UnknownTypeName, 0}));

  // Names compare byte for byte.
  const std::vector<std::string> cased = {"Identifier"};
  EXPECT_FALSE(resolve_type_expressions(tables, cased).has_value());

  // A parse failure ends resolution with that failure.
  const std::vector<std::string> broken = {"str", "list[str"};
  auto parse_failure = resolve_type_expressions(tables, broken);
  ASSERT_FALSE(parse_failure.has_value());
  // The offset counts within the failing text alone: "list[str" ends at byte 8.
  EXPECT_EQ(parse_failure.error(), unexpected_at(8));
}

TEST(TypeExpression, ResolvingThroughADanglingIndexIsAnInternalError) {
  // Position 3 lies outside a table of one entry. That is a contradiction in the tables and not in
  // the type text, so it surfaces as an exception.
  const SchemaNameIndex named_types = {{"identifier", 3}};
  const SchemaNameIndex classes;
  const SchemaNameTables tables{named_types, 1, classes, 0};
  const std::vector<std::string> texts = {"identifier"};
  EXPECT_THROW((void)resolve_type_expressions(tables, texts), InternalError);
}

}  // namespace
}  // namespace quelt
