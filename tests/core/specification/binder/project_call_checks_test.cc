/*
 * Checks how calls of project functions in a specification are matched with the project's
 * definitions. Each specification is decoded from text made by with_columns, the definitions come
 * from function_named, and check_project_function_calls examines the calls and their literals
 * before it binds them. Its result is either the checked calls, a list of findings, or an error
 * for inputs that do not fit together. The tests compare most of these as text from findings_text,
 * which puts one finding on a line, so the order of findings is tested along with their content.
 */
#include "core/ast/specification.h"
#include "core/specification/binder/project_call_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/function_definition/function_definition.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

// Column names are numbered by position, so derivations[1] becomes column C1 and its findings
// start with columns.C1. Each derivation is pasted into a YAML flow mapping and must itself be
// valid there.
Specification with_columns(const std::vector<std::string>& derivations) {
  std::string text =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv}\nbase: DM\ncolumns:\n";
  for (std::size_t i = 0; i < derivations.size(); ++i) {
    text += "  - {name: C" + std::to_string(i) + ", derivation: " + derivations[i] + "}\n";
  }
  return testing::decode_specification_text(text);
}

// A parameter is written "name" or "name:type" (str without a type); a
// trailing "!" makes it required, any other takes the default "".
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
  // The parameters were passed by value, so the marks can be cut off the strings in place. The "!"
  // goes first, so that a type word before it is compared without it.
  for (std::string& parameter : parameters) {
    FunctionParameter entry;
    entry.required = parameter.ends_with('!');
    if (entry.required) parameter.pop_back();
    if (const std::size_t colon = parameter.find(':'); colon != std::string::npos) {
      for (const ValueKind kind : {ValueKind::Int, ValueKind::Float, ValueKind::Bool,
                                   ValueKind::Date, ValueKind::DateTime}) {
        // A word that matches none of the kinds leaves the type as it was, without complaint; a
        // misspelt type in a test would go unnoticed.
        if (value_kind_word(kind) == parameter.substr(colon + 1)) entry.type = kind;
      }
      // Cuts the type away after it was read: for "i:int" the colon is at 1 and "i" remains.
      parameter.resize(colon);
    }
    // The default set on the next line is a missing value, and a parameter that does not accept
    // one makes its signature impossible to prepare, as a later test shows by clearing this.
    entry.accepts_missing = true;
    if (!entry.required) entry.default_value = OwnedCell{Missing{}};
    entry.name.text = std::move(parameter);
    definition.parameters.push_back(std::move(entry));
  }
  return definition;
}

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
    // Indexed by the numeric value of the scalar kind, so the words must stay in the order of that
    // enum.
    static constexpr const char* kWords[] = {"invalid_shape", "integer_range", "invalid_date",
                                             "invalid_datetime"};
    return std::string("Scalar(") + kWords[static_cast<int>(scalar->kind)] +
           (scalar->value ? " " + *scalar->value : std::string()) + ")";
  }
  // Reached by elimination: a cause that none of the checks above knows is printed as RowPhase
  // too, so a new cause needs its own check before this line.
  return "RowPhase";
}

// 'UnknownFunction f at columns[0].derivation.name' and so on, one a line.
std::string findings_text(const std::expected<binder::ProjectCallCheck, PlanError>& result) {
  // The kind of PlanError is dropped; tests that expect "internal" cannot tell one from another.
  if (!result) return "internal";
  const auto* findings = std::get_if<std::vector<FunctionFinding>>(&*result);
  if (findings == nullptr) {
    // The number counts calls, not functions: two calls of f give "bound 2".
    return "bound " + std::to_string(std::get<binder::CheckedProjectCalls>(*result).calls.size());
  }
  std::string text;
  for (const FunctionFinding& finding : *findings) {
    if (!text.empty()) text += "\n";
    // The argument in brackets appears only when the finding names one, so a finding on the call
    // as a whole reads "f at" and its path.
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
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, while its negative
  // is the smallest value that fits. The 30th of February fails as a literal, before its type is
  // held against the datetime parameter. An unknown function does not stop the literals of its
  // call from being examined, hence the two findings for g. The integer 1 is not widened for a
  // float parameter.
  const Case cases[] = {
      {"an undefined function", {"{function: {name: g, args: {}}}"}, false,
       "UnknownFunction g at " + kCall0 + ".name"},
      {"an undefined function without a project", {"{function: {name: g, args: {}}}"}, true,
       "NoProject g at " + kCall0 + ".name"},
      {"an integer beyond 64 bits",
       {"{function: {name: f, args: {i: 9223372036854775808}}}"}, false,
       "Scalar(integer_range 9223372036854775808) f(i) at " + kCall0 + ".args.i"},
      {"the smallest integer converts",
       {"{function: {name: f, args: {i: -9223372036854775808}}}"}, false, "bound 1"},
      {"a variable and literals convert",
       {"{function: {name: f, args: {x: AGE, b: true, m: null, w: 1.5}}}"}, false, "bound 1"},
      {"the 30th of February",
       {"{function: {name: f, args: {t: \"DATE '2021-02-30'\"}}}"}, false,
       "Scalar(invalid_date 2021-02-30) f(t) at " + kCall0 + ".args.t"},
      {"a datetime without seconds converts",
       {"{function: {name: f, args: {t: \"DATETIME '2021-02-03T04:05'\"}}}"}, false, "bound 1"},
      {"a list is no scalar", {"{function: {name: f, args: {x: [1]}}}"}, false,
       "Scalar(invalid_shape) f(x) at " + kCall0 + ".args.x"},
      {"a call beside other keys", {"{function: {name: f, args: {}, extra: 1}}"}, false,
       "Scalar(invalid_shape) f at " + kCall0},
      {"the unknown function comes before the literal",
       {"{function: {name: g, args: {x: [1]}}}"}, false,
       "UnknownFunction g at " + kCall0 + ".name\nScalar(invalid_shape) g(x) at " + kCall0 +
           ".args.x"},
      {"an int literal for a float parameter", {"{function: {name: f, args: {w: 1}}}"}, false,
       "ArgumentType f(w) at " + kCall0 + ".args.w"},
  };
  // One function serves all the rows: each of its parameters is optional, so a call may name just
  // the argument it tests. The name g is left undefined on purpose.
  const std::vector<FunctionDefinition> definitions = {
      function_named("f", {HostLanguage::Python, HostLanguage::R},
                     {"i:int", "x", "b:bool", "m", "w:float", "t:datetime"})};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Specification specification = with_columns(c.derivations);
    // The definitions are passed even when no_project is set, and NoProject must still be the
    // answer.
    const binder::ProjectFunctions functions{definitions, HostLanguage::R, c.no_project};
    EXPECT_EQ(findings_text(binder::check_project_function_calls(specification, functions)),
              c.expected);
  }
}

TEST(ProjectCallChecks, AFunctionWithoutTheHostLanguagesImplementationIsNotBound) {
  const Specification specification = with_columns({"{function: {name: f, args: {x: AGE}}}"});
  const std::vector<FunctionDefinition> definitions = {function_named("f", {HostLanguage::Python})};
  EXPECT_EQ(findings_text(binder::check_project_function_calls(
                specification, {definitions, HostLanguage::R, false})),
            "MissingImplementation(r) f at " + kCall0 + ".name");
  // No language selected: the implementation is not asked for, and the call
  // is bound (f declares no parameter x).
  EXPECT_EQ(findings_text(binder::check_project_function_calls(
                specification, {definitions, std::nullopt, false})),
            "UnknownArgument f(x) at " + kCall0 + ".args.x");
}

TEST(ProjectCallChecks, BindingIssuesComeInCallOrder) {
  // The second call fails on its own; the first and third only when bound,
  // which happens after every call was examined.
  const Specification specification =
      with_columns({"{function: {name: f, args: {x: AGE, y: 1}}}",
                    "{function: {name: f, args: {x: [1]}}}",
                    "{function: {name: f, args: {x: 1, need: BMI}}}"});
  const std::vector<FunctionDefinition> definitions = {
      function_named("f", {HostLanguage::R}, {"x", "need!"})};
  // The findings are sorted back into call order, although the one for C1 was known first. C1 also
  // lacks the required argument need, but a call whose literal failed is not bound, so nothing is
  // said about that. Within C0 the unknown argument comes before the missing one.
  EXPECT_EQ(findings_text(binder::check_project_function_calls(
                specification, {definitions, HostLanguage::R, false})),
            "UnknownArgument f(y) at " + kCall0 + ".args.y\n" +
                "MissingRequiredArgument f(need) at " + kCall0 + ".args\n" +
                "Scalar(invalid_shape) f(x) at " + kCall1 + ".args.x\n" +
                "ArgumentType f(x) at columns.C2.derivation.function.args.x");
}

TEST(ProjectCallChecks, ABindingThatFailsAsAWholeIsInternal) {
  const Specification specification = with_columns({"{function: {name: f, args: {}}}"});
  // An optional parameter whose default does not fit: the used function's
  // signature cannot be prepared.
  std::vector<FunctionDefinition> definitions = {function_named("f", {HostLanguage::R}, {"x"})};
  // The call passes no arguments, so the default of x is what has to fit.
  definitions[0].parameters[0].accepts_missing = false;
  EXPECT_EQ(findings_text(binder::check_project_function_calls(
                specification, {definitions, HostLanguage::R, false})),
            "internal");
  // Use counts that are not one per call.
  definitions[0].parameters[0].accepts_missing = true;
  // There is one call and two counts. The default was repaired above, so the counts alone must
  // cause the error.
  const std::vector<std::uint64_t> counts = {1, 1};
  EXPECT_EQ(findings_text(binder::check_project_function_calls(
                specification, {definitions, HostLanguage::R, false}, counts)),
            "internal");
}

TEST(ProjectCallChecks, DuplicateFunctionNames) {
  const std::vector<FunctionDefinition> definitions = {
      function_named("f", {HostLanguage::R}), function_named("g", {HostLanguage::R}),
      function_named("f", {HostLanguage::R}), function_named("F", {HostLanguage::R})};
  // The project refuses the later of two functions named alike (case counts).
  EXPECT_EQ(duplicate_function_positions(definitions), (std::vector<std::size_t>{2}));
  // A project that let them through makes the call check an internal failure.
  const Specification specification = with_columns({"{function: {name: g, args: {}}}"});
  // The call uses g, which is defined once; the duplicate f, which nobody calls, is enough to fail
  // the check.
  EXPECT_EQ(findings_text(binder::check_project_function_calls(
                specification, {definitions, HostLanguage::R, false})),
            "internal");
}

// The middle column calls a built-in operation and must not appear, so three columns give two
// entries.
TEST(ProjectCallChecks, BoundCallsAreLookedUpByNode) {
  const Specification specification =
      with_columns({"{function: {name: f, args: {}}}", "{str_length: {source: A}}", "{function: {name: f, args: {}}}"});
  const std::vector<FunctionDefinition> definitions = {function_named("f", {HostLanguage::R})};
  auto result =
      binder::check_project_function_calls(specification, {definitions, HostLanguage::R, false});
  ASSERT_TRUE(result.has_value());
  const auto& checked = std::get<binder::CheckedProjectCalls>(*result);
  ASSERT_EQ(checked.calls_by_node.size(), 2u);
  // Entries are ordered by rising node, not merely present.
  EXPECT_LT(checked.calls_by_node[0].first, checked.calls_by_node[1].first);
  // Both calls name f, so the second also points to definition 0.
  EXPECT_EQ(checked.functions_by_node[1].second, 0u);
}

}  // namespace
}  // namespace quelt
