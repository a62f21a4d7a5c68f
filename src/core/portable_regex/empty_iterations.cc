#include "core/portable_regex/empty_iterations.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "core/internal_error.h"

namespace quelt {
namespace {

// The assertions an empty path passes, as bits.
constexpr std::uint8_t kStartOfText = 1;
constexpr std::uint8_t kEndOfText = 2;
constexpr std::uint8_t kWordBoundary = 4;
constexpr std::uint8_t kNotWordBoundary = 8;

constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();

// How much longer than the parser's text a rewritten text may grow. The
// rewrite writes a body once per group of paths it is split into, and nested
// splits multiply; beyond this the engine would spend long on a text whose
// compiled form ends up at or near its size limit.
constexpr std::size_t kRewriteGrowthLimit = 65536;

// Printed lengths saturate here, far beyond any limit checked against them.
constexpr std::size_t kSizeCap = std::size_t{1} << 40;

std::size_t add_sizes(std::size_t a, std::size_t b) { return std::min(a + b, kSizeCap); }

enum class EngineNodeKind : std::uint8_t {
  Atom,
  Assertion,
  Capture,
  Sequence,
  Alternation,
  Repeat
};

struct EngineNode;
using EngineNodePtr = std::shared_ptr<const EngineNode>;

// A pattern in the engine's syntax as a tree. Nodes are immutable and shared
// between the trees built from them; printing writes a shared node once for
// each place it appears.
struct EngineNode {
  EngineNodeKind kind = EngineNodeKind::Sequence;
  std::string text;                     // Atom, Assertion: its engine text
  std::uint8_t assertion = 0;           // Assertion: its bit
  std::uint64_t group = 0;              // Capture: the pattern's group number
  std::vector<EngineNodePtr> children;  // Capture, Repeat: exactly one
  std::uint32_t min = 0;                // Repeat
  std::uint32_t max = 0;                // Repeat; kUnbounded for no upper bound
  bool lazy = false;                    // Repeat
  bool nullable = false;                // whether some path matches the empty text
  std::size_t size = 0;                 // the printed length, saturating at kSizeCap
};

// Whether a node takes a quantifier without a group around it.
bool stands_alone(const EngineNode& node) {
  return node.kind == EngineNodeKind::Atom || node.kind == EngineNodeKind::Assertion ||
         node.kind == EngineNodeKind::Capture;
}

std::string quantifier_text(std::uint32_t min, std::uint32_t max, bool lazy) {
  std::string text = '{' + std::to_string(min);
  if (max != min) {
    text += ',';
    if (max != kUnbounded) text += std::to_string(max);
  }
  text += '}';
  if (lazy) text += '?';
  return text;
}

EngineNodePtr make_atom(std::string text) {
  auto node = std::make_shared<EngineNode>();
  node->kind = EngineNodeKind::Atom;
  node->size = text.size();
  node->text = std::move(text);
  return node;
}

EngineNodePtr make_assertion(std::string text, std::uint8_t bit) {
  auto node = std::make_shared<EngineNode>();
  node->kind = EngineNodeKind::Assertion;
  node->size = text.size();
  node->text = std::move(text);
  node->assertion = bit;
  node->nullable = true;
  return node;
}

EngineNodePtr make_capture(std::uint64_t group, EngineNodePtr child) {
  auto node = std::make_shared<EngineNode>();
  node->kind = EngineNodeKind::Capture;
  node->group = group;
  node->nullable = child->nullable;
  node->size = add_sizes(child->size, 2);
  node->children.push_back(std::move(child));
  return node;
}

// A concatenation; nested concatenations are flattened and a single part
// stands for itself.
EngineNodePtr make_sequence(const std::vector<EngineNodePtr>& parts) {
  auto node = std::make_shared<EngineNode>();
  node->kind = EngineNodeKind::Sequence;
  node->nullable = true;
  for (const auto& part : parts) {
    if (part->kind == EngineNodeKind::Sequence) {
      node->children.insert(node->children.end(), part->children.begin(), part->children.end());
    } else {
      node->children.push_back(part);
    }
  }
  if (node->children.size() == 1) return node->children.front();
  for (const auto& child : node->children) {
    node->nullable = node->nullable && child->nullable;
    const std::size_t wrapping = child->kind == EngineNodeKind::Alternation ? 4 : 0;
    node->size = add_sizes(node->size, add_sizes(child->size, wrapping));
  }
  return node;
}

// Alternatives in order of preference; nested alternations are flattened and
// a single alternative stands for itself.
EngineNodePtr make_alternation(const std::vector<EngineNodePtr>& branches) {
  auto node = std::make_shared<EngineNode>();
  node->kind = EngineNodeKind::Alternation;
  for (const auto& branch : branches) {
    if (branch->kind == EngineNodeKind::Alternation) {
      node->children.insert(node->children.end(), branch->children.begin(), branch->children.end());
    } else {
      node->children.push_back(branch);
    }
  }
  if (node->children.size() == 1) return node->children.front();
  for (std::size_t i = 0; i < node->children.size(); ++i) {
    node->nullable = node->nullable || node->children[i]->nullable;
    node->size = add_sizes(node->size, add_sizes(node->children[i]->size, i > 0 ? 1 : 0));
  }
  return node;
}

EngineNodePtr make_repeat(EngineNodePtr child, std::uint32_t min, std::uint32_t max, bool lazy) {
  auto node = std::make_shared<EngineNode>();
  node->kind = EngineNodeKind::Repeat;
  node->min = min;
  node->max = max;
  node->lazy = lazy;
  node->nullable = min == 0 || child->nullable;
  node->size = add_sizes(child->size,
                         (stands_alone(*child) ? 0 : 4) + quantifier_text(min, max, lazy).size());
  node->children.push_back(std::move(child));
  return node;
}

EngineNodePtr make_empty() { return make_sequence({}); }

[[noreturn]] void unreadable_engine_text(std::string_view text) {
  internal_error("internal error: entered unreachable code: engine text " + std::string(text) +
                 " is not in the form the parser writes");
}

// Reads an engine text as the parser writes it: literals (an ASCII letter or
// digit, or "\x{...}"), flat classes, "^", "$", "\b", "\B", "(" and "(?:"
// groups, "|", and counted quantifiers with an optional lazy "?".
class EngineTextReader {
 public:
  explicit EngineTextReader(std::string_view text) : text_(text) {}

  EngineNodePtr read() {
    EngineNodePtr node = read_alternation();
    if (position_ != text_.size()) unreadable_engine_text(text_);
    return node;
  }
  std::uint64_t group_count() const { return group_count_; }

 private:
  bool next_is(char c) const { return position_ < text_.size() && text_[position_] == c; }

  EngineNodePtr read_alternation() {
    std::vector<EngineNodePtr> branches{read_sequence()};
    while (next_is('|')) {
      ++position_;
      branches.push_back(read_sequence());
    }
    return make_alternation(branches);
  }

  EngineNodePtr read_sequence() {
    std::vector<EngineNodePtr> items;
    while (position_ < text_.size() && !next_is('|') && !next_is(')')) {
      EngineNodePtr atom = read_atom();
      if (next_is('{')) atom = read_quantifier(std::move(atom));
      items.push_back(std::move(atom));
    }
    return make_sequence(items);
  }

  // The text from the current position up to and including `last`.
  std::string take_through(char last) {
    const auto end = text_.find(last, position_);
    if (end == std::string_view::npos) unreadable_engine_text(text_);
    std::string taken(text_.substr(position_, end + 1 - position_));
    position_ = end + 1;
    return taken;
  }

  EngineNodePtr read_atom() {
    const char c = text_[position_];
    switch (c) {
      case '(': {
        ++position_;
        const bool capturing = !next_is('?');
        if (!capturing) {
          if (text_.substr(position_, 2) != "?:") unreadable_engine_text(text_);
          position_ += 2;
        }
        const std::uint64_t group = capturing ? ++group_count_ : 0;
        EngineNodePtr content = read_alternation();
        if (!next_is(')')) unreadable_engine_text(text_);
        ++position_;
        // A non-capturing group stays a unit under a quantifier; elsewhere
        // its content joins the surrounding sequence.
        return capturing ? make_capture(group, std::move(content)) : content;
      }
      case '[':
        return make_atom(take_through(']'));
      case '^':
        ++position_;
        return make_assertion("^", kStartOfText);
      case '$':
        ++position_;
        return make_assertion("$", kEndOfText);
      case '\\': {
        const char escaped = position_ + 1 < text_.size() ? text_[position_ + 1] : '\0';
        if (escaped == 'x') return make_atom(take_through('}'));
        if (escaped != 'b' && escaped != 'B') unreadable_engine_text(text_);
        position_ += 2;
        return escaped == 'b' ? make_assertion("\\b", kWordBoundary)
                              : make_assertion("\\B", kNotWordBoundary);
      }
      default:
        ++position_;
        return make_atom(std::string(1, c));
    }
  }

  std::uint32_t read_count() {
    std::uint64_t value = 0;
    const std::size_t start = position_;
    while (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(text_[position_] - '0');
      if (value >= kUnbounded) unreadable_engine_text(text_);
      ++position_;
    }
    if (position_ == start) unreadable_engine_text(text_);
    return static_cast<std::uint32_t>(value);
  }

  // At "{": "{n}", "{n,}" or "{n,m}", then an optional "?".
  EngineNodePtr read_quantifier(EngineNodePtr atom) {
    ++position_;
    const std::uint32_t min = read_count();
    std::uint32_t max = min;
    if (next_is(',')) {
      ++position_;
      max = next_is('}') ? kUnbounded : read_count();
    }
    if (!next_is('}')) unreadable_engine_text(text_);
    ++position_;
    const bool lazy = next_is('?');
    if (lazy) ++position_;
    return make_repeat(std::move(atom), min, max, lazy);
  }

  std::string_view text_;
  std::size_t position_ = 0;
  std::uint64_t group_count_ = 0;
};

// The paths of a node in their order of preference, cut into runs: a run of
// non-empty paths, or one empty path with the assertions it passes. Runs of
// non-empty paths never follow one another.
struct PathRun {
  bool empty = false;
  std::uint8_t assertions = 0;  // empty runs
  EngineNodePtr node;
};
using PathRuns = std::vector<PathRun>;

// Appends a run, merging non-empty runs and dropping an empty path that can
// never be the one that leads to a match: one whose assertions contradict,
// or one behind an earlier empty path that passes a subset of its
// assertions. At the same place and with the same continuation, the earlier
// path was tried first and failed whenever the later one could succeed.
void append_run(PathRuns& runs, PathRun run) {
  if (run.empty) {
    if ((run.assertions & kWordBoundary) != 0 && (run.assertions & kNotWordBoundary) != 0) return;
    for (const auto& earlier : runs) {
      if (earlier.empty && (earlier.assertions & ~run.assertions) == 0) return;
    }
    runs.push_back(std::move(run));
    return;
  }
  if (!runs.empty() && !runs.back().empty) {
    runs.back().node = make_alternation({runs.back().node, run.node});
    return;
  }
  runs.push_back(std::move(run));
}

// The runs of `left` followed by `right`, given the runs of `right`: a
// non-empty path of the left part takes any path of the right part, an
// empty one each path of the right part in turn.
PathRuns concatenate_runs(const PathRuns& left, const EngineNodePtr& right,
                          const PathRuns& right_runs) {
  PathRuns runs;
  for (const auto& run : left) {
    if (!run.empty) {
      append_run(runs, {false, 0, make_sequence({run.node, right})});
      continue;
    }
    for (const auto& next : right_runs) {
      append_run(runs, {next.empty, static_cast<std::uint8_t>(run.assertions | next.assertions),
                        make_sequence({run.node, next.node})});
    }
  }
  return runs;
}

// Rewrites repetitions of bodies that can match empty, bottom up.
class EmptyIterationRewriter {
 public:
  EngineNodePtr rewrite(const EngineNodePtr& node) {
    switch (node->kind) {
      case EngineNodeKind::Atom:
      case EngineNodeKind::Assertion:
        return node;
      case EngineNodeKind::Capture:
        return make_capture(node->group, rewrite(node->children.front()));
      case EngineNodeKind::Sequence:
      case EngineNodeKind::Alternation: {
        std::vector<EngineNodePtr> children;
        children.reserve(node->children.size());
        for (const auto& child : node->children) children.push_back(rewrite(child));
        return node->kind == EngineNodeKind::Sequence ? make_sequence(children)
                                                      : make_alternation(children);
      }
      case EngineNodeKind::Repeat:
        return rewrite_repeat(*node);
    }
    internal_error("engine node kind in range");
  }

  bool changed() const { return changed_; }

 private:
  // body{min,max}: the required iterations take the body as it is, each
  // optional one only its non-empty paths.
  EngineNodePtr rewrite_repeat(const EngineNode& repeat) {
    EngineNodePtr body = rewrite(repeat.children.front());
    if (repeat.max == repeat.min || !body->nullable) {
      return make_repeat(std::move(body), repeat.min, repeat.max, repeat.lazy);
    }
    changed_ = true;
    std::vector<EngineNodePtr> parts;
    if (repeat.min == 1) parts.push_back(body);
    if (repeat.min > 1) parts.push_back(make_repeat(body, repeat.min, repeat.min, false));
    std::vector<EngineNodePtr> non_empty;
    for (const auto& run : path_runs(body)) {
      if (!run.empty) non_empty.push_back(run.node);
    }
    if (!non_empty.empty()) {
      const std::uint32_t optional =
          repeat.max == kUnbounded ? kUnbounded : repeat.max - repeat.min;
      parts.push_back(make_repeat(make_alternation(non_empty), 0, optional, repeat.lazy));
    }
    return make_sequence(parts);
  }

  // The runs of a rewritten node, where every repetition with a nullable
  // body repeats it an exact number of times.
  PathRuns path_runs(const EngineNodePtr& node) {
    switch (node->kind) {
      case EngineNodeKind::Atom:
        return {{false, 0, node}};
      case EngineNodeKind::Assertion:
        return {{true, node->assertion, node}};
      case EngineNodeKind::Capture: {
        // Each run keeps the group, so the group is written once per run.
        PathRuns runs;
        for (auto& run : path_runs(node->children.front())) {
          runs.push_back({run.empty, run.assertions, make_capture(node->group, run.node)});
        }
        return runs;
      }
      case EngineNodeKind::Sequence:
        return sequence_runs(node->children);
      case EngineNodeKind::Alternation: {
        PathRuns runs;
        for (const auto& child : node->children) {
          for (auto& run : path_runs(child)) append_run(runs, std::move(run));
        }
        return runs;
      }
      case EngineNodeKind::Repeat:
        return repeat_runs(node);
    }
    internal_error("engine node kind in range");
  }

  PathRuns sequence_runs(const std::vector<EngineNodePtr>& parts) {
    // From the first part that cannot match empty on, every path is
    // non-empty.
    std::size_t first_solid = 0;
    while (first_solid < parts.size() && parts[first_solid]->nullable) ++first_solid;
    const std::vector<EngineNodePtr> solid_tail(
        parts.begin() + static_cast<std::ptrdiff_t>(first_solid), parts.end());
    EngineNodePtr suffix = make_sequence(solid_tail);
    PathRuns runs;
    append_run(runs, {first_solid == parts.size(), 0, suffix});
    for (std::size_t i = first_solid; i-- > 0;) {
      runs = concatenate_runs(path_runs(parts[i]), suffix, runs);
      suffix = make_sequence({parts[i], suffix});
    }
    return runs;
  }

  PathRuns repeat_runs(const EngineNodePtr& node) {
    const EngineNodePtr& body = node->children.front();
    if (node->max == 0) return {{true, 0, make_empty()}};
    if (!body->nullable) {
      if (node->min > 0) return {{false, 0, node}};
      PathRuns runs;
      const PathRun skip{true, 0, make_empty()};
      const PathRun iterate{false, 0,
                            node->max == 1 ? body : make_repeat(body, 1, node->max, node->lazy)};
      append_run(runs, node->lazy ? skip : iterate);
      append_run(runs, node->lazy ? iterate : skip);
      return runs;
    }
    if (node->min != node->max) internal_error("optional iterations of a nullable body rewritten");
    const PathRuns once = path_runs(body);
    // A body whose non-empty paths all come before one empty path that
    // asserts nothing (as in "a?"): a non-empty path that starts after empty
    // iterations can only succeed where the same path taken first, padded
    // with empty iterations at the end, succeeded before it.
    if (once.size() == 2 && !once[0].empty && once[1].empty && once[1].assertions == 0) {
      const EngineNodePtr rest =
          node->max == 2 ? body : make_repeat(body, node->max - 1, node->max - 1, false);
      return {{false, 0, make_sequence({once[0].node, rest})},
              {true, 0, make_repeat(once[1].node, node->max, node->max, false)}};
    }
    // body{n}: one iteration followed by body{n-1}.
    PathRuns runs = once;
    for (std::uint32_t count = 2; count <= node->max; ++count) {
      const EngineNodePtr rest = count == 2 ? body : make_repeat(body, count - 1, count - 1, false);
      runs = concatenate_runs(once, rest, runs);
    }
    return runs;
  }

  bool changed_ = false;
};

// Writes a tree in the engine's syntax, numbering the capture groups as the
// engine does.
class EngineTextWriter {
 public:
  explicit EngineTextWriter(EnginePattern& out) : out_(out) {}

  void write(const EngineNode& node) {
    switch (node.kind) {
      case EngineNodeKind::Atom:
      case EngineNodeKind::Assertion:
        out_.text += node.text;
        return;
      case EngineNodeKind::Capture:
        out_.text += '(';
        out_.pattern_groups.push_back(node.group);
        write(*node.children.front());
        out_.text += ')';
        return;
      case EngineNodeKind::Sequence:
        for (const auto& child : node.children) {
          if (child->kind == EngineNodeKind::Alternation) {
            write_group(*child);
          } else {
            write(*child);
          }
        }
        return;
      case EngineNodeKind::Alternation:
        for (std::size_t i = 0; i < node.children.size(); ++i) {
          if (i > 0) out_.text += '|';
          write(*node.children[i]);
        }
        return;
      case EngineNodeKind::Repeat: {
        const EngineNode& body = *node.children.front();
        if (stands_alone(body)) {
          write(body);
        } else {
          write_group(body);
        }
        out_.text += quantifier_text(node.min, node.max, node.lazy);
        return;
      }
    }
  }

 private:
  void write_group(const EngineNode& node) {
    out_.text += "(?:";
    write(node);
    out_.text += ')';
  }

  EnginePattern& out_;
};

}  // namespace

std::expected<EnginePattern, PortableRegexError> exclude_empty_iterations(
    std::string_view engine_text) {
  EngineTextReader reader(engine_text);
  const EngineNodePtr tree = reader.read();
  EmptyIterationRewriter rewriter;
  const EngineNodePtr rewritten = rewriter.rewrite(tree);
  EnginePattern out;
  if (!rewriter.changed()) {
    out.text = std::string(engine_text);
    for (std::uint64_t group = 1; group <= reader.group_count(); ++group) {
      out.pattern_groups.push_back(group);
    }
    return out;
  }
  if (rewritten->size > engine_text.size() + kRewriteGrowthLimit) {
    return std::unexpected(
        PortableRegexLimitError{PortableRegexResource::Regex, kPortableRegexSizeLimit});
  }
  out.text.reserve(rewritten->size);
  EngineTextWriter(out).write(*rewritten);
  return out;
}

}  // namespace quelt
