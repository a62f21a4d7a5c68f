/*
 * Builds the printed lines from small text pieces: counts and shapes go through count_text, the
 * subject or path goes in as an excerpt, and ascii_text runs over each finished headline and
 * refusal message. Nothing here keeps state between calls. Where issues are given, only the first
 * is spelled out, beside a count.
 */
#include "facade/texts/summary_text.h"

#include <algorithm>

#include "core/diagnostic/excerpt_text.h"
#include "facade/texts/display_text.h"
#include "facade/texts/issue_table.h"

namespace quelt {

std::string_view refusal_verb_text(RefusalVerb verb) {
  switch (verb) {
    case RefusalVerb::Save:
      return "cannot save ";
    case RefusalVerb::Resolve:
      return "cannot resolve ";
    case RefusalVerb::Select:
      return "cannot select ";
    case RefusalVerb::Read:
      return "cannot read ";
    case RefusalVerb::Lint:
      return "cannot lint ";
    case RefusalVerb::Schema:
      return "cannot give the schema of ";
  }
  // The switch names all six verbs and has no default, so only a value outside the enumeration
  // gets here.
  return "cannot read ";
}

std::string refused_operation_text(const RefusedOperation& operation) {
  std::string text(refusal_verb_text(operation.verb));
  // The subject may be an argument as the caller gave it.
  append_excerpt(text, operation.subject);
  return text;
}

std::string refusal_message(const RefusedOperation& operation, std::span<const Issue> issues,
                            std::optional<std::string_view> detail) {
  std::string text = refused_operation_text(operation);
  // Issues win over the detail, which is used only when there are none; with neither, the message
  // is the operation's text alone.
  if (!issues.empty()) {
    text += ": ";
    text += issue_text(issues.front());
    // The list is not empty here, so the subtraction cannot wrap. Three issues end in " (and 2
    // more issues)"; a single one adds nothing.
    if (const std::uint64_t more = issues.size() - 1; more != 0) {
      text += " (and ";
      text += count_text(more, "more issue", "more issues");
      text += ')';
    }
  } else if (detail) {
    text += ": ";
    text += *detail;
  }
  return ascii_text(text);
}

std::string count_text(std::uint64_t n, std::string_view singular, std::string_view plural) {
  std::string text = std::to_string(n);
  text += ' ';
  // Zero takes the plural, as in "0 issues".
  text += n == 1 ? singular : plural;
  return text;
}

std::string specification_count_text(std::uint64_t n) {
  return count_text(n, "specification", "specifications");
}

std::string submission_files_text(std::uint64_t define_count, std::uint64_t transport_count) {
  std::string text = std::to_string(define_count);
  text += " define.xml and ";
  text += count_text(transport_count, "transport file", "transport files");
  return text;
}

std::string table_shape_text(const std::optional<OutputShape>& shape) {
  if (!shape) return "no output";
  std::string text = count_text(shape->rows, "row", "rows");
  text += " x ";
  text += count_text(shape->columns, "column", "columns");
  return text;
}

namespace {

void append_padded(std::string& line, std::string_view text, std::size_t width) {
  line += text;
  // The test keeps the unsigned difference from wrapping to a huge count when the text is longer
  // than the width.
  if (text.size() < width) line.append(width - text.size(), ' ');
}

}  // namespace

Summary compose_summary(const SummarySubject& subject, std::span<const SummaryMember> members,
                        std::span<const Issue> issues) {
  Summary summary;
  std::string headline = "quelt ";
  headline += subject.kind;
  headline += " of ";
  // The name may be a path as the caller gave it.
  append_excerpt(headline, subject.name);
  headline += ": ";
  headline += run_status_word(subject.status);
  if (subject.extra) {
    headline += ", ";
    headline += *subject.extra;
  }
  headline += ", ";
  headline += count_text(issues.size(), "issue", "issues");
  summary.headline = ascii_text(headline);

  std::vector<std::string> names;
  names.reserve(members.size());
  std::size_t width = 0;
  for (const SummaryMember& member : members) {
    // Widths are measured on the converted names, the same texts the lines print, so a length
    // changed by the conversion cannot upset the alignment.
    names.push_back(ascii_text(member.name));
    width = std::max(width, names.back().size());
  }
  // Bounds the padding, since one very long name would otherwise add its length in blanks to every
  // shorter member's line.
  width = std::min(width, kMemberNameWidthLimit);
  constexpr std::size_t kStatusWidth = std::string_view("succeeded").size();
  for (std::size_t index = 0; index < members.size(); ++index) {
    const SummaryMember& member = members[index];
    std::string line = "  ";
    // With the names "dm" and "adsl" the width is 4, so "dm" gets two blanks of padding before the
    // two that separate it from the status.
    append_padded(line, names[index], width);
    line += "  ";
    append_padded(line, run_status_word(member.status), kStatusWidth);
    line += "  ";
    line += ascii_text(member.shape);
    line += ", ";
    line += count_text(member.issue_count, "issue", "issues");
    summary.lines.push_back(std::move(line));
  }

  if (!issues.empty()) summary.first_issue = "first issue: " + issue_text(issues.front());
  return summary;
}

Summary lazy_object_summary_line(std::string_view kind, std::string_view path) {
  std::string headline = "quelt ";
  headline += kind;
  headline += ' ';
  append_excerpt(headline, path);
  return Summary{ascii_text(headline), {}, std::nullopt};
}

Summary spec_summary_line(std::string_view path) { return lazy_object_summary_line("spec", path); }

Summary project_summary_line(std::string_view path) {
  return lazy_object_summary_line("project", path);
}

}  // namespace quelt
