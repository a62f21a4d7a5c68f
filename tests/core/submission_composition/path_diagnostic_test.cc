/*
 * Checks how a finding anchored to one specification path is built, derived from an engine failure
 * and widened into a general Diagnostic. Context entries go in one at a time through the
 * with_context functions and are mostly read back as compact JSON, so both the stored keys and
 * their order are compared. The conversions are held to carry kind, path and context across
 * unchanged.
 */
#include "core/submission_composition/path_diagnostic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"

namespace quelt {
namespace {

// Holds only the context. Kind and spec_path are not in the text, so a test that cares about them
// compares them separately.
std::string path_context_json(const PathDiagnostic& finding) {
  return to_compact_json(JsonValue::object(finding.context));
}

TEST(PathDiagnosticBuilders, KeepOneEntryPerKeyInKeyOrder) {
  EXPECT_EQ(path_context_json(new_path_diagnostic(DiagnosticKind::StaleArtifact, "p", "")),
            R"({"detail":""})");
  // The key "detail" is already present, so the second text replaces "first" and no duplicate key
  // arises.
  const PathDiagnostic replaced = with_context_text(
      new_path_diagnostic(DiagnosticKind::StaleArtifact, "p", "first"), "detail", "second");
  EXPECT_EQ(path_context_json(replaced), R"({"detail":"second"})");
  // The entries are added as detail, value, section, model and come out as detail, model, section,
  // value, so the output order follows the keys and not the calls.
  PathDiagnostic built = new_path_diagnostic(DiagnosticKind::StaleArtifact, "adam.define", "d");
  built = with_context_text(std::move(built), "value", "v");
  built = with_context_bool(std::move(built), "section", true);
  built = with_context_value(std::move(built), "model", JsonValue::string("ADaM"));
  EXPECT_EQ(path_context_json(built),
            R"({"detail":"d","model":"ADaM","section":true,"value":"v"})");
}

TEST(PathDiagnosticFromFailure, KeepsCodeAndContextAndDropsTheFailuresAnchors) {
  // Two anchors and an operand route are set on the failure so that the conversion has something
  // to drop: the finding's path must be the argument "adam.specs[0]", not "a.b" or "c.d".
  Diagnostic failure = new_limit_failure_diagnostic(FailureStep::Define, FailureCode::TableLimit,
                                                    "rows", 10, 12, {"a.b", "c.d"});
  failure.operand_route = std::vector<std::string>{"x"};
  const JsonObject context = failure.context;
  const PathDiagnostic finding = path_diagnostic_from_failure("adam.specs[0]", failure);
  EXPECT_EQ(finding.spec_path, "adam.specs[0]");
  EXPECT_EQ(finding.kind, DiagnosticKind::ApplicationRejected);
  EXPECT_EQ(finding.context, context);

  // With no actual count in the limit, the "actual" key is left out of the context altogether; it
  // does not appear as null.
  const PathDiagnostic limited = limit_failure_at_path(
      "datasets.DM", FailureStep::Define, FailureCode::TableLimit, {"rows", 10, std::nullopt});
  EXPECT_EQ(limited.spec_path, "datasets.DM");
  EXPECT_NE(limited.context.find("resource"), nullptr);
  EXPECT_EQ(limited.context.find("actual"), nullptr);
  EXPECT_EQ(failure_at_path("x", FailureStep::Define, FailureCode::TableLimit).context,
            new_failure_diagnostic(FailureStep::Define, FailureCode::TableLimit).context);
  const PathDiagnostic unsupported = unsupported_operation_at_path("y", "gzip");
  EXPECT_EQ(unsupported.kind, DiagnosticKind::ApplicationUnsupported);
  EXPECT_EQ(path_context_json(unsupported), R"({"operation":"gzip"})");
}

TEST(DefineTargetDiagnostic, NamesBothTargetsAndTheSecondAsPath) {
  // The second target goes into the context entry "path", while spec_path is the fixed
  // "define.targets". Swapping the arguments would change both "detail" and "path".
  const PathDiagnostic finding = define_target_diagnostic("a/define.xml", "b/define.xml");
  EXPECT_EQ(finding.kind, DiagnosticKind::DefineTransportCollision);
  EXPECT_EQ(finding.spec_path, "define.targets");
  EXPECT_EQ(path_context_json(finding),
            R"({"detail":"a/define.xml and b/define.xml name one physical publication target",)"
            R"("path":"b/define.xml"})");
}

TEST(PathDiagnosticsToDiagnostics, KeepsOrderPathAndContext) {
  // The paths run "b" then "a", so a conversion that sorted its findings would fail the comparison
  // by index below.
  const std::vector<PathDiagnostic> findings = {
      with_context_text(new_path_diagnostic(DiagnosticKind::StaleArtifact, "b", "x"), "k", "v"),
      new_path_diagnostic(DiagnosticKind::DefineTransportCollision, "a", "y")};
  const std::vector<Diagnostic> diagnostics = path_diagnostics_to_diagnostics(findings);
  // The loop indexes diagnostics by the size of findings, so a shorter result has to stop the test
  // here.
  ASSERT_EQ(diagnostics.size(), 2U);
  for (std::size_t i = 0; i < findings.size(); ++i) {
    EXPECT_EQ(diagnostics[i].code, findings[i].kind);
    EXPECT_EQ(diagnostics[i].spec_paths, std::vector<std::string>{findings[i].spec_path});
    EXPECT_EQ(diagnostics[i].context, findings[i].context);
    EXPECT_FALSE(diagnostics[i].source_span);
    EXPECT_FALSE(diagnostics[i].operand_route);
  }
}

}  // namespace
}  // namespace quelt
