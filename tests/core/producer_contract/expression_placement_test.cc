// An expression that does not parse is reported at the field that holds it,
// with its text and the line and column of the failure in the file, through
// every way YAML writes a scalar.
#include <gtest/gtest.h>

#include <string>

#include "support/producer_contract_report.h"

namespace quelt {
namespace {

// Lines 1 to 9; each case writes the rest from line 10 on.
constexpr const char* kPlacementHead =
    "quelt: \"1.0\"\n"
    "type: spec\n"
    "domain: ADLB\n"
    "keys: [USUBJID]\n"
    "input:\n"
    "  LB: {path: lb.csv, types: {AGE: int, BIRTHDT: date}}\n"
    "base: LB\n"
    "columns:\n"
    "  - {name: USUBJID, derivation: LB.USUBJID}\n";

// The report line of the finding at `path`; empty when there is none.
std::string finding_at(const std::string& report, const std::string& path) {
  const std::string marker = "\"spec_paths\":[\"" + path + "\"]";
  const std::size_t at = report.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t begin = report.rfind('\n', at) + 1;
  return report.substr(begin, report.find('\n', at) - begin);
}

// Whether `finding` holds the member `"key":value`, wherever it stands.
bool has_number(const std::string& finding, const std::string& key, int value) {
  const std::string member = "\"" + key + "\":" + std::to_string(value);
  for (std::size_t at = finding.find(member); at != std::string::npos;
       at = finding.find(member, at + 1)) {
    const char next = at + member.size() < finding.size() ? finding[at + member.size()] : '\0';
    if (next == ',' || next == '}') return true;
  }
  return false;
}

TEST(ExpressionPlacement, SyntaxErrorsAreFoundAtTheirLineAndColumn) {
  const struct {
    const char* mistake;
    const char* tail;
    const char* path;
    const char* text;  // the expression as the finding shows it
    int line;
    int column;
  } cases[] = {
      {"a dangling AND in a plain scalar ends after the AND",
       "  - name: OLD\n"
       "    derivation: AGE >= 65 AND\n",
       "columns.OLD.derivation", "AGE >= 65 AND", 11, 30},
      {"== in a double-quoted scalar, after an escape",
       "  - name: OLD\n"
       "    derivation: \"AGE\\t== 65\"\n",
       "columns.OLD.derivation", "AGE\\t== 65", 11, 24},
      {"quotes doubled in a single-quoted scalar",
       "  - name: OLD\n"
       "    derivation: 'LB.USUBJID = ''A'' AND'\n",
       "columns.OLD.derivation", "LB.USUBJID = 'A' AND", 11, 40},
      {"a literal block ends after its last written line",
       "  - name: OLD\n"
       "    derivation: |\n"
       "      AGE >= 65\n"
       "        AND\n",
       "columns.OLD.derivation", "AGE >= 65\\n  AND\\n", 13, 12},
      {"an impossible date in a folded block of a case condition",
       "  - name: YOUNG\n"
       "    derivation:\n"
       "      case:\n"
       "        - when: >\n"
       "            AGE < 18 AND\n"
       "            BIRTHDT > DATE '2021-02-30'\n"
       "          then: \"'Y'\"\n",
       "columns.YOUNG.derivation.case[0].when", "AGE < 18 AND BIRTHDT > DATE '2021-02-30'\\n",
       15, 28},
      {"a plain scalar folded over two lines in the root filter",
       "filter: LB.AGE >= 65\n"
       "  AND\n",
       "filter", "LB.AGE >= 65 AND", 11, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mistake);
    const std::string report =
        testing::producer_contract_report(std::string(kPlacementHead) + c.tail, {});
    const std::string finding = finding_at(report, c.path);
    ASSERT_FALSE(finding.empty()) << report;
    EXPECT_NE(finding.find("\"kind\":\"ExpressionInvalid\""), std::string::npos) << finding;
    EXPECT_NE(finding.find("\"expr\":\"" + std::string(c.text) + "\""), std::string::npos)
        << finding;
    EXPECT_TRUE(has_number(finding, "line", c.line)) << finding;
    EXPECT_TRUE(has_number(finding, "column", c.column)) << finding;
  }
}

}  // namespace
}  // namespace quelt
