// The value tree and the authoring rules of a specification.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "adapters/lint/authoring_rules.h"
#include "adapters/lint/lint_source.h"
#include "adapters/lint/lint_value.h"
#include "finding_rows.h"

namespace quelt {
namespace {

// Parses a text and turns its root node into a value, so the tests below can write their values as
// YAML.
LintValue value_of(std::string_view text) {
  auto source = read_lint_source(text);
  EXPECT_TRUE(source) << text;
  return build_value_from_node(*source, *source->root);
}

TEST(LintValueTree, PlainScalars) {
  // The base prefixes are honoured: 0x1F is 16 + 15 = 31 and 0o17 is 8 + 7 = 15.
  EXPECT_EQ(std::get<std::int64_t>(resolve_lint_plain_scalar("0x1F").data), 31);
  EXPECT_EQ(std::get<std::int64_t>(resolve_lint_plain_scalar("0o17").data), 15);
  EXPECT_EQ(std::get<std::int64_t>(resolve_lint_plain_scalar("+12").data), 12);
  // An exponent alone makes the scalar a double, even when the value is whole.
  EXPECT_EQ(std::get<double>(resolve_lint_plain_scalar("1e3").data), 1000.0);
  EXPECT_TRUE(std::isnan(std::get<double>(resolve_lint_plain_scalar(".NaN").data)));
  for (const char* null_text : {"", "~", "NULL"}) {
    EXPECT_TRUE(resolve_lint_plain_scalar(null_text).is_null()) << null_text;
  }
  // Near misses stay text and raise no error: bad hex digits, a Boolean in mixed case, and `inf`
  // and `nan` without their leading dot.
  for (const char* text : {"0xZZ", "tRUE", "inf", "nan"}) {
    EXPECT_EQ(*resolve_lint_plain_scalar(text).text(), text);
  }
  // Quotes keep a scalar a text, however much it looks like a number.
  EXPECT_EQ(*value_of("'123'").text(), "123");
  const LintValue repeated = value_of("{a: 1, b: 2, a: 3}");
  ASSERT_EQ(repeated.mapping()->size(), 2u);
  // A repeated key keeps its first position but takes the last value, so entry 0 is `a` with 3 and
  // the size stays 2.
  EXPECT_EQ(std::get<std::int64_t>((*repeated.mapping())[0].value.data), 3);
}

// `values_match` compares by value, so 1 equals 1.0 and true, and the order of mapping keys does
// not count. `values_identical` also compares the type, at every depth shown: `{a: 1}` and `{a:
// 1.0}` match in value but are not identical.
TEST(LintValueTree, Equalities) {
  const LintValue one = value_of("1");
  const LintValue one_float = value_of("1.0");
  EXPECT_TRUE(values_match(one, one_float));
  EXPECT_TRUE(values_match(one, value_of("true")));
  EXPECT_FALSE(values_match(one, value_of("'1'")));
  // NaN does not match even itself.
  EXPECT_FALSE(values_match(value_of(".nan"), value_of(".nan")));
  EXPECT_TRUE(values_match(value_of("{a: 1, b: 2}"), value_of("{b: 2, a: 1}")));
  EXPECT_FALSE(values_identical(one, one_float));
  EXPECT_FALSE(values_identical(value_of("{a: 1}"), value_of("{a: 1.0}")));
  EXPECT_TRUE(values_identical(value_of("{a: [x]}"), value_of("{a: [x]}")));
}

TEST(LintValueTree, IdentifierScans) {
  // A name on either side of a dot is qualified, not bare, so `DM`, `x` and `y` drop out and `AGE`
  // is found through its second use.
  EXPECT_EQ(collect_bare_identifiers("DM.AGE + AGE * x.y"), (std::unordered_set<std::string>{"AGE"}));
  // The scan goes by characters, not by grammar: a function name and a word inside quotes both
  // count, and `2x` gives `x` because a name cannot start with a digit.
  EXPECT_EQ(collect_bare_identifiers("f(a_1, 'B') + 2x"),
            (std::unordered_set<std::string>{"f", "a_1", "B", "x"}));
  EXPECT_TRUE(mentions_qualified_name("ADSL.TRTA", "ADSL"));
  EXPECT_TRUE(mentions_qualified_name("coalesce(DM.AGE, 0)", "DM"));
  // The name must be a whole word followed by a dot. `ADSL` alone has no dot, and in `XDM.AGE` the
  // `DM` is just the end of a longer name.
  EXPECT_FALSE(mentions_qualified_name("ADSL", "ADSL"));
  EXPECT_FALSE(mentions_qualified_name("XDM.AGE", "DM"));
  EXPECT_FALSE(mentions_qualified_name("DM_AGE", "DM"));
}

std::vector<std::string> authoring(std::string_view text, bool fragment = false) {
  return testing::rule_rows(text, fragment, lint_authoring_rules);
}

TEST(LintAuthoring, Rules) {
  // `A` is listed twice in the output but reported once. An empty label and the number 5 both
  // count as no label, which leaves `D` as the one column that passes.
  const std::string labels =
      "output: {path: o.csv, columns: [A, A, B, C, D]}\ncolumns:\n"
      "  - {name: A, type: str}\n  - {name: B, type: str, label: ''}\n"
      "  - {name: C, type: int, label: 5}\n  - {name: D, type: str, label: Dee}\n";
  // `X` is the one derivation expected to be reported. `V` differs in type between the templates,
  // 1 against 1.0. `Z` is the same text in both, but it is an expression over a bare name and the
  // datasets differ; a later case with equal datasets does report such an expression. `FLT` is
  // named by the filter of R1.
  const std::string rows =
      "columns:\n  - {name: AGE, type: int, derivation: DM.AGE}\n"
      "  - {name: RN, type: int, derivation: {row_number: {}}}\n"
      "  - {name: AFTER, type: int, derivation: RN + 1}\n"
      "rows:\n"
      "  - {id: R1, dataset: A, filter: FLT = 1, derivations: {X: \"'Y'\", Z: AGE + 1, AGE: 1, "
      "FLT: 2, W: AFTER, V: 1}}\n"
      "  - {id: R2, dataset: B, derivations: {X: \"'Y'\", Z: AGE + 1, AGE: 1, FLT: 2, W: AFTER, "
      "V: 1.0}}\n";
  // `DMX` repeats the key of `DM` and adds nothing, so it is redundant. `DMF` has a filter and
  // `DMS` pairs the key with another field, so each reads something the implicit join would not.
  const std::string intermediates =
      "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
      "intermediates:\n  - {id: DMX, dataset: DM, key: {USUBJID: USUBJID}}\n"
      "  - {id: DMF, dataset: DM, key: {USUBJID: USUBJID}, filter: AGE > 1}\n"
      "  - {id: DMS, dataset: DM, key: {USUBJID: SUBJID}}\n"
      "columns:\n  - {name: A, derivation: DMX.AGE + DMF.AGE + DMS.AGE}\n";
  // `LB` is read by an aggregate without a key, `EX` by a copy and `VS` by an implicit join, and
  // none of these is reported. `AE` is read by an aggregate that states its own key, and `DM` is
  // the base, so their declared keys are unused.
  const std::string keys =
      "base: DM\ninput:\n  DM: {path: dm.csv, key: [USUBJID]}\n  AE: {path: ae.csv, key: [USUBJID]}\n"
      "  LB: {path: lb.csv, key: [USUBJID]}\n  EX: {path: ex.csv, key: [USUBJID]}\n"
      "  VS: {path: vs.csv, key: [USUBJID]}\n"
      "columns:\n  - {name: A, derivation: {aggregate: {key: [USUBJID], expr: MAX(AE.X)}}}\n"
      "  - {name: B, derivation: {aggregate: {expr: MAX(LB.X)}}}\n"
      "  - {name: C, copy: {dataset: EX}}\n  - {name: D, derivation: VS.X}\n";
  struct Case {
    const char* what;
    std::string text;
    bool fragment;
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {"missing labels, each name once", labels, false,
       {"3:6 missing_label columns.A | output column `A` has no label; declare `label:`",
        "4:6 missing_label columns.B | output column `B` has no label; declare `label:`",
        "5:6 missing_label columns.C | output column `C` has no label; declare `label:`"}},
      {"no missing label in a fragment", labels, true, {}},
      {"no missing label under a parent", "parent: base.yaml\n" + labels, false, {}},
      {"repeated row derivations", rows, false,
       {"6:57 repeated_row_derivation rows.R1.derivations.X | derivation of `X` is identical in "
        "every row template; move it to columns[].derivation"}},
      {"one row template", "rows:\n  - {derivations: {X: 1}}\n", false, {}},
      {"equal datasets admit an expression",
       "rows:\n  - {derivations: {X: Y + 1}}\n  - {derivations: {X: Y + 1}}\n", false,
       {"2:20 repeated_row_derivation rows[0].derivations.X | derivation of `X` is identical in "
        "every row template; move it to columns[].derivation"}},
      {"a redundant intermediate; the only input is the base", intermediates, false,
       {"2:22 unused_input_key input.DM.key | no implicit join or keyless aggregate reads input "
        "`DM` by its declared `key`; remove the `key`",
        "4:6 redundant_intermediate intermediates.DMX | intermediate `DMX` reads exactly what "
        "the implicit join to `DM` reads; read `DM` directly"}},
      {"unused input keys", keys, false,
       {"3:22 unused_input_key input.DM.key | no implicit join or keyless aggregate reads input "
        "`DM` by its declared `key`; remove the `key`",
        "4:22 unused_input_key input.AE.key | no implicit join or keyless aggregate reads input "
        "`AE` by its declared `key`; remove the `key`"}},
  };
  // Whole lists are compared, so an extra finding or a different order fails a case just as a
  // missing one does.
  for (const Case& c : cases) EXPECT_EQ(authoring(c.text, c.fragment), c.findings) << c.what;
}

}  // namespace
}  // namespace quelt
