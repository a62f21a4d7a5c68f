/*
 * Checks how recorded call failures, failed test cases and rejected bindings are turned into
 * diagnostics, comparing kinds, paths, messages and the context as compact JSON. The failure
 * records carry an opaque host payload, while the readable host error is passed beside them, so
 * the two have to agree. Where they don't, or where a record contradicts its function, the
 * functions for calls and test cases return a RecordMismatch and no diagnostic.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/function_definition/function_entries.h"
#include "core/json/json_value.h"
#include "core/project_activation/function_call_diagnostics.h"
#include "core/project_activation/test_case_diagnostics.h"
#include "support/fake_host_port.h"

namespace quelt {
namespace {

// The expected texts list object keys in alphabetical order, whatever order the fields are
// recorded in. Lists keep their own order, as with "zeta" before "alpha".
std::string context_json(const DiagnosticDraft& draft) {
  return to_compact_json(JsonValue::object(diagnostic_at_path(draft).context));
}

// The function name and the call text stay the same for every cause, so the expected contexts
// differ only by what the cause itself adds.
ProjectCallFailure failure(InvocationCause cause) {
  return ProjectCallFailure{"f_bmi", "quelt.fixtures::f_bmi", std::move(cause)};
}

TEST(CallArgumentDiagnostics, ContextByReason) {
  const HostFailureRef payload = testing::raised_failure("boom");
  const HostError raised = host_error::Raised{"simpleError", "boom"};
  const HostError refused = host_error::Refused{"not a number", std::nullopt};
  struct Case {
    const char* what;
    InvocationCause cause;
    // Set for the two causes that hold a host payload, HostRaised and HostUnconvertible, and empty
    // for the others. The checks after the table show that breaking this pairing is refused.
    std::optional<HostError> host;
    DiagnosticKind kind;
    std::string context;
  };
  // An optional detail that is absent leaves its key out instead of writing null: the refused
  // result has no returned text, so its context has no "returned".
  const std::vector<Case> cases{
      {"unknown names keep the failure's order",
       invocation_cause::UnknownArguments{{"zeta", "alpha"}}, std::nullopt,
       DiagnosticKind::RuntimeFunctionArgument,
       R"({"call":"quelt.fixtures::f_bmi","function":"f_bmi","unknown":["zeta","alpha"]})"},
      {"argument type", invocation_cause::ArgumentType{ValueKind::Float, ValueKind::Int, "weight"},
       std::nullopt, DiagnosticKind::RuntimeFunctionArgument,
       R"({"actual_type":"int","argument":"weight","call":"quelt.fixtures::f_bmi","expected_type":"float","function":"f_bmi"})"},
      {"raised by the host", invocation_cause::HostRaised{payload}, raised,
       DiagnosticKind::RuntimeFunctionCallFailed,
       R"({"call":"quelt.fixtures::f_bmi","function":"f_bmi","host_error":"simpleError","host_message":"boom"})"},
      {"refused without a returned text", invocation_cause::HostUnconvertible{payload}, refused,
       DiagnosticKind::RuntimeFunctionResult,
       R"({"call":"quelt.fixtures::f_bmi","function":"f_bmi","reason":"not a number"})"},
      {"a Boolean", invocation_cause::ReturnedBoolean{}, std::nullopt,
       DiagnosticKind::RuntimeFunctionResult,
       R"({"call":"quelt.fixtures::f_bmi","function":"f_bmi","reason":"a binding returned a Boolean","returned":"bool"})"},
      {"result type", invocation_cause::ReturnType{ValueKind::Int, ColumnType::Float}, std::nullopt,
       DiagnosticKind::RuntimeFunctionResult,
       R"({"actual":"int","call":"quelt.fixtures::f_bmi","expected":"float","function":"f_bmi"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No row keys are passed, so none of the contexts in the table has a "keys" entry.
    const auto draft =
        call_argument_diagnostics("functions[0].tests[1]", failure(c.cause), std::nullopt, c.host);
    // The draft is dereferenced below, so a refused record has to end the test here.
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->kind, c.kind);
    EXPECT_EQ(context_json(*draft), c.context);
  }

  // Row keys: one object inside a list; names checked first.
  const std::vector<std::string> names = {"USUBJID", "AESEQ"};
  // Values match the names by position: S1 belongs to USUBJID and 3 to AESEQ. The JSON then sorts
  // the names, so AESEQ comes first, and the integer is written without quotes.
  const std::vector<OwnedCell> values = {std::string("S1"), std::int64_t{3}};
  const auto keyed =
      call_argument_diagnostics("derivations.X", failure(invocation_cause::UndeclaredMissing{}),
                                CallRowKeys{names, values}, std::nullopt);
  ASSERT_TRUE(keyed.has_value());
  EXPECT_EQ(
      context_json(*keyed),
      R"({"call":"quelt.fixtures::f_bmi","function":"f_bmi","keys":[{"AESEQ":3,"USUBJID":"S1"}],"reason":"an invoked binding returned an undeclared missing"})");

  const RecordMismatch inconsistent = record_mismatch::Inconsistent{};
  // Two values under the one name A could not both be kept in a single JSON object, so the record
  // is refused.
  const std::vector<std::string> repeated = {"A", "A"};
  EXPECT_EQ(call_argument_diagnostics("p", failure(invocation_cause::ReturnedBoolean{}),
                                      CallRowKeys{repeated, values}, std::nullopt)
                .error(),
            inconsistent);
  // The opposite of a missing host error: a required argument was absent, which involves no host
  // payload, yet a host error is supplied.
  EXPECT_EQ(call_argument_diagnostics("p", failure(invocation_cause::MissingRequired{"x"}),
                                      std::nullopt, raised)
                .error(),
            inconsistent);
  // The cause holds a payload but no readable error comes with it. This has a mismatch of its own,
  // which carries the payload's pointer so that the caller can tell which failure lacks its error.
  EXPECT_EQ(call_argument_diagnostics("p", failure(invocation_cause::HostRaised{payload}),
                                      std::nullopt, std::nullopt)
                .error(),
            RecordMismatch(record_mismatch::HostErrorMissing{payload.get()}));
  // An empty call text makes the record inconsistent even though its cause is complete.
  EXPECT_EQ(call_argument_diagnostics(
                "p", ProjectCallFailure{"f", "", invocation_cause::ReturnedBoolean{}}, std::nullopt,
                std::nullopt)
                .error(),
            inconsistent);
}

// f_bmi as the fixture project declares it, with two cases.
ProjectFunctionEntry bmi_entry() {
  ProjectFunctionEntry entry;
  FunctionDefinition& definition = entry.definition;
  definition.name.text = "f_bmi";
  definition.comparison_decimals = 2;
  definition.implementations.push_back(
      ImplementationEntry{"quelt.fixtures::f_bmi", kSpecPathRoot, {}, HostLanguage::R});
  // Both cases share the same argument and the same expected result, so their diagnostics can be
  // told apart only by id and position.
  for (const char* id : {"normal", "boundary"}) {
    FunctionTestCase& test_case = definition.tests.emplace_back();
    test_case.id.text = id;
    test_case.args.push_back({"weight", OwnedCell(70.0), {}});
    test_case.result = 1.25;
  }
  entry.language = HostLanguage::R;
  return entry;
}

TEST(TestCaseDiagnostics, ConformanceFailuresAtTheirCases) {
  const ProjectFunctionEntry bmi = bmi_entry();
  // The text beside each entry is the path prefix of its diagnostics: case 0 is reported at
  // functions[0].tests[0]. The entry is held by pointer, so bmi has to outlive the list.
  const std::vector<LocatedFunctionEntry> entries = {{&bmi, "functions[0]"}};
  const HostFailureRef payload = testing::raised_failure("boom");
  // The first record is a true mismatch at two decimals: 1.239 rounds to 1.24, not 1.25. The
  // context still reports the unrounded 1.239. The last two numbers of each record are the
  // function position and the case position.
  const std::vector<CaseFailure> failures = {
      case_failure::ResultMismatch{OwnedCell(1.239), OwnedCell(1.25), 0, 0},
      case_failure::CallFailed{ProjectCallFailure{"f_bmi", "quelt.fixtures::f_bmi",
                                                  invocation_cause::HostRaised{payload}},
                               0, 1},
  };
  // Runs parallel to the failures, one slot for each. The mismatch needs no host error, so its
  // slot is empty.
  const std::vector<std::optional<HostError>> host = {
      std::nullopt, HostError(host_error::Raised{"simpleError", "boom"})};
  const auto drafts = test_case_diagnostics(entries, failures, host);
  ASSERT_TRUE(drafts.has_value());
  // Both drafts are read by index below, so the count has to be right before going on.
  ASSERT_EQ(drafts->size(), 2u);
  const Diagnostic mismatch = diagnostic_at_path((*drafts)[0]);
  EXPECT_EQ(mismatch.code, DiagnosticKind::FunctionConformanceFailed);
  EXPECT_EQ(mismatch.spec_paths, std::vector<std::string>{"functions[0].tests[0]"});
  EXPECT_EQ(
      to_compact_json(JsonValue::object(mismatch.context)),
      R"({"actual":1.239,"args":{"weight":70.0},"call":"quelt.fixtures::f_bmi","case":"normal","comparison_decimals":2,"expected":1.25,"function":"f_bmi","reason":"the case produced a different result"})");
  EXPECT_EQ(diagnostic_message(mismatch),
            "function f_bmi fails its test case normal: the case produced a different result");
  // The call failure is nested under "failure" with the same context that the raised case gets in
  // the table of the first test, while the outer object describes the test case. Since no result
  // was produced, there is "expected" but no "actual".
  EXPECT_EQ(
      context_json((*drafts)[1]),
      R"({"args":{"weight":70.0},"call":"quelt.fixtures::f_bmi","case":"boundary","comparison_decimals":2,"expected":1.25,"failure":{"condition":"function_call_failed","context":{"call":"quelt.fixtures::f_bmi","function":"f_bmi","host_error":"simpleError","host_message":"boom"},"phase":"derivation","rule":"FUNC-8"},"function":"f_bmi","reason":"the case failed before it produced a result"})");
}

TEST(TestCaseDiagnostics, AnInconsistentRecordRefusesEveryDiagnostic) {
  const ProjectFunctionEntry bmi = bmi_entry();
  const std::vector<LocatedFunctionEntry> entries = {{&bmi, "functions[0]"}};
  const auto mismatch = [](OwnedCell actual, OwnedCell expected, std::uint64_t case_position) {
    return CaseFailure(
        case_failure::ResultMismatch{std::move(actual), std::move(expected), 0, case_position});
  };
  // A record that is valid by itself. Placed before a faulty one, it shows that the whole list is
  // refused and no partial result is returned.
  const CaseFailure sound = mismatch(1.239, 1.25, 0);
  struct Case {
    const char* what;
    std::vector<CaseFailure> failures;
  };
  // The function has two tests, at positions 0 and 1, so position 2 lies just past the end. In the
  // last case the function and the position are right, and only the call text differs from the one
  // its implementation declares.
  const std::vector<Case> cases{
      {"a case beyond the tests", {sound, mismatch(1.239, 1.25, 2)}},
      {"the same case twice", {sound, sound}},
      {"-0.0 recorded for an expected 0.0", {mismatch(1.0, -0.0, 1)}},
      {"an actual equal at the comparison decimals", {mismatch(1.2501, 1.25, 1)}},
      {"another call text",
       {sound,
        case_failure::CallFailed{
            ProjectCallFailure{"f_bmi", "other::f", invocation_cause::ReturnedBoolean{}}, 0, 1}}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string_view(c.what).starts_with("-0.0")) {
      // The case expects 0.0; the record says -0.0.
      const_cast<ProjectFunctionEntry&>(bmi).definition.tests[1].result = 0.0;
    }
    // One empty slot for each failure, so the lengths agree and a refusal can't come from the
    // length check tested below.
    const std::vector<std::optional<HostError>> host(c.failures.size());
    EXPECT_EQ(test_case_diagnostics(entries, c.failures, host).error(),
              RecordMismatch(record_mismatch::Inconsistent{}));
  }
  // Lengths that differ, even with no failure at all.
  const std::vector<std::optional<HostError>> one_host(1);
  EXPECT_FALSE(test_case_diagnostics(entries, {}, one_host).has_value());
  // With no failures and no host errors the call succeeds and gives an empty list, so the refusal
  // above is due to the lengths alone.
  EXPECT_TRUE(test_case_diagnostics(entries, {}, {})->empty());
}

TEST(InvalidCallableDiagnostics, AtTheImplementationOfTheFunctionFile) {
  const ProjectFunctionEntry bmi = bmi_entry();
  const std::vector<LocatedFunctionEntry> entries = {{&bmi, "functions[1]"}};
  // The number is the position in entries, not the one in the path: position 0 selects the entry
  // located at functions[1].
  const std::vector<RejectedBinding> rejected = {{testing::raised_failure("x"), 0}};
  // The second text appears in the context as "returned". The first, "no such function", doesn't
  // appear there; the reason is the fixed word invalid_callable.
  const std::vector<HostError> errors = {host_error::Refused{"no such function", "NULL"}};
  // The result is a plain list with no mismatch to report, unlike that of the two functions tested
  // above.
  const std::vector<DiagnosticDraft> drafts =
      invalid_callable_diagnostics(entries, rejected, errors);
  ASSERT_EQ(drafts.size(), 1u);
  const Diagnostic diagnostic = diagnostic_at_path(drafts[0]);
  // The path goes on from the entry's prefix to its R implementation, so the diagnostic points at
  // the callable and not at the function as a whole.
  EXPECT_EQ(diagnostic.spec_paths, std::vector<std::string>{"functions[1].implementations.r"});
  EXPECT_EQ(
      to_compact_json(JsonValue::object(diagnostic.context)),
      R"({"call":"quelt.fixtures::f_bmi","function":"f_bmi","reason":"invalid_callable","returned":"NULL"})");
  EXPECT_EQ(diagnostic_message(diagnostic),
            "a function file or lock cannot be admitted (invalid_callable)");
}

}  // namespace
}  // namespace quelt
