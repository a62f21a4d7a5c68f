/*
 * Checks calls to project functions at three levels: the arguments of one call, the binding of a
 * list of calls to a list of functions, and the soundness of one function's declaration. The
 * helpers build declarations and arguments, and the binding tests pass them with options for
 * counted calls, waived calls, language and scope. The options refer to vectors and a scope held
 * by the test, so those must outlive the bind call. A binding yields used functions, signatures
 * and resolved calls, or else one failure, which may carry a list of findings.
 */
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
  // `required` and the default are set independently, so a test can declare an optional parameter
  // whose default has the wrong type.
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
// A variable holds only the name it reads, so its type can come from nowhere but a scope. A
// literal brings its value, and with it its type.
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
    // The number is the index of the argument at fault. A parameter left out has no argument to
    // point at: in the row that gives only `unit`, `dose` is parameter 0 and the issue says 0.
    std::vector<std::pair<Kind, std::size_t>> issues;
  };
  const FunctionDefinition bare = function("bare");
  // One argument can raise two issues, the repeat before the unknown name. With `dose`, `rate`,
  // `rate`, argument 1 is unknown, and argument 2 is first a duplicate and then unknown.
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
      // The call index is passed in as 4 and must come back in each issue, since the check itself
      // sees a single call.
      EXPECT_EQ(issue.call, 4u);
      issues.emplace_back(issue.kind, issue.position);
    }
    EXPECT_EQ(issues, c.issues);
  }
  // The table compares only kind and position, so the two types of a mismatch are checked here.
  const std::vector<ProjectCallIssue> mismatch =
      check_call_arguments(scale, 0, std::vector{literal("dose", OwnedCell{std::int64_t{1}})});
  // An assertion that stops the test, because the next lines index the first element.
  ASSERT_EQ(mismatch.size(), 1u);
  EXPECT_EQ(mismatch[0].expected, ValueType::Float);
  EXPECT_EQ(mismatch[0].actual, ValueType::Int);
}

// Flattens the findings of a failed binding into pairs that compare easily. A success and a
// failure of another kind both give an empty list, so a caller must also test whether the binding
// has a value.
std::vector<std::pair<ProjectCallIssueKind, std::size_t>> finding_list(
    const std::expected<ProjectCallBinding, ProjectCallsFailure>& binding) {
  std::vector<std::pair<ProjectCallIssueKind, std::size_t>> listed;
  if (binding) return listed;
  const auto* findings = std::get_if<project_calls_failure::CallFindings>(&binding.error());
  if (findings == nullptr) return listed;
  for (const ProjectCallIssue& issue : findings->findings) {
    // Packs call and position into one number: call 1, position 0 becomes 100. The two stay apart
    // as long as positions are below 100.
    listed.emplace_back(issue.kind, issue.call * 100 + issue.position);
  }
  return listed;
}

TEST(BindProjectFunctionCalls, SlotsFollowFunctionOrderAndUncountedCallsKeepTheirPosition) {
  FunctionDefinition g = function("g", {parameter("x", ValueKind::Int, true)});
  // Only g has an R implementation. With the language set to R, its signature gets the callable
  // "pkg::g", while f, which has none, keeps an empty one.
  g.implementations.push_back(ImplementationEntry{"pkg::g", kSpecPathRoot, {}, HostLanguage::R});
  const std::vector<FunctionDefinition> functions = {function("f"), g, function("h")};
  const std::vector<ProjectCallSite> calls = {
      {"c0", 10, 0, "g", {literal("x", OwnedCell{std::int64_t{2}})}},
      {"c1", 11, 1, "f", {}},
      {"c2", 12, 2, "g", {variable("x", "N")}},
      {"c3", 13, 3, "h", {}},
  };
  // One flag per call, in call order; the last marks c3, the only call to h, as uncounted.
  const std::vector<std::uint8_t> counted = {1, 1, 1, 0};
  ProjectCallOptions options;
  options.counted = std::span<const std::uint8_t>(counted);
  options.language = HostLanguage::R;
  const auto binding = bind_project_function_calls(functions, calls, options);
  ASSERT_TRUE(binding.has_value());
  // f and g are used (slots 0 and 1, by function position, not first call);
  // h, called only uncounted, gets no signature and keeps its position.
  EXPECT_EQ(binding->used, (std::vector<std::size_t>{0, 1}));
  ASSERT_EQ(binding->signatures.size(), 2u);
  EXPECT_EQ(binding->signatures[1].callable, "pkg::g");
  EXPECT_EQ(binding->signatures[0].callable, "");
  // The middle number is a slot in the signatures for a counted call and a function position for
  // an uncounted one. For h it is 2, past the end of the two signatures, so the flag must be
  // looked at before the number is used as an index. The last number repeats the one given with
  // the call site.
  EXPECT_EQ(binding->calls, (std::vector<ResolvedProjectCall>{
                                {true, 1, 10}, {true, 0, 11}, {true, 1, 12}, {false, 2, 13}}));

  // Without calls there is nothing to prepare, and default options are enough to bind.
  EXPECT_TRUE(bind_project_function_calls(functions, {}).has_value());
}

TEST(BindProjectFunctionCalls, FindingsCallByCall) {
  const std::vector<FunctionDefinition> functions = {
      function("f"), function("g", {parameter("x", ValueKind::Int, true)})};
  // N is a float while g takes an int, which gives the mismatch row its finding. S does have a
  // type, but it is passed to `y`, which g does not declare, so the only finding there is the
  // unknown argument.
  const ProjectCallScope scope = {{"N", ValueKind::Float}, {"S", ValueKind::Str}};
  using Kind = ProjectCallIssueKind;
  struct Case {
    const char* what;
    std::vector<ProjectCallSite> calls;
    // One flag per call. The N row appears twice, with flag 1 and flag 0, and only the second
    // reports the wrong type.
    std::vector<std::uint8_t> waived;
    std::vector<std::pair<Kind, std::size_t>> findings;  // call * 100 + position
  };
  const Case cases[] = {
      {"an undefined function is its call's only finding",
       {{"c0", 10, 0, "u", {literal("x", OwnedCell{std::string("a")})}}, {"c1", 11, 1, "g", {}}},
       {0, 0},
       {{Kind::FunctionNotDefined, 0}, {Kind::MissingRequiredArgument, 100}}},
      {"an unknown reference, then the call's argument findings",
       {{"c0", 10, 0, "g", {variable("x", "Q"), variable("y", "S")}}},
       {0},
       {{Kind::UnresolvedVariable, 0}, {Kind::UnknownArgument, 1}}},
      {"a waived call types no reference",
       {{"c0", 10, 0, "g", {variable("x", "N")}}},
       {1},
       {}},
      {"a reference is typed by the scope, without widening",
       {{"c0", 10, 0, "g", {variable("x", "N")}}},
       {0},
       {{Kind::WrongArgumentType, 0}}},
      {"a dotted reference is never unknown here",
       {{"c0", 10, 0, "g", {variable("x", "AE.AESEQ")}}},
       {0},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProjectCallOptions options;
    options.scope = &scope;
    options.waived = std::span<const std::uint8_t>(c.waived);
    const auto binding = bind_project_function_calls(functions, c.calls, options);
    // Needed beside the list comparison, since an empty list alone does not prove that the binding
    // succeeded.
    EXPECT_EQ(binding.has_value(), c.findings.empty());
    EXPECT_EQ(finding_list(binding), c.findings);
  }
}

TEST(BindProjectFunctionCalls, FailuresOfTheWholeBinding) {
  // h cannot be prepared: its optional parameter's default is of another type.
  const std::vector<FunctionDefinition> functions = {
      function("f"),
      function("h", {parameter("x", ValueKind::Int, false, OwnedCell{std::string("a")})})};
  const std::vector<ProjectCallSite> calls = {{"c0", 10, 0, "f", {}}, {"c1", 11, 1, "h", {}}};
  EXPECT_EQ(bind_project_function_calls(functions, calls).error(),
            ProjectCallsFailure(project_calls_failure::Signature{}));
  // A function whose calls are all uncounted is not prepared, and still binds.
  const std::vector<std::uint8_t> counted = {1, 0};
  ProjectCallOptions options;
  options.counted = std::span<const std::uint8_t>(counted);
  EXPECT_TRUE(bind_project_function_calls(functions, calls, options).has_value());
  // One flag for two calls: the lengths must agree, or the whole binding is refused.
  const std::vector<std::uint8_t> short_flags = {1};
  options.counted = std::span<const std::uint8_t>(short_flags);
  EXPECT_EQ(bind_project_function_calls(functions, calls, options).error(),
            ProjectCallsFailure(project_calls_failure::FlagCount{}));
  // The failure names the later occurrence, position 2, and not the first at 0. It is reported
  // even though no call is given.
  const std::vector<FunctionDefinition> twice = {function("f"), function("g"), function("f")};
  EXPECT_EQ(bind_project_function_calls(twice, {}).error(),
            ProjectCallsFailure(project_calls_failure::DuplicateFunctions{{2}}));
}

// The second number of a fault is the index of the parameter concerned: when `a` is declared
// twice, the repeat at index 1 is blamed. Both unfit defaults share the same first number.
TEST(CheckFunctionSignature, Faults) {
  struct Case {
    const char* what;
    FunctionDefinition definition;
    std::optional<FunctionSignatureFault> fault;
  };
  FunctionParameter accepts = parameter("m", ValueKind::Str, false, OwnedCell{Missing{}});
  // The flag is what makes the missing default sound; a later row has the same default without it
  // and expects a fault.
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
