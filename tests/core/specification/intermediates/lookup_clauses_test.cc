/*
 * Runs the key, ordering and verification checks of a lookup against a donor, which is either the
 * input AE or SELF. ClauseFixture supplies the donor's fields, the row's catalog and the binding
 * context, and its run method hands donor and context to a callback that calls the check under
 * test. The checks return what they could bind and append problems to the fixture's findings; the
 * key and order checks also set its failed flag. Since findings and flag carry over between calls,
 * table cases each build a new fixture. The verification test goes on to feed its bound result
 * into the correlation check.
 */
#include "core/specification/finding_cause.h"
#include "core/specification/intermediates/lookup_clauses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/catalogue.h"
#include "core/expression/typing_scope.h"
#include "core/specification/aggregates/operation_value_kinds.h"
#include "core/ast/specification.h"
#include "support/specification_key_binder.h"

namespace quelt {
namespace {

// Renders lookup findings as kind name, first spec path and context JSON, and falls back to
// record_text for other causes so that they stay visible in a mismatch.
std::vector<std::string> clause_texts(const std::vector<FindingCause>& findings) {
  std::vector<std::string> texts;
  for (const FindingCause& finding : findings) {
    std::string prefix;
    const FindingCause* inner = &finding;
    // A withheld finding wraps its real cause. One layer is removed and kept as a prefix, so a
    // withheld finding never compares equal to the same finding reported outright.
    if (const auto* withheld = std::get_if<finding_cause::Withheld>(inner)) {
      prefix = "withheld ";
      inner = withheld->cause.get();
    }
    const auto* lookup = std::get_if<finding_cause::Lookup>(inner);
    if (lookup == nullptr) {
      texts.push_back(prefix + record_text(*inner));
      continue;
    }
    const Diagnostic& diagnostic = lookup->finding.diagnostic;
    texts.push_back(prefix + std::string(diagnostic_kind_name(diagnostic.code)) + " " +
                    diagnostic.spec_paths.at(0) + " " +
                    to_compact_json(JsonValue::object(diagnostic.context)));
  }
  return texts;
}

// A lookup over AE (or SELF) from a row whose USUBJID is text.
struct ClauseFixture {
  // No declarations: a key expression's node is not in its tree.
  Specification specification;
  // Built from specification, which therefore has to be declared above it.
  testing::SpecificationKeyBinder binder{specification};
  OperationValueKinds operations;
  TypingScope catalog;
  // Order matters: the tests identify a bound column by its position here, so USUBJID is field 0,
  // AESTDTC 1, ANY 2 and HIDDEN 3. Inserting a field in the middle would shift the expected
  // numbers.
  std::vector<DonorField> fields = {{"USUBJID", true, 1},
                                    {"AESTDTC", true, 0},
                                    {"ANY", true, 5},
                                    {"HIDDEN", false, 0},
                                    {"ABSENT", true, 0}};
  LookupInputSchema schema{"AE", {}, {}, true};
  std::vector<FindingCause> findings;
  // Nothing in the fixture resets this flag, so a second check on the same fixture would inherit a
  // failure from the first.
  bool failed = false;
  // Set self and lenient before calling run, which reads them when it builds the donor and the
  // context.
  bool self = false;
  bool lenient = false;

  ClauseFixture() {
    catalog.bare_names.emplace("USUBJID", ScopedColumn{0, ColumnType::Str});
    catalog.bare_names.emplace("SEQ", ScopedColumn{1, ColumnType::Int});
    // Schema fields and presence flags are parallel lists, filled together so that position i
    // describes the same column in both. Only ABSENT is marked not present, which the withheld
    // ordering case relies on.
    for (const DonorField& field : fields) {
      schema.fields.push_back(IntermediateField{field.name, field.type});
      schema.present.push_back(field.name != "ABSENT");
    }
  }
  // SELF comes without an input schema, so only the AE donor can declare a column absent.
  LookupClauseDonor donor() const {
    return self ? LookupClauseDonor{"SELF", true, fields, nullptr}
                : LookupClauseDonor{"AE", false, fields, &schema};
  }
  template <typename F>
  auto run(F check) {
    const KeyBindingContext keys{specification.tree, binder.keys(), operations};
    // The expected texts take their "lk" and their intermediates[0] path prefix from here.
    const LookupClauseContext context{"lk", "intermediates[0]", catalog, lenient, keys};
    return check(donor(), context);
  }
};

// Models a key written as a list, where one name serves as donor column and row column. Its spec
// path stays at intermediates[0].key, without an entry name.
PlannedKey list_key(std::string column) {
  return PlannedKey{column, KeyOperand{0, key_operand::SameName{column}}};
}
// Models a key written as a mapping from donor column to row value. The bound path ends in the
// donor column, as in intermediates[0].key.USUBJID.
PlannedKey mapped_key(std::string column, std::string value) {
  return PlannedKey{std::move(column), KeyOperand{0, key_operand::Name{std::move(value)}}};
}

TEST(LookupClauses, KeysAreTypeCheckedThenFoundThenBound) {
  struct Case {
    std::string_view what;
    std::vector<PlannedKey> keys;
    bool lenient;
    std::vector<std::string> findings;
    std::vector<std::string> bound;  // spec path and field of each kept key
    bool failed;
  };
  // A finding does not always drop the key. A type mismatch and an unreadable column are reported
  // and still keep their key (HIDDEN stays as field 3), while a missing column or an unknown match
  // value keeps none. Lenient mode keeps the key with the unknown value and leaves failed unset.
  const Case cases[] = {
      {"a text value for an int donor column",
       {list_key("USUBJID")},
       false,
       {R"(LookupKeyType intermediates[0].key {"actual":"int","expected":"str",)"
        R"("intermediate":"lk","source":"USUBJID"})"},
       {"intermediates[0].key 0"},
       true},
      {"a mapping entry names its source by the donor column",
       {mapped_key("USUBJID", "USUBJID")},
       false,
       {R"(LookupKeyType intermediates[0].key {"actual":"int","expected":"str",)"
        R"("intermediate":"lk","source":"key[USUBJID]"})"},
       {"intermediates[0].key.USUBJID 0"},
       true},
      {"a donor column of unknown type is never type-checked",
       {mapped_key("ANY", "USUBJID")},
       false,
       {},
       {"intermediates[0].key.ANY 2"},
       false},
      {"a missing donor column is reported at the key, bound at its entry",
       {mapped_key("AESEQ", "SEQ")},
       false,
       {R"(LookupDonorKeyReference intermediates[0].key )"
        R"({"identifier":"AE.AESEQ","intermediate":"lk"})"},
       {},
       true},
      {"an unreadable donor column counts as missing",
       {mapped_key("HIDDEN", "USUBJID")},
       false,
       {R"(LookupDonorKeyReference intermediates[0].key )"
        R"({"identifier":"AE.HIDDEN","intermediate":"lk"})"},
       {"intermediates[0].key.HIDDEN 3"},
       true},
      {"an unknown match value reports at the entry",
       {mapped_key("AESTDTC", "NOPE")},
       false,
       {R"(LookupMatchValueReference intermediates[0].key.AESTDTC )"
        R"({"identifier":"NOPE","intermediate":"lk"})"},
       {},
       true},
      {"leniently, an unknown match value stays unresolved",
       {mapped_key("AESTDTC", "NOPE")},
       true,
       {},
       {"intermediates[0].key.AESTDTC 1"},
       false},
  };
  for (const Case& c : cases) {
    ClauseFixture fixture;
    fixture.lenient = c.lenient;
    const auto bound =
        fixture.run([&](const LookupClauseDonor& donor, const LookupClauseContext& context) {
          return check_lookup_keys(c.keys, donor, context, fixture.findings, fixture.failed);
        });
    // Findings are not plan errors, so a result is expected even in the failing cases.
    ASSERT_TRUE(bound.has_value()) << c.what;
    std::vector<std::string> kept;
    for (const BoundLookupKey& key : *bound) {
      kept.push_back(key.spec_path + " " + std::to_string(key.field));
    }
    EXPECT_EQ(clause_texts(fixture.findings), c.findings) << c.what;
    EXPECT_EQ(kept, c.bound) << c.what;
    EXPECT_EQ(fixture.failed, c.failed) << c.what;
  }
}

// A plan error of the key's binding (a node the tree does not hold) ends
// the check.
TEST(LookupClauses, KeyBinderErrorsEndTheCheck) {
  ClauseFixture fixture;
  // ANY has an unknown type, so no type finding gets in the way, and USUBJID is a known name, so
  // binding goes on to look for node 0, which the empty tree lacks.
  const std::vector<PlannedKey> keys = {
      PlannedKey{"ANY", KeyOperand{0, key_operand::Expression{{"USUBJID"}}}}};
  const auto bound =
      fixture.run([&](const LookupClauseDonor& donor, const LookupClauseContext& context) {
        return check_lookup_keys(keys, donor, context, fixture.findings, fixture.failed);
      });
  EXPECT_FALSE(bound.has_value());
}

TEST(LookupClauses, OrderTermsNameDonorFields) {
  struct Case {
    std::string_view what;
    bool self;
    std::string term;
    std::string result;  // the field, or the finding
  };
  // A bare term is accepted over SELF but not over an input. A rejected bare term is offered back
  // with the donor's name in front, so AESTDTC suggests AE.AESTDTC, even when the column is
  // unreadable or absent; a dotted term gets no suggestion.
  const Case cases[] = {
      {"a bare term over SELF", true, "AESTDTC", "field 1"},
      {"a qualified term over SELF", true, "SELF.AESTDTC", "field 1"},
      {"a qualified term over an input", false, "AE.AESTDTC", "field 1"},
      {"a bare term over an input suggests its qualified form", false, "AESTDTC",
       R"(LookupSelectionReference intermediates[0].order_by[0] )"
       R"({"identifier":"AESTDTC","intermediate":"lk","suggestion":"AE.AESTDTC"})"},
      {"an unreadable SELF column", true, "HIDDEN",
       R"(LookupSelectionReference intermediates[0].order_by[0] )"
       R"({"identifier":"HIDDEN","intermediate":"lk","suggestion":"SELF.HIDDEN"})"},
      {"a dotted unknown term is always reported", false, "AE.NOPE",
       R"(LookupSelectionReference intermediates[0].order_by[0] )"
       R"({"identifier":"AE.NOPE","intermediate":"lk"})"},
      {"a bare term the input schema declares absent is withheld", false, "ABSENT",
       R"(withheld LookupSelectionReference intermediates[0].order_by[0] )"
       R"({"identifier":"ABSENT","intermediate":"lk","suggestion":"AE.ABSENT"})"},
  };
  for (const Case& c : cases) {
    ClauseFixture fixture;
    fixture.self = c.self;
    const std::vector<PlannedOrderTerm> terms = {{c.term, true, false}};
    const std::vector<BoundOrderTerm> bound =
        fixture.run([&](const LookupClauseDonor& donor, const LookupClauseContext& context) {
          return check_lookup_order(terms, donor, context, fixture.findings, fixture.failed);
        });
    // The "field " prefix tells a term that should bind from one that should be reported.
    if (c.result.starts_with("field ")) {
      ASSERT_EQ(bound.size(), 1u) << c.what;
      EXPECT_EQ("field " + std::to_string(bound[0].field), c.result) << c.what;
      // Both flags of the planned term, true and false, must arrive unchanged in the bound one.
      EXPECT_TRUE(bound[0].descending && !bound[0].nulls_first) << c.what;
      EXPECT_TRUE(fixture.findings.empty()) << c.what;
      EXPECT_FALSE(fixture.failed) << c.what;
    } else {
      EXPECT_TRUE(bound.empty()) << c.what;
      EXPECT_EQ(clause_texts(fixture.findings), std::vector<std::string>{c.result}) << c.what;
      // A withheld finding fails the check just as a reported one does.
      EXPECT_TRUE(fixture.failed) << c.what;
    }
  }
}

TEST(LookupClauses, VerificationsKeepTheirKnownColumnsAndDoNotFail) {
  ClauseFixture fixture;
  PlannedVerification unique;
  unique.id = "u1";
  unique.spec_path = "intermediates[0].verifications[0]";
  unique.columns = {{"USUBJID", "intermediates[0].verifications[0].unique[0]"},
                    {"NOPE", "intermediates[0].verifications[0].unique[1]"},
                    {"AESTDTC", "intermediates[0].verifications[0].unique[2]"}};
  // The same verification is given twice to show that each is checked by itself, which yields two
  // equal findings.
  const std::vector<PlannedVerification> verifications = {unique, unique};
  const std::vector<BoundUniqueVerification> bound =
      fixture.run([&](const LookupClauseDonor& donor, const LookupClauseContext& context) {
        return check_lookup_verifications(verifications, donor, context, 7, fixture.findings);
      });
  ASSERT_EQ(bound.size(), 2u);
  // NOPE is left out and the known columns keep their order: USUBJID is field 0 and AESTDTC field
  // 1.
  EXPECT_EQ(bound[0].fields, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(bound[0].id, "u1");
  EXPECT_EQ(bound[0].word, 7u);
  const std::string unknown =
      R"(IntermediateUniqueField intermediates[0].verifications[0].unique[1] )"
      R"({"identifier":"AE.NOPE","intermediate":"lk"})";
  EXPECT_EQ(clause_texts(fixture.findings), (std::vector<std::string>{unknown, unknown}));
  EXPECT_FALSE(fixture.failed);

  // Cleared so that the next comparison sees only the correlation findings.
  fixture.findings.clear();
  // With both flags true, each verification gives a filter finding and then a derivations finding,
  // grouped by verification rather than by kind.
  check_verification_correlation(bound, "lk", true, true, fixture.findings);
  const std::string filter =
      R"(IntermediateUniqueCorrelatedFilter intermediates[0].verifications[0] )"
      R"({"intermediate":"lk"})";
  const std::string derivations =
      R"(IntermediateUniqueCorrelatedDerivation intermediates[0].verifications[0] )"
      R"({"intermediate":"lk"})";
  EXPECT_EQ(clause_texts(fixture.findings),
            (std::vector<std::string>{filter, derivations, filter, derivations}));
}

}  // namespace
}  // namespace quelt
