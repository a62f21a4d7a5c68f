#include "core/specification/binder/project_call_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/function_definition/function_definition.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

Specification with_columns(const std::vector<std::string>& derivations) {
  std::string text =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv}\nbase: DM\ncolumns:\n";
  for (std::size_t i = 0; i < derivations.size(); ++i) {
    text += "  - {name: C" + std::to_string(i) + ", derivation: " + derivations[i] + "}\n";
  }
  return testing::decode_specification_text(text);
}

FunctionDefinition function_named(std::string name, std::vector<HostLanguage> languages,
                                  std::vector<std::string> parameters = {}) {
  FunctionDefinition definition;
  definition.name.text = std::move(name);
  for (const HostLanguage language : languages) {
    ImplementationEntry entry;
    entry.language = language;
    entry.callable = "pkg::f";
    definition.implementations.push_back(entry);
  }
  for (std::string& parameter : parameters) {
    FunctionParameter entry;
    entry.name.text = std::move(parameter);
    definition.parameters.push_back(std::move(entry));
  }
  return definition;
}

// Answers the issues it is given; otherwise reports each call of a function
// the project does not define, or binds every call to function 0. Keeps the
// calls it was handed.
class FakeProjectCallBinder : public ProjectCallBinder {
 public:
  std::vector<ProjectCallIssue> issues;
  std::vector<ProjectCallSite> seen;

  ProjectCallBinding bind_project_function_calls(std::span<const FunctionDefinition> functions,
                                                 std::span<const ProjectCallSite> calls) override {
    seen.assign(calls.begin(), calls.end());
    if (!issues.empty()) return issues;
    std::vector<ProjectCallIssue> undefined;
    for (std::size_t call = 0; call < calls.size(); ++call) {
      const bool defined = std::any_of(functions.begin(), functions.end(), [&](const auto& f) {
        return f.name.text == calls[call].function;
      });
      if (!defined) undefined.push_back({ProjectCallIssueKind::FunctionNotDefined, call, 0});
    }
    if (!undefined.empty()) return undefined;
    std::vector<BoundProjectCall> bound;
    for (const ProjectCallSite& call : calls) bound.push_back({call.node, 0});
    return bound;
  }
};

std::string cause_text(const FunctionFindingCause& cause) {
  using namespace function_finding_cause;
  if (std::holds_alternative<UnknownFunction>(cause)) return "UnknownFunction";
  if (std::holds_alternative<NoProject>(cause)) return "NoProject";
  if (const auto* missing = std::get_if<MissingImplementation>(&cause)) {
    return missing->language == FunctionLanguage::R ? "MissingImplementation(r)"
                                                    : "MissingImplementation(python)";
  }
  if (const auto* reference = std::get_if<UnknownReference>(&cause)) {
    return "UnknownReference(" + reference->name + ")";
  }
  if (std::holds_alternative<UnknownArgument>(cause)) return "UnknownArgument";
  if (std::holds_alternative<DuplicateArgument>(cause)) return "DuplicateArgument";
  if (std::holds_alternative<MissingRequiredArgument>(cause)) return "MissingRequiredArgument";
  if (std::holds_alternative<ArgumentType>(cause)) return "ArgumentType";
  if (const auto* scalar = std::get_if<Scalar>(&cause)) {
    static constexpr const char* kWords[] = {"invalid_shape", "integer_range", "invalid_date",
                                             "invalid_datetime"};
    return std::string("Scalar(") + kWords[static_cast<int>(scalar->kind)] +
           (scalar->value ? " " + *scalar->value : std::string()) + ")";
  }
  return "RowPhase";
}

// 'UnknownFunction f at columns[0].derivation.name' and so on, one a line.
std::string findings_text(const std::expected<binder::ProjectCallCheck, PlanError>& result) {
  if (!result) return "internal";
  const auto* findings = std::get_if<std::vector<FunctionFinding>>(&*result);
  if (findings == nullptr) {
    return "bound " + std::to_string(std::get<binder::CheckedProjectCalls>(*result).calls.size());
  }
  std::string text;
  for (const FunctionFinding& finding : *findings) {
    if (!text.empty()) text += "\n";
    text += cause_text(finding.cause) + " " + finding.function +
            (finding.argument ? "(" + *finding.argument + ")" : std::string()) + " at " +
            finding.path;
  }
  return text;
}

const std::string kCall0 = "columns.C0.derivation.function";
const std::string kCall1 = "columns.C1.derivation.function";

TEST(ProjectCallChecks, CallsAndLiterals) {
  struct Case {
    const char* name;
    std::vector<std::string> derivations;
    bool no_project = false;
    std::string expected;
  };
  const Case cases[] = {
      {"an undefined function", {"{function: {name: g, args: {}}}"}, false,
       "UnknownFunction g at " + kCall0 + ".name"},
      {"an undefined function without a project", {"{function: {name: g, args: {}}}"}, true,
       "NoProject g at " + kCall0 + ".name"},
      {"an integer beyond 64 bits",
       {"{function: {name: f, args: {x: 9223372036854775808}}}"}, false,
       "Scalar(integer_range 9223372036854775808) f(x) at " + kCall0 + ".args.x"},
      {"the smallest integer converts",
       {"{function: {name: f, args: {x: -9223372036854775808}}}"}, false, "bound 1"},
      {"a variable and literals convert",
       {"{function: {name: f, args: {x: AGE, y: true, z: null, w: 1.5}}}"}, false, "bound 1"},
      {"the 30th of February",
       {"{function: {name: f, args: {x: \"DATE '2021-02-30'\"}}}"}, false,
       "Scalar(invalid_date 2021-02-30) f(x) at " + kCall0 + ".args.x"},
      {"a datetime without seconds converts",
       {"{function: {name: f, args: {x: \"DATETIME '2021-02-03T04:05'\"}}}"}, false, "bound 1"},
      {"a list is no scalar", {"{function: {name: f, args: {x: [1]}}}"}, false,
       "Scalar(invalid_shape) f(x) at " + kCall0 + ".args.x"},
      {"a call beside other keys", {"{function: {name: f, args: {}, extra: 1}}"}, false,
       "Scalar(invalid_shape) f at " + kCall0},
      {"the unknown function comes before the literal",
       {"{function: {name: g, args: {x: [1]}}}"}, false,
       "UnknownFunction g at " + kCall0 + ".name\nScalar(invalid_shape) g(x) at " + kCall0 +
           ".args.x"},
  };
  const std::vector<FunctionDefinition> definitions = {
      function_named("f", {HostLanguage::Python, HostLanguage::R})};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Specification specification = with_columns(c.derivations);
    FakeProjectCallBinder binder;
    const binder::ProjectFunctions functions{definitions, HostLanguage::R, c.no_project};
    EXPECT_EQ(findings_text(binder::check_project_function_calls(specification, functions, binder)),
              c.expected);
  }
}

TEST(ProjectCallChecks, AFunctionWithoutTheHostLanguagesImplementationIsNotBound) {
  const Specification specification = with_columns({"{function: {name: f, args: {x: AGE}}}"});
  const std::vector<FunctionDefinition> definitions = {function_named("f", {HostLanguage::Python})};
  FakeProjectCallBinder binder;
  binder.issues = {{ProjectCallIssueKind::UnknownArgument, 0, 0}};
  EXPECT_EQ(findings_text(binder::check_project_function_calls(
                specification, {definitions, HostLanguage::R, false}, binder)),
            "MissingImplementation(r) f at " + kCall0 + ".name");
  EXPECT_TRUE(binder.seen.empty());
  // No language selected: the implementation is not asked for.
  EXPECT_EQ(findings_text(binder::check_project_function_calls(
                specification, {definitions, std::nullopt, false}, binder)),
            "UnknownArgument f(x) at " + kCall0 + ".args.x");
}

TEST(ProjectCallChecks, BinderIssuesComeInCallOrder) {
  // The second call fails on its own; the first only when bound, which
  // happens after every call was examined.
  const Specification specification =
      with_columns({"{function: {name: f, args: {x: AGE, y: 1}}}",
                    "{function: {name: f, args: {x: [1]}}}",
                    "{function: {name: f, args: {x: BMI}}}"});
  const std::vector<FunctionDefinition> definitions = {
      function_named("f", {HostLanguage::R}, {"x", "need"})};
  FakeProjectCallBinder binder;
  binder.issues = {
      {ProjectCallIssueKind::UnresolvedVariable, 1, 0},
      {ProjectCallIssueKind::UnknownArgument, 0, 1},
      {ProjectCallIssueKind::MissingRequiredArgument, 0, 1},
      {ProjectCallIssueKind::WrongArgumentType, 0, 0, ValueType::Int, ValueType::Str},
  };
  EXPECT_EQ(findings_text(binder::check_project_function_calls(
                specification, {definitions, HostLanguage::R, false}, binder)),
            "UnknownArgument f(y) at " + kCall0 + ".args.y\n" +
                "MissingRequiredArgument f(need) at " + kCall0 + ".args\n" +
                "ArgumentType f(x) at " + kCall0 + ".args.x\n" +
                "Scalar(invalid_shape) f(x) at " + kCall1 + ".args.x\n" +
                "UnknownReference(BMI) f(x) at columns.C2.derivation.function.args.x");
  ASSERT_EQ(binder.seen.size(), 2u);
  EXPECT_EQ(binder.seen[1].call_index, 2u);
}

TEST(ProjectCallChecks, BinderAnswersThatNameNothingAreInternal) {
  const Specification specification = with_columns({"{function: {name: f, args: {x: 1}}}"});
  const std::vector<FunctionDefinition> definitions = {function_named("f", {HostLanguage::R})};
  const ProjectCallIssue beyond_calls{ProjectCallIssueKind::UnknownArgument, 1, 0};
  const ProjectCallIssue not_a_variable{ProjectCallIssueKind::UnresolvedVariable, 0, 0};
  for (const ProjectCallIssue& issue : {beyond_calls, not_a_variable}) {
    FakeProjectCallBinder binder;
    binder.issues = {issue};
    EXPECT_EQ(findings_text(binder::check_project_function_calls(
                  specification, {definitions, HostLanguage::R, false}, binder)),
              "internal");
  }
}

TEST(ProjectCallChecks, DuplicateFunctionNames) {
  const std::vector<FunctionDefinition> definitions = {
      function_named("f", {HostLanguage::R}), function_named("g", {HostLanguage::R}),
      function_named("f", {HostLanguage::R}), function_named("F", {HostLanguage::R})};
  // The project refuses the later of two functions named alike (case counts).
  EXPECT_EQ(duplicate_function_positions(definitions), (std::vector<std::size_t>{2}));
  // A project that let them through makes the call check an internal failure.
  const Specification specification = with_columns({"{function: {name: g, args: {}}}"});
  FakeProjectCallBinder binder;
  EXPECT_EQ(findings_text(binder::check_project_function_calls(
                specification, {definitions, HostLanguage::R, false}, binder)),
            "internal");
}

TEST(ProjectCallChecks, BoundCallsAreLookedUpByNode) {
  const Specification specification =
      with_columns({"{function: {name: f, args: {}}}", "{str_length: {source: A}}", "{function: {name: f, args: {}}}"});
  const std::vector<FunctionDefinition> definitions = {function_named("f", {HostLanguage::R})};
  FakeProjectCallBinder binder;
  auto result = binder::check_project_function_calls(specification,
                                                     {definitions, HostLanguage::R, false}, binder);
  ASSERT_TRUE(result.has_value());
  const auto& checked = std::get<binder::CheckedProjectCalls>(*result);
  ASSERT_EQ(checked.calls_by_node.size(), 2u);
  EXPECT_LT(checked.calls_by_node[0].first, checked.calls_by_node[1].first);
  EXPECT_EQ(checked.functions_by_node[1].second, 0u);
}

}  // namespace
}  // namespace quelt
