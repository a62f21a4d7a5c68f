// The suppression comments of a source view: "# quelt-lint: allow NAME,
// ... -- reason" above the entry it silences, which reaches to the entry's
// last line.

#include "adapters/lint/lint_source.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapters/lint/lint_source_internal.h"

namespace quelt {
namespace {

// Uppercase letters, digits, tabs and hyphens are outside the set, so they end the run of names in
// parse_directive.
bool is_name_list_char(char c) {
  return (c >= 'a' && c <= 'z') || c == '_' || c == ',' || c == ' ';
}

// `names` can be empty although the directive parsed, as for "allow , -- why". `reason` is empty
// when no "--" follows the names.
struct ParsedDirective {
  std::vector<std::string> names;
  std::string reason;
};

// The line must hold a "#" as its first character after whitespace, since one character is dropped
// unseen. "# quelt-lint: allow foo, bar -- old data" gives the names "foo" and "bar" and the
// reason "old data".
std::optional<ParsedDirective> parse_directive(std::string_view line) {
  std::string_view rest = trim_text(line);
  rest.remove_prefix(1);  // the "#"
  while (!rest.empty() && is_lint_whitespace(rest.front())) rest.remove_prefix(1);
  constexpr std::string_view kDirective = "quelt-lint:";
  if (!rest.starts_with(kDirective)) return std::nullopt;
  rest.remove_prefix(kDirective.size());
  while (!rest.empty() && is_lint_whitespace(rest.front())) rest.remove_prefix(1);
  // The size test guards rest[5]. Requiring whitespace there turns down "allowed", and a bare
  // "allow" is too short because the line's end was trimmed.
  if (!rest.starts_with("allow") || rest.size() < 6 || !is_lint_whitespace(rest[5])) {
    return std::nullopt;
  }
  rest.remove_prefix(5);
  while (!rest.empty() && is_lint_whitespace(rest.front())) rest.remove_prefix(1);
  if (rest.starts_with("--")) return std::nullopt;
  if (rest.empty() || !is_name_list_char(rest.front())) return std::nullopt;
  std::size_t run = 0;
  while (run < rest.size() && is_name_list_char(rest[run])) ++run;
  std::string_view names = rest.substr(0, run);
  std::string_view after = rest.substr(run);
  while (!after.empty() && is_lint_whitespace(after.front())) after.remove_prefix(1);
  ParsedDirective parsed;
  if (after.starts_with("--")) {
    parsed.reason = std::string(trim_text(after.substr(2)));
  } else if (!after.empty()) {
    // Spaces belong to the run, so "allow foo bar" is one name, "foo bar", while "allow foo Bar"
    // stops at "B" and voids the whole directive.
    return std::nullopt;
  }
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    const std::string_view piece = trim_text(names.substr(0, comma));
    // Empty pieces are dropped, so "a,,b" and a trailing comma add no empty name.
    if (!piece.empty()) parsed.names.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return parsed;
}

// For each line that starts an item or an entry, the last line of the
// longest of them; -1 for the others.
std::vector<std::int64_t> entry_end_lines(const LintSource& source) {
  std::vector<std::int64_t> entry_end(source.lines.size() + 1, -1);
  const auto record = [&](std::uint64_t line, std::size_t last) {
    if (line >= entry_end.size()) return;
    entry_end[line] = std::max<std::int64_t>(entry_end[line], static_cast<std::int64_t>(last));
  };
  for (const auto& [path, node_index] : node_path_list(source)) {
    const LintNode& node = source.nodes[node_index];
    for (const std::size_t item : node.items) {
      record(source.nodes[item].start.line, node_last_line(source, item));
    }
    for (const auto& [key, value] : node.entries) {
      record(source.nodes[key].start.line, entry_last_line(source, key, value));
    }
  }
  return entry_end;
}

}  // namespace

// Appends in line order and needs the lines, continuation flags and nodes filled in beforehand.
void read_suppressions(LintSource& source) {
  const std::vector<std::int64_t> entry_end = entry_end_lines(source);
  const std::size_t line_count = source.lines.size();
  for (std::size_t line = 0; line < line_count; ++line) {
    if (!is_comment_line(source, line)) continue;
    const std::optional<ParsedDirective> parsed = parse_directive(source.lines[line]);
    if (!parsed) {
      // A comment that holds the marker but does not parse is still recorded, with no names and
      // its own line as the range.
      if (source.lines[line].find("quelt-lint:") != std::string_view::npos) {
        source.suppressions.push_back(Suppression{{}, "", line, line, line});
      }
      continue;
    }
    // Skipping further comment lines lets stacked directives reach the same entry. A blank or
    // continuation line stops the skip and becomes the target itself.
    std::size_t target = line + 1;
    while (target < line_count && !source.continuation[target] && !is_blank_line(source, target) &&
           is_comment_line(source, target)) {
      ++target;
    }
    // With no entry starting at the target, the range is that single line, which is one past the
    // last line when the comments end the text.
    std::size_t end = target;
    if (target < line_count && entry_end[target] >= 0) {
      end = static_cast<std::size_t>(entry_end[target]);
    }
    source.suppressions.push_back(Suppression{parsed->names, parsed->reason, line, target, end});
  }
}

}  // namespace quelt
