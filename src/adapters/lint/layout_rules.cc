/*
 * Compares the line positions of parsed nodes with the blank lines of the text and reports what to
 * add or remove. The two spacing functions take neighbours in pairs and look at the gap between
 * the last line of one and the start of the comment block above the next; the class layout tells
 * them which root keys and lists are concerned. The other functions go over the lines of the whole
 * document. Lines and columns are zero-based here.
 */
#include "adapters/lint/layout_rules.h"

#include <set>
#include <string>

#include "adapters/lint/finding_catalogue.h"
#include "adapters/lint/key_order.h"
#include "adapters/lint/lint_source.h"

namespace quelt {
namespace {

// Looks at the lines from `from` up to but not including `to`, so neighbours with no line between
// them give false. `to` may lie past the last line.
bool blank_line_between(const LintSource& source, std::size_t from, std::size_t to) {
  for (std::size_t line = from; line < to && line < source.lines.size(); ++line) {
    if (is_blank_line(source, line)) return true;
  }
  return false;
}

LintFinding line_finding(std::string_view name, std::string message, std::string spec_path,
                         std::uint64_t line, std::uint64_t column) {
  LintFinding finding;
  finding.finding = name;
  finding.message = std::move(message);
  finding.spec_path = std::move(spec_path);
  finding.line = line;
  finding.column = column;
  return finding;
}

}  // namespace

std::vector<LintFinding> root_spacing_findings(const LintSource& source,
                                               const LintClassLayout& layout) {
  std::vector<LintFinding> findings;
  if (!source.root) return findings;
  const LintNode& root = node_at(source, *source.root);
  if (root.kind != LintNodeKind::Mapping || root.flow || root.entries.size() < 2) return findings;
  for (std::size_t entry_idx = 1; entry_idx < root.entries.size(); ++entry_idx) {
    const std::size_t key = root.entries[entry_idx].first;
    const auto& [previous_key, previous_value] = root.entries[entry_idx - 1];
    const std::optional<std::string_view> text = scalar_text(source, key);
    // Header keys may follow one another without a gap; the first body key and those after it need
    // one, as do keys the class does not know.
    if (text && is_header_key(layout, *text)) continue;
    const LintNode& key_node = node_at(source, key);
    const std::size_t above = comment_block_start(source, key_node.start.line);
    const std::size_t previous_last = entry_last_line(source, previous_key, previous_value);
    if (blank_line_between(source, previous_last + 1, above)) continue;
    findings.push_back(line_finding(
        kRootSpacing, "leave one blank line before `" + std::string(text.value_or("")) + "`",
        std::string(node_spec_path(source, key)), key_node.start.line, key_node.start.column));
  }
  return findings;
}

std::vector<LintFinding> entry_spacing_findings(const LintSource& source,
                                                const LintClassLayout& layout) {
  std::vector<LintFinding> findings;
  if (!source.root || node_at(source, *source.root).kind != LintNodeKind::Mapping) {
    return findings;
  }
  for (const std::string_view list : layout.spaced_lists) {
    const std::optional<std::size_t> value = lint_mapping_value(source, *source.root, list);
    if (!value) continue;
    const LintNode& sequence = node_at(source, *value);
    if (sequence.kind != LintNodeKind::Sequence || sequence.flow || sequence.items.size() < 2) {
      continue;
    }
    for (std::size_t item_idx = 1; item_idx < sequence.items.size(); ++item_idx) {
      const std::size_t previous = sequence.items[item_idx - 1];
      const std::size_t current = sequence.items[item_idx];
      const std::size_t previous_last = node_last_line(source, previous);
      const LintNode& current_node = node_at(source, current);
      // One entry of the pair that covers several lines is enough to ask for a gap; two one-line
      // entries may stay close together.
      const bool spans = node_at(source, previous).start.line < previous_last ||
                         current_node.start.line < node_last_line(source, current);
      if (!spans) continue;
      const std::size_t above = comment_block_start(source, current_node.start.line);
      if (blank_line_between(source, previous_last + 1, above)) continue;
      findings.push_back(line_finding(
          kEntrySpacing, "leave one blank line between `" + std::string(list) + "` entries",
          std::string(node_spec_path(source, current)), current_node.start.line,
          current_node.start.column));
    }
  }
  return findings;
}

std::vector<std::size_t> blank_lines_after_block_keys(const LintSource& source) {
  std::vector<std::size_t> lines;
  for (const auto& [path, index] : node_path_list(source)) {
    const LintNode& node = node_at(source, index);
    if (node.kind != LintNodeKind::Mapping || node.flow) continue;
    for (const auto& [key, value] : node.entries) {
      const LintNode& value_node = node_at(source, value);
      if (value_node.kind == LintNodeKind::Scalar || value_node.flow) continue;
      const std::size_t key_line = node_at(source, key).start.line;
      for (std::size_t line = key_line + 1; line < value_node.start.line; ++line) {
        if (is_blank_line(source, line)) lines.push_back(line);
      }
    }
  }
  return lines;
}

std::vector<LintFinding> blank_line_findings(const LintSource& source) {
  std::vector<LintFinding> findings;
  std::set<std::size_t> reported;
  const std::size_t count = source.lines.size();
  if (count > 0 && is_blank_line(source, 0)) {
    findings.push_back(line_finding(kBlankLines, "remove the leading blank line", "$", 0, 0));
    reported.insert(0);
  }
  for (std::size_t line = 1; line < count; ++line) {
    if (!is_blank_line(source, line)) continue;
    if (line + 1 == count) {
      findings.push_back(
          line_finding(kBlankLines, "remove the blank line at the end", "$", line, 0));
      reported.insert(line);
    } else if (is_blank_line(source, line - 1)) {
      findings.push_back(line_finding(kBlankLines, "remove the second blank line", "$", line, 0));
      reported.insert(line);
    }
  }
  for (const std::size_t line : blank_lines_after_block_keys(source)) {
    // A blank line below a key may be the second of two and have its finding already; it does not
    // get another.
    if (reported.contains(line)) continue;
    findings.push_back(line_finding(
        kBlankLines, "remove the blank line after the key that opens this block", "$", line, 0));
  }
  const std::string_view text = source.text;
  // `count - 1` is unsigned, so an empty line list must be ruled out first. The position reported
  // is just behind the last character.
  if (!text.empty() && text.back() != '\n' && text.back() != '\r' && count > 0) {
    findings.push_back(line_finding(kBlankLines, "end the file with a line break", "$", count - 1,
                                    source.lines[count - 1].size()));
  }
  return findings;
}

std::vector<LintFinding> line_width_findings(const LintSource& source) {
  std::vector<LintFinding> findings;
  std::vector<std::string_view> first_path(source.lines.size());
  std::vector<bool> has_path(source.lines.size(), false);
  // Several nodes can start on one line; the one that comes first in the path list gives its path.
  for (const auto& [path, index] : node_path_list(source)) {
    const std::size_t line = node_at(source, index).start.line;
    if (line < has_path.size() && !has_path[line]) {
      has_path[line] = true;
      first_path[line] = path;
    }
  }
  for (std::size_t line = 0; line < source.lines.size(); ++line) {
    const std::size_t width = source.lines[line].size();
    // A width of 79 passes and 80 does not; the finding points at column 79, the first place over
    // the limit when counting from zero. If no node starts on the line, the path falls back to
    // `$`.
    if (width <= kLintLineWidth) continue;
    findings.push_back(line_finding(kLineWidth,
                                    "line is " + std::to_string(width) +
                                        " characters; wrap it at " + std::to_string(kLintLineWidth),
                                    has_path[line] ? std::string(first_path[line]) : "$", line,
                                    kLintLineWidth));
  }
  return findings;
}

}  // namespace quelt
