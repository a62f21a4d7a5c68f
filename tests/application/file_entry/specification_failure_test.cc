// Why a specification file did not load, as diagnostics: a failure nested
// in the producers it reads is reported as the innermost one, and a
// layer's findings are reported in that layer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adapters/document_reading/specification_file.h"
#include "adapters/document_reading/specification_loading.h"
#include "application/file_entry/issues/entry_issues.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// Builds load failures by hand, nested or single, and checks which diagnostics
// specification_file_error_diagnostics makes of them. No file is read: the paths are only names
// carried in the errors.
SpecificationFileError load_failure(std::string name, SpecificationLoadError error) {
  return SpecificationFileError(std::move(name), SpecificationFileError::Load{std::move(error)});
}

TEST(SpecificationFailure, TheInnermostProducerFailureIsReported) {
  // The finding starts with just its own `entry` in the context, so what the conversion adds can
  // be told apart.
  Diagnostic finding = new_diagnostic_at_path(DiagnosticKind::SchemaRedundantLongForm, "input.src");
  finding.with("entry", json_string_value("kept.yaml"));
  auto failure = std::make_shared<const SpecificationFileError>(load_failure(
      "/p/c.yaml", specification_load_error::Chain{inheritance_fault::LayerDiagnostics{
                       {finding}, "/p/c.yaml", "/p/base.yaml", nullptr}, std::nullopt}));
  // Wraps the failure three times, with top.yaml outermost. Each wrapper shares ownership of the
  // one inside it, so replacing `failure` keeps the chain alive.
  for (const char* name : {"/p/b.yaml", "/p/a.yaml", "/p/top.yaml"}) {
    failure = std::make_shared<const SpecificationFileError>(
        load_failure(name, specification_load_error::Producer{"X", failure}));
  }
  const std::vector<Diagnostic> diagnostics = specification_file_error_diagnostics(*failure);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].spec_paths, std::vector<std::string>{"input.src"});
  // The exact text shows that `source` is the layer base.yaml, not c.yaml that was being loaded,
  // and that no wrapper left a trace.
  EXPECT_EQ(to_compact_json(JsonValue::object(diagnostics[0].context)),
            R"({"entry":"kept.yaml","source":"/p/base.yaml"})");

  // The limit comes before the actual value: 32 allowed, 33 reached.
  const SpecificationFileError limit = load_failure(
      "/p/a.yaml", specification_load_error::Chain{
                       inheritance_fault::Limit{LimitExceeded{"inheritance_depth", 32, 33}}, std::nullopt});
  const std::vector<Diagnostic> refused = specification_file_error_diagnostics(limit);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(to_compact_json(JsonValue::object(refused[0].context)),
            R"({"actual":33,"code":"resource_limit","limit":32,"phase":"inheritance","resource":"inheritance_depth","step":"prepare"})");
}

}  // namespace
}  // namespace quelt
