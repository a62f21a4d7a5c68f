/*
 * Specifications are bound template by template against fake binder services, and the result is
 * rendered as text for comparison. A fixture decodes the text, registers the inputs and column
 * names, and then runs the binding steps in their required order, passing a single list of
 * findings through them. Sets of reported cycles and conversions are shared across templates,
 * which is what lets the tests check that repeated problems appear once. On request the column
 * derivations are bound afterwards, grouped by the driver of the templates that leave a column to
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/specification/aggregates/operation_value_kinds.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/finding_cause.h"
#include "core/specification/rows/column_derivations.h"
#include "core/specification/rows/row_drivers.h"
#include "core/specification/rows/row_filters.h"
#include "core/specification/rows/rows_section.h"
#include "core/specification/rows/template_derivations.h"
#include "support/fake_binder_services.h"
#include "support/front_end_report.h"

namespace quelt::rows {
namespace {

constexpr std::string_view kBindingHeader =
    "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
    "input:\n  DM: {path: dm.csv}\n  AE: {path: ae.csv}\nbase: DM\n";

// One specification's rows bound template by template as the row binding
// runs them: driver, typing scope and group keys, the filter's expression,
// the derivations, then the filter's reads. Findings collect in one list.
class TemplateBindingFixture {
 public:
  // The specification is decoded first, because the loop in the body registers its columns with
  // the fake names.
  explicit TemplateBindingFixture(std::string_view body)
      : specification_(
            testing::decode_specification_text(std::string(kBindingHeader) + std::string(body))) {
    // The pairs give the column positions that the expected texts show: DM.AGE has position 1 and
    // appears as DriverColumn(1). DM has to be registered first, since bind_all takes the base
    // columns from the first input.
    builder_.input("DM", {{"USUBJID", 0}, {"AGE", 1}}).input("AE", {{"USUBJID", 0}, {"AESEQ", 1}});
    for (std::size_t position = 0; position < specification_.columns.size(); ++position) {
      // Names are registered at their declared position, the number that later appears in texts
      // such as 'DeclaredColumn C=3' and 'Derived(4)'.
      builder_.names().column(specification_.columns[position].name.text, position);
    }
  }

  testing::FakeBinderServices& names() { return builder_.names(); }
  // Lets a test add sources before it calls bind_all, which takes its shared context from this
  // builder.
  testing::BindingContextBuilder& builder() { return builder_; }

  // 'r1 form 0: C@rows[0].derivations.C=… | filter FLAG:Derived(4)' per
  // template, then one line per finding. With `columns`, the column
  // derivations are bound after the templates, one line each
  // ('A for [0 2]: Literal(1)'); the templates named in `skipped` are
  // left unbound as a failed driver would leave them.
  std::string bind_all(bool columns = false, const std::vector<std::string>& skipped = {}) {
    // The section is built with an empty source list. Sources added through the builder, such as
    // LB1, come in only with the shared context below.
    const auto section = build_row_templates(specification_, "DM", {}, nullptr);
    // The fatal gtest assertions return without a value and cannot be used in a function that
    // returns a string. The failure is therefore recorded here and the early return follows by
    // hand.
    EXPECT_TRUE(section.has_value());
    if (!section) return "no section";
    binder::DerivationBindingContext shared = builder_.row_scope(specification_.tree, "shared");
    // The initializer is positional, so its order must follow the fields of TemplateContextInputs.
    // The catalogued names start empty and are filled from the columns below.
    TemplateContextInputs inputs{shared.declared_sources,
                                 shared.inputs,
                                 shared.bound_sources,
                                 shared.column_kinds,
                                 shared.input_declarations,
                                 {},
                                 &specification_.tree,
                                 shared.services,
                                 false};
    std::vector<RowField> fields;
    for (const ColumnDeclaration& column : specification_.columns) {
      inputs.catalogued_names.push_back(column.name.text);
      // The declared type is cast straight to a kind index, so the two numberings have to agree.
      fields.push_back(RowField{column.name.text, static_cast<binder::KindIndex>(column.type)});
    }
    const SpecTypingContext typing = spec_typing_context(specification_);
    // Position 0 is DM, the input registered first by the constructor and the base named in the
    // header.
    const std::vector<binder::ColumnEntry> base = inputs.input_columns[0].columns;
    const RowDriverInputs driver_inputs{"DM",
                                        base,
                                        inputs.input_columns,
                                        inputs.declared_sources,
                                        inputs.bound_sources,
                                        &inputs.column_kinds,
                                        fields,
                                        &typing};

    // This list is moved into the context of a template and back out after its filter is bound, so
    // findings keep the order in which they arose across templates.
    std::vector<FindingCause> findings;
    // Declared outside the loop so that a cycle reported for one template is known when the next
    // one meets it again.
    ReportedCycles cycles;
    const OperationValueKinds operation_kinds{};
    ReportedConversions conversions;
    // The same conversion check, with its record of reported conversions, serves the templates and
    // later the column derivations. A column whose values do not fit its type is thus reported
    // once across both.
    const RowConversionCheck conversion{&operation_kinds, &conversions};
    std::string text;
    std::vector<TemplateBinding> bindings;
    std::vector<BoundRowTemplate> bound_templates;
    for (const RowTemplate& row : section->templates) {
      // There is one binding per template of the section, and its number is the position among the
      // templates bound so far. With r1 skipped, r2 gets 0 and r3 gets 1.
      bindings.push_back(TemplateBinding{true, bound_templates.size()});
      if (std::ranges::find(skipped, row.id) != skipped.end()) {
        // The entry stays in the list, marked as unbound, so that bindings keep matching
        // section->templates by index. Nothing is added to bound_templates, so the next template
        // takes the same number.
        bindings.back().bound = false;
        continue;
      }
      // The driver comes first because its scope supplies the typing for the context in which the
      // filter and derivations are bound.
      auto prepared = prepare_row_driver(driver_inputs, row, findings);
      if (!prepared) return "plan error " + record_text(prepared.error());
      binder::DerivationBindingContext context =
          template_binding_context(inputs, row, prepared->scope.typing());
      context.findings = std::move(findings);
      // The filter's expression is checked before the derivations, but its reads are bound after
      // them, because a read may refer to a value the template derives.
      auto filter = check_row_filter_expression(context, row);
      if (!filter) return "plan error " + record_text(filter.error());
      auto ordered = bind_template_derivations(context, row, cycles, conversion);
      if (!ordered) return "plan error " + record_text(ordered.error());
      std::optional<BoundRowFilter> bound_filter;
      // There are two levels here: an error ends the run, while an empty value inside a success
      // means that no filter is left to bind. The second happens for a template without a filter
      // and for an expression that does not compile, whose finding is already in the context.
      if (*filter) {
        auto bound = bind_row_filter(context, row, **filter, prepared->driver.columns,
                                     prepared->scope, *ordered);
        if (!bound) return "plan error " + record_text(bound.error());
        bound_filter = std::move(*bound);
      }
      // The findings must be taken back before the context goes out of scope at the end of this
      // pass, or those of this and the earlier templates would be lost.
      findings = std::move(context.findings);
      text += template_text(row, *prepared, *ordered, bound_filter);
      // The base driver part is used whatever the real driver is. In this fixture only the size of
      // the list matters, for numbering the bindings.
      bound_templates.push_back(BoundRowTemplate{driver_part::BaseInput{}, *ordered, bound_filter});
    }
    if (columns) {
      // Column derivations are typed against one scope built over the base DM, not against the
      // scope of a single template.
      auto index = build_row_name_index(fields, base, "DM", nullptr, inputs.column_kinds,
                                        inputs.input_columns);
      if (!index) return "plan error " + record_text(index.error());
      auto shared_scope = build_row_typing_scope(typing, std::move(*index), std::nullopt,
                                                 inputs.input_columns, inputs.column_kinds, "DM");
      if (!shared_scope) return "plan error " + record_text(shared_scope.error());
      // Zero is the position of USUBJID, the key named in the header, both in DM and in the column
      // lists that are bound with this step.
      const std::vector<std::uint64_t> keys = {0};
      // The inputs hold pointers to locals of this function, so these must stay alive until
      // bind_column_derivations returns.
      const ColumnDerivationInputs column_inputs{&inputs, &driver_inputs,     &*shared_scope,
                                                 "DM",    section->templates, bindings,
                                                 keys,    conversion};
      auto bound = bind_column_derivations(column_inputs, section->column_derivations, findings);
      // The text of the templates is kept in front of the error here, whereas the earlier error
      // returns give the error alone.
      if (!bound) return text + "plan error " + record_text(bound.error());
      for (const BoundColumnDerivation& column : *bound) {
        // One column can give several lines, one per driver group. The numbers in brackets are
        // positions among the bound templates.
        text += specification_.columns[column.derivation.position].name.text + " for [";
        for (std::size_t template_idx = 0; template_idx < column.templates.size(); ++template_idx) {
          text += (template_idx == 0 ? "" : " ") + std::to_string(column.templates[template_idx]);
        }
        text += "]: " + binder::debug_text(*column.derivation.derivation) + "\n";
      }
    }
    for (const FindingCause& finding : findings) text += record_text(finding) + "\n";
    return text;
  }

 private:
  std::string template_text(const RowTemplate& row, const PreparedRowDriver& prepared,
                            const std::vector<BoundTemplateDerivation>& ordered,
                            const std::optional<BoundRowFilter>& filter) const {
    std::string text = row.id + " driver " + row.dataset;
    // The source number is printed only for a driver that comes from a declared source, as for AE;
    // the base DM prints just its input number.
    if (prepared.driver.from_source) text += " source " + std::to_string(prepared.driver.source);
    text += " input " + std::to_string(prepared.driver.input_number);
    if (row.group_by) {
      text += " keys";
      // These are the keys that resolved. In r3 below, DM.USUBJID gives 0, while DM.NOPE adds no
      // number and gives a finding instead.
      for (const std::size_t column : prepared.key_columns) text += " " + std::to_string(column);
    }
    text += ":";
    for (const BoundTemplateDerivation& derivation : ordered) {
      text += " " + specification_.columns[derivation.position].name.text + "=" +
              binder::debug_text(*derivation.derivation);
    }
    // The word 'filter' is printed even when nothing is read. This separates a bound constant
    // filter from a template without a filter.
    if (filter) {
      text += " | filter";
      for (const FilterRead& read : filter->reads) {
        text += " " + read.name;
        if (const auto* column = std::get_if<filter_read::DriverColumn>(&read.read)) {
          text += ":DriverColumn(" + std::to_string(column->column) + ")";
        } else if (const auto* derived = std::get_if<filter_read::Derived>(&read.read)) {
          text += ":Derived(" + std::to_string(derived->position) + ")";
        } else if (std::holds_alternative<filter_read::Intermediate>(read.read)) {
          text += ":Intermediate";
        } else {
          // The last branch takes whatever alternative remains, so a new kind of read would be
          // printed as a relation until it gets its own branch.
          text += ":Relation";
        }
      }
    }
    return text + "\n";
  }

  Specification specification_;
  testing::BindingContextBuilder builder_;
};

// In r1 the chain A, B, C is written against its dependency order. The column positions are
// USUBJID 0, A 1, B 2, C 3 and FLAG 4, the numbers used in the expected text.
constexpr std::string_view kThreeTemplates =
    "rows:\n"
    "  - id: r1\n    filter: \"FLAG = 'Y' and DM.AGE > 18\"\n"
    "    derivations: {A: \"B + 1\", B: \"C + 1\", C: \"1\", FLAG: \"'Y'\"}\n"
    "  - id: r2\n    dataset: AE\n    derivations: {FLAG: \"'N'\"}\n"
    "  - id: r3\n    group_by: [DM.USUBJID, DM.NOPE]\n    filter: \"DM.AGE > 1 and DM.AGE < 9\"\n"
    "    derivations: {FLAG: \"'G'\"}\n"
    "columns:\n"
    "  - {name: USUBJID, derivation: USUBJID}\n"
    "  - {name: A, type: int, derivation: \"0\"}\n"
    "  - {name: B, type: int, derivation: \"0\"}\n"
    "  - {name: C, type: int, derivation: \"0\"}\n"
    "  - {name: FLAG, derivation: \"'N'\"}\n";

TEST(TemplateBinding, ThreeTemplatesBoundWithTheirFindings) {
  TemplateBindingFixture fixture(kThreeTemplates);
  // A reads B and B reads C, so r1 is bound as C, B, A. Expressions print only the columns they
  // read, which is why '+ 1' does not show. In r3 the grouped filter reads DM.AGE twice, gives one
  // finding and leaves the template without a filter. USUBJID is derived by no template and is
  // absent, as this run stops before the column phase.
  EXPECT_EQ(fixture.bind_all(),
            "r1 driver DM input 0: C=Literal(1) B=Expression(DeclaredColumn C=3) "
            "A=Expression(DeclaredColumn B=2) FLAG=Literal(\"Y\") "
            "| filter DM.AGE:DriverColumn(1) FLAG:Derived(4)\n"
            "r2 driver AE source 1 input 2: FLAG=Literal(\"N\")\n"
            "r3 driver DM input 0 keys 0: FLAG=Literal(\"G\")\n"
            "UnknownReference { path: \"rows.r3.group_by[1]\", name: \"DM.NOPE\" }\n"
            "RowFilterPhase { path: \"rows.r3.filter\", identifier: \"DM.AGE\", row: \"r3\", "
            "grouped: true, qualified: true }\n");
}

// A and B read each other, which only matters to a template that needs one of them. The positions
// are USUBJID 0, A 1, B 2, N 3 and W 4.
constexpr std::string_view kPlainColumns =
    "columns:\n"
    "  - {name: USUBJID, derivation: USUBJID}\n"
    "  - {name: A, type: int, derivation: \"B + 1\"}\n"
    "  - {name: B, type: int, derivation: \"A + 1\"}\n"
    "  - {name: N, type: int, derivation: \"0\"}\n"
    "  - {name: W, derivation: {row_number: {window: {order_by: [USUBJID]}}}}\n";

// A cycle the templates share through the columns' own derivations is
// reported once; its members still come out, after the others.
TEST(TemplateBinding, SharedCycleReportedOnce) {
  TemplateBindingFixture fixture(
      "rows:\n"
      "  - id: r1\n    derivations: {N: \"A + 0\"}\n"
      "  - id: r2\n    derivations: {N: \"A + 2\"}\n" +
      std::string(kPlainColumns));
  // N reads A in both templates, which draws in A and B from their column derivations. The cycle
  // 1, 2, 1 is A to B and back to A. The paths list has one entry per column, empty for USUBJID
  // and W, and it names N in r1 because the cycle was first reported there.
  EXPECT_EQ(
      fixture.bind_all(),
      "r1 driver DM input 0: A=Expression(DeclaredColumn B=2) B=Expression(DeclaredColumn A=1) "
      "N=Expression(DeclaredColumn A=1)\n"
      "r2 driver DM input 0: A=Expression(DeclaredColumn B=2) B=Expression(DeclaredColumn A=1) "
      "N=Expression(DeclaredColumn A=1)\n"
      "Dependencies { columns: [\"USUBJID\", \"A\", \"B\", \"N\", \"W\"], paths: [\"\", "
      "\"columns.A.derivation\", \"columns.B.derivation\", \"rows.r1.derivations.N\", \"\"], "
      "diagnostics: [Cycle { columns: [1, 2, 1] }] }\n");
}

// What a filter may read: names the template derives (not an output column
// it leaves to a later phase), nothing a window computes, directly, through
// another derivation or through an intermediate's match value; a constant
// filter stays bound, and one that fails to compile leaves the template
// without filter.
TEST(TemplateBinding, FilterReadsAndPhases) {
  // The name labels a failing case; the filter and derivations are pasted into r1, and the
  // expected text is the complete output of bind_all.
  struct Case {
    std::string name;
    std::string filter;
    std::string derivations;
    std::string expected;
  };
  const std::string window = "{row_number: {window: {order_by: [DM.AGE]}}}";
  // Context entries are printed in alphabetical order and available_phase comes first. The shared
  // text stops there, and each window case adds its own entries from identifier on.
  const std::string window_phase =
      "Scalar(Diagnostic { code: RowFilterPhaseBoundary, spec_paths: [\"rows.r1.filter\"], "
      "context: {\"available_phase\": String(\"window_derivation\"), ";
  const std::vector<Case> cases = {
      {"an output column the template leaves to a later phase", "W > 1", "{N: \"1\"}",
       "r1 driver DM input 0: N=Literal(1)\n"
       "RowFilterPhase { path: \"rows.r1.filter\", identifier: \"W\", row: \"r1\", "
       "grouped: false, qualified: false }\n"},
      {"a value a window computes", "N > 1", "{N: " + window + "}",
       "r1 driver DM input 0: N=Window(@N) | filter N:Derived(3)\n" + window_phase +
           "\"identifier\": String(\"N\"), \"required_phase\": String(\"row_filter\"), "
           "\"row\": String(\"r1\")}, source_span: None, operand_route: None })\n"},
      {"a value read from one a window computes", "A > 1", "{N: " + window + ", A: \"N + 1\"}",
       "r1 driver DM input 0: N=Window(@N) A=Expression(DeclaredColumn N=3) "
       "B=Expression(DeclaredColumn A=1) | filter A:Derived(1)\n" +
           window_phase +
           "\"identifier\": String(\"A\"), \"required_phase\": String(\"row_filter\"), "
           "\"row\": String(\"r1\")}, source_span: None, operand_route: None })\n"},
      {"an intermediate matching on a window value", "LB1.X > 1", "{N: " + window + "}",
       "r1 driver DM input 0: N=Window(@N) | filter LB1.X:Intermediate\n" + window_phase +
           "\"identifier\": String(\"LB1.X\"), \"lookup_match\": String(\"N\"), "
           "\"required_phase\": String(\"row_filter\"), \"row\": String(\"r1\")}, "
           "source_span: None, operand_route: None })\n"},
      {"an intermediate matching on a plain value", "LB1.X > 1", "{N: \"1\"}",
       "r1 driver DM input 0: N=Literal(1) | filter LB1.X:Intermediate\n"},
      // Left unbound, a constant filter would keep every candidate row.
      {"a condition that reads no name", "1 = 0", "{N: \"1\"}",
       "r1 driver DM input 0: N=Literal(1) | filter\n"},
      {"an expression that does not compile", "N >", "{N: \"1\"}",
       "r1 driver DM input 0: N=Literal(1)\n"
       "Lookup(LookupFinding(Diagnostic { code: ExpressionInvalid, spec_paths: "
       "[\"rows.r1.filter\"], context: {\"column\": Number(17), \"expr\": String(\"N >\"), "
       "\"line\": Number(11), \"position\": Number(3), "
       "\"predicate\": String(\"N >\"), \"reason\": String(\"expected an operand\")}, "
       "source_span: None, "
       "operand_route: None }))\n"},
  };
  for (const Case& c : cases) {
    // The filter is pasted between double quotes, so a case may not contain one. A new fixture per
    // case keeps the sources and findings of one case out of the next.
    TemplateBindingFixture fixture("rows:\n  - id: r1\n    filter: \"" + c.filter +
                                   "\"\n    derivations: " + c.derivations + "\n" +
                                   std::string(kPlainColumns));
    // LB1 matches its rows on the current row's N.
    fixture.builder().source("LB1", {{"X", 1}}).row_field_reads("LB1", {3});
    // LB1 has to be declared on the builder before this call. The 3 registered for it is the
    // position of N, which the expected text shows as lookup_match.
    std::string text = fixture.bind_all();
    // The window's handle is the fake binder's: its node.
    const std::size_t handle = text.find("Window(");
    // The 7 is the length of 'Window('. What stands between it and the closing bracket is replaced
    // by @N, since the handle is not a fixed value. Only the first handle is replaced, which is
    // enough because no case binds more than one window.
    if (handle != std::string::npos) {
      text.replace(handle + 7, text.find(')', handle) - handle - 7, "@N");
    }
    EXPECT_EQ(text, c.expected) << c.name;
  }
}

// N is a constant, so its binding reads the same for any driver and the expected lines differ only
// in their template numbers.
constexpr std::string_view kColumnHeader =
    "columns:\n"
    "  - {name: USUBJID, derivation: USUBJID}\n"
    "  - {name: N, type: int, derivation: \"1\"}\n";

// A column derivation is bound once per driver of the templates that leave
// it to the column: drivers in the order of their first template.
TEST(ColumnDerivations, BoundOncePerDriver) {
  // The three templates derive USUBJID, so N is the one column left to the column phase. The
  // drivers alternate as DM, AE, DM, which shows that grouping goes by driver and not by
  // neighbouring templates.
  const std::string rows =
      "rows:\n"
      "  - id: r1\n    derivations: {USUBJID: \"'a'\"}\n"
      "  - id: r2\n    dataset: AE\n    derivations: {USUBJID: \"'b'\"}\n"
      "  - id: r3\n    derivations: {USUBJID: \"'c'\"}\n";
  TemplateBindingFixture fixture(rows + std::string(kColumnHeader));
  const std::string templates =
      "r1 driver DM input 0: USUBJID=Literal(\"a\")\n"
      "r2 driver AE source 1 input 2: USUBJID=Literal(\"b\")\n"
      "r3 driver DM input 0: USUBJID=Literal(\"c\")\n";
  EXPECT_EQ(fixture.bind_all(true), templates + "N for [0 2]: Literal(1)\nN for [1]: Literal(1)\n");

  // Skipped templates serve nothing; positions are among the bound ones,
  // and the DM group, met first at the skipped r1, now follows AE.
  TemplateBindingFixture skipping(rows + std::string(kColumnHeader));
  // Without r1 the bound positions are 0 for r2 and 1 for r3. The first N line therefore belongs
  // to AE and the second to DM.
  EXPECT_EQ(skipping.bind_all(true, {"r1"}),
            "r2 driver AE source 1 input 2: USUBJID=Literal(\"b\")\n"
            "r3 driver DM input 0: USUBJID=Literal(\"c\")\n"
            "N for [0]: Literal(1)\nN for [1]: Literal(1)\n");
  TemplateBindingFixture all_skipped(rows + std::string(kColumnHeader));
  // With no bound template there is no driver to bind N for, so neither a column line nor a
  // finding appears.
  EXPECT_EQ(all_skipped.bind_all(true, {"r1", "r2", "r3"}), "");
}

// A template that derives the column takes no part in its groups.
TEST(ColumnDerivations, TemplatesDerivingTheColumnAreLeftOut) {
  // N still reaches the column phase because r2 does not derive it, but r1 keeps its own value 2.
  // The only group left is AE's, with r2 at position 1.
  TemplateBindingFixture fixture(
      "rows:\n"
      "  - id: r1\n    derivations: {USUBJID: \"'a'\", N: \"2\"}\n"
      "  - id: r2\n    dataset: AE\n    derivations: {USUBJID: \"'b'\"}\n" +
      std::string(kColumnHeader));
  const std::string text = fixture.bind_all(true);
  EXPECT_NE(text.find("N for [1]: Literal(1)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("N for [0]"), std::string::npos) << text;
}

// A finding every driver repeats is reported once; a cycle among the
// column derivations is one Dependencies finding after the last column.
TEST(ColumnDerivations, RepeatedFindingsOnceAndColumnCycles) {
  // Neither template derives A or B, so both columns are bound once for DM and once for AE. The
  // unknown NOPE.X is therefore met twice, and so is the cycle between A and B.
  TemplateBindingFixture fixture(
      "rows:\n"
      "  - id: r1\n    derivations: {USUBJID: \"'a'\"}\n"
      "  - id: r2\n    dataset: AE\n    derivations: {USUBJID: \"'b'\"}\n"
      "columns:\n"
      "  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: A, type: int, derivation: \"B + NOPE.X\"}\n"
      "  - {name: B, type: int, derivation: \"A + 1\"}\n");
  const std::string text = fixture.bind_all(true);
  std::size_t nope = 0;
  // Counts the name in the whole output, so a second finding at another path would be noticed too.
  for (std::size_t at = text.find("NOPE.X"); at != std::string::npos;
       at = text.find("NOPE.X", at + 1)) {
    ++nope;
  }
  EXPECT_EQ(nope, 1U) << text;
  // The cycle 1, 2, 1 runs from A to B and back. Its paths are those of the column derivations,
  // and USUBJID has an empty one because it takes no part.
  EXPECT_NE(text.find("Dependencies { columns: [\"USUBJID\", \"A\", \"B\"], paths: [\"\", "
                      "\"columns.A.derivation\", \"columns.B.derivation\"], "
                      "diagnostics: [Cycle { columns: [1, 2, 1] }] }"),
            std::string::npos)
      << text;
}

// Template and column derivations yield values their column's type must
// take: a number for a date column is reported at the column, once however
// many templates or drivers derive it alike; a finding of the binding
// itself is not followed by one.
TEST(RowDerivations, ValuesThatDoNotConvertToTheColumnTypeAreReportedOnce) {
  // Counts occurrences of a text. Searching resumes one character after a match, so the loop
  // advances and ends at npos.
  const auto count = [](const std::string& text, std::string_view what) {
    std::size_t found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++found;
    }
    return found;
  };
  const std::string columns_header =
      "columns:\n"
      "  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: D, type: date, derivation: \"1\"}\n"
      "  - {name: M, type: date, derivation: \"NOPE\"}\n";
  // Both templates give the date column D a number, 1 and 2, which yields a single finding at
  // columns.D. M reads DM.USUBJID here and adds none of this kind. The column phase is not run, so
  // the columns' own derivations of D and M play no part.
  TemplateBindingFixture templates(
      "rows:\n"
      "  - id: r1\n    derivations: {D: \"1\", M: \"DM.USUBJID\"}\n"
      "  - id: r2\n    derivations: {D: \"2\", M: \"DM.USUBJID\"}\n" +
      columns_header);
  std::string text = templates.bind_all();
  EXPECT_EQ(count(text, "ConversionResultType"), 1U) << text;
  EXPECT_EQ(count(text, "[\"columns.D\"]"), 1U) << text;

  // Here no template derives D or M, so the column derivations are bound for two drivers. D's
  // number is again reported once. M reads the unknown NOPE, which is reported as such, and no
  // conversion finding for columns.M follows.
  TemplateBindingFixture columns(
      "rows:\n"
      "  - id: r1\n    derivations: {USUBJID: \"'a'\"}\n"
      "  - id: r2\n    dataset: AE\n    derivations: {USUBJID: \"'b'\"}\n" +
      columns_header);
  text = columns.bind_all(true);
  EXPECT_EQ(count(text, "ConversionResultType"), 1U) << text;
  EXPECT_NE(text.find("NOPE"), std::string::npos) << text;
  EXPECT_EQ(count(text, "[\"columns.M\"]"), 0U) << text;

  // This is the counterpart to the cases above: the int column N accepts the number 2, and running
  // both phases gives no conversion finding.
  TemplateBindingFixture fitting("rows:\n  - id: r1\n    derivations: {N: \"2\"}\n" +
                                 std::string(kColumnHeader));
  EXPECT_EQ(count(fitting.bind_all(true), "ConversionResultType"), 0U);
}

}  // namespace
}  // namespace quelt::rows
