/*
 * Writes derivations as YAML, lowers them into one Specification, and binds each with
 * bind_derivation in a column or a row scope. The result is compared as debug text or by variant,
 * next to the findings left in the scope. One index ties a case to its column, so the order of the
 * derivation lists matters. BindingContextBuilder supplies the names, positions and kinds the
 * binder looks up, and can also preset the outcome of a check. A derivation that cannot be bound
 * still returns successfully, as Unbound, which is why tests look at both value and findings.
 */
#include "core/ast/specification.h"
#include "core/json/json_value.h"
#include "core/specification/binder/derivation_binder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/bound_expression.h"
#include "core/internal_error.h"
#include "core/specification/binder/binder_services.h"
#include "core/specification/binder/tree_checks.h"
#include "core/specification/finding_cause.h"
#include "support/fake_binder_services.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

using testing::BindingContextBuilder;
using testing::finding_summaries;

// Ends right after the columns key, so the list items that lowered_columns appends become its
// entries.
constexpr std::string_view kSpecHeader =
    "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
    "input:\n  DM: {path: dm.csv}\nbase: DM\ncolumns:\n";

// One specification whose columns are the derivations under test, in order.
Specification lowered_columns(const std::vector<std::string>& derivations) {
  std::string yaml(kSpecHeader);
  for (std::size_t i = 0; i < derivations.size(); ++i) {
    // The derivation goes in unquoted, inside a flow mapping: "3" at index 0 gives "- {name: C0,
    // derivation: 3}". An expression must therefore bring its own quotes.
    yaml += "  - {name: C" + std::to_string(i) + ", derivation: " + derivations[i] + "}\n";
  }
  return testing::decode_specification_text(yaml);
}

AstNodeId derivation_of(const Specification& specification, std::size_t column) {
  // Both at() and value() throw, so a wrong index or a column without a derivation ends the test
  // instead of handing the binder a bad node.
  return specification.columns.at(column).derivation.value().node;
}

// The names every case below can read: AGE a declared column, TRT a named
// value, DM a declared input of two columns, LB a columnless source.
void declare_names(BindingContextBuilder& builder) {
  // AGE has position 0 within DM but position 3 among the declared columns below. The different
  // numbers let the expected text tell the source read DM.AGE=0 from the declared column AGE=3.
  builder.input("DM", {{"AGE", 1}, {"SEX", 0}});
  // A default entry has no columns, so the source LB is known while LB.AVAL is reported as an
  // unknown reference.
  builder.source_entry("LB", binder::BoundSource{});
  builder.names().column("AGE", 3).column("USUBJID", 0).entry("TRT", 7);
  // The typing scope places the names where the name tables do; ADSL is
  // the own dataset.
  builder.type("AGE", 1).type("USUBJID", 0).type("ADSL.STUDYID", 0).driver("ADSL");
  // The positions must repeat those given to names() above, since the two tables describe the same
  // columns.
  builder.typing().bare_names["AGE"].position = 3;
  builder.typing().bare_names["USUBJID"].position = 0;
  // Makes R1 a declared row, which is why R1.X in a row scope leaves a Lookup finding and not the
  // QualifiedNumericReference that XX.AGE gets in a column scope.
  builder.names().rows.insert("R1");
}

// The derivation is raw YAML text, bound is the debug text of the result, and findings use paths
// shortened to "columns.C" so that they do not depend on the place of a case in the list.
struct BindCase {
  std::string name;
  std::string derivation;
  bool row_scope;
  std::string bound;
  std::vector<std::string> findings;
};

// Each derivation lowered from YAML, bound in a row or a column scope: the
// bound form and the findings (variant, name, path) it leaves.
TEST(DerivationBinder, BindsLoweredDerivationsInRowAndColumnScopes) {
  const std::vector<BindCase> cases = {
      {"literal", "3", false, "Literal(3)", {}},
      {"declared column read by an expression",
       "\"AGE + 1\"",
       false,
       "Expression(DeclaredColumn AGE=3)",
       {}},
      {"named value and column",
       "\"AGE + TRT\"",
       false,
       "Expression(DeclaredColumn AGE=3, NamedValue TRT=7)",
       {}},
      {"input column through its source",
       "\"DM.AGE * 2\"",
       false,
       "Expression(SourceColumn DM.AGE=0)",
       {}},
      {"unknown bare name",
       "\"WEIGHT + 1\"",
       false,
       "Unbound",
       {"UnknownReference WEIGHT at columns.C.derivation"}},
      {"qualified name without a declared source",
       "\"XX.AGE + 1\"",
       false,
       "Unbound",
       {"QualifiedNumericReference XX.AGE at columns.C.derivation"}},
      {"columnless source",
       "\"LB.AVAL + 1\"",
       false,
       "Unbound",
       {"UnknownReference LB.AVAL at columns.C.derivation"}},
      {"missing column of a declared source",
       "\"DM.WEIGHT + 1\"",
       false,
       "Unbound",
       {"UnknownReference DM.WEIGHT at columns.C.derivation"}},
      {"row scope: declared column", "\"AGE + 1\"", true, "Expression(DeclaredColumn AGE=3)", {}},
      {"row scope: qualified by a declared row",
       "\"R1.X + 1\"",
       true,
       "Unbound",
       {"Lookup RowNumericSourceScope R1.X at columns.C.derivation"}},
      {"row scope: unknown name",
       "\"WEIGHT + 1\"",
       true,
       "Unbound",
       {"UnknownReference WEIGHT at columns.C.derivation"}},
      {"case of literals",
       "{case: [{when: \"AGE > 1\", then: 1}, {otherwise: 2}]}",
       false,
       "Case[when Literal(1), Literal(2)]",
       {}},
      {"case whose condition reads an unknown name",
       "{case: [{when: \"AGE > 1\", then: 1}, {when: \"BMI > 2\", then: 2}]}",
       false,
       "Unbound",
       {"Predicate PredicateUnknownField BMI at columns.C.derivation.case[1].when"}},
      {"first_available in a column scope keeps what binds",
       "{first_available: {sources: [AGE, WEIGHT, USUBJID]}}",
       false,
       "Candidates[DeclaredColumn(3), DeclaredColumn(0)]",
       {"OutputReference WEIGHT at columns.C.derivation.first_available.sources[1]"}},
      {"first_available in a row scope fails whole",
       "{first_available: {sources: [AGE, WEIGHT, USUBJID]}}",
       true,
       "Unbound",
       {"UnknownReference WEIGHT at columns.C.derivation.first_available.sources[1]"}},
  };
  // The derivations are lowered together, so case i is column Ci and adding a case in the middle
  // shifts the names of those after it.
  std::vector<std::string> derivations;
  for (const BindCase& c : cases) derivations.push_back(c.derivation);
  const Specification specification = lowered_columns(derivations);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // A new builder for each case keeps names and findings of one case out of the next.
    BindingContextBuilder builder;
    declare_names(builder);
    binder::DerivationBindingContext scope = cases[i].row_scope ? builder.row_scope(specification.tree, "R0")
                                                    : builder.column_scope(specification.tree);
    auto bound = binder::bind_derivation(scope, derivation_of(specification, i), i);
    // Success here means no internal error. The Unbound cases pass this line as well and are told
    // apart by the text and findings below.
    ASSERT_TRUE(bound.has_value()) << record_text(bound.error());
    EXPECT_EQ(binder::debug_text(*bound), cases[i].bound);
    std::vector<std::string> findings = finding_summaries(scope.findings);
    for (std::string& finding : findings) {
      // Each column's paths carry its own name, C0, C1 …
      const std::string own = "columns.C" + std::to_string(i) + ".";
      // For case 1, "columns.C1.derivation" becomes "columns.C.derivation". The trailing dot in
      // the search text matters: without it "columns.C1" would also match inside "columns.C10". A
      // finding without the column's path is left as it is.
      if (const auto at = finding.find(own); at != std::string::npos) {
        finding.replace(at, own.size(), "columns.C.");
      }
    }
    EXPECT_EQ(findings, cases[i].findings);
  }
}

// A value expression, alone or as a case value, keeps the NULLIF calls that
// the kinds of the names it reads make float (WT is a float, AGE an int),
// in column and row scopes alike.
TEST(DerivationBinder, ValueExpressionsMarkTheirFloatNullifCalls) {
  const Specification specification = lowered_columns(
      {"\"NULLIF(AGE, WT) * 2\"", "\"NULLIF(AGE, 0) * 2\"",
       "{case: [{when: \"AGE > 1\", then: \"NULLIF(AGE, WT)\"}, {otherwise: 0}]}"});
  // Lines up with the derivations above: NULLIF(AGE, WT) reads the float WT and is marked,
  // NULLIF(AGE, 0) reads an int alone and is not, and the case is judged by its first value, which
  // reads WT again.
  const std::vector<bool> marked = {true, false, true};
  for (const bool row_scope : {false, true}) {
    for (std::size_t i = 0; i < marked.size(); ++i) {
      SCOPED_TRACE(std::to_string(i) + (row_scope ? " in a row scope" : " in a column scope"));
      BindingContextBuilder builder;
      declare_names(builder);
      // WT has to be entered three times: as a column, with its kind, and with its position in the
      // typing scope. The position is 4 in both tables, following the pattern of declare_names.
      builder.names().column("WT", 4);
      builder.type("WT", 2);
      builder.typing().bare_names["WT"].position = 4;
      binder::DerivationBindingContext scope = row_scope ? builder.row_scope(specification.tree, "R0")
                                                         : builder.column_scope(specification.tree);
      auto bound = binder::bind_derivation(scope, derivation_of(specification, i), i);
      ASSERT_TRUE(bound.has_value()) << record_text(bound.error());
      const binder::BoundDerivation* value = &*bound;
      // The calls to check sit in the first arm's value, so the pointer moves from the case to
      // that arm. It points into bound, which has to outlive it.
      if (const auto* chosen = std::get_if<binder::bound::Case>(value)) {
        ASSERT_FALSE(chosen->arms.empty());
        value = chosen->arms.front().then.get();
      }
      // Null when the value did not bind to an expression; the message then shows the bound form
      // and the findings.
      const auto* expression = std::get_if<binder::bound::Expression>(value);
      ASSERT_NE(expression, nullptr) << binder::debug_text(*bound)
                                     << ::testing::PrintToString(finding_summaries(scope.findings));
      EXPECT_EQ(expression->expression->float_nullif_calls.empty(), !marked[i]);
    }
  }
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

// Qualified names that name no declared source, in row scopes of each
// driver context.
TEST(DerivationBinder, RowScopeQualifiedNamesByDriverContext) {
  const Specification specification = lowered_columns({"\"R1.X + 1\""});
  struct Case {
    const char* name;
    binder::DriverContext context;
    std::string finding;
  };
  // The second field of the context turns the plain row into the grouped one and changes the
  // diagnostic with it. Another driver variant drops the Lookup form, although R1 is declared as a
  // row in each of the three cases.
  const std::vector<Case> cases = {
      {"plain row",
       {binder::DriverVariant::PlainRow, false},
       "Lookup RowNumericSourceScope R1.X at columns.C0.derivation"},
      {"grouped row",
       {binder::DriverVariant::PlainRow, true},
       "Lookup GroupedRowNumericSourceScope R1.X at columns.C0.derivation"},
      {"another driver",
       {binder::DriverVariant::Other, false},
       "QualifiedNumericReference R1.X at columns.C0.derivation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BindingContextBuilder builder;
    // The name DRV comes back in the drivers list of the diagnostic checked below.
    builder.driver("DRV", c.context);
    builder.names().rows.insert("R1");
    binder::DerivationBindingContext scope = builder.row_scope(specification.tree, "R0");
    auto bound = binder::bind_derivation(scope, derivation_of(specification, 0), 0);
    ASSERT_TRUE(bound.has_value());
    EXPECT_TRUE(bound->unbound());
    ASSERT_EQ(finding_summaries(scope.findings), std::vector<std::string>{c.finding});
    // The case with another driver leaves no Lookup finding, so this check does not apply to it.
    // The comparison is on exact text and so fixes the order of the keys too.
    if (const auto* lookup = std::get_if<finding_cause::Lookup>(&scope.findings[0])) {
      EXPECT_EQ(to_compact_json(JsonValue::object(lookup->finding.diagnostic.context)),
                "{\"drivers\":[\"DRV\"],\"identifier\":\"R1.X\"}");
    }
  }
}

// A window is Unbound when its check records a finding, and output
// references recorded since it began are refined.
TEST(DerivationBinder, WindowsAndOtherDelegatedForms) {
  const Specification specification =
      lowered_columns({"{row_number: {window: {order_by: [USUBJID]}}}"});
  {
    // Without a preset finding the window check passes and the form binds. Searching backwards
    // from position 0 can match nowhere but at the start, so this tests a prefix and leaves the
    // rest of the text open.
    BindingContextBuilder builder;
    binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
    auto bound = binder::bind_derivation(scope, derivation_of(specification, 0), 0);
    ASSERT_TRUE(bound.has_value());
    EXPECT_EQ(binder::debug_text(*bound).rfind("Window(", 0), 0u);
  }
  {
    BindingContextBuilder builder;
    // Has the window check report a finding for the same derivation that bound above, so the
    // Unbound result follows from the check and not from the YAML.
    builder.names().window_check_finding =
        finding_cause::UnknownReference{"columns.C0.derivation", "X"};
    binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
    auto bound = binder::bind_derivation(scope, derivation_of(specification, 0), 0);
    ASSERT_TRUE(bound.has_value());
    EXPECT_TRUE(bound->unbound());
  }
}

// Flags and odm items are bound by their own binders: a bound flag or item
// read, or Unbound with the binder's finding.
TEST(DerivationBinder, FlagsAndOdmItems) {
  // Columns 0 and 2 differ in false_value alone, and column 1 is the ODM item used by the loop
  // further down.
  const Specification specification = lowered_columns(
      {"{flag: {condition: 'AGE >= 18', true_value: Y}}", "{odm: {item: VS.SYSBP}}",
       "{flag: {condition: 'AGE >= 18', true_value: Y, false_value: N}}"});
  {
    BindingContextBuilder builder;
    declare_names(builder);
    binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
    auto bound = binder::bind_derivation(scope, derivation_of(specification, 0), 0);
    ASSERT_TRUE(bound.has_value()) << bound.error().index();
    EXPECT_EQ(binder::debug_text(*bound).rfind("Flag(AGE=", 0), 0u) << binder::debug_text(*bound);
    EXPECT_TRUE(scope.findings.empty());
    // Reuses the scope of the first bind. Its findings were just shown to be empty, so whatever is
    // there afterwards comes from column 2, whose added false_value leaves the flag Unbound.
    bound = binder::bind_derivation(scope, derivation_of(specification, 2), 2);
    ASSERT_TRUE(bound.has_value());
    EXPECT_TRUE(bound->unbound());
    EXPECT_FALSE(scope.findings.empty());
  }
  // VS is not the own dataset: without an ODM scope the read is refused
  // where it is written; the empty context of boxed named values refuses it
  // too, even when the rows carry an ODM scope.
  struct OdmCase {
    const char* name;
    // Sets bind_named_values and box_name_candidates together, which gives the empty context of
    // boxed named values.
    bool both_flags;
    std::uint32_t mode;
    bool row_scope;
    std::string bound;
    std::string location;  // of the refusal; empty when bound
  };
  // Mode 0 is refused in both scopes, and the location tells which one it was. Mode 1 binds the
  // item, except in the last case, where the two flags outweigh it and the location is "column"
  // again.
  const std::vector<OdmCase> cases = {
      {"no ODM scope in a column", false, 0, false, "", "column"},
      {"no ODM scope in a row", false, 0, true, "", "row"},
      {"the rows' ODM scope", false, 1, false, "Odm(VS.SYSBP)", ""},
      {"the empty context of boxed named values", true, 1, false, "", "column"},
  };
  for (const OdmCase& c : cases) {
    SCOPED_TRACE(c.name);
    BindingContextBuilder builder;
    builder.driver("DM");
    builder.type("VS.ItemOID", 0);
    binder::DerivationBindingContext scope = c.row_scope
                                                 ? builder.row_scope(specification.tree)
                                                 : builder.column_scope(specification.tree);
    // These fields are changed on the finished scope and must be set before bind_derivation reads
    // them.
    scope.bind_named_values = c.both_flags;
    scope.box_name_candidates = c.both_flags;
    scope.odm_scope.mode = c.mode;
    auto bound = binder::bind_derivation(scope, derivation_of(specification, 1), 1);
    ASSERT_TRUE(bound.has_value());
    // Cases that bind end here; what follows inspects the single refusal of the others.
    if (!c.bound.empty()) {
      EXPECT_EQ(binder::debug_text(*bound), c.bound);
      EXPECT_TRUE(scope.findings.empty());
      continue;
    }
    EXPECT_TRUE(bound->unbound());
    ASSERT_EQ(scope.findings.size(), 1u);
    const auto* odm = std::get_if<finding_cause::Odm>(&scope.findings[0]);
    ASSERT_NE(odm, nullptr);
    EXPECT_EQ(odm->diagnostic.code, DiagnosticKind::OdmInvalidContext);
    const JsonValue* location = odm->diagnostic.context.find("location");
    ASSERT_NE(location, nullptr);
    // The location is compared as JSON text, so the expected word is wrapped in quotes: column
    // becomes "column" with its quotation marks.
    EXPECT_EQ(to_compact_json(*location), "\"" + c.location + "\"");
  }
}

}  // namespace
}  // namespace quelt
