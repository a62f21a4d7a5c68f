/*
 * Takes intermediates from YAML to bound records and compares the outcome as text. A fixture
 * decodes a small specification and orders its intermediates into plans when constructed; binding
 * is a separate call, so a test can still adjust the input schemas in between. Records and
 * withheld ids come back from that call, while findings gather in the fixture and are read
 * afterwards. Tests therefore check two sides: what was bound or failed, and what was reported
 * about it.
 */
#include "core/specification/finding_cause.h"
#include "core/specification/intermediate_derivations/intermediate_binding.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/front_end/lowering/specification_decoder.h"
#include "core/specification/aggregates/operation_value_kinds.h"
#include "core/specification/intermediates/intermediate_order.h"
#include "support/bound_intermediate_dump.h"
#include "support/intermediate_fakes.h"
#include "support/specification_key_binder.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

// Leaving out present marks every field as present; a list that is given must run parallel to
// fields. A field can thus be listed and still be absent, as ABSENT is in EX below, which is what
// leads to withheld findings.
LookupInputSchema binding_input(std::string name, std::vector<IntermediateField> fields,
                                std::vector<bool> present = {}) {
  LookupInputSchema schema;
  schema.name = std::move(name);
  schema.fields = std::move(fields);
  schema.present = present.empty() ? std::vector<bool>(schema.fields.size(), true) : present;
  return schema;
}

// Intermediates over AE (the base input), EX and CM, planned from YAML; the
// inputs' fields are given here. The dataset declares USUBJID, AESEQ and
// DOSE.
struct BindingFixture {
  // Members are initialised in the order declared here: spec is decoded from yaml, and keys is
  // built from spec. Moving one of the three ahead of what it reads would use an object not yet
  // constructed.
  testing::YamlDocument yaml;
  Specification spec;
  // Stays empty if ordering fails, so binding would then have nothing to work on.
  IntermediatePlans plans;
  // Positions are the source numbers printed in records: AE is 0, EX 1 and CM 2. The number beside
  // a field is its type, and the derived cases further down show the scale: a string literal gives
  // 0, an int 1 and a float 2.
  std::vector<LookupInputSchema> inputs = {
      binding_input("AE", {{"USUBJID", 0}, {"AESEQ", 1}, {"AESTDTC", 0}}),
      binding_input("EX", {{"USUBJID", 0}, {"EXTRT", 0}, {"EXSTDTC", 0}, {"ABSENT", 0}},
                    {true, true, true, false}),
      binding_input("CM", {{"USUBJID", 0}, {"CMDOSE", 2}})};
  // The output dataset's own columns, in the same name and type form. An intermediate's key takes
  // its values from these, as in {DOSE: DOSE}.
  std::vector<IntermediateField> columns = {{"USUBJID", 0}, {"AESEQ", 1}, {"DOSE", 2}};
  testing::SpecificationKeyBinder keys;
  OperationValueKinds operations;
  // Added to by binding and not cleared between calls, so a test binds a fixture once.
  std::vector<FindingCause> findings;

  // The given text is appended below "intermediates:", so it has to be a YAML list indented to fit
  // there. The header is the same for all tests and makes AE the base.
  explicit BindingFixture(std::string_view intermediates)
      : yaml(std::string(R"(quelt: "1.0"
type: spec
domain: ADAE
base: AE
input:
  AE: {path: ae.csv}
  EX: {path: ex.csv}
  CM: {path: cm.csv}
intermediates:
)") + std::string(intermediates)),
        spec(decode_specification(yaml.document(), nullptr)),
        keys(spec) {
    // Has to keep the order of inputs, because plans and schemas are matched by position.
    std::vector<std::string> names = {"AE", "EX", "CM"};
    testing::PassingSubtreeServices services;
    const SubtreeCheckContext subtree = testing::passing_subtree_context(services, spec);
    std::vector<LabelledEntry> details;
    auto planned = check_intermediate_order(
        spec, names, IntermediateOrderContext{subtree, nullptr}, details);
    // A fatal assertion cannot be used in a constructor, so the if below keeps a failed result
    // from being dereferenced.
    EXPECT_TRUE(planned.has_value());
    if (planned) plans = *std::move(planned);
  }

  // Returns the records themselves, for tests that look at pointers and sharing, which the text
  // form cannot show. The 0 is the position of AE, the base, in inputs.
  std::expected<BoundIntermediates, PlanError> bind_records() {
    const IntermediateBindingContext context{spec.tree, operations, spec.intermediates, keys.keys(),
                                             keys.names()};
    return bind_intermediates(plans, IntermediateBindingInputs{inputs, 0, columns, nullptr},
                              context, findings);
  }

  // Renders a binding as lines: the qualified sources first, then the records in bound order. A
  // refused binding gives a single line starting with "error", and withheld is then left
  // untouched.
  std::vector<std::string> bind(std::vector<std::string>* withheld = nullptr) {
    auto bound = bind_records();
    if (!bound) return {"error " + record_text(bound.error())};
    std::vector<std::string> lines;
    // EX and CM get a line in each of these tests, even when nothing reads them; the base AE gets
    // none. A pair with derivations is listed too, under its own id and with its derived names.
    for (const QualifiedSource& source : bound->qualified_sources) {
      std::string line = "source " + source.name;
      for (const std::string& field : source.fields) line += " " + field;
      lines.push_back(line);
    }
    for (const BoundIntermediate& record : bound->bound) {
      lines.push_back(testing::bound_intermediate_text(record));
    }
    if (withheld != nullptr) *withheld = bound->withheld;
    return lines;
  }
};

// The YAML lists readers before what they read: overpair before aecm, aed before lastex. The
// records come out as lastex, aed, aecm, overpair, each after the ones it depends on.
TEST(IntermediateBinding, BindsEveryFormInPlanOrder) {
  BindingFixture fixture(R"(  - id: overpair
    dataset: aecm
    key: {DOSE: DOSE}
  - id: aed
    dataset: AE
    key: [USUBJID, AESEQ]
    derivations: {TRT: lastex.EXTRT, SEEN: EX.EXSTDTC}
  - id: lastex
    dataset: EX
    key: [USUBJID]
    order_by:
      - {variable: EX.EXSTDTC, direction: desc}
    keep: last
    columns: [EXTRT, EXTRT, USUBJID]
    verifications:
      - unique: [USUBJID]
  - id: aecm
    dataset: AE
    inner_join: CM
    key: [USUBJID]
    derivations:
      DOSE: {type: float, derivation: CM.CMDOSE}
)");
  // Reading the records: lastex asks for EXTRT twice and then USUBJID, and gets columns [0,1],
  // without the repeat and in donor order. In aed the three fields of AE take 0 to 2, so TRT and
  // SEEN are 3 and 4, and SEEN reads source 1, field 2. The pair joins three left and two right
  // fields, which puts its derived DOSE at 5. It takes slot 3, after the three inputs, and
  // overpair therefore has input(3) as donor.
  EXPECT_EQ(
      fixture.bind(),
      (std::vector<std::string>{
          R"(source EX USUBJID EXTRT EXSTDTC ABSENT)",
          R"(source CM USUBJID CMDOSE)",
          R"(source aecm DOSE)",
          R"(lookup lastex donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0] keys=[0:same_name] order=[2 desc] columns=[0,1] unique[0])",
          R"(lookup aed donor=base(0) fields=[USUBJID:0,AESEQ:1,AESTDTC:0,TRT:0,SEEN:0] keys=[0:same_name,1:same_name] derived(3)[3,4] current:EX.EXSTDTC@1.2 scope:lastex[keys=USUBJID@0])",
          R"(pair aecm fields=[DOSE:2] exposed=[5] left=AE(input 0)[0,1,2] right=CM(input 2)[0,1] record=[\0left0:0,\0left1:1,\0left2:0,\0right0:0,\0right1:2] keys=[CM.USUBJID<-column 0@3] slot=3 derived=1 typed=[5] types=[0,1,0,0,2,2])",
          R"(lookup overpair donor=input(3) fields=[DOSE:2] keys=[0:same_name])",
      }));
  EXPECT_TRUE(fixture.findings.empty());
}

TEST(IntermediateBinding, WithholdsFailuresThatOnlyRepeatAnEarlierOne) {
  // a fails only through a withheld order term, so it is withheld. A filter
  // reading a field of a reports the unknown name all the same (the filter
  // binder reports selection references, which withholding leaves alone),
  // so b and c are not withheld.
  BindingFixture fixture(R"(  - id: a
    dataset: EX
    key: [USUBJID]
    order_by: [ABSENT]
    keep: first
  - id: b
    dataset: EX
    key: [USUBJID]
    filter: "a.EXTRT = 'X'"
  - id: c
    dataset: EX
    key: {NOPE: USUBJID}
    filter: "EX.EXTRT = 'X'"
)");
  std::vector<std::string> withheld;
  EXPECT_EQ(fixture.bind(&withheld), (std::vector<std::string>{
                                         R"(source EX USUBJID EXTRT EXSTDTC ABSENT)",
                                         R"(source CM USUBJID CMDOSE)",
                                         R"(failed a fields=[])",
                                         R"(failed b fields=[])",
                                         R"(failed c fields=[])",
                                     }));
  // The same kind of finding appears both ways: a's is withheld because EX lists ABSENT but marks
  // it as not present, while b's name a.EXTRT is simply unknown over the donor EX.
  EXPECT_EQ(
      testing::finding_lines(fixture.findings),
      (std::vector<std::string>{
          R"(withheld LookupSelectionReference intermediates.a.order_by[0] {"identifier":"ABSENT","intermediate":"a","suggestion":"EX.ABSENT"})",
          R"(LookupSelectionReference intermediates.b.filter {"identifier":"a.EXTRT","intermediate":"b","suggestion":"EX.EXTRT"})",
          R"(LookupDonorKeyReference intermediates.c.key {"identifier":"EX.NOPE","intermediate":"c"})",
      }));
  // An id is listed only when its failure was withheld; b and c failed as well, but each has a
  // reported finding to explain it.
  EXPECT_EQ(withheld, (std::vector<std::string>{"a"}));
}

TEST(IntermediateBinding, FiltersBindOverTheDonorAndTheCurrentRecord) {
  // Over an input donor, a bare name is not the donor's: it is reported
  // with the donor's column as suggestion. A name the donor's schema does
  // not declare present is withheld. A read of another input reads the
  // current record: AE (the base input) as source 0, CM as source 2.
  BindingFixture fixture(R"(  - id: f
    dataset: EX
    key: [USUBJID]
    filter: "EX.EXTRT = AE.USUBJID and CM.CMDOSE > 1"
  - id: g
    dataset: EX
    key: [USUBJID]
    filter: "EXTRT = 'X'"
  - id: h
    dataset: EX
    key: [USUBJID]
    filter: "EX.NOPE = 'X' and CM.ABSENT = 1"
)");
  // Must be set before binding. With this off, a name the schema does not list counts as possibly
  // absent, so EX.NOPE is withheld here; under the default the next test has the same name
  // reported.
  fixture.inputs[1].unlisted_present = false;
  fixture.inputs[2].unlisted_present = false;
  // The number after @ in the filter list depends on whose name it is. For the donor it is the
  // field position, so EX.EXTRT is 1; for another input it is the position among the reads that
  // follow, so AE.USUBJID is 0 and CM.CMDOSE is 1. Those reads give source and field: 2.1 is
  // CMDOSE in CM.
  EXPECT_EQ(
      fixture.bind(),
      (std::vector<std::string>{
          R"(source EX USUBJID EXTRT EXSTDTC ABSENT)",
          R"(source CM USUBJID CMDOSE)",
          R"(lookup f donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0] keys=[0:same_name] filter(current)[AE.USUBJID@0,CM.CMDOSE@1,EX.EXTRT@1] reads:AE.USUBJID@0.0 reads:CM.CMDOSE@2.1)",
          R"(failed g fields=[])",
          R"(failed h fields=[])",
      }));
  // Both bad names in h get a finding, so the first does not end the check. The suggestion for
  // CM.ABSENT is EX.ABSENT: it is looked up in the donor, not in the input that was named.
  EXPECT_EQ(
      testing::finding_lines(fixture.findings),
      (std::vector<std::string>{
          R"(LookupSelectionReference intermediates.g.filter {"identifier":"EXTRT","intermediate":"g","suggestion":"EX.EXTRT"})",
          R"(withheld LookupSelectionReference intermediates.h.filter {"identifier":"EX.NOPE","intermediate":"h"})",
          R"(withheld LookupSelectionReference intermediates.h.filter {"identifier":"CM.ABSENT","intermediate":"h","suggestion":"EX.ABSENT"})",
      }));
}

TEST(IntermediateBinding, FailedPairsFailTheirReadersWithoutFindings) {
  // A pair's side declares no key; bad fails through its filter.
  BindingFixture fixture(R"(  - id: bad
    dataset: EX
    filter: "EX.NOPE = 'X'"
  - id: p
    dataset: AE
    inner_join: bad
    key: [USUBJID]
    derivations: {TRT: bad.EXTRT}
  - id: overp
    dataset: p
    key: [USUBJID]
)");
  std::vector<std::string> withheld;
  // Although p fails, it keeps its source line and its field TRT, whereas the failed lookups show
  // no fields.
  EXPECT_EQ(fixture.bind(&withheld), (std::vector<std::string>{
                                         R"(source EX USUBJID EXTRT EXSTDTC ABSENT)",
                                         R"(source CM USUBJID CMDOSE)",
                                         R"(source p TRT)",
                                         R"(failed bad fields=[])",
                                         R"(failed p fields=[TRT:5])",
                                         R"(failed overp fields=[])",
                                     }));
  // Only the root failure is reported; the pair and its reader fail silently.
  EXPECT_EQ(
      testing::finding_lines(fixture.findings),
      (std::vector<std::string>{
          R"(LookupSelectionReference intermediates.bad.filter {"identifier":"EX.NOPE","intermediate":"bad"})",
      }));
  // Failing behind another intermediate leaves no trace in this list either, so it cannot be read
  // as the full list of failures; the "failed" records are that.
  EXPECT_TRUE(withheld.empty());
}

TEST(IntermediateBinding, DerivationsWithoutAPlanFailTheirIntermediate) {
  // Once an intermediate failed, no derived intermediate gets its plan, even
  // one that does not read it: it fails, withheld behind the root failure.
  // A derivation that reads the failed one reports the read, and fails too.
  BindingFixture fixture(R"(  - id: bad
    dataset: EX
    key: {NOPE: USUBJID}
  - id: d
    dataset: EX
    key: [USUBJID]
    derivations: {TRT: EX.EXTRT}
  - id: e
    dataset: EX
    key: [USUBJID]
    derivations: {TRT: bad.EXTRT}
)");
  std::vector<std::string> withheld;
  EXPECT_EQ(fixture.bind(&withheld), (std::vector<std::string>{
                                         R"(source EX USUBJID EXTRT EXSTDTC ABSENT)",
                                         R"(source CM USUBJID CMDOSE)",
                                         R"(failed bad fields=[])",
                                         R"(failed d fields=[])",
                                         R"(failed e fields=[])",
                                     }));
  // The finding for d names bad as "read" although d reads only EX: it points at the root failure.
  // The one for e is reported under a different kind, at the derivation that makes the read.
  EXPECT_EQ(
      testing::finding_lines(fixture.findings),
      (std::vector<std::string>{
          R"(LookupDonorKeyReference intermediates.bad.key {"identifier":"EX.NOPE","intermediate":"bad"})",
          R"(withheld IntermediateDerivationDependency intermediates.d.derivations {"identifier":"bad","intermediate":"d","read":"bad"})",
          R"(IntermediateDerivationWindowReference intermediates.e.derivations.TRT.source {"identifier":"bad.EXTRT","intermediate":"e"})",
      }));
  // Only d is listed, since e has a reported finding of its own.
  EXPECT_EQ(withheld, (std::vector<std::string>{"d"}));
}

// Intermediate u reads the base in its filter and in a derivation, and its unique check is refused
// once for each. None of these findings fails the record: u binds, with the unique field that
// could be resolved.
TEST(IntermediateBinding, VerificationsBesideCorrelatedReads) {
  BindingFixture fixture(R"(  - id: u
    dataset: EX
    key: [USUBJID]
    filter: "EX.EXTRT = AE.USUBJID"
    derivations: {SEEN: AE.AESTDTC}
    verifications:
      - unique: [USUBJID, NOPE]
  - id: v
    dataset: EX
    key: [USUBJID]
    filter: "EXTRT == USUBJID"
)");
  // A filter that did not compile is reported; its intermediate still binds.
  EXPECT_EQ(
      fixture.bind(),
      (std::vector<std::string>{
          R"(source EX USUBJID EXTRT EXSTDTC ABSENT)",
          R"(source CM USUBJID CMDOSE)",
          R"(lookup u donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0,SEEN:0] keys=[0:same_name] filter(current)[AE.USUBJID@0,EX.EXTRT@1] reads:AE.USUBJID@0.0 derived(4)[4] current:AE.AESTDTC@0.2 unique[0])",
          R"(lookup v donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0] keys=[0:same_name])",
      }));
  // NOPE is reported at index 1 of the unique list, its place in the YAML. The position 7 in
  // "EXTRT == USUBJID" counts from zero: the first equals sign, at 6, is taken as the operator,
  // and the second stands where an operand should.
  EXPECT_EQ(
      testing::finding_lines(fixture.findings),
      (std::vector<std::string>{
          R"(IntermediateUniqueField intermediates.u.verifications[0].unique[1] {"identifier":"EX.NOPE","intermediate":"u"})",
          R"(IntermediateUniqueCorrelatedFilter intermediates.u.verifications[0].unique {"intermediate":"u"})",
          R"(IntermediateUniqueCorrelatedDerivation intermediates.u.verifications[0].unique {"intermediate":"u"})",
          R"(ExpressionInvalid intermediates.v.filter {"expr":"EXTRT == USUBJID","position":7,)"
          R"("predicate":"EXTRT == USUBJID","reason":"expected an operand"})",
      }));
}

// Covers typing, the reading of other sources, and refusals for derivations, mostly over EX. EX
// has four fields, so its derivations start at column 4: "derived(4)[4,5]" is two of them after
// four donor fields. A record that lists a derived field without a "derived" part has its field
// table but no plan to compute it.
TEST(IntermediateBinding, DerivedIntermediates) {
  struct Case {
    // Printed on failure to identify the case.
    std::string_view what;
    std::string_view yaml;
    std::vector<std::string> bound;  // the records after the qualified sources
    // The expected finding lines in order; an empty list means that nothing may be reported, not
    // even as withheld.
    std::vector<std::string> findings;
  };
  // Reading another intermediate means computing its key, filter and range from the donor row
  // instead of the current record. EX.EXTRT is 1.1 in b's own record and becomes 0.1 in the scope
  // of a, where the donor is source 0. If EX cannot supply a name, such as DOSE, the read is
  // refused, also when only a further intermediate needs it. A derivation of that name does supply
  // it: DOSE at column 4 works as a float, but as a string it no longer compares with the float
  // bounds.
  const Case cases[] = {
      {"a derivation repeating a donor field is refused; the field table stands",
       R"(  - id: d
    dataset: EX
    key: [USUBJID]
    derivations: {EXTRT: "1", N: "2"}
)",
       {R"(lookup d donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0,N:1] keys=[0:same_name])"},
       {R"(IntermediateDerivationDuplicate intermediates.d.derivations.EXTRT {"derivation":"EXTRT","identifier":"EX.EXTRT","intermediate":"d"})"}},
      {"a refused derivation only withheld fails its intermediate: nothing computes it",
       R"(  - id: d
    dataset: EX
    key: [USUBJID]
    derivations: {ABSENT: "1", N: "2"}
)",
       {R"(failed d fields=[])"},
       {R"(withheld IntermediateDerivationDuplicate intermediates.d.derivations.ABSENT {"derivation":"ABSENT","identifier":"EX.ABSENT","intermediate":"d"})"}},
      {"later derivations are typed by earlier ones; int or float gives float",
       R"(  - id: d
    dataset: EX
    key: [USUBJID]
    derivations:
      N: {type: int, derivation: "1"}
      M: "N + 1"
      F: "N + 1.5"
)",
       {R"(lookup d donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0,N:1,M:1,F:2] keys=[0:same_name] derived(4)[4,5,6] typed=[4])"},
       {}},
      {"a read is typed by where its name lies: the record behind the donor's name, an input, "
       "an intermediate bound before",
       R"(  - id: b
    dataset: CM
    key: [USUBJID]
  - id: d
    dataset: EX
    key: [USUBJID]
    derivations:
      N: {type: int, derivation: "1"}
      OWN: "EX.N + 1"
      SEQ: "AE.AESEQ + 1"
      DOSE: "b.CMDOSE + 1"
)",
       {R"(lookup b donor=input(2) fields=[USUBJID:0,CMDOSE:2] keys=[0:same_name])",
        R"(lookup d donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0,N:1,OWN:1,SEQ:1,DOSE:2] keys=[0:same_name] derived(4)[4,5,6,7] typed=[4] current:AE.AESEQ@0.1 scope:b[keys=USUBJID@0])"},
       {}},
      {"one current read for a field read twice",
       R"(  - id: d
    dataset: EX
    key: [USUBJID]
    derivations: {S1: AE.AESTDTC, S2: "AE.AESTDTC"}
)",
       {R"(lookup d donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0,S1:0,S2:0] keys=[0:same_name] derived(4)[4,5] current:AE.AESTDTC@0.2)"},
       {}},
      {"an unknown qualifier",
       R"(  - id: d
    dataset: EX
    key: [USUBJID]
    derivations: {Z: "ZZ.X"}
)",
       {R"(lookup d donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0,Z:0] keys=[0:same_name])"},
       {R"(IntermediateDerivationReference intermediates.d.derivations.Z.source {"identifier":"ZZ.X","intermediate":"d"})"}},
      {"an intermediate whose key needs what the donor lacks is refused",
       R"(  - id: b
    dataset: CM
    key: {USUBJID: USUBJID, CMDOSE: DOSE}
  - id: a
    dataset: EX
    key: [USUBJID]
    derivations: {T: b.CMDOSE}
)",
       {R"(lookup b donor=input(2) fields=[USUBJID:0,CMDOSE:2] keys=[0:same_name,1:same_name])",
        R"(lookup a donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0,T:2] keys=[0:same_name])"},
       {R"(IntermediateDerivationDependency intermediates.a.derivations.T.source {"identifier":"DOSE","intermediate":"a","read":"b"})"}},
      {"a refusal follows the chain: b's range reads c, which needs what the donor lacks",
       R"(  - id: c
    dataset: CM
    key: {USUBJID: USUBJID, CMDOSE: DOSE}
  - id: b
    dataset: CM
    key: [USUBJID]
    between: {value: c.CMDOSE, lower: CMDOSE, upper: CMDOSE}
  - id: a
    dataset: EX
    key: [USUBJID]
    derivations: {T: b.CMDOSE}
)",
       {R"(lookup c donor=input(2) fields=[USUBJID:0,CMDOSE:2] keys=[0:same_name,1:same_name])",
        R"(lookup b donor=input(2) fields=[USUBJID:0,CMDOSE:2] keys=[0:same_name] range=c.CMDOSE[CMDOSE,CMDOSE])",
        R"(lookup a donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0,T:2] keys=[0:same_name])"},
       {R"(IntermediateDerivationDependency intermediates.a.derivations.T.source {"identifier":"DOSE","intermediate":"a","read":"b"})"}},
      {"an intermediate whose key the donor supplies is read",
       R"(  - id: b
    dataset: CM
    key: [USUBJID]
  - id: a
    dataset: EX
    key: [USUBJID]
    derivations: {T: b.CMDOSE, U: "b.CMDOSE * 2"}
)",
       {R"(lookup b donor=input(2) fields=[USUBJID:0,CMDOSE:2] keys=[0:same_name])",
        R"(lookup a donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0,T:2,U:2] keys=[0:same_name] derived(4)[4,5] scope:b[keys=USUBJID@0])"},
       {}},
      {"a read intermediate's key and filter read the donor row: EX's fields at slot 0",
       R"(  - id: b
    dataset: CM
    key: {USUBJID: EX.USUBJID}
    filter: "CM.CMDOSE > 1 and EX.EXTRT = 'X'"
  - id: a
    dataset: EX
    key: [USUBJID]
    derivations: {T: b.CMDOSE}
)",
       {R"(lookup b donor=input(2) fields=[USUBJID:0,CMDOSE:2] keys=[0:same_name] filter(current)[CM.CMDOSE@1,EX.EXTRT@0] reads:EX.EXTRT@1.1)",
        R"(lookup a donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0,T:2] keys=[0:same_name] derived(4)[4] scope:b[keys=EX.USUBJID@0;reads=EX.EXTRT@0.1])"},
       {}},
      {"a read derived intermediate's current reads are rebased onto the donor row",
       R"(  - id: b
    dataset: CM
    key: [USUBJID]
    derivations: {S: EX.EXSTDTC}
  - id: a
    dataset: EX
    key: [USUBJID]
    derivations: {T: b.S}
)",
       {R"(lookup b donor=input(2) fields=[USUBJID:0,CMDOSE:2,S:0] keys=[0:same_name] derived(2)[2] current:EX.EXSTDTC@1.2)",
        R"(lookup a donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0,T:0] keys=[0:same_name] derived(4)[4] scope:b[keys=USUBJID@0;reads=EX.EXSTDTC@0.2;current=EX.EXSTDTC@0.2])"},
       {}},
      {"a range value read from a derivation of the same name, its types compared again",
       R"(  - id: b
    dataset: CM
    key: [USUBJID]
    between: {value: DOSE, lower: CMDOSE, upper: CMDOSE}
  - id: a
    dataset: EX
    key: [USUBJID]
    derivations: {DOSE: "1.5", T: b.CMDOSE}
)",
       {R"(lookup b donor=input(2) fields=[USUBJID:0,CMDOSE:2] keys=[0:same_name] range=DOSE[CMDOSE,CMDOSE])",
        R"(lookup a donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0,DOSE:2,T:2] keys=[0:same_name] derived(4)[4,5] scope:b[keys=USUBJID@0;range=DOSE@col4:float])"},
       {}},
      {"a range value that no longer compares with its bounds refuses the intermediate",
       R"(  - id: b
    dataset: CM
    key: [USUBJID]
    between: {value: DOSE, lower: CMDOSE, upper: CMDOSE}
  - id: a
    dataset: EX
    key: [USUBJID]
    derivations: {DOSE: "'x'", T: b.CMDOSE}
)",
       {R"(lookup b donor=input(2) fields=[USUBJID:0,CMDOSE:2] keys=[0:same_name] range=DOSE[CMDOSE,CMDOSE])",
        R"(lookup a donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0,DOSE:0,T:2] keys=[0:same_name])"},
       {R"(IntermediateDerivationDependency intermediates.a.derivations.T.source {"identifier":"DOSE","intermediate":"a","read":"b"})"}},
  };
  // A fresh fixture for each case keeps findings from one out of the next.
  for (const Case& c : cases) {
    BindingFixture fixture(c.yaml);
    std::vector<std::string> lines = fixture.bind();
    // Drops the lines for EX and CM, which are the same in every case. The size check leaves a
    // lone "error" line in place, so that it shows up in the comparison.
    if (lines.size() >= 2) lines.erase(lines.begin(), lines.begin() + 2);
    EXPECT_EQ(lines, c.bound) << c.what;
    EXPECT_EQ(testing::finding_lines(fixture.findings), c.findings) << c.what;
  }
}

// The records come out as c, b, a, which the indexes below rely on.
TEST(IntermediateBinding, ARebasedPlanSharesItsDataset) {
  // a reads b: the scope of a's plan keeps b's record alone, its plan
  // rebased onto a's donor row over the very dataset b's own plan holds.
  BindingFixture fixture(R"(  - id: c
    dataset: CM
    key: [USUBJID]
  - id: b
    dataset: CM
    key: [USUBJID]
    derivations: {S: EX.EXSTDTC}
  - id: a
    dataset: EX
    key: [USUBJID]
    derivations: {T: b.S}
)");
  const auto bound = fixture.bind_records();
  ASSERT_TRUE(bound.has_value());
  ASSERT_EQ(bound->bound.size(), 3u);
  const BoundLookup* b = bound->bound[1].as_lookup();
  const BoundLookup* a = bound->bound[2].as_lookup();
  // Fatal, because everything below follows these pointers.
  ASSERT_TRUE(b != nullptr && b->derived != nullptr && a != nullptr && a->derived != nullptr);
  const DerivationScopeSources& sources = a->derived->dataset->sources;
  // Two records were bound before a, so there are two slots: c at 0 and b at 1. Only b is read,
  // which leaves slot 0 null.
  EXPECT_EQ(sources.count, 2u);
  EXPECT_EQ(sources.read, std::vector<std::uint64_t>{1});
  EXPECT_EQ(sources.record_at(0), nullptr);
  const BoundIntermediate* rebound = sources.record_at(1);
  ASSERT_TRUE(rebound != nullptr && rebound->as_lookup() != nullptr);
  const BoundLookup& seen = *rebound->as_lookup();
  ASSERT_NE(seen.derived, nullptr);
  // A separate plan over the same dataset: rebasing changes where values are read from, not the
  // data described, so the dataset is shared by pointer instead of copied.
  EXPECT_NE(seen.derived, b->derived);
  EXPECT_EQ(seen.derived->dataset, b->derived->dataset);
  // The read of EXSTDTC moves from source 1, the input EX, to source 0, the donor row of a. The
  // field number stays 2, as that row is an EX row.
  EXPECT_EQ(b->derived->current_reads, (std::vector<CurrentRowRead>{{1, 2, "EX.EXSTDTC"}}));
  EXPECT_EQ(seen.derived->current_reads, (std::vector<CurrentRowRead>{{0, 2, "EX.EXSTDTC"}}));
  // One name for each of the four fields of EX; the derived T is not a donor column.
  EXPECT_EQ(a->derived->dataset->donor_columns,
            (std::vector<std::string>{"donor.0", "donor.1", "donor.2", "donor.3"}));
}

// The lengths are passed because the literals begin with a NUL, at which the plain string
// constructor would stop and give an empty string. They count that byte: one plus the nine
// characters of "current12" is 10, and one plus the five of "slot3" is 6.
TEST(IntermediateBinding, InternalColumnNamesBeginWithANulByte) {
  EXPECT_EQ(current_read_column_name(12), std::string("\0current12", 10));
  EXPECT_EQ(slot_column_name(3), std::string("\0slot3", 6));
}

}  // namespace
}  // namespace quelt
