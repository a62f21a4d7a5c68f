/*
 * Runs small YAML specifications through decoding and the intermediate order check, then compares
 * the resulting plans or refusal as JSON text. Most tests append a body to one shared header and
 * let a fixture do the whole run in its constructor. Together they cover the order of plans, the
 * numbering of datasets, cycles, the size limits on both sides of their boundary, and the
 * declaration checks that refuse a specification before it is planned.
 */
#include "core/specification/intermediates/intermediate_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/front_end/lowering/specification_decoder.h"
#include "support/intermediate_fakes.h"
#include "support/intermediate_plans_json.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

using testing::intermediate_order_json;
using testing::PassingSubtreeServices;
using testing::YamlDocument;

// The text ends inside the input mapping, so a body that begins with a line indented by two spaces
// adds another input, while one that begins at the margin starts a new top-level key.
constexpr std::string_view kHeader = R"(quelt: "1.0"
type: spec
domain: ADAE
keys: [USUBJID]
base: AE
input:
  AE: {path: ae.csv}
  EX: {path: ex.csv}
)";

// Decodes and checks one specification on construction, keeping the inputs of the check alive
// beside its result. Members are initialised in declaration order, so yaml has to stay above spec,
// which is decoded from it.
struct Planned {
  YamlDocument yaml;
  Specification spec;
  PassingSubtreeServices services;
  std::vector<LabelledEntry> details;
  std::expected<IntermediatePlans, SpecError> result;

  // The position of a name in inputs is its dataset number in the plans: with the default list AE
  // is 0 and EX is 1.
  explicit Planned(std::string_view body, std::vector<std::string> inputs = {"AE", "EX"})
      : yaml(std::string(kHeader) + std::string(body)),
        spec(decode_specification(yaml.document(), nullptr)) {
    const SubtreeCheckContext subtree = testing::passing_subtree_context(services, spec);
    const IntermediateOrderContext context{subtree, nullptr};
    // Assigned in the body because the check needs the subtree context, which is built from the
    // finished services and spec members; details is filled by the same call.
    result = check_intermediate_order(spec, inputs, context, details);
  }
  // Renders a refusal as well as a success, so tests can compare either kind of outcome and print
  // it when an assertion fails.
  std::string json() const { return intermediate_order_json(result); }
  std::vector<std::string> detail_texts() const {
    std::vector<std::string> texts;
    for (const LabelledEntry& entry : details) texts.push_back(entry.label + " " + entry.path);
    return texts;
  }
};

// The ids I0, I1 and so on are distinct and none reads another, so only the number of
// intermediates can cause a refusal.
std::string many_intermediates(int count) {
  std::string body = "intermediates:\n";
  for (int index = 0; index < count; ++index) {
    body += "  - {id: I" + std::to_string(index) + ", dataset: EX, key: [USUBJID]}\n";
  }
  return body;
}

TEST(IntermediateOrder, PlansInDependencyOrderWithSourcesKeysOrderAndReads) {
  const Planned planned(R"(intermediates:
  - id: a
    dataset: EX
    key: {USUBJID: USUBJID, EXTRT: 'upper(AETERM)'}
    derivations:
      LAST: c.CMDOSE + 1
  - id: b
    dataset: EX
    key: [USUBJID]
    order_by:
      - {variable: EXSTDTC, direction: desc}
      - {variable: EXENDTC, direction: desc, nulls: first}
      - EXSEQ
    keep: last
  - id: c
    dataset: AE
    key: [USUBJID]
)");
  ASSERT_TRUE(planned.result.has_value()) << planned.json();
  // Here a waits for c because LAST reads c.CMDOSE, so b and c come first. In the order of b, a
  // descending entry without a nulls setting puts nulls last, the explicit setting overrides that,
  // and the bare ascending EXSEQ puts them first. The key written as a call is an Expression,
  // while USUBJID mapped to itself is a SameName just like a listed key.
  EXPECT_EQ(
      planned.json(),
      R"([{"id":"b","keys":[["USUBJID","SameName"]],"order":[)"
      R"({"descending":true,"nulls_first":false,"variable":"EXSTDTC"},)"
      R"({"descending":true,"nulls_first":true,"variable":"EXENDTC"},)"
      R"({"descending":false,"nulls_first":true,"variable":"EXSEQ"}],"source":{"dataset":1}},)"
      R"({"id":"c","keys":[["USUBJID","SameName"]],"source":{"dataset":0}},)"
      R"({"derivations":{"LAST":["c.CMDOSE"]},"id":"a","keys":[["USUBJID","SameName"],)"
      R"(["EXTRT","Expression"]],"source":{"dataset":1}}])");
}

TEST(IntermediateOrder, NoIntermediatesPlansNothingAndChecksNothing) {
  const Planned planned("");
  ASSERT_TRUE(planned.result.has_value());
  EXPECT_TRUE(planned.result->plans.empty());
  // The count comes from the inputs passed in, so it is 2 even with no plans.
  EXPECT_EQ(planned.result->input_count, 2u);
}

TEST(IntermediateOrder, CyclesNameTheirIdsAndTheReadingPaths) {
  struct Case {
    const char* what;
    const char* body;
    const char* json;
  };
  // The cycle repeats its first id at the end, while the paths name just the derivations that read
  // along it: B, which reads EXDOSE, and the unrelated c are left out. A derivation that is a bare
  // reference, such as b.X, is reported with a .source suffix; the expression b.Y + 1 is reported
  // without one.
  const Case cases[] = {
      {"an intermediate reading itself",
       R"(intermediates:
  - id: x
    dataset: EX
    key: [USUBJID]
    derivations:
      A: x.B
      B: EXDOSE
)",
       R"({"diagnostics":[{"context":{"cycle":["x","x"]},"kind":"dependency_cycle",)"
       R"("paths":["intermediates.x.derivations.A.source"]}]})"},
      {"two intermediates reading each other",
       R"(intermediates:
  - id: a
    dataset: EX
    key: [USUBJID]
    derivations: {A1: b.X, A2: 'b.Y + 1'}
  - id: b
    dataset: EX
    key: [USUBJID]
    derivations: {B1: a.A1}
  - id: c
    dataset: EX
    key: [USUBJID]
)",
       R"({"diagnostics":[{"context":{"cycle":["a","b","a"]},"kind":"dependency_cycle",)"
       R"("paths":["intermediates.a.derivations.A1.source","intermediates.a.derivations.A2",)"
       R"("intermediates.b.derivations.B1.source"]}]})"},
  };
  for (const Case& c : cases) {
    const Planned planned(c.body);
    EXPECT_EQ(planned.json(), c.json) << c.what;
  }
}

TEST(IntermediateOrder, LowestReadyIntermediateComesFirst) {
  const Planned planned(R"(intermediates:
  - {id: a, dataset: EX, key: [USUBJID], derivations: {V: c.X}}
  - {id: b, dataset: EX, key: [USUBJID]}
  - {id: c, dataset: EX, key: [USUBJID]}
)");
  ASSERT_TRUE(planned.result.has_value()) << planned.json();
  std::vector<std::string> ids;
  for (const IntermediatePlan& plan : planned.result->plans) ids.push_back(plan.id);
  // At the start a waits for c, leaving b and c ready; b is declared earlier and goes first. Once
  // c is placed, a is ready.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a"}));
}

// The pair aecm is numbered 2, following inputs 0 and 1, and over_pair reads it as dataset 2. That
// read also puts aecm first in the plans although it is declared second.
TEST(IntermediateOrder, PairRelationsAreDatasetsAfterTheInputs) {
  const Planned planned(R"(intermediates:
  - {id: over_pair, dataset: aecm, key: [USUBJID]}
  - id: aecm
    dataset: AE
    inner_join: EX
    key: {USUBJID: AE.USUBJID, EXTRT: AETERM, DOSE: "EXDOSE + 1"}
    derivations: {D: EXDOSE}
)");
  ASSERT_TRUE(planned.result.has_value()) << planned.json();
  // A qualified key value becomes a dataset column, a bare name stays plain, and an expression is
  // marked as such and gets a path of its own ending in the key name, DOSE.
  EXPECT_EQ(planned.json(),
            R"([{"derivations":{"D":["EXDOSE"]},"id":"aecm","source":{"keys":[)"
            R"(["USUBJID","intermediates.aecm.key","dataset:USUBJID"],)"
            R"(["EXTRT","intermediates.aecm.key","plain:AETERM"],)"
            R"(["DOSE","intermediates.aecm.key.DOSE","expression"]],"pair":["AE","EX"]}},)"
            R"({"id":"over_pair","keys":[["USUBJID","SameName"]],"source":{"dataset":2}}])");
  EXPECT_TRUE(planned.detail_texts().empty());
}

// Each listed name gives the same result as a mapping of that name to the column qualified by the
// left dataset: USUBJID here matches USUBJID: AE.USUBJID in the previous test.
TEST(IntermediateOrder, ListedPairKeysPairColumnsOfOneName) {
  const Planned planned(R"(intermediates:
  - id: aeex
    dataset: AE
    inner_join: EX
    key: [USUBJID, AESEQ]
    derivations: {D: EXDOSE}
)");
  ASSERT_TRUE(planned.result.has_value()) << planned.json();
  EXPECT_EQ(planned.json(),
            R"([{"derivations":{"D":["EXDOSE"]},"id":"aeex","source":{"keys":[)"
            R"(["USUBJID","intermediates.aeex.key","dataset:USUBJID"],)"
            R"(["AESEQ","intermediates.aeex.key","dataset:AESEQ"]],"pair":["AE","EX"]}}])");
}

TEST(IntermediateOrder, LimitsOfIntermediatesKeysAndVerifications) {
  const Planned at_limit(many_intermediates(1024));
  ASSERT_TRUE(at_limit.result.has_value()) << at_limit.json();
  EXPECT_EQ(at_limit.result->plans.size(), 1024u);
  // This limit covers the whole specification, so the report carries no path, unlike the key limit
  // below.
  EXPECT_EQ(Planned(many_intermediates(1025)).json(),
            R"({"limit":{"actual":1025,"limit":1024,"resource":"intermediates"}})");

  // Every entry has its own name but the same value, so the limit is seen to count entries, not
  // distinct columns.
  const auto key_mapping = [](int entries) {
    std::string body = "intermediates:\n  - id: k\n    dataset: EX\n    key:\n";
    for (int index = 0; index < entries; ++index) {
      body += "      K" + std::to_string(index) + ": USUBJID\n";
    }
    return body;
  };
  EXPECT_TRUE(Planned(key_mapping(64)).result.has_value());
  EXPECT_EQ(Planned(key_mapping(65)).json(),
            R"({"limit":{"actual":65,"limit":64,"path":"intermediates.k.key",)"
            R"("resource":"intermediate_keys"}})");

  const Planned repeated(R"(intermediates:
  - id: v
    dataset: EX
    key: [USUBJID]
    verifications:
      - unique: {columns: [USUBJID], id: one}
      - unique: {columns: [EXSEQ], id: one}
  - id: w
    dataset: EX
    key: [USUBJID]
    verifications:
      - unique: {columns: [USUBJID], id: one}
)");
  // Verification ids need to be unique within one intermediate only: the second "one" in v is
  // reported at index 1, while the "one" in w draws no diagnostic.
  EXPECT_EQ(repeated.json(),
            R"({"diagnostics":[{"context":{"identifier":"one"},"kind":"duplicate_identifier",)"
            R"("paths":["intermediates.v.verifications[1].unique.id"]}]})");
}

TEST(IntermediateOrder, DerivationsAreLimitedPerIntermediate) {
  const auto derivations = [](int count) {
    std::string body =
        "intermediates:\n  - id: d\n    dataset: EX\n    key: [USUBJID]\n"
        "    derivations:\n";
    for (int index = 0; index < count; ++index) {
      body += "      V" + std::to_string(index) + ": EXDOSE\n";
    }
    return body;
  };
  // The limit is inclusive: 1,024 derivations are planned and the next one is refused.
  EXPECT_TRUE(Planned(derivations(1024)).result.has_value());
  EXPECT_EQ(Planned(derivations(1025)).json(),
            R"({"limit":{"actual":1025,"limit":1024,"path":"intermediates.d.derivations",)"
            R"("resource":"intermediate_derivations"}})");
}

TEST(IntermediateOrder, SelfIntermediatesAndDeclarationChecksComeFirst) {
  const std::string self = R"(intermediates:
  - {id: s, dataset: SELF, key: [USUBJID]}
)";
  // SELF is not among the declared inputs here, so it is reported as an unknown dataset name.
  EXPECT_EQ(Planned(self).json(),
            R"({"diagnostics":[{"context":{"identifier":"SELF","intermediate":"s"},)"
            R"("kind":"unknown_field","paths":["intermediates.s.dataset"]}]})");
  // The first line continues the header's input mapping, which declares a real input named SELF.
  const Planned with_input(std::string("  SELF: {path: self.csv}\n") + self);
  // The check is called directly on the decoded specification; its single diagnostic points at
  // both the intermediate and the input that takes the name.
  EXPECT_EQ(check_self_intermediates(with_input.spec).size(), 1u);
  EXPECT_EQ(check_self_intermediates(with_input.spec)[0].spec_paths,
            (std::vector<std::string>{"intermediates.s.dataset", "input.SELF"}));
}

TEST(IntermediateOrder, RepeatedIdsAreRefusedByTheDeclarationChecksBeforeAnyPlan) {
  // The name index keeps the later of two equal ids, while the plan lookups
  // take the first: planning relies on the declaration checks refusing a
  // repeated id before it builds anything.
  YamlDocument yaml(std::string(kHeader) + R"(intermediates:
  - {id: d, dataset: EX, key: [USUBJID]}
  - {id: d, dataset: AE, key: [USUBJID]}
)");
  const Specification spec = decode_specification(yaml.document(), nullptr);
  PassingSubtreeServices services;
  const SubtreeCheckContext subtree = testing::passing_subtree_context(services, spec);
  std::vector<LabelledEntry> details;
  const auto result =
      check_intermediate_order(spec, std::vector<std::string>{"AE", "EX"},
                               IntermediateOrderContext{subtree, nullptr}, details);
  ASSERT_FALSE(result.has_value());
  // Paths are built from the id, so the two declarations yield the same path twice.
  EXPECT_EQ(testing::spec_error_json(result.error()),
            R"({"diagnostics":[{"context":{"identifier":"d"},"kind":"duplicate_identifier",)"
            R"("paths":["intermediates.d.id","intermediates.d.id"]}]})");
}

TEST(IntermediateOrder, EmptyKeyMappingAndRangeWithoutBounds) {
  const Planned empty_key(R"(intermediates:
  - {id: e, dataset: EX, key: {}}
)");
  // An empty key pairs nothing: the declaration checks refuse it.
  EXPECT_EQ(empty_key.json(),
            R"({"diagnostics":[{"context":{"dataset":"EX","expected":"at least one match pair",)"
            R"("intermediate":"e"},"kind":"invalid_field_type","paths":["intermediates.e.key"]}]})");
  // A between with a value but neither lower nor upper limits nothing, so it is refused; one bound
  // would be enough.
  EXPECT_EQ(
      Planned(R"(intermediates:
  - {id: r, dataset: EX, key: [USUBJID], between: {value: AE.AESTDT}}
)")
          .json(),
      R"({"diagnostics":[{"context":{"expected":"at least one of lower, upper",)"
      R"("intermediate":"r"},"kind":"invalid_field_type","paths":["intermediates.r.between"]}]})");
}

}  // namespace
}  // namespace quelt
