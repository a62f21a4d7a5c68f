/*
 * Binds the filter and ordering parts of a lowered source against one fixed dataset, LB, and
 * checks what comes back and which findings are recorded. A source is written as YAML text,
 * lowered to a binding, then handed to the binder with the path "p", so finding locations start
 * with "p.". Problems in the user's text land in the findings vector while the call itself
 * succeeds; exceeding an expression limit is returned as an error instead. The last test covers
 * the predicates that decide whether a variable already gives a single value, in which case a
 * filter on it is reported.
 */
#include "core/specification/binder/source_filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/json/json_value.h"
#include "core/specification/finding_cause.h"
#include "support/finding_details.h"
#include "support/lowered_sources.h"

namespace quelt {
namespace {

using testing::finding_summaries;
using testing::lowered_source;

// Order matters here: a bound read or sort term carries the index in this list, so LBTESTCD is 0,
// LBDTC is 2 and VISITNUM is 3 in the expectations below.
const std::vector<binder::ColumnEntry> kLabColumns = {
    {"LBTESTCD", 0}, {"LBSTRESN", 2}, {"LBDTC", 0}, {"VISITNUM", 2}};
// Must stay below kLabColumns, because namespace-scope objects in one file are initialised in the
// order of their definitions.
const binder::FilterTarget kLab{"LB", kLabColumns};

// Writes a space after every read, the last included, so expected strings end in a space: two
// reads give "LB.VISITNUM=3 LB.LBTESTCD=0 ".
std::string reads_text(const binder::BoundFilter& filter) {
  std::string text;
  for (const binder::FilterColumnRead& read : filter.reads) {
    text += read.reference + "=" + std::to_string(read.position) + " ";
  }
  return text;
}

TEST(BindSourceFilter, ReferencesOfTheReadDataset) {
  struct Case {
    const char* name;
    std::string variable;
    std::string filter;
    std::string reads;  // empty: no filter
    std::vector<std::string> findings;
  };
  // VISITNUM occurs twice in the first filter but is read once, at the place of its first use. In
  // the last case NOPE would be a bad reference too, yet the one finding concerns the variable,
  // which shows that the variable is checked before the filter is looked at.
  const std::vector<Case> cases = {
      {"each reference once, in the filter's order", "LB.LBSTRESN",
       "LB.VISITNUM > 1 and LB.LBTESTCD = 'ALB' and LB.VISITNUM < 9",
       "LB.VISITNUM=3 LB.LBTESTCD=0 ", {}},
      {"an unqualified reference", "LB.LBSTRESN", "LBTESTCD = 'ALB'", "",
       {"Source SourceFilterReference LBTESTCD at p.filter"}},
      {"another dataset's reference", "LB.LBSTRESN", "DM.SEX = 'F'", "",
       {"Source SourceFilterReference DM.SEX at p.filter"}},
      {"a column the target lacks", "LB.LBSTRESN", "LB.NOPE = 1", "",
       {"UnknownReference LB.NOPE at p.filter"}},
      {"an unqualified variable", "AGE", "LB.LBTESTCD = 'ALB'", "",
       {"Source SourceFilterSingleValue AGE at p.filter"}},
      {"a variable of a declared source, the filter unexamined", "EX.DOSE", "NOPE = 1", "",
       {"Source SourceFilterSingleValue EX.DOSE at p.filter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filter goes inside a double-quoted YAML scalar, so string literals in the cases use
    // single quotes; a double quote would end the scalar early.
    const binder::SourceBinding binding = lowered_source(
        "{source: {variable: " + c.variable + ", filter: \"" + c.filter + "\"}}");
    const std::vector<binder::DeclaredSource> sources = {{"EX", 0}};
    std::vector<FindingCause> findings;
    // The result has two layers: the outer one fails on a hard error, the inner one is empty when
    // there is no usable filter.
    auto filter = binder::bind_source_filter(binding, "p", kLab, sources, findings);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->has_value() ? reads_text(**filter) : "", c.reads);
    EXPECT_EQ(finding_summaries(findings), c.findings);
    for (const FindingCause& finding : findings) {
      const auto* source = std::get_if<finding_cause::Source>(&finding);
      if (source == nullptr) continue;
      // A dataset entry in the context names the dataset being read, not the one in the reference:
      // for DM.SEX it must still be LB. Findings without the entry are accepted.
      const JsonValue* dataset = source->finding.diagnostic.context.find("dataset");
      if (dataset != nullptr) {
        EXPECT_EQ(dataset->as_string(), "LB");
      }
    }
  }
}

TEST(BindSourceFilter, NoFilterAndFailedFilters) {
  std::vector<FindingCause> findings;
  const auto none = binder::bind_source_filter(lowered_source("{source: {variable: LB.LBDTC}}"),
                                               "p", kLab, {}, findings);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  const auto invalid = binder::bind_source_filter(
      lowered_source("{source: {variable: LB.LBDTC, filter: \"LB.LBTESTCD = \"}}"), "p", kLab, {},
      findings);
  ASSERT_TRUE(invalid.has_value());
  EXPECT_FALSE(invalid->has_value());
  // The vector is shared with the bind above, so a single entry also proves that a source without
  // a filter records nothing.
  EXPECT_EQ(finding_summaries(findings),
            std::vector<std::string>{"Source ExpressionInvalid at p.filter"});

  // Two hundred nested parentheses around a valid reference exceed the expression limits, which
  // fails the outer result rather than adding a finding.
  std::string deep = "LB.VISITNUM";
  for (int depth = 0; depth < 200; ++depth) deep = "(" + deep + ")";
  const auto limited = binder::bind_source_filter(
      lowered_source("{source: {variable: LB.LBDTC, filter: \"" + deep + " > 1\"}}"), "p", kLab,
      {}, findings);
  ASSERT_FALSE(limited.has_value());
  EXPECT_TRUE(std::holds_alternative<plan_error::ExpressionPolicy>(limited.error()));
}

// A term whose column is not in the target is dropped with a finding, and the remaining terms are
// still used. Of the two terms here, VS.VSDTC is reported under its index 0 and LB.LBDTC becomes
// the single bound term.
TEST(BindSourceSelection, KeepsTheTermsThatNameATargetColumn) {
  std::vector<FindingCause> findings;
  const auto selection = binder::bind_source_selection(
      lowered_source("{source: {variable: LB.LBSTRESN, keep: last, order_by: [VS.VSDTC, "
                     "{variable: LB.LBDTC, direction: desc}]}}"),
      "p", kLab, findings);
  ASSERT_TRUE(selection.has_value());
  EXPECT_EQ(selection->keep, KeepPolicy::Last);
  ASSERT_EQ(selection->terms.size(), 1u);
  EXPECT_EQ(selection->terms[0].position, 2u);
  EXPECT_TRUE(selection->terms[0].descending);
  EXPECT_EQ(finding_summaries(findings),
            std::vector<std::string>{"UnknownReference VS.VSDTC at p.order_by[0]"});
  // A source that declares neither keep nor order_by has no selection at all.
  EXPECT_FALSE(binder::bind_source_selection(lowered_source("{source: LB.LBDTC}"), "p", kLab,
                                             findings)
                   .has_value());
}

TEST(ReadsSingleValue, PlainAndPerSourceLists) {
  using binder::single_value::PerSource;
  using binder::single_value::Plain;
  binder::SourceBinding binding;
  binding.variable = "DM.AGE";
  EXPECT_TRUE(binder::reads_single_value(binding, "DM", Plain{{"DM.AGE"}}));
  EXPECT_FALSE(binder::reads_single_value(binding, "AE", Plain{{"DM.AGE"}}));
  // With per-source lists, every entry for the variable's own dataset has to list it, and at least
  // one such entry must exist. Here the AE entry is ignored and both DM entries contain DM.AGE; in
  // the next check the second DM entry lacks it. The dataset argument "X" matches nothing and does
  // not affect the answer.
  EXPECT_TRUE(binder::reads_single_value(
      binding, "X", PerSource{{{"AE", {}}, {"DM", {"DM.AGE"}}, {"DM", {"DM.AGE", "DM.SEX"}}}}));
  EXPECT_FALSE(binder::reads_single_value(
      binding, "X", PerSource{{{"DM", {"DM.AGE"}}, {"DM", {"DM.SEX"}}}}));
  EXPECT_FALSE(binder::reads_single_value(binding, "X", PerSource{{{"AE", {"DM.AGE"}}}}));
  // Without a dataset prefix the answer is false, even though the list contains exactly this name.
  binding.variable = "AGE";
  EXPECT_FALSE(binder::reads_single_value(binding, "DM", Plain{{"AGE"}}));

  std::vector<FindingCause> findings;
  binder::SourceBinding filtered = lowered_source(
      "{source: {variable: DM.AGE, filter: \"DM.AGE > 1\"}}");
  // True means that the filter sits on a variable that is already single-valued, and the finding
  // has been recorded by the same call.
  EXPECT_TRUE(binder::check_filter_single_value(filtered, "p", "DM", Plain{{"DM.AGE"}}, findings));
  EXPECT_EQ(finding_summaries(findings),
            std::vector<std::string>{"Source SourceFilterSingleValue DM.AGE at p.filter"});
}

}  // namespace
}  // namespace quelt
