/*
 * Checks resolve_scope_producers, which orders specifications so that producers come before their
 * consumers and lists the cycles it meets. In a graph, the entry at each position lists the
 * positions of its producers. The remaining test covers the diagnostics for an unknown name and
 * for an operation with nothing to save.
 */
#include "core/project_run_order/scope_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

using Graph = std::vector<std::vector<std::uint64_t>>;

TEST(ScopeOrder, ProducersFirstAndEveryCycleOnce) {
  struct OrderCase {
    const char* name;
    Graph graph;
    ScopeOrder expected;
  };
  // In the third case the walk starts at 0 and goes to 1, whose producer 0 is still open: that is
  // the cycle 0, 1, and 1 is placed. It then goes to 2, whose producer 1 is already placed, yet
  // the cycle 2, 1, 0 must still be found. Two edges to the same producer give one cycle, not two.
  const std::vector<OrderCase> cases = {
      {"a chain", {{1}, {2}, {}}, {{2, 1, 0}, {}}},
      {"a mutual pair", {{1}, {0}}, {{1, 0}, {{0, 1}}}},
      {"a cycle closing through placed specifications",
       {{1, 2}, {0}, {1}},
       {{1, 2, 0}, {{0, 1}, {2, 1, 0}}}},
      {"a self-loop", {{}, {1}}, {{0, 1}, {{1}}}},
      {"one producer through two inputs in a cycle", {{1, 1}, {0}}, {{1, 0}, {{0, 1}}}},
      {"roots in selection order", {{}, {}, {0}}, {{0, 1, 2}, {}}},
      {"nothing selected", {}, {{}, {}}},
  };
  for (const OrderCase& c : cases) {
    EXPECT_EQ(resolve_scope_producers(c.graph), c.expected) << c.name;
  }
}

TEST(ScopeOrder, DeepChainsNeedNoNativeStack) {
  // Each position needs the next one, so the walk goes 100,000 levels deep before it places
  // anything. One nested call per level could exhaust the call stack.
  constexpr std::uint64_t kLength = 100'000;
  Graph graph(kLength);
  for (std::uint64_t position = 0; position + 1 < kLength; ++position) {
    graph[position] = {position + 1};
  }
  const ScopeOrder order = resolve_scope_producers(graph);
  ASSERT_EQ(order.order.size(), kLength);
  // The last position is the only one without a producer and therefore comes first.
  EXPECT_EQ(order.order.front(), kLength - 1);
  EXPECT_TRUE(order.cycles.empty());
}

TEST(ScopeDiagnostics, UnknownNameAndNothingToSave) {
  // The names are unsorted and LB is repeated, to show that the diagnostic lists them sorted and
  // once each.
  const std::vector<std::string> available = {"LB", "AE", "LB"};
  const Diagnostic unknown = unknown_name_diagnostic("DM", available);
  EXPECT_EQ(unknown.code, DiagnosticKind::ProjectUnknownName);
  EXPECT_TRUE(unknown.spec_paths.empty());
  EXPECT_EQ(diagnostic_condition(unknown), "unknown_specification_name");
  const JsonValue expected_names = JsonValue::array({json_string_value("AE"), json_string_value("LB")});
  EXPECT_EQ(*unknown.context.find("available"), expected_names);
  EXPECT_EQ(*unknown.context.find("name"), json_string_value("DM"));
  // With no names to offer, the key is still present and holds an empty array.
  EXPECT_EQ(*unknown_name_diagnostic("DM", {}).context.find("available"), JsonValue::array());

  const Diagnostic run = nothing_to_save_diagnostic(SaveOperation::Run);
  EXPECT_EQ(run.code, DiagnosticKind::ProjectRunNothingToSave);
  EXPECT_EQ(*run.context.find("operation"), json_string_value("run"));
  const Diagnostic submission = nothing_to_save_diagnostic(SaveOperation::Submission);
  EXPECT_EQ(submission.code, DiagnosticKind::ProjectSubmissionNothingToSave);
  EXPECT_EQ(diagnostic_condition(submission), "nothing_to_save");
  EXPECT_EQ(*submission.context.find("operation"), json_string_value("submission"));
}

}  // namespace
}  // namespace quelt
