/*
 * Turns diagnostics into issues, and issues into a columnar table. The first step looks up the
 * diagnostic's code in the catalogue, resolves its place through the location index and renders
 * its message and context. The second grows twelve columns side by side, adding one cell or list
 * entry per issue to each, in the order of the span, and only then names them and joins them into
 * a table.
 */
#include "facade/issue_table.h"

#include <algorithm>
#include <limits>

#include "adapters/json_wire/exact_json.h"
#include "adapters/public_table/public_table.h"
#include "application/issue_location/issue_location_index.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/message_template.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "facade/public_columns.h"

namespace quelt {

Issue issue_from_condition(const Diagnostic& diagnostic, const IssueLocationIndex& index) {
  const CatalogueEntry entry = describe_diagnostic_kind(diagnostic.code);
  // Checked here because issues_table later passes the phase to phase_name without a test of its
  // own.
  if (static_cast<std::uint8_t>(entry.phase) >= kPhaseCount) {
    internal_error("a registered condition names one of the twelve phases");
  }
  const std::optional<std::string_view> code = find_registered_condition(entry.condition);
  if (!code) internal_error("every condition core reports is registered");

  Issue issue;
  issue.severity = Severity::Error;
  issue.phase = entry.phase;
  issue.code = *code;
  if (entry.rule) issue.rule = std::string(*entry.rule);
  issue.spec_path = diagnostic.spec_paths;
  // When no place is found the location stays unset, and the issue's file, line and column cells
  // are missing.
  if (std::optional<IssueLocation> located = locate_issue(index, diagnostic)) {
    issue.location = IssuePlace{std::move(located->file),
                                IssuePosition{located->line, located->column}};
  }
  // When rendering yields no text the message is empty, not missing.
  issue.message = render_diagnostic_message(diagnostic, false).value_or(std::string());
  // One context is kept in two forms, a typed tree and JSON text; the table takes only the text.
  issue.context.values = host_value_from_json_object(diagnostic.context);
  issue.context.text = write_json_text(diagnostic.context);
  issue.source_span = diagnostic.source_span;
  issue.operand_route = diagnostic.operand_route;
  return issue;
}


// An empty span still gives all twelve columns, each without rows.
PublicTable issues_table(std::span<const Issue> issues) {
  PublicColumn severity = empty_text_column();
  PublicColumn phase = empty_text_column();
  PublicColumn condition = empty_text_column();
  PublicColumn rule = empty_text_column();
  PublicList spec_paths = empty_text_list();
  PublicColumn file = empty_text_column();
  PublicColumn line = empty_int_column();
  PublicColumn column = empty_int_column();
  PublicColumn message = empty_text_column();
  PublicColumn context = empty_text_column();
  PublicList source_span = empty_int_list();
  PublicList operand_route = empty_text_list();
  for (const Issue& issue : issues) {
    push_text_cell(severity.text(), severity_name(issue.severity));
    push_text_cell(phase.text(), phase_name(issue.phase));
    push_text_cell(condition.text(), issue.code);
    push_text_cell(rule.text(), issue.rule);
    push_text_list_entry(spec_paths, issue.spec_path);
    // A location may lack a position: the file cell is then filled while line and column are both
    // missing.
    const std::optional<IssuePosition> position =
        issue.location ? issue.location->position : std::nullopt;
    push_text_cell(file.text(), issue.location ? std::optional<std::string_view>(
                                                     issue.location->file)
                                               : std::nullopt);
    push_wide_cell(line.int64_values(),
                   position ? std::optional(capped_int(position->line)) : std::nullopt);
    push_wide_cell(column.int64_values(),
                   position ? std::optional(capped_int(position->column)) : std::nullopt);
    push_text_cell(message.text(), issue.message);
    push_text_cell(context.text(), issue.context.text);
    // A span is two items, start then end, under a single list entry, so the entry is finished
    // only after both are pushed.
    if (issue.source_span) {
      push_wide_cell(source_span.items.int64_values(), capped_int(issue.source_span->start));
      push_wide_cell(source_span.items.int64_values(), capped_int(issue.source_span->end));
      finish_list_entry(source_span, true);
    } else {
      // An absent span still takes an entry, which keeps this column in step with the others.
      push_absent_list_entry(source_span);
    }
    if (issue.operand_route) {
      push_text_list_entry(operand_route, *issue.operand_route);
    } else {
      push_absent_list_entry(operand_route);
    }
  }
  std::vector<NamedPublicColumn> columns;
  columns.reserve(12);
  columns.emplace_back("severity", std::move(severity));
  columns.emplace_back("phase", std::move(phase));
  columns.emplace_back("condition", std::move(condition));
  columns.emplace_back("rule", std::move(rule));
  columns.emplace_back("spec_paths", PublicColumn::list(std::move(spec_paths)));
  columns.emplace_back("file", std::move(file));
  columns.emplace_back("line", std::move(line));
  columns.emplace_back("column", std::move(column));
  columns.emplace_back("message", std::move(message));
  columns.emplace_back("context", std::move(context));
  columns.emplace_back("source_span", PublicColumn::list(std::move(source_span)));
  columns.emplace_back("operand_route", PublicColumn::list(std::move(operand_route)));
  return assemble_facade_table(std::move(columns), "the issue columns form one table");
}

}  // namespace quelt
