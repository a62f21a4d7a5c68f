/*
 * Pins the small helpers that binding code builds on: pairing call arguments with parameters,
 * ordering keyed entries, and list operations on column kinds and qualified names. The first two
 * tests feed them literal values; the last builds a binding context to see how overrides change
 * the column kinds of each source.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/specification/binder/binder_collections.h"
#include "core/specification/binder/function_call_support.h"
#include "core/specification/finding_cause.h"
#include "support/fake_binder_services.h"

namespace quelt {
namespace {

using binder::CallArgument;
using binder::CallParameter;

TEST(FunctionCallSupport, MatchingAndPositionedKinds) {
  // The second member of an argument picks its slot in parameter_kinds_by_position, the third is
  // the number that positioned_parameter_kinds reports, and the last is the name it is matched by.
  const std::vector<CallArgument> arguments = {{std::nullopt, 1, 10, "dose"},
                                               {std::string(), 0, 11, "unit"},
                                               {std::string("x"), 0, 12, "other"}};
  const std::map<std::string, CallParameter, std::less<>> parameters = {{"dose", {1}},
                                                                        {"unit", {0}}};
  const auto matches = binder::match_arguments_by_name(arguments, parameters);
  ASSERT_EQ(matches.size(), 3u);
  // The matches run parallel to the arguments and point into the map itself, so the map has to
  // outlive them. An argument without a parameter keeps its place as a null pointer.
  EXPECT_EQ(matches[0], &parameters.at("dose"));
  EXPECT_EQ(matches[2], nullptr);
  const auto unmatched = binder::match_arguments_by_name(arguments, {});
  EXPECT_TRUE(std::all_of(unmatched.begin(), unmatched.end(),
                          [](const CallParameter* p) { return p == nullptr; }));

  const std::vector<std::optional<CallParameter>> slots = {CallParameter{4}, CallParameter{5},
                                                           std::nullopt, CallParameter{6}};
  // The arguments carry 1, 0 and 0, so they read slots 1, 0 and 0 and get the kinds 5, 4 and 4.
  EXPECT_EQ(binder::parameter_kinds_by_position(arguments, slots),
            (std::vector<std::uint8_t>{5, 4, 4}));
  // Here the slot is the offset plus the argument's place in the list, whatever its second member
  // says: with offset 0 the first argument reads slot 0 and gets 4, the second slot 1 and gets 5.
  const auto positioned = binder::positioned_parameter_kinds(
      std::span<const CallArgument>(arguments).first(2), 0, slots);
  ASSERT_TRUE(positioned.has_value());
  EXPECT_EQ(*positioned, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{10, 4}, {11, 5}}));
  // The error is the index of the argument that stopped, not of the slot: argument 1 with offset 1
  // reads slot 2.
  EXPECT_EQ(binder::positioned_parameter_kinds(arguments, 1, slots).error(), 1u)
      << "the empty slot at 2 stops the second argument";
  EXPECT_EQ(binder::positioned_parameter_kinds(arguments, 3, slots).error(), 1u)
      << "running past the list stops too";

  const auto copies = binder::copy_arguments(arguments);
  // A missing value and an empty string stay distinct in the copy.
  EXPECT_FALSE(copies[0].value.has_value());
  ASSERT_TRUE(copies[1].value.has_value());
  EXPECT_TRUE(copies[1].value->empty());

  std::vector<std::pair<std::int32_t, std::string>> keyed = {{2, "a"}, {-1, "b"}, {2, "c"}};
  binder::order_by_key(keyed);
  // Keys compare as signed numbers, so -1 comes first, and both entries with key 2 are kept.
  EXPECT_EQ(keyed,
            (std::vector<std::pair<std::int32_t, std::string>>{{-1, "b"}, {2, "a"}, {2, "c"}}));
}

TEST(BinderCollections, KindsQualifiersAndNames) {
  // Kind 5, which means no declared type, comes out as 0, the kind of str; other kinds pass
  // through.
  EXPECT_EQ(binder::names_with_kinds(std::vector<binder::NamedKind>{{"A", 5}, {"B", 2}}),
            (std::vector<binder::NamedKind>{{"A", 0}, {"B", 2}}));
  // One unknown kind empties the whole list and sets the flag. The flag is written on success too,
  // so a value left over from an earlier call does no harm.
  bool unresolved = false;
  EXPECT_TRUE(binder::all_column_types_or_none(std::vector<binder::KindIndex>{0, 5, 1}, unresolved)
                  .empty());
  EXPECT_TRUE(unresolved);
  EXPECT_EQ(binder::all_column_types_or_none(std::vector<binder::KindIndex>{0, 1}, unresolved),
            (std::vector<binder::KindIndex>{0, 1}));
  EXPECT_FALSE(unresolved);
  EXPECT_EQ(binder::column_type_names(std::vector<binder::KindIndex>{4, 0}),
            (std::vector<std::string>{"datetime", "str"}));
  const std::vector<std::string> qualified = {"A.X", "Y", "C.D.E"};
  // The qualifier ends at the first dot, so C.D.E gives C. Y has none and is skipped, while the
  // names of the second list are added whole.
  EXPECT_EQ(binder::qualifiers_and_names(qualified, std::vector<std::string>{"N"}),
            (std::vector<std::string>{"A", "C", "N"}));
  const std::vector<std::string> names = {"A", "A.X"};
  // The first function accepts a bare name equal to the qualifier; the second insists on a dot and
  // passes over "A".
  EXPECT_EQ(binder::first_name_with_qualifier(names, "A"), "A");
  EXPECT_EQ(binder::first_qualified_name_with_qualifier(names, "A"), "A.X");
  std::vector<std::string> ordered = {"AB", "A", "B"};
  binder::order_names(ordered);
  EXPECT_EQ(ordered, (std::vector<std::string>{"A", "AB", "B"}));
}

TEST(BinderCollections, ColumnKindsOfEachSourceThroughItsOverrides) {
  testing::BindingContextBuilder builder;
  // The override lists only AGE, whose kind becomes 1, while SEX keeps its 0. LB brings no columns
  // but still gets an empty list, so the result stays aligned with the sources.
  builder.input("DM", {{"AGE", 0}, {"SEX", 0}})
      .source_entry("LB", binder::BoundSource{})
      .override_record("DM", binder::DatasetColumnKinds{{"AGE"}, {1}, {true}, true});
  const AstTree tree;
  const binder::DerivationBindingContext scope = builder.column_scope(tree);
  EXPECT_EQ(binder::column_kinds_of_sources(scope),
            (std::vector<std::vector<binder::NamedKind>>{{{"AGE", 1}, {"SEX", 0}}, {}}));
}

}  // namespace
}  // namespace quelt
