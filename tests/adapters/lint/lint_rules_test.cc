// The document rules on small texts: key order per class, root and entry
// spacing, blank lines, line width, and the suppression comments.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/lint/lint_files.h"
#include "finding_rows.h"

namespace quelt {
namespace {

// "line:column finding spec_path | message", 1-based.
std::vector<std::string> reported(std::string_view text) {
  // A refused text leaves the list empty, the same value a text without findings gives. Only the
  // failure recorded here, before the early return, tells the two apart, so the check must stay
  // ahead of it.
  auto findings = lint_document(text, "/tmp/doc.yaml", false);
  EXPECT_TRUE(findings) << text;
  std::vector<std::string> out;
  if (!findings) return out;
  for (const LintFinding& finding : *findings) out.push_back(testing::finding_row(finding, 0));
  return out;
}

// One text with the exact rows it must give, in order. An empty list means that no rule at all may
// report anything, not just the rule under test.
struct RuleCase {
  const char* what;
  std::string text;
  std::vector<std::string> findings;
};

void run_cases(const std::vector<RuleCase>& cases) {
  // Whole lists are compared, so an extra finding from another rule fails a case too; that is why
  // most texts put a blank line after the header. A mismatch does not stop the loop, and the label
  // says which case failed.
  for (const RuleCase& c : cases) EXPECT_EQ(reported(c.text), c.findings) << c.what;
}

const std::string kRulesHeader = "quelt: '1.0'\ntype: spec\n";

// A finding sits on the key that comes too late, not on the one it should precede, and its path
// names that key.
TEST(LintRules, FieldOrder) {
  // Columns count inside flow mappings as well. In `  - {label: y, name: B}` the brace is column 5
  // and `label` column 6, and the ten characters of `label: y, ` put `name` at 16. The path says
  // `columns.B` because the item is known by its name even when that key is the misplaced one.
  run_cases({
      {"root type before quelt", "type: spec\nquelt: '1.0'\n",
       {"2:1 field_order quelt | write `quelt` before `type`"}},
      {"only the first misordered key of a mapping",
       kRulesHeader + "\noutput: {path: a.csv}\n\ndomain: DM\n\ncolumns: []\n",
       {"6:1 field_order domain | write `domain` before `output`"}},
      {"unknown keys are skipped", kRulesHeader + "\noutput:\n  report: r\n  x: 1\n  path: p\n",
       {"7:3 field_order output.path | write `path` before `report`"}},
      {"each column item on its own",
       kRulesHeader + "\ncolumns:\n  - {name: A, label: x}\n  - {label: y, name: B}\n",
       {"6:16 field_order columns.B.name | write `name` before `label`"}},
      {"inputs through their names", kRulesHeader + "input:\n  raw: {types: {A: int}, path: r.csv}\n",
       {"4:26 field_order input.raw.path | write `path` before `types`"}},
      {"scalar items and a sequence of inputs are passed over",
       kRulesHeader + "input: [a, b]\n\ncolumns:\n  - A\n", {}},
      {"a project orders by the project table",
       "quelt: '1.0'\ntype: project\n\nsdtm: {}\n\nstudy: {id: S}\n\nfilter: x\n",
       {"6:1 field_order study | write `study` before `sdtm`"}},
      {"a type that is a sequence orders as a specification",
       "quelt: '1.0'\ntype: [a]\nmodel: x\n", {}},
      {"nested under an unlisted key is not checked",
       kRulesHeader + "\nverifications:\n  - {b: 1, a: 2}\n", {}},
  });
}

// Two rules meet here: body keys of the root need a blank line above them, and so do neighbouring
// items of a list when either one is a block item. A comment touching the key passes that need on
// to the line above the comment.
TEST(LintRules, Spacing) {
  run_cases({
      {"header keys need no blank lines",
       kRulesHeader + "domain: DM\nkeys: [A]\ninput: {raw: r.csv}\noutput: {path: o.csv}\n",
       {"6:1 root_spacing output | leave one blank line before `output`"}},
      {"a comment above a body key belongs to it",
       kRulesHeader + "\n# the columns\ncolumns: []\n", {}},
      {"a detached comment", kRulesHeader + "# note\n\ncolumns: []\n", {}},
      {"a comment with no blank line", kRulesHeader + "# note\ncolumns: []\n",
       {"4:1 root_spacing columns | leave one blank line before `columns`"}},
      {"an unknown root key is a body key", kRulesHeader + "extra: 1\n",
       {"3:1 root_spacing extra | leave one blank line before `extra`"}},
      {"one-line items need no blank line", kRulesHeader + "\ncolumns:\n  - {name: A}\n  - {name: B}\n",
       {}},
      {"a one-line item followed by a block item",
       kRulesHeader + "\ncolumns:\n  - {name: A}\n  - name: B\n    type: str\n",
       {"6:5 entry_spacing columns.B | leave one blank line between `columns` entries"}},
      {"a blank line inside a literal block is no spacing",
       kRulesHeader + "\ncolumns:\n  - name: A\n    label: |\n      a\n\n      b\n  - name: B\n",
       {"10:5 entry_spacing columns.B | leave one blank line between `columns` entries"}},
      // A key written with no `:` has an empty value that the parser places
      // at the next key, past the blank lines an empty block scalar takes in:
      // the entry ends with its key, so those lines separate the entries.
      {"blank lines after an empty block scalar key", kRulesHeader + "\n? |\n\nb: 1\n", {}},
      {"an empty block scalar key right above the next key", kRulesHeader + "\n? |\nb: 1\n",
       {"5:1 root_spacing b | leave one blank line before `b`"}},
      {"a key with no value above a plain key that starts with a colon",
       kRulesHeader + "\n? x\n\n:a: 1\n", {}},
      {"a key with no value above a comment that ends with a colon",
       kRulesHeader + "\n? |\n  a\n\n# note:\nb: 1\n", {}},
      {"an item that ends with an empty block scalar key",
       kRulesHeader + "\ncolumns:\n  - name: A\n    ? |\n\n  - name: B\n    type: str\n", {}},
  });
}

TEST(LintRules, BlankLinesAndWidth) {
  // The prefix `label: ` has 7 characters, so 73 more make a line of exactly 80, the shortest that
  // is reported. The finding points at column 80, the first one past the limit.
  const std::string wide(80 - 7, 'x');
  run_cases({
      {"a leading blank line", "\n" + kRulesHeader, {"1:1 blank_lines $ | remove the leading blank line"}},
      {"three blank lines between entries", kRulesHeader + "\n\n\ncolumns: []\n",
       {"4:1 blank_lines $ | remove the second blank line",
        "5:1 blank_lines $ | remove the second blank line"}},
      {"a text ending with two line breaks", kRulesHeader + "\ncolumns: []\n\n",
       {"5:1 blank_lines $ | remove the blank line at the end"}},
      {"no final line break", kRulesHeader + "\ncolumns: []",
       {"4:12 blank_lines $ | end the file with a line break"}},
      {"a blank line after a block key", kRulesHeader + "\ncolumns:\n\n  - A\n",
       {"5:1 blank_lines $ | remove the blank line after the key that opens this block"}},
      {"two blank lines after a block key", kRulesHeader + "\ncolumns:\n\n\n  - A\n",
       {"5:1 blank_lines $ | remove the blank line after the key that opens this block",
        "6:1 blank_lines $ | remove the second blank line"}},
      {"79 characters", kRulesHeader + "\nlabel: " + std::string(79 - 7, 'x') + "\n", {}},
      {"80 characters", kRulesHeader + "\nlabel: " + wide + "\n",
       {"4:80 line_width label | line is 80 characters; wrap it at 79"}},
      {"a long line inside a multi-line scalar starts no node",
       kRulesHeader + "\nlabel: \"a\n  " + std::string(78, 'b') + "\"\n",
       {"5:80 line_width $ | line is 81 characters; wrap it at 79"}},
  });
}

TEST(LintRules, Suppressions) {
  // 7 + 80 characters make the 87 that the messages name; the line break is not counted.
  const std::string wide = "label: " + std::string(80, 'x') + "\n";
  run_cases({
      {"a valid suppression", kRulesHeader + "\n# quelt-lint: allow line_width -- a URL\n" + wide, {}},
      {"without a reason",
       kRulesHeader + "\n# quelt-lint: allow line_width\n" + wide,
       {"4:1 invalid_suppression $ | name the findings and give a reason after `--`",
        "5:80 line_width label | line is 87 characters; wrap it at 79"}},
      {"an unknown name invalidates the whole comment",
       "# quelt-lint: allow field_order, widths -- why\ntype: spec\nquelt: '1.0'\n",
       {"1:1 invalid_suppression $ | unknown finding `widths`",
        "3:1 field_order quelt | write `quelt` before `type`"}},
      {"invalid_suppression cannot be suppressed",
       kRulesHeader + "\n# quelt-lint: allow invalid_suppression -- x\ncolumns: []\n",
       {"4:1 invalid_suppression $ | unknown finding `invalid_suppression`"}},
      {"an indented malformed comment",
       kRulesHeader + "\ncolumns:\n    # quelt-lint: allow Line_width -- x\n  - A\n",
       {"5:5 invalid_suppression $ | name the findings and give a reason after `--`"}},
      {"the range covers the whole entry",
       kRulesHeader + "\n# quelt-lint: allow entry_spacing -- dense\ncolumns:\n  - name: A\n"
                 "    type: str\n  - name: B\n    type: str\n",
       {}},
  });
}

TEST(LintRules, SameLineFindingsAreOrderedByColumnThenName) {
  // `zz` is not in the order table, so only its missing blank line is reported.
  const std::vector<std::string> findings = reported("type: spec\nquelt: '1.0'\nzz: 1\n");
  // Asserted rather than expected, because the next lines index the list.
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0], "2:1 field_order quelt | write `quelt` before `type`");
  EXPECT_EQ(findings[1], "3:1 root_spacing zz | leave one blank line before `zz`");
  // An empty text is read without failure and gives no finding, not even the one for a missing
  // final line break.
  EXPECT_TRUE(reported("").empty());
}

}  // namespace
}  // namespace quelt
