/*
 * Turns one lint fix into byte edits of the current text, and splices such edits into a new text.
 * rewrite_edits_for_fix picks the rewriter for the kind of fix; an empty result means the fix is
 * declined and the text stays as it is. Rewriters that work on whole lines describe their change
 * as hunks of old lines, which joined_rewrite turns into edits with the right line breaks, while
 * changes inside a line go through replace_span as plain byte ranges. apply_rewrite then needs
 * those edits ascending and without overlap.
 */
#include "adapters/lint/fix_rewrite.h"

#include <algorithm>
#include <vector>

#include "adapters/lint/key_order.h"
#include "adapters/lint/layout_rules.h"
#include "adapters/lint/lint_source.h"
#include "core/overloaded.h"

namespace quelt {
namespace {

// One line of a rewritten text: its bytes and the line of the current text
// it came from, whose line break it keeps.
struct OutLine {
  std::string text;
  std::optional<std::size_t> from;
};

OutLine source_line(const LintSource& source, std::size_t line) {
  return OutLine{std::string(source.lines[line]), line};
}

OutLine new_line(std::string text) { return OutLine{std::move(text), std::nullopt}; }

// Old lines [first, end) replaced by `lines`.
struct LineHunk {
  // Equal `first` and `end` insert before that line, and an empty `lines` deletes the range.
  std::size_t first = 0;
  std::size_t end = 0;
  std::vector<OutLine> lines;
};

// The edits that give the text of the source's lines joined with the hunks
// in place: every line keeps its own break (the document's newline for a new
// line or for a last line without one). Hunks are ascending and apart.
LintRewrite joined_rewrite(const LintSource& source, std::vector<LineHunk> hunks) {
  const std::string_view text = source.text;
  const std::vector<std::uint64_t>& starts = source.line_starts;
  const std::size_t count = source.lines.size();
  LintRewrite rewrite;
  for (std::size_t hunk_idx = 0; hunk_idx < hunks.size(); ++hunk_idx) {
    LineHunk& hunk = hunks[hunk_idx];
    const std::uint64_t start = starts[hunk.first];
    // A hunk that starts where the last edit ended is added to that edit. The edits thus stay
    // apart, and last_byte sees what the earlier hunk wrote instead of old text that is being
    // replaced.
    if (rewrite.edits.empty() || rewrite.edits.back().end != start) {
      rewrite.edits.push_back(LintTextEdit{start, start, std::string()});
    }
    LintTextEdit& edit = rewrite.edits.back();
    // The byte that will stand before the next one written: the end of the replacement, or the
    // untouched byte before the edit while nothing has been written. At the start of the text it
    // gives a zero byte, which matches no line break.
    const auto last_byte = [&] {
      if (!edit.replacement.empty()) return edit.replacement.back();
      return edit.start > 0 ? text[edit.start - 1] : '\0';
    };
    for (OutLine& line : hunk.lines) {
      const LineBreak own = line.from ? source.breaks[*line.from] : LineBreak::None;
      std::string_view ending =
          own == LineBreak::None ? std::string_view(source.newline) : line_break_text(own);
      // An empty line ending in LF after a line ending in a lone CR would
      // read as one CRLF break, and the empty line would vanish.
      if (line.text.empty() && ending == "\n" && last_byte() == '\r') ending = "\r";
      edit.replacement += line.text;
      edit.replacement += ending;
    }
    // The same holds for the empty lines the hunk leaves in place after it.
    std::size_t line = hunk.end;
    // The scan below stops at the next hunk, whose lines that hunk replaces itself; going further
    // would make the edits overlap.
    const std::size_t next_first =
        hunk_idx + 1 < hunks.size() ? hunks[hunk_idx + 1].first : count;
    // Example: in "a\r", "b\n", "\n", deleting the middle line would put the lone CR beside the LF
    // and lose the empty line. The empty line is taken into the edit and written as "\r" instead,
    // which makes the next empty LF line need the same, hence a loop.
    while (line < next_first && source.lines[line].empty() &&
           source.breaks[line] == LineBreak::Lf && last_byte() == '\r') {
      edit.replacement += '\r';
      ++line;
    }
    // `line` can equal the line count when a hunk reaches the end, so line_starts must hold one
    // offset past the last line.
    edit.end = starts[line];
  }
  // A last line without a break that stays outside the hunks still needs one, which apply_rewrite
  // adds. A hunk that reaches the end has already written breaks for its own lines.
  rewrite.final_break = count > 0 && source.breaks[count - 1] == LineBreak::None &&
                        (hunks.empty() || hunks.back().end < count);
  return rewrite;
}

LintRewrite replaced_lines(const LintSource& source, std::size_t first, std::size_t end,
                           std::vector<OutLine> lines) {
  std::vector<LineHunk> hunks;
  hunks.push_back(LineHunk{first, end, std::move(lines)});
  return joined_rewrite(source, std::move(hunks));
}

bool empty_of_text(std::string_view line) { return trim_text(line).empty(); }

// The edits that replace the lines from `first` to the end of the text by
// `lines`, which hold old lines unchanged (in a new order) and new ones:
// the most old lines that keep their order stay in place, and only the runs
// between them are replaced. The text made is that of one edit over the
// whole range (an old line left in place keeps its bytes, which the one edit
// would write again), but a fix that changes only lines left in place can be
// made beside this one.
LintRewrite lines_in_place(const LintSource& source, std::size_t first,
                           std::vector<OutLine> lines) {
  // The longest run of out lines whose old lines ascend, by patience sorting:
  // tails[k] is the out line ending the best run of length k + 1 found so
  // far, and previous[j] the out line before j in its run.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> tails;
  std::vector<std::size_t> previous(lines.size(), kNone);
  for (std::size_t at = 0; at < lines.size(); ++at) {
    // A last line without a line break gets one where the lines are
    // written, so it is always written.
    if (!lines[at].from || source.breaks[*lines[at].from] == LineBreak::None) continue;
    const std::size_t from = *lines[at].from;
    // The old lines of the tails ascend, which is what makes the binary search valid. An equal or
    // larger tail is replaced, so the runs ascend strictly.
    const auto place = std::lower_bound(
        tails.begin(), tails.end(), from,
        [&](std::size_t tail, std::size_t line) { return *lines[tail].from < line; });
    // The link is set from the tail one place shorter at this moment; later replacements in tails
    // do not disturb runs already linked.
    if (place != tails.begin()) previous[at] = *(place - 1);
    if (place == tails.end()) {
      tails.push_back(at);
    } else {
      *place = at;
    }
  }
  std::vector<std::size_t> kept;
  for (std::size_t at = tails.empty() ? kNone : tails.back(); at != kNone; at = previous[at]) {
    kept.push_back(at);
  }
  std::reverse(kept.begin(), kept.end());
  std::vector<LineHunk> hunks;
  std::size_t old_line = first;
  std::size_t out_line = 0;
  const auto replace_up_to = [&](std::size_t old_end, std::size_t out_end) {
    // Nothing lies between two kept lines that were neighbours before and still are, so no hunk is
    // made for them.
    if (old_line == old_end && out_line == out_end) return;
    LineHunk hunk{old_line, old_end, {}};
    for (; out_line < out_end; ++out_line) hunk.lines.push_back(std::move(lines[out_line]));
    hunks.push_back(std::move(hunk));
  };
  // Kept old lines must lie at or after `first`, since old_line starts there and moves forward
  // only.
  for (const std::size_t at : kept) {
    replace_up_to(*lines[at].from, at);
    old_line = *lines[at].from + 1;
    out_line = at + 1;
  }
  // The closing call covers what follows the last kept line. With nothing kept it replaces the
  // whole range from `first` to the end.
  replace_up_to(source.lines.size(), lines.size());
  return joined_rewrite(source, std::move(hunks));
}

// Works on bytes alone: line breaks inside the span go unless the replacement holds them, and none
// are added.
LintRewrite replace_span(std::uint64_t start, std::uint64_t end, std::string_view replacement) {
  LintRewrite rewrite;
  rewrite.edits.push_back(LintTextEdit{start, end, std::string(replacement)});
  return rewrite;
}

// The first mapping, in node order, holding `key` as a key, with the entry's
// position.
std::optional<std::pair<std::size_t, std::size_t>> mapping_of_key(const LintSource& source,
                                                                   std::size_t key) {
  for (std::size_t index = 0; index < source.nodes.size(); ++index) {
    const LintNode& node = source.nodes[index];
    for (std::size_t entry_idx = 0; entry_idx < node.entries.size(); ++entry_idx) {
      if (node.entries[entry_idx].first == key) return std::pair{index, entry_idx};
    }
  }
  return std::nullopt;
}

// The key whose value is `value`, from the first mapping holding it.
std::optional<std::size_t> key_of_value(const LintSource& source, std::size_t value) {
  for (const LintNode& node : source.nodes) {
    for (const auto& [key, entry_value] : node.entries) {
      if (entry_value == value) return key;
    }
  }
  return std::nullopt;
}

std::optional<LintRewrite> replace_scalar(const LintSource& source,
                                          const lint_fix::ReplaceScalar& fix) {
  const LintNode& node = node_at(source, fix.node);
  return replace_span(node.start.offset, node.end.offset, fix.replacement);
}

std::optional<LintRewrite> remove_entry(const LintSource& source,
                                        const lint_fix::RemoveEntry& fix) {
  const auto owner = mapping_of_key(source, fix.key);
  if (!owner) return std::nullopt;
  const LintNode& mapping = node_at(source, owner->first);
  const std::size_t position = owner->second;
  const LintNode& key = node_at(source, fix.key);
  const std::size_t value = mapping.entries[position].second;
  const LintNode& value_node = node_at(source, value);
  // In `{a: 1, b: 2}`, removing b cuts from the end of `1` to the end of `2`, taking the comma
  // before it; removing a cuts up to the start of b, taking the comma after it. A sole entry
  // leaves the braces, so the value is still a mapping.
  if (mapping.flow) {
    if (mapping.entries.size() == 1) {
      return replace_span(key.start.offset, value_node.end.offset, "");
    }
    if (position > 0) {
      const LintNode& previous = node_at(source, mapping.entries[position - 1].second);
      return replace_span(previous.end.offset, value_node.end.offset, "");
    }
    const LintNode& next = node_at(source, mapping.entries[position + 1].first);
    return replace_span(key.start.offset, next.start.offset, "");
  }
  // A block mapping has no brackets to leave behind, so removing its sole entry would turn the
  // value into null.
  if (mapping.entries.size() == 1) return std::nullopt;
  // Whole lines are dropped below. With `- a: 1` that would take the dash too, and the next entry
  // would lose its place in the sequence item.
  if (!empty_of_text(line_prefix(source.lines[key.start.line], key.start.column))) {
    return std::nullopt;
  }
  // A comment right above the key would stay behind and seem to belong to the next entry, so the
  // fix is declined.
  if (key.start.line > 0 && is_comment_line(source, key.start.line - 1)) return std::nullopt;
  return replaced_lines(source, key.start.line, entry_last_line(source, fix.key, value) + 1, {});
}

std::optional<LintRewrite> replace_long_form(const LintSource& source, std::string_view shorthand,
                                             std::size_t mapping_index) {
  // The shorthand is put inside one line; a line break in it would carry over the indentation of
  // its old place.
  if (shorthand.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  const LintNode& mapping = node_at(source, mapping_index);
  if (mapping.kind != LintNodeKind::Mapping) return std::nullopt;
  if (mapping.flow) {
    return replace_span(mapping.start.offset, mapping.end.offset, shorthand);
  }
  // From here on the mapping is in block style and must be one entry lying on one line, because
  // the shorthand replaces all of it.
  if (mapping.entries.size() != 1) return std::nullopt;
  const std::size_t line = mapping.start.line;
  if (node_last_line(source, mapping_index) != line) return std::nullopt;
  const LintNode& value = node_at(source, mapping.entries[0].second);
  if (value.start.line != line) return std::nullopt;
  const std::string_view before = line_prefix(source.lines[line], mapping.start.column);
  const std::string_view trimmed = trim_text(before);
  // Directly after a sequence dash the mapping shares the line with it, so replacing from its
  // start to the end of its value leaves the dash and anything after the value in place.
  if (!trimmed.empty() && trimmed.back() == '-') {
    return replace_span(mapping.start.offset, value.end.offset, shorthand);
  }
  const std::optional<std::size_t> key = key_of_value(source, mapping_index);
  if (!key || !trimmed.empty()) return std::nullopt;
  const std::size_t key_line = node_at(source, *key).start.line;
  if (line != key_line + 1) return std::nullopt;
  const std::string_view key_text = trim_text_end(source.lines[key_line]);
  // A key line that goes on after the colon, for instance with a comment, does not end in `:` and
  // is declined, because the shorthand is appended at its end.
  if (key_text.empty() || key_text.back() != ':') return std::nullopt;
  std::vector<OutLine> lines;
  lines.push_back(OutLine{std::string(key_text) + " " + std::string(shorthand), key_line});
  return replaced_lines(source, key_line, line + 1, std::move(lines));
}

// The lines of one entry when entries are reordered. The block from block_line to last_line moves
// as a unit; lines between the blocks of two entries form the gap.
struct EntryLines {
  std::size_t key_line = 0;    // A
  std::size_t last_line = 0;   // B
  std::size_t block_line = 0;  // C
};

// Drops trailing lines empty of text and folds a leading run of them into one.
std::vector<std::size_t> normalize_gap_lines(const LintSource& source,
                                             std::vector<std::size_t> gap) {
  while (!gap.empty() && empty_of_text(source.lines[gap.back()])) gap.pop_back();
  // Only the run at the front is folded; empty lines between comments stay. The lines "", "", "#
  // c", "" become "", "# c".
  while (gap.size() >= 2 && empty_of_text(source.lines[gap[0]]) &&
         empty_of_text(source.lines[gap[1]])) {
    gap.erase(gap.begin());
  }
  return gap;
}

// An `end` past the text is cut to the line count, and a `first` at or beyond `end` gives no
// lines.
std::vector<std::size_t> line_range(const LintSource& source, std::size_t first,
                                    std::size_t end) {
  std::vector<std::size_t> lines;
  end = std::min(end, source.lines.size());
  for (std::size_t line = first; line < end; ++line) lines.push_back(line);
  return lines;
}

// Sorts the entries of a block mapping by the place of their key in fix.keys, then moves their
// lines. Nested mappings must have no gaps and may share the first line with a dash; the root form
// also carries gaps and sets the blank lines between entries. Entries already in order give no
// rewrite.
std::optional<LintRewrite> reorder_entries(const LintSource& source,
                                           const lint_fix::ReorderEntries& fix) {
  const LintNode& mapping = node_at(source, fix.mapping);
  if (mapping.kind != LintNodeKind::Mapping || mapping.flow || mapping.entries.size() < 2) {
    return std::nullopt;
  }
  const std::size_t count = mapping.entries.size();
  std::vector<std::size_t> ranks(count);
  for (std::size_t entry_idx = 0; entry_idx < count; ++entry_idx) {
    // Keys that are not listed, or are not scalars, rank after all listed ones, and the stable
    // sort keeps them in their current order.
    ranks[entry_idx] = fix.keys.size();
    const std::optional<std::string_view> text =
        scalar_text(source, mapping.entries[entry_idx].first);
    if (!text) continue;
    // The search runs from the back, so a key listed twice takes its last place: in a, b, a the
    // first reverse step matches a, and 3 - 1 gives rank 2.
    const auto last = std::find(fix.keys.rbegin(), fix.keys.rend(), *text);
    if (last != fix.keys.rend()) {
      ranks[entry_idx] = static_cast<std::size_t>(fix.keys.rend() - last) - 1;
    }
  }
  std::vector<std::size_t> order(count);
  for (std::size_t entry_idx = 0; entry_idx < count; ++entry_idx) order[entry_idx] = entry_idx;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t left, std::size_t right) { return ranks[left] < ranks[right]; });
  if (std::is_sorted(order.begin(), order.end())) return std::nullopt;

  std::vector<EntryLines> entries(count);
  for (std::size_t entry_idx = 0; entry_idx < count; ++entry_idx) {
    const auto& [key, value] = mapping.entries[entry_idx];
    EntryLines& lines = entries[entry_idx];
    lines.key_line = node_at(source, key).start.line;
    lines.last_line = entry_last_line(source, key, value);
    // The first entry takes no comment lines from above it. They lie before the rewritten range
    // and stay where they are, whichever entry comes first.
    lines.block_line = entry_idx == 0 ? lines.key_line : comment_block_start(source, lines.key_line);
  }
  // Blocks that share a line, or touch the lines of the next one, cannot be moved as whole lines.
  for (std::size_t entry_idx = 0; entry_idx + 1 < count; ++entry_idx) {
    if (entries[entry_idx].last_line >= entries[entry_idx + 1].block_line) return std::nullopt;
  }
  const auto block = [&](std::size_t entry_idx) {
    return line_range(source, entries[entry_idx].block_line, entries[entry_idx].last_line + 1);
  };
  const auto gap = [&](std::size_t entry_idx) {
    if (entry_idx == 0) return std::vector<std::size_t>();
    return line_range(source, entries[entry_idx - 1].last_line + 1, entries[entry_idx].block_line);
  };

  std::vector<OutLine> out;
  const std::size_t after_last = entries[count - 1].last_line + 1;

  if (!fix.root) {
    // Outside the root nothing says which entry a gap line goes with, so any gap declines the fix.
    for (std::size_t entry_idx = 1; entry_idx < count; ++entry_idx) {
      if (!gap(entry_idx).empty()) return std::nullopt;
    }
    const std::size_t first = order[0];
    const std::size_t column = node_at(source, mapping.entries[0].first).start.column;
    std::optional<std::string> first_line_of_new_first;
    std::optional<std::string> first_line_of_old_first;
    // The first entry may stand behind a dash, so the prefix belongs to the position and not to
    // the entry. With column 2, `- b: 1` and `  a: 2` become `- a: 2` and `  b: 1`: the new first
    // line takes the old prefix, and the old first line gets two spaces.
    if (first != 0) {
      const EntryLines& lines = entries[first];
      // A comment above the entry would have to come between the dash and its key, so an entry
      // with one cannot become the first.
      if (lines.block_line != lines.key_line) return std::nullopt;
      if (!empty_of_text(line_prefix(source.lines[lines.key_line], column))) return std::nullopt;
      first_line_of_new_first =
          std::string(line_prefix(source.lines[entries[0].key_line], column)) +
          std::string(line_suffix(source.lines[lines.key_line], column));
      first_line_of_old_first = std::string(column, ' ') +
                                std::string(line_suffix(source.lines[entries[0].key_line], column));
    }
    for (const std::size_t entry_idx : order) {
      const std::vector<std::size_t> lines = block(entry_idx);
      for (std::size_t line_idx = 0; line_idx < lines.size(); ++line_idx) {
        OutLine line = source_line(source, lines[line_idx]);
        if (line_idx == 0 && first != 0 && entry_idx == first) line.text = *first_line_of_new_first;
        if (line_idx == 0 && first != 0 && entry_idx == 0) line.text = *first_line_of_old_first;
        out.push_back(std::move(line));
      }
    }
    return replaced_lines(source, entries[0].block_line, after_last, std::move(out));
  }

  const LintClassLayout& layout = lint_class_layout(source);
  const bool has_headers = !header_keys(layout).empty();
  const auto header = [&](std::size_t entry_idx) {
    const std::optional<std::string_view> text =
        scalar_text(source, mapping.entries[entry_idx].first);
    return text && is_header_key(layout, *text);
  };
  const auto gap_has_empty_line = [&](std::size_t entry_idx) {
    for (const std::size_t line : gap(entry_idx)) {
      if (empty_of_text(source.lines[line])) return true;
    }
    return false;
  };
  // Whether some pair of neighbouring header keys has an empty line between them now. That spacing
  // is then used where a header key gets a new neighbour before it.
  bool headers_spaced = false;
  for (std::size_t entry_idx = 1; entry_idx < count; ++entry_idx) {
    if (header(entry_idx - 1) && header(entry_idx) && gap_has_empty_line(entry_idx)) {
      headers_spaced = true;
      break;
    }
  }
  std::optional<std::size_t> previous;
  for (const std::size_t entry_idx : order) {
    if (previous) {
      bool blank = true;
      // Entries are set apart by one blank line, except that a header key which still follows its
      // old neighbour keeps the spacing it had, and one which has moved takes headers_spaced.
      if (has_headers && header(entry_idx)) {
        blank = entry_idx == *previous + 1 ? gap_has_empty_line(entry_idx) : headers_spaced;
      }
      if (blank) out.push_back(new_line(""));
    }
    for (const std::size_t line : block(entry_idx)) out.push_back(source_line(source, line));
    // Lines after an entry that are not part of the next block go with the entry above them. Their
    // trailing empty lines are dropped first, or they would add to the blank line written before
    // the next entry.
    const std::vector<std::size_t> travelling = normalize_gap_lines(
        source, entry_idx + 1 < count ? gap(entry_idx + 1)
                                      : line_range(source, after_last, source.lines.size()));
    for (const std::size_t line : travelling) out.push_back(source_line(source, line));
    previous = entry_idx;
  }
  // The lines after the last entry travel with it, so the rewrite runs to
  // the end of the text; the lines it keeps in place stay out of its edits.
  LintRewrite rewrite = lines_in_place(source, entries[0].block_line, std::move(out));
  rewrite.moves_lines = true;
  return rewrite;
}

// Makes a zero-length hunk before each given line. The lines must ascend, as joined_rewrite takes
// the hunks in order.
LintRewrite insert_blank_lines(const LintSource& source, const lint_fix::InsertBlankLines& fix) {
  std::vector<LineHunk> hunks;
  for (const std::size_t line : fix.lines) {
    std::vector<OutLine> blank;
    blank.push_back(new_line(""));
    hunks.push_back(LineHunk{line, line, std::move(blank)});
  }
  return joined_rewrite(source, std::move(hunks));
}

LintRewrite remove_blank_lines(const LintSource& source) {
  const std::size_t count = source.lines.size();
  std::vector<bool> marked(count, false);
  for (std::size_t line = 0; line < count; ++line) {
    if (!is_blank_line(source, line)) continue;
    if (line == 0 || line + 1 == count || is_blank_line(source, line - 1)) marked[line] = true;
  }
  for (const std::size_t line : blank_lines_after_block_keys(source)) marked[line] = true;
  std::vector<std::size_t> kept;
  for (std::size_t line = 0; line < count; ++line) {
    if (!marked[line]) kept.push_back(line);
  }
  std::size_t first = 0;
  std::size_t end = kept.size();
  while (first < end && empty_of_text(source.lines[kept[first]])) ++first;
  while (end > first && empty_of_text(source.lines[kept[end - 1]])) --end;
  // With no line of text left, the result is a single line break, also for an empty text.
  if (first == end) return replace_span(0, source.text.size(), source.newline);
  // One hunk for each run of dropped lines.
  std::vector<LineHunk> hunks;
  std::size_t next = 0;
  for (std::size_t at = first; at < end; ++at) {
    if (kept[at] > next) hunks.push_back(LineHunk{next, kept[at], {}});
    next = kept[at] + 1;
  }
  if (next < count) hunks.push_back(LineHunk{next, count, {}});
  return joined_rewrite(source, std::move(hunks));
}

// A node that might be broken over lines. With `item` set, further lines of a mapping or scalar
// start at the node's own column; otherwise they start two past `indent`.
struct WrapCandidate {
  std::size_t node = 0;
  std::size_t indent = 0;
  bool item = false;
};

// Calls `decide` with each candidate whose lines cover the target line, in
// pre-order of their parents from the root, until it gives an answer; no
// other candidate can wrap the line.
template <class Decide>
auto first_wrap_decision(const LintSource& source, std::size_t target, Decide&& decide)
    -> decltype(decide(WrapCandidate{})) {
  // line_starts maps a line to its slice of candidates, from its own entry up to the entry of the
  // next line. A target without both bounds has no candidates.
  const LintWrapIndex& index = wrap_index(source);
  if (target + 1 >= index.line_starts.size()) return std::nullopt;
  for (std::size_t at = index.line_starts[target]; at < index.line_starts[target + 1]; ++at) {
    const LintWrapCandidate& candidate = index.candidates[at];
    // A block collection's items and values start on or after its own line.
    if (candidate.parent_line > target) continue;
    if (auto decided = decide(WrapCandidate{candidate.node, candidate.indent, candidate.item})) {
      return decided;
    }
  }
  return std::nullopt;
}

// All replacement lines but the last end in the document's newline.
LintRewrite replace_line_with(const LintSource& source, std::size_t first, std::size_t last,
                              std::vector<std::string> replacement) {
  std::vector<OutLine> out;
  for (std::size_t at = 0; at < replacement.size(); ++at) {
    // The last replacement line ends as the replaced span ended.
    out.push_back(OutLine{std::move(replacement[at]),
                          at + 1 == replacement.size() ? std::optional(last) : std::nullopt});
  }
  return replaced_lines(source, first, last + 1, std::move(out));
}

std::optional<LintRewrite> wrap_flow_sequence(const LintSource& source,
                                              const WrapCandidate& candidate) {
  const LintNode& node = node_at(source, candidate.node);
  const std::size_t first = node.start.line;
  const std::size_t last = node.end.line;
  const std::size_t column = node.start.column;
  const std::string head(line_prefix(source.lines[first], column + 1));
  // Further items line up behind the bracket while it stands far enough left: a bracket at column
  // 10 gives indent 11. At column 45 with a candidate indent of 4 they go to column 8, which
  // leaves room for them.
  const std::size_t indent = column + 1 < 41 ? column + 1 : candidate.indent + 4;
  std::vector<std::string> lines;
  std::string current = head;
  for (std::size_t item_idx = 0; item_idx < node.items.size(); ++item_idx) {
    std::string piece(lint_node_text(source, node.items[item_idx]));
    // The comma or closing bracket is part of the piece, so the width test counts it and it never
    // starts a line.
    piece += item_idx + 1 == node.items.size() ? "]" : ",";
    if (item_idx == 0) {
      // The first item stays beside the bracket whatever its width; a line that is too long is
      // caught by the check at the end.
      current += piece;
    } else if (current.size() + 1 + piece.size() < 80) {
      // The joining space counts too: 60 bytes and a piece of 18 make 79 and fit, while a piece of
      // 19 makes 80 and starts a new line.
      current += " " + piece;
    } else {
      lines.push_back(std::move(current));
      current = std::string(indent, ' ') + piece;
    }
  }
  lines.push_back(std::move(current));
  for (const std::string& line : lines) {
    // An item too wide for a line of its own cannot be helped by wrapping, so the whole fix is
    // declined.
    if (line.size() > kLintLineWidth) return std::nullopt;
  }
  return replace_line_with(source, first, last, std::move(lines));
}

std::string entry_text(const LintSource& source, std::size_t key, std::size_t value) {
  const std::string_view value_text = lint_node_text(source, value);
  std::string text(lint_node_text(source, key));
  // An empty value gets no space after the colon, which would otherwise end the line.
  text += value_text.empty() ? ":" : ": ";
  text += value_text;
  return text;
}

// Rewrites a flow mapping on one line as a block mapping. `- {a: 1, b: 2}` becomes `- a: 1` and `
// b: 2`, with the dash kept before the first entry; as the value of k, it leaves `k:` on the line
// and puts the entries below.
std::optional<LintRewrite> wrap_flow_mapping(const LintSource& source,
                                             const WrapCandidate& candidate) {
  const LintNode& node = node_at(source, candidate.node);
  // An empty mapping has no block form, so it keeps its braces.
  if (node.entries.empty()) return std::nullopt;
  if (node.entries.size() == 1 && scalar_text(source, node.entries[0].first) == "literal") {
    return std::nullopt;
  }
  const std::size_t line = node.start.line;
  const std::size_t column = node.start.column;
  std::vector<std::string> lines;
  if (candidate.item) {
    const std::string indent(column, ' ');
    for (std::size_t entry_idx = 0; entry_idx < node.entries.size(); ++entry_idx) {
      const auto& [key, value] = node.entries[entry_idx];
      const std::string head =
          entry_idx == 0 ? std::string(line_prefix(source.lines[line], column)) : indent;
      lines.push_back(head + entry_text(source, key, value));
    }
  } else {
    lines.emplace_back(trim_text_end(line_prefix(source.lines[line], column)));
    const std::string indent(candidate.indent + 2, ' ');
    for (const auto& [key, value] : node.entries) {
      lines.push_back(indent + entry_text(source, key, value));
    }
  }
  return replace_line_with(source, line, line, std::move(lines));
}

// Picks the space at which to break the text; the caller drops that space, and YAML folding reads
// the line break as one space again. `budget` is the room on this line and `later_budget` the room
// on the lines after it. No usable space gives no result.
std::optional<std::size_t> choose_break(std::string_view text, std::size_t budget,
                                        std::size_t later_budget, bool double_quoted) {
  const std::size_t length = text.size();
  // A break at `at` leaves `at` bytes on this line, so `at` may equal the budget: budget 10 and
  // length 30 test positions 1 to 10. The last byte is never a break.
  const std::size_t limit =
      std::max<std::size_t>(1, std::min<std::size_t>(budget + 1, length > 0 ? length - 1 : 0));
  std::vector<std::size_t> candidates;
  for (std::size_t at = 1; at < limit; ++at) {
    if (text[at] != ' ') continue;
    // A space next to another is passed over, as folding would make one space of both. After a
    // backslash, the break would become part of an escape.
    if (text[at - 1] == ' ' || text[at - 1] == '\\') continue;
    // A following line that starts with `#` could be read as a comment.
    if (at + 1 >= length || text[at + 1] == ' ' || text[at + 1] == '#') continue;
    candidates.push_back(at);
  }
  if (candidates.empty()) return std::nullopt;
  // Inside a double-quoted text, single quotes are taken to enclose a literal, and breaks within
  // them are used only if there are no others. In "x 'a b' y" the space between a and b is the one
  // avoided.
  if (double_quoted) {
    std::vector<bool> inside(length, false);
    bool flag = false;
    for (std::size_t at = 0; at < length; ++at) {
      if (text[at] == '\'') {
        flag = !flag;
      } else {
        inside[at] = flag;
      }
    }
    std::vector<std::size_t> outside;
    for (const std::size_t at : candidates) {
      if (!inside[at]) outside.push_back(at);
    }
    if (!outside.empty()) candidates = std::move(outside);
  }
  std::vector<std::size_t> preferred;
  for (const std::size_t at : candidates) {
    // A break after a comma or before AND or OR is preferred, but not in the first half of the
    // budget, where it would leave a short line: with budget 60, positions below 30 do not
    // qualify.
    if (at < budget / 2) continue;
    const std::string_view rest = text.substr(at + 1);
    if (text[at - 1] == ',' || rest.starts_with("AND ") || rest.starts_with("OR ")) {
      preferred.push_back(at);
    }
  }
  if (!preferred.empty()) candidates = std::move(preferred);
  std::optional<std::size_t> best;
  std::size_t best_score = 0;
  for (const std::size_t at : candidates) {
    const std::size_t rest = length - at - 1;
    // Looks for the most even split into two lines. For length 100, breaks at 40, 55 and 58 leave
    // 59, 44 and 41, so the longer parts are 59, 55 and 58, and 55 wins. An equal score keeps the
    // earlier break.
    if (rest > later_budget) continue;
    const std::size_t score = std::max(at, rest);
    if (!best || score < best_score) {
      best = at;
      best_score = score;
    }
  }
  if (best) return best;
  // The rest needs more than one further line whichever break is taken, so this line is filled as
  // far as possible.
  return candidates.back();
}

std::optional<LintRewrite> wrap_scalar(const LintSource& source, const WrapCandidate& candidate) {
  const LintNode& node = node_at(source, candidate.node);
  const std::size_t line = node.start.line;
  const std::size_t column = node.start.column;
  std::string_view text = lint_node_text(source, candidate.node);
  std::string head(line_prefix(source.lines[line], column));
  const std::size_t indent = candidate.item ? column : candidate.indent + 2;
  // The sizes are unsigned: without this check the subtractions below would wrap around to huge
  // budgets.
  if (head.size() > kLintLineWidth || indent >= kLintLineWidth) return std::nullopt;
  std::vector<std::string> lines;
  // The scalar itself fits, and wrap_line has found no text after it, so writing the line without
  // what follows the scalar is enough.
  if (text.size() <= kLintLineWidth - head.size()) {
    lines.push_back(head + std::string(text));
    return replace_line_with(source, line, line, std::move(lines));
  }
  std::size_t budget = kLintLineWidth - head.size();
  const std::size_t later_budget = kLintLineWidth - indent;
  const bool double_quoted = node.scalar_style == YamlScalarStyle::DoubleQuoted;
  // Each round takes at least one byte and the space after it, so the loop ends. From the second
  // line on, the head is plain indentation and the budget is the later one.
  while (text.size() > budget) {
    const std::optional<std::size_t> at = choose_break(text, budget, later_budget, double_quoted);
    if (!at) return std::nullopt;
    lines.push_back(head + std::string(text.substr(0, *at)));
    text = text.substr(*at + 1);
    head = std::string(indent, ' ');
    budget = later_budget;
  }
  lines.push_back(head + std::string(text));
  return replace_line_with(source, line, line, std::move(lines));
}

std::optional<LintRewrite> wrap_line(const LintSource& source, const lint_fix::WrapLine& fix) {
  const std::size_t target = fix.line;
  // The first candidate that is not skipped decides: a rewrite, or a decline.
  using Decision = std::optional<std::optional<LintRewrite>>;
  const Decision decision =
      first_wrap_decision(source, target, [&](const WrapCandidate& candidate) -> Decision {
        const LintNode& node = node_at(source, candidate.node);
        const bool collection = node.kind != LintNodeKind::Scalar;
        // A block collection is already spread over lines; its items and values are tried as
        // candidates of their own.
        if (collection && !node.flow) return std::nullopt;
        if (node.start.line > target || target > node.end.line) return std::nullopt;
        // Text after the node, such as a comment or the bracket of an enclosing flow collection,
        // would be lost or end up on another line.
        if (node.end.line < source.lines.size() &&
            !empty_of_text(line_suffix(source.lines[node.end.line], node.end.column))) {
          return std::nullopt;
        }
        if (node.kind == LintNodeKind::Sequence) {
          if (node.items.empty()) return std::optional<LintRewrite>();
          // Items are written again as pieces on a line, which is done for scalars only.
          for (const std::size_t item : node.items) {
            if (node_at(source, item).kind != LintNodeKind::Scalar) {
              return std::optional<LintRewrite>();
            }
          }
          for (std::size_t line = node.start.line;
               line <= node.end.line && line < source.lines.size(); ++line) {
            // The sequence is rebuilt from its items, so a comment between them would vanish. A
            // `#` inside a quoted item declines as well, since the test looks at the raw line.
            if (source.lines[line].find('#') != std::string::npos) {
              return std::optional<LintRewrite>();
            }
          }
          return wrap_flow_sequence(source, candidate);
        }
        // Flow sequences may span lines, but mappings and scalars are rewritten from one line and
        // must lie wholly on the target.
        if (node.start.line != target || node.end.line != target) return std::nullopt;
        if (node.kind == LintNodeKind::Mapping) return wrap_flow_mapping(source, candidate);
        // In a literal scalar a new line break would change the value, so both block scalar styles
        // are skipped.
        if (node.scalar_style == YamlScalarStyle::Literal ||
            node.scalar_style == YamlScalarStyle::Folded) {
          return std::nullopt;
        }
        return wrap_scalar(source, candidate);
      });
  if (!decision) return std::nullopt;
  return *decision;
}

}  // namespace

// The fix holds node indexes and line numbers, so it must come from this same source; after an
// edit they no longer point to the right places. Some of the lambdas name their return type
// because std::visit needs the same one from all of them.
std::optional<LintRewrite> rewrite_edits_for_fix(const LintSource& source, const LintFix& fix) {
  return std::visit(
      Overloaded{
          [&](const lint_fix::ReplaceLongForm& edit) {
            return replace_long_form(source, edit.shorthand, edit.mapping);
          },
          [&](const lint_fix::ReplaceLongFormWithNode& edit) {
            return replace_long_form(source, lint_node_text(source, edit.shorthand),
                                     edit.mapping);
          },
          [&](const lint_fix::RemoveEntry& edit) { return remove_entry(source, edit); },
          [&](const lint_fix::ReplaceScalar& edit) -> std::optional<LintRewrite> {
            return replace_scalar(source, edit);
          },
          [&](const lint_fix::ReorderEntries& edit) { return reorder_entries(source, edit); },
          [&](const lint_fix::WrapLine& edit) { return wrap_line(source, edit); },
          [&](const lint_fix::InsertBlankLines& edit) -> std::optional<LintRewrite> {
            return insert_blank_lines(source, edit);
          },
          [&](const lint_fix::RemoveBlankLines&) -> std::optional<LintRewrite> {
            return remove_blank_lines(source);
          },
      },
      fix);
}

// Copies the text between edits and puts in the replacements: edits [1, 3) to X and [5, 5) to Y
// turn "abcdef" into "aXdeYf". An edit starting before the end of the previous one would make the
// unsigned length wrap around.
std::string apply_rewrite(std::string_view text, const LintRewrite& rewrite,
                          std::string_view newline) {
  std::size_t size = text.size() + newline.size();
  for (const LintTextEdit& edit : rewrite.edits) size += edit.replacement.size();
  std::string out;
  out.reserve(size);
  std::uint64_t at = 0;
  for (const LintTextEdit& edit : rewrite.edits) {
    out.append(text.substr(at, edit.start - at));
    out += edit.replacement;
    at = edit.end;
  }
  out.append(text.substr(at));
  // A replacement may already have ended the text with a break, so the last byte is tested to
  // avoid a second one.
  if (rewrite.final_break && !out.empty() && out.back() != '\n' && out.back() != '\r') {
    out += newline;
  }
  return out;
}

// Applies one fix alone, with none made beside it.
std::optional<std::string> rewrite_for_fix(const LintSource& source, const LintFix& fix) {
  const std::optional<LintRewrite> rewrite = rewrite_edits_for_fix(source, fix);
  if (!rewrite) return std::nullopt;
  return apply_rewrite(source.text, *rewrite, source.newline);
}

// Counts the lines that hold a `#`, by their whole trimmed text, so a line that moved or was
// indented anew counts as the same. A `#` within a value is counted too. Two counts can be
// compared to see whether a rewrite lost or doubled such a line.
std::map<std::string, std::size_t, std::less<>> comment_line_counts(std::string_view text) {
  std::map<std::string, std::size_t, std::less<>> counts;
  if (text.find('#') == std::string_view::npos) return counts;
  for (const std::string_view line : split_source_lines(text)) {
    if (line.find('#') == std::string_view::npos) continue;
    ++counts[std::string(trim_text(line))];
  }
  return counts;
}

}  // namespace quelt
