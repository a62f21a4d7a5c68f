/*
 * Checks how the dataset named by a row template becomes the driver of its rows, and how group
 * keys and intermediates are checked against that driver. DriverFixture holds one set of inputs,
 * declared sources and bound sources, which resolve_row_driver searches by name. The resolved
 * driver then goes to collect_group_key_columns, which turns keys into column positions.
 * check_intermediate_driver is tested apart from that, with its findings turned into short texts.
 */
#include "core/json/json_value.h"
#include "core/specification/finding_cause.h"
#include "core/specification/rows/row_drivers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/specification/rows/intermediate_driver_check.h"
#include "core/specification/rows/row_section.h"

namespace quelt::rows {
namespace {

using binder::BoundSource;
using binder::ColumnEntry;
using binder::SourceBase;

// The single column X differs from the columns of both inputs, so a test can see whether a driver
// took its columns from the bound source or from an input.
BoundSource bound_source(SourceBase base) {
  BoundSource source;
  source.base = base;
  source.columns = {{"X", 0}};
  return source;
}

// DM is the base input; the declared sources are DM (a failed source of the
// base's name), LB1 (an intermediate), AEX (the input AE), SEL and BAD.
struct DriverFixture {
  std::vector<ColumnEntry> base = {{"USUBJID", 0}, {"AGE", 1}};
  std::vector<binder::InputEntry> inputs = {{"DM", {{"USUBJID", 0}, {"AGE", 1}}},
                                            {"AE", {{"USUBJID", 0}, {"AESEQ", 1}}}};
  // Runs parallel to bound: the entry at position i is described by bound[i], so both lists must
  // keep the same order. LB1 is therefore bound[1], which later tests change directly.
  std::vector<binder::DeclaredSource> sources = {
      {"DM", 0}, {"LB1", 0}, {"AEX", 0}, {"SEL", 0}, {"BAD", 0}};
  std::vector<BoundSource> bound;
  binder::ColumnKindTable kinds;
  SpecTypingContext typing;

  DriverFixture() {
    bound.push_back(bound_source(SourceBase::Failed));
    bound.push_back(bound_source(SourceBase::Named));
    BoundSource ae = bound_source(SourceBase::Input);
    // Zero-based position of AE in inputs. The driver reports the same input as number 2, because
    // its input numbers start at 1.
    ae.input_index = 1;
    bound.push_back(ae);
    bound.push_back(bound_source(SourceBase::Selected));
    bound.push_back(bound_source(SourceBase::Failed));
  }
  RowDriverInputs inputs_view() const {
    // The view points at kinds and typing inside the fixture, so the fixture has to outlive it.
    return RowDriverInputs{"DM", base, inputs, sources, bound, &kinds, {}, &typing};
  }
};

TEST(RowDriver, ResolvesTheBaseInputSourcesAndInputs) {
  const DriverFixture fixture;
  struct Case {
    std::string dataset;
    std::size_t input_number;
    bool from_source;
    std::size_t source;
    std::vector<ColumnEntry> columns;
  };
  // Input number 0 stands for the base input and also for an intermediate that is no input, so
  // from_source is needed to tell DM from LB1. AEX and AE both lead to inputs[1], hence number 2
  // and the columns of AE, not the bound source's own X.
  const std::vector<Case> cases = {
      // The base input's name wins over a declared source of that name.
      {"DM", 0, false, 0, fixture.base},
      {"LB1", 0, true, 1, {{"X", 0}}},
      {"AEX", 2, true, 2, fixture.inputs[1].columns},
      {"AE", 2, false, 0, fixture.inputs[1].columns},
  };
  for (const Case& c : cases) {
    const auto driver = resolve_row_driver(fixture.inputs_view(), c.dataset);
    ASSERT_TRUE(driver.has_value()) << c.dataset;
    EXPECT_EQ(driver->input_number, c.input_number) << c.dataset;
    EXPECT_EQ(driver->from_source, c.from_source) << c.dataset;
    // The source position has a meaning only for a driver that came from a declared source, so it
    // is left unchecked otherwise.
    if (c.from_source) {
      EXPECT_EQ(driver->source, c.source) << c.dataset;
    }
    EXPECT_EQ(driver->columns, c.columns) << c.dataset;
  }
}

// SEL is a plan that can be refused by name, so it gets InvalidPlan. A failed source and an
// undeclared name give Internal instead.
TEST(RowDriver, RefusesSourcesThatCannotDrive) {
  const DriverFixture fixture;
  EXPECT_EQ(resolve_row_driver(fixture.inputs_view(), "SEL").error(),
            PlanError(plan_error::InvalidPlan{PlanInvalidity::InvalidIntermediate}));
  EXPECT_EQ(resolve_row_driver(fixture.inputs_view(), "BAD").error(),
            PlanError(plan_error::Internal{}));
  EXPECT_EQ(resolve_row_driver(fixture.inputs_view(), "NOWHERE").error(),
            PlanError(plan_error::Internal{}));
}

TEST(RowDriver, OverrideColumnsComeFirst) {
  DriverFixture fixture;
  // The extension lists X and Y with the kinds 0 and 2. The override replaces the names by
  // position and leaves the kinds alone, so P takes 0 and Q takes 2; the bound source's own column
  // list is not used.
  fixture.bound[1].extension = binder::SourceExtension{{"X", "Y"}, {0, 2}, 1, {}};
  fixture.bound[1].override_columns = std::vector<std::string>{"P", "Q"};
  const auto driver = resolve_row_driver(fixture.inputs_view(), "LB1");
  ASSERT_TRUE(driver.has_value());
  EXPECT_EQ(driver->columns, (std::vector<ColumnEntry>{{"P", 0}, {"Q", 2}}));
}

RowTemplate grouped_template(std::string dataset, std::vector<std::string> keys) {
  RowTemplate row;
  row.id = "r";
  row.path = "rows[0]";
  row.dataset = std::move(dataset);
  row.group_by = std::move(keys);
  return row;
}

// A key must be written as the driver's name, a dot and a column, with matching case. DM.AGE gives
// position 1, whereas the bare AGE is unknown.
TEST(GroupKeys, KeysResolveAgainstTheDriverColumns) {
  const DriverFixture fixture;
  const RowDriver driver = *resolve_row_driver(fixture.inputs_view(), "DM");
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::size_t> columns;
    std::vector<std::string> unknown;  // names reported at .group_by[0]
  };
  // The last case shows that an unknown key does not stop the others: DM.X is reported and DM.AGE
  // still gives position 1. Unknown keys stand first in their lists, which is why the expected
  // path can be fixed at group_by[0].
  const std::vector<Case> cases = {
      {{"DM.AGE"}, {1}, {}},
      {{"AGE"}, {}, {"AGE"}},
      {{"dm.AGE"}, {}, {"dm.AGE"}},
      {{"DM.AGE.X"}, {}, {"DM.AGE.X"}},
      {{"DM.X", "DM.AGE"}, {1}, {"DM.X"}},
  };
  for (const Case& c : cases) {
    std::vector<FindingCause> findings;
    const RowTemplate row = grouped_template("DM", c.keys);
    EXPECT_EQ(collect_group_key_columns(row, driver, fixture.bound, findings), c.columns);
    std::vector<FindingCause> expected;
    for (const std::string& name : c.unknown) {
      expected.push_back(finding_cause::UnknownReference{"rows[0].group_by[0]", name});
    }
    EXPECT_EQ(findings, expected) << c.keys.front();
  }
}

// The projection keeps position 0 alone, so AGE exists in LB1 but is hidden. Such a key gets a
// lookup finding that names the intermediate, not the UnknownReference of a column that does not
// exist.
TEST(GroupKeys, AKeyHiddenByTheDrivingIntermediateIsAValueReference) {
  DriverFixture fixture;
  fixture.bound[1].columns = {{"USUBJID", 0}, {"AGE", 1}};
  fixture.bound[1].projection = std::vector<std::size_t>{0};
  const RowDriver driver = *resolve_row_driver(fixture.inputs_view(), "LB1");
  std::vector<FindingCause> findings;
  const RowTemplate row = grouped_template("LB1", {"LB1.USUBJID", "LB1.AGE"});
  EXPECT_EQ(collect_group_key_columns(row, driver, fixture.bound, findings),
            std::vector<std::size_t>{0});
  ASSERT_EQ(findings.size(), 1u);
  const auto* lookup = std::get_if<finding_cause::Lookup>(&findings[0]);
  ASSERT_NE(lookup, nullptr);
  const Diagnostic& diagnostic = lookup->finding.diagnostic;
  EXPECT_EQ(diagnostic.code, DiagnosticKind::LookupValueReference);
  EXPECT_EQ(diagnostic.spec_paths, std::vector<std::string>{"rows[0].group_by[1]"});
  EXPECT_EQ(to_compact_json(JsonValue::object(diagnostic.context)),
            R"({"identifier":"LB1.AGE","intermediate":"LB1"})");
}

// The texts of an intermediate-driver finding: its kind, then its context.
std::vector<std::string> driver_check_texts(const BoundSource& source,
                                            std::vector<std::string> declared_fields) {
  // OTHER comes first so that the check has to find LB1 by its name; taking the first declaration
  // would miss the driver fields set below.
  std::vector<binder::DeclaredSource> sources = {{"OTHER", 0}, {"LB1", 0}};
  sources[1].driver_fields = std::move(declared_fields);
  std::vector<FindingCause> findings;
  // Success means that the check could run. What it has against the intermediate is found in
  // findings, which may well be filled.
  EXPECT_TRUE(check_intermediate_driver(sources, "LB1", "rows[0].dataset", source, findings));
  std::vector<std::string> texts;
  for (const FindingCause& finding : findings) {
    const Diagnostic& diagnostic = std::get<finding_cause::Lookup>(finding).finding.diagnostic;
    EXPECT_EQ(diagnostic.spec_paths, std::vector<std::string>{"rows[0].dataset"});
    texts.push_back(std::string(diagnostic_kind_name(diagnostic.code)) + " " +
                    to_compact_json(JsonValue::object(diagnostic.context)));
  }
  return texts;
}

// Two stages are covered: first the fields that an intermediate may not have as a driver, then the
// types of its appended columns.
TEST(IntermediateDriver, FieldsAndUntypedAppendedColumns) {
  // The expected list names the declared field "key" first, then "dataset" for the selected base
  // and "filter" for this flag.
  BoundSource selected = bound_source(SourceBase::Selected);
  selected.filtered = true;
  // Columns A to D: A comes before the appended ones, C is hidden, D lies
  // past the kind list.
  BoundSource appended = bound_source(SourceBase::Named);
  appended.columns = {{"A", 5}};
  // The 1 after the kinds is the position of the first appended column, so A at position 0 is
  // exempt although its kind is 5. B has a known kind, C is left out of the projection, and D at
  // position 3 has no entry among the three kinds, which leaves D as the one column to report.
  appended.extension = binder::SourceExtension{{"A", "B", "C", "D"}, {5, 1, 5}, 1, {}};
  appended.projection = std::vector<std::size_t>{0, 1, 3};
  BoundSource derived = appended;
  // D is still untyped in this copy, so a text that lists only "derivations" proves that the type
  // stage was skipped.
  derived.extension->derivations = {"B"};

  struct Case {
    std::string name;
    const BoundSource* source;
    std::vector<std::string> declared;
    std::vector<std::string> texts;
  };
  const BoundSource plain = bound_source(SourceBase::Named);
  const std::vector<Case> cases = {
      {"selected and filtered",
       &selected,
       {"key"},
       {R"(IntermediateDriverInvalid {"fields":["key","dataset","filter"],"intermediate":"LB1"})"}},
      {"nothing to report", &plain, {}, {}},
      {"untyped appended columns",
       &appended,
       {},
       {R"(IntermediateDriverType {"columns":["D"],"intermediate":"LB1"})"}},
      {"offending fields are never type-checked",
       &derived,
       {},
       {R"(IntermediateDriverInvalid {"fields":["derivations"],"intermediate":"LB1"})"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver_check_texts(*c.source, c.declared), c.texts) << c.name;
  }
}

// The name is expected to be declared before this check runs; if it is not, the caller gets an
// Internal error and no finding for the user.
TEST(IntermediateDriver, AnUndeclaredIntermediateIsABrokenInvariant) {
  std::vector<FindingCause> findings;
  EXPECT_EQ(check_intermediate_driver({}, "LB1", "rows[0].dataset", bound_source(SourceBase::Named),
                                      findings)
                .error(),
            PlanError(plan_error::Internal{}));
  EXPECT_TRUE(findings.empty());
}

}  // namespace
}  // namespace quelt::rows
