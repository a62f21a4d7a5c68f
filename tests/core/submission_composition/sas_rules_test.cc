/*
 * Checks the SAS text rules that column and dataset names and display formats are held to. The
 * yes-or-no name checks and sas_name_problem run over the same names, so the two must agree: the
 * problem text is empty exactly when the name passes. Display formats are parsed into name, width
 * and decimals, or refused as a whole.
 */
#include "core/submission_composition/sas_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace quelt {
namespace {

TEST(SasNames, VariableAndDatasetRules) {
  struct Case {
    std::string_view name;
    bool variable;
    bool dataset;
  };
  // The two flags differ only for names with an inner underscore: AE_1 and SUPPAE_1 pass as
  // variables and fail as datasets. Eight characters is the limit, so ABCDEFGH passes and
  // ABCDEFGHI does not.
  const Case cases[] = {
      {"AESTDTC", true, true}, {"AE_1", true, false},       {"aestdtc", false, false},
      {"1AE", false, false},   {"ABCDEFGHI", false, false}, {"ABCDEFGH", true, true},
      {"", false, false},      {"_AE", false, false},       {"AÉ", false, false},
      {"A", true, true},       {"AB C", false, false},       {"SUPPAE_1", true, false},
      {"A-B", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_sas_name(c.name), c.variable) << c.name;
    EXPECT_EQ(is_sas_dataset_name(c.name), c.dataset) << c.name;
    // A name that fails a rule is told which; one that passes, nothing.
    EXPECT_EQ(sas_name_problem(c.name, true).empty(), c.variable) << c.name;
    // The second argument says whether an underscore is allowed: true applies the variable rule,
    // false the dataset rule.
    EXPECT_EQ(sas_name_problem(c.name, false).empty(), c.dataset) << c.name;
  }
}

TEST(SasNames, AFailingNameNamesTheRuleItBreaks) {
  struct Case {
    std::string_view name;
    bool underscore;
    std::string_view problem;
  };
  // One problem is reported per name, and the first character is judged first: "lower_x" is told
  // about its start. The literal "\xc3\x89" "A" is split because a hex escape would otherwise take
  // the A as a further digit.
  const Case cases[] = {
      {"lower_x", true, "it starts with a lower-case letter"},
      {"_X", true, "it starts with an underscore"},
      {"1AE", true, "it starts with a digit"},
      {"\xc3\x89" "A", true, "it starts with a character other than A-Z"},
      {"AEx", true, "it holds a lower-case letter"},
      {"AE_1", false, "it holds an underscore, which a dataset name may not"},
      {"AB C", true, "it holds a character other than A-Z, 0-9 or _"},
      {"AB-C", false, "it holds a character other than A-Z or 0-9"},
      {"ABCDEFGHI", true, "it is longer than 8 characters"},
      {"", true, "it is empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(sas_name_problem(c.name, c.underscore), c.problem) << c.name;
}

TEST(SasDisplayFormat, ParsesNameWidthAndDecimals) {
  struct Case {
    std::string_view text;
    std::optional<SasDisplayFormat> expected;
  };
  // The dot is required. A missing width reads as 0, as in "E8601DA.", but a written "0." is
  // refused, as are leading zeros ("08.", "8.02"). Only the digits after the last letter form the
  // width, so "E8601DT19." is E8601DT with width 19. Width and decimals each reach 32767, and a
  // name may have eight characters but not nine.
  const Case cases[] = {
      {"DATE9.", SasDisplayFormat{"DATE", 9, 0}},
      {"8.2", SasDisplayFormat{"", 8, 2}},
      {"BEST12.", SasDisplayFormat{"BEST", 12, 0}},
      {"E8601DA.", SasDisplayFormat{"E8601DA", 0, 0}},
      {"E8601DT19.", SasDisplayFormat{"E8601DT", 19, 0}},
      {"DATETIME20.", SasDisplayFormat{"DATETIME", 20, 0}},
      {"_F.", SasDisplayFormat{"_F", 0, 0}},
      {"8.0", SasDisplayFormat{"", 8, 0}},
      {"32767.32767", SasDisplayFormat{"", 32767, 32767}},
      {"$CHAR10.", std::nullopt},
      {".", std::nullopt},
      {".2", std::nullopt},
      {"DATE", std::nullopt},
      {"08.", std::nullopt},
      {"8.02", std::nullopt},
      {"0.", std::nullopt},
      {"32768.", std::nullopt},
      {"8.32768", std::nullopt},
      {"NINELETTR.", std::nullopt},
      {"date9.", std::nullopt},
      {"8.2x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_sas_display_format(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace quelt
