/*
 * Checks how a case's error.yaml is compared with the issue a run reported. match_expected_issue
 * takes the YAML text and a pointer to the issue, null when there was none, and answers nullopt
 * for a match or a sentence saying what is wrong. The first two tests go through that function,
 * one for matches and differences and one for input it refuses. The last one tests the conversion
 * from YAML to host values, and the equality and containment of those values, directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "facade/selftest/selftest_match.h"

namespace quelt {
namespace {

// The argument's type decides which kind of value is held, so callers write std::int64_t{1} for an
// Int and 1.0 for a Float.
HostValue held(HostValue::Storage storage) { return HostValue(std::move(storage)); }

HostValue map_of(std::vector<HostMapEntry> entries) { return held(HostMap(std::move(entries))); }

// The issue the negative case reports, with `value` under "row".
Issue transport_issue(HostValue row) {
  Issue issue;
  issue.phase = Phase::Output;
  issue.code = "transport_text_invalid";
  issue.rule = "XPT-7";
  issue.spec_path = {"datasets.DM.columns.RACE"};
  issue.message = "column RACE of DM holds a value the transport cannot carry";
  issue.context.values =
      map_of({{"cause", held(std::string("empty_string"))},
              {"keys", held(HostList{map_of({{"name", held(std::string("USUBJID"))},
                                             {"value", held(std::string("S1-002"))}})})},
              {"row", std::move(row)}});
  return issue;
}

// It states phase, condition and spec paths but neither rule nor context, so each case can add the
// one part it is about. The closing newline lets another top-level key be appended directly.
constexpr char kHead[] =
    "phase: output\ncondition: transport_text_invalid\nspec_paths: [datasets.DM.columns.RACE]\n";
// The sentence carries the issue's message, code and rule, so a change to those in transport_issue
// has to be repeated here. It is the same for each kind of difference and does not say which part
// differed.
constexpr char kDiffers[] =
    "the first issue differs from the expected issue: column RACE of DM holds a value the "
    "transport cannot carry [transport_text_invalid, XPT-7]";

TEST(ExpectedIssue, MatchesThePartsStatedAndOnlyThose) {
  const Issue int_row = transport_issue(held(std::int64_t{1}));
  const Issue float_row = transport_issue(held(1.0));
  // A double cannot hold 2^64 - 1, so this literal rounds up to 2^64. The YAML integer
  // 18446744073709551615 must match it all the same.
  const Issue wide_float = transport_issue(held(18446744073709551615.0));
  Issue no_rule = int_row;
  no_rule.rule.reset();
  // The cases fix what leaving a part out means. No rule key accepts any rule, while "rule: null"
  // demands an issue without one; missing spec paths count as a difference. The context is a
  // subset only at its top level: {cause: empty_string} matches although the issue has more
  // entries, but the map {name: USUBJID} inside the keys list fails because its value entry is
  // missing.
  const struct {
    const char* shows;
    std::string yaml;
    const Issue* issue;
    bool matches;
  } cases[] = {
      {"Int 1 against Int 1", std::string(kHead) + "context: {row: 1}\n", &int_row, true},
      {"Int 1 against Float 1.0", std::string(kHead) + "context: {row: 1}\n", &float_row, true},
      {"Float 1.0 against Int 1", std::string(kHead) + "context: {row: 1.0}\n", &int_row, true},
      {"the text 1 against Int 1", std::string(kHead) + "context: {row: '1'}\n", &int_row, false},
      {"an empty context", std::string(kHead) + "context: {}\n", &int_row, true},
      {"a null context", std::string(kHead) + "context: null\n", &int_row, true},
      {"a subset of the context", std::string(kHead) + "context: {cause: empty_string}\n",
       &int_row, true},
      {"a context entry the issue lacks", std::string(kHead) + "context: {column: RACE}\n",
       &int_row, false},
      {"a list of maps equal", std::string(kHead) + "context: {keys: [{name: USUBJID, value: S1-002}]}\n",
       &int_row, true},
      {"a map in a list is not a subset",
       std::string(kHead) + "context: {keys: [{name: USUBJID}]}\n", &int_row, false},
      {"no rule key matches any rule", kHead, &int_row, true},
      {"a null rule against a rule", std::string(kHead) + "rule: null\n", &int_row, false},
      {"a null rule against no rule", std::string(kHead) + "rule: null\n", &no_rule, true},
      {"the stated rule", std::string(kHead) + "rule: XPT-7\n", &int_row, true},
      {"another phase", "phase: verification\ncondition: transport_text_invalid\n"
                        "spec_paths: [datasets.DM.columns.RACE]\n", &int_row, false},
      {"no spec paths stated", "phase: output\ncondition: transport_text_invalid\n", &int_row,
       false},
      {"severity and message are not compared",
       std::string(kHead) + "severity: warning\nmessage: anything\n", &int_row, true},
      {"a wide integer against a Float",
       std::string(kHead) + "context: {row: 18446744073709551615}\n",
       &wide_float, true},
      {"a wide integer against an Int",
       std::string(kHead) + "context: {row: 18446744073709551616}\n", &int_row, false},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> answer = match_expected_issue(c.yaml, c.issue);
    if (c.matches) {
      EXPECT_EQ(answer, std::nullopt) << c.shows;
    } else {
      EXPECT_EQ(answer, std::optional<std::string>(kDiffers)) << c.shows;
    }
  }
}

TEST(ExpectedIssue, RefusesWhatIsNotAnExpectedIssue) {
  const Issue issue = transport_issue(held(std::int64_t{1}));
  EXPECT_EQ(match_expected_issue("- phase: output\n", &issue),
            "the case's error.yaml is not a mapping");
  // The text has one key twice. That is refused while decoding, so neither phase is compared.
  EXPECT_EQ(match_expected_issue("phase: output\nphase: input\n", &issue),
            "the case's error.yaml cannot be read");
  EXPECT_EQ(match_expected_issue(kHead, nullptr),
            "no issue was reported, but the case expects transport_text_invalid");
  // The condition here is a number and not a name, so the sentence falls back to "an issue".
  EXPECT_EQ(match_expected_issue("phase: output\ncondition: 3\n", nullptr),
            "no issue was reported, but the case expects an issue");
}

TEST(ExpectedIssue, HostValuesFromYaml) {
  // The decoded document ends with the lambda, so the returned value must not refer into it.
  const auto value_of = [](std::string_view text) {
    auto decoded = decode_yaml_document(text);
    EXPECT_TRUE(decoded.has_value()) << text;
    return host_value_from_yaml(decoded->document, decoded->document.root());
  };
  // The smallest 64-bit integer is still an Int. One above the largest, 9223372036854775808,
  // becomes a Wide that keeps its decimal digits.
  EXPECT_EQ(value_of("-9223372036854775808"), held(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(value_of("9223372036854775808"), held(host_value::Wide{"9223372036854775808"}));
  // The YAML gives b before a and the expected map a before b; the two are equal, so the order of
  // keys in error.yaml does not matter.
  EXPECT_EQ(value_of("{b: 1, a: [x, null, true]}"),
            map_of({{"a", held(HostList{held(std::string("x")), HostValue(), held(true)})},
                    {"b", held(std::int64_t{1})}}));
  // Int never equals Wide; Wide equals a Float only as an unsigned decimal.
  EXPECT_FALSE(host_values_equal(held(std::int64_t{5}), held(host_value::Wide{"5"})));
  EXPECT_FALSE(host_values_equal(held(host_value::Wide{"-18446744073709551617"}),
                                 held(-18446744073709551617.0)));
  // NaN is unequal to itself here as in IEEE arithmetic, so an expected NaN matches nothing.
  EXPECT_FALSE(host_values_equal(held(std::nan("")), held(std::nan(""))));
  // The first argument is the part looked for. An empty map is contained in a map with entries,
  // but not in a null, because the other side has to be a map too.
  EXPECT_TRUE(host_value_contains(map_of({}), map_of({{"x", HostValue()}})));
  EXPECT_FALSE(host_value_contains(map_of({}), HostValue()));
}

}  // namespace
}  // namespace quelt
