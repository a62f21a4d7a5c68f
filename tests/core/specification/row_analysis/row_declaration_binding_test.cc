/*
 * Binds the declared rows of small YAML specifications and compares the outcome as text.
 * RowBindingFixture decodes the specification and registers its inputs and columns with a context
 * builder; bind() then builds the row templates, assembles the binding inputs and prints either
 * the description or the plan error. Extra sources must be added through builder() before bind()
 * is called, since bind() takes its scope from the builder. Findings of earlier passes can be
 * handed to bind(), and they influence both the result and how a failed driver is treated.
 */
#include "core/ast/specification.h"
#include "core/specification/finding_cause.h"
#include "core/specification/row_analysis/row_declaration_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/specification/binder/bound_derivation.h"
#include "core/specification/rows/rows_section.h"
#include "support/fake_binder_services.h"
#include "support/front_end_report.h"

namespace quelt::rows {
namespace {

// A specification's declared rows bound as the analysis binds them, over
// the inputs DM (USUBJID, AGE) and AE (USUBJID, AESEQ).
class RowBindingFixture {
 public:
  // The body is appended to a fixed header with base DM and key USUBJID, so it supplies just the
  // rows and columns sections.
  explicit RowBindingFixture(std::string_view body)
      : specification_(testing::decode_specification_text(
            "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
            "input:\n  DM: {path: dm.csv}\n  AE: {path: ae.csv}\nbase: DM\n" +
            std::string(body))) {
    // DM is added first and so is input 0, which bind() relies on when it takes the base columns.
    builder_.input("DM", {{"USUBJID", 0}, {"AGE", 1}}).input("AE", {{"USUBJID", 0}, {"AESEQ", 1}});
    for (std::size_t position = 0; position < specification_.columns.size(); ++position) {
      // Names are registered under their declaration position, the same number bind() later uses
      // to turn a derivation back into a column name.
      builder_.names().column(specification_.columns[position].name.text, position);
    }
  }

  testing::BindingContextBuilder& builder() { return builder_; }

  // The description's templates and columns, or the plan error with its
  // findings one per line.
  std::string bind(std::vector<FindingCause> earlier = {}) {
    // A specification without usable rows gives this short text instead of a crash on the missing
    // section.
    const auto section = build_row_templates(specification_, "DM", {}, nullptr);
    if (!section) return "no section";
    binder::DerivationBindingContext shared = builder_.row_scope(specification_.tree, "shared");
    RowBindingInputs inputs;
    inputs.base_name = "DM";
    inputs.context = TemplateContextInputs{shared.declared_sources, shared.inputs,
                                           shared.bound_sources,    shared.column_kinds,
                                           shared.input_declarations, {},
                                           &specification_.tree,    shared.services,
                                           false};
    for (const ColumnDeclaration& column : specification_.columns) {
      inputs.context.catalogued_names.push_back(column.name.text);
      // Fields and catalogued names are filled in the same order, so a column has the same
      // position in both. The cast relies on the column types being numbered like the kinds.
      inputs.fields.push_back(RowField{column.name.text, static_cast<binder::KindIndex>(column.type)});
    }
    inputs.typing = spec_typing_context(specification_);
    // A named copy that lives until bind() returns, so it outlasts the binding call below.
    const std::vector<binder::ColumnEntry> base = inputs.context.input_columns[0].columns;
    inputs.base_columns = base;
    // Position 0 has to be USUBJID, so a body must declare that column first, as kColumns does.
    inputs.key_columns = {0};

    // Starts with the earlier findings, so the binding can see what was already reported and
    // append its own after them.
    std::vector<FindingCause> findings = std::move(earlier);
    auto description = bind_row_declarations(*section, inputs, findings);
    if (!description) {
      std::string text = "plan error";
      if (const auto* invalid = std::get_if<plan_error::Invalid>(&description.error())) {
        // Prints the findings held by the error, not the local list, so a test sees what a caller
        // of the binding would receive. Other plan errors are put on the same line as "plan
        // error".
        for (const FindingCause& finding : invalid->findings) text += "\n" + record_text(finding);
        return text;
      }
      return text + " " + record_text(description.error());
    }
    std::string text;
    for (std::size_t template_idx = 0; template_idx < description->row_templates.size();
         ++template_idx) {
      const BoundRowTemplate& bound = description->row_templates[template_idx];
      text += "template form " + std::to_string(driver_form(bound.driver)) + ":";
      for (const BoundTemplateDerivation& derivation : bound.derivations) {
        text += " " + specification_.columns[derivation.position].name.text;
      }
      // Indexed in step with row_templates; a template without group keys has an empty entry and
      // prints nothing more.
      if (const auto& keys = description->group_key_entries[template_idx]) {
        text += " keys of " + keys->template_id;
        for (const auto& [name, column] : keys->keys) text += " " + name + "@" + std::to_string(column);
      }
      text += "\n";
    }
    for (const BoundColumnDerivation& column : description->column_derivations) {
      // The number is how many templates share this bound derivation, not how many rows it fills.
      text += "column " + specification_.columns[column.derivation.position].name.text + " for " +
              std::to_string(column.templates.size()) + "\n";
    }
    return text;
  }

 private:
  Specification specification_;
  testing::BindingContextBuilder builder_;
};

// N has a derivation at the column, which serves templates that do not derive N themselves.
constexpr std::string_view kColumns =
    "columns:\n"
    "  - {name: USUBJID, derivation: USUBJID}\n"
    "  - {name: N, type: int, derivation: \"1\"}\n";

TEST(RowDeclarationBinding, TemplatesKeepTheirDeclarationOrder) {
  RowBindingFixture fixture(
      "rows:\n"
      "  - id: r1\n    dataset: AE\n    derivations: {USUBJID: \"'a'\"}\n"
      "  - id: r2\n    group_by: [DM.USUBJID]\n    derivations: {USUBJID: \"'b'\", N: \"2\"}\n"
      "  - id: r3\n    derivations: {USUBJID: \"'c'\"}\n" +
      std::string(kColumns));
  // r2 derives its own N, so the column's derivation is needed for r1 and r3. They are bound
  // separately, hence two lines for one template each instead of one line for two.
  EXPECT_EQ(fixture.bind(),
            "template form 3: USUBJID\n"
            "template form 1: USUBJID N keys of r2 USUBJID@0\n"
            "template form 0: USUBJID\n"
            "column N for 1\ncolumn N for 1\n");
}

// Findings of every template, after those of the earlier passes, in one
// Invalid.
TEST(RowDeclarationBinding, EveryFindingInOneInvalid) {
  // DM has neither NOPE nor GONE. The failure of r1 must not end the pass, or the finding of r2
  // would be lost.
  RowBindingFixture fixture(
      "rows:\n"
      "  - id: r1\n    group_by: [DM.NOPE]\n    derivations: {USUBJID: \"'a'\"}\n"
      "  - id: r2\n    group_by: [DM.GONE]\n    derivations: {USUBJID: \"'b'\"}\n" +
      std::string(kColumns));
  std::vector<FindingCause> earlier;
  earlier.push_back(finding_cause::UnknownReference{"intermediates.LB", "LB.X"});
  EXPECT_EQ(fixture.bind(std::move(earlier)),
            "plan error\n"
            "UnknownReference { path: \"intermediates.LB\", name: \"LB.X\" }\n"
            "UnknownReference { path: \"rows.r1.group_by[0]\", name: \"DM.NOPE\" }\n"
            "UnknownReference { path: \"rows.r2.group_by[0]\", name: \"DM.GONE\" }");
}

// A template driven by an intermediate whose binding failed is skipped when
// that failure was reported; unreported, the pass ends.
TEST(RowDeclarationBinding, FailedDriverSkippedOnlyWhenReported) {
  const std::string body =
      "rows:\n"
      "  - id: r1\n    dataset: LB\n    derivations: {USUBJID: \"'a'\"}\n"
      "  - id: r2\n    derivations: {USUBJID: \"'b'\"}\n" +
      std::string(kColumns);
  RowBindingFixture reported(body);
  // LB is known to the scope but failed, so r1 names an existing source that cannot drive it.
  reported.builder().source("LB", {{"USUBJID", 0}}, binder::SourceBase::Failed);
  std::vector<FindingCause> earlier;
  earlier.push_back(finding_cause::UnknownReference{"intermediates.LB", "LB.X"});
  const std::string text = reported.bind(std::move(earlier));
  // Finding the text at position 0 means the report starts with it. The result is still an error
  // although r2 binds, because the earlier finding is carried into it; r1 adds nothing of its own.
  EXPECT_EQ(text.rfind("plan error\nUnknownReference { path: \"intermediates.LB\"", 0), 0U) << text;
  EXPECT_EQ(text.find("rows.r1"), std::string::npos) << text;

  RowBindingFixture unreported(body);
  unreported.builder().source("LB", {{"USUBJID", 0}}, binder::SourceBase::Failed);
  // With no finding to explain the failed source, skipping r1 would hide the problem, so the
  // answer is an Internal error without a list of findings.
  EXPECT_EQ(unreported.bind(), "plan error Internal");
}

}  // namespace
}  // namespace quelt::rows
