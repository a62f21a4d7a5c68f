#include "core/calls/temporal_checks.h"

#include <gtest/gtest.h>

#include "core/internal_error.h"

namespace quelt {
namespace {

// The component flags of a list of component names.
DateComponentFlags given(std::initializer_list<std::string_view> names) {
  DateComponentFlags flags{};
  for (const std::string_view name : names) {
    for (std::size_t i = 0; i < date_component_count; ++i) {
      if (date_component_name(i) == name) flags[i] = true;
    }
  }
  return flags;
}

// "path field finer" of each gap.
std::vector<std::string> gaps_of(std::initializer_list<std::string_view> names) {
  const DateComponentFlags flags = given(names);
  const auto finest = finest_given_component(flags);
  EXPECT_TRUE(finest.has_value());
  std::vector<std::string> out;
  for (const Diagnostic& gap : check_date_text_gaps(flags, "columns.ADT.derivation", *finest)) {
    EXPECT_EQ(gap.code, DiagnosticKind::DateTextGap);
    EXPECT_EQ(gap.spec_paths.size(), 1u);
    EXPECT_EQ(gap.source_span, std::nullopt);
    EXPECT_EQ(gap.operand_route, std::nullopt);
    EXPECT_EQ(gap.context.size(), 2u);
    out.push_back(gap.spec_paths[0] + " " + gap.context.find("field")->as_string() + " " +
                  gap.context.find("finer")->as_string());
  }
  return out;
}

using Texts = std::vector<std::string>;

TEST(DateTextGaps, ReportsEachCoarserComponentLeftOut) {
  EXPECT_EQ(gaps_of({"year", "month", "day"}), Texts{});
  EXPECT_EQ(gaps_of({"year"}), Texts{});
  EXPECT_EQ(gaps_of({"year", "day"}), Texts{"columns.ADT.derivation.month month day"});
  EXPECT_EQ(gaps_of({"month", "minute"}), (Texts{"columns.ADT.derivation.year year minute",
                                                 "columns.ADT.derivation.day day minute",
                                                 "columns.ADT.derivation.hour hour minute"}));
  EXPECT_EQ(gaps_of({"second"}).size(), 5u);
  EXPECT_EQ(gaps_of({"second"}).back(), "columns.ADT.derivation.minute minute second");
  EXPECT_EQ(gaps_of({"month"}), Texts{"columns.ADT.derivation.year year month"});
}

TEST(DateTextGaps, WorksOutTheFinestGivenComponent) {
  EXPECT_EQ(finest_given_component(given({})), std::nullopt);
  EXPECT_EQ(finest_given_component(given({"year"})), 1);
  EXPECT_EQ(finest_given_component(given({"year", "month"})), 2);
  EXPECT_EQ(finest_given_component(given({"day", "hour"})), 4);
  EXPECT_EQ(finest_given_component(given({"second", "year"})), 6);
  EXPECT_THROW(static_cast<void>(check_date_text_gaps(given({"year"}), "p", 0)), InternalError);
  EXPECT_THROW(static_cast<void>(check_date_text_gaps(given({"year"}), "p", 7)), InternalError);
}

TEST(TemporalOperands, ListsValuesWithTheirPaths) {
  TemporalVerbOperands verb;
  verb.path = "columns.ADT.derivation";
  verb.operand_names = {"source", "reference"};
  verb.operand_texts = {"DM.RFSTDTC", "'2020-01-01'", "AGE"};
  verb.literals = {std::nullopt, OwnedCell(CalendarDate{2020, 1, 1}), std::nullopt};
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

  EXPECT_THROW(static_cast<void>(list_temporal_operands(verb, 0, 4)), InternalError);
}

}  // namespace
}  // namespace quelt
