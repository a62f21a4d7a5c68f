// The problems of a project's files, read through the real project source:
// each failed file as diagnostics at its environment path, or the refusal
// that ends the check; and a project that could not be opened at all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/project_environment/environment_files.h"
#include "application/project_environment/project_environment.h"
#include "application/project_environment/project_failure.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/project_environment_diagnostics/projection.h"
#include "core/json/json_value.h"
#include "support/fixture_project.h"

namespace quelt {
namespace {

using testing::FixtureEdit;
using testing::FixtureProject;

// The whole context as one text, used both for exact comparison and to explain a failed assertion.
std::string context_json(const Diagnostic& diagnostic) {
  return to_compact_json(JsonValue::object(diagnostic.context));
}

// The brackets balance, so the YAML is well formed and the refusal comes from its 80 levels, not
// from a syntax error.
std::string deep_yaml() {
  std::string text = "quelt: '1.0'\ntype: codelists\nx: ";
  for (int level = 0; level < 80; ++level) text += "[";
  for (int level = 0; level < 80; ++level) text += "]";
  return text + "\n";
}

TEST(ProjectEnvironment, EachFailedFileAtItsEnvironmentPath) {
  struct Case {
    const char* what;
    FixtureEdit edit;
    DiagnosticKind kind;
    // The index is the place in the project file's list, counted from 0: f_bmi is functions[0],
    // and what replaces f_flag is functions[1].
    std::vector<std::string> spec_paths;
    // Context entries checked (the fixture's paths vary by run).
    std::vector<std::pair<std::string, std::string>> context;
  };
  // Context values are compact JSON, so a string keeps its quotes. A file that cannot be read, or
  // that passes a limit, is reported as ApplicationRejected with a code saying why. A file that
  // was read but has the wrong header or format gets a diagnostic kind of its own.
  const Case cases[] = {
      {"a missing function file",
       {"project.yaml", "functions/f_flag.yaml", "functions/missing.yaml"},
       DiagnosticKind::ApplicationRejected,
       {"functions[1]"},
       {{"step", "\"environment\""},
        {"code", "\"resource_missing\""},
        {"path", "\"functions/missing.yaml\""}}},
      {"a folder listed as a function file",
       {"project.yaml", "functions/f_flag.yaml", "functions"},
       DiagnosticKind::ApplicationRejected,
       {"functions[1]"},
       {{"step", "\"environment\""},
        {"code", "\"resource_not_regular\""},
        {"path", "\"functions\""}}},
      {"the former header",
       {"functions/f_bmi.yaml", "quelt: '1.0'", "schema_version: '0.5'"},
       DiagnosticKind::ReferenceLanguageVersion,
       {"functions[0]"},
       {{"version", "\"0.5\""}}},
      {"another file type",
       {"functions/f_bmi.yaml", "type: function", "type: codelists"},
       DiagnosticKind::ReferenceFileType,
       {"functions[0]"},
       {{"type", "\"codelists\""}, {"expected", "\"function\""}}},
      {"a lock of no known format",
       {"renv.lock", "", "not a lock\n"},
       DiagnosticKind::FunctionFileInvalid,
       {"environments.r.lock"},
       {{"path", "\"renv.lock\""}}},
      {"nesting beyond the YAML depth",
       {"terminology/ct.yaml", "", deep_yaml()},
       DiagnosticKind::ApplicationRejected,
       {"codelists[0]"},
       {{"code", "\"resource_limit\""}, {"resource", "\"yaml_depth\""}}},
  };
  for (const Case& example : cases) {
    SCOPED_TRACE(example.what);
    // Each case builds a new project with its single edit, so exactly one diagnostic is expected
    // and no case sees the damage of another.
    FixtureProject fixture({example.edit});
    const auto prepared = fixture.prepare();
    // A failed file listed by the project still leaves an incomplete project to report on. A wrong
    // type or an oversized number in project.yaml itself makes prepare return an error, as the
    // project failure test shows.
    const IncompleteProject& project = testing::incomplete_project(prepared);
    const std::vector<Diagnostic> diagnostics = incomplete_project_diagnostics(project);
    ASSERT_EQ(diagnostics.size(), 1u) << context_json(diagnostics.at(0));
    const Diagnostic& diagnostic = diagnostics[0];
    EXPECT_EQ(diagnostic.code, example.kind) << context_json(diagnostic);
    EXPECT_EQ(diagnostic.spec_paths, example.spec_paths);
    for (const auto& [key, value] : example.context) {
      const JsonValue* found = diagnostic.context.find(key);
      // Fatal, because the next line dereferences the entry found.
      ASSERT_NE(found, nullptr) << key << " in " << context_json(diagnostic);
      EXPECT_EQ(to_compact_json(*found), value) << key;
    }
  }
}

TEST(ProjectEnvironment, SchemaFindingsOfAMemberCarryItsPlace) {
  // The edit keeps the name and adds a key after it, so the file still loads as YAML and fails on
  // its content.
  FixtureProject fixture({{"functions/f_flag.yaml", "name: f_flag", "name: f_flag\nbogus: 1"}});
  const auto prepared = fixture.prepare();
  const std::vector<Diagnostic> diagnostics =
      incomplete_project_diagnostics(testing::incomplete_project(prepared));
  // Without this check the loop would pass on an empty list and prove nothing.
  ASSERT_FALSE(diagnostics.empty());
  for (const Diagnostic& diagnostic : diagnostics) {
    // A schema finding keeps its own kind and is not folded into the general rejection used for
    // unreadable files.
    EXPECT_NE(diagnostic.code, DiagnosticKind::ApplicationRejected) << context_json(diagnostic);
    // Three places are kept apart: the member's position in the project, the file that holds the
    // finding, and the project file that led to it.
    EXPECT_EQ(diagnostic.context.find("environment_path")->as_string(), "functions[1]");
    EXPECT_EQ(diagnostic.context.find("source")->as_string(), fixture.path("functions/f_flag.yaml"));
    EXPECT_EQ(diagnostic.context.find("entry")->as_string(), fixture.path("project.yaml"));
  }
}

TEST(ProjectEnvironment, EnvironmentPathsAndRefusals) {
  EXPECT_EQ(environment_path_text(ProjectFileKind::Function, 0, std::nullopt), "functions[0]");
  // The language plays no part in a codelist's path; the index is written in decimal.
  EXPECT_EQ(environment_path_text(ProjectFileKind::Codelist, 12, HostLanguage::R), "codelists[12]");
  // A lock has no index and is told apart by its language. Without a language there is no path to
  // give, and the result is empty rather than a partial text.
  EXPECT_EQ(environment_path_text(ProjectFileKind::Lock, std::nullopt, HostLanguage::R),
            "environments.r.lock");
  EXPECT_EQ(environment_path_text(ProjectFileKind::Lock, std::nullopt, HostLanguage::Python),
            "environments.python.lock");
  EXPECT_EQ(environment_path_text(ProjectFileKind::Lock, std::nullopt, std::nullopt), std::nullopt);

  // Records that do not fit together refuse the project's issues.
  EXPECT_EQ(environment_projection_diagnostics(environment_file_projection::Inconsistent{}),
            std::vector<Diagnostic>{issue_projection_refusal()});
  // A depth of 65 against a limit of 64 is one past what is allowed. The path passed in, "$",
  // comes back as the single path of the diagnostic.
  const auto limit = environment_projection_diagnostics(
      environment_limit_failure(LimitExceeded{"yaml_depth", 64, 65}, "$"));
  ASSERT_EQ(limit.size(), 1u);
  EXPECT_EQ(limit[0].spec_paths, std::vector<std::string>{"$"});
}

TEST(ProjectFailure, AProjectThatCouldNotBeOpened) {
  using namespace failure_projection;
  const std::string project = "/study/project.yaml";
  // The result is one of four alternatives: diagnostics to show, a refusal with its own code, a
  // refused limit, or unmapped. The checks below ask for the alternative first, since std::get
  // throws on any other.
  const auto converted = [&](ProjectSourceFailure failure) {
    return project_source_failure_diagnostics(failure, project);
  };
  const auto missing = converted(project_source_failure::EnvironmentResource{
      FileResolveError::of(FileResolveErrorKind::Missing)});
  ASSERT_TRUE(std::holds_alternative<Diagnostics>(missing));
  const Diagnostic& at = std::get<Diagnostics>(missing).diagnostics.at(0);
  EXPECT_EQ(at.code, DiagnosticKind::ResourceMissing);
  // The project file itself is missing, so there is no path inside it to point at; its own path
  // goes into the context.
  EXPECT_TRUE(at.spec_paths.empty());
  EXPECT_EQ(context_json(at), R"({"path":"/study/project.yaml"})");

  // A failure of the host has no diagnostic to stand for it and is passed back as unmapped.
  EXPECT_TRUE(std::holds_alternative<Unmapped>(converted(project_source_failure::EnvironmentResource{
      FileResolveError::of(FileResolveErrorKind::HostFailure)})));
  // 9'000'000 bytes against 8'388'608. A limit met while resolving the file and one met while
  // preparing the project, checked below, end in the same alternative.
  EXPECT_TRUE(std::holds_alternative<LimitRefused>(converted(project_source_failure::EnvironmentResource{
      FileResolveError::limit_of(LimitExceeded{"spec_bytes", 8'388'608, 9'000'000})})));
  const auto outside = converted(project_source_failure::EnvironmentResource{
      FileResolveError::of(FileResolveErrorKind::OutsideRoots)});
  ASSERT_TRUE(std::holds_alternative<Refused>(outside));
  // Being outside the roots is a refusal of the project step with its own code, not a diagnostic
  // about a missing file.
  EXPECT_EQ(std::get<Refused>(outside).refusal,
            new_failure_diagnostic(FailureStep::Project, FailureCode::ResourceOutsideRoots));

  EXPECT_TRUE(std::holds_alternative<LimitRefused>(converted(project_source_failure::Environment{
      prepare_project_failure::ProjectTooLarge{LimitExceeded{"spec_bytes", 8'388'608, 9'000'000}}})));

  // A project file of another type is refused with its header's finding.
  {
    FixtureProject fixture({{"project.yaml", "type: project", "type: function"}});
    // Not const, so that the error can be moved out of it below.
    auto prepared = fixture.prepare();
    ASSERT_FALSE(prepared.has_value());
    const auto refused = converted(project_source_failure::Environment{std::move(prepared).error()});
    ASSERT_TRUE(std::holds_alternative<Diagnostics>(refused));
    const std::vector<Diagnostic>& diagnostics = std::get<Diagnostics>(refused).diagnostics;
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, DiagnosticKind::HeaderFileType) << context_json(diagnostics[0]);
  }

  // A value the project file cannot hold is placed in it.
  FixtureProject fixture({{"project.yaml", "{value: Y, decode: 'Yes'}",
                           "{value: Y, decode: 'Yes', rank: 99999999999999999999}"}});
  // The rank has 20 digits and is larger than the biggest unsigned 64-bit number,
  // 18446744073709551615, so it fits no 64-bit integer.
  auto prepared = fixture.prepare();
  ASSERT_FALSE(prepared.has_value());
  const auto decoded =
      converted(project_source_failure::Environment{std::move(prepared).error()});
  ASSERT_TRUE(std::holds_alternative<Diagnostics>(decoded));
  // The overflow is reported as a finding about the literal, not as a general failure to open the
  // project.
  EXPECT_EQ(std::get<Diagnostics>(decoded).diagnostics.at(0).code,
            DiagnosticKind::LiteralIntegerOverflow);
}

}  // namespace
}  // namespace quelt
