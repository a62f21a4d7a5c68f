/*
 * Converts diagnostics into issues and issues into the columns of a public table.
 * issue_from_condition looks up the condition's catalogue entry, checks it against the registry,
 * then fills in place, message and context; issues_table later reads those records and appends one
 * cell or list entry per issue to every column. The two steps are independent, so issues may be
 * kept or combined before a table is made. Text cells that can carry outside data have their NUL
 * bytes escaped on the way into the table, while the issue records keep the text as it was.
 */
#include "facade/texts/issue_table.h"

#include <algorithm>
#include <limits>

#include "adapters/json_wire/exact_json.h"
#include "adapters/public_table/public_table.h"
#include "application/issue_location/issue_location_index.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/excerpt_text.h"
#include "core/diagnostic/message_template.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "facade/texts/public_columns.h"

namespace quelt {
namespace {

// The context as an issue quotes it: every text cut as a message quotes an
// outside text, since a context may hold an argument or a value read from a
// file whole.
JsonValue bounded_context_value(const JsonValue& value) {
  if (value.is_string()) {
    // A text of exactly kExcerptBytes still passes whole; a longer one is cut.
    if (value.as_string().size() <= kExcerptBytes) return value;
    return JsonValue::string(excerpt_text(value.as_string()));
  }
  if (value.is_array()) {
    JsonArray items;
    items.reserve(value.as_array().size());
    // Recursion bounds each text separately, so the number of items and the depth of nesting stay
    // as they were.
    for (const JsonValue& item : value.as_array()) items.push_back(bounded_context_value(item));
    return JsonValue::array(std::move(items));
  }
  if (value.is_object()) {
    JsonObject entries;
    for (const JsonEntry& entry : value.as_object()) {
      // Keys are cut like values, since a key may be outside text too.
      entries.insert(excerpt_text(entry.key), bounded_context_value(entry.value));
    }
    return JsonValue::object(std::move(entries));
  }
  // Numbers, booleans and null hold no long text and are kept exact.
  return value;
}

// A text of the table with each NUL byte written as the escape "\x00" that
// messages use: a host's string type need not hold NUL.
std::string nul_escaped(std::string_view text) {
  // Each NUL grows from one byte to four characters, so a three-byte text with a NUL in the middle
  // becomes six bytes. The reservation covers the usual case and the string grows when needed.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\0') {
      out += "\\x00";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void push_issue_text(PublicColumn& column, std::optional<std::string_view> text) {
  // An absent text takes the other branch and stays absent; a text without NUL is passed on
  // without an extra copy here.
  if (text && holds_nul(*text)) {
    push_text_cell(column.text(), std::string_view(nul_escaped(*text)));
  } else {
    push_text_cell(column.text(), text);
  }
}

void push_issue_texts(PublicList& list, const std::vector<std::string>& texts) {
  // One NUL anywhere sends the whole list through the copy below; texts without NUL come out of it
  // unchanged, so the order and number of items do not depend on the route.
  if (std::none_of(texts.begin(), texts.end(), holds_nul)) {
    push_text_list_entry(list, texts);
    return;
  }
  std::vector<std::string> escaped;
  escaped.reserve(texts.size());
  for (const std::string& text : texts) escaped.push_back(nul_escaped(text));
  push_text_list_entry(list, escaped);
}

}  // namespace

Issue issue_from_condition(const Diagnostic& diagnostic, const IssueLocationIndex& index) {
  const CatalogueEntry entry = describe_diagnostic_kind(diagnostic.code);
  // The phase is compared as a number because an enum object can hold a value outside its named
  // constants.
  if (static_cast<std::uint8_t>(entry.phase) >= kPhaseCount) {
    internal_error("a registered condition names one of the twelve phases");
  }
  // The code is taken from the catalogue's own copy of the name, so it does not depend on the
  // diagnostic's lifetime. A condition added to core must also be in the registry or retired list,
  // or the check below fails.
  const std::optional<std::string_view> code = find_registered_condition(entry.condition);
  if (!code) internal_error("every condition core reports is registered");

  Issue issue;
  issue.severity = Severity::Error;
  issue.phase = entry.phase;
  issue.code = *code;
  if (entry.rule) issue.rule = std::string(*entry.rule);
  issue.spec_path = diagnostic.spec_paths;
  // When no place is found, location stays empty, and the table then shows file, line and column
  // as absent.
  if (std::optional<IssueLocation> located = locate_issue(index, diagnostic)) {
    issue.location = IssuePlace{std::move(located->file),
                                IssuePosition{located->line, located->column}};
  }
  // A message that cannot be rendered becomes an empty text, so the issue is still reported.
  issue.message = render_diagnostic_message(diagnostic, false).value_or(std::string());
  // The context is kept in two forms: values is made from the full context, while text is JSON
  // made from the bounded copy. Code that needs a long value whole should read values.
  issue.context.values = host_value_from_json_object(diagnostic.context);
  issue.context.text =
      write_json_text(bounded_context_value(JsonValue::object(diagnostic.context)).as_object());
  issue.source_span = diagnostic.source_span;
  issue.operand_route = diagnostic.operand_route;
  return issue;
}


void set_source_entry(std::vector<Diagnostic>& diagnostics, const std::string& entry) {
  for (Diagnostic& diagnostic : diagnostics) {
    // Both keys receive the same text, and the diagnostics are changed in place, so this has to
    // run before they are converted to issues.
    diagnostic.with("source", JsonValue::string(entry)).with("entry", JsonValue::string(entry));
  }
}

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
  // Each pass must add exactly one cell or one closed list entry to each of the twelve columns. A
  // branch that skipped one would shift later rows and leave the columns unequal in length.
  for (const Issue& issue : issues) {
    push_text_cell(severity.text(), severity_name(issue.severity));
    push_text_cell(phase.text(), phase_name(issue.phase));
    push_text_cell(condition.text(), issue.code);
    push_issue_text(rule, issue.rule);
    push_issue_texts(spec_paths, issue.spec_path);
    // A location may have a file but no position. Line and column both depend on this one value,
    // so they are present or absent together.
    const std::optional<IssuePosition> position =
        issue.location ? issue.location->position : std::nullopt;
    push_issue_text(file, issue.location ? std::optional<std::string_view>(issue.location->file)
                                         : std::nullopt);
    push_wide_cell(line.int64_values(),
                   position ? std::optional(capped_int(position->line)) : std::nullopt);
    push_wide_cell(column.int64_values(),
                   position ? std::optional(capped_int(position->column)) : std::nullopt);
    push_issue_text(message, issue.message);
    push_issue_text(context, issue.context.text);
    if (issue.source_span) {
      // The two ends are pushed as items and then closed as one entry, so a span from 4 to 9
      // becomes the list 4, 9.
      push_wide_cell(source_span.items.int64_values(), capped_int(issue.source_span->start));
      push_wide_cell(source_span.items.int64_values(), capped_int(issue.source_span->end));
      finish_list_entry(source_span, true);
    } else {
      // A missing span is an absent entry, not an empty list; operand_route below keeps the same
      // distinction, so an empty route differs from none.
      push_absent_list_entry(source_span);
    }
    if (issue.operand_route) {
      push_issue_texts(operand_route, *issue.operand_route);
    } else {
      push_absent_list_entry(operand_route);
    }
  }
  std::vector<NamedPublicColumn> columns;
  columns.reserve(12);
  // The order of these calls sets the order of the columns. Each column is moved from and must not
  // be used afterwards.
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
