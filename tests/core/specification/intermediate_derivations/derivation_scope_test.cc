/*
 * Checks which reads a derivation may make once they are rebased onto a donor row, where source 0
 * is the donor. Each case gives the reads, the donor names they came from and the expected
 * refusal, if any.
 */
#include "core/specification/intermediate_derivations/derivation_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt {
namespace {

TEST(DerivationScope, ColumnMappingOfRebasedReads) {
  const std::vector<IntermediateField> columns = {{"USUBJID", 0}, {"EXTRT", 0}, {"T", 2}};
  struct Case {
    const char* name;
    std::vector<CurrentRowRead> reads;
    // Runs parallel to reads: the donor column each read must land on, or an empty string for a
    // read of another input.
    std::vector<std::string> names;
    std::optional<SourceNameFailure> failure;
  };
  // With three columns, field 3 is already past the end, and field 0 is USUBJID, not EXTRT. An
  // empty name must not point at source 0.
  const Case cases[] = {
      {"donor fields at their columns, another input at its slot",
       {{0, 1, "EX.EXTRT"}, {2, 3, "CM.CMDOSE"}},
       {"EXTRT", ""},
       std::nullopt},
      {"a donor field past the list",
       {{0, 3, "EX.EXTRT"}},
       {"EXTRT"},
       SourceNameFailure::UnavailableColumn},
      {"a donor field at a column of another name",
       {{0, 0, "EX.EXTRT"}},
       {"EXTRT"},
       SourceNameFailure::UnavailableColumn},
      {"a donor field no longer read from the donor row",
       {{1, 1, "EX.EXTRT"}},
       {"EXTRT"},
       SourceNameFailure::UnusedName},
      {"another input's field on the donor row",
       {{0, 1, "CM.CMDOSE"}},
       {""},
       SourceNameFailure::UnavailableColumn},
  };
  for (const Case& c : cases) {
    const auto mapped = check_column_mapping(c.reads, c.names, columns);
    // Turns success into nullopt, so accepted and refused cases share one comparison.
    EXPECT_EQ(mapped ? std::nullopt : std::optional(mapped.error()), c.failure) << c.name;
  }
}

}  // namespace
}  // namespace quelt
