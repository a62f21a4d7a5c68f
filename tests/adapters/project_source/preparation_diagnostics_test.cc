#include "adapters/project_source/preparation_diagnostics.h"

#include <gtest/gtest.h>

#include "core/json/json_value.h"

namespace quelt {
namespace {

std::string context_of(const Diagnostic& diagnostic) {
  return to_compact_json(JsonValue::object(diagnostic.context));
}

TEST(ProjectPreparationDiagnostics, DocumentFailuresByKind) {
  const auto single = [](DocumentReadError failure) {
    std::vector<Diagnostic> diagnostics = project_preparation_error_diagnostics(failure);
    EXPECT_EQ(diagnostics.size(), 1u);
    return diagnostics.empty() ? std::string() : context_of(diagnostics.front());
  };
  EXPECT_EQ(single(DocumentReadError{DocumentReadError::Yaml{
                "f.yaml", YamlDecodeFailure{YamlDecodeFailure::Limit{{"yaml_depth", 64, 65}}}}}),
            R"({"actual":65,"code":"resource_limit","limit":64,"phase":"yaml_decode","resource":"yaml_depth","step":"capture"})");
  EXPECT_EQ(single(DocumentReadError{
                DocumentReadError::Yaml{"f.yaml", YamlDecodeFailure{YamlDecodeFailure::Malformed{}}}}),
            R"({"code":"yaml_decode","step":"capture"})");
  EXPECT_EQ(single(DocumentReadError{DocumentReadError::Yaml{
                "f.yaml", YamlDecodeFailure{YamlDecodeFailure::NonAscii{{3, 1, 4}}}}}),
            R"({"column":4,"line":1,"path":"f.yaml"})");
  // The normalised document nests too deep: the limit in the caller's step.
  EXPECT_EQ(single(DocumentReadError{DocumentReadError::Validation{
                VersionedLayerAdmission{AdmissionFailure{AdmissionFailureKind::TooDeep, 64}}}}),
            R"({"code":"resource_limit","limit":64,"phase":"normalized_document","resource":"yaml_depth","step":"capture"})");
  // A validation failure without a depth limit.
  EXPECT_EQ(single(DocumentReadError{DocumentReadError::Validation{
                VersionedLayerInvalid{UnusableRoot{}}}}),
            R"({"code":"normalization","step":"capture"})");
  EXPECT_EQ(std::get<NoValidationDiagnostic>(validation_limit_diagnostic(
                VersionedLayerInvalid{UnusableRoot{}}, FailureStep::Capture)),
            NoValidationDiagnostic{true});
}

}  // namespace
}  // namespace quelt
