/*
 * Runs each kind of activation failure through activation_failure_diagnostics and compares the
 * whole report with the expected text. The rows share one context, made of the function f_bmi and
 * the lock of an R environment, so the failure alone decides the outcome. summaries flattens a
 * report into strings: one word for a cancelled activation, otherwise a line for each diagnostic
 * with its condition, first path and context. Because whole lists are compared, an extra
 * diagnostic fails a row just as a wrong one does.
 */
#include "core/project_environment_diagnostics/activation_diagnostics.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/function_definition/function_entries.h"
#include "core/json/json_value.h"
#include "support/fake_host_port.h"

namespace quelt {
namespace {

using testing::FakeHostFailure;

std::vector<std::string> summaries(const ActivationReport& report) {
  // The cancelled alternative is ruled out first, since std::get below throws when the variant
  // does not hold the list.
  if (std::holds_alternative<ActivationCancelled>(report)) return {"cancelled"};
  std::vector<std::string> lines;
  for (const Diagnostic& diagnostic : std::get<std::vector<Diagnostic>>(report)) {
    // A dash stands for a diagnostic without a path, as in the engine_rejected row. Only the first
    // path enters the line.
    lines.push_back(std::string(diagnostic_catalogue_entry(diagnostic).condition) + " " +
                    (diagnostic.spec_paths.empty() ? std::string("-") : diagnostic.spec_paths[0]) +
                    " " + to_compact_json(JsonValue::object(diagnostic.context)));
  }
  return lines;
}

TEST(ActivationReport, EachFailureReportedOnce) {
  // The entry list keeps the address of bmi, so bmi has to outlive the context and the loop over
  // the cases.
  ProjectFunctionEntry bmi;
  bmi.definition.name.text = "f_bmi";
  bmi.definition.implementations.push_back(
      ImplementationEntry{"quelt.fixtures::f_bmi", kSpecPathRoot, {}, HostLanguage::R});
  bmi.language = HostLanguage::R;
  const std::vector<LocatedFunctionEntry> entries = {{&bmi, "functions[0]"}};
  ActivationReportContext context;
  context.entries = entries;
  context.project_source = "/p/project.yaml";
  // This is the lock as the project writes it, while lock_context also carries its full path. The
  // package row shows both, as lock and lock_source.
  context.declared_lock = "renv.lock";
  context.lock_context = LockIssueContext{"/p/project.yaml", "/p/project.yaml",
                                          "environments.r.lock", "/p/renv.lock", "renv.lock"};
  context.host_language = HostLanguage::R;

  // Issues attached to a host failure take precedence over its message: the expected diagnostic
  // names the package cli and has no trace of lockError.
  auto packages = std::make_shared<FakeHostFailure>(host_error::Raised{"lockError", "packages"});
  packages->issues_ = std::vector<EnvironmentIssue>{
      {"cli", {"3.6.2"}, "3.5.0", EnvironmentIssueKind::VersionMismatch}};
  auto unreadable =
      std::make_shared<FakeHostFailure>(host_error::Raised{"lockError", "unreadable"});
  unreadable->unreadable_ = true;
  // Both rows that use this failure expect a cancellation and no diagnostic. The one below is
  // built without the second argument and is reported with its host message.
  const HostFailureRef interrupted = testing::raised_failure("interrupted", true);
  const HostFailureRef other = testing::raised_failure("no lock capability");

  struct Case {
    const char* what;
    ActivationFailure failure;
    std::vector<std::string> report;
  };
  const std::vector<Case> cases{
      {"an interrupted binding cancels",
       activation_failure::BindingInterrupted{interrupted, 0},
       {"cancelled"}},
      {"an interrupted lock verification cancels",
       activation_failure::LockRejected{interrupted},
       {"cancelled"}},
      {"the host's package issues",
       activation_failure::LockRejected{packages},
       {R"(runtime_artifact_mismatch environments.r.lock {"actual":"3.5.0","entry":"/p/project.yaml","expected":["3.6.2"],"lock":"renv.lock","lock_source":"/p/renv.lock","package":"cli","reason":"version_mismatch","source":"/p/project.yaml"})"}},
      {"an unreadable lock",
       activation_failure::LockRejected{unreadable},
       {R"(function_file_invalid environments.r.lock {"cause":"invalid_packaging_lock","entry":"/p/project.yaml","environment_path":"environments.r.lock","path":"renv.lock","reason":"invalid_packaging_lock","source":"/p/project.yaml"})"}},
      {"any other host failure of the lock",
       activation_failure::LockRejected{other},
       {R"(engine_rejected - {"code":"environment_boundary","host_error":"simpleError","host_message":"no lock capability","step":"environment"})"}},
      {"a refused binding",
       activation_failure::BindingsRejected{{{other, 0}}},
       {R"(function_file_invalid functions[0].implementations.r {"call":"quelt.fixtures::f_bmi","function":"f_bmi","host_error":"simpleError","host_message":"no lock capability","reason":"invalid_callable"})"}},
      {"a host that cannot call the functions",
       activation_failure::LanguageMismatch{0, HostLanguage::R, std::nullopt},
       {R"(unsupported_operation environments.r.lock {"operation":"environment"})"}},
  };
  testing::ScriptedHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(summaries(activation_failure_diagnostics(c.failure, context, host)), c.report);
  }
}

}  // namespace
}  // namespace quelt
