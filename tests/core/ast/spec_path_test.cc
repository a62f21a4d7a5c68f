/*
 * Checks the arena that stores spec paths as parent-linked segments, and the text form those paths
 * are rendered to and parsed from. Pushing a segment returns an id, which serves as the parent of
 * the next push, and rendering walks back from an id to the root. Parsing covers less than
 * rendering: it reads paths made of named keys and refuses positions such as [0] and the bare
 * root. The helpers at the end work on the parsed key lists.
 */
#include "core/ast/spec_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/internal_error.h"

namespace quelt {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;
using ::testing::ThrowsMessage;

// Pushes a chain of keys below the root and renders its last segment.
std::string render_chain(std::initializer_list<SpecPathKey> keys) {
  SpecPathArena arena;
  SpecPathId id = kSpecPathRoot;
  // Each returned id becomes the parent of the next key. With no keys the id stays at the root,
  // which renders as "$".
  for (const SpecPathKey& key : keys) id = push_spec_path_segment(arena, id, key);
  return render_spec_path(arena, id);
}

TEST(SpecPathArena, StartsWithRootAndGivesIdsInPushOrder) {
  SpecPathArena arena;
  // The root already takes one place, so an id equals the arena's size just before its push: the
  // first pushed segment gets 1.
  EXPECT_EQ(arena.size(), 1u);
  EXPECT_EQ(spec_path_parent(arena, kSpecPathRoot), std::nullopt);
  EXPECT_EQ(spec_path_segment_key(arena, kSpecPathRoot), SpecPathKey(FieldKey{"$"}));

  SpecPathId columns = push_spec_path_segment(arena, kSpecPathRoot, FieldKey{"columns"});
  SpecPathId age = push_spec_path_segment(arena, columns, TextKey{"AGE"});
  SpecPathId sibling = push_spec_path_segment(arena, columns, PositionKey{4});
  EXPECT_EQ(columns, 1u);
  EXPECT_EQ(age, 2u);
  EXPECT_EQ(sibling, 3u);
  EXPECT_EQ(arena.size(), 4u);
  EXPECT_EQ(spec_path_parent(arena, age), columns);
  EXPECT_EQ(spec_path_segment_key(arena, age), SpecPathKey(TextKey{"AGE"}));
  // Pushing does not change earlier paths.
  EXPECT_EQ(render_spec_path(arena, age), "columns.AGE");
  EXPECT_EQ(render_spec_path(arena, sibling), "columns[4]");
}

TEST(SpecPathArena, IdsOutsideTheArenaAreInternalErrors) {
  SpecPathArena arena;
  // A fresh arena holds one segment, so 1 is the first id past its end.
  EXPECT_THROW(spec_path_parent(arena, 1), InternalError);
  EXPECT_THROW(spec_path_segment_key(arena, 7), InternalError);
  // A parent is only checked when the path is walked.
  SpecPathId dangling = push_spec_path_segment(arena, 9, FieldKey{"x"});
  // The push with parent 9 succeeded; walking from the new segment to that parent is what throws.
  EXPECT_THROW(render_spec_path(arena, dangling), InternalError);
  // A segment that names itself (or a later segment) as parent would make
  // the walk endless.
  SpecPathId self = push_spec_path_segment(arena, 2, FieldKey{"y"});
  // The root and the dangling segment take the first two ids, so this push gets 2, the very parent
  // it was given. If the ids shifted, the case below would no longer test a segment that is its
  // own parent.
  ASSERT_EQ(self, 2u);
  EXPECT_THAT([&] { render_spec_path(arena, self); },
              ThrowsMessage<InternalError>(HasSubstr("parent precedes its child")));
}

TEST(RenderSpecPath, WritesEachKeyFormInItsLayout) {
  struct Case {
    std::initializer_list<SpecPathKey> keys;
    const char* text;
  };
  // A text key of ASCII letters, digits, "_" or "-" is written bare, after a dot unless it comes
  // first; any other text key, the empty one included, goes into ['...'] with its quotes doubled.
  // For the key '' that makes four quotes inside two delimiters, six in a row. Rendering is not
  // reversible for field keys: a field named "$" gives the same text as the root.
  const Case cases[] = {
      {{}, "$"},
      {{FieldKey{"columns"}, PositionKey{2}, FieldKey{"derivation"}}, "columns[2].derivation"},
      {{FieldKey{"intermediates"}, TextKey{"first visit"}}, "intermediates['first visit']"},
      {{TextKey{"it's"}}, "['it''s']"},
      {{FieldKey{"x"}, TextKey{"123"}}, "x.123"},
      {{PositionKey{0}}, "[0]"},
      {{PositionKey{0}, TextKey{"a"}}, "[0].a"},
      {{TextKey{""}}, "['']"},
      {{FieldKey{"a"}, TextKey{""}}, "a['']"},
      {{FieldKey{"columns"}, TextKey{"a b"}}, "columns['a b']"},
      {{FieldKey{"columns"}, PositionKey{0}}, "columns[0]"},
      {{FieldKey{"columns"}, PositionKey{4294967295u}}, "columns[4294967295]"},
      {{TextKey{"a-b_C9"}, TextKey{"x.y"}, TextKey{"[0]"}, TextKey{"\xC3\xA9"}},
       "a-b_C9['x.y']['[0]']['\xC3\xA9']"},
      {{FieldKey{"a.b"}, FieldKey{"c d"}}, "a.b.c d"},  // field names are written as they stand
      {{FieldKey{"$"}}, "$"},
      {{TextKey{"''"}}, "['''''']"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_chain(c.keys), c.text) << c.text;
}

TEST(DoubleSingleQuotes, DoublesEveryQuote) {
  EXPECT_EQ(double_single_quotes(""), "");
  EXPECT_EQ(double_single_quotes("plain"), "plain");
  // Runs of one, two and one quotes become runs of two, four and two.
  EXPECT_EQ(double_single_quotes("'a''b'"), "''a''''b''");
}

TEST(ParseSpecPath, ReadsKeyOnlyPaths) {
  using Keys = std::vector<std::string>;
  // Inside brackets a doubled quote stands for one quote, so [''''] is the key ' while [''] is the
  // empty key. A key of digits stays text.
  const std::pair<const char*, Keys> readable[] = {
      {"abc", {"abc"}},
      {"a-b_c9", {"a-b_c9"}},
      {"123", {"123"}},
      {"a.b.c", {"a", "b", "c"}},
      {"a['']", {"a", ""}},
      {"a['it''s']", {"a", "it's"}},
      {"a['x.y[0]'].b", {"a", "x.y[0]", "b"}},
      {"a['''']['']", {"a", "'", ""}},
      {"columns['a b'].derivation", {"columns", "a b", "derivation"}},
  };
  for (const auto& [text, keys] : readable) {
    EXPECT_THAT(parse_spec_path(text), Optional(keys)) << text;
  }

  // A path must open with a bare key, so "['a']" is refused although the same bracket is fine
  // after a key. In "a['x'']" the doubled quote counts as part of the key, which leaves the
  // bracket unclosed.
  for (const char* text : {"", "$", "$.a", "[0]", "a[0]", "['a']", "a.", "a..b", "a['x", "a['x'y']",
                           "a b", "a['x'", "a['x']b", ".a", "a.[", "a['x'']", "\xC3\xA9"}) {
    EXPECT_EQ(parse_spec_path(text), std::nullopt) << text;
  }
}

TEST(ParseSpecPathSegment, ReadsOneSegmentAndLeavesTheRest) {
  // A segment starts with its own "." or "['", so a bare "abc" is refused here although
  // parse_spec_path accepts it as a first key. The rest comes back unread.
  auto segment = parse_spec_path_segment(".name['x']");
  ASSERT_TRUE(segment.has_value());
  EXPECT_EQ(segment->first, "name");
  EXPECT_EQ(segment->second, "['x']");

  // The "]" inside the quotes does not end the segment; the quote that is not doubled does, giving
  // the key a]'b.
  segment = parse_spec_path_segment("['a]''b'].c");
  ASSERT_TRUE(segment.has_value());
  EXPECT_EQ(segment->first, "a]'b");
  EXPECT_EQ(segment->second, ".c");

  segment = parse_spec_path_segment("['']");
  ASSERT_TRUE(segment.has_value());
  EXPECT_EQ(segment->first, "");
  EXPECT_EQ(segment->second, "");

  for (const char* text : {"", ".", "..", ".[", "[0]", "['x", "['x'", "abc", "[ 'x']"}) {
    EXPECT_EQ(parse_spec_path_segment(text), std::nullopt) << text;
  }
}

TEST(ParseSpecPath, ReadsBackRenderedKeyPaths) {
  SpecPathArena arena;
  SpecPathId id = push_spec_path_segment(arena, kSpecPathRoot, FieldKey{"intermediates"});
  std::vector<std::string> keys = {"intermediates"};
  // These keys cover both the bare and the quoted layout. No position is pushed, because
  // parse_spec_path would refuse the whole path.
  for (std::string key : {"first visit", "it's", "", "x.y", "[0]", "a-b", "''", "\xC3\xA9"}) {
    id = push_spec_path_segment(arena, id, TextKey{key});
    keys.push_back(key);
  }
  EXPECT_THAT(parse_spec_path(render_spec_path(arena, id)), Optional(keys));
}

TEST(SpecPathKeys, LastKeyAndPrefix) {
  std::vector<std::string> keys = {"a", "b", "c"};
  EXPECT_EQ(spec_path_last_key(keys), "c");
  EXPECT_THAT([] { spec_path_last_key(std::vector<std::string>{}); },
              ThrowsMessage<InternalError>(::testing::Eq("a path names at least one key")));

  using Keys = std::vector<std::string>;
  // The empty list is a prefix of every list, itself included, and a list is a prefix of itself; a
  // longer list never is.
  EXPECT_TRUE(is_spec_path_prefix(Keys{}, keys));
  EXPECT_TRUE(is_spec_path_prefix(Keys{}, Keys{}));
  EXPECT_TRUE(is_spec_path_prefix(Keys{"a", "b"}, keys));
  EXPECT_TRUE(is_spec_path_prefix(keys, keys));
  EXPECT_FALSE(is_spec_path_prefix(Keys{"a", "b", "c", "d"}, keys));
  EXPECT_FALSE(is_spec_path_prefix(Keys{"a", "B"}, keys));
  // Keys compare whole, not as text prefixes.
  EXPECT_FALSE(is_spec_path_prefix(Keys{"a", "b"}, Keys{"a", "bc"}));
}

}  // namespace
}  // namespace quelt
