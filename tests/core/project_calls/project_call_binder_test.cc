#include "core/project_calls/project_call_binder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/function_definition/function_definition.h"

namespace quelt {
namespace {

FunctionParameter parameter(std::string name, ValueKind type, bool required,
                            std::optional<OwnedCell> default_value = std::nullopt) {
  FunctionParameter declared;
  declared.name.text = std::move(name);
  declared.type = type;
  declared.required = required;
  declared.default_value = std::move(default_value);
  return declared;
}

FunctionDefinition function(std::string name, std::vector<FunctionParameter> parameters = {}) {
  FunctionDefinition definition;
  definition.name.text = std::move(name);
  definition.parameters = std::move(parameters);
  return definition;
}

ProjectCallArgument literal(std::string name, OwnedCell value) {
  return ProjectCallArgument{std::move(name), "", std::move(value)};
}
ProjectCallArgument variable(std::string name, std::string reads) {
  return ProjectCallArgument{std::move(name), "", ProjectCallVariable{std::move(reads)}};
}

TEST(CheckCallArguments, IssuesInArgumentThenParameterOrder) {
  // dose: float, required; unit: str with a default.
  const FunctionDefinition scale =
      function("scale", {parameter("dose", ValueKind::Float, true),
                         parameter("unit", ValueKind::Str, false, OwnedCell{std::string("mg")})});
  using Kind = ProjectCallIssueKind;
  struct Case {
    const char* what;
    const FunctionDefinition* declaration;
    std::vector<ProjectCallArgument> arguments;
    std::vector<std::pair<Kind, std::size_t>> issues;
  };
  const FunctionDefinition bare = function("bare");
  const Case cases[] = {
      {"fitting literals",
       &scale,
       {literal("dose", OwnedCell{1.5}), literal("unit", OwnedCell{std::string("g")})},
       {}},
      {"a reference is not typed here", &scale, {variable("dose", "AVAL")}, {}},
      {"a missing literal has no type", &scale, {literal("dose", OwnedCell{Missing{}})}, {}},
      {"no widening from int to float",
       &scale,
       {literal("dose", OwnedCell{std::int64_t{1}})},
       {{Kind::WrongArgumentType, 0}}},
      {"a repeated unknown name is reported twice",
       &scale,
       {variable("dose", "A"), variable("rate", "B"), variable("rate", "C")},
       {{Kind::UnknownArgument, 1}, {Kind::DuplicateArgument, 2}, {Kind::UnknownArgument, 2}}},
      {"a required parameter left out",
       &scale,
       {variable("unit", "U")},
       {{Kind::MissingRequiredArgument, 0}}},
      {"a function without parameters",
       &bare,
       {variable("x", "X"), variable("x", "Y")},
       {{Kind::UnknownArgument, 0}, {Kind::DuplicateArgument, 1}, {Kind::UnknownArgument, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<Kind, std::size_t>> issues;
    for (const ProjectCallIssue& issue : check_call_arguments(*c.declaration, 4, c.arguments)) {
      EXPECT_EQ(issue.call, 4u);
      issues.emplace_back(issue.kind, issue.position);
    }
    EXPECT_EQ(issues, c.issues);
  }
  const std::vector<ProjectCallIssue> mismatch =
      check_call_arguments(scale, 0, std::vector{literal("dose", OwnedCell{std::int64_t{1}})});
  ASSERT_EQ(mismatch.size(), 1u);
  EXPECT_EQ(mismatch[0].expected, ValueType::Float);
  EXPECT_EQ(mismatch[0].actual, ValueType::Int);
}

TEST(BindProjectFunctionCalls, BindsByNameAndReportsCallByCall) {
  const std::vector<FunctionDefinition> functions = {
      function("f"), function("g", {parameter("x", ValueKind::Int, true)})};
  const std::vector<ProjectCallSite> calls = {
      {"c0", 10, 0, "g", {literal("x", OwnedCell{std::int64_t{2}})}},
      {"c1", 11, 1, "f", {}},
  };
  EXPECT_EQ(std::get<std::vector<BoundProjectCall>>(bind_project_function_calls(functions, calls)),
            (std::vector<BoundProjectCall>{{10, 1}, {11, 0}}));

  // An undefined function is its call's only issue, even with wrong arguments.
  const std::vector<ProjectCallSite> wrong = {
      {"c0", 10, 0, "h", {literal("x", OwnedCell{std::string("a")})}},
      {"c1", 11, 1, "g", {}},
  };
  const std::vector<ProjectCallIssue> issues =
      std::get<std::vector<ProjectCallIssue>>(bind_project_function_calls(functions, wrong));
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].kind, ProjectCallIssueKind::FunctionNotDefined);
  EXPECT_EQ(issues[1], (ProjectCallIssue{ProjectCallIssueKind::MissingRequiredArgument, 1, 0}));
}

TEST(BindProjectFunctionCalls, FailuresOfTheWholeBinding) {
  // h cannot be prepared: its optional parameter's default is of another type.
  const std::vector<FunctionDefinition> functions = {
      function("f"),
      function("h", {parameter("x", ValueKind::Int, false, OwnedCell{std::string("a")})})};
  const std::vector<ProjectCallSite> calls = {{"c0", 10, 0, "f", {}}, {"c1", 11, 1, "h", {}}};
  const ProjectCallBinding refused = ProjectCallBindingRefused{};
  EXPECT_EQ(bind_project_function_calls(functions, calls), refused);
  // A function whose calls are all unused is not prepared, and still binds.
  const std::vector<std::uint64_t> counts = {2, 0};
  EXPECT_EQ(std::get<std::vector<BoundProjectCall>>(
                bind_project_function_calls(functions, calls, counts)),
            (std::vector<BoundProjectCall>{{10, 0}, {11, 1}}));
  const std::vector<std::uint64_t> short_counts = {1};
  EXPECT_EQ(bind_project_function_calls(functions, calls, short_counts), refused);
  const std::vector<FunctionDefinition> twice = {function("f"), function("f")};
  EXPECT_EQ(bind_project_function_calls(twice, {}), refused);
}

TEST(CheckFunctionSignature, Faults) {
  struct Case {
    const char* what;
    FunctionDefinition definition;
    std::optional<FunctionSignatureFault> fault;
  };
  FunctionParameter accepts = parameter("m", ValueKind::Str, false, OwnedCell{Missing{}});
  accepts.accepts_missing = true;
  const Case cases[] = {
      {"a sound function", function("f", {parameter("a_1", ValueKind::Int, true), accepts}),
       std::nullopt},
      {"an empty name", function(""), FunctionSignatureFault{0, 0}},
      {"a parameter name with a digit first",
       function("f", {parameter("1a", ValueKind::Int, true)}), FunctionSignatureFault{2, 0}},
      {"a parameter named twice",
       function("f", {parameter("a", ValueKind::Int, true), parameter("a", ValueKind::Int, true)}),
       FunctionSignatureFault{3, 1}},
      {"a missing default where missing is not accepted",
       function("f", {parameter("m", ValueKind::Str, false, OwnedCell{Missing{}})}),
       FunctionSignatureFault{6, 0}},
      {"an int default for a float parameter",
       function("f", {parameter("w", ValueKind::Float, false, OwnedCell{std::int64_t{1}})}),
       FunctionSignatureFault{6, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_function_signature(c.definition), c.fault) << c.what;
  }
}

}  // namespace
}  // namespace quelt
