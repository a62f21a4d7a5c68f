/*
 * Checks the small read helpers over the AST and the questions asked about intermediate
 * declarations. The tree tests make nodes with a TreeBuilder and pass its tree and the node ids to
 * the helper, since an id has meaning only within its tree. The declaration tests fill a
 * Specification by hand instead. Name lookups answer nullopt for a node that holds no name, while
 * an id outside the tree throws InternalError.
 */
#include "core/ast/ast_access.h"

#include <gtest/gtest.h>

#include "support/tree_builder.h"
#include "core/internal_error.h"
#include "core/ast/specification.h"
#include "core/value/value_kinds.h"

namespace quelt {
namespace {

using testing::TreeBuilder;

TEST(AstNode, FormNumbersAndPlaceholderReplacement) {
  TreeBuilder b;
  SpecPathId at = b.path({"columns", 0, "derivation"});
  // The node starts as a placeholder with form number 15. Setting its form replaces it in place,
  // so the same id and path keep working, as the checks after it show.
  AstNodeId id = b.unlowered("case", at);
  EXPECT_EQ(ast_form_number(ast_node(b.tree(), id)), 15);
  b.set(id, ast::CaseNode{});
  EXPECT_EQ(ast_node(b.tree(), id).kind(), AstFormKind::Case);
  EXPECT_EQ(ast_form_number(ast_node(b.tree(), id)), 7);
  EXPECT_EQ(render_node_spec_path(b.tree(), id), "columns[0].derivation");

  // An expression that was refused still takes a node, with form number 2 where an accepted one
  // has 0.
  AstNodeId failed = b.refused_expression("a +", at);
  EXPECT_EQ(ast_form_number(ast_node(b.tree(), failed)), 2);
  EXPECT_EQ(ast_form_number(ast_node(b.tree(), b.expression("a + 1", at))), 0);
  EXPECT_THROW((void)ast_node(b.tree(), 99), InternalError);
}

TEST(AstNode, FieldTypeCodesConvertToColumnTypes) {
  for (ColumnType type : {ColumnType::Str, ColumnType::Int, ColumnType::Float, ColumnType::Date,
                          ColumnType::DateTime}) {
    EXPECT_EQ(column_type_of(field_type_code_of(type)), type);
  }
  // The round trip above would pass with any consistent numbering; this pins the number itself.
  EXPECT_EQ(static_cast<int>(field_type_code_of(ColumnType::Date)), 3);
  EXPECT_EQ(column_type_of(FieldTypeCode::Unknown), std::nullopt);
}

TEST(AstAccess, NameTexts) {
  TreeBuilder b;
  SpecPathId at = b.path({"columns", 0});
  AstNodeId empty = b.name("", at);
  AstNodeId literal = b.literal(TreeBuilder::integer_slot("3"), at);
  AstNodeId expression = b.expression("A + 1", at);
  AstNodeId source_of_expression = b.source(expression, at);
  AstNodeId age = b.name("AGE", at);
  AstNodeId source_of_name = b.source(age, at);

  // An empty name is still a name: its text is "", to be kept apart from the nullopt of a node
  // that is no name.
  EXPECT_EQ(node_name_text(b.tree(), empty), "");
  EXPECT_EQ(node_name_text(b.tree(), literal), std::nullopt);
  EXPECT_EQ(node_name_text(b.tree(), expression), std::nullopt);
  EXPECT_EQ(node_source_name(b.tree(), source_of_expression), std::nullopt);
  EXPECT_EQ(node_source_name(b.tree(), source_of_name), "AGE");
  // A bare name node is accepted as well as a source around one.
  EXPECT_EQ(node_source_name(b.tree(), age), "AGE");
}

TEST(AstAccess, FirstTaggedNameTextStopsAtTheFirstTaggedArgument) {
  TreeBuilder b;
  SpecPathId at = b.path({"derivation"});
  AstNodeId lit = b.literal(TreeBuilder::text_slot("x"), at);
  AstNodeId name = b.name("AGE", at);
  // Tag 1 is first on the literal, so its lookup ends there with no text, although the later name
  // AGE has tag 1 too.
  std::vector<TaggedNodeId> args = {{name, 0}, {lit, 1}, {name, 1}};
  EXPECT_EQ(first_tagged_node(args, 1), lit);
  EXPECT_EQ(first_tagged_name_text(b.tree(), args, 1), std::nullopt);
  EXPECT_EQ(first_tagged_name_text(b.tree(), args, 0), "AGE");
  EXPECT_EQ(first_tagged_name_text(b.tree(), args, 7), std::nullopt);
}

TEST(AstAccess, TopFieldOfAPath) {
  TreeBuilder b;
  SpecPathId deep = b.path({"rows", 2, "items", TextKey{"x y"}});
  SpecPathId top = b.path({"rows"});
  SpecPathId other = b.path({TextKey{"rows"}});
  EXPECT_TRUE(spec_path_top_field_is(b.tree().paths, deep, "rows"));
  EXPECT_TRUE(spec_path_top_field_is(b.tree().paths, top, "rows"));
  EXPECT_FALSE(spec_path_top_field_is(b.tree().paths, other, "rows"));  // a TextKey
  EXPECT_FALSE(spec_path_top_field_is(b.tree().paths, deep, "columns"));
  // The root has no top field, so it does not match here, not even with the text $.
  EXPECT_FALSE(spec_path_top_field_is(b.tree().paths, kSpecPathRoot, "$"));
}

TEST(AstAccess, NamedReferenceKeepsOnlyNameQualifiers) {
  TreeBuilder b;
  SpecPathId at = b.path({"intermediates", TextKey{"first visit"}, "from"});
  AstNodeId name = b.name("VISIT", at);
  AstNodeId lit = b.literal(TreeBuilder::text_slot("DM"), at);
  AstNodeId qualifier = b.name("DM", at);

  // The literal in the first slot is dropped to nullopt, while the name in the second becomes the
  // text DM. The third slot, the reference itself, must be a name; with a literal there the read
  // is refused, as below.
  auto read = read_named_reference(b.tree(), NodeReference{lit, qualifier, name, at});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (NamedReference{"VISIT", "intermediates['first visit'].from", std::nullopt,
                                   std::string("DM")}));
  auto refused = read_named_reference(b.tree(), NodeReference{{}, {}, lit, at});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<spec_error::Refusal>(refused.error()));
}

IntermediateDeclaration intermediate(std::string name, std::string target,
                                     std::optional<std::string> qualifier,
                                     KeySelector selector = KeySelector::NoList) {
  IntermediateDeclaration d;
  d.id.text = std::move(name);
  d.dataset.text = std::move(target);
  d.qualifier = std::move(qualifier);
  d.key.selector = selector;
  return d;
}

TEST(AstAccess, PlainColumnReference) {
  Specification spec;
  spec.intermediates.push_back(intermediate("lab", "LB", std::nullopt));
  // vis is qualified and lab is not; that difference decides below whether the intermediate's own
  // name blocks a column reference.
  spec.intermediates.push_back(intermediate("vis", "SV", std::string("sv")));
  spec.rows.emplace_back().id.text = "baseline";

  // Qualified: true even when another intermediate shares its name.
  EXPECT_TRUE(is_plain_column_reference(spec, intermediate("vis", "vis", std::string("q"))));
  // Its target equals the qualifier text of a qualified intermediate.
  EXPECT_FALSE(is_plain_column_reference(spec, intermediate("x", "sv", std::nullopt)));
  EXPECT_FALSE(is_plain_column_reference(spec, intermediate("x", "vis", std::nullopt)));
  EXPECT_FALSE(is_plain_column_reference(spec, intermediate("x", "baseline", std::nullopt)));
  // Only an unqualified intermediate has that name.
  EXPECT_TRUE(is_plain_column_reference(spec, intermediate("x", "lab", std::nullopt)));
  // LB is no intermediate name, qualifier or row id above, but this declaration selects keys by
  // name.
  EXPECT_FALSE(
      is_plain_column_reference(spec, intermediate("x", "LB", std::nullopt, KeySelector::Names)));
}

TEST(AstAccess, LookupKeysEqualInputKeysAsSets) {
  Specification spec;
  auto texts = [](std::vector<std::string> names) {
    std::vector<LocatedText> located;
    for (std::string& name : names) located.push_back(LocatedText{std::move(name)});
    return located;
  };
  spec.inputs.emplace_back().name.text = "DM";
  spec.inputs.back().key = texts({"STUDYID", "USUBJID"});
  spec.inputs.emplace_back().name.text = "AE";
  auto keyed = [&](std::string name, std::vector<std::string> keys) {
    IntermediateDeclaration d = intermediate(std::move(name), "", std::nullopt, KeySelector::Names);
    d.key.columns = texts(std::move(keys));
    return d;
  };
  // Compared as sets, the repeated USUBJID and the other order do not matter; a subset is not
  // enough, as the next check shows.
  EXPECT_TRUE(lookup_keys_equal_input_keys(spec, keyed("DM", {"USUBJID", "STUDYID", "USUBJID"})));
  EXPECT_FALSE(lookup_keys_equal_input_keys(spec, keyed("DM", {"USUBJID"})));
  // AE declares no key, and two empty key lists do not count as equal; LB is no input at all.
  EXPECT_FALSE(lookup_keys_equal_input_keys(spec, keyed("AE", {})));
  EXPECT_FALSE(lookup_keys_equal_input_keys(spec, keyed("LB", {})));
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

TEST(AstAccess, KindsOfNamedOperandPrefersBindingKind3) {
  TreeBuilder b;
  SpecPathId at = b.path({"derivation"});
  AstNodeId a1 = b.name("A", at);
  AstNodeId other = b.name("B", at);
  AstNodeId a2 = b.name("A", at);
  AstNodeId lit = b.literal(TreeBuilder::text_slot("A"), at);
  // The literal comes first with the same text A; it must be passed over because it is no name.
  std::vector<AstRef> refs = {{AstRole::ExpressionReference, lit},
                              {AstRole::ExpressionReference, a1},
                              {AstRole::ExpressionReference, other},
                              {AstRole::ExpressionReference, a2}};
  // Only a1 yields kInt, so the kinds in the result show whether a1 was chosen.
  auto infer = [&](AstNodeId id) {
    return ValueKinds::from_bits(id == a1 ? ValueKinds::kInt : ValueKinds::kDate);
  };
  auto none_preferred = [](AstNodeId) { return std::uint8_t{0}; };
  // A result of 3 marks the preferred binding, so a2 wins over the earlier a1; without one, the
  // first name that matches is used.
  auto second_preferred = [&](AstNodeId id) { return static_cast<std::uint8_t>(id == a2 ? 3 : 1); };
  EXPECT_EQ(kinds_of_named_operand(b.tree(), refs, "A", none_preferred, infer).bits(),
            ValueKinds::kInt);
  EXPECT_EQ(kinds_of_named_operand(b.tree(), refs, "A", second_preferred, infer).bits(),
            ValueKinds::kDate);
  // With no matching reference nothing is known, so every kind stays possible.
  EXPECT_EQ(kinds_of_named_operand(b.tree(), refs, "Z", second_preferred, infer),
            ValueKinds::all());
}

}  // namespace
}  // namespace quelt
