/*
 * Checks the verification lists of a dataset and of a single column by reducing the outcome of
 * each check to one line of text. dataset_outcome and column_outcome append YAML to a shared head,
 * decode it, run the matching check and pass the result to set_summary. Two kinds of outcome are
 * kept apart: a refusal is a record that ends the set, with the records before it kept, while a
 * failure such as an unsupported kind or an integer overflow replaces the set with an error. Many
 * cases break two rules at once to pin which one is reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/json/json_value.h"
#include "core/specification/checks/verification_checks.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"

namespace quelt {
namespace {

// "kind,kind,!Refusal@path reason" or the failure's text.
std::string set_summary(const std::expected<VerificationSet, SpecError>& set) {
  // A failure has no records to walk, so its error text is the whole summary and carries no "!"
  // mark.
  if (!set) return testing::spec_error_text(set.error());
  std::string out;
  for (const VerificationRecord& record : set->records) {
    if (!out.empty()) out += ",";
    if (!record.kind.is_refused()) {
      out += record.kind.name();
      continue;
    }
    // The refusal is fetched from the set and not from the record at hand. The two agree because
    // the walk stops at the first refusal, so a set holds at most one and it comes last.
    const Diagnostic diagnostic = verification_refusal_diagnostic(*set->refusal());
    out += "!" + std::string(diagnostic_kind_name(diagnostic.code));
    for (const std::string& path : diagnostic.spec_paths) out += "@" + path;
    // The order of the keys fixes the order of the words in the summary, and absent keys are
    // skipped. An unknown column has a reason and an identifier, so its line ends in "unknown
    // column 'AGEX' AGEX".
    for (const char* key : {"reason", "identifier", "pattern", "expr"}) {
      if (const JsonValue* value = diagnostic.context.find(key)) out += " " + value->as_string();
    }
  }
  return out;
}

// The head ends inside the columns list. Text that starts at the margin therefore opens a new
// top-level key, as dataset_outcome does with verifications, while an item indented by two spaces
// declares a further column, as column_outcome needs. LB1 is there so that predicates can read a
// lookup.
const char kChecksHead[] =
    "quelt: \"1.0\"\ntype: spec\ndomain: DM\n"
    "intermediates:\n  - {id: LB1, dataset: LB, key: [A]}\n"
    "columns:\n"
    "  - {name: A}\n  - {name: B}\n  - {name: SEX}\n  - {name: SITE}\n"
    "  - {name: AGE, type: int}\n  - {name: BMI, type: float}\n  - {name: VISDT, type: date}\n";

std::string dataset_outcome(const std::string& verifications) {
  const Specification specification = testing::decode_specification_text(
      std::string(kChecksHead) + "verifications:\n" + verifications);
  std::vector<std::string> names;
  // The dataset check takes the plain column names, here in declared order, beside the
  // specification itself.
  for (const ColumnDeclaration& column : specification.columns) names.push_back(column.name.text);
  return set_summary(check_verifications(specification, names));
}

// The expected text lists the accepted kinds up to the refusal and nothing after it. In the first
// case the third entry names the unknown column NOPE, yet the line ends with the repeated id of
// the second.
TEST(DatasetVerifications, RecordsEndWithTheFirstRefusal) {
  struct Case {
    const char* name;
    const char* verifications;
    const char* expected;
  };
  // Bounds are ordered as numbers, sign included: min -2 exceeds max -10, and -10 lies below 2.
  // The long bounds do not fit in 64 bits and are still ordered correctly, the one with more
  // digits being the larger. A row_count with min alone stays row_count, while a fraction or a
  // when makes it row_count_general. Of the two unknown names in "BMI > 0 AND ZZZ > AAA" the
  // refusal names AAA, although ZZZ is read first.
  const Case cases[] = {
      {"repeated id stops the walk",
       "  - unique: {id: c1, columns: [A]}\n  - unique: {id: c1, columns: [B]}\n"
       "  - unique: {columns: [NOPE]}\n",
       "unique,!VerificationIdentifierRepeated@verifications[1].unique verification id 'c1' "
       "repeats verifications[0].unique c1"},
      {"empty id", "  - unique: {id: '', columns: [NOPE]}\n",
       "!VerificationIdentifierType@verifications[0].unique a verification id is text"},
      {"unknown column", "  - unique: [AGE, AGEX]\n",
       "!VerificationDeclaredColumnUnknown@verifications[0].unique.columns unknown column 'AGEX' "
       "AGEX"},
      {"unique keeps repeats", "  - unique: [A, A]\n", "unique"},
      {"unique needs columns", "  - unique: {columns: []}\n",
       "!VerificationDeclarationRequired@verifications[0].unique columns names at least one "
       "column"},
      {"all_or_none one column", "  - all_or_none: {columns: [A, A]}\n",
       "!VerificationCardinality@verifications[0].all_or_none all_or_none names two distinct "
       "columns"},
      {"all_or_none two columns", "  - all_or_none: {columns: [A, B]}\n", "all_or_none"},
      {"equal bounds", "  - row_count: {min: 5, max: 5}\n", "row_count"},
      {"min above max", "  - row_count: {min: 6, max: 5}\n",
       "!VerificationBounds@verifications[0].row_count row_count min exceeds max"},
      {"negative bounds", "  - row_count: {min: -2, max: -10}\n",
       "!VerificationBounds@verifications[0].row_count row_count min exceeds max"},
      {"negative below positive", "  - row_count: {min: -10, max: 2}\n", "row_count"},
      {"long bounds compare as text",
       "  - row_count: {min: 100000000000000000000000, max: 99999999999999999999999}\n",
       "!VerificationBounds@verifications[0].row_count row_count min exceeds max"},
      {"fraction before bounds", "  - row_count: {min_fraction: 1.5}\n",
       "!VerificationDeclarationRequired@verifications[0].row_count.min_fraction a row_count "
       "fraction is between 0 and 1"},
      {"fractions at their ends", "  - row_count: {min_fraction: 1, max_fraction: 1}\n",
       "row_count_general"},
      {"fraction order", "  - row_count: {min_fraction: 0.5, max_fraction: 0.25}\n",
       "!VerificationBounds@verifications[0].row_count row_count min_fraction exceeds "
       "max_fraction"},
      {"group_by is no bound", "  - row_count: {group_by: [SITE]}\n",
       "!VerificationBounds@verifications[0].row_count row_count requires one bound"},
      {"group_by repeats", "  - row_count: {min: 1, group_by: [SITE, SITE]}\n",
       "!VerificationGrouping@verifications[0].row_count row_count group_by repeats a column"},
      {"group_by empty", "  - row_count: {min: 1, group_by: []}\n",
       "!VerificationGrouping@verifications[0].row_count group_by names at least one column"},
      {"group_by unknown", "  - row_count: {min: 1, group_by: [SITE, NOPE]}\n",
       "!VerificationDeclaredColumnUnknown@verifications[0].row_count.group_by unknown column "
       "'NOPE' NOPE"},
      {"plain and general counts",
       "  - row_count: {min: 1}\n  - row_count: {min: 1, when: SEX = 'F'}\n",
       "row_count,row_count_general"},
      {"unknown name in a later require",
       "  - unique: [A]\n  - all_or_none: {columns: [A, B]}\n  - assert: {require: BMI > 0 AND "
       "ZZZ > AAA}\n",
       "unique,all_or_none,!VerificationUnknownReference@verifications[2].assert.require AAA"},
      {"a lookup read is admitted", "  - assert: {require: LB1.LBSTRESN > 0}\n", "assert"},
      {"a name read twice", "  - assert: {when: AGE > 1, require: AGE > 0 AND AGE < 100}\n",
       "assert"},
      {"a predicate that does not read", "  - assert: {require: 'AGE >'}\n",
       "!ExpressionInvalid@verifications[0].assert.require expected an operand AGE >"},
      {"a predicate that is no text", "  - assert: {require: [AGE]}\n",
       "!VerificationDeclarationRequired@verifications[0].assert.require a predicate must be "
       "text"},
  };
  for (const Case& c : cases) EXPECT_EQ(dataset_outcome(c.verifications), c.expected) << c.name;
}

// These outcomes carry no records, not even for entries that would have passed. Without the
// unsupported kinds, the empty id in the first list would have been the answer, as a refusal.
TEST(DatasetVerifications, FailuresReplaceTheSet) {
  // Unsupported kinds are collected first, before any id is looked at.
  EXPECT_EQ(dataset_outcome("  - unique: {id: '', columns: [A]}\n  - frequency: {columns: [A]}\n"
                            "  - unique: [A]\n  - other: {}\n"),
            "Unsupported[(frequency, verifications[1].frequency)(other, verifications[3].other)]");
  // A depth limit in the last predicate beats an earlier repeated id.
  std::string deep = "AGE";
  // The parentheses do not change the meaning of AGE; they only nest the expression deeper than
  // the limit admits.
  for (int level = 0; level < 130; ++level) deep = "(" + deep + ")";
  // Only the first 21 characters are compared, which is exactly "Limit(semantic_depth,", so the
  // test does not depend on the details that follow.
  EXPECT_EQ(dataset_outcome("  - unique: {id: c1, columns: [A]}\n  - unique: {id: c1, columns: "
                            "[A]}\n  - assert: {require: '" +
                            deep + " > 1'}\n")
                .substr(0, 21),
            "Limit(semantic_depth,");
  // A column kind in the dataset list is not supported there.
  EXPECT_EQ(dataset_outcome("  - not_missing\n"),
            "Unsupported[(not_missing, verifications[0].not_missing)]");
}

// The column under test must be the last one in the text, because the check is run for the last
// entry of the column list. The head declares seven columns, so a single appended X is checked at
// index 7.
std::string column_outcome(const std::string& column) {
  const Specification specification =
      testing::decode_specification_text(std::string(kChecksHead) + column);
  const std::vector<ColumnListEntry> columns = declared_column_list(specification);
  return set_summary(check_column_verifications(specification, columns, columns.size() - 1));
}

// The refusal paths start at columns.X.verifications, and the index in them counts within that
// column's own list. The column's declared type decides which kinds it admits and which listed
// values fit.
TEST(ColumnVerifications, ChecksAgainstTheColumnType) {
  struct Case {
    const char* name;
    const char* column;
    const char* expected;
  };
  // Values are tested from left to right: of [1, x, 2.5] under int the refusal names x, not the
  // later 2.5. The type is tested before the bounds, so max_length with max 0 on an int column
  // reports the type, and on a str column the length. Both 0 and 1 are admitted as fractions, and
  // -0.1 is not. LB1.LBSTRESN, which a dataset assert may read, is an unknown reference in a
  // column's when.
  const Case cases[] = {
      {"listed value of another type",
       "  - name: X\n    type: int\n    verifications: [{allowed_values: {values: [1, x, "
       "2.5]}}]\n",
       "!VerificationColumnType@columns.X.verifications[0].allowed_values listed value 'x' is not "
       "a int value"},
      {"listed values convert",
       "  - name: X\n    type: float\n    verifications: "
       "[{allowed_values: {values: [1, 2.5]}}]\n",
       "allowed_values"},
      {"values required", "  - name: X\n    verifications: [{allowed_values: {values: []}}]\n",
       "!VerificationDeclarationRequired@columns.X.verifications[0].allowed_values "
       "allowed_values requires values"},
      {"range on a date", "  - name: X\n    type: date\n    verifications: [{range: {min: 0}}]\n",
       "!VerificationColumnType@columns.X.verifications[0].range a date column does not admit "
       "this verification"},
      {"range needs a bound", "  - name: X\n    type: float\n    verifications: [{range: {}}]\n",
       "!VerificationBounds@columns.X.verifications[0].range range requires one bound"},
      {"range order",
       "  - name: X\n    type: float\n    verifications: [{range: {min: 2.5, max: "
       "1.5}}]\n",
       "!VerificationBounds@columns.X.verifications[0].range range min exceeds max"},
      {"equal range",
       "  - name: X\n    type: int\n    verifications: [{range: {min: 1, max: 1}}]\n", "range"},
      {"range bound numeric",
       "  - name: X\n    type: int\n    verifications: [{range: {min: "
       "a}}]\n",
       "!VerificationDeclarationRequired@columns.X.verifications[0].range a range bound is "
       "numeric"},
      {"max_length below one", "  - name: X\n    verifications: [{max_length: {max: 0}}]\n",
       "!VerificationLengthBounds@columns.X.verifications[0].max_length max_length max is at "
       "least one"},
      {"max_length type first",
       "  - name: X\n    type: int\n    verifications: [{max_length: "
       "{max: 0}}]\n",
       "!VerificationColumnType@columns.X.verifications[0].max_length a int column does not "
       "admit this verification"},
      {"invalid pattern", "  - name: X\n    verifications: [{matches: {pattern: '(A'}}]\n",
       "!RegexInvalidPattern@columns.X.verifications[0].matches.pattern (A"},
      {"fractions at their ends",
       "  - name: X\n    verifications: [{not_missing: {max_fraction: 0}}, {not_missing: "
       "{max_fraction: 1}}, not_missing]\n",
       "not_missing,not_missing,not_missing"},
      {"fraction below zero",
       "  - name: X\n    verifications: [{not_missing: {max_fraction: -0.1}}]\n",
       "!VerificationDeclarationRequired@columns.X.verifications[0].not_missing.max_fraction a "
       "not_missing fraction is between 0 and 1"},
      {"a lookup is no column here",
       "  - name: X\n    verifications: [{not_missing: {when: LB1.LBSTRESN > 0}}]\n",
       "!VerificationUnknownReference@columns.X.verifications[0].not_missing.when LB1.LBSTRESN"},
      {"the third is not looked at",
       "  - name: X\n    verifications: [not_missing, {max_length: {max: 0}}, {matches: "
       "{pattern: '(A'}}]\n",
       "not_missing,!VerificationLengthBounds@columns.X.verifications[1].max_length max_length "
       "max is at least one"},
  };
  for (const Case& c : cases) EXPECT_EQ(column_outcome(c.column), c.expected) << c.name;
}

TEST(ColumnVerifications, FailuresOfTheWholeList) {
  // A nested list is no literal, so the whole check fails with the path of that value, values[1],
  // and not with a refusal of allowed_values.
  EXPECT_EQ(column_outcome("  - name: X\n    verifications: [{allowed_values: {values: [a, "
                           "[b]]}}]\n"),
            "Unsupported[(literal, columns.X.verifications[0].allowed_values.values[1])]");
  // A decoding failure later in the list wins over an earlier type refusal.
  EXPECT_EQ(column_outcome("  - name: X\n    type: int\n    verifications: [{allowed_values: "
                           "{values: [x, 99999999999999999999]}}]\n"),
            "IntegerOverflow[(columns.X.verifications[0].allowed_values.values[1], "
            "99999999999999999999)]");
  // The counterpart of not_missing in the dataset list: unique belongs to the dataset and is
  // unsupported on a column, even when it names that column.
  EXPECT_EQ(column_outcome("  - name: X\n    verifications: [{unique: [X]}]\n"),
            "Unsupported[(unique, columns.X.verifications[0].unique)]");
}

// The id v must be unique within one column's list, not across columns: X and Y are checked by
// separate calls and neither is refused. In a dataset list the same repetition is a refusal.
TEST(ColumnVerifications, SameIdOnTwoColumnsAndWarnings) {
  const Specification specification = testing::decode_specification_text(
      std::string(kChecksHead) +
      "  - name: X\n    verifications: [{not_missing: {id: v, severity: warning}}]\n"
      "  - name: Y\n    verifications: [{not_missing: {id: v}}]\n");
  const std::vector<ColumnListEntry> columns = declared_column_list(specification);
  // Two columns are appended here, so X is the last but one and Y the last.
  const auto x = check_column_verifications(specification, columns, columns.size() - 2);
  const auto y = check_column_verifications(specification, columns, columns.size() - 1);
  EXPECT_EQ(set_summary(x), "not_missing");
  EXPECT_EQ(set_summary(y), "not_missing");
  // A warning is recorded by the path of its verification, not by its id. Y leaves out the
  // severity and so adds no path, although its kind and id are the same as X's.
  EXPECT_EQ(x->warnings, std::vector<std::string>{"columns.X.verifications[0].not_missing"});
  EXPECT_TRUE(y->warnings.empty());
}

}  // namespace
}  // namespace quelt
