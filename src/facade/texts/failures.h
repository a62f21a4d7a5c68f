// The failure every facade operation answers when it refuses: which
// operation was refused (a verb and a subject), why (the kind), and the
// issues behind it, as records and as the shared issue table. The five
// constructors here are the only way the facade builds one.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/public_table/public_table.h"
#include "core/diagnostic/diagnostic.h"
#include "facade/texts/issue_table.h"
#include "facade/texts/summary_text.h"

namespace quelt {

struct IssueLocationIndex;

namespace failure_kind {
struct Rejected {};
struct Cancelled {};
struct Table {
  TableError error;
};
// A format feature this build does not read, such as "odm".
struct Unavailable {
  const char* feature = "";
};
struct Internal {
  const char* code = "";
};
// A streamed run's refusal: "busy", "stream_taken", "host_thread",
// "stream_open", "stream_batches", "stream_panic".
struct Stream {
  const char* code = "";
};
}  // namespace failure_kind

using FailureKind =
    std::variant<failure_kind::Rejected, failure_kind::Cancelled, failure_kind::Table,
                 failure_kind::Unavailable, failure_kind::Internal, failure_kind::Stream>;

// The reason text of a kind; empty for Rejected, which has none.
std::string failure_kind_text(const FailureKind& kind);

struct Failure {
  FailureKind kind;
  // One printable-ASCII line: the refused operation and its reason.
  std::string message;
  // The issue table of `diagnostics`, row for row; zero rows without issues.
  std::shared_ptr<const PublicTable> issues;
  std::vector<Issue> diagnostics;
  // The files the failure concerns; the constructors leave it empty.
  std::vector<std::string> paths;

  // A failure displays as its message alone.
  const std::string& display_text() const { return message; }
};

// One issue per diagnostic, in order, located through `index` (an empty
// index places nothing).
std::vector<Issue> issues_from_diagnostics(std::span<const Diagnostic> diagnostics,
                                           const IssueLocationIndex& index);

// Kind Rejected; the message names the first issue and counts the others.
Failure failure_with_issues(const RefusedOperation& operation, std::span<const Issue> issues);
// The diagnostics converted without locations.
Failure failure_from_diagnostics(const RefusedOperation& operation,
                                 std::span<const Diagnostic> diagnostics);
Failure failure_from_diagnostic(const RefusedOperation& operation, Diagnostic diagnostic);
// No issues; the message ends with the kind's text.
Failure failure_from_kind(const RefusedOperation& operation, FailureKind kind);
Failure cancelled_failure(const RefusedOperation& operation);

// The name of a kind's alternative, then its payload: "Stream { code: busy }".
std::string failure_debug_text(const Failure& failure);

}  // namespace quelt
