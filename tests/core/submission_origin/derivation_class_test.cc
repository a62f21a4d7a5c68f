/*
 * Checks how a column's declared origin is held against its derivation. One decoded specification
 * feeds the main test: classify_record_sources first sorts the intermediates into plain and
 * derived lookups, and that result is then passed to classify_derivation for each column and to
 * predecessor_agreement. Separate tests cover reading a predecessor text such as DM.AGE into its
 * parts and the origin types that each class admits.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/submission_origin/derivation_class.h"
#include "core/submission_origin/predecessor_reference.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

TEST(PredecessorReference, ReadsDatasetColumnAndFilter) {
  struct Case {
    std::string description;
    std::optional<PredecessorReference> expected;
  };
  // Only the presence of a filter is kept, not its text, so "where AGE > 1" becomes the flag true.
  // A text that breaks the form gives no reference at all: "DM.AGE where" followed by white space
  // is refused, not read as an unfiltered DM.AGE. A leading underscore is accepted in a name, a
  // leading digit is not.
  const Case cases[] = {
      {"DM.AGE", PredecessorReference{"DM", "AGE", false}},
      {"_D1.C_2 where AGE > 1", PredecessorReference{"_D1", "C_2", true}},
      {"DM", std::nullopt},
      {"DM.", std::nullopt},
      {".AGE", std::nullopt},
      {"1DM.AGE", std::nullopt},
      {"DM.AGE.X", std::nullopt},
      {"DM.AGE where \t\xE3\x80\x80", std::nullopt},  // only white space, U+3000 among it
      {"DM.AGE-1", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    EXPECT_EQ(parse_predecessor_reference(test.description), test.expected);
  }
}

TEST(DerivationClass, ClassifiesColumnDerivations) {
  // PL only looks up rows of LB, while DL also derives V from LBSTRESN; that difference is what
  // separates PLAIN from DERIVED below. The order of the columns matters, because the expectations
  // are matched by position and positions 1 and 2 are read again at the end.
  const Specification specification = testing::decode_specification_text(
      "quelt: \"1.0\"\ntype: spec\ndomain: DM\n"
      "input:\n  DM: {path: dm.csv}\n  LB: {path: lb.csv}\nbase: DM\n"
      "intermediates:\n"
      "  - {id: PL, dataset: LB, key: [USUBJID]}\n"
      "  - id: DL\n    dataset: LB\n    key: [USUBJID]\n    derivations: {V: \"LBSTRESN + 1\"}\n"
      "columns:\n"
      "  - {name: LIT, derivation: \"'Y'\"}\n"
      "  - {name: SRC, derivation: DM.AGE}\n"
      "  - {name: PLAIN, derivation: PL.LBSTRESN}\n"
      "  - {name: DERIVED, derivation: DL.V}\n"
      "  - {name: COMPUTED, derivation: \"DM.AGE + 1\"}\n"
      "  - name: RECODE\n    derivation: {mapping: {source: DM.SEX, dict: {M: Male}}}\n"
      "  - name: UNQUALIFIED\n    derivation:\n      case:\n"
      "        - {when: \"SEX = 'M'\", then: \"'Male'\"}\n"
      "  - name: QUALIFIED\n    derivation:\n      case:\n"
      "        - {when: \"DM.SEX = 'M'\", then: \"'Male'\"}\n        - {otherwise: DM.SEX}\n"
      "  - {name: ONLY_READ, derivation: {aggregate: \"((ONLY((LB.LBSTRESN))))\"}}\n"
      "  - {name: ONLY_DERIVED, derivation: {aggregate: \"ONLY(DL.V)\"}}\n"
      "  - {name: SUM_READ, derivation: {aggregate: \"SUM(LB.LBSTRESN)\"}}\n"
      "  - {name: TEMPLATE, derivation: {str_template: \"{SITE}-{SUBJ}\"}}\n"
      "  - {name: BROKEN_TEMPLATE, derivation: {str_template: \"{SITE\"}}\n");
  const RecordSourceClasses classes = classify_record_sources(specification);
  EXPECT_EQ(classes.plain_lookups, (std::set<std::string, std::less<>>{"PL"}));
  EXPECT_EQ(classes.derived_lookups, (std::set<std::string, std::less<>>{"DL"}));
  // A few pairs differ in one detail. A bare SEX in a case condition gives Computed, while DM.SEX
  // gives Recode. ONLY over an input column stays Source even inside nested parentheses, but ONLY
  // over the derived DL.V, or SUM over the same input column, is Computed. A template whose brace
  // is never closed falls back to Computed.
  const std::vector<std::pair<std::string, DerivationClass>> expected = {
      {"LIT", DerivationClass::Literal},
      {"SRC", DerivationClass::Source},
      {"PLAIN", DerivationClass::Source},
      {"DERIVED", DerivationClass::Computed},
      {"COMPUTED", DerivationClass::Computed},
      {"RECODE", DerivationClass::Recode},
      {"UNQUALIFIED", DerivationClass::Computed},
      {"QUALIFIED", DerivationClass::Recode},
      {"ONLY_READ", DerivationClass::Source},
      {"ONLY_DERIVED", DerivationClass::Computed},
      {"SUM_READ", DerivationClass::Computed},
      {"TEMPLATE", DerivationClass::Recode},
      {"BROKEN_TEMPLATE", DerivationClass::Computed},
  };
  // Stops the test on a size mismatch, since the loop would otherwise index past the end of
  // specification.columns.
  ASSERT_EQ(specification.columns.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    const ColumnDeclaration& column = specification.columns[index];
    SCOPED_TRACE(column.name.text);
    ASSERT_TRUE(column.derivation);
    EXPECT_EQ(classify_derivation(specification, column.derivation->node, classes),
              expected[index].second);
  }

  // A Predecessor reading DM.AGE agrees; with a filter it does not; another
  // column or a dataset that is no input is another source.
  const AstNodeId source = specification.columns[1].derivation->node;
  EXPECT_EQ(predecessor_agreement(specification, source, {"DM", "AGE", false}, classes),
            PredecessorAgreement::Agrees);
  EXPECT_EQ(predecessor_agreement(specification, source, {"DM", "AGE", true}, classes),
            PredecessorAgreement::FilterDiffers);
  EXPECT_EQ(predecessor_agreement(specification, source, {"DM", "AGEU", false}, classes),
            PredecessorAgreement::SourceDiffers);
  // PLAIN is classed as Source and the reference names exactly what it reads, yet the two do not
  // agree: PL is an intermediate, not an input dataset.
  const AstNodeId plain = specification.columns[2].derivation->node;
  EXPECT_EQ(predecessor_agreement(specification, plain, {"PL", "LBSTRESN", false}, classes),
            PredecessorAgreement::SourceDiffers);
}

TEST(DerivationClass, AdmittedOriginTypes) {
  using Types = std::vector<std::string_view>;
  // The comparison is by position, so the alphabetical order of each list is part of the contract.
  // Of the four classes, Source alone admits Predecessor, and Literal alone does not admit
  // Derived.
  EXPECT_EQ(admitted_origin_types(DerivationClass::Literal),
            (Types{"Assigned", "Collected", "Not Available", "Other", "Protocol"}));
  EXPECT_EQ(admitted_origin_types(DerivationClass::Recode),
            (Types{"Assigned", "Collected", "Derived", "Not Available", "Other"}));
  EXPECT_EQ(admitted_origin_types(DerivationClass::Computed),
            (Types{"Assigned", "Derived", "Not Available", "Other"}));
  EXPECT_EQ(admitted_origin_types(DerivationClass::Source),
            (Types{"Assigned", "Collected", "Derived", "Not Available", "Other", "Predecessor",
                   "Protocol"}));
}

}  // namespace
}  // namespace quelt
