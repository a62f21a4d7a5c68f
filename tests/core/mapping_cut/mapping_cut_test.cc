/*
 * Checks the two ways a column's value is mapped: a cut, which places numbers between breaks, and
 * a value mapping, which looks texts up among declared keys. Both answer with a MappingAnswer,
 * either a value with the rule that supplied it or a diagnostic. The tests flatten answers to
 * short strings through answer_text, so one table can hold values and failures side by side. Cut
 * declarations are also tested on their own, since build_cut_call refuses a bad one before any
 * value is mapped.
 */
#include "core/mapping_cut/mapping_cut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// Turns an answer into one comparable string: "mid" for a plain value, "none by missing" when a
// rule supplied it, "CutInput at columns.AGEGR.cut.source" for a failure.
std::string answer_text(const MappingAnswer& answer) {
  if (!answer) {
    const Diagnostic& diagnostic = answer.error();
    std::string text = std::string(diagnostic_kind_name(diagnostic.code)) + " at ";
    // Paths are joined without a separator, so an unexpected second path would also show up as a
    // mismatch.
    for (const std::string& path : diagnostic.spec_paths) text += path;
    return text;
  }
  std::string text;
  if (const auto* value = std::get_if<std::string_view>(&answer->value)) {
    text = std::string(*value);
  } else if (std::holds_alternative<Missing>(answer->value)) {
    text = "<missing>";
  } else if (const auto* integer = std::get_if<std::int64_t>(&answer->value)) {
    text = std::to_string(*integer);
  } else {
    // Kinds of value these tables do not expect share one text, which matches none of their rows.
    text = "<other>";
  }
  // The rule is present when the answer came from the missing or unmapped setting rather than from
  // a label or key.
  if (answer->rule) text += " by " + std::string(mapping_rule_word(*answer->rule));
  return text;
}

// Builds a cut that the test expects to be accepted. Source and path are fixed, which is why the
// failures below name columns.AGEGR.cut.
CutCall cut_of(std::vector<double> breaks, std::vector<std::string> labels, bool right_closed,
               std::optional<OwnedCell> missing = std::nullopt) {
  auto cut = build_cut_call("AGE", "columns.AGEGR.cut", std::move(breaks), std::move(labels),
                            right_closed, std::move(missing));
  if (auto* built = std::get_if<CutCall>(&cut)) return *std::move(built);
  // ADD_FAILURE records the failure and carries on; the ASSERT macros return without a value and
  // cannot be used in a function that returns a CutCall.
  ADD_FAILURE() << "the cut is refused";
  return CutCall{};
}

TEST(CutMapping, PlacesNumbersBetweenBreaks) {
  // The two cuts differ only in which side owns a break. With breaks 10 and 20, the value 10 is
  // "mid" when intervals are closed on the left and "low" when closed on the right.
  const CutCall left = cut_of({10, 20}, {"low", "mid", "high"}, false);
  const CutCall right = cut_of({10, 20}, {"low", "mid", "high"}, true);
  // Without breaks there is one interval and one label, which takes any number.
  const CutCall none = cut_of({}, {"all"}, false);
  // The break is 2^53. The next integer, 2^53 + 1, has no double of its own, so converting it
  // first would land it on the break and give "below".
  const CutCall huge = cut_of({9007199254740992.0}, {"below", "above"}, true);
  const CutCall with_missing = cut_of({1}, {"a", "b"}, true, OwnedCell{std::string("none")});
  struct Case {
    const CutCall* cut;
    CellRef value;
    const char* expected;
  };
  // A missing value stays missing unless the cut has a setting for it. Texts, booleans and dates
  // are refused, even the text "12", which is not read as a number. The failure points at the
  // source below the cut's path, not at the cut itself.
  const Case cases[] = {
      {&left, 9.99, "low"},
      {&left, std::int64_t{10}, "mid"},
      {&right, std::int64_t{10}, "low"},
      {&left, 20.0, "high"},
      {&right, 20.0, "mid"},
      {&left, std::int64_t{25}, "high"},
      {&none, -1e300, "all"},
      {&none, std::int64_t{0}, "all"},
      // The integer is compared exactly: 2^53 + 1 lies above the break 2^53.
      {&huge, std::int64_t{9007199254740993}, "above"},
      {&huge, std::int64_t{9007199254740992}, "below"},
      {&left, Missing{}, "<missing>"},
      {&with_missing, Missing{}, "none by missing"},
      {&left, std::string_view("12"), "CutInput at columns.AGEGR.cut.source"},
      {&left, true, "CutInput at columns.AGEGR.cut.source"},
      {&left, CalendarDate{2020, 1, 1}, "CutInput at columns.AGEGR.cut.source"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(answer_text(apply_cut_mapping(*cases[i].cut, cases[i].value)), cases[i].expected)
        << i;
  }
  // The diagnostic's context tells which type was wanted and which one came.
  const MappingAnswer refused = apply_cut_mapping(left, std::string_view("x"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().context.find("expected")->as_string(), "numeric");
  EXPECT_EQ(refused.error().context.find("actual")->as_string(), "str");
}

// All broken rules are listed in a fixed order: label count, finite breaks, ascending breaks. The
// third row from the top of the table needs three labels for its two breaks and has two.
TEST(CutMapping, DeclarationReportsEveryFailedRuleInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> breaks;
    std::size_t labels;
    std::vector<std::string> expected;
  };
  // Equal breaks count as not ascending. The last row breaks all three rules at once: four breaks
  // need five labels, one break is NaN, and 10 is followed by 5.
  const Case cases[] = {
      {{10, 20}, 3, {}},
      {{10, 10}, 3, {"ascending breaks"}},
      {{10, 20}, 2, {"one label more than breaks"}},
      {{nan}, 2, {"finite numeric breaks"}},
      {{20, nan, 10, 5}, 1,
       {"one label more than breaks", "finite numeric breaks", "ascending breaks"}},
  };
  for (const Case& c : cases) {
    // The violations are views, so they are copied into strings to compare with the expected
    // vector.
    const std::vector<std::string_view> violated = cut_requirement_violations(c.breaks, c.labels);
    EXPECT_EQ(std::vector<std::string>(violated.begin(), violated.end()), c.expected);
    // The call is refused with the first requirement it violates.
    const auto built = build_cut_call("AGE", "d.cut", c.breaks,
                                      std::vector<std::string>(c.labels, "x"), true, std::nullopt);
    const auto* refused = std::get_if<CutRefusal>(&built);
    // A refusal must occur exactly when some rule is broken; rows without violations stop here
    // because there is no diagnostic to look at.
    ASSERT_EQ(refused != nullptr, !c.expected.empty());
    if (refused == nullptr) continue;
    ASSERT_TRUE(refused->diagnostic.has_value());
    EXPECT_EQ(refused->diagnostic->code, DiagnosticKind::CutDeclaration);
    EXPECT_EQ(refused->diagnostic->spec_paths, std::vector<std::string>{"d.cut"});
    EXPECT_EQ(refused->diagnostic->context.find("expected")->as_string(), c.expected.front());
  }
  // Without a source or a call path there is no place to report at.
  const auto unplaced = build_cut_call("", "d.cut", {1}, {"a", "b"}, true, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<CutRefusal>(unplaced));
  EXPECT_FALSE(std::get<CutRefusal>(unplaced).diagnostic.has_value());
}

// Without case sensitivity the keys "Abc" and "ABC" both match "abc", and the earlier one answers.
// With it, "ABC" skips the first key and finds the second.
TEST(ValueMapping, LooksTextsUpInDeclarationOrder) {
  const auto text = [](const char* value) { return OwnedCell{std::string(value)}; };
  // The accented key is written as UTF-8 bytes. Folding covers ASCII letters alone: the same word
  // with a small first letter has different bytes there and stays unmapped.
  MappingCall folded{"SEX", "columns.SEXN.mapping",
                     {{"Abc", text("first")}, {"ABC", text("second")}, {"\xc3\x89t\xc3\xa9", text("accent")}},
                     std::nullopt, std::nullopt, false};
  // The copy shares the keys but matches case exactly and has answers for missing and unmapped
  // values, so the table can show both settings against the same declaration.
  MappingCall exact = folded;
  exact.case_sensitive = true;
  exact.missing = text("none");
  exact.unmapped = text("N/A");
  struct Case {
    const MappingCall* mapping;
    CellRef value;
    const char* expected;
  };
  // An unmatched text fails at the mapping's own path, or takes the unmapped answer when there is
  // one. A number is an input failure at the source, and the unmapped answer does not cover it:
  // 1.5 fails under exact too.
  const Case cases[] = {
      {&folded, std::string_view("abc"), "first"},
      {&folded, std::string_view("aBc"), "first"},
      {&folded, std::string_view("ABC"), "first"},  // the first declared key wins
      {&exact, std::string_view("ABC"), "second"},
      {&folded, std::string_view("\xc3\x89t\xc3\xa9"), "accent"},
      {&folded, std::string_view("\xc3\xa9t\xc3\xa9"), "MappingUnmapped at columns.SEXN.mapping"},
      {&folded, std::string_view("abcd"), "MappingUnmapped at columns.SEXN.mapping"},
      {&exact, std::string_view("abc"), "N/A by unmapped"},
      {&folded, Missing{}, "<missing>"},
      {&exact, Missing{}, "none by missing"},
      {&folded, std::int64_t{1}, "MappingInput at columns.SEXN.mapping.source"},
      {&exact, 1.5, "MappingInput at columns.SEXN.mapping.source"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(answer_text(apply_value_mapping(*cases[i].mapping, cases[i].value)),
              cases[i].expected)
        << i;
  }
  // The diagnostic for an unmapped text carries the text itself and the source column.
  const MappingAnswer unmapped = apply_value_mapping(folded, std::string_view("zz"));
  ASSERT_FALSE(unmapped.has_value());
  EXPECT_EQ(unmapped.error().context.find("value")->as_string(), "zz");
  EXPECT_EQ(unmapped.error().context.find("source")->as_string(), "SEX");
  const MappingAnswer numeric = apply_value_mapping(folded, std::int64_t{1});
  EXPECT_EQ(numeric.error().context.find("actual")->as_string(), "int");
}

}  // namespace
}  // namespace quelt
