/*
 * Builds the Failure values that refused operations return, and renders them as text. There are
 * two routes: diagnostics are converted to issues and end in failure_with_issues, which makes a
 * Rejected failure, while other reasons go through failure_from_kind, which carries no issues.
 * Both take their message from refusal_message and both set an issue table, so a failure built
 * here has a non-null table even when it has no rows.
 */
#include "facade/texts/failures.h"

#include <utility>

#include "application/issue_location/issue_location_index.h"
#include "core/overloaded.h"

namespace quelt {
namespace {

std::string_view stream_code_text(std::string_view code) {
  if (code == "busy") return "the streamed run is in use";
  if (code == "stream_taken") return "the run's output stream has already been read";
  if (code == "host_thread") {
    return "a run that can call project functions is built only on the thread that started it";
  }
  if (code == "stream_open") return "the run's output stream has not been read to its end";
  // Codes not listed above, such as "stream_batches" and "stream_panic", share this general
  // sentence; failure_kind_text appends the code in brackets, which still tells them apart.
  return "the streamed run refused";
}

}  // namespace

std::string failure_kind_text(const FailureKind& kind) {
  // There is no catch-all lambda, so a new alternative in FailureKind does not compile until it
  // gets a text here and in failure_debug_text.
  return std::visit(
      Overloaded{
          [](const failure_kind::Rejected&) { return std::string(); },
          [](const failure_kind::Cancelled&) { return std::string("operation cancelled"); },
          [](const failure_kind::Table& table) {
            return "table failure (" + table.error.code + "): " + table.error.message;
          },
          [](const failure_kind::Unavailable& unavailable) {
            return "format feature not compiled in: " + std::string(unavailable.feature);
          },
          [](const failure_kind::Internal& internal) {
            return "internal failure: " + std::string(internal.code);
          },
          [](const failure_kind::Stream& stream) {
            // For the code "busy" this gives "the streamed run is in use [busy]".
            return std::string(stream_code_text(stream.code)) + " [" + stream.code + "]";
          },
      },
      kind);
}

std::vector<Issue> issues_from_diagnostics(std::span<const Diagnostic> diagnostics,
                                           const IssueLocationIndex& index) {
  std::vector<Issue> issues;
  issues.reserve(diagnostics.size());
  for (const Diagnostic& diagnostic : diagnostics) {
    issues.push_back(issue_from_condition(diagnostic, index));
  }
  return issues;
}

Failure failure_with_issues(const RefusedOperation& operation, std::span<const Issue> issues) {
  Failure failure;
  failure.kind = failure_kind::Rejected{};
  // No separate reason is passed, because the issues themselves explain a rejection.
  failure.message = refusal_message(operation, issues, std::nullopt);
  // The table and the records below are built from the same span in the same order, so row i
  // describes diagnostics[i]. The table is shared and const: copies of the failure point to one
  // table.
  failure.issues = std::make_shared<const PublicTable>(issues_table(issues));
  failure.diagnostics.assign(issues.begin(), issues.end());
  return failure;
}

Failure failure_from_diagnostics(const RefusedOperation& operation,
                                 std::span<const Diagnostic> diagnostics) {
  // The index is empty, so these issues carry no file or position. A caller that has an index
  // should use issues_from_diagnostics and failure_with_issues instead.
  const std::vector<Issue> issues = issues_from_diagnostics(diagnostics, IssueLocationIndex{});
  return failure_with_issues(operation, issues);
}

Failure failure_from_diagnostic(const RefusedOperation& operation, Diagnostic diagnostic) {
  // The span views the by-value parameter, which lives until this function returns and so outlasts
  // the conversion.
  return failure_from_diagnostics(operation, std::span<const Diagnostic>(&diagnostic, 1));
}

Failure failure_from_kind(const RefusedOperation& operation, FailureKind kind) {
  Failure failure;
  // The text must be taken before kind is moved into the failure below. It is held in a local
  // because the message call receives only a view of it.
  const std::string detail = failure_kind_text(kind);
  const bool rejected = std::holds_alternative<failure_kind::Rejected>(kind);
  failure.message =
      refusal_message(operation, {}, rejected ? std::nullopt : std::optional<std::string_view>(detail));
  failure.kind = std::move(kind);
  // A table of zero rows is set in place of a null pointer, so readers of the failure find the
  // same columns in either case.
  failure.issues = std::make_shared<const PublicTable>(issues_table({}));
  return failure;
}

Failure cancelled_failure(const RefusedOperation& operation) {
  return failure_from_kind(operation, failure_kind::Cancelled{});
}

std::string failure_debug_text(const Failure& failure) {
  const std::string kind = std::visit(
      Overloaded{
          [](const failure_kind::Rejected&) { return std::string("Rejected"); },
          [](const failure_kind::Cancelled&) { return std::string("Cancelled"); },
          [](const failure_kind::Table& table) {
            return "Table(TableError { code: " + table.error.code +
                   ", message: " + table.error.message + " })";
          },
          [](const failure_kind::Unavailable& unavailable) {
            return "Unavailable { feature: " + std::string(unavailable.feature) + " }";
          },
          [](const failure_kind::Internal& internal) {
            return "Internal { code: " + std::string(internal.code) + " }";
          },
          [](const failure_kind::Stream& stream) {
            return "Stream { code: " + std::string(stream.code) + " }";
          },
      },
      failure.kind);
  std::string paths;
  // The separator is added once some path text has been collected, so "a" and "b" give "a, b" with
  // none in front.
  for (const std::string& path : failure.paths) paths += (paths.empty() ? "" : ", ") + path;
  // A default-constructed Failure has a null issue table, which is counted as 0 rows here.
  return "Failure { kind: " + kind + ", message: " + failure.message +
         ", issues: Table { inner: " +
         std::to_string(failure.issues ? failure.issues->rows() : 0) +
         " rows }, diagnostics: " + std::to_string(failure.diagnostics.size()) +
         " issues, paths: [" + paths + "] }";
}

}  // namespace quelt
