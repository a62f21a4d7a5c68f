/*
 * Builds the verification section of a report from a fixture project and hand-made results, and
 * checks what comes out and which calls are refused. A selected function number leads through the
 * index list to a functions entry, and that item's finding is rewritten relative to the function's
 * own file. Results are found by address, so the subject has to stay in place while they are in
 * use. One results map is changed step by step, so the order of the steps matters.
 */
#include "adapters/project_source/verification_section.h"

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// The fixture project's source for a run in R: f_bmi at functions[0],
// f_flag at functions[1].
ProjectSource fixture_source() {
  auto source = open_explicit_project_source(std::string(QUELT_FIXTURES) + "/project/project.yaml",
                                             HostLanguage::R);
  EXPECT_TRUE(source.has_value());
  return std::move(*source);
}

class Services final : public VerificationSectionServices {
 public:
  std::optional<std::vector<Diagnostic>> environment_lock_diagnostics(
      const ProjectSource&, std::optional<HostLanguage>,
      std::span<const Diagnostic> findings) const override {
    return std::vector<Diagnostic>(findings.begin(), findings.end());
  }
  // The 1 under verifications does not reach the section, whose own list is expected to be empty.
  std::expected<JsonReport, std::vector<Diagnostic>> write_run_outcome_report() const override {
    JsonReport report;
    report.document = JsonValue::object(
        json_object_from_entries({{"nodes", JsonValue::array({JsonValue::object()})},
                                  {"verifications", JsonValue::array({JsonValue::integer(1)})}}));
    return report;
  }
};

Diagnostic at(std::string path) {
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::FunctionConformanceFailed;
  diagnostic.spec_paths = {std::move(path)};
  return diagnostic;
}

TEST(ProjectVerificationSection, CallFindingsMoveIntoTheirFunctionFiles) {
  const ProjectSource source = fixture_source();
  const std::vector<std::uint64_t> index_list = {1, 0};  // number 0 is f_flag
  const Services services;
  VerificationSubject subject{true, 20, 0, verification_selection::FunctionCalls{{{0}}}};
  // A reference, not a copy, because its address is the key in results and is later compared with
  // the error's detail.
  const auto& item = std::get<verification_selection::FunctionCalls>(subject.selection).items[0];
  SubjectResults results;
  results[&item] = SubjectResult{1, {}, at("functions[1].tests[0].expected")};

  const auto section =
      build_project_verification_section(source, index_list, subject, results, services);
  ASSERT_TRUE(section.has_value());
  ASSERT_EQ(section->diagnostics.size(), 1u);
  const Diagnostic& moved = section->diagnostics[0];
  // The finding's path is split in two: the part after functions[1] becomes the path within
  // f_flag.yaml, and functions[1] itself is kept in the context as environment_path.
  EXPECT_EQ(moved.spec_paths, std::vector<std::string>{"tests[0].expected"});
  EXPECT_EQ(moved.context.find("environment_path")->as_string(), "functions[1]");
  EXPECT_TRUE(moved.context.find("source")->as_string().ends_with("functions/f_flag.yaml"));
  EXPECT_TRUE(moved.context.find("entry")->as_string().ends_with("project/project.yaml"));
  EXPECT_EQ(to_compact_json(*section->document.as_object().find("verifications")), "[]");

  struct Refusal {
    const char* what;
    std::string path;
    std::uint64_t outstanding;
    std::uint8_t code;
  };
  // Number 0 maps to functions[1]. The first path names another entry, the second leaves nothing
  // to address inside the file, and the third would move as before, so only its count of 3 causes
  // the refusal.
  const Refusal refusals[] = {
      {"a finding of another function file", "functions[20].name", 0, 4},
      {"a finding at the entry itself", "functions[1]", 0, 4},
      {"items still outstanding", "functions[1].name", 3, 4},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    results[&item].item_diagnostic = at(refusal.path);
    subject.outstanding_count = refusal.outstanding;
    const auto refused =
        build_project_verification_section(source, index_list, subject, results, services);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, refusal.code);
  }
  // Back to zero outstanding, so that the missing result is what gets refused; the detail then
  // points at the item that has none.
  subject.outstanding_count = 0;
  results.clear();
  EXPECT_EQ(build_project_verification_section(source, index_list, subject, results, services)
                .error()
                .detail,
            &item);

  const std::vector<std::uint64_t> beyond = {1, 7};
  EXPECT_EQ(
      build_project_verification_section(source, beyond, subject, results, services).error().code,
      4);

  const VerificationSubject other{true, 20, 0, verification_selection::Other{}};
  EXPECT_EQ(
      build_project_verification_section(source, index_list, other, results, services).error().code,
      6);
  const VerificationSubject environment{true, 20, 0, verification_selection::EnvironmentCheck{}};
  // This selection has no items, so the result is keyed by the address of the selection itself.
  results[&environment.selection] = SubjectResult{1, {}, std::nullopt};
  EXPECT_EQ(build_project_verification_section(source, index_list, environment, results, services)
                .error()
                .code,
            5);
  // Only the first number of the result differs from the step above, 2 instead of 1, and the
  // refusal changes from code 5 to 4.
  results[&environment.selection] = SubjectResult{2, {}, std::nullopt};
  EXPECT_EQ(build_project_verification_section(source, index_list, environment, results, services)
                .error()
                .code,
            4);
}

}  // namespace
}  // namespace quelt
