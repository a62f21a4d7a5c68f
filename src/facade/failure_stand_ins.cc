/*
 * Builds the one-line message for a refused operation: the verb and subject, then the first issue
 * with a count of the others, or the detail text when there are no issues. The finished line
 * passes through the ASCII escape last, so text from every source is covered.
 */
#include "facade/failure_stand_ins.h"

#include <cstdio>
#include <utility>


namespace quelt {
namespace {

// Indexed by the operation's verb value, so the order here must match that enum.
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
      // Room for the backslash, the x, two digits and the terminator; a newline becomes \x0a,
      // which keeps the message on one line.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return out;
}

// With every part present the shape is file:line:column: message [code, rule]; the position and
// the rule drop out on their own, the file only with the whole location.
std::string issue_line(const Issue& issue) {
  std::string line;
  if (issue.location) {
    line = issue.location->file;
    if (issue.location->position) {
      line += ":" + std::to_string(issue.location->position->line) + ":" +
              std::to_string(issue.location->position->column);
    }
    line += ": ";
  }
  line += issue.message + " [" + std::string(issue.code);
  if (issue.rule) line += ", " + *issue.rule;
  return line + "]";
}

}  // namespace

std::string refused_operation_message(const RefusedOperation& operation,
                                      std::span<const Issue> issues,
                                      std::optional<std::string_view> detail) {
  std::string message =
      "cannot " + std::string(kVerbs[static_cast<std::size_t>(operation.verb)]) + " " +
      operation.subject;
  if (!issues.empty()) {
    message += ": " + issue_line(issues.front());
    // Cannot wrap below zero, since the list is known to be non-empty here.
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
