/*
 * Reads a parsed YAML source by node index and by line: typed views of nodes, key lookups, the
 * last line a node really occupies, and what a line or the root holds. Wrong node kinds and absent
 * keys come back as nullopt, so callers can probe without checking the kind first. The last-line
 * functions correct for parser positions that run past the written text, and share one test for
 * values that were never written. The functions keep no state except the wrap index, which its
 * first request stores inside the source.
 */
#include "adapters/lint/lint_source.h"

#include <algorithm>

#include "adapters/lint/lint_source_internal.h"
#include "core/internal_error.h"

namespace quelt {

bool key_reads_as_text(const LintNode& node) {
  if (node.kind != LintNodeKind::Scalar) return false;
  // Quoted and block scalars are text whatever they spell; only a plain scalar has to be judged by
  // its content.
  return node.scalar_style != YamlScalarStyle::Plain || plain_scalar_reads_as_text(node.text);
}

std::optional<std::span<const std::size_t>> sequence_items(const LintSource& source,
                                                           std::size_t index) {
  const LintNode& node = node_at(source, index);
  if (node.kind != LintNodeKind::Sequence) return std::nullopt;
  return std::span<const std::size_t>(node.items);
}

std::optional<std::span<const std::pair<std::size_t, std::size_t>>> mapping_entries(
    const LintSource& source, std::size_t index) {
  const LintNode& node = node_at(source, index);
  if (node.kind != LintNodeKind::Mapping) return std::nullopt;
  return std::span<const std::pair<std::size_t, std::size_t>>(node.entries);
}

std::optional<std::string_view> scalar_text(const LintSource& source, std::size_t index) {
  const LintNode& node = node_at(source, index);
  if (node.kind != LintNodeKind::Scalar) return std::nullopt;
  return std::string_view(node.text);
}

// Stricter than scalar_text: a plain scalar that does not read as text gives nullopt here, while
// scalar_text returns its characters.
std::optional<std::string_view> text_scalar(const LintSource& source, std::size_t index) {
  const LintNode& node = node_at(source, index);
  if (!key_reads_as_text(node)) return std::nullopt;
  return std::string_view(node.text);
}

// Compares the key's characters and ignores its quoting, so `type` and `"type"` both match. With
// duplicate keys the first entry in source order wins.
std::optional<std::size_t> mapping_key_node(const LintSource& source, std::size_t mapping,
                                            std::string_view key) {
  const LintNode& node = node_at(source, mapping);
  for (const auto& [key_node, value] : node.entries) {
    const LintNode& candidate = source.nodes[key_node];
    if (candidate.kind == LintNodeKind::Scalar && candidate.text == key) return key_node;
  }
  return std::nullopt;
}

// Same match as mapping_key_node, so for duplicate keys both functions answer from the same entry.
std::optional<std::size_t> lint_mapping_value(const LintSource& source, std::size_t mapping,
                                              std::string_view key) {
  const LintNode& node = node_at(source, mapping);
  for (const auto& [key_node, value] : node.entries) {
    const LintNode& candidate = source.nodes[key_node];
    if (candidate.kind == LintNodeKind::Scalar && candidate.text == key) return value;
  }
  return std::nullopt;
}

std::string_view lint_node_text(const LintSource& source, std::size_t index) {
  const LintNode& node = node_at(source, index);
  // The offsets are unsigned: with an end before the start, the subtraction would wrap to a huge
  // length and substr would return the rest of the document.
  if (node.end.offset <= node.start.offset) return {};
  return std::string_view(source.text)
      .substr(node.start.offset, node.end.offset - node.start.offset);
}

std::string_view node_spec_path(const LintSource& source, std::size_t index) {
  QUELT_CHECK_LT(index, source.spec_paths.size(), "a lint node index lies inside its source");
  return source.spec_paths[index];
}

LintPathList node_path_list(const LintSource& source) { return LintPathList(source); }


namespace {

// Whether a mapping value is an empty scalar the text does not write: a key
// with no `:` after it. The parser places such a value at (or just inside)
// the next token it meets, past the blank lines and comments below the key
// (after a block scalar key, past the blank lines that scalar takes in), so
// the entry ends where its key ends. A value written as a bare `:` stands
// right after that indicator, which only blanks and comments separate from
// the key and which a blank or a flow indicator follows (a `:` followed by
// anything else starts a plain scalar).
bool is_unwritten_value(const LintSource& source, std::size_t key, std::size_t value) {
  const LintNode& value_node = node_at(source, value);
  // An empty quoted scalar still has its quotes in the text, so only a zero-width plain scalar can
  // be unwritten.
  if (value_node.kind != LintNodeKind::Scalar || value_node.scalar_style != YamlScalarStyle::Plain ||
      value_node.end.offset != value_node.start.offset) {
    return false;
  }
  const std::string_view text = source.text;
  const std::size_t value_at = std::min<std::size_t>(value_node.start.offset, text.size());
  std::size_t at = node_at(source, key).end.offset;
  if (at > value_at) return false;
  while (at < value_at) {
    const char c = text[at];
    // Comments are skipped whole so that a `:` inside one is not taken for the value indicator.
    if (c == '#') {
      while (at < value_at && text[at] != '\n' && text[at] != '\r') ++at;
      continue;
    }
    // In `a:` the key ends at 1 and the value stands at 2, so the colon at 1 stops the scan here
    // and the byte after it decides.
    if (c == ':' && at + 1 == value_at) break;
    if (!is_lint_whitespace(c)) return true;
    ++at;
  }
  // The scan met no colon before the value. For `? a` followed by a line `b: 1`, the key ends at
  // 3, the line break is passed, and the value sits at 4, on the `b`.
  if (at == value_at) return true;
  // The colon is the last byte of the text, so nothing follows that could make it the start of a
  // plain scalar.
  if (value_at == text.size()) return false;
  const char next = text[value_at];
  return !is_lint_whitespace(next) && next != ',' && next != ']' && next != '}';
}

}  // namespace

// Walks down the last child of nested block collections until it reaches a scalar, a flow
// collection or an empty collection, and takes the line from there. The end position of a
// non-empty block collection is never used. Lines are 0-based, like the node positions.
std::size_t node_last_line(const LintSource& source, std::size_t index) {
  for (;;) {
    const LintNode& node = node_at(source, index);
    if (node.kind == LintNodeKind::Sequence && !node.flow && !node.items.empty()) {
      index = node.items.back();
      continue;
    }
    if (node.kind == LintNodeKind::Mapping && !node.flow && !node.entries.empty()) {
      const auto& [key, value] = node.entries.back();
      // An unwritten value may be positioned at a later entry's token, so following it would
      // stretch this entry over lines that are not its own.
      index = is_unwritten_value(source, key, value) ? key : value;
      continue;
    }
    if (node.kind == LintNodeKind::Scalar && (node.scalar_style == YamlScalarStyle::Literal ||
                                              node.scalar_style == YamlScalarStyle::Folded)) {
      if (node.end.offset == 0) return node.start.line;
      std::uint64_t at = node.end.offset;
      while (at > node.start.offset && is_lint_whitespace(source.text[at - 1])) --at;
      if (at == 0) return node.start.line;
      // The line of the last non-whitespace byte, counted from the start.
      std::size_t line = node.start.line;
      for (std::uint64_t scan = node.start.offset; scan + 1 < at; ++scan) {
        const char c = source.text[scan];
        // A CR followed by LF is counted once, at the LF; a lone CR counts by itself.
        if (c == '\n' || (c == '\r' && source.text[scan + 1] != '\n')) ++line;
      }
      return std::max<std::size_t>(line, node.start.line);
    }
    if (node.end.column == 0 && node.end.line > node.start.line) return node.end.line - 1;
    return node.end.line;
  }
}

std::size_t entry_last_line(const LintSource& source, std::size_t key, std::size_t value) {
  return node_last_line(source, is_unwritten_value(source, key, value) ? key : value);
}

// Lists for each line the candidates that cover it, grouped by line in one flat array. The result
// is kept in the source and returned by later calls, so nodes and lines must not change after the
// first call.
const LintWrapIndex& wrap_index(const LintSource& source) {
  if (source.wrap_candidates) return *source.wrap_candidates;
  // Block collections never wrap, so each candidate is a scalar or a flow
  // collection under a block parent: their lines do not overlap, and the
  // index holds about one entry per line.
  const std::size_t line_count = source.lines.size();
  std::vector<LintWrapCandidate> found;
  const auto consider = [&](std::size_t node, std::size_t indent, std::size_t parent_line,
                            bool item) {
    const LintNode& candidate = source.nodes[node];
    if (candidate.kind != LintNodeKind::Scalar && !candidate.flow) return;
    if (candidate.start.line > candidate.end.line || candidate.start.line >= line_count) return;
    found.push_back(LintWrapCandidate{node, indent, parent_line, item});
  };
  for (const std::size_t index : source.preorder) {
    const LintNode& node = source.nodes[index];
    // The children of a flow collection are not visited, because the outermost flow collection is
    // itself the candidate.
    if (node.flow) continue;
    if (node.kind == LintNodeKind::Sequence) {
      for (const std::size_t item : node.items) {
        consider(item, source.nodes[item].start.column, node.start.line, true);
      }
    } else if (node.kind == LintNodeKind::Mapping) {
      for (const auto& [key, value] : node.entries) {
        const LintNode& key_node = source.nodes[key];
        // A value that starts on a later line than its key is no candidate.
        if (source.nodes[value].start.line != key_node.start.line) continue;
        consider(value, key_node.start.column, node.start.line, false);
      }
    }
  }
  // An end position can lie past the last line, so it is clamped to stay inside the per-line
  // arrays. An empty line list never gets here, since consider rejects every node then.
  const auto last_line = [&](const LintWrapCandidate& candidate) {
    return std::min<std::size_t>(source.nodes[candidate.node].end.line, line_count - 1);
  };
  LintWrapIndex built;
  built.line_starts.assign(line_count + 1, 0);
  for (const LintWrapCandidate& candidate : found) {
    for (std::size_t line = source.nodes[candidate.node].start.line;
         line <= last_line(candidate); ++line) {
      ++built.line_starts[line + 1];
    }
  }
  for (std::size_t line = 0; line < line_count; ++line) {
    built.line_starts[line + 1] += built.line_starts[line];
  }
  built.candidates.resize(built.line_starts[line_count]);
  // Separate write cursors, so that line_starts keeps the range bounds while the slots fill.
  // Candidates sharing a line stay in preorder.
  std::vector<std::size_t> next(built.line_starts.begin(), built.line_starts.end() - 1);
  for (const LintWrapCandidate& candidate : found) {
    for (std::size_t line = source.nodes[candidate.node].start.line;
         line <= last_line(candidate); ++line) {
      built.candidates[next[line]++] = candidate;
    }
  }
  source.wrap_candidates = std::move(built);
  return *source.wrap_candidates;
}

bool is_flow_collection(const LintSource& source, std::size_t index) {
  const LintNode& node = node_at(source, index);
  return node.kind != LintNodeKind::Scalar && node.flow;
}

bool is_comment_line(const LintSource& source, std::size_t line) {
  QUELT_CHECK_LT(line, source.lines.size(), "a lint line index lies inside its source");
  // A line flagged as a continuation is neither comment nor blank, even if it begins with `#` or
  // holds nothing.
  if (source.continuation[line]) return false;
  const std::string_view trimmed = trim_text(source.lines[line]);
  return !trimmed.empty() && trimmed.front() == '#';
}

bool is_blank_line(const LintSource& source, std::size_t line) {
  QUELT_CHECK_LT(line, source.lines.size(), "a lint line index lies inside its source");
  if (source.continuation[line]) return false;
  return trim_text(source.lines[line]).empty();
}

std::size_t comment_block_start(const LintSource& source, std::size_t line) {
  while (line > 0 && line - 1 < source.lines.size() && is_comment_line(source, line - 1)) --line;
  return line;
}

// The two branches differ on null: with a document, a key whose value is null does not count as
// declared, while without one the key's presence in the node tree is enough.
bool root_declares_key(const LintSource& source, std::string_view key) {
  if (source.document) {
    const Document& document = *source.document;
    const DocumentNode& root = document.root_node();
    if (root.kind() != DocumentNodeKind::Mapping) return false;
    for (const MappingEntry& entry : root.entries()) {
      const DocumentNode& key_node = document.node(entry.key);
      if (key_node.kind() == DocumentNodeKind::Text && key_node.text_value() == key) {
        return document.node(entry.value).kind() != DocumentNodeKind::Null;
      }
    }
    return false;
  }
  if (!source.root || source.nodes[*source.root].kind != LintNodeKind::Mapping) return false;
  return mapping_key_node(source, *source.root, key).has_value();
}

// A fragment counts as using inheritance whatever its root declares.
bool uses_inheritance(const LintSource& source) {
  return source.fragment || root_declares_key(source, "parent") ||
         root_declares_key(source, "include");
}

}  // namespace quelt
