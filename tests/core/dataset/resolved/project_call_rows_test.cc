// A row's project function calls bound where the row reads them, lowered
// into the plan and called through the run's activated functions by slot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_run_ports.h"
#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

using testing::InputRows;

// A required parameter.
FunctionParameter required_parameter(const char* name, ValueKind type = ValueKind::Float) {
  FunctionParameter declared;
  declared.name.text = name;
  declared.required = true;
  declared.type = type;
  return declared;
}

FunctionDefinition project_function(const char* name, std::vector<FunctionParameter> parameters) {
  FunctionDefinition definition;
  definition.name.text = name;
  definition.parameters = std::move(parameters);
  definition.returns = ColumnType::Float;
  return definition;
}

// A specification over VS, up to its first column.
constexpr std::string_view kVitalColumns =
    "quelt: \"1.0\"\ntype: spec\ndomain: ADVS\nkeys: [USUBJID]\n"
    "input:\n  VS: {path: vs.csv}\n"
    "columns:\n"
    "  - {name: USUBJID, derivation: VS.USUBJID}\n";

std::vector<InputRows> vital_inputs() {
  return {InputRows{"VS",
                    {{"USUBJID", ColumnType::Str},
                     {"WEIGHT", ColumnType::Float},
                     {"HEIGHT", ColumnType::Float}},
                    {{std::string("S1"), std::string("S2"), std::string("S3")},
                     {80.0, Missing{}, 50.0},
                     {2.0, 1.0, 1.0}}}};
}

// The uncalled first function takes no slot: the called one is at slot 0.
// A literal argument travels as written, a name as the row's value; a
// missing weight short-circuits the call without reaching the host.
TEST(ProjectCallRows, ACallInAColumnRunsThroughTheActivatedSlot) {
  const std::vector<FunctionDefinition> functions = {
      project_function("unused", {}),
      project_function("bmi", {required_parameter("weight"), required_parameter("height"),
                               required_parameter("scale")})};
  const std::string yaml = std::string(kVitalColumns) +
      "  - {name: WEIGHT, type: float, derivation: VS.WEIGHT}\n"
      "  - {name: HEIGHT, type: float, derivation: VS.HEIGHT}\n"
      "  - name: BMI\n"
      "    type: float\n"
      "    derivation: {function: {name: bmi, args: {weight: WEIGHT, height: HEIGHT, scale: 2.0}}}\n";
  const std::vector<InputRows> inputs = vital_inputs();
  auto plan = testing::engine_plan_of_text(yaml, inputs, std::nullopt, nullptr, functions);
  ASSERT_TRUE(plan.has_value()) << plan.error();

  testing::FakeFunctions host;
  host.declared = {testing::declared_signature(
      "bmi", {{"weight", ValueKind::Float}, {"height", ValueKind::Float}, {"scale", ValueKind::Float}},
      ColumnType::Float)};
  host.body = [](const ArgumentMap& arguments) -> std::expected<OwnedCell, std::string> {
    double weight = 0;
    double height = 0;
    double scale = 0;
    for (const auto& [name, value] : arguments) {
      const double number = std::get<double>(value);
      if (name == "weight") weight = number;
      if (name == "height") height = number;
      if (name == "scale") scale = number;
    }
    return OwnedCell{scale * weight / (height * height)};
  };
  testing::ExecutionSetup setup;
  setup.functions = host.port();
  const ExecutionResult result = testing::execute_engine_plan(*plan, inputs, setup);
  EXPECT_EQ(testing::execution_result_text(*plan, result),
            "USUBJID WEIGHT HEIGHT BMI\nS1 80.0 2.0 40.0\nS2 . 1.0 .\nS3 50.0 1.0 100.0\nfindings 0\n");
  EXPECT_EQ(host.calls, 2);
}

// A column of another type than the parameter's is no call the rows bind.
TEST(ProjectCallRows, AnArgumentOfAnotherKindIsAFinding) {
  const std::vector<FunctionDefinition> functions = {
      project_function("bmi", {required_parameter("weight")})};
  const std::string yaml = std::string(kVitalColumns) +
      "  - name: BMI\n"
      "    type: float\n"
      "    derivation: {function: {name: bmi, args: {weight: USUBJID}}}\n";
  auto plan = testing::engine_plan_of_text(yaml, vital_inputs(), std::nullopt, nullptr, functions);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error(),
            "analysis: Invalid([ProjectFunction(FunctionFinding { path: "
            "\"columns.BMI.derivation.function.args.weight\", function: \"bmi\", argument: "
            "Some(\"weight\"), cause: ArgumentType { expected: Float, actual: Str } })])");
}

// How each argument of a call binds where the row reads it: a call without
// arguments, one column named twice, a date column for a date or datetime
// parameter, a name nothing declares, and literals, whose values the call
// check already admitted.
TEST(ProjectCallRows, ArgumentBindingTable) {
  const std::vector<FunctionDefinition> functions = {
      project_function("constant", {}),
      project_function("pair", {required_parameter("a"), required_parameter("b")}),
      project_function("on_date", {required_parameter("day", ValueKind::Date)}),
      project_function("on_time", {required_parameter("at", ValueKind::DateTime)}),
      project_function("text", {required_parameter("s", ValueKind::Str)})};
  struct Case {
    const char* what;
    const char* derivation;
    const char* expected;
  };
  const Case cases[] = {
      {"no arguments", "{function: {name: constant, args: {}}}", "bound"},
      {"one column twice", "{function: {name: pair, args: {a: WEIGHT, b: WEIGHT}}}", "bound"},
      {"the input's own field", "{function: {name: pair, args: {a: VS.WEIGHT, b: WEIGHT}}}",
       "bound"},
      {"a date for a date", "{function: {name: on_date, args: {day: VISIT}}}", "bound"},
      {"a date for a datetime", "{function: {name: on_time, args: {at: VISIT}}}",
       "cause: ArgumentType { expected: DateTime, actual: Date }"},
      {"an undeclared name", "{function: {name: text, args: {s: NOPE}}}",
       "cause: UnknownReference"},
      {"a literal", "{function: {name: text, args: {s: \"'x'\"}}}", "bound"},
  };
  std::vector<InputRows> inputs = vital_inputs();
  inputs[0].fields.push_back({"VISIT", ColumnType::Date});
  inputs[0].columns.push_back({CalendarDate{2024, 1, 2}, Missing{}, CalendarDate{2024, 3, 4}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string yaml =
        std::string(kVitalColumns) +
        "  - {name: WEIGHT, type: float, derivation: VS.WEIGHT}\n"
        "  - {name: VISIT, type: date, derivation: VS.VISIT}\n"
        "  - {name: OUT, type: float, derivation: " +
        std::string(c.derivation) + "}\n";
    auto plan = testing::engine_plan_of_text(yaml, inputs, std::nullopt, nullptr, functions);
    const std::string outcome = plan ? "bound" : plan.error();
    EXPECT_NE(outcome.find(c.expected), std::string::npos) << outcome;
  }
}

// A name read through another input's join has no plain per-row read a
// call can be handed yet: the plan refuses it rather than failing inside.
TEST(ProjectCallRows, AJoinedReadArgumentIsRefusedByThePlan) {
  const std::vector<FunctionDefinition> functions = {
      project_function("bmi", {required_parameter("weight")})};
  const std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADVS\nkeys: [USUBJID]\n"
      "input:\n  VS: {path: vs.csv}\n  WT: {path: wt.csv, key: [USUBJID]}\nbase: VS\n"
      "columns:\n"
      "  - {name: USUBJID, derivation: VS.USUBJID}\n"
      "  - {name: BMI, type: float, derivation: {function: {name: bmi, args: {weight: WT.W}}}}\n";
  std::vector<InputRows> inputs = vital_inputs();
  inputs.push_back(InputRows{"WT",
                             {{"USUBJID", ColumnType::Str}, {"W", ColumnType::Float}},
                             {{std::string("S1")}, {70.0}}});
  auto plan = testing::engine_plan_of_text(yaml, inputs, std::nullopt, nullptr, functions);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error(),
            "lowering: Unsupported(\"project function argument outside the plan: 1 (at "
            "columns.BMI.derivation)\")");
}

}  // namespace
}  // namespace quelt::resolved
