#include "core/specification/intermediates/key_derivation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/expression/binder.h"

namespace quelt {
namespace {

BoundDerivation leaf(std::uint8_t form) {
  BoundDerivation node;
  node.form = form;
  return node;
}

BoundDerivation read_node(std::uint8_t form, DerivationRead read) {
  BoundDerivation node = leaf(form);
  node.read = std::move(read);
  return node;
}

BoundDerivation with_children(std::uint8_t form, std::vector<BoundDerivation> children) {
  BoundDerivation node = leaf(form);
  node.children = std::move(children);
  return node;
}

derivation_read::ByReference reference(bool of_source, std::uint64_t source, std::string name,
                                       std::uint64_t id) {
  return {DerivationReference{of_source, source, std::move(name), id}};
}

derivation_read::ByColumnId column(std::uint64_t id,
                                   std::optional<std::uint64_t> refinement = std::nullopt) {
  return {id, refinement, std::nullopt};
}

const std::vector<KeyEntry>& earlier_keys() {
  static const std::vector<KeyEntry> keys = {
      key_entry::Qualified{"DM.USUBJID", 5},  // 0
      key_entry::Named{"AE.AESEQ", 2, 7},     // 1
      key_entry::Plain{"VISIT", 9},           // 2
      key_entry::ById{11},                    // 3
      key_entry::Qualified{"STUDYID", 12},    // 4: no "." never matches a reference
      key_entry::Named{"AE.AESEQ", 3, 7},     // 5
  };
  return keys;
}

// The key position the rewritten root reads, or none when refused.
std::optional<std::uint64_t> keyed_read(BoundDerivation derivation) {
  auto keyed = check_key_derivation(std::move(derivation), earlier_keys(), {}, ValueKinds());
  if (!keyed) {
    EXPECT_EQ(keyed.error(), KeyDerivationRefusal::Refused);
    return std::nullopt;
  }
  EXPECT_EQ(keyed->derivation.form, derivation_form::kColumnRead);
  const auto* key = std::get_if<derivation_read::KeyRead>(&*keyed->derivation.read);
  if (key == nullptr) {
    ADD_FAILURE() << "not a key read";
    return std::nullopt;
  }
  return key->key;
}

TEST(KeyDerivation, ReadsBecomeReadsOfTheEarlierKeyTheyName) {
  struct Case {
    const char* what;
    BoundDerivation derivation;
    std::optional<std::uint64_t> key;
  };
  const Case cases[] = {
      {"plain column by reference", read_node(0, reference(false, 0, "USUBJID", 5)), 0},
      {"plain column of another id", read_node(0, reference(false, 0, "USUBJID", 6)), std::nullopt},
      {"plain column named apart", read_node(0, reference(false, 0, "DM.USUBJID", 5)),
       std::nullopt},
      {"key name without a dot", read_node(0, reference(false, 0, "STUDYID", 12)), std::nullopt},
      {"source column", read_node(0, reference(true, 2, "AESEQ", 7)), 1},
      {"source column of a later source key", read_node(0, reference(true, 3, "AESEQ", 7)), 5},
      {"column of no key source", read_node(0, reference(true, 4, "AESEQ", 7)), std::nullopt},
      {"column id of a named key", read_node(27, column(7)), 1},
      {"column id of an id-only key", read_node(27, column(11)), 3},
      {"column id of a plain key", read_node(27, column(9)), std::nullopt},
      {"column id of no key", read_node(27, column(99)), std::nullopt},
      {"refined read without refinements", read_node(29, column(5)), 0},
      {"refined read with a refinement", read_node(29, column(5, 1)), std::nullopt},
      {"other id of a plain key", read_node(30, derivation_read::ByOtherId{9}), 2},
      {"other id of a qualified key", read_node(30, derivation_read::ByOtherId{5}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(keyed_read(c.derivation), c.key) << c.what;
}

TEST(KeyDerivation, FormsAndDepth) {
  const auto accepted = [](BoundDerivation derivation) {
    return check_key_derivation(std::move(derivation), earlier_keys(), {}, ValueKinds())
        .has_value();
  };
  const BoundDerivation key_read = read_node(27, column(11));
  const BoundDerivation other_read = read_node(27, column(99));

  EXPECT_TRUE(accepted(with_children(4, {key_read, leaf(14), key_read})));
  EXPECT_FALSE(accepted(with_children(4, {key_read, other_read})));
  EXPECT_FALSE(accepted(with_children(3, {leaf(13)})));
  EXPECT_FALSE(accepted(leaf(1)));
  EXPECT_FALSE(accepted(leaf(23)));
  EXPECT_TRUE(accepted(with_children(21, {key_read})));
  BoundDerivation with_part = with_children(21, {key_read});
  with_part.optional_parts[1] = true;
  EXPECT_FALSE(accepted(with_part));

  // Depth 128 (the root at 0) is accepted; 129 is refused.
  const auto chain = [](int depth) {
    BoundDerivation node = leaf(14);
    for (int i = 0; i < depth; ++i) node = with_children(6, {std::move(node)});
    return node;
  };
  EXPECT_TRUE(accepted(chain(128)));
  EXPECT_FALSE(accepted(chain(129)));
}

TEST(KeyDerivation, ExemptingFormsKeepTheDerivationAsBound) {
  BoundDerivation derivation = with_children(22, {read_node(27, column(99)), leaf(25)});
  auto keyed = check_key_derivation(derivation, earlier_keys(), {"K"},
                                    ValueKinds::from_bits(ValueKinds::kInt));
  ASSERT_TRUE(keyed.has_value());
  EXPECT_TRUE(keyed->exempt);
  EXPECT_EQ(keyed->derivation.children[0].read, derivation.children[0].read);
  EXPECT_EQ(keyed->names, std::vector<std::string>{"K"});
  EXPECT_EQ(keyed->kinds.bits(), ValueKinds::kInt);
  // A forbidden form still refuses.
  EXPECT_FALSE(check_key_derivation(with_children(22, {leaf(24), leaf(13)}), earlier_keys(), {},
                                    ValueKinds())
                   .has_value());
}

BoundDerivation expression_node(std::string_view text, std::vector<BoundReference> references) {
  auto bound = bind_expression(text, BindingMode::Value, "intermediates.X.keys.K");
  EXPECT_TRUE(bound.has_value());
  BoundDerivation node = leaf(derivation_form::kExpression);
  node.expression = ExpressionDerivation{std::make_shared<const BoundExpression>(std::move(*bound)),
                                         std::move(references)};
  return node;
}

TEST(KeyDerivation, ExpressionKeysReadOnlyEarlierKeys) {
  const BoundReference b{BoundReadKind::Column, "B", 11};
  const BoundReference a{BoundReadKind::Column, "A", 5};
  auto keyed =
      check_key_derivation(expression_node("B + A * 2", {b, a}), earlier_keys(), {}, ValueKinds());
  ASSERT_TRUE(keyed.has_value());
  const ExpressionDerivation& expression = *keyed->derivation.expression;
  EXPECT_EQ(expression.expression->tree.source, "B + A * 2");
  EXPECT_EQ(expression.references, (std::vector<BoundReference>{{BoundReadKind::Column, "A", 0},
                                                                {BoundReadKind::Column, "B", 3}}));

  const BoundReference not_a_key{BoundReadKind::Column, "C", 99};
  EXPECT_FALSE(check_key_derivation(expression_node("A + C", {a, not_a_key}), earlier_keys(), {},
                                    ValueKinds())
                   .has_value());
  // References that no longer match the names read.
  EXPECT_FALSE(check_key_derivation(expression_node("A + B", {a}), earlier_keys(), {}, ValueKinds())
                   .has_value());
}

}  // namespace
}  // namespace quelt
