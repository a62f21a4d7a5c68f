/*
 * Checks the diagnostics an engine gives for an unsupported operation, a bad pattern or a package
 * that differs from its lock. Where diagnostic_message is called, the context must hold the
 * entries that the message text is filled from.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/json/json_value.h"
#include "core/specification/checks/engine_diagnostics.h"

namespace quelt {
namespace {

TEST(EngineDiagnostics, UnsupportedOperationWithAndWithoutPath) {
  // Without a path the list of paths stays empty; no blank entry is added.
  const Diagnostic bare = unsupported_operation_diagnostic("frequency", std::nullopt);
  EXPECT_EQ(bare.code, DiagnosticKind::ApplicationUnsupported);
  EXPECT_TRUE(bare.spec_paths.empty());
  EXPECT_EQ(diagnostic_message(bare), "frequency is not supported by this engine");

  const std::vector<UnsupportedConstruct> uses = {{"frequency", "verifications[1]"},
                                                  {"other", "verifications[3]"}};
  // One diagnostic is made per use, in the order given. The size is asserted first because the
  // lines below index into the result.
  const std::vector<Diagnostic> diagnostics = unsupported_operation_diagnostics(uses);
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[0].spec_paths, std::vector<std::string>{"verifications[1]"});
  EXPECT_EQ(diagnostics[1].context.find("operation")->as_string(), "other");
}

TEST(EngineDiagnostics, PatternLockAndTwoEntryDiagnostics) {
  const Diagnostic pattern = invalid_pattern_diagnostic("columns.X.verifications[0].pattern", "a(");
  EXPECT_EQ(pattern.code, DiagnosticKind::RegexInvalidPattern);
  EXPECT_EQ(pattern.context.find("pattern")->as_string(), "a(");

  JsonObject context;
  // The message takes the package name from this entry of the caller's context.
  context.insert("package", JsonValue::string("dplyr"));
  const Diagnostic lock = lock_mismatch_diagnostic("environments.r.lock", context);
  EXPECT_EQ(diagnostic_message(lock), "the installed package dplyr does not match the lock");

  // Both entries have the key b, so the second replaces the first: one entry remains, with the
  // value 2.
  const Diagnostic two =
      diagnostic_at_segment(DiagnosticKind::CutDeclaration, "columns.X",
                            {"b", JsonValue::integer(1)}, {"b", JsonValue::integer(2)});
  EXPECT_EQ(two.context.size(), 1u);
  EXPECT_EQ(*two.context.find("b"), JsonValue::integer(2));
}

}  // namespace
}  // namespace quelt
