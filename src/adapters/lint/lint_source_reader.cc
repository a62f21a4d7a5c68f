// The building of a source view: its lines, then its node tree, built from
// the parser's events as they come, with exact positions, then what the
// view derives from the whole tree.

#include "adapters/lint/lint_source.h"

#include <algorithm>

#include "adapters/lint/lint_source_internal.h"
#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "adapters/yaml_decode/yaml_reader.h"
#include "core/internal_error.h"
#include "core/limit_exceeded.h"
#include "core/result.h"

namespace quelt {
namespace {

LintReadFailure admission_failure() { return LintReadFailure{YamlDecodeFailure::Malformed{}}; }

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
    write_spec_paths(source);
    source.preorder = preorder_of(source);
    read_suppressions(source);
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

}  // namespace quelt
