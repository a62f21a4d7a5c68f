#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/calls/mapping_call.h"
#include "core/dataset/columnar/evaluator/kernel_operation.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

using testing::InputRows;

// Three subjects with a planned and an actual arm; S3's actual arm is
// missing.
std::vector<InputRows> arm_inputs() {
  const auto t = [](const char* value) { return OwnedCell(std::string(value)); };
  return {InputRows{"DM",
                    {{"USUBJID", ColumnType::Str}, {"ARM", ColumnType::Str}, {"ACTARM", ColumnType::Str}},
                    {{t("S1"), t("S2"), t("S3")},
                     {t("PBO"), t("HIGH"), t("LOW")},
                     {t("PBO"), t("LOW"), OwnedCell(Missing{})}}}};
}

// ARMN and ACTARMN declare the same dictionary over different sources (the
// second with a `missing` answer of its own); ARMCD declares another.
constexpr const char* kArmSpec =
    "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
    "input:\n  DM: {path: dm.csv, key: [USUBJID]}\nbase: DM\n"
    "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
    "  - name: ARMN\n"
    "    derivation: {mapping: {source: DM.ARM, dict: {PBO: 0, LOW: 1, HIGH: 2}}}\n"
    "  - name: ACTARMN\n"
    "    derivation: {mapping: {source: DM.ACTARM, dict: {PBO: 0, LOW: 1, HIGH: 2}, missing: -1}}\n"
    "  - name: ARMCD\n"
    "    derivation: {mapping: {source: DM.ARM, dict: {PBO: P, LOW: L, HIGH: H}}}\n";

// Each mapping answers from its own source: S2's planned HIGH is 2 and its
// actual LOW 1; S3's missing actual arm takes ACTARMN's `missing` answer.
TEST(SharedDictionaries, MappingsOfOneDictionaryAnswerFromTheirOwnSources) {
  EXPECT_EQ(testing::run_specification_every_way(kArmSpec, arm_inputs()),
            "USUBJID ARMN ACTARMN ARMCD\nS1 0 0 P\nS2 2 1 H\nS3 1 -1 L\n"
            "handler columns.ACTARMN.derivation.mapping.missing 1\nfindings 0\n");
}

// The plan holds one copy of the entries that ARMN and ACTARMN declare
// alike, while each mapping keeps its own source, path and answers; ARMCD's
// entries differ and stay its own.
TEST(SharedDictionaries, ThePlanHoldsEqualEntriesOnce) {
  auto plan = testing::engine_plan_of_text(kArmSpec, arm_inputs());
  ASSERT_TRUE(plan.has_value()) << plan.error();
  std::map<std::string, std::shared_ptr<const MappingCall>> mappings;
  for (const ValueNode& node : plan->plan().nodes) {
    if (node.kind != ValueNodeKind::Mapping) continue;
    const auto& bound = std::get<analysed::NodeRef>(node.source);
    const auto& operation = std::get<analysed::node::Operation>(bound->payload);
    const auto& mapping = std::get<kernel_operation::Mapping>(*operation.operation);
    const auto& call = std::get<std::shared_ptr<const MappingCall>>(mapping.mapping);
    mappings[call->call_path] = call;
  }
  ASSERT_EQ(mappings.size(), 3U);
  const MappingCall& armn = *mappings.at("columns.ARMN.derivation.mapping");
  const MappingCall& actarmn = *mappings.at("columns.ACTARMN.derivation.mapping");
  const MappingCall& armcd = *mappings.at("columns.ARMCD.derivation.mapping");
  EXPECT_TRUE(armn.entries.shares_entries_with(actarmn.entries));
  EXPECT_FALSE(armn.entries.shares_entries_with(armcd.entries));
  EXPECT_EQ(armn.source, "DM.ARM");
  EXPECT_EQ(actarmn.source, "DM.ACTARM");
  EXPECT_FALSE(armn.missing.has_value());
  EXPECT_TRUE(actarmn.missing.has_value());
}

}  // namespace
}  // namespace quelt::resolved
