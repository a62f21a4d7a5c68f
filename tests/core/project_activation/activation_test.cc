/*
 * Runs activate_project_functions against a scripted host and checks its result, its observations
 * and the exact list of host calls. The tests fix the order of the stages: the language, lock kind
 * and names are checked without the host, then the lock is verified, then every function is bound,
 * and only then do the test cases run. A failed stage keeps the later ones from starting. The last
 * test also calls an activated function through its table, as a run does.
 */
#include "core/project_activation/activation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/function_definition/function_entries.h"
#include "support/fake_host_port.h"

namespace quelt {
namespace {

using testing::ScriptedHost;

// The arguments are a list of pairs and not a map, because one case gives the same name twice and
// the order of the two values matters.
struct CaseText {
  std::string id;
  std::vector<std::pair<std::string, OwnedCell>> args;
  OwnedCell result;
};

// f(x: type) -> returns, implemented in R as pkg::<name>, with the cases.
ProjectFunctionEntry entry(std::string name, ValueKind type, ColumnType returns,
                           std::vector<CaseText> cases = {}, bool may_return_missing = false,
                           std::int64_t decimals = 4) {
  ProjectFunctionEntry made;
  FunctionDefinition& definition = made.definition;
  definition.name.text = name;
  FunctionParameter x;
  x.name.text = "x";
  x.type = type;
  x.required = true;
  definition.parameters.push_back(x);
  definition.returns = returns;
  definition.may_return_missing = may_return_missing;
  definition.comparison_decimals = decimals;
  // The call text is always "pkg::" followed by the function name, which is why the lock entry in
  // the host log reads f=pkg::f.
  definition.implementations.push_back(
      ImplementationEntry{"pkg::" + name, kSpecPathRoot, {}, HostLanguage::R});
  for (CaseText& text : cases) {
    FunctionTestCase& test_case = definition.tests.emplace_back();
    test_case.id.text = text.id;
    for (auto& [argument, value] : text.args) test_case.args.push_back({argument, value, {}});
    test_case.result = text.result;
  }
  made.language = HostLanguage::R;
  return made;
}

// Records the function call events it is told of.
struct EventLog final : FunctionCallObserver {
  std::vector<std::string> events;
  // The stage is written on entry only; the return event carries success or failure instead.
  void function_call_entered(std::string_view function, HostCallStage stage) override {
    events.push_back("enter " + std::string(function) +
                     (stage == HostCallStage::Activation ? " activation" : " run"));
  }
  void function_call_returned(std::string_view function, HostCallStage,
                              bool succeeded) override {
    events.push_back("return " + std::string(function) + (succeeded ? " ok" : " failed"));
  }
};

// The reason codes of the failed calls of a CasesFailed, and "mismatch" for
// the others, with their positions.
std::vector<std::string> case_failures(
    const std::expected<std::vector<ActivatedFunction>, ActivationFailure>& result) {
  // An empty list is returned for success and also for every failure other than CasesFailed, so a
  // caller has to check the kind of the result separately.
  std::vector<std::string> listed;
  if (result) return listed;
  const auto* failed = std::get_if<activation_failure::CasesFailed>(&result.error());
  if (failed == nullptr) return listed;
  for (const CaseFailure& failure : failed->failures) {
    if (const auto* call = std::get_if<case_failure::CallFailed>(&failure)) {
      // Positions count from zero, function first and case second: "reason 5 at 0.1" is the second
      // case of the first function.
      listed.push_back("reason " + std::to_string(call_failure_reason(call->failure)) + " at " +
                       std::to_string(call->function) + "." + std::to_string(call->case_position));
    } else {
      const auto& mismatch = std::get<case_failure::ResultMismatch>(failure);
      listed.push_back("mismatch at " + std::to_string(mismatch.function) + "." +
                       std::to_string(mismatch.case_position));
    }
  }
  return listed;
}

// Puts the binding outcomes first and the case outcomes after them, each followed by a space, so a
// text that isn't empty ends in one. A case gets "+" if the host was invoked for it and "-" if it
// was settled without the host.
std::string observed_words(const ActivationObservations& observed) {
  std::string words;
  for (const BindingObservation& binding : observed.bindings) {
    words += std::string(binding_outcome_word(binding.outcome)) + " ";
  }
  for (const CaseObservation& observation : observed.cases) {
    words += std::string(case_outcome_word(observation.outcome)) +
             (observation.invoked ? "+" : "-") + " ";
  }
  return words;
}

TEST(ProjectActivation, ScriptedHosts) {
  const HostFailureRef refused = testing::raised_failure("no such function");
  const HostFailureRef interruption = testing::raised_failure("interrupted", true);
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<ProjectFunctionEntry> functions;
    std::vector<std::expected<HostBinding, HostFailureRef>> bindings;
    // Answers x for a float x, x + 1 for an int, and what `answer` says
    // otherwise.
    std::function<HostInvocation(const CellRef&)> answer;
    // The number depends on the order of the alternatives in ActivationFailure, so reordering them
    // changes the expected values. In this table 5 is a refused binding, 6 an interrupted binding,
    // 7 failed cases and 8 an interrupted case.
    std::size_t failure;  // the ActivationFailure's index; 9 for success
    std::vector<std::string> cases;
    std::string observed;
    std::vector<std::string> log;
  };
  // The return type is spelled out so that the owned cell is converted to a HostInvocation, the
  // type the answer has to give.
  const auto echo = [](const CellRef& x) -> HostInvocation { return own_cell(x); };
  // A refused binding doesn't stop the remaining ones: h is still bound after g is refused, but no
  // case of f runs. An interruption stops at once, so g is never bound. For the comparison,
  // 0.12344 and 0.12341 both round to 0.1234 at four decimals and pass, while 1.239 against 1.25
  // fails even at two decimals, as 1.24 against 1.25. In the last case the later value 4 gives 5;
  // had Missing been kept, the host would not have been invoked.
  const std::vector<Case> cases{
      {"a refused second binding with the third bound: no case runs",
       {entry("f", ValueKind::Int, ColumnType::Int,
              {{"a", {{"x", std::int64_t{1}}}, std::int64_t{1}}}),
        entry("g", ValueKind::Int, ColumnType::Int), entry("h", ValueKind::Int, ColumnType::Int)},
       {HostBinding{1, 0}, std::unexpected(refused), HostBinding{3, 0}},
       echo,
       5,
       {},
       "bound rejected bound ",
       {"bind f", "bind g", "bind h"}},
      {"an interrupted first binding stops at once",
       {entry("f", ValueKind::Int, ColumnType::Int), entry("g", ValueKind::Int, ColumnType::Int)},
       {std::unexpected(interruption)},
       echo,
       6,
       {},
       "interrupted ",
       {"bind f"}},
      {"a missing argument short-circuits to missing without the host",
       {entry("f", ValueKind::Float, ColumnType::Float, {{"a", {{"x", Missing{}}}, Missing{}}})},
       {},
       echo,
       9,
       {},
       "bound passed- ",
       {"bind f"}},
      {"an int for a float parameter, a Boolean, an undeclared infinity, in order",
       {entry("f", ValueKind::Float, ColumnType::Float,
              {{"int", {{"x", std::int64_t{1}}}, 1.0},
               {"bool", {{"x", 2.0}}, 1.0},
               {"inf", {{"x", 3.0}}, 1.0}}),
        entry("g", ValueKind::Float, ColumnType::Float, {{"inf", {{"x", 3.0}}, Missing{}}}, true)},
       {},
       [&](const CellRef& x) -> HostInvocation {
         // The value can be read as a double because the int argument is refused before the host
         // is called; that leaves three invocations for four cases. The argument 2.0 brings the
         // Boolean and 3.0 the infinity. The infinity fails for f, but for g, which may return
         // missing, it counts as the expected Missing.
         if (std::get<double>(x) == 2.0) return OwnedCell(true);
         return OwnedCell(infinity);
       },
       7,
       {"reason 2 at 0.0", "reason 5 at 0.1", "reason 6 at 0.2"},
       "bound bound invocation_failed- invocation_failed+ invocation_failed+ passed+ ",
       {"bind f", "bind g", "invoke", "invoke", "invoke"}},
      {"results compare at the comparison decimals",
       {entry("f", ValueKind::Float, ColumnType::Float,
              {{"close", {{"x", 0.12344}}, 0.12341}, {"far", {{"x", 1.239}}, 1.25}}),
        entry("g", ValueKind::Float, ColumnType::Float, {{"far", {{"x", 1.239}}, 1.25}}, false, 2)},
       {},
       echo,
       7,
       {"mismatch at 0.1", "mismatch at 1.0"},
       "bound bound passed+ result_mismatch+ result_mismatch+ ",
       {"bind f", "bind g", "invoke", "invoke", "invoke"}},
      {"an interrupted case ends activation; later cases are not started",
       {entry("f", ValueKind::Int, ColumnType::Int,
              {{"a", {{"x", std::int64_t{1}}}, std::int64_t{2}},
               {"b", {{"x", std::int64_t{2}}}, std::int64_t{3}}})},
       {},
       [&](const CellRef&) -> HostInvocation { return interruption; },
       8,
       {},
       "bound interrupted+ ",
       {"bind f", "invoke"}},
      {"a name given twice keeps its later value",
       {entry("f", ValueKind::Int, ColumnType::Int,
              {{"a", {{"x", Missing{}}, {"x", std::int64_t{4}}}, std::int64_t{5}}})},
       {},
       [](const CellRef& x) -> HostInvocation { return OwnedCell(std::get<std::int64_t>(x) + 1); },
       9,
       {},
       "bound passed+ ",
       {"bind f", "invoke"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHost host;
    // Only the bindings a case lists are scripted. Cases with an empty list still expect "bound",
    // so the host binds by itself when nothing is scripted.
    for (const auto& binding : c.bindings) host.bindings.push_back(binding);
    // Each entry declares the single parameter x, so there is a first argument whenever the host
    // is invoked.
    host.answer = [&](HostBinding, std::span<const HostArgument> arguments) {
      return c.answer(arguments.front().value);
    };
    std::vector<const ProjectFunctionEntry*> functions;
    // The list holds pointers into the case's own functions, which outlive the call. The positions
    // in the reported failures are indexes into this list.
    for (const ProjectFunctionEntry& function : c.functions) functions.push_back(&function);
    ActivationObservations observed;
    observed.lock = LockObservation::Failed;  // emptied by the activation
    const auto result = activate_project_functions(HostLanguage::R, std::nullopt, functions,
                                                   HostContext{&host, nullptr}, &observed);
    // Success is mapped to 9 so that one comparison covers both outcomes, and the index is read
    // only when there is an error.
    EXPECT_EQ(result.has_value() ? 9 : result.error().index(), c.failure);
    EXPECT_EQ(case_failures(result), c.cases);
    EXPECT_EQ(observed_words(observed), c.observed);
    // No lock is passed, so the value set beforehand must have been replaced even in the cases
    // where activation fails.
    EXPECT_EQ(observed.lock, LockObservation::NotAttempted);
    EXPECT_EQ(host.log, c.log);
  }
}

TEST(ProjectActivation, ChecksBeforeTheHostAndTheLock) {
  ProjectFunctionEntry f = entry("f", ValueKind::Int, ColumnType::Int,
                                 {{"a", {{"x", std::int64_t{1}}}, std::int64_t{2}}});
  // Has the same name as f but is a separate entry, so the duplicate is found by name and not by
  // address.
  ProjectFunctionEntry twin = entry("f", ValueKind::Int, ColumnType::Int);
  const std::vector<const ProjectFunctionEntry*> one = {&f};
  const std::vector<const ProjectFunctionEntry*> twice = {&f, &twin};
  // One host serves all the calls up to the check that its log is empty, so a single host call
  // from any of them would show there.
  ScriptedHost host;
  host.answer = [](HostBinding, std::span<const HostArgument> arguments) -> HostInvocation {
    return OwnedCell(std::get<std::int64_t>(arguments.front().value) + 1);
  };
  const HostContext context{&host, nullptr};

  // No functions: nothing to do, even without a host language.
  EXPECT_TRUE(activate_project_functions(std::nullopt, std::nullopt, {}, context)->empty());
  // The function is implemented in R and no host language is given; the failure names the
  // position, the function's language and the absent one.
  EXPECT_EQ(
      activate_project_functions(std::nullopt, std::nullopt, one, context).error(),
      ActivationFailure(activation_failure::LanguageMismatch{0, HostLanguage::R, std::nullopt}));
  // The lock belongs to Python while the host language is R. The mismatch is reported before the
  // lock text is handed to the host.
  const ActivationLock uv{HostLanguage::Python, "version = 1"};
  EXPECT_EQ(activate_project_functions(HostLanguage::R, uv, one, context).error(),
            ActivationFailure(
                activation_failure::LockKindMismatch{HostLanguage::R, HostLanguage::Python}));
  // The position reported is 1, that of the later entry with the name, not that of the first.
  EXPECT_EQ(activate_project_functions(HostLanguage::R, std::nullopt, twice, context).error(),
            ActivationFailure(activation_failure::DuplicateFunction{1}));
  EXPECT_TRUE(host.log.empty());

  // The lock is verified with every function's callable, before binding.
  const ActivationLock renv{HostLanguage::R, "{}"};
  ActivationObservations observed;
  EventLog events;
  // The observer is passed through the context here, unlike in the calls above, so that the events
  // can be compared with the host log.
  const auto activated = activate_project_functions(HostLanguage::R, renv, one,
                                                    HostContext{&host, &events}, &observed);
  ASSERT_TRUE(activated.has_value());
  EXPECT_EQ(observed.lock, LockObservation::Verified);
  EXPECT_EQ(host.log, (std::vector<std::string>{"lock f=pkg::f", "bind f", "invoke"}));
  // The observer hears of one call only, the test case. Verifying the lock and binding the
  // function appear in the host log but raise no function call event.
  EXPECT_EQ(events.events, (std::vector<std::string>{"enter f activation", "return f ok"}));
  // The first element is read next, so a wrong size has to end the test.
  ASSERT_EQ(activated->size(), 1u);
  EXPECT_EQ(activated->front().passed_cases,
            (std::vector<PassedCase>{{"a", OwnedCell(std::int64_t{2}), true}}));

  // The run then calls the function through the table, by slot.
  const ActivatedFunctionList table(*activated, context);
  // Only slot 0 is filled. A slot past the end gives a null pointer, which a caller has to check
  // before using it.
  EXPECT_EQ(table.activated_function(1), nullptr);
  const OwnedCell x(std::int64_t{41});
  // The argument borrows the cell x, so x has to stay alive until the call has returned.
  const NamedCallArgument argument{"x", borrow_cell(x)};
  // The scripted host adds one, so 41 gives 42: the value comes from a real host call and not from
  // the recorded test case.
  EXPECT_EQ(invoke_activated(table, 0, std::span(&argument, 1)), OwnedCell(std::int64_t{42}));
  EXPECT_EQ(empty_activated_function_table().activated_function(0), nullptr);

  // The failure is marked as an interruption. For a lock, the result is still LockRejected and
  // only the observation says Interrupted, whereas an interrupted binding has a failure kind of
  // its own.
  host.lock_failure = testing::raised_failure("lock", true);
  const auto rejected = activate_project_functions(HostLanguage::R, renv, one, context, &observed);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_TRUE(std::holds_alternative<activation_failure::LockRejected>(rejected.error()));
  EXPECT_EQ(observed.lock, LockObservation::Interrupted);
  // The same observations object was filled by the successful activation above. Empty bindings
  // show both that it was cleared and that nothing is bound after a rejected lock.
  EXPECT_TRUE(observed.bindings.empty());
}

}  // namespace
}  // namespace quelt
