/*
 * Checks how a source read through the implicit join binds its optional range of value and bounds.
 * A fixture builds the row scope and the joined columns, runs the binding and reduces the outcome
 * to a short text: none, refused, a bound range or an error. Findings come from the binding
 * context and are printed with their cause, since the same refusal may be recorded as a source,
 * scalar or output finding. The later tests narrow what the row may read or add a driver to reach
 * the special cases.
 */
#include "core/specification/finding_cause.h"
#include "core/specification/intermediates/source_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/document_reading.h"
#include "support/fake_binder_services.h"

namespace quelt {
namespace {

using testing::BindingContextBuilder;

std::vector<std::string> range_findings(const std::vector<FindingCause>& findings) {
  std::vector<std::string> out;
  for (const FindingCause& finding : findings) {
    if (const auto* source = std::get_if<finding_cause::Source>(&finding)) {
      out.push_back("Source " + testing::describe_diagnostic(source->finding.diagnostic));
    } else if (const auto* scalar = std::get_if<finding_cause::Scalar>(&finding)) {
      out.push_back("Scalar " + testing::describe_diagnostic(scalar->diagnostic));
    } else {
      // Other causes, such as OutputReference, have no diagnostic to print here, so the record
      // itself is written out.
      out.push_back(record_text(finding));
    }
  }
  return out;
}

// A read of LB.LBSTRESN through the implicit join, ranged on LB's dates.
struct SourceRangeFixture {
  BindingContextBuilder builder;
  AstTree tree;
  // These are the columns the bounds are looked up in, with type codes: 3 is date, so both bounds
  // fit a date value.
  std::vector<binder::ColumnEntry> target = {{"LBSTDT", 3}, {"LBENDT", 3}, {"LBSTRESN", 2}};
  std::vector<VariableSource> sources;
  std::vector<SourceTypeOverride> overrides;
  std::vector<VariableIntermediate> intermediates;
  // The names the row may read; none: every name.
  std::optional<std::vector<std::uint64_t>> available;

  // The order of declaration gives the positions that available refers to: ADT is column 0 and AGE
  // column 1.
  SourceRangeFixture() { builder.type("ADT", 3).type("AGE", 1); }

  // The findings argument is overwritten and not extended, so a vector may be used again for
  // another bind. It is filled before the outcome is examined, and so also holds what was recorded
  // ahead of an error.
  std::string bind(std::optional<binder::SourceRange> between,
                   std::vector<std::string>& findings,
                   std::optional<std::string_view> driver = std::nullopt) {
    binder::DerivationBindingContext context = builder.row_scope(tree, "R1");
    context.available_names = available;
    binder::SourceBinding binding;
    binding.variable = "LB.LBSTRESN";
    binding.between = std::move(between);
    const VariableScope variables{builder.typing(), sources, overrides, intermediates};
    const auto outcome = bind_source_range(context, binding, target, variables, driver);
    findings = range_findings(context.findings);
    if (!outcome) return "error " + record_text(outcome.error());
    if (std::holds_alternative<source_range::None>(*outcome)) return "none";
    if (std::holds_alternative<source_range::Refused>(*outcome)) return "refused";
    const BoundRange& range = std::get<BoundRange>(*outcome);
    return "range " + range.value + " " + std::string(range_type_word(range.value_type));
  }
};

binder::SourceRange between(std::string value, std::optional<std::string> lower,
                            std::optional<std::string> upper) {
  // The short path "b" is where findings about bounds are placed; those about the value appear at
  // "b.value".
  return binder::SourceRange{std::move(value), std::move(lower), std::move(upper), "b"};
}

TEST(SourceRange, BoundsValueAndTypes) {
  struct Case {
    const char* name;
    std::optional<binder::SourceRange> between;
    std::string outcome;
    std::vector<std::string> findings;
  };
  // A bad bound does not hide a bad value: "NOPE" and "XDT" are both reported, bound first. Types
  // are compared once the names resolve, and the mismatch for "AGE", an int, lists both bound
  // types because both bounds were given.
  const Case cases[] = {
      {"no between", std::nullopt, "none", {}},
      {"a date within date bounds", between("ADT", "LBSTDT", "LBENDT"), "range ADT date", {}},
      {"one bound alone", between("ADT", std::nullopt, "LBENDT"), "range ADT date", {}},
      {"an unknown bound", between("ADT", "NOPE", "LBENDT"), "refused",
       {R"(Source LookupRangeReference at b {"identifier":"NOPE","variable":"LB.LBSTRESN"})"}},
      {"an unknown bound and an unknown plain value", between("XDT", "NOPE", "LBENDT"),
       "refused",
       {R"(Source LookupRangeReference at b {"identifier":"NOPE","variable":"LB.LBSTRESN"})",
        R"(Source LookupRangeReference at b.value {"identifier":"XDT","variable":"LB.LBSTRESN"})"}},
      {"a value that names nothing", between("DM.XDT", "LBSTDT", std::nullopt), "refused",
       {R"(Source LookupRangeReference at b.value {"identifier":"DM.XDT",)"
        R"("variable":"LB.LBSTRESN"})"}},
      {"an int value against date bounds", between("AGE", "LBSTDT", "LBENDT"), "refused",
       {R"(Source LookupRangeTypes at b {"lower_type":"date","upper_type":"date",)"
        R"("value_type":"int","variable":"LB.LBSTRESN"})"}},
  };
  for (const Case& c : cases) {
    SourceRangeFixture fixture;
    std::vector<std::string> findings;
    EXPECT_EQ(fixture.bind(c.between, findings), c.outcome) << c.name;
    EXPECT_EQ(findings, c.findings) << c.name;
  }
}

TEST(SourceRange, AValueTheRowDerivesLaterIsAnOutputReference) {
  SourceRangeFixture fixture;
  // Column 1 alone may be read, so "ADT", column 0, is known to the row but not available yet.
  // That gives an OutputReference with a phase boundary, where an unknown name would give a
  // LookupRangeReference.
  fixture.available = std::vector<std::uint64_t>{1};
  std::vector<std::string> findings;
  EXPECT_EQ(fixture.bind(between("ADT", "LBSTDT", "LBENDT"), findings), "refused");
  EXPECT_EQ(findings, std::vector<std::string>{
                          "OutputReference { path: \"b.value\", name: \"ADT\", row: Some(\"R1\"), "
                          "finding: PhaseBoundary { column: 0 } }"});

  SourceRangeFixture refusing;
  // Position 2 lies past the two names the constructor declares. Such a list is an error of the
  // caller, so the binding fails outright and does not report a finding on the specification.
  refusing.available = std::vector<std::uint64_t>{2};
  EXPECT_EQ(refusing.bind(between("ADT", "LBSTDT", "LBENDT"), findings),
            "error Catalog(InvalidAvailableOutput)");
}

TEST(SourceRange, AValueReadFromADerivedDriverColumnIsUnsupported) {
  SourceRangeFixture fixture;
  binder::BoundSource driver;
  driver.base = binder::SourceBase::Named;
  driver.name = "DRV";
  driver.columns = {{"ADT", 3}};
  // The extension repeats the base column ADT and adds XDT behind it, so XDT is a column derived
  // on the driver, while ADT is still read from the source itself.
  driver.extension = binder::SourceExtension{{"ADT", "XDT"}, {3, 3}, 1};
  fixture.builder.source_entry("DRV", driver);
  binder::BoundSource selected;
  selected.base = binder::SourceBase::Selected;
  selected.name = "SEL";
  selected.columns = {{"ADT", 3}};
  selected.readable = {0};
  fixture.builder.source_entry("SEL", selected);
  fixture.builder.source("NAMED", {{"ADT", 3}}, binder::SourceBase::Named);
  std::vector<std::string> findings;
  // XDT resolves and is a date like the bounds, so the refusal is due to where it comes from. It
  // is recorded as an unsupported operation, not as a bad reference.
  EXPECT_EQ(fixture.bind(between("DRV.XDT", "LBSTDT", "LBENDT"), findings, "DRV"), "refused");
  EXPECT_EQ(findings,
            std::vector<std::string>{R"(Scalar ApplicationUnsupported at b.value )"
                                     R"({"operation":"intermediate_driver_range_value"})"});

  const binder::DerivationBindingContext context = fixture.builder.row_scope(fixture.tree, "R1");
  // A base column of an extended source does not count, but a column of a Selected source does,
  // even without an extension. The prefix has to equal the driver name in full, so "SELX.ADT" is
  // not read as "SEL", and a column the driver lacks gives false.
  EXPECT_FALSE(driver_range_value_column("DRV.ADT", "DRV", context));
  EXPECT_TRUE(driver_range_value_column("SEL.ADT", "SEL", context));
  EXPECT_FALSE(driver_range_value_column("NAMED.ADT", "NAMED", context));
  EXPECT_FALSE(driver_range_value_column("SELX.ADT", "SEL", context));
  EXPECT_FALSE(driver_range_value_column("SEL.NOPE", "SEL", context));
}

}  // namespace
}  // namespace quelt
