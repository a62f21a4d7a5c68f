/*
 * Runs match_call_arguments over a table of argument name lists, against one declaration with
 * three parameters and one with none. The helpers build the parameters and turn a list of names
 * into call arguments. A list that fits must hand back the two numbers passed in, and a list that
 * does not must give an empty result.
 */
#include "core/project_calls/call_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/function_definition/function_definition.h"

namespace quelt {
namespace {

FunctionParameter parameter(std::string name, std::optional<OwnedCell> default_value,
                            bool required = false) {
  FunctionParameter declared;
  declared.name.text = std::move(name);
  declared.default_value = std::move(default_value);
  declared.required = required;
  return declared;
}

std::vector<ProjectCallArgument> arguments(std::vector<std::string> names) {
  std::vector<ProjectCallArgument> written;
  for (std::string& name : names) {
    // Each argument carries the int 1, even for `factor`, whose default is the float 2.0. The rows
    // that name it still fit, so value types play no part here.
    written.push_back(ProjectCallArgument{std::move(name), "", OwnedCell{std::int64_t{1}}});
  }
  return written;
}

TEST(MatchCallArguments, NamesFitTheDeclaredParameters) {
  // `dose` must be named; `unit` has a default, even a missing one, and a
  // flag that says otherwise does not make it required.
  FunctionDefinition scale;
  scale.parameters = {parameter("dose", std::nullopt), parameter("unit", OwnedCell{Missing{}}, true),
                      parameter("factor", OwnedCell{2.0})};
  FunctionDefinition no_parameters;
  struct Case {
    std::string_view what;
    const FunctionDefinition* declaration;
    std::vector<std::string> names;
    bool fits;
  };
  const Case cases[] = {
      {"every name, in any order", &scale, {"factor", "dose", "unit"}, true},
      {"defaults left out", &scale, {"dose"}, true},
      {"a repeated name", &scale, {"dose", "unit", "dose"}, false},
      {"a name no parameter has", &scale, {"dose", "scale"}, false},
      {"names compare exactly", &scale, {"Dose"}, false},
      {"a prefix of a parameter's name", &scale, {"dose", "fact"}, false},
      {"a parameter without default left out", &scale, {"unit"}, false},
      {"no parameters, no arguments", &no_parameters, {}, true},
      {"no parameters, an argument", &no_parameters, {"x"}, false},
  };
  for (const Case& c : cases) {
    const std::vector<ProjectCallArgument> written = arguments(c.names);
    // Two different numbers are passed, so a result that swapped them would not equal {7, 3}.
    const auto bound = match_call_arguments(7, 3, *c.declaration, written);
    EXPECT_EQ(bound.has_value(), c.fits) << c.what;
    // The result is read only when there is one; a misfit has no value to compare.
    if (bound) {
      EXPECT_EQ(*bound, (BoundProjectCall{7, 3})) << c.what;
    }
  }
}

}  // namespace
}  // namespace quelt
