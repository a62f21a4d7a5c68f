/*
 * Reports failed test cases in two passes over the same failures. The first pass checks each
 * record against the function and case it points to, and builds nothing. The second pass builds
 * one draft per failure, and for a failed call nests the diagnostic that call_argument_diagnostics
 * produces under "failure". Any mismatch, in either pass, returns the error in place of the
 * drafts, so a caller does not receive a partial list.
 */
#include "core/project_activation/test_case_diagnostics.h"

#include <bit>
#include <set>
#include <string>
#include <utility>

#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/cell_context.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/function_definition/function_entries.h"
#include "core/project_function/value_equality.h"

namespace quelt {
namespace {

constexpr std::string_view kMismatchReason = "the case produced a different result";
constexpr std::string_view kCallFailedReason = "the case failed before it produced a result";

struct CaseSite {
  std::uint64_t function = 0;
  std::uint64_t case_position = 0;
};

// The generic lambda reads the same two members from whichever alternative is held, so each kind
// of case failure must carry `function` and `case_position`.
CaseSite case_site(const CaseFailure& failure) {
  return std::visit(
      [](const auto& failed) {
        return CaseSite{failed.function, failed.case_position};
      },
      failure);
}

// The checks of one case failure against its function and case.
bool case_failure_consistent(const LocatedFunctionEntry& located, const FunctionTestCase& test_case,
                             const CaseFailure& failure,
                             const std::optional<HostError>& host_error) {
  const FunctionDefinition& definition = located.entry->definition;
  if (const auto* mismatch = std::get_if<case_failure::ResultMismatch>(&failure)) {
    // A mismatch is believed only if it comes without a host error, its expected value is exactly
    // the one the case records, and the two values really differ at the function's comparison
    // decimals. A record whose values agree at those decimals contradicts itself.
    return !host_error && exactly_equal_cells(mismatch->expected, test_case.result) &&
           !values_equal_at_decimals(mismatch->actual, mismatch->expected,
                                     definition.comparison_decimals);
  }
  const ProjectCallFailure& call = std::get<case_failure::CallFailed>(failure).failure;
  // The host error is not examined for a failed call; test_case_diagnostics does that next,
  // because a missing one has its own mismatch type.
  return call.function == definition.name.text && call.call == entry_call_text(*located.entry);
}

}  // namespace

bool exactly_equal_cells(const OwnedCell& first, const OwnedCell& second) {
  // With the kinds known to be equal, the std::get calls on `second` below cannot throw.
  if (first.index() != second.index()) return false;
  if (const auto* number = std::get_if<double>(&first)) {
    // Comparing bits also makes a NaN equal to a NaN with the same bits, where == on doubles would
    // call them different.
    return std::bit_cast<std::uint64_t>(*number) ==
           std::bit_cast<std::uint64_t>(std::get<double>(second));
  }
  if (const auto* date = std::get_if<CalendarDate>(&first))
    return *date == std::get<CalendarDate>(second);
  if (const auto* moment = std::get_if<DateTime>(&first))
    return *moment == std::get<DateTime>(second);
  return first == second;
}

std::expected<std::vector<DiagnosticDraft>, RecordMismatch> test_case_diagnostics(
    std::span<const LocatedFunctionEntry> entries, std::span<const CaseFailure> failures,
    std::span<const std::optional<HostError>> host_errors) {
  const auto inconsistent = [] { return std::unexpected(record_mismatch::Inconsistent{}); };
  if (host_errors.size() != failures.size()) return inconsistent();
  std::vector<DiagnosticDraft> drafts;
  // With no failures the entries are not examined, so an empty path or a repeated function name
  // goes unreported in that case.
  if (failures.empty()) return drafts;

  std::set<std::string_view> names;
  for (const LocatedFunctionEntry& located : entries) {
    // Function names must be unique across the entries, including functions that have no failure.
    if (located.path.empty() || !names.insert(located.entry->definition.name.text).second) {
      return inconsistent();
    }
  }
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  for (std::size_t failure_idx = 0; failure_idx < failures.size(); ++failure_idx) {
    const CaseSite site = case_site(failures[failure_idx]);
    // The function position is checked before it indexes the entries, and the case position before
    // it indexes that function's tests.
    if (site.function >= entries.size()) return inconsistent();
    const FunctionDefinition& definition = entries[site.function].entry->definition;
    if (site.case_position >= definition.tests.size()) return inconsistent();
    // The pair is the identity of a case: (0, 1) and (1, 0) are different cases, but a second (0,
    // 1) makes the record inconsistent.
    if (!seen.emplace(site.function, site.case_position).second) return inconsistent();
    const std::optional<HostError>& host_error = host_errors[failure_idx];
    if (!case_failure_consistent(entries[site.function], definition.tests[site.case_position],
                                 failures[failure_idx], host_error)) {
      return inconsistent();
    }
    // Result mismatches need no test here, as case_failure_consistent has already refused one that
    // comes with a host error.
    if (const auto* failed = std::get_if<case_failure::CallFailed>(&failures[failure_idx])) {
      const std::uint8_t reason = call_failure_reason(failed->failure);
      const bool host_reason = reason == 3 || reason == 4;
      if (host_reason && !host_error) {
        return std::unexpected(
            record_mismatch::HostErrorMissing{call_failure_payload(failed->failure)});
      }
      if (!host_reason && host_error) return inconsistent();
    }
  }

  drafts.reserve(failures.size());
  for (std::size_t failure_idx = 0; failure_idx < failures.size(); ++failure_idx) {
    const CaseSite site = case_site(failures[failure_idx]);
    const LocatedFunctionEntry& located = entries[site.function];
    const FunctionDefinition& definition = located.entry->definition;
    const FunctionTestCase& test_case = definition.tests[site.case_position];

    DiagnosticDraft draft;
    draft.kind = DiagnosticKind::FunctionConformanceFailed;
    // Case positions count from zero, so the first case of the function at "functions[2]" is
    // reported at "functions[2].tests[0]".
    draft.spec_path = located.path + ".tests[" + std::to_string(site.case_position) + "]";
    ContextMap& context = draft.context;
    context["function"] = ContextValue::text(definition.name.text);
    context["call"] = ContextValue::text(std::string(entry_call_text(*located.entry)));
    context["case"] = ContextValue::text(test_case.id.text);
    ContextMap arguments;
    for (const CaseArgument& argument : test_case.args) {
      // If a case lists the same argument name twice, the later value replaces the earlier one in
      // the report.
      arguments[argument.name] = cell_context_value(argument.value);
    }
    context["args"] = ContextValue::map(std::move(arguments));
    context["expected"] = cell_context_value(test_case.result);
    context["comparison_decimals"] = ContextValue::signed_integer(definition.comparison_decimals);

    if (const auto* mismatch = std::get_if<case_failure::ResultMismatch>(&failures[failure_idx])) {
      context["actual"] = cell_context_value(mismatch->actual);
      context["reason"] = ContextValue::text(std::string(kMismatchReason));
    } else {
      const auto& failed = std::get<case_failure::CallFailed>(failures[failure_idx]);
      // No row keys are passed, since a test case has no row. Of the returned draft, the kind and
      // context are used and the path is dropped in favour of the outer one.
      auto call = call_argument_diagnostics(draft.spec_path, failed.failure, std::nullopt,
                                            host_errors[failure_idx]);
      // Can still fail after the first pass: if the entry has no implementation in its language,
      // an empty call text matches there but is refused here, and the drafts built so far are
      // discarded.
      if (!call) return std::unexpected(std::move(call).error());
      const CatalogueEntry described = describe_diagnostic_kind(call->kind);
      ContextMap failure;
      failure["phase"] = ContextValue::text(std::string(phase_name(described.phase)));
      failure["condition"] = ContextValue::text(std::string(described.condition));
      // A kind without a rule gets an explicit null, so "rule" is present in each nested failure.
      failure["rule"] =
          described.rule ? ContextValue::text(std::string(*described.rule)) : ContextValue::null();
      failure["context"] = ContextValue::map(std::move(call->context));
      context["failure"] = ContextValue::map(std::move(failure));
      context["reason"] = ContextValue::text(std::string(kCallFailedReason));
    }
    drafts.push_back(std::move(draft));
  }
  return drafts;
}

}  // namespace quelt
