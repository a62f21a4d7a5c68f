// Admission of node vectors, key identities and structural equality.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/document/document.h"
#include "core/document/document_equality.h"
#include "core/document/scalar_key.h"

namespace quelt {
namespace {

using Nodes = std::vector<DocumentNode>;

// The numbers are positions in the node vector that will hold the sequence, not values: in {null,
// seq({0})} the one item of the sequence is the null.
DocumentNode seq(std::vector<std::uint64_t> items) {
  return DocumentNode::sequence(std::move(items));
}
// An entry is a pair of key position and value position, so map({{0, 1}, {2, 3}}) takes its keys
// from nodes 0 and 2 and its values from nodes 1 and 3.
DocumentNode map(std::vector<MappingEntry> entries) {
  return DocumentNode::mapping(std::move(entries));
}
DocumentNode text(const char* value) { return DocumentNode::text(value); }
DocumentNode integer(const char* value) { return DocumentNode::integer(value); }

// `depth` sequences nested around one scalar; the outermost is the root.
Nodes nested(int depth) {
  // The scalar is node 0 and each pass wraps the node added last. nested(63) therefore has 64
  // nodes with its root at position 63, which is why the depth cases pass the same number as depth
  // and as root.
  Nodes nodes{DocumentNode::null()};
  for (int level = 0; level < depth; ++level) nodes.push_back(seq({nodes.size() - 1}));
  return nodes;
}

// One input to admission with its outcome. An empty failure means that the nodes must be admitted.
struct AdmissionCase {
  const char* what;
  Nodes nodes;
  std::uint64_t root;
  std::optional<AdmissionFailureKind> failure;
};

// Children must stand before their parent, and every node except the root needs exactly one
// parent. With a single failure reported per document, the table also fixes which one wins where
// two apply: a bad integer in an unreachable node is reported as the integer.
TEST(Admission, RefusesEveryBrokenInvariantAndAdmitsTheRest) {
  const double infinity = std::numeric_limits<double>::infinity();
  // Mapping keys clash by identity and not by spelling or kind: 1 with true, 0 with -0.0 and 2
  // with 2.0 are duplicates, while the integer 1 and the text 1 may share a mapping. The depth
  // limit counts the scalar too: 63 sequences around it make 64 levels and pass, 64 make 65 and
  // fail.
  AdmissionCase cases[] = {
      {"empty vector", {}, 0, AdmissionFailureKind::RootOutOfRange},
      {"root past the end", {DocumentNode::null()}, 1, AdmissionFailureKind::RootOutOfRange},
      {"a single null", {DocumentNode::null()}, 0, std::nullopt},
      {"child after its parent",
       {seq({1}), DocumentNode::null()},
       0,
       AdmissionFailureKind::ChildNotBeforeParent},
      {"sequence naming itself", {seq({0})}, 0, AdmissionFailureKind::ChildNotBeforeParent},
      {"child listed twice",
       {DocumentNode::null(), seq({0, 0})},
       1,
       AdmissionFailureKind::SecondParent},
      {"child of two collections",
       {DocumentNode::null(), seq({0}), seq({0}), seq({1, 2})},
       3,
       AdmissionFailureKind::SecondParent},
      {"key and value the same node",
       {text("a"), map({{0, 0}})},
       1,
       AdmissionFailureKind::SecondParent},
      {"unreferenced node",
       {DocumentNode::null(), DocumentNode::null(), seq({1})},
       2,
       AdmissionFailureKind::Unreachable},
      {"root with a parent",
       {DocumentNode::null(), seq({0})},
       0,
       AdmissionFailureKind::Unreachable},
      {"canonical integers",
       {integer("0"), integer("-1"), integer("10"), seq({0, 1, 2})},
       3,
       std::nullopt},
      {"negative zero integer", {integer("-0")}, 0, AdmissionFailureKind::NonCanonicalInteger},
      {"leading zero", {integer("01")}, 0, AdmissionFailureKind::NonCanonicalInteger},
      {"empty integer", {integer("")}, 0, AdmissionFailureKind::NonCanonicalInteger},
      {"lone minus", {integer("-")}, 0, AdmissionFailureKind::NonCanonicalInteger},
      {"plus sign", {integer("+1")}, 0, AdmissionFailureKind::NonCanonicalInteger},
      {"unreachable bad integer reports the integer",
       {integer("00"), DocumentNode::null()},
       1,
       AdmissionFailureKind::NonCanonicalInteger},
      {"infinity", {DocumentNode::floating(infinity)}, 0, AdmissionFailureKind::NonFiniteFloat},
      {"NaN", {DocumentNode::floating(std::nan(""))}, 0, AdmissionFailureKind::NonFiniteFloat},
      {"negative zero float", {DocumentNode::floating(-0.0)}, 0, std::nullopt},
      {"sequence as key",
       {seq({}), text("v"), map({{0, 1}})},
       2,
       AdmissionFailureKind::KeyNotAdmittedScalar},
      {"1 and true",
       {integer("1"), text("a"), DocumentNode::boolean(true), text("b"), map({{0, 1}, {2, 3}})},
       4,
       AdmissionFailureKind::DuplicateMappingKey},
      {"0 and -0.0",
       {integer("0"), text("a"), DocumentNode::floating(-0.0), text("b"), map({{0, 1}, {2, 3}})},
       4,
       AdmissionFailureKind::DuplicateMappingKey},
      {"2 and 2.0",
       {integer("2"), text("a"), DocumentNode::floating(2.0), text("b"), map({{0, 1}, {2, 3}})},
       4,
       AdmissionFailureKind::DuplicateMappingKey},
      // The first refused entry decides: a repeat before a collection key, or
      // a collection key before a repeat.
      {"a repeat before a sequence key",
       {text("a"), text("v"), text("a"), text("w"), seq({}), text("x"),
        map({{0, 1}, {2, 3}, {4, 5}})},
       6,
       AdmissionFailureKind::DuplicateMappingKey},
      {"a sequence key before a repeat",
       {text("a"), text("v"), seq({}), text("w"), text("a"), text("x"),
        map({{0, 1}, {2, 3}, {4, 5}})},
       6,
       AdmissionFailureKind::KeyNotAdmittedScalar},
      {"1 and the text 1",
       {integer("1"), text("a"), text("1"), text("b"), map({{0, 1}, {2, 3}})},
       4,
       std::nullopt},
      {"0.5 and 0.25",
       {DocumentNode::floating(0.5), text("a"), DocumentNode::floating(0.25), text("b"),
        map({{0, 1}, {2, 3}})},
       4,
       std::nullopt},
      {"63 sequences around a scalar", nested(63), 63, std::nullopt},
      {"64 sequences around a scalar", nested(64), 64, AdmissionFailureKind::TooDeep},
  };
  // The reference is not const because the nodes are moved out of the case, so a case can be
  // admitted once.
  for (AdmissionCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto admitted = admit_document(std::move(c.nodes), c.root);
    if (!c.failure) {
      EXPECT_TRUE(admitted.has_value());
      // An admitted document has no error to look at, so the checks below are for refusals.
      continue;
    }
    ASSERT_FALSE(admitted.has_value());
    EXPECT_EQ(admitted.error().kind, *c.failure);
    // The limit travels with TooDeep alone. For the other kinds the field must stay empty, so that
    // a reader of the error never sees a limit that played no part.
    EXPECT_EQ(admitted.error().depth_limit, *c.failure == AdmissionFailureKind::TooDeep
                                                ? std::optional<std::uint64_t>(64)
                                                : std::nullopt);
  }
}

// Null has a key of its own, booleans and whole floats share the integer key, and other floats are
// known by their bit pattern. Collections have no key at all.
TEST(ScalarKey, IdentifiesKeysByValue) {
  EXPECT_EQ(scalar_key(DocumentNode::null()), ScalarKey(NullKey{}));
  EXPECT_EQ(scalar_key(DocumentNode::boolean(true)), ScalarKey(IntegerKey{"1"}));
  EXPECT_EQ(scalar_key(DocumentNode::floating(-0.0)), ScalarKey(IntegerKey{"0"}));
  EXPECT_EQ(scalar_key(DocumentNode::floating(-2.0)), ScalarKey(IntegerKey{"-2"}));
  // This value is above the range of 64-bit integers, so the digits cannot come from a cast to
  // one; the key holds the full decimal text.
  EXPECT_EQ(scalar_key(DocumentNode::floating(1e20)),
            ScalarKey(IntegerKey{"100000000000000000000"}));
  // From 2 to the power 52 upwards every double is whole, so this one must become an integer key,
  // with its last digit exact.
  EXPECT_EQ(scalar_key(DocumentNode::floating(0x1p52 + 1)),
            ScalarKey(IntegerKey{"4503599627370497"}));
  EXPECT_EQ(scalar_key(DocumentNode::floating(0.5)), ScalarKey(FloatKey{0x3FE0000000000000}));
  // Just below that power doubles are 0.5 apart, so this is the largest double that still has a
  // fraction and must remain a float key.
  EXPECT_EQ(scalar_key(DocumentNode::floating(0x1p52 - 0.5)),
            ScalarKey(FloatKey{std::bit_cast<std::uint64_t>(0x1p52 - 0.5)}));
  // The smallest positive double has the bit pattern 1.
  EXPECT_EQ(scalar_key(DocumentNode::floating(5e-324)), ScalarKey(FloatKey{1}));
  const DocumentNode word = text("k");
  EXPECT_EQ(scalar_key(word), ScalarKey(TextScalarKey{"k"}));
  EXPECT_FALSE(scalar_key(seq({})).has_value());
  EXPECT_FALSE(scalar_key(map({})).has_value());
  // The variants sort Null < Integer < Float < Text; integers compare as text.
  EXPECT_LT(ScalarKey(NullKey{}), ScalarKey(IntegerKey{"-5"}));
  // Text order puts "10" before "9" because '1' sorts before '9'. The order serves to arrange
  // keys, not to compare amounts.
  EXPECT_LT(ScalarKey(IntegerKey{"10"}), ScalarKey(IntegerKey{"9"}));
  // The kind decides before the content does, so an integer key of 99 still precedes a float key
  // with the lowest bits.
  EXPECT_LT(ScalarKey(IntegerKey{"99"}), ScalarKey(FloatKey{0}));
  EXPECT_LT(ScalarKey(FloatKey{~std::uint64_t{0}}), ScalarKey(TextScalarKey{""}));
  // The accented letter starts with byte 0xC3, which must count as 195 and so follow 'a' at 97.
  // Compared as signed bytes it would come first.
  EXPECT_LT(ScalarKey(TextScalarKey{"a"}), ScalarKey(TextScalarKey{"\xc3\xa9"}));
}

// Takes the last node as root, so callers list children first and pass at least one node. The root
// position is worked out before the vector is moved away.
Document admitted(Nodes nodes) {
  const std::uint64_t root = nodes.size() - 1;
  auto document = admit_document(std::move(nodes), root);
  EXPECT_TRUE(document.has_value());
  return std::move(*document);
}

TEST(DocumentEquality, ComparesTreesAndMappingsInAnyOrder) {
  // The first two documents hold the same pairs, a with 1 and b with an empty sequence, but differ
  // both in node positions and in entry order. Equality must look through both.
  const Document ab =
      admitted({text("a"), integer("1"), text("b"), seq({}), map({{0, 1}, {2, 3}})});
  const Document ba =
      admitted({text("b"), seq({}), text("a"), integer("1"), map({{0, 1}, {2, 3}})});
  const Document ab_other =
      admitted({text("a"), integer("2"), text("b"), seq({}), map({{0, 1}, {2, 3}})});
  EXPECT_TRUE(documents_equal(ab, ba));
  EXPECT_FALSE(documents_equal(ab, ab_other));

  // The keys 1 and 1.0 would clash inside one mapping, yet documents that differ in this way are
  // not equal: sharing a key identity is not enough.
  const Document int_key = admitted({integer("1"), text("x"), map({{0, 1}})});
  const Document float_key = admitted({DocumentNode::floating(1.0), text("x"), map({{0, 1}})});
  EXPECT_FALSE(documents_equal(int_key, float_key));
  // Keys of one identity in the same order still compare as nodes.
  const Document true_key = admitted({DocumentNode::boolean(true), text("x"), map({{0, 1}})});
  EXPECT_FALSE(documents_equal(int_key, true_key));

  // The shorter sequence is a prefix of the longer one, so a comparison that stopped at the
  // shorter end would wrongly call them equal.
  const Document one = admitted({text("x"), seq({0})});
  const Document two = admitted({text("x"), text("y"), seq({0, 1})});
  EXPECT_FALSE(documents_equal(one, two));
  // Floats compare by number here, so the two zeros are equal although their bits differ.
  EXPECT_TRUE(documents_equal(admitted({DocumentNode::floating(0.0)}),
                              admitted({DocumentNode::floating(-0.0)})));
  EXPECT_FALSE(documents_equal(admitted({integer("1")}), admitted({text("1")})));
}

// A collection is compared by the positions it lists, without visiting the nodes there. The result
// has meaning for children only when both nodes belong to vectors laid out alike.
TEST(DocumentEquality, NodeEqualComparesIndicesNotSubtrees) {
  EXPECT_TRUE(node_equal(DocumentNode::floating(0.0), DocumentNode::floating(-0.0)));
  EXPECT_TRUE(node_equal(seq({0, 1}), seq({0, 1})));
  EXPECT_FALSE(node_equal(seq({0, 1}), seq({1, 0})));
  // Swapping key and value positions within an entry makes a different node.
  EXPECT_FALSE(node_equal(map({{0, 1}}), map({{1, 0}})));
  EXPECT_FALSE(node_equal(integer("1"), DocumentNode::floating(1.0)));
}

}  // namespace
}  // namespace quelt
