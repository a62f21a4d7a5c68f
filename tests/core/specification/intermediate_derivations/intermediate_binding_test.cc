#include "core/specification/intermediate_derivations/intermediate_binding.h"

#include <gtest/gtest.h>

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
    testing::FakeLookupDeclarationChecks declarations;
    testing::PassingSubtreeServices services;
    const SubtreeCheckContext subtree = testing::passing_subtree_context(services, spec);
    std::vector<LabelledEntry> details;
    auto planned = check_intermediate_order(
        spec, names, IntermediateOrderContext{declarations, subtree, nullptr}, details);
    EXPECT_TRUE(planned.has_value());
    if (planned) plans = *std::move(planned);
  }

  std::vector<std::string> bind(std::vector<std::string>* withheld = nullptr) {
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
  EXPECT_EQ(fixture.bind(), (std::vector<std::string>{}));
  EXPECT_EQ(testing::finding_lines(fixture.findings), (std::vector<std::string>{}));
}

TEST(IntermediateBinding, WithholdsFailuresThatOnlyRepeatAnEarlierOne) {
  // a fails only through a withheld order term, so it is withheld; b's
  // filter reads a field of a, so b fails only through a withheld finding
  // too; c reads b but also names a missing key column.
  BindingFixture fixture(R"(  - id: a
    dataset: EX
    key: [USUBJID]
    order_by: [ABSENT]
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
  EXPECT_EQ(fixture.bind(&withheld), (std::vector<std::string>{}));
  EXPECT_EQ(testing::finding_lines(fixture.findings), (std::vector<std::string>{}));
  EXPECT_EQ(withheld, (std::vector<std::string>{"a", "b"}));
}

TEST(IntermediateBinding, FailedPairsFailTheirReadersWithoutFindings) {
  BindingFixture fixture(R"(  - id: bad
    dataset: EX
    key: {NOPE: USUBJID}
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
  EXPECT_EQ(fixture.bind(&withheld), (std::vector<std::string>{}));
  EXPECT_EQ(testing::finding_lines(fixture.findings), (std::vector<std::string>{}));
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
  EXPECT_EQ(fixture.bind(&withheld), (std::vector<std::string>{}));
  EXPECT_EQ(testing::finding_lines(fixture.findings), (std::vector<std::string>{}));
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
)");
  fixture.predicates.correlated = {"u"};
  EXPECT_EQ(fixture.bind(), (std::vector<std::string>{}));
  EXPECT_EQ(testing::finding_lines(fixture.findings), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace quelt
