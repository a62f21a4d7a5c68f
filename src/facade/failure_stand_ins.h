// What the failure record needs of the issue table and the refusal texts,
// held apart so that the table and text services replace these bodies with
// their own calls: the conversion of one diagnostic into an issue row, the
// issue table of a list of issues, and the refusal message.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "facade/failures.h"

namespace quelt {

Issue issue_of_diagnostic(const Diagnostic& diagnostic, const IssueLocationIndex& index);

std::shared_ptr<const PublicTable> issue_rows_table(std::span<const Issue> issues);

// "cannot <verb> <subject>", then ": " and the first issue's line with
// " (and k more issue(s))", or ": " and the detail; printable ASCII.
std::string refused_operation_message(const RefusedOperation& operation,
                                      std::span<const Issue> issues,
                                      std::optional<std::string_view> detail);

}  // namespace quelt
