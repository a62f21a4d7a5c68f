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
#include "support/yaml_document.h"

namespace quelt {
namespace {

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
  testing::YamlDocument yaml;
  Specification spec;
  IntermediatePlans plans;
  std::vector<LookupInputSchema> inputs = {
      binding_input("AE", {{"USUBJID", 0}, {"AESEQ", 1}, {"AESTDTC", 0}}),
      binding_input("EX", {{"USUBJID", 0}, {"EXTRT", 0}, {"EXSTDTC", 0}, {"ABSENT", 0}},
                    {true, true, true, false}),
      binding_input("CM", {{"USUBJID", 0}, {"CMDOSE", 2}})};
  std::vector<IntermediateField> columns = {{"USUBJID", 0}, {"AESEQ", 1}, {"DOSE", 2}};
  testing::FakeKeyExpressionBinder keys;
  testing::FakeIntermediateDerivationBinder derivations;
  testing::FakeRelationPredicateBinder predicates;
  testing::FakePairExpressionBinder pairs;
  OperationValueKinds operations;
  std::vector<FindingCause> findings;
  // Filters left as the front end compiled them here, without a compiled
  // predicate; every other filter binds through the fake predicate binder.
  std::set<std::string> uncompiled_filters;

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
        spec(decode_specification(yaml.document(), nullptr)) {
    std::vector<std::string> names = {"AE", "EX", "CM"};
    testing::PassingSubtreeServices services;
    const SubtreeCheckContext subtree = testing::passing_subtree_context(services, spec);
    std::vector<LabelledEntry> details;
    auto planned = check_intermediate_order(
        spec, names, IntermediateOrderContext{subtree, nullptr}, details);
    EXPECT_TRUE(planned.has_value());
    if (planned) plans = *std::move(planned);
  }

  std::vector<std::string> bind(std::vector<std::string>* withheld = nullptr) {
    for (IntermediatePlan& plan : plans.plans) {
      if (plan.filter && !uncompiled_filters.contains(plan.id)) {
        plan.filter->compiled = std::shared_ptr<const BoundExpression>();
      }
    }
    const IntermediateBindingContext context{
        spec.tree, operations, spec.intermediates, keys, derivations, predicates, pairs};
    auto bound = bind_intermediates(plans, IntermediateBindingInputs{inputs, 0, columns, nullptr},
                                    context, findings);
    if (!bound) return {"error " + record_text(bound.error())};
    std::vector<std::string> lines;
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
  EXPECT_EQ(
      fixture.bind(),
      (std::vector<std::string>{
          R"(source EX USUBJID EXTRT EXSTDTC ABSENT)",
          R"(source CM USUBJID CMDOSE)",
          R"(source aecm DOSE)",
          R"(lookup lastex donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0] keys=[0:same_name] order=[2 desc] columns=[0,1] unique[0])",
          R"(lookup aed donor=base(0) fields=[USUBJID:0,AESEQ:1,AESTDTC:0,TRT:0,SEEN:0] keys=[0:same_name,1:same_name] derived(3) current:EX.EXSTDTC)",
          R"(pair aecm fields=[DOSE:2] exposed=[5] left=AE(input 0)[0,1,2] right=CM(input 2)[0,1] record=[\0left0:0,\0left1:1,\0left2:0,\0right0:0,\0right1:2] keys=[CM.USUBJID<-column 0@3] slot=3 derived=1 typed=[5] types=[0,1,0,0,2,2])",
          R"(lookup overpair donor=input(3) fields=[DOSE:2] keys=[0:same_name])",
      }));
  EXPECT_TRUE(fixture.findings.empty());
}

TEST(IntermediateBinding, WithholdsFailuresThatOnlyRepeatAnEarlierOne) {
  // a fails only through a withheld order term, so it is withheld; b's
  // filter reads a field of a, so b fails only through a withheld finding
  // too; c reads b but also names a missing key column.
  BindingFixture fixture(R"(  - id: a
    dataset: EX
    key: [USUBJID]
    order_by: [ABSENT]
    keep: first
  - id: b
    dataset: EX
    key: [USUBJID]
    filter: "a.EXTRT == 'X'"
  - id: c
    dataset: EX
    key: {NOPE: USUBJID}
    filter: "b.EXTRT == 'X'"
)");
  fixture.predicates.reported = {"b", "c"};
  fixture.predicates.reported_name = "a.EXTRT";
  std::vector<std::string> withheld;
  EXPECT_EQ(fixture.bind(&withheld), (std::vector<std::string>{
                                         R"(source EX USUBJID EXTRT EXSTDTC ABSENT)",
                                         R"(source CM USUBJID CMDOSE)",
                                         R"(failed a fields=[])",
                                         R"(failed b fields=[])",
                                         R"(failed c fields=[])",
                                     }));
  EXPECT_EQ(
      testing::finding_lines(fixture.findings),
      (std::vector<std::string>{
          R"(withheld LookupSelectionReference intermediates.a.order_by[0] {"identifier":"ABSENT","intermediate":"a","suggestion":"EX.ABSENT"})",
          R"(withheld UnknownReference { path: "intermediates.b.filter", name: "a.EXTRT" })",
          R"(LookupDonorKeyReference intermediates.c.key {"identifier":"EX.NOPE","intermediate":"c"})",
          R"(withheld UnknownReference { path: "intermediates.c.filter", name: "a.EXTRT" })",
      }));
  EXPECT_EQ(withheld, (std::vector<std::string>{"a", "b"}));
}

TEST(IntermediateBinding, FailedPairsFailTheirReadersWithoutFindings) {
  // A pair's side declares no key; bad fails through its filter.
  BindingFixture fixture(R"(  - id: bad
    dataset: EX
    filter: "EX.NOPE == 'X'"
  - id: p
    dataset: AE
    inner_join: bad
    key: [USUBJID]
    derivations: {TRT: bad.EXTRT}
  - id: overp
    dataset: p
    key: [USUBJID]
)");
  fixture.predicates.reported = {"bad"};
  fixture.predicates.reported_name = "EX.NOPE";
  std::vector<std::string> withheld;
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
          R"(UnknownReference { path: "intermediates.bad.filter", name: "EX.NOPE" })",
      }));
  EXPECT_TRUE(withheld.empty());
}

TEST(IntermediateBinding, DerivationsWithoutAPlanFailTheirIntermediate) {
  BindingFixture fixture(R"(  - id: bad
    dataset: EX
    key: {NOPE: USUBJID}
  - id: d
    dataset: EX
    key: [USUBJID]
    derivations: {TRT: bad.EXTRT}
)");
  fixture.derivations.unbound = {"d"};
  std::vector<std::string> withheld;
  EXPECT_EQ(fixture.bind(&withheld), (std::vector<std::string>{
                                         R"(source EX USUBJID EXTRT EXSTDTC ABSENT)",
                                         R"(source CM USUBJID CMDOSE)",
                                         R"(failed bad fields=[])",
                                         R"(failed d fields=[])",
                                     }));
  EXPECT_EQ(
      testing::finding_lines(fixture.findings),
      (std::vector<std::string>{
          R"(LookupDonorKeyReference intermediates.bad.key {"identifier":"EX.NOPE","intermediate":"bad"})",
          R"(withheld IntermediateDerivationDependency intermediates.d.derivations {"identifier":"bad","intermediate":"d","read":"bad"})",
      }));
  EXPECT_EQ(withheld, (std::vector<std::string>{"d"}));
}

TEST(IntermediateBinding, VerificationsBesideCorrelatedReads) {
  BindingFixture fixture(R"(  - id: u
    dataset: EX
    key: [USUBJID]
    filter: "EXTRT == USUBJID"
    derivations: {SEEN: AE.AESTDTC}
    verifications:
      - unique: [USUBJID, NOPE]
  - id: v
    dataset: EX
    key: [USUBJID]
    filter: "EXTRT == USUBJID"
)");
  fixture.predicates.correlated = {"u"};
  // A filter that did not compile is reported; its intermediate still binds.
  fixture.uncompiled_filters = {"v"};
  EXPECT_EQ(
      fixture.bind(),
      (std::vector<std::string>{
          R"(source EX USUBJID EXTRT EXSTDTC ABSENT)",
          R"(source CM USUBJID CMDOSE)",
          R"(lookup u donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0,SEEN:0] keys=[0:same_name] filter(current) derived(4) current:AE.AESTDTC unique[0])",
          R"(lookup v donor=input(1) fields=[USUBJID:0,EXTRT:0,EXSTDTC:0,ABSENT:0] keys=[0:same_name])",
      }));
  EXPECT_EQ(
      testing::finding_lines(fixture.findings),
      (std::vector<std::string>{
          R"(IntermediateUniqueField intermediates.u.verifications[0].unique[1] {"identifier":"EX.NOPE","intermediate":"u"})",
          R"(IntermediateUniqueCorrelatedFilter intermediates.u.verifications[0].unique {"intermediate":"u"})",
          R"(IntermediateUniqueCorrelatedDerivation intermediates.u.verifications[0].unique {"intermediate":"u"})",
          R"(ExpressionInvalid intermediates.v.filter {"expr":"EXTRT == USUBJID"})",
      }));
}

}  // namespace
}  // namespace quelt
