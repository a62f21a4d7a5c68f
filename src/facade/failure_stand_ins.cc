#include "facade/failure_stand_ins.h"

#include <cstdio>
#include <utility>

#include "application/issue_location/issue_location_index.h"
#include "core/diagnostic/message_template.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

constexpr std::string_view kVerbs[] = {"save", "resolve", "select", "read", "lint",
                                       "give the schema of"};

// Bytes outside printable ASCII as \xhh.
std::string printable_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      out.push_back(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return out;
}

std::string issue_line(const Issue& issue) {
  std::string line;
  if (issue.location) {
    line = issue.location->file + ":" + std::to_string(issue.location->line) + ":" +
           std::to_string(issue.location->column) + ": ";
  }
  line += issue.message + " [" + std::string(issue.condition);
  if (issue.rule) line += ", " + *issue.rule;
  return line + "]";
}

PublicColumn text_column(std::span<const Issue> issues, std::string_view (*field)(const Issue&)) {
  Text text;
  for (const Issue& issue : issues) {
    text.bytes += field(issue);
    text.offsets.push_back(text.bytes.size());
    text.validity.push(true);
  }
  return PublicColumn::str(std::move(text));
}

}  // namespace

Issue issue_of_diagnostic(const Diagnostic& diagnostic, const IssueLocationIndex& index) {
  const CatalogueEntry entry = diagnostic_catalogue_entry(diagnostic);
  Issue issue;
  issue.phase = static_cast<std::uint8_t>(entry.phase);
  issue.condition = entry.condition;
  if (entry.rule) issue.rule = std::string(*entry.rule);
  issue.location = locate_issue(index, diagnostic);
  auto message = render_diagnostic_message(diagnostic, true);
  issue.message = message ? *std::move(message) : std::string();
  issue.context = to_compact_json(JsonValue::object(diagnostic.context));
  return issue;
}

std::shared_ptr<const PublicTable> issue_rows_table(std::span<const Issue> issues) {
  std::vector<NamedPublicColumn> columns;
  columns.emplace_back("condition",
                       text_column(issues, [](const Issue& issue) { return issue.condition; }));
  columns.emplace_back("message", text_column(issues, [](const Issue& issue) {
                         return std::string_view(issue.message);
                       }));
  auto table = new_public_table(std::move(columns));
  QUELT_CHECK(table.has_value(), "the issue columns form one table");
  return std::make_shared<const PublicTable>(*std::move(table));
}

std::string refused_operation_message(const RefusedOperation& operation,
                                      std::span<const Issue> issues,
                                      std::optional<std::string_view> detail) {
  std::string message =
      "cannot " + std::string(kVerbs[static_cast<std::size_t>(operation.verb)]) + " " +
      operation.subject;
  if (!issues.empty()) {
    message += ": " + issue_line(issues.front());
    const std::size_t more = issues.size() - 1;
    if (more > 0) {
      message += " (and " + std::to_string(more) + " more " + (more == 1 ? "issue" : "issues") + ")";
    }
  } else if (detail) {
    message += ": " + std::string(*detail);
  }
  return printable_ascii(message);
}

}  // namespace quelt
