// The context helpers of the result writers.

#include <gtest/gtest.h>

#include "adapters/json_wire/named_contexts.h"
#include "core/diagnostic/diagnostic_kind.h"

namespace quelt {
namespace {

// Entries are dropped by key alone: the first value is an array and the other two are texts, yet
// all three go. `Keys` stays because the comparison is case-sensitive, so one different byte makes
// it an ordinary entry.
TEST(NamedContexts, DropOnlyTheResultKeysByExactBytes) {
  JsonObject context;
  context.insert("keys", JsonValue::array());
  context.insert("verification_id", json_string_value("v1"));
  context.insert("failure_count", json_string_value("3"));
  EXPECT_TRUE(context_entries_without_result_keys(context).empty());
  context.insert("Keys", json_string_value("kept"));
  context.insert("dataset", json_string_value("DM"));
  const auto kept = context_entries_without_result_keys(context);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].key, "Keys");  // key order: bytes, upper case first
  EXPECT_EQ(kept[1].key, "dataset");
  EXPECT_TRUE(context_entries_without_result_keys(JsonObject{}).empty());
}

// The name of each context becomes the single entry of `spec_paths`, its kind becomes `code` and
// its entries are carried over whole.
TEST(NamedContexts, BecomeOneDiagnosticEachInOrder) {
  EXPECT_TRUE(diagnostics_from_named_contexts({}).empty());
  JsonObject context;
  context.insert("dataset", json_string_value("DM"));
  const std::vector<NamedContext> named = {
      {"columns.AGE", context, DiagnosticKind::SchemaUnknownWindow},
      {"input.dm", JsonObject{}, DiagnosticKind::ResourceMissing}};
  const auto diagnostics = diagnostics_from_named_contexts(named);
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[0].code, DiagnosticKind::SchemaUnknownWindow);
  EXPECT_EQ(diagnostics[0].spec_paths, std::vector<std::string>{"columns.AGE"});
  EXPECT_EQ(diagnostics[0].context, context);
  // A named context as built here holds a name, entries and a kind but no position, so the
  // diagnostic has no span.
  EXPECT_FALSE(diagnostics[0].source_span);
  EXPECT_EQ(diagnostics[1].spec_paths, std::vector<std::string>{"input.dm"});
}

}  // namespace
}  // namespace quelt
