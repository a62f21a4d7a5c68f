#include "adapters/lint/lint_source.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

#include "adapters/yaml_decode/plain_scalar.h"
#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "adapters/yaml_decode/yaml_reader.h"
#include "core/expression/utf8.h"
#include "core/internal_error.h"
#include "core/limit_exceeded.h"
#include "core/result.h"

namespace quelt {
namespace {

LintReadFailure admission_failure() { return LintReadFailure{YamlDecodeFailure::Malformed{}}; }

}  // namespace

bool is_utf8_text(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) return true;
  for (std::uint64_t at = 0; at < text.size();) {
    const DecodedChar decoded = decode_utf8_char(text, at);
    if (decoded.code_point == malformed_utf8) return false;
    at += decoded.length;
  }
  return true;
}

namespace {

// The line and column of a text offset, over the starts of the source's
// split lines. The end of an unterminated last line is no line of its own:
// an offset there belongs to that last line.
class LineIndex {
 public:
  explicit LineIndex(const LintSource& source) : starts_(source.line_starts) {
    if (!source.breaks.empty() && source.breaks.back() == LineBreak::None) {
      starts_ = starts_.first(starts_.size() - 1);
    }
  }
  // Events come in text order, so the line of the last position asked, or
  // the one after it, is nearly always the answer.
  LintPosition position(std::uint64_t offset) const {
    for (std::size_t line = last_; line < last_ + 2 && line < starts_.size(); ++line) {
      if (starts_[line] <= offset && (line + 1 == starts_.size() || offset < starts_[line + 1])) {
        last_ = line;
        return at(line, offset);
      }
    }
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
    const auto line = static_cast<std::size_t>(after - starts_.begin()) - 1;
    last_ = line;
    return at(line, offset);
  }
  std::uint64_t line_start(std::uint64_t line) const { return starts_[line]; }

 private:
  // The source's text fits 32 bits (lint_source_of_events checks), and so
  // does every line, column and offset in it.
  LintPosition at(std::size_t line, std::uint64_t offset) const {
    return LintPosition{static_cast<std::uint32_t>(line),
                        static_cast<std::uint32_t>(offset - starts_[line]),
                        static_cast<std::uint32_t>(offset)};
  }

  std::span<const std::uint64_t> starts_;
  mutable std::size_t last_ = 0;
};

struct OpenCollection {
  std::size_t node = 0;
  bool mapping = false;
  bool flow = false;
  // How many children it has so far; they stand on the builder's shared
  // stack of children.
  std::size_t child_count = 0;
};

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// The offset of the block indicator of a literal or folded scalar: the first
// "|" or ">" between the previous event and the scalar, outside comments.
std::uint64_t block_indicator_offset(std::string_view text, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t at = from; at < to && at < text.size(); ++at) {
    if (text[at] == '#') {
      while (at < to && text[at] != '\n' && text[at] != '\r') ++at;
      continue;
    }
    if (text[at] == '|' || text[at] == '>') return at;
  }
  return to;
}

// Where an empty plain scalar sits.
std::uint64_t empty_scalar_offset(std::string_view text, std::uint64_t start,
                                  std::uint64_t previous_end, const OpenCollection* parent,
                                  const LineIndex& index) {
  if (start < text.size() && text[start] == ':') return start + 1;
  if (parent == nullptr) return start;
  if (parent->mapping && parent->child_count % 2 == 1) {
    std::uint64_t at = start;
    while (at > 0 &&
           (is_space_or_tab(text[at - 1]) || text[at - 1] == '\n' || text[at - 1] == '\r')) {
      --at;
    }
    if (at > 0 && text[at - 1] == ':') return at;
    // An explicit key ("? key") without ":": the reader places the empty
    // value at the next token, possibly lines below; it belongs just after
    // its key.
    if (!parent->flow && previous_end <= start) return previous_end;
    return start;
  }
  if (!parent->mapping && !parent->flow) {
    const LintPosition position = index.position(start);
    if (position.column == 0) return start;
    const std::uint64_t line_start = index.line_start(position.line);
    std::string_view before = text.substr(line_start, start - line_start);
    const std::size_t first = before.find_first_not_of(" \t");
    if (first != std::string_view::npos && before[first] == '#') return start;
    for (std::size_t at = 1; at < before.size(); ++at) {
      if (before[at] == '#' && is_space_or_tab(before[at - 1])) {
        before = before.substr(0, at);
        break;
      }
    }
    std::size_t end = before.size();
    while (end > 0 && is_space_or_tab(before[end - 1])) --end;
    if (end > 0 && before[end - 1] == '-') return line_start + end;
  }
  return start;
}

struct TreeBuilder {
  std::string_view text;
  const LineIndex& index;
  LintSource& source;
  std::vector<OpenCollection> stack;
  // The children of every open collection, innermost last.
  std::vector<std::size_t> children;
  std::uint64_t previous_end = 0;
  // Set when a node's children or a scalar's value would not fit the
  // blocks reserved for them, which never move while nodes view them: the
  // building stops, and its caller reads the text again with room enough.
  bool outgrown = false;

  std::expected<std::size_t, LintReadFailure> append(LintNode&& node) {
    const std::size_t position = source.nodes.size();
    if (stack.empty()) {
      if (source.root) return std::unexpected(admission_failure());
      source.root = position;
    } else {
      children.push_back(position);
      ++stack.back().child_count;
    }
    source.nodes.push_back(std::move(node));
    return position;
  }

  std::expected<void, LintReadFailure> start_collection(const YamlEvent& event, bool mapping) {
    const bool inside_flow = !stack.empty() && stack.back().flow;
    // A flow collection's start event spans its bracket. The reader's start
    // event of a sequence written without indentation under its key spans
    // the first "-", so the bracket itself is what tells.
    const std::uint64_t at = event.start.offset;
    const bool spans_bracket = event.start.offset != event.end.offset && at < text.size() &&
                               (text[at] == '[' || text[at] == '{');
    const bool flow = spans_bracket || inside_flow;
    std::uint64_t start = event.start.offset;
    if (!mapping && !flow && !stack.empty() && stack.back().mapping && !stack.back().flow &&
        stack.back().child_count % 2 == 1) {
      const LintPosition position = index.position(start);
      std::uint64_t at = index.line_start(position.line);
      while (at < text.size() && text[at] == ' ') ++at;
      if (at < text.size() && text[at] == '-') start = at;
    }
    LintNode node;
    node.kind = mapping ? LintNodeKind::Mapping : LintNodeKind::Sequence;
    node.flow = flow;
    node.start = index.position(start);
    node.end = node.start;
    QUELT_ASSIGN_OR_RETURN(const std::size_t position, append(std::move(node)));
    stack.push_back(OpenCollection{position, mapping, flow, 0});
    previous_end = event.end.offset;
    return {};
  }

  std::expected<void, LintReadFailure> end_collection(const YamlEvent& event) {
    if (stack.empty()) return std::unexpected(admission_failure());
    const OpenCollection open = stack.back();
    stack.pop_back();
    const auto first = children.end() - static_cast<std::ptrdiff_t>(open.child_count);
    LintNode& node = source.nodes[open.node];
    std::uint64_t end = event.start.offset;
    if (open.flow && end < text.size() && (text[end] == ']' || text[end] == '}')) ++end;
    node.end = index.position(end);
    // The blocks never move while the nodes view them: children that would
    // not fit stop the building.
    if (open.mapping) {
      if (open.child_count % 2 != 0) return std::unexpected(admission_failure());
      std::vector<std::pair<std::size_t, std::size_t>>& block = source.child_entries;
      if (block.size() + open.child_count / 2 > block.capacity()) {
        outgrown = true;
        return {};
      }
      const std::size_t at = block.size();
      for (auto child = first; child != children.end(); child += 2) {
        block.emplace_back(*child, *(child + 1));
      }
      node.entries = std::span(block).subspan(at);
    } else {
      std::vector<std::size_t>& block = source.child_items;
      if (block.size() + open.child_count > block.capacity()) {
        outgrown = true;
        return {};
      }
      const std::size_t at = block.size();
      block.insert(block.end(), first, children.end());
      node.items = std::span(block).subspan(at);
    }
    children.erase(first, children.end());
    previous_end = event.end.offset;
    return {};
  }

  std::expected<void, LintReadFailure> scalar(const YamlEvent& event) {
    if (event.code_points) return std::unexpected(admission_failure());
    const std::string_view value = event.value;
    LintNode node;
    node.kind = LintNodeKind::Scalar;
    node.scalar_style = event.style;
    // The value is copied after the text into the source's bytes, which
    // never move while nodes view them.
    if (!value.empty()) {
      LintByteBlock& bytes = source.bytes;
      if (!bytes.fits(value.size())) {
        outgrown = true;
        return {};
      }
      node.text = std::string_view(bytes.data() + bytes.append(value), value.size());
    }
    std::uint64_t start = event.start.offset;
    std::uint64_t end = event.end.offset;
    switch (event.style) {
      case YamlScalarStyle::Plain:
        if (value.empty()) {
          start = empty_scalar_offset(text, event.start.offset, previous_end,
                                      stack.empty() ? nullptr : &stack.back(), index);
          end = start;
        }
        break;
      case YamlScalarStyle::SingleQuoted:
      case YamlScalarStyle::DoubleQuoted:
        end = quoted_scalar_end(text, start, event.end.offset);
        break;
      case YamlScalarStyle::Literal:
      case YamlScalarStyle::Folded: {
        start = block_indicator_offset(text, previous_end, event.start.offset);
        if (start == event.start.offset) start = event.start.offset;
        const LintPosition end_position = index.position(end);
        const std::uint64_t line_start = index.line_start(end_position.line);
        bool only_spaces = true;
        for (std::uint64_t at = line_start; at < end; ++at) {
          if (text[at] != ' ') only_spaces = false;
        }
        if (only_spaces) end = line_start;
        break;
      }
    }
    node.start = index.position(start);
    node.end = index.position(end);
    QUELT_ASSIGN_OR_RETURN(const std::size_t position, append(std::move(node)));
    (void)position;
    previous_end = event.end.offset;
    return {};
  }

  std::expected<void, LintReadFailure> step(const YamlEvent& event) {
    switch (event.kind) {
      case YamlEventKind::StreamStart:
      case YamlEventKind::StreamEnd:
      case YamlEventKind::DocumentEnd:
        return {};
      case YamlEventKind::DocumentStart:
        previous_end = event.explicit_document ? event.end.offset : 0;
        return {};
      case YamlEventKind::Scalar:
        return scalar(event);
      case YamlEventKind::SequenceStart:
        return start_collection(event, false);
      case YamlEventKind::MappingStart:
        return start_collection(event, true);
      case YamlEventKind::SequenceEnd:
      case YamlEventKind::MappingEnd:
        return end_collection(event);
      case YamlEventKind::Alias:
        return std::unexpected(admission_failure());
    }
    return {};
  }
};

void split_lines(LintSource& source) {
  // The lines view the source's copy of the text, which stays in place.
  const std::string_view text(source.bytes.data(), source.text.size());
  std::size_t start = 0;
  if (text.find('\r') == std::string_view::npos) {
    for (std::size_t at = text.find('\n'); at != std::string_view::npos;
         at = text.find('\n', start)) {
      source.line_starts.push_back(start);
      source.lines.emplace_back(text.substr(start, at - start));
      source.breaks.push_back(LineBreak::Lf);
      start = at + 1;
    }
  }
  for (std::size_t at = start; at < text.size(); ++at) {
    if (text[at] != '\n' && text[at] != '\r') continue;
    source.line_starts.push_back(start);
    LineBreak kind = LineBreak::Lf;
    std::size_t after = at + 1;
    if (text[at] == '\r') {
      kind = LineBreak::Cr;
      if (after < text.size() && text[after] == '\n') {
        kind = LineBreak::CrLf;
        ++after;
      }
    }
    source.lines.emplace_back(text.substr(start, at - start));
    source.breaks.push_back(kind);
    start = after;
    at = after - 1;
  }
  if (start < text.size()) {
    source.line_starts.push_back(start);
    source.lines.emplace_back(text.substr(start));
    source.breaks.push_back(LineBreak::None);
  }
  source.line_starts.push_back(text.size());
}

std::string choose_newline(const std::vector<LineBreak>& breaks) {
  std::size_t lf = 0;
  std::size_t crlf = 0;
  std::size_t cr = 0;
  for (const LineBreak kind : breaks) {
    if (kind == LineBreak::Lf) ++lf;
    if (kind == LineBreak::CrLf) ++crlf;
    if (kind == LineBreak::Cr) ++cr;
  }
  if (lf > crlf && lf > cr) return "\n";
  if (cr > crlf) return "\r";
  if (crlf > 0) return "\r\n";
  return "\n";
}

void mark_continuation_lines(LintSource& source, std::size_t index) {
  const LintNode& node = source.nodes[index];
  if (node.kind == LintNodeKind::Sequence && !node.flow) {
    for (const std::size_t item : node.items) mark_continuation_lines(source, item);
    return;
  }
  if (node.kind == LintNodeKind::Mapping && !node.flow) {
    for (const auto& [key, value] : node.entries) {
      mark_continuation_lines(source, key);
      mark_continuation_lines(source, value);
    }
    return;
  }
  const std::size_t last = node_last_line(source, index);
  for (std::size_t line = node.start.line + 1; line <= last && line < source.continuation.size();
       ++line) {
    source.continuation[line] = true;
  }
}

bool key_reads_as_text(const LintNode& node) {
  if (node.kind != LintNodeKind::Scalar) return false;
  return node.scalar_style != YamlScalarStyle::Plain || plain_scalar_reads_as_text(node.text);
}

// Appends a key's step to a spec path: ".key" (or "key" first) for a
// simple key, "['key']" with quotes doubled otherwise. `Path` takes
// characters and texts by +=.
template <class Path>
void append_key_step(Path& path, bool after_parent, std::string_view key) {
  const bool simple = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  if (simple) {
    if (after_parent) path += '.';
    path += key;
    return;
  }
  path += "['";
  for (const char c : key) {
    path += c;
    if (c == '\'') path += '\'';
  }
  path += "']";
}

// The spec paths of every node, written one after another into one block,
// the block the source keeps: each node's path is its parent's path
// followed by one step, so a path is built by copying its parent's bytes,
// without a string of its own.
class SpecPathWriter {
 public:
  explicit SpecPathWriter(const LintSource& source)
      : source_(source), spans_(source.nodes.size(), Span{0, 0}) {
    // Most paths are a few steps of short keys: room for that spares the
    // copies of growing; room never written to costs no memory.
    text_.reserve(source.nodes.size() * 48 + 16);
  }

  void write(std::size_t root) {
    assign(root, Span{text_.append("$"), 1});
  }

  // Moves the block into `source` (its bytes stay in place) and points the
  // paths into it.
  void finish(LintSource& source) {
    source.spec_path_text = std::move(text_);
    source.spec_paths.clear();
    source.spec_paths.reserve(spans_.size());
    const char* base = source.spec_path_text.data();
    for (const Span& span : spans_) source.spec_paths.emplace_back(base + span.offset, span.size);
  }

 private:
  struct Span {
    std::size_t offset = 0;
    std::size_t size = 0;
  };

  // Appends to the block by +=, as append_key_step writes.
  struct Appender {
    LintByteBlock& text;
    void operator+=(char c) { text.push_back(c); }
    void operator+=(std::string_view more) { text.append(more); }
  };

  // A new path: `prefix` (a path written before), then what `step` appends.
  template <class Step>
  Span extend(Span prefix, Step&& step) {
    const std::size_t start = text_.append_own(prefix.offset, prefix.size);
    Appender out{text_};
    step(out);
    return Span{start, text_.size() - start};
  }

  void assign(std::size_t index, Span path) {
    spans_[index] = path;
    const LintNode& node = source_.nodes[index];
    // Steps under the root start the path afresh: "columns", not "$.columns".
    const bool at_root = index == *source_.root;
    const Span parent = at_root ? Span{path.offset, 0} : path;
    if (node.kind == LintNodeKind::Sequence) {
      for (std::size_t item_idx = 0; item_idx < node.items.size(); ++item_idx) {
        const std::size_t item = node.items[item_idx];
        std::optional<std::string_view> name;
        if (source_.nodes[item].kind == LintNodeKind::Mapping) {
          std::optional<std::size_t> named = lint_mapping_value(source_, item, "name");
          if (!named) named = lint_mapping_value(source_, item, "id");
          if (named) name = text_scalar(source_, *named);
        }
        const Span item_path =
            name ? extend(parent, [&](Appender& out) {
              append_key_step(out, parent.size > 0, *name);
            })
                 : extend(path, [&](Appender& out) {
                     out += '[';
                     char digits[24];
                     const auto written =
                         std::to_chars(std::begin(digits), std::end(digits), item_idx);
                     out += std::string_view(digits,
                                             static_cast<std::size_t>(written.ptr - digits));
                     out += ']';
                   });
        assign(item, item_path);
      }
    } else if (node.kind == LintNodeKind::Mapping) {
      for (const auto& [key, value] : node.entries) {
        const LintNode& key_node = source_.nodes[key];
        const Span value_path = extend(parent, [&](Appender& out) {
          if (key_reads_as_text(key_node)) {
            append_key_step(out, parent.size > 0, key_node.text);
            return;
          }
          out += '[';
          if (key_node.kind == LintNodeKind::Scalar) out += key_node.text;
          out += ']';
        });
        // A key shares its entry's path, so that findings about a key name
        // the entry.
        spans_[key] = value_path;
        assign(value, value_path);
      }
    }
  }

  const LintSource& source_;
  std::vector<Span> spans_;
  LintByteBlock text_;
};

bool is_name_list_char(char c) {
  return (c >= 'a' && c <= 'z') || c == '_' || c == ',' || c == ' ';
}

struct ParsedDirective {
  std::vector<std::string> names;
  std::string reason;
};

std::optional<ParsedDirective> parse_directive(std::string_view line) {
  std::string_view rest = trim_text(line);
  rest.remove_prefix(1);  // the "#"
  while (!rest.empty() && is_lint_whitespace(rest.front())) rest.remove_prefix(1);
  constexpr std::string_view kDirective = "quelt-lint:";
  if (!rest.starts_with(kDirective)) return std::nullopt;
  rest.remove_prefix(kDirective.size());
  while (!rest.empty() && is_lint_whitespace(rest.front())) rest.remove_prefix(1);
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
    return std::nullopt;
  }
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    const std::string_view piece = trim_text(names.substr(0, comma));
    if (!piece.empty()) parsed.names.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return parsed;
}

void read_suppressions(LintSource& source, const std::vector<std::int64_t>& entry_end) {
  const std::size_t line_count = source.lines.size();
  for (std::size_t line = 0; line < line_count; ++line) {
    if (!is_comment_line(source, line)) continue;
    const std::optional<ParsedDirective> parsed = parse_directive(source.lines[line]);
    if (!parsed) {
      if (source.lines[line].find("quelt-lint:") != std::string_view::npos) {
        source.suppressions.push_back(Suppression{{}, "", line, line, line});
      }
      continue;
    }
    std::size_t target = line + 1;
    while (target < line_count && !source.continuation[target] && !is_blank_line(source, target) &&
           is_comment_line(source, target)) {
      ++target;
    }
    std::size_t end = target;
    if (target < line_count && entry_end[target] >= 0) {
      end = static_cast<std::size_t>(entry_end[target]);
    }
    source.suppressions.push_back(Suppression{parsed->names, parsed->reason, line, target, end});
  }
}

std::vector<std::uint32_t> preorder_of(const LintSource& source) {
  std::vector<std::uint32_t> list;
  if (!source.root) return list;
  // At most every node once: room for all of them spares the copies of
  // growing, each of which would touch fresh memory. The nodes of a text
  // within the document budget are numbered in 32 bits.
  list.reserve(source.nodes.size());
  // Pre-order with an explicit stack; children are pushed in reverse.
  std::vector<std::size_t> pending{*source.root};
  while (!pending.empty()) {
    const std::size_t index = pending.back();
    pending.pop_back();
    list.push_back(static_cast<std::uint32_t>(index));
    const LintNode& node = source.nodes[index];
    for (auto item = node.items.rbegin(); item != node.items.rend(); ++item) {
      pending.push_back(*item);
    }
    for (auto entry = node.entries.rbegin(); entry != node.entries.rend(); ++entry) {
      pending.push_back(entry->second);
    }
  }
  return list;
}

}  // namespace

void LintByteBlock::reserve(std::size_t bytes) {
  if (bytes > capacity_) make_room(bytes - size_);
}

void LintByteBlock::make_room(std::size_t bytes) {
  const std::size_t capacity = std::max(size_ + bytes, capacity_ * 2);
  // Not zeroed: only what is written is touched.
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

std::string_view line_break_text(LineBreak kind) {
  switch (kind) {
    case LineBreak::None:
      return "";
    case LineBreak::Lf:
      return "\n";
    case LineBreak::CrLf:
      return "\r\n";
    case LineBreak::Cr:
      return "\r";
  }
  return "";
}

bool is_lint_whitespace(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x20);
}

std::string_view line_prefix(std::string_view text, std::size_t n) {
  return text.substr(0, std::min(n, text.size()));
}

std::string_view line_suffix(std::string_view text, std::size_t n) {
  return text.substr(std::min(n, text.size()));
}

std::string_view trim_text(std::string_view text) {
  while (!text.empty() && is_lint_whitespace(text.front())) text.remove_prefix(1);
  return trim_text_end(text);
}

std::string_view trim_text_end(std::string_view text) {
  while (!text.empty() && is_lint_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_source_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\n' && text[at] != '\r') continue;
    lines.push_back(text.substr(start, at - start));
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
    start = at + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string join_spec_path(std::string_view path, std::string_view key) {
  std::string joined(path);
  append_key_step(joined, !joined.empty(), key);
  return joined;
}

std::uint64_t quoted_scalar_end(std::string_view text, std::uint64_t start, std::uint64_t limit) {
  limit = std::min<std::uint64_t>(limit, text.size());
  if (start >= limit) return limit;
  const char quote = text[start];
  for (std::uint64_t at = start + 1; at < limit; ++at) {
    if (quote == '"' && text[at] == '\\') {
      ++at;
      continue;
    }
    if (text[at] != quote) continue;
    if (quote == '\'' && at + 1 < limit && text[at + 1] == '\'') {
      ++at;
      continue;
    }
    return at + 1;
  }
  return limit;
}

bool plain_scalar_reads_as_text(std::string_view text) { return plain_scalar_is_text(text); }

namespace {

// The room a source view's reading reserves for its nodes' children and
// its scalars' values: exact when the events are known, or a guess that a
// reading outgrows only rarely.
struct LintSourceRoom {
  std::size_t nodes = 0;
  std::size_t value_bytes = 0;
};

// Builds a source view from the events of its text, taken one at a time.
class LintSourceReader final : public YamlEventSink {
 public:
  LintSourceReader(std::string_view text, LintSourceRoom room) : text_(text), room_(room) {}

  void take(const YamlEvent& event) override {
    if (failure_ || outgrown()) return;
    if (!builder_) start();
    auto taken = builder_->step(event);
    if (!taken) failure_ = std::move(taken.error());
  }

  // Whether the children or the values did not fit the room reserved.
  bool outgrown() const { return builder_ && builder_->outgrown; }

  // The view once every event of the text was taken.
  std::expected<LintSource, LintReadFailure> finish() {
    if (failure_) return std::unexpected(std::move(*failure_));
    if (!builder_) start();
    QUELT_CHECK(!builder_->outgrown, "a lint source's reading fits its room");
    if (!builder_->stack.empty()) return std::unexpected(admission_failure());
    builder_.reset();
    index_.reset();
    complete(source_);
    return std::move(source_);
  }

 private:
  void start() {
    QUELT_CHECK_LE(text_.size(), std::uint64_t{UINT32_MAX},
                   "a linted text fits the 32-bit positions of its nodes");
    source_.text = std::string(text_);
    source_.bytes.reserve(text_.size() + room_.value_bytes);
    source_.bytes.append(text_);
    split_lines(source_);
    index_.emplace(source_);
    source_.nodes.reserve(room_.nodes);
    // Each node but the root is one item or one half of an entry.
    source_.child_items.reserve(room_.nodes);
    source_.child_entries.reserve(room_.nodes / 2);
    builder_.emplace(TreeBuilder{source_.text, *index_, source_, {}, {}, 0, false});
  }

  // What the view derives from its tree once the tree is whole.
  static void complete(LintSource& source) {
    source.newline = choose_newline(source.breaks);
    source.continuation.assign(source.lines.size(), false);
    source.spec_paths.assign(source.nodes.size(), std::string_view());
    if (!source.root) return;
    mark_continuation_lines(source, *source.root);
    SpecPathWriter paths(source);
    paths.write(*source.root);
    paths.finish(source);
    source.preorder = preorder_of(source);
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
    read_suppressions(source, entry_end);
  }

  std::string_view text_;
  LintSourceRoom room_;
  LintSource source_;
  std::optional<LineIndex> index_;
  std::optional<TreeBuilder> builder_;
  std::optional<LintReadFailure> failure_;
};

// Hands each event to two sinks.
class BothSinks final : public YamlEventSink {
 public:
  BothSinks(YamlEventSink& first, YamlEventSink& second) : first_(first), second_(second) {}
  void take(const YamlEvent& event) override {
    first_.take(event);
    second_.take(event);
  }

 private:
  YamlEventSink& first_;
  YamlEventSink& second_;
};

// The room of a reading whose events are not known yet: about one event
// for every six bytes of a specification, so one for every four is seldom
// outgrown, and values (escapes such as "\L" give three bytes for two) of
// at most twice the text. Room never written to costs no memory.
LintSourceRoom guessed_room(std::string_view text) {
  return LintSourceRoom{text.size() / 4 + 4, text.size() * 2 + 16};
}

}  // namespace

std::expected<LintSource, LintReadFailure> read_lint_source(std::string_view text) {
  if (!is_utf8_text(text)) return std::unexpected(admission_failure());
  // The view is built as the events are read, so that they are never kept.
  LintSourceReader reader(text, guessed_room(text));
  if (auto failure = read_yaml_text(text, kSpecBytesLimit, reader)) {
    return std::unexpected(std::move(*failure));
  }
  if (!reader.outgrown()) return reader.finish();
  QUELT_ASSIGN_OR_RETURN(const YamlEvents events, parse_yaml_text(text));
  return lint_source_of_events(text, events);
}

std::expected<LintSource, LintReadFailure> lint_source_of_events(std::string_view text,
                                                                 const YamlEvents& events) {
  LintSourceReader reader(text, LintSourceRoom{events.size(), events.value_bytes().size()});
  for (const YamlEvent& event : events) reader.take(event);
  return reader.finish();
}

std::expected<LintSource, LintReadFailure> load_lint_source(std::string_view text) {
  // One reading of the text serves the view and the document, each built
  // as the events arrive; a refusal of the document comes before one of
  // the view.
  LintSourceReader view(text, guessed_room(text));
  YamlDocumentReader document(text);
  BothSinks both(view, document);
  if (auto failure = read_yaml_text(text, kSpecBytesLimit, both)) {
    return std::unexpected(std::move(*failure));
  }
  QUELT_ASSIGN_OR_RETURN(DecodedYamlDocument decoded, document.finish());
  std::expected<LintSource, LintReadFailure> source =
      view.outgrown() ? [&]() -> std::expected<LintSource, LintReadFailure> {
        QUELT_ASSIGN_OR_RETURN(const YamlEvents events, parse_yaml_text(text));
        return lint_source_of_events(text, events);
      }()
                      : view.finish();
  if (source) source->document = std::move(decoded.document);
  return source;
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

std::optional<std::string_view> text_scalar(const LintSource& source, std::size_t index) {
  const LintNode& node = node_at(source, index);
  if (!key_reads_as_text(node)) return std::nullopt;
  return std::string_view(node.text);
}

std::optional<std::size_t> mapping_key_node(const LintSource& source, std::size_t mapping,
                                            std::string_view key) {
  const LintNode& node = node_at(source, mapping);
  for (const auto& [key_node, value] : node.entries) {
    const LintNode& candidate = source.nodes[key_node];
    if (candidate.kind == LintNodeKind::Scalar && candidate.text == key) return key_node;
  }
  return std::nullopt;
}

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
    if (c == '#') {
      while (at < value_at && text[at] != '\n' && text[at] != '\r') ++at;
      continue;
    }
    if (c == ':' && at + 1 == value_at) break;
    if (!is_lint_whitespace(c)) return true;
    ++at;
  }
  if (at == value_at) return true;
  if (value_at == text.size()) return false;
  const char next = text[value_at];
  return !is_lint_whitespace(next) && next != ',' && next != ']' && next != '}';
}

}  // namespace

std::size_t node_last_line(const LintSource& source, std::size_t index) {
  for (;;) {
    const LintNode& node = node_at(source, index);
    if (node.kind == LintNodeKind::Sequence && !node.flow && !node.items.empty()) {
      index = node.items.back();
      continue;
    }
    if (node.kind == LintNodeKind::Mapping && !node.flow && !node.entries.empty()) {
      const auto& [key, value] = node.entries.back();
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
    if (node.flow) continue;
    if (node.kind == LintNodeKind::Sequence) {
      for (const std::size_t item : node.items) {
        consider(item, source.nodes[item].start.column, node.start.line, true);
      }
    } else if (node.kind == LintNodeKind::Mapping) {
      for (const auto& [key, value] : node.entries) {
        const LintNode& key_node = source.nodes[key];
        if (source.nodes[value].start.line != key_node.start.line) continue;
        consider(value, key_node.start.column, node.start.line, false);
      }
    }
  }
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

bool uses_inheritance(const LintSource& source) {
  return source.fragment || root_declares_key(source, "parent") ||
         root_declares_key(source, "include");
}

}  // namespace quelt
