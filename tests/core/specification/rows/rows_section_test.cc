/*
 * Specification texts are decoded, split by build_row_templates into row templates and column
 * derivations, and the outcome is compared as one rendered string. The section helpers print a
 * successful section or its list of issues, so a single comparison covers content, paths and order
 * together. The later tests pass hand-built source lists, either through the same entry point or
 * directly to check_read_phase. They pin down which reads of completed rows and of driving inputs
 * are reported, and at which path.
 */
#include "core/ast/specification.h"
#include "core/specification/rows/rows_section.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/diagnostic/catalogue.h"
#include "core/json/json_value.h"
#include "core/specification/rows/prior_template_reads.h"
#include "support/front_end_report.h"

namespace quelt::rows {
namespace {

// The text ends with a newline at the outermost level, so a body appended to it has to start with
// an unindented key such as rows or columns. DM is the base, which is why a template without a
// dataset prints DM.
constexpr std::string_view kRowsHeader =
    "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
    "input:\n  DM: {path: dm.csv}\n  AE: {path: ae.csv}\nbase: DM\n";

Specification rows_spec(std::string_view body) {
  return testing::decode_specification_text(std::string(kRowsHeader) + std::string(body));
}

// 'r1 rows.r1 DM by DM.USUBJID filtered: USUBJID@rows.r1.derivations.USUBJID …'.
std::string section_text(const Specification& specification, const RowsSection& section) {
  // A derivation holds only the position of its column, an index into specification.columns. The
  // section must therefore be printed with the specification it was built from, or the names come
  // out wrong.
  const auto derivations_text = [&](const std::vector<TemplateDerivation>& derivations) {
    std::string text;
    for (const TemplateDerivation& derivation : derivations) {
      text += " " + specification.columns[derivation.position].name.text + "@" + derivation.path;
    }
    return text;
  };
  std::string text;
  for (const RowTemplate& row : section.templates) {
    text += row.id + " " + row.path + " " + row.dataset;
    // The group_by value is optional, and the word 'by' is printed when it is present, even with
    // an empty key list.
    if (row.group_by) {
      text += " by";
      for (const std::string& key : *row.group_by) text += " " + key;
    }
    if (row.filter) text += " filtered";
    text += ":" + derivations_text(row.derivations) + "\n";
  }
  text += "columns:" + derivations_text(section.column_derivations) + "\n";
  return text;
}

std::string issues_text(const RowsSectionError& error) {
  const auto* issues = std::get_if<rows_error::Issues>(&error);
  // A refusal gives this fixed text rather than an empty string, so it cannot be mistaken for an
  // issue list that is empty.
  if (issues == nullptr) return "not issues";
  std::string text;
  for (const RowIssue& issue : issues->issues) {
    if (const auto* read = std::get_if<TemplateColumnRead>(&issue)) {
      text += "TemplateColumnRead " + read->path + " " + read->identifier + " " + read->row + "\n";
    } else if (const auto* function = std::get_if<FunctionFinding>(&issue)) {
      text += "Function " + record_text(*function) + "\n";
    } else {
      // std::get throws when the issue holds something else, so a further alternative in RowIssue
      // needs its own branch above.
      const Diagnostic& diagnostic = std::get<Diagnostic>(issue);
      text += std::string(diagnostic_kind_name(diagnostic.code));
      for (const std::string& path : diagnostic.spec_paths) text += " " + path;
      text += " " + to_compact_json(JsonValue::object(diagnostic.context)) + "\n";
    }
  }
  return text;
}

// The three columns cover three situations: USUBJID copies an input value, FLAG is a constant that
// templates may override, and RANKED needs a window over finished rows.
constexpr std::string_view kSectionColumns =
    "columns:\n"
    "  - {name: USUBJID, derivation: USUBJID}\n"
    "  - {name: FLAG, derivation: \"'N'\"}\n"
    "  - {name: RANKED, derivation: {row_number: {window: {order_by: [USUBJID]}}}}\n";

// DM with a filter, AE, DM grouped: each template carries its own
// derivations and the declared ones it needs; the window column is left to
// the column phase.
TEST(RowsSection, TemplatesAndColumnDerivations) {
  const Specification specification = rows_spec(
      "rows:\n"
      "  - id: r1\n    filter: \"DM.AGE > 18\"\n    derivations: {FLAG: \"'Y'\", USUBJID: "
      "USUBJID}\n"
      "  - id: r2\n    dataset: AE\n    derivations: {USUBJID: AE.USUBJID}\n"
      "  - id: r3\n    group_by: [DM.USUBJID]\n    derivations: {USUBJID: DM.USUBJID}\n" +
      std::string(kSectionColumns));
  const auto section = build_row_templates(specification, "DM", {}, nullptr);
  ASSERT_TRUE(section.has_value());
  // Derivations come out in column order, so r1 prints USUBJID before FLAG although its map names
  // FLAG first. USUBJID is missing from the columns line because the three templates derive it.
  // FLAG stays there because r2 and r3 do not derive it, even though r1 does.
  EXPECT_EQ(section_text(specification, *section),
            "r1 rows.r1 DM filtered: USUBJID@rows.r1.derivations.USUBJID "
            "FLAG@rows.r1.derivations.FLAG\n"
            "r2 rows.r2 AE: USUBJID@rows.r2.derivations.USUBJID\n"
            "r3 rows.r3 DM by DM.USUBJID: USUBJID@rows.r3.derivations.USUBJID\n"
            "columns: FLAG@columns.FLAG.derivation RANKED@columns.RANKED.derivation\n");
}

TEST(RowsSection, DeclarationsRowsCannotBeBuiltFromAreRefused) {
  // In the second case FLAG reads BARE, which the template does not derive and whose column has no
  // derivation to fall back on. Both cases yield the general refusal and no issue list.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no row template", std::string(kSectionColumns)},
      {"a needed column without derivation", "rows:\n  - id: r1\n    derivations: {FLAG: BARE}\n" +
                                                 std::string(kSectionColumns) + "  - {name: BARE}\n"},
  };
  for (const auto& [name, body] : cases) {
    const auto section = build_row_templates(rows_spec(body), "DM", {}, nullptr);
    ASSERT_FALSE(section.has_value()) << name;
    EXPECT_EQ(section.error(), RowsSectionError(spec_refusal())) << name;
  }
}

// A bare name of a column the template does not produce is a template
// column read; a dotted name never is.
TEST(RowsSection, TemplateColumnReads) {
  // RANKED is a declared column, but its window leaves it to the column phase, so r1 cannot supply
  // it to FLAG. DM.RANKED carries the same column name behind a qualifier and adds no second
  // issue.
  const Specification specification =
      rows_spec("rows:\n  - id: r1\n    derivations: {FLAG: RANKED, USUBJID: DM.RANKED}\n" +
                std::string(kSectionColumns));
  const auto section = build_row_templates(specification, "DM", {}, nullptr);
  ASSERT_FALSE(section.has_value());
  EXPECT_EQ(issues_text(section.error()),
            "TemplateColumnRead rows.r1.derivations.FLAG RANKED r1\n");
}

std::vector<binder::DeclaredSource> completed_rows_sources() {
  std::vector<binder::DeclaredSource> sources(4);
  sources[0].name = "DM";
  sources[0].reads = binder::DeclaredSource::Reads::Input;
  sources[0].input_position = 0;
  sources[1].name = "SELF";
  sources[1].reads = binder::DeclaredSource::Reads::CompletedRows;
  sources[2].name = "I";
  sources[2].path = "intermediates[0]";
  sources[2].between_value = "J.W";
  sources[3].name = "J";
  sources[3].path = "intermediates[1]";
  sources[3].between_value = "I.V";
  return sources;
}

// Runs the check for one name and prints what it appended, so an empty string means that the read
// is accepted.
std::string prior_issues(const std::vector<binder::DeclaredSource>& sources,
                         std::string_view name) {
  std::vector<RowIssue> issues;
  check_read_phase(sources, name, "rows[0].derivations.X", issues);
  return issues_text(rows_error::Issues{std::move(issues)});
}

TEST(PriorTemplateReads, FollowsBetweenValuesToCompletedRows) {
  std::vector<binder::DeclaredSource> sources = completed_rows_sources();
  // A direct read gives a single path, that of the reading derivation.
  EXPECT_EQ(prior_issues(sources, "SELF.V"),
            "IntermediateSelfPhaseBoundary rows[0].derivations.X "
            R"({"available_phase":"completed_prior_row_template","identifier":"SELF.V",)"
            R"("required_phase":"row_construction"})"
            "\n");
  // I and J range over each other: the walk ends without an issue.
  EXPECT_EQ(prior_issues(sources, "I.V"), "");
  EXPECT_EQ(prior_issues(sources, "V"), "");
  EXPECT_EQ(prior_issues(sources, "DM.AGE"), "");
  // Pointing J at SELF.W breaks the loop. The walk now goes from I.V to J.W to SELF.W. The issue
  // names the last identifier, and its paths list the reading derivation and then the between
  // value of each intermediate passed on the way.
  sources[3].between_value = "SELF.W";
  EXPECT_EQ(prior_issues(sources, "I.V"),
            "IntermediateSelfPhaseBoundary rows[0].derivations.X intermediates[0].between.value "
            "intermediates[1].between.value "
            R"({"available_phase":"completed_prior_row_template","identifier":"SELF.W",)"
            R"("required_phase":"row_construction"})"
            "\n");
}

// Only the first template is checked, its filter only when it is not
// grouped, and a filter name read twice is checked once.
TEST(PriorTemplateReads, FirstTemplateDerivationsAndUngroupedFilter) {
  const std::vector<binder::DeclaredSource> sources = completed_rows_sources();
  // Yields 'built' on success, otherwise one line per issue with its first path and identifier.
  // Issues other than diagnostics would make std::get throw and fail the test.
  const auto kinds_of = [&](std::string_view rows) {
    const auto section = build_row_templates(rows_spec(std::string(rows) + std::string(kSectionColumns)),
                                             "DM", sources, nullptr);
    if (section) return std::string("built");
    std::string text;
    for (const RowIssue& issue : std::get<rows_error::Issues>(section.error()).issues) {
      const Diagnostic& diagnostic = std::get<Diagnostic>(issue);
      text += diagnostic.spec_paths.front() + " " +
              to_compact_json(*diagnostic.context.find("identifier")) + "\n";
    }
    return text;
  };
  // The derivation's issue comes before the filter's, although the filter is written first. SELF.A
  // occurs twice in the filter and gives one line.
  EXPECT_EQ(kinds_of("rows:\n  - id: r1\n    filter: \"SELF.A > 1 and SELF.A < 9\"\n"
                     "    derivations: {FLAG: \"SELF.B\"}\n"),
            "rows.r1.derivations.FLAG.source \"SELF.B\"\nrows.r1.filter \"SELF.A\"\n");
  EXPECT_EQ(kinds_of("rows:\n  - id: r1\n    group_by: [DM.USUBJID]\n"
                     "    filter: \"SELF.A > 1\"\n    derivations: {FLAG: \"'Y'\"}\n"),
            "built");
  // The second template may read SELF because an earlier template's rows exist by then. The same
  // read in the first template is the issue shown above.
  EXPECT_EQ(kinds_of("rows:\n  - id: r1\n    derivations: {FLAG: \"'Y'\"}\n"
                     "  - id: r2\n    derivations: {FLAG: SELF.B}\n"),
            "built");
}

// LB1 keeps the default reads value and so does not count as an input, unlike DM and AE.
std::vector<binder::DeclaredSource> driver_sources() {
  std::vector<binder::DeclaredSource> sources(3);
  sources[0].name = "DM";
  sources[0].reads = binder::DeclaredSource::Reads::Input;
  sources[1].name = "AE";
  sources[1].reads = binder::DeclaredSource::Reads::Input;
  sources[1].input_position = 1;
  sources[2].name = "LB1";
  return sources;
}

// With the drivers DM and AE, a window may read neither qualified; each
// read is reported at the element that reads it. An intermediate driver's
// names are no driving input's.
TEST(WindowDriverReads, ReadsQualifiedByADrivingInput) {
  // The drivers come from the templates: r1 falls back to the base DM and r2 names AE. In the
  // window, group_by[0] and order_by[0] read these two and are reported, while LB1.X at
  // group_by[1] passes. Both issues carry the full driver list, not just the driver they read.
  const Specification specification = rows_spec(
      "rows:\n  - id: r1\n    derivations: {USUBJID: USUBJID}\n"
      "  - id: r2\n    dataset: AE\n    derivations: {USUBJID: AE.USUBJID}\n"
      "columns:\n"
      "  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: RANKED, derivation: {row_number: {window: {group_by: [AE.AESEQ, LB1.X], "
      "order_by: [DM.AGE]}}}}\n");
  const auto section = build_row_templates(specification, "DM", driver_sources(), nullptr);
  ASSERT_FALSE(section.has_value());
  EXPECT_EQ(issues_text(section.error()),
            "WindowDriverReference columns.RANKED.derivation.row_number.window.group_by[0] "
            R"({"drivers":["DM","AE"],"identifier":"AE.AESEQ","operation":"row_number"})"
            "\n"
            "WindowDriverReference columns.RANKED.derivation.row_number.window.order_by[0] "
            R"({"drivers":["DM","AE"],"identifier":"DM.AGE","operation":"row_number"})"
            "\n");
}

TEST(WindowDriverReads, OneDriverOnlyBindsTheWindows) {
  // AE is still among the declared sources, but no template here is driven by it. With DM as the
  // sole driver, DM.AGE means the same input for every row and the window may read it.
  const Specification specification = rows_spec(
      "rows:\n  - id: r1\n    derivations: {USUBJID: USUBJID}\n"
      "columns:\n"
      "  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: RANKED, derivation: {row_number: {window: {group_by: [DM.AGE]}}}}\n");
  const auto section = build_row_templates(specification, "DM", driver_sources(), nullptr);
  ASSERT_TRUE(section.has_value());
  // The one entry is RANKED, since r1 derives USUBJID itself.
  EXPECT_EQ(section->column_derivations.size(), 1u);
}

}  // namespace
}  // namespace quelt::rows
