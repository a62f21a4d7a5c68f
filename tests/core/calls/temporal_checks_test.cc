/*
 * Pins how a range of a verb's operands becomes a list of path and value pairs. A named operand
 * gets the verb's path plus its name, an unnamed one needs an explicit path, and one with neither
 * comes back as an error.
 */
#include "core/calls/temporal_checks.h"

#include <gtest/gtest.h>

#include "core/internal_error.h"

namespace quelt {
namespace {

TEST(TemporalOperands, ListsValuesWithTheirPaths) {
  TemporalVerbOperands verb;
  verb.path = "columns.ADT.derivation";
  verb.operand_names = {"source", "reference"};
  verb.operand_texts = {"DM.RFSTDTC", "'2020-01-01'", "AGE"};
  verb.literals = {std::nullopt, OwnedCell(CalendarDate{2020, 1, 1}), std::nullopt};
  // The texts, literals and paths run in parallel with three entries, but there are only two
  // names, so index 2 has nothing to build a path from.
  verb.operand_paths = {std::nullopt, std::nullopt, std::nullopt};

  const auto listed = list_temporal_operands(verb, 0, 2);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0],
            (TemporalOperand{"columns.ADT.derivation.source", std::string("DM.RFSTDTC")}));
  EXPECT_EQ((*listed)[1], (TemporalOperand{"columns.ADT.derivation.reference",
                                           OwnedCell(CalendarDate{2020, 1, 1})}));

  // The third position has no name in the verb's kind and no explicit path.
  EXPECT_EQ(list_temporal_operands(verb, 1, 3), std::unexpected(OperandWithoutPath{2}));
  verb.operand_paths[2] = "columns.ADT.derivation.args[0]";
  const auto explicit_path = list_temporal_operands(verb, 2, 3);
  ASSERT_TRUE(explicit_path.has_value());
  EXPECT_EQ((*explicit_path)[0].path, "columns.ADT.derivation.args[0]");

  // End 4 passes the three operands; that throws instead of returning an error value.
  EXPECT_THROW(static_cast<void>(list_temporal_operands(verb, 0, 4)), InternalError);
}

}  // namespace
}  // namespace quelt
