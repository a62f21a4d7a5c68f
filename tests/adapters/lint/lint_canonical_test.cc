// The canonical-form rules: long forms, restated defaults (with and without
// inheritance), grammar text for YAML scalars and donor equalities in
// filters, with the fixes the fixer accepts and declines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/lint/canonical_rules.h"
#include "adapters/lint/document_rules.h"
#include "adapters/lint/lint_source.h"
#include "core/document/document_equality.h"
#include "finding_rows.h"

namespace quelt {
namespace {

// Runs the canonical rules alone; rows come back with 1-based positions.
std::vector<std::string> canonical(std::string_view text, bool fragment = false) {
  return testing::rule_rows(text, fragment, lint_canonical_rules);
}

const std::string kCanonicalSpec =
    "quelt: '1.0'\ntype: spec\ndomain: DM\nkeys: [USUBJID]\ninput:\n  dm: dm.csv\n\n";

std::string with_columns(std::string_view columns) {
  return kCanonicalSpec + "output:\n  path: dm.csv\n  columns: [USUBJID, X]\n\ncolumns:\n" +
         "  - {name: USUBJID, type: str, derivation: dm.USUBJID}\n" + std::string(columns);
}

TEST(LintCanonical, Findings) {
  struct Case {
    const char* what;
    std::string text;
    bool fragment;
    std::vector<std::string> findings;
  };
  // In the scalar case `1 + 2` is not reported because it is an expression and not one literal,
  // and `(1.50)` loses its parentheses but keeps its digits. In the filter case the equality under
  // AND can move to `key` without changing which rows match; under OR it cannot, since a row may
  // pass by the other side.
  const Case cases[] = {
      {"a one-entry long form of an input",
       kCanonicalSpec + "output: {path: dm.csv, columns: [USUBJID]}\ninput2: 1\n", false, {}},
      {"the long form of a path", with_columns("") + "", false, {}},
      {"a null missing in str_case",
       with_columns("  - {name: X, type: str, derivation: "
                    "{str_case: {source: dm.SEX, to: upper, missing: null}}}\n"),
       false,
       {"14:77 restated_default columns.X.derivation.str_case.missing | "
        "`missing: null` restates the default; remove it"}},
      {"no restated default under inheritance",
       with_columns("  - {name: X, type: str, derivation: "
                    "{str_case: {source: dm.SEX, to: upper, missing: null}}}\n"),
       true, {}},
      {"a declared default restated",
       kCanonicalSpec + "output:\n  path: dm.csv\n  relative_to: declaring\n", false,
       {"10:3 restated_default output.relative_to | `relative_to: declaring` restates the "
        "default; remove it"}},
      {"grammar text for scalars, through parentheses",
       with_columns("  - {name: X, type: bool, derivation: \"TRUE\"}\n"
                    "  - {name: Y, type: float, derivation: '(1.50)'}\n"
                    "  - {name: Z, type: str, derivation: \"NULL\"}\n"
                    "  - {name: W, type: int, derivation: \"1 + 2\"}\n"),
       false,
       {"14:39 scalar_as_text columns.X.derivation | `\"TRUE\"` is grammar text for a Boolean; "
        "write the YAML scalar `true`",
        "15:40 scalar_as_text columns.Y.derivation | `'(1.50)'` is grammar text for a number; "
        "write the YAML scalar `1.50`",
        "16:38 scalar_as_text columns.Z.derivation | `\"NULL\"` is grammar text for the missing "
        "value; write the YAML scalar `null`"}},
      {"a donor equality under AND, not under OR",
       kCanonicalSpec + "intermediates:\n  - id: serious\n    dataset: dm\n"
               "    filter: \"dm.USUBJID = ae.USUBJID AND ae.AESER = 'Y'\"\n"
               "  - id: either\n    dataset: dm\n"
               "    filter: \"dm.USUBJID = ae.USUBJID OR dm.A = SELF.A\"\n",
       false,
       {"11:13 equality_filter intermediates.serious.filter | `dm.USUBJID = ae.USUBJID` compares "
        "a donor field with a current-row value; declare the pair in `key`"}},
      {"a retired header gets no canonical findings",
       "quelt: '1.0'\nschema_version: '0.5'\ntype: spec\noutput: {path: a, relative_to: declaring}\n",
       false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical(c.text, c.fragment), c.findings) << c.what;
  // The one-entry `path` mapping sits under `other`, so it is not an input and is not held to the
  // shorthand.
  EXPECT_EQ(canonical(kCanonicalSpec + "input2: {}\nother:\n  dm: {path: dm.csv}\n"), std::vector<std::string>{});
}

TEST(LintCanonical, LongForms) {
  const std::string text = "quelt: '1.0'\ntype: spec\ninput:\n  dm: {path: dm.csv}\n  ae:\n    path: ae.csv\n";
  EXPECT_EQ(canonical(text),
            (std::vector<std::string>{
                "4:7 redundant_long_form input.dm | the long form of `path` only restates its "
                "shorthand; write `dm.csv`",
                "6:5 redundant_long_form input.ae | the long form of `path` only restates its "
                "shorthand; write `ae.csv`"}));
}

TEST(LintCanonical, EditFixes) {
  // A complete specification: the restated default is removed, the grammar
  // text written as its scalar and the long form as its shorthand.
  const std::string complete =
      "quelt: '1.0'\ntype: spec\ndomain: DM\nkeys: [USUBJID]\ninput:\n  dm:\n    path: dm.csv\n\n"
      "output:\n  path: dm.csv\n  relative_to: declaring\n  columns: [USUBJID, X]\n\ncolumns:\n"
      "  - {name: USUBJID, type: str, derivation: dm.USUBJID}\n\n"
      "  - name: X\n    type: str\n"
      "    derivation: {str_case: {source: dm.SEX, to: upper, missing: null}}\n";
  // Edits are made in the text, so quotes, blank lines and flow style elsewhere survive. Removing
  // `missing: null` from the flow mapping takes the comma before it as well.
  EXPECT_EQ(fix_document_checked(complete, false),
            "quelt: '1.0'\ntype: spec\ndomain: DM\nkeys: [USUBJID]\ninput:\n  dm: dm.csv\n\n"
            "output:\n  path: dm.csv\n  columns: [USUBJID, X]\n\ncolumns:\n"
            "  - {name: USUBJID, type: str, derivation: dm.USUBJID}\n\n"
            "  - name: X\n    type: str\n"
            "    derivation: {str_case: {source: dm.SEX, to: upper}}\n");
  // A document that is not complete on its own may be a fragment: the
  // default stays.
  const std::string partial = kCanonicalSpec + "output:\n  path: dm.csv\n  relative_to: declaring\n";
  // The rules do report this same text, in the restated-default case above; it is the fixer that
  // declines. A finding therefore does not promise an edit.
  EXPECT_EQ(fix_document_checked(partial, false), partial);
  // A removal that would drop a comment is refused.
  const std::string commented =
      "quelt: '1.0'\ntype: spec\ndomain: DM\nkeys: [USUBJID]\ninput:\n  dm: dm.csv\n\n"
      "output:\n  path: dm.csv\n  relative_to: declaring  # keep\n  columns: [USUBJID]\n\n"
      "columns:\n  - {name: USUBJID, type: str, derivation: dm.USUBJID}\n";
  // This document is complete, so the comment on the `relative_to` line is what holds the edit
  // back. The whole text comes back unchanged.
  EXPECT_EQ(fix_document_checked(commented, false), commented);
}

// Covers the two tools for comparing and rewriting documents: equality of nodes, and copying a
// tree with one node replaced by another.
TEST(LintCanonical, EquivalenceAndRebuilding) {
  const auto a = load_lint_source("x: 4\ny: 4.0\nz: {a: [1, 2], b: null}\nw: {b: null, a: [1, 2]}\n");
  ASSERT_TRUE(a);
  const Document& document = *a->document;
  // Finds the index of a top-level value by its key. The keys asked for below are all in the
  // document, so the fallback of 0 is not reached.
  const auto value = [&](std::string_view key) {
    for (const MappingEntry& entry : document.root_node().entries()) {
      if (document.node(entry.key).text_value() == key) return entry.value;
    }
    return std::uint64_t{0};
  };
  // 4 and 4.0 differ here although their values are equal, while `z` and `w` are equivalent
  // because the order of mapping keys does not count.
  EXPECT_FALSE(nodes_equivalent(document, value("x"), document, value("y")));
  EXPECT_TRUE(nodes_equivalent(document, value("z"), document, value("w")));
  std::vector<DocumentNode> nodes;
  // Copies the tree from its root into `nodes`, but puts the value of `x` where the value of `w`
  // stood. The source document is not changed.
  const std::uint64_t root = append_canonical_node(
      document, document.root(), canonical_edit::Redirect{value("w"), value("x")}, nodes);
  // `root` is an index into the new list, not a pointer, so it still holds after the list is
  // moved.
  auto rebuilt = admit_document(std::move(nodes), root);
  ASSERT_TRUE(rebuilt);
  const auto expected = load_lint_source("x: 4\ny: 4.0\nz: {a: [1, 2], b: null}\nw: 4\n");
  // The expected text has `w: 4` and is otherwise the same, which shows that the redirect touched
  // nothing else.
  EXPECT_TRUE(documents_equal(*rebuilt, *expected->document));
}

}  // namespace
}  // namespace quelt
