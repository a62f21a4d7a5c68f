/*
 * Pins down two behaviours of bound intermediates: copying a list of them keeps each record's
 * field storage shared, and a schema field counts as present only when it is both listed and
 * flagged true.
 */
#include "core/specification/intermediates/bound_intermediate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt {
namespace {

// A derived intermediate binds in a copy of the bound list; at the limits
// (1,024 intermediates of 1,024 fields) the copies must share the records.
TEST(BoundIntermediate, CopiesOfTheListShareTheirRecords) {
  std::vector<IntermediateField> fields;
  for (int index = 0; index < 1024; ++index) {
    fields.push_back(IntermediateField{"F" + std::to_string(index), 0});
  }
  std::vector<BoundIntermediate> bound;
  for (int index = 0; index < 1024; ++index) {
    const std::string id = "i" + std::to_string(index);
    if (index % 2 == 1) {
      // Odd indexes become failed records and even ones lookups, so both ways of building a record
      // are held to the sharing rule.
      bound.push_back(BoundIntermediate::failed({id, "p", fields}));
      continue;
    }
    BoundLookup lookup;
    lookup.id = id;
    lookup.fields = fields;
    lookup.donor_field_count = fields.size();
    bound.push_back(BoundIntermediate::lookup(std::move(lookup)));
  }
  std::vector<std::vector<BoundIntermediate>> scopes(1024, bound);
  for (const std::vector<BoundIntermediate>& scope : scopes) {
    for (std::size_t index = 0; index < bound.size(); ++index) {
      // Deep copies would have equal contents, so addresses are compared; unshared, 1,024 scopes
      // of 1,024 records with 1,024 fields would hold about a billion fields.
      ASSERT_EQ(&scope[index].fields(), &bound[index].fields());
    }
  }
  EXPECT_EQ(bound[2].kind(), IntermediateDonorKind::OtherInput);
  EXPECT_EQ(bound[3].kind(), IntermediateDonorKind::Failed);
  EXPECT_EQ(bound[3].id(), "i3");
}

TEST(BoundIntermediate, InputFieldPresence) {
  const LookupInputSchema schema{"AE", {{"A", 0}, {"B", 0}}, {true, false}, false};
  EXPECT_TRUE(input_field_present(schema, "A"));
  // B is listed but its flag is false; C is not listed.
  EXPECT_FALSE(input_field_present(schema, "B"));
  EXPECT_FALSE(input_field_present(schema, "C"));
}

}  // namespace
}  // namespace quelt
