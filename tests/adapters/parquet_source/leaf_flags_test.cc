/*
 * Checks which leaves of a Parquet schema parquet_leaf_flags marks, through two of its overloads.
 * One takes the declared columns with a companion count and a list of excluded indices, and
 * compares the leaf and the column at the same position. The other takes the column indices of the
 * long ODM layout and flags the leaves they name. Small builders make a matching leaf and field,
 * so a case can spoil one condition at a time.
 */
#include "adapters/parquet_source/leaf_flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt::parquet {
namespace {

// The definition level keeps its default here, so a test that wants an optional leaf sets it to 1
// itself.
SchemaLeaf required_int64(std::vector<std::string> path) {
  SchemaLeaf leaf;
  leaf.path = std::move(path);
  leaf.physical = Physical::Int64;
  return leaf;
}

ArrowField declared_int64(std::string name) {
  return ArrowField{std::move(name), arrow_type(ArrowTypeId::Int64), true, false};
}

TEST(ParquetLeafFlags, DeclaredColumns) {
  SchemaLeaf optional = required_int64({"B"});
  optional.max_definition_level = 1;
  SchemaLeaf text = required_int64({"A"});
  text.physical = Physical::ByteArray;
  const std::vector<ArrowField> two{declared_int64("A"), declared_int64("B")};
  const std::vector<ArrowField> dotted{declared_int64("a.b"), declared_int64("a.b")};
  const std::vector<std::uint64_t> none;
  const std::vector<std::uint64_t> first{0};
  struct Case {
    const char* what;
    std::vector<SchemaLeaf> leaves;
    const std::vector<ArrowField>* columns;
    std::uint64_t companion_count;
    const std::vector<std::uint64_t>* excluded;
    std::vector<bool> flags;
  };
  // With A and B declared, excluding index 0 gives {false, true}, while a companion count of 1
  // against two columns clears both flags. A leaf past the declared columns, such as C, still gets
  // an entry in the result, and it is false.
  const Case cases[] = {
      {"required leaves named as declared", {required_int64({"A"}), required_int64({"B"})}, &two,
       2, &none, {true, true}},
      {"an optional leaf is never flagged", {required_int64({"A"}), optional}, &two, 2, &none,
       {true, false}},
      {"leaves beyond the declared columns", {required_int64({"A"}), required_int64({"B"}),
       required_int64({"C"})}, &two, 2, &none, {true, true, false}},
      {"a companion list of another length clears all",
       {required_int64({"A"}), required_int64({"B"})}, &two, 1, &none, {false, false}},
      {"an excluded index clears a matching leaf", {required_int64({"A"}), required_int64({"B"})},
       &two, 2, &first, {false, true}},
      {"a name in another position", {required_int64({"B"}), required_int64({"A"})}, &two, 2,
       &none, {false, false}},
      {"a leaf the profile does not admit as declared", {text, required_int64({"B"})}, &two, 2,
       &none, {false, true}},
      {"only the joined path is compared", {required_int64({"a", "b"}), required_int64({"a.b"})},
       &dotted, 2, &none, {true, true}},
  };
  for (const Case& c : cases) {
    const DeclaredLeafColumns declared{*c.columns, c.companion_count, *c.excluded};
    EXPECT_EQ(parquet_leaf_flags(c.leaves, declared), c.flags) << c.what;
  }
}

TEST(ParquetLeafFlags, LongOdmLayoutFlagsItsElevenColumns) {
  std::vector<SchemaLeaf> leaves(13, required_int64({"x"}));
  leaves[4].max_definition_level = 1;
  OdmColumnIndices indices{};
  // Indices 2 to 12 leave out leaves 0 and 1. Leaf 4 is optional and still expected to be flagged,
  // so the definition level does not count in this overload.
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i + 2;
  const std::vector<bool> flags = parquet_leaf_flags(leaves, indices);
  std::vector<bool> expected(13, true);
  expected[0] = expected[1] = false;
  EXPECT_EQ(flags, expected);
}

}  // namespace
}  // namespace quelt::parquet
