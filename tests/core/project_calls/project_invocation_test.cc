/*
 * Drives invoke_project_function with a scripted host, to see what is settled before the host runs
 * and how its answer is judged afterwards. RecordingHost logs the arguments that reach the host
 * and returns a preset answer. The first test varies the arguments and checks whether the host was
 * called at all; the second keeps the arguments fixed and varies the answer.
 */
#include "core/project_calls/project_invocation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/project_calls/project_call_binder.h"
#include "support/fake_host_port.h"

namespace quelt {
namespace {

using testing::ScriptedHost;

SignatureParameter parameter(std::string name, ValueKind type,
                             std::optional<OwnedCell> default_value = std::nullopt,
                             bool accepts_missing = false) {
  SignatureParameter declared;
  // `name` is copied here and moved on the next line; the other order would copy from a string
  // already moved from.
  declared.name = name;
  declared.implementation_name = std::move(name);
  declared.type = type;
  declared.default_value = std::move(default_value);
  declared.accepts_missing = accepts_missing;
  return declared;
}

// scale(dose: float, unit: str = "mg", note: str accepting missing = missing)
// -> int, which may not return missing.
FunctionSignature scale() {
  FunctionSignature signature;
  signature.name = "scale";
  signature.callable = "pkg::scale";
  signature.params = {parameter("dose", ValueKind::Float),
                      parameter("unit", ValueKind::Str, OwnedCell(std::string("mg"))),
                      parameter("note", ValueKind::Str, OwnedCell(Missing{}), true)};
  signature.returns = ColumnType::Int;
  return signature;
}

using Arguments = std::vector<std::pair<std::string, OwnedCell>>;

// Records the arguments of each invocation and answers `answer`.
struct RecordingHost {
  ScriptedHost host;
  HostInvocation answer = OwnedCell(std::int64_t{7});
  std::vector<Arguments> calls;

  RecordingHost() {
    host.answer = [this](HostBinding binding, std::span<const HostArgument> arguments) {
      // The host must receive the same binding that call() puts in the context.
      EXPECT_EQ(binding, (HostBinding{42, 0}));
      Arguments& call = calls.emplace_back();
      for (const HostArgument& argument : arguments) {
        // Owned copies are kept because the log is read after the invocation has ended.
        call.emplace_back(std::string(argument.parameter), own_cell(argument.value));
      }
      return answer;
    };
  }

  // The arguments must come sorted by name, each once.
  std::expected<OwnedCell, ProjectCallFailure> call(const FunctionSignature& signature,
                                                    const Arguments& arguments) {
    std::vector<NamedCallArgument> named;
    // The loop goes by reference so that the borrowed cells refer to the caller's `arguments`,
    // which live through the invocation. A copy made in each round would be gone before it.
    for (const auto& [name, value] : arguments) named.push_back({name, borrow_cell(value)});
    ProjectCallContext context{HostContext{&host, nullptr}, HostBinding{42, 0}};
    return invoke_project_function(signature, named, context);
  }
};

TEST(ProjectInvocation, ArgumentsMatchTheDeclaredParameters) {
  const FunctionSignature function = scale();
  struct Case {
    const char* what;
    Arguments arguments;
    std::optional<InvocationCause> cause;  // none: the call answers
    bool host_called;
  };
  // The rows fix the order of the checks. In the first, `dose` is absent too, yet only the unknown
  // names are reported. In the last, the missing `dose` ends the call before the int given for
  // `unit` is looked at.
  const std::vector<Case> cases{
      {"unknown names fail first, sorted, even with a required parameter absent",
       {{"alpha", 1.0}, {"zeta", 1.0}},
       invocation_cause::UnknownArguments{{"alpha", "zeta"}},
       false},
      {"a parameter without a default must be given",
       {{"unit", std::string("g")}},
       invocation_cause::MissingRequired{"dose"},
       false},
      {"an int is not a float",
       {{"dose", std::int64_t{2}}},
       invocation_cause::ArgumentType{ValueKind::Float, ValueKind::Int, "dose"},
       false},
      {"a missing argument answers missing at once, hiding a later wrong kind",
       {{"dose", Missing{}}, {"unit", std::int64_t{3}}},
       std::nullopt,
       false},
  };
  for (const Case& entry : cases) {
    // A new recorder per row, so the count of calls starts from zero.
    RecordingHost recording;
    const auto result = recording.call(function, entry.arguments);
    EXPECT_EQ(recording.calls.size(), entry.host_called ? 1u : 0u) << entry.what;
    if (entry.cause) {
      ASSERT_FALSE(result.has_value()) << entry.what;
      EXPECT_EQ(result.error(), (ProjectCallFailure{"scale", "pkg::scale", *entry.cause}))
          << entry.what;
    } else {
      ASSERT_TRUE(result.has_value()) << entry.what;
      // The host's preset answer is 7, so a missing result shows that the answer did not come from
      // it.
      EXPECT_EQ(*result, OwnedCell(Missing{})) << entry.what;
    }
  }

  // Defaults fill what is left out; missing goes to a parameter that accepts it.
  RecordingHost recording;
  ASSERT_TRUE(recording.call(function, Arguments{{"dose", 2.5}}).has_value());
  ASSERT_EQ(recording.calls.size(), 1u);
  // The host gets its arguments in the order of declaration: `note` comes last, though it would
  // sort before `unit`.
  EXPECT_EQ(recording.calls[0],
            (Arguments{{"dose", 2.5}, {"unit", std::string("mg")}, {"note", Missing{}}}));
}

TEST(ProjectInvocation, ReturnedValuesAreChecked) {
  const HostFailureRef boom = testing::raised_failure("boom");
  const HostFailureRef list = testing::raised_failure("list");
  struct Case {
    const char* what;
    HostInvocation answer;
    bool may_return_missing;
    std::expected<OwnedCell, InvocationCause> result;
  };
  // Infinity is turned into missing before kinds are compared: 7.0 is refused as a float for an
  // int, but 1.0 / 0.0 passes where missing is allowed. A Boolean has a cause of its own instead
  // of the general type mismatch.
  const std::vector<Case> cases{
      {"the declared kind", OwnedCell(std::int64_t{7}), false, OwnedCell(std::int64_t{7})},
      {"a float for an int", OwnedCell(7.0), false,
       std::unexpected(invocation_cause::ReturnType{ValueKind::Float, ColumnType::Int})},
      {"a Boolean whatever the type", OwnedCell(true), false,
       std::unexpected(invocation_cause::ReturnedBoolean{})},
      {"an allowed missing", OwnedCell(Missing{}), true, OwnedCell(Missing{})},
      {"an undeclared missing", OwnedCell(Missing{}), false,
       std::unexpected(invocation_cause::UndeclaredMissing{})},
      {"an infinite float is missing", OwnedCell(1.0 / 0.0), true, OwnedCell(Missing{})},
      {"the host raised", boom, false, std::unexpected(invocation_cause::HostRaised{boom})},
      {"the host could not convert", HostResultRefused{list}, false,
       std::unexpected(invocation_cause::HostUnconvertible{list})},
  };
  for (const Case& entry : cases) {
    FunctionSignature function = scale();
    function.may_return_missing = entry.may_return_missing;
    RecordingHost recording;
    recording.answer = entry.answer;
    // `dose` is the one parameter without a default, so giving it alone is enough to reach the
    // host.
    const auto result = recording.call(function, Arguments{{"dose", 1.0}});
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
