/*
 * Checks three separate helpers on values built in each test: the cell a flag gives for an
 * outcome, the text of a route segment, and the index from a handler's name and kind to its slot.
 */
#include "core/dataset/columnar/evaluator/flag_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/dataset/derivation_nodes.h"
#include "core/expression/binder.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

TEST(FlagSupport, OutcomeCellsFollowTheDeclaredValues) {
  const auto condition = bind_expression("1 = 1", BindingMode::Predicate, "c.condition").value();
  // The last three arguments are the values for true, false and missing, in that order; an outcome
  // with no declared value gives a missing cell.
  const auto only_true = new_flag_node(condition, {}, std::string("Y"), std::nullopt, std::nullopt).value();
  EXPECT_EQ(flag_outcome_cell(only_true, FlagOutcome::True), CellRef(std::string_view("Y")));
  EXPECT_EQ(flag_outcome_cell(only_true, FlagOutcome::False), CellRef(Missing{}));
  EXPECT_EQ(flag_outcome_cell(only_true, FlagOutcome::Missing), CellRef(Missing{}));
  const auto all = new_flag_node(condition, {}, std::int64_t{1}, std::int64_t{0}, std::int64_t{-1}).value();
  EXPECT_EQ(flag_outcome_cell(all, FlagOutcome::False), CellRef(std::int64_t{0}));
  EXPECT_EQ(flag_outcome_cell(all, FlagOutcome::Missing), CellRef(std::int64_t{-1}));
}

TEST(FlagSupport, RouteSegmentTexts) {
  EXPECT_EQ(operand_route_segment_text(4, 12), "Item(12)");
  EXPECT_EQ(operand_route_segment_text(6, 0), "RepeatedValue");
  EXPECT_EQ(operand_route_segment_text(11, 0), "right");
  // Codes up to 11 are used above; 12 has no text and throws instead of giving an empty one.
  EXPECT_THROW(operand_route_segment_text(12, 0), InternalError);
}

TEST(FlagSupport, HandlerSlotsKeepTheLastPositionPerNameAndKind) {
  const auto name = std::make_shared<const std::string>("f");
  const auto same_text = std::make_shared<const std::string>("f");
  // Entries 0 and 3 hold different pointers to equal text with kind 1, so they share a key and the
  // later position, 3, wins. Kind 2 makes a key of its own.
  const std::vector<HandlerEntry> entries{{name, 1}, {std::make_shared<const std::string>("g"), 1},
                                          {name, 2}, {same_text, 1}};
  const HandlerRegistry registry = new_handler_registry(entries);
  EXPECT_EQ(registry.name_index.at(HandlerKey{name, 1}), 3u);
  EXPECT_EQ(registry.name_index.at(HandlerKey{name, 2}), 2u);
  EXPECT_EQ(registry.name_index.find(HandlerKey{same_text, 1})->first.name, name);  // the key kept
  // There is a count for each of the four entries, though the index has only three keys.
  EXPECT_EQ(registry.use_counts, (std::vector<std::uint64_t>(4, 0)));
  HandlerNameIndex index;
  // Four entries cannot be numbered in 32 bits from UINT32_MAX on, so the call throws and no slot
  // wraps round.
  EXPECT_THROW(index_handler_slots(entries, UINT32_MAX, index), InternalError);
}

}  // namespace
}  // namespace quelt
