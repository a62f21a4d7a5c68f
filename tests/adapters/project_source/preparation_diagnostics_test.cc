/*
 * Checks how failures met while preparing a project become diagnostics. The first test builds
 * failures by hand and compares the context of the single diagnostic each one gives; the second
 * breaks a fixture project and follows the failure from the failed file to the final message.
 * Contexts are compared as compact JSON text, so a key added, dropped or renamed fails the test.
 */
#include "adapters/project_source/preparation_diagnostics.h"

#include <gtest/gtest.h>

#include "adapters/project_source/project_member_loader.h"
#include "core/diagnostic/message_template.h"
#include "core/json/json_value.h"
#include "support/fixture_project.h"

namespace quelt {
namespace {

// The expected strings list the keys in alphabetical order, so a new key has to be placed there
// accordingly.
std::string context_of(const Diagnostic& diagnostic) {
  return to_compact_json(JsonValue::object(diagnostic.context));
}

TEST(ProjectPreparationDiagnostics, DocumentFailuresByKind) {
  // Uses EXPECT because an ASSERT cannot return from a lambda that yields a value. The check for
  // an empty list then keeps front() from being called on nothing, and the empty string fails the
  // caller's comparison.
  const auto single = [](DocumentReadError failure) {
    std::vector<Diagnostic> diagnostics = project_preparation_error_diagnostics(failure);
    EXPECT_EQ(diagnostics.size(), 1u);
    return diagnostics.empty() ? std::string() : context_of(diagnostics.front());
  };
  // A decode limit carries the measured depth as "actual"; the limit on the normalised document
  // further down has no such key, and its phase differs.
  EXPECT_EQ(
      single(DocumentReadError{DocumentReadError::Yaml{
          "f.yaml", YamlDecodeFailure{YamlDecodeFailure::Limit{{"yaml_depth", 64, 65}}}}}),
      R"({"actual":65,"code":"resource_limit","limit":64,"phase":"yaml_decode","resource":"yaml_depth","step":"capture"})");
  EXPECT_EQ(single(DocumentReadError{DocumentReadError::Yaml{
                "f.yaml", YamlDecodeFailure{YamlDecodeFailure::Malformed{}}}}),
            R"({"code":"yaml_decode","step":"capture"})");
  // A failure with a position yields path, line and column in place of code and step. The byte
  // offset, 3 here, is left out.
  EXPECT_EQ(single(DocumentReadError{DocumentReadError::Yaml{
                "f.yaml", YamlDecodeFailure{YamlDecodeFailure::NonAscii{{3, 1, 4}}}}}),
            R"({"column":4,"line":1,"path":"f.yaml"})");
  // The normalised document nests too deep: the limit in the caller's step.
  EXPECT_EQ(
      single(DocumentReadError{DocumentReadError::Validation{
          VersionedLayerAdmission{AdmissionFailure{AdmissionFailureKind::TooDeep, 64}}}}),
      R"({"code":"resource_limit","limit":64,"phase":"normalized_document","resource":"yaml_depth","step":"capture"})");
  // A validation failure without a depth limit.
  EXPECT_EQ(single(DocumentReadError{
                DocumentReadError::Validation{VersionedLayerInvalid{UnusableRoot{}}}}),
            R"({"code":"normalization","step":"capture"})");
  // Asks the helper directly: a failure that is not about depth has no limit diagnostic. std::get
  // throws if the variant holds a diagnostic after all, which also fails the test.
  EXPECT_EQ(std::get<NoValidationDiagnostic>(validation_limit_diagnostic(
                VersionedLayerInvalid{UnusableRoot{}}, FailureStep::Capture)),
            NoValidationDiagnostic{true});
}

// A case id the function file's schema does not admit is refused with the
// document, before the function checks read it.
TEST(ProjectPreparationDiagnostics, ACaseIdOutsideTheSchema) {
  // Changes one test case id of f_bmi; the capital C already breaks the pattern, which wants a
  // lowercase letter first.
  testing::FixtureProject fixture({{"functions/f_bmi.yaml", "  - id: boundary", "  - id: Case-1"}});
  const auto prepared = fixture.prepare();
  const IncompleteProject& project = testing::incomplete_project(prepared);
  ASSERT_EQ(project.failed_files.size(), 1u);
  const auto* refused =
      std::get_if<project_file_failure::DocumentRefused>(&project.failed_files[0].failure);
  ASSERT_NE(refused, nullptr);
  // The pointer form of dynamic_cast gives null for another kind of failure, so the assertion
  // reports it instead of an exception.
  const auto* read = dynamic_cast<const MemberDocumentReadFailure*>(refused->failure.get());
  ASSERT_NE(read, nullptr);
  const std::vector<Diagnostic> diagnostics = project_preparation_error_diagnostics(read->error());
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].spec_paths.size(), 1u);
  EXPECT_EQ(context_of(diagnostics[0]), R"({"pattern":"^[a-z][a-z0-9-]*$","value":"Case-1"})");
  EXPECT_EQ(diagnostic_message(diagnostics[0]),
            "the value 'Case-1' does not match the pattern ^[a-z][a-z0-9-]*$");
}

}  // namespace
}  // namespace quelt
