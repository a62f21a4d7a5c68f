/*
 * Activates a run's functions against a scripted host and checks both outcomes: without functions
 * neither the host nor the observer hears anything, and with one function the stage is reported
 * and the function can be called by its index.
 */
#include "core/specification_run/run_activation.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/function_definition/function_entries.h"
#include "core/specification_run/run_observer_port.h"
#include "support/fake_host_port.h"

namespace quelt {
namespace {

struct StageLog final : RunObserver {
  std::vector<StageEvent> events;
  void stage_event(const StageEvent& event) override { events.push_back(event); }
};

TEST(RunActivation, OnlyARunThatCallsFunctionsActivates) {
  testing::ScriptedHost host;
  // The host returns its first argument, so getting the same value back at the end shows that the
  // argument reached the host and the answer came back.
  host.answer = [](HostBinding, std::span<const HostArgument> arguments) -> HostInvocation {
    return own_cell(arguments.front().value);
  };
  StageLog stages;
  const auto none =
      activate_run_functions(&stages, std::nullopt, std::nullopt, {}, HostContext{&host, nullptr});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(stages.events.empty());
  EXPECT_TRUE(host.log.empty());
  // With nothing activated, looking up index 0 gives null.
  EXPECT_EQ(none->functions().activated_function(0), nullptr);

  ProjectFunctionEntry echo;
  echo.definition.name.text = "echo";
  FunctionParameter text;
  text.name.text = "text";
  text.required = true;
  echo.definition.parameters.push_back(text);
  echo.language = HostLanguage::R;
  // The list holds pointers, so echo must outlive it; the index 0 used in the call below is echo's
  // position here.
  const std::vector<const ProjectFunctionEntry*> functions = {&echo};
  const auto activated = activate_run_functions(&stages, HostLanguage::R, std::nullopt, functions,
                                                HostContext{&host, nullptr});
  ASSERT_TRUE(activated.has_value());
  EXPECT_EQ(stages.events,
            (std::vector<StageEvent>{stage_event::StageBegun{RunStage::Activation},
                                     stage_event::StageEnded{false, RunStage::Activation}}));
  // The argument borrows this cell, which therefore has to stay alive through the call.
  const OwnedCell value(std::string("x"));
  const NamedCallArgument argument{"text", borrow_cell(value)};
  EXPECT_EQ(invoke_activated(activated->functions(), 0, std::span(&argument, 1)), value);
}

}  // namespace
}  // namespace quelt
