/*
 * Binds pair lookups, joins of two sides into one record, from YAML to a textual dump of the bound
 * result. PairFixture decodes the YAML, plans the intermediates and then binds one by id,
 * collecting findings as it goes. The tests compare both the dump and the findings, because a
 * declaration with a reported fault still yields a "failed" result that carries its fields. Sides
 * may be inputs or earlier intermediates, and filters are resolved against the joined record.
 */
#include "core/specification/finding_cause.h"
#include "core/specification/pairs/pair_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/front_end/lowering/specification_decoder.h"
#include "core/specification/aggregates/operation_value_kinds.h"
#include "core/specification/intermediates/intermediate_order.h"
#include "support/bound_intermediate_dump.h"
#include "support/intermediate_fakes.h"
#include "support/specification_services.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

LookupInputSchema pair_input(std::string name, std::vector<IntermediateField> fields) {
  LookupInputSchema schema;
  schema.name = std::move(name);
  schema.fields = std::move(fields);
  // Marks all fields as present; it must follow the assignment of fields, whose size it copies.
  schema.present.assign(schema.fields.size(), true);
  return schema;
}

// The intermediates under test over AE (the base input) and CM, planned
// from YAML; the inputs' fields and types are given here. CMX has no known
// type.
struct PairFixture {
  // Members are initialised in declaration order: spec is decoded from this document, and services
  // is built from spec, so the three must keep their order.
  testing::YamlDocument yaml;
  Specification spec;
  IntermediatePlans plans;
  std::vector<LookupInputSchema> inputs = {
      pair_input("AE", {{"USUBJID", 0}, {"AESEQ", 1}, {"AESTDT", 3}}),
      pair_input("CM", {{"USUBJID", 0}, {"CMTRT", 0}, {"CMDOSE", 2}, {"CMX", 5}})};
  // Results of intermediates bound earlier, in plan order. It stays empty unless a test adds an
  // entry for a side that is itself an intermediate.
  std::vector<BoundIntermediate> bound;
  testing::SpecificationServices services{spec};
  OperationValueKinds operations;
  std::vector<FindingCause> findings;

  // The YAML prefix ends right after "intermediates:", so the argument must start with a list item
  // indented by two spaces.
  explicit PairFixture(std::string_view intermediates)
      : yaml(std::string(R"(quelt: "1.0"
type: spec
domain: ADAE
base: AE
input:
  AE: {path: ae.csv}
  CM: {path: cm.csv}
intermediates:
)") + std::string(intermediates)),
        spec(decode_specification(yaml.document(), nullptr)) {
    std::vector<std::string> names = {"AE", "CM"};
    testing::PassingSubtreeServices services;
    const SubtreeCheckContext subtree = testing::passing_subtree_context(services, spec);
    std::vector<LabelledEntry> details;
    auto planned = check_intermediate_order(
        spec, names, IntermediateOrderContext{subtree, nullptr}, details);
    EXPECT_TRUE(planned.has_value());
    // EXPECT_TRUE does not leave the constructor, so this check keeps a failed plan from being
    // dereferenced; plans then stays empty.
    if (planned) plans = *std::move(planned);
  }

  const IntermediatePlan& plan(std::string_view id) const {
    for (const IntermediatePlan& plan : plans.plans) {
      if (plan.id == id) return plan;
    }
    ADD_FAILURE() << "no plan " << id;
    // ADD_FAILURE records the failure without returning, and the reference return type still needs
    // a plan.
    return plans.plans.front();
  }

  // Returns text in both outcomes, so a hard error shows up as a readable mismatch. Findings are
  // appended to the fixture and not cleared between calls. The ordinal shows in the dump's slot: 1
  // gives slot=2 with the two inputs here, and 2 gives slot=3.
  std::string bind(std::string_view id, std::uint64_t ordinal = 1) {
    const PairLookupScope scope{
        spec.tree, operations, spec.intermediates, PairSideScope{inputs, 0, plans.plans, bound},
        2,         services.names()};
    auto result = bind_pair_lookup(plan(id), ordinal, 9, scope, findings);
    if (!result) return "error " + record_text(result.error());
    return testing::bound_intermediate_text(*result);
  }
};

TEST(PairLookup, BindsSidesKeysAndDerivationsOverThePairRecord) {
  PairFixture fixture(R"(  - id: aecm
    dataset: AE
    inner_join: CM
    key: {USUBJID: AE.USUBJID, CMDOSE: AE.AESEQ, CMX: "AE.AESEQ + 1"}
    derivations:
      DOSE: {type: float, derivation: CM.CMDOSE}
      TRT: CM.CMTRT
      ANY: {type: str, derivation: CM.CMX}
)");
  // AE's three fields take record positions 0 to 2 and CM's four take 3 to 6, so CMDOSE, CM's
  // field 2, is at 3 + 2 = 5. Derivations follow from 7, which gives exposed=[7,8,9]; typed lists
  // 7 and 9 because TRT declares no type. The key "AE.AESEQ + 1" is computed, not a plain column,
  // and is numbered 3, after left columns 0 to 2. CMX has the unknown type: 0 in the record list,
  // but still 5 in types.
  EXPECT_EQ(fixture.bind("aecm"),
            "pair aecm fields=[DOSE:2,TRT:0,ANY:0] exposed=[7,8,9] "
            "left=AE(input 0)[0,1,2] right=CM(input 1)[0,1,2,3] "
            R"(record=[\0left0:0,\0left1:1,\0left2:3,\0right0:0,\0right1:0,\0right2:2,\0right3:0] )"
            "keys=[CM.USUBJID<-column 0@3,CM.CMDOSE<-column 1@5,CM.CMX<-value 3@6] slot=2 "
            "key_values=1 derived=3 typed=[7,9] types=[0,1,3,0,0,2,5,2,0,0]");
  EXPECT_EQ(testing::finding_lines(fixture.findings), std::vector<std::string>{});
}

TEST(PairLookup, ReportedDeclarationsFallBackToTheirDeclaredFields) {
  struct Case {
    std::string_view what;
    std::string_view yaml;
    std::string bound;
    std::vector<std::string> findings;
  };
  // The fallback fields come from the declaration alone: TRT reads 5 although CMTRT is known to be
  // text, while DOSE keeps its declared 2. The first row reports both ends of the key pair, the
  // right column first. ANY fails here for want of a type; the same derivation with "type: str"
  // binds in the test above. In the columns row, DOSE is listed twice but exposed once, and only
  // NOPE is reported. The verification path ends in unique[1], since TRT at index 0 is valid.
  const Case cases[] = {
      {"an unknown right column and an unknown left value",
       R"(  - id: aecm
    dataset: AE
    inner_join: CM
    key: {CMNOPE: AE.NOPE}
    derivations: {TRT: CM.CMTRT}
)",
       "failed aecm fields=[TRT:5]",
       {R"(LookupPairKeyReference intermediates.aecm.key {"identifier":"CM.CMNOPE",)"
        R"("intermediate":"aecm"})",
        R"(LookupPairKeyReference intermediates.aecm.key {"identifier":"AE.NOPE",)"
        R"("intermediate":"aecm"})"}},
      {"an int value for a text column",
       R"(  - id: aecm
    dataset: AE
    inner_join: CM
    key: {CMTRT: AE.AESEQ}
    derivations: {TRT: CM.CMTRT}
)",
       "failed aecm fields=[TRT:5]",
       {R"(LookupPairKeyType intermediates.aecm.key {"actual":"str","expected":"int",)"
        R"("intermediate":"aecm","source":"CM.CMTRT"})"}},
      {"an exposed derivation of unknown type",
       R"(  - id: aecm
    dataset: AE
    inner_join: CM
    key: [USUBJID]
    derivations: {ANY: CM.CMX, TRT: CM.CMTRT}
)",
       "failed aecm fields=[ANY:5,TRT:5]",
       {R"(LookupPairFieldType intermediates.aecm.derivations {"columns":["ANY"],)"
        R"("intermediate":"aecm"})"}},
      {"columns naming a derivation twice and no derivation",
       R"(  - id: aecm
    dataset: AE
    inner_join: CM
    key: [USUBJID]
    derivations: {DOSE: {type: float, derivation: CM.CMDOSE}, TRT: CM.CMTRT}
    columns: [DOSE, NOPE, DOSE]
)",
       "failed aecm fields=[DOSE:2]",
       {R"(LookupPairReference intermediates.aecm.columns {"identifier":"NOPE",)"
        R"("intermediate":"aecm"})"}},
      {"a verification column that is no derivation",
       R"(  - id: aecm
    dataset: AE
    inner_join: CM
    key: [USUBJID]
    derivations: {TRT: CM.CMTRT}
    verifications:
      - unique: [TRT, NOPE]
)",
       "failed aecm fields=[TRT:5]",
       {R"(IntermediateUniqueField intermediates.aecm.verifications[0].unique[1] )"
        R"({"identifier":"aecm.NOPE","intermediate":"aecm"})"}},
  };
  for (const Case& c : cases) {
    // A new fixture per row, because findings accumulate in it.
    PairFixture fixture(c.yaml);
    EXPECT_EQ(fixture.bind("aecm"), c.bound) << c.what;
    EXPECT_EQ(testing::finding_lines(fixture.findings), c.findings) << c.what;
  }
}

TEST(PairLookup, UnknownNamesOfTheBinderBecomePairReferences) {
  PairFixture fixture(R"(  - id: aecm
    dataset: AE
    inner_join: CM
    key: [USUBJID]
    derivations: {TRT: "CM.NOPE + 1", DOSE: CM.CMDOSE, LATER: "NEXT + 1", NEXT: "1"}
)");
  // A later derivation is not visible yet.
  EXPECT_EQ(fixture.bind("aecm"), "failed aecm fields=[TRT:5,DOSE:5,LATER:5,NEXT:5]");
  // Binding goes on after the first bad derivation, so TRT and LATER are both reported, in
  // declaration order. DOSE and NEXT are fine and add no finding, yet they fall back to type 5
  // with the rest of the failed pair.
  EXPECT_EQ(testing::finding_lines(fixture.findings),
            (std::vector<std::string>{
                R"(LookupPairReference intermediates.aecm.derivations.TRT {"identifier":"CM.NOPE","intermediate":"aecm"})",
                R"(LookupPairReference intermediates.aecm.derivations.LATER {"identifier":"NEXT","intermediate":"aecm"})"}));
}

// The bound results for lk are made by hand, since the fixture binds one plan at a time. lk is the
// first plan, so its result must be entry 0 of bound; the dump calls it "intermediate 0".
TEST(PairLookup, SidesOverIntermediates) {
  // A pair's side declares no key of its own.
  const std::string_view yaml = R"(  - id: lk
    dataset: CM
    columns: [CMTRT]
  - id: aelk
    dataset: AE
    inner_join: lk
    key: [USUBJID]
    derivations: {TRT: lk.CMTRT}
)";
  {
    // The side's intermediate narrows its columns: reported, not silent.
    PairFixture fixture(yaml);
    BoundLookup lookup;
    lookup.id = "lk";
    lookup.fields = {{"USUBJID", 0}, {"CMTRT", 0}};
    lookup.donor_field_count = 2;
    // Index 1 leaves CMTRT readable and hides USUBJID. This line is what triggers the finding: the
    // last block uses the same YAML, with its columns entry, but leaves readable_columns unset and
    // binds.
    lookup.readable_columns = std::vector<std::uint64_t>{1};
    fixture.bound.push_back(BoundIntermediate::lookup(lookup));
    EXPECT_EQ(fixture.bind("aelk"), "failed aelk fields=[TRT:5]");
    EXPECT_EQ(testing::finding_lines(fixture.findings),
              (std::vector<std::string>{R"(LookupPairSide intermediates.aelk.inner_join )"
                                        R"({"fields":["columns"],"intermediate":"lk"})"}));
  }
  {
    // A failed side: explained by the intermediate's own findings.
    PairFixture fixture(yaml);
    fixture.bound.push_back(BoundIntermediate::failed({"lk", "intermediates[0]", {}}));
    EXPECT_EQ(fixture.bind("aelk"), "failed aelk fields=[TRT:5]");
    EXPECT_TRUE(fixture.findings.empty());
  }
  {
    PairFixture fixture(yaml);
    BoundLookup lookup;
    lookup.id = "lk";
    lookup.fields = {{"USUBJID", 0}, {"CMTRT", 0}};
    lookup.donor_field_count = 2;
    fixture.bound.push_back(BoundIntermediate::lookup(lookup));
    // lk brings two fields, so the record has 3 + 2 = 5 columns and the derived TRT lands at 5.
    // The list form of key joins the same name on both sides: AE.USUBJID at 0 with lk.USUBJID at
    // 3. TRT gets type 0 from lk.CMTRT, as it declares none.
    EXPECT_EQ(fixture.bind("aelk", 2),
              "pair aelk fields=[TRT:0] exposed=[5] left=AE(input 0)[0,1,2] "
              R"(right=lk(intermediate 0)[0,1] record=[\0left0:0,\0left1:1,\0left2:3,\0right0:0,)"
              R"(\0right1:0] keys=[lk.USUBJID<-column 0@3] slot=3 derived=1 typed=[] )"
              "types=[0,1,3,0,0,0]");
    EXPECT_TRUE(fixture.findings.empty());
  }
}

TEST(PairLookup, SidesNamedAlikeAreRefusedBeforePlanning) {
  // Sides named alike could not build the pair's catalog; the lookup
  // declaration checks refuse such a relation before any plan is made.
  testing::YamlDocument yaml(R"(quelt: "1.0"
type: spec
domain: ADAE
input:
  AE: {path: ae.csv}
intermediates:
  - id: aeae
    dataset: AE
    inner_join: AE
    key: [USUBJID]
    derivations: {SEQ: AE.AESEQ}
)");
  // Done without PairFixture, whose constructor expects planning to succeed.
  const Specification spec = decode_specification(yaml.document(), nullptr);
  testing::PassingSubtreeServices services;
  const SubtreeCheckContext subtree = testing::passing_subtree_context(services, spec);
  std::vector<LabelledEntry> details;
  const auto planned = check_intermediate_order(spec, std::vector<std::string>{"AE"},
                                                IntermediateOrderContext{subtree, nullptr}, details);
  ASSERT_FALSE(planned.has_value());
  // get_if gives null when the error holds another alternative, so the pointer is asserted before
  // use, and the size before indexing.
  const auto* refused = std::get_if<spec_error::Diagnostics>(&planned.error());
  ASSERT_NE(refused, nullptr);
  ASSERT_EQ(refused->diagnostics.size(), 1u);
  EXPECT_EQ(refused->diagnostics[0].code, DiagnosticKind::LookupPairSideRepeated);
}

TEST(PairLookup, FiltersReadThePairRecord) {
  struct Case {
    std::string_view what;
    std::string_view filter;
    std::string bound;
    std::vector<std::string> findings;
  };
  // The rows declare no derivations, so fields and exposed are empty and the filter is the one
  // thing under test. AESEQ is read at 1 and CMDOSE at 3 + 2 = 5. Bare CMDOSE is refused although
  // CM has such a column: a filter name needs its side's prefix. In "AE.AESEQ == 1" the position
  // 10 counts from 0 and points at the second '=', where an operand was expected.
  const Case cases[] = {
      {"a right column reads past the left ones",
       "AE.AESEQ > 1 and CM.CMDOSE > 0",
       "pair aecm fields=[] exposed=[] left=AE(input 0)[0,1,2] right=CM(input 1)[0,1,2,3] "
       R"(record=[\0left0:0,\0left1:1,\0left2:3,\0right0:0,\0right1:0,\0right2:2,\0right3:0] )"
       "keys=[CM.USUBJID<-column 0@3] slot=2 filter[AE.AESEQ@1,CM.CMDOSE@5] derived=0 typed=[] "
       "types=[0,1,3,0,0,2,5]",
       {}},
      {"an unknown column",
       "CM.NOPE = 1",
       "failed aecm fields=[]",
       {R"(LookupPairReference intermediates.aecm.filter {"identifier":"CM.NOPE","intermediate":"aecm"})"}},
      {"an undotted name",
       "CMDOSE = 1",
       "failed aecm fields=[]",
       {R"(LookupPairReference intermediates.aecm.filter {"identifier":"CMDOSE","intermediate":"aecm"})"}},
      {"incompatible sides",
       "AE.AESEQ = CM.CMTRT",
       "failed aecm fields=[]",
       {R"(Predicate(Diagnostic { code: PredicateIncompatiblePair, spec_paths: ["intermediates.aecm.filter"], context: {"actual": String("str"), "left_type": String("int"), "right_type": String("str")}, source_span: None, operand_route: Some([]) }))"}},
      {"a filter that did not compile",
       "AE.AESEQ == 1",
       "failed aecm fields=[]",
       {R"(ExpressionInvalid intermediates.aecm.filter {"expr":"AE.AESEQ == 1","position":10,)"
        R"("predicate":"AE.AESEQ == 1","reason":"expected an operand"})"}},
  };
  for (const Case& c : cases) {
    // The filter is placed inside a double-quoted YAML string, so a row's text must not contain a
    // bare double quote or backslash.
    PairFixture fixture(std::string(R"(  - id: aecm
    dataset: AE
    inner_join: CM
    key: [USUBJID]
    filter: ")") + std::string(c.filter) + "\"\n");
    EXPECT_EQ(fixture.bind("aecm"), c.bound) << c.what;
    EXPECT_EQ(testing::finding_lines(fixture.findings), c.findings) << c.what;
  }
}

}  // namespace
}  // namespace quelt
