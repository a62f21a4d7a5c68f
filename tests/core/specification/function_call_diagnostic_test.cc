/*
 * Checks how a finding about a project function call becomes a diagnostic, with one table row for
 * each cause or variation and an exact match on kind, path and context JSON. The context is built
 * from the function, the argument if there is one, and whatever the cause adds.
 */
#include "core/specification/function_call_diagnostic.h"

#include <gtest/gtest.h>

#include <string>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

TEST(FunctionCallDiagnostic, KindAndContextByCause) {
  using namespace function_finding_cause;
  struct Case {
    FunctionFinding finding;
    DiagnosticKind kind;
    const char* context;
  };
  // The first five causes have a kind of their own. The others share InvalidFunctionArgument and
  // are told apart by "cause" in the context. For a scalar failure, "value" depends on the
  // argument and not on the value: without an argument 99999999999999999999 is left out, while
  // argument n with no value gives "value":null. The two phases of RowPhase are fixed words, as
  // the finding holds only the identifier and the row.
  const Case cases[] = {
      {{"c", "f", std::nullopt, UnknownFunction{}}, DiagnosticKind::UnknownProjectFunction,
       R"({"function":"f"})"},
      {{"c", "f", std::nullopt, MissingImplementation{FunctionLanguage::Python}},
       DiagnosticKind::FunctionImplementationMissing, R"({"function":"f","language":"python"})"},
      {{"c", "f", std::nullopt, NoProject{}}, DiagnosticKind::ProjectBindingMissing,
       R"({"binding":"function","function":"f"})"},
      {{"c", "f", std::nullopt, UnknownReference{"X"}}, DiagnosticKind::OutputUnknownReference,
       R"({"function":"f","identifier":"X"})"},
      {{"c", "f", std::nullopt, RowPhase{"X", "R"}}, DiagnosticKind::RowDependencyPhaseBoundary,
       R"({"available_phase":"column_derivation","function":"f","identifier":"X",)"
       R"("required_phase":"row_construction","row":"R"})"},
      {{"c.args.a", "f", "a", DuplicateArgument{}}, DiagnosticKind::InvalidFunctionArgument,
       R"({"argument":"a","cause":"duplicate_argument","function":"f"})"},
      {{"c.args.a", "f", "a", ArgumentType{ValueType::Int, ValueType::DateTime}},
       DiagnosticKind::InvalidFunctionArgument,
       R"({"actual_type":"datetime","argument":"a","cause":"type_mismatch",)"
       R"("expected_type":"int","function":"f"})"},
      {{"c.args.d", "f", "d", Scalar{ScalarFailure::InvalidDate, "2023-02-29"}},
       DiagnosticKind::InvalidFunctionArgument,
       R"({"argument":"d","cause":"invalid_date","function":"f","value":"2023-02-29"})"},
      {{"c.args", "f", std::nullopt, Scalar{ScalarFailure::NormalizedShape, std::nullopt}},
       DiagnosticKind::InvalidFunctionArgument, R"({"cause":"invalid_shape","function":"f"})"},
      {{"c.args", "f", std::nullopt, Scalar{ScalarFailure::IntegerRange, "99999999999999999999"}},
       DiagnosticKind::InvalidFunctionArgument, R"({"cause":"integer_range","function":"f"})"},
      {{"c.args.n", "f", "n", Scalar{ScalarFailure::NormalizedShape, std::nullopt}},
       DiagnosticKind::InvalidFunctionArgument,
       R"({"argument":"n","cause":"invalid_shape","function":"f","value":null})"},
  };
  for (const Case& c : cases) {
    const Diagnostic diagnostic = build_function_call_diagnostic(c.finding);
    // Prints the whole finding on failure, since several rows share one kind.
    EXPECT_EQ(diagnostic.code, c.kind) << record_text(c.finding);
    // The finding's path is used unchanged and is the only one, even where the context also names
    // an argument.
    EXPECT_EQ(diagnostic.spec_paths, std::vector<std::string>{c.finding.path});
    EXPECT_EQ(to_compact_json(JsonValue::object(diagnostic.context)), c.context) << record_text(c.finding);
  }
}

}  // namespace
}  // namespace quelt
