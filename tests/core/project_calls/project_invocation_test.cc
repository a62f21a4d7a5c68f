#include "core/project_calls/project_invocation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/function_definition/function_definition.h"

namespace quelt {
namespace {

FunctionParameter parameter(std::string name, ValueKind type, std::optional<OwnedCell> default_value = std::nullopt,
                            bool accepts_missing = false) {
  FunctionParameter declared;
  declared.name.text = std::move(name);
  declared.type = type;
  declared.default_value = std::move(default_value);
  declared.accepts_missing = accepts_missing;
  return declared;
}

// Records what it was handed and answers `answer`.
class RecordingHost final : public ProjectFunctionHost {
 public:
  std::expected<OwnedCell, HostCallFailure> answer = OwnedCell(std::int64_t{7});
  std::vector<std::vector<std::pair<std::string, OwnedCell>>> calls;

  std::expected<OwnedCell, HostCallFailure> call_function(
      std::uint64_t reference, std::span<const HostCallArgument> arguments) override {
    EXPECT_EQ(reference, 42u);
    auto& call = calls.emplace_back();
    for (const HostCallArgument& argument : arguments) {
      call.emplace_back(std::string(argument.parameter), own_cell(argument.value));
    }
    return answer;
  }
};

// scale(dose: float, unit: str = "mg", note: str accepting missing = missing)
// -> int, which may not return missing.
FunctionDefinition scale() {
  FunctionDefinition function;
  function.name.text = "scale";
  function.parameters = {parameter("dose", ValueKind::Float),
                         parameter("unit", ValueKind::Str, OwnedCell(std::string("mg"))),
                         parameter("note", ValueKind::Str, OwnedCell(Missing{}), true)};
  function.returns = ColumnType::Int;
  return function;
}

using Arguments = std::vector<std::pair<std::string, OwnedCell>>;

TEST(ProjectInvocation, ArgumentsMatchTheDeclaredParameters) {
  const FunctionDefinition function = scale();
  struct Case {
    const char* what;
    Arguments arguments;
    std::optional<InvocationCause> cause;  // none: the host is called
    bool host_called;
  };
  const std::vector<Case> cases{
      {"unknown names fail first, sorted, even with a required parameter absent",
       {{"zeta", 1.0}, {"alpha", 1.0}, {"zeta", 2.0}},
       invocation_cause::UnknownArguments{{"alpha", "zeta"}},
       false},
      {"a parameter without a default must be given", {{"unit", std::string("g")}},
       invocation_cause::MissingRequired{"dose"}, false},
      {"an int is not a float", {{"dose", std::int64_t{2}}},
       invocation_cause::ArgumentType{ValueKind::Float, ValueKind::Int, "dose"}, false},
      {"a missing argument answers missing at once, hiding a later wrong kind",
       {{"dose", Missing{}}, {"unit", std::int64_t{3}}},
       std::nullopt,
       false},
      {"the later of two values counts", {{"dose", Missing{}}, {"dose", 2.5}}, std::nullopt, true},
  };
  for (const Case& entry : cases) {
    RecordingHost host;
    const auto result = invoke_project_function(function, "scale(dose)", entry.arguments, 42, host);
    EXPECT_EQ(host.calls.size(), entry.host_called ? 1u : 0u) << entry.what;
    if (entry.cause) {
      ASSERT_FALSE(result.has_value()) << entry.what;
      EXPECT_EQ(result.error(), (ProjectCallFailure{"scale", "scale(dose)", *entry.cause})) << entry.what;
    } else {
      ASSERT_TRUE(result.has_value()) << entry.what;
      EXPECT_EQ(*result, entry.host_called ? OwnedCell(std::int64_t{7}) : OwnedCell(Missing{})) << entry.what;
    }
  }

  // Defaults fill what is left out; missing goes to a parameter that accepts it.
  RecordingHost host;
  ASSERT_TRUE(invoke_project_function(function, "scale(dose)", Arguments{{"dose", 2.5}}, 42, host).has_value());
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0], (Arguments{{"dose", 2.5}, {"unit", std::string("mg")}, {"note", Missing{}}}));
}

TEST(ProjectInvocation, ReturnedValuesAreChecked) {
  struct Case {
    const char* what;
    std::expected<OwnedCell, HostCallFailure> answer;
    bool may_return_missing;
    std::expected<OwnedCell, InvocationCause> result;
  };
  const std::vector<Case> cases{
      {"the declared kind", OwnedCell(std::int64_t{7}), false, OwnedCell(std::int64_t{7})},
      {"a float for an int", OwnedCell(7.0), false,
       std::unexpected(invocation_cause::ReturnType{ValueKind::Float, ColumnType::Int})},
      {"a Boolean whatever the type", OwnedCell(true), false, std::unexpected(invocation_cause::ReturnedBoolean{})},
      {"an allowed missing", OwnedCell(Missing{}), true, OwnedCell(Missing{})},
      {"an undeclared missing", OwnedCell(Missing{}), false,
       std::unexpected(invocation_cause::UndeclaredMissing{})},
      {"the host raised", std::unexpected(HostCallFailure{HostCallFailureKind::Raised, "boom"}), false,
       std::unexpected(invocation_cause::HostRaised{"boom"})},
      {"the host could not convert", std::unexpected(HostCallFailure{HostCallFailureKind::Unconvertible, "list"}),
       false, std::unexpected(invocation_cause::HostUnconvertible{"list"})},
  };
  for (const Case& entry : cases) {
    FunctionDefinition function = scale();
    function.may_return_missing = entry.may_return_missing;
    RecordingHost host;
    host.answer = entry.answer;
    const auto result = invoke_project_function(function, "scale(dose)", Arguments{{"dose", 1.0}}, 42, host);
    if (entry.result) {
      ASSERT_TRUE(result.has_value()) << entry.what;
      EXPECT_EQ(*result, *entry.result) << entry.what;
    } else {
      ASSERT_FALSE(result.has_value()) << entry.what;
      EXPECT_EQ(result.error().cause, entry.result.error()) << entry.what;
    }
  }
}

}  // namespace
}  // namespace quelt
