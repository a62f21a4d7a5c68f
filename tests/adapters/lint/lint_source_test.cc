// The source view: lines and their breaks, node positions, spec paths,
// continuation lines and suppression comments.

#include "adapters/lint/lint_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "adapters/yaml_decode/yaml_reader.h"
#include "core/document/document_equality.h"

namespace quelt {
namespace {

// After a failed read the caller gets an empty source and goes on, so later mismatches in that
// test may only follow from this one. Lines are string views, and the texts passed in are literals
// or named strings that outlive the result; keep it so.
LintSource read(std::string_view text) {
  auto source = read_lint_source(text);
  EXPECT_TRUE(source) << text;
  if (!source) return LintSource{};
  return *std::move(source);
}

// Searches the list in order and returns the first match. If there is none, the failure names the
// path and index 0 is returned, so the checks that follow look at the wrong node.
std::size_t node_with_path(const LintSource& source, std::string_view path) {
  for (const auto& [node_path, index] : node_path_list(source)) {
    if (node_path == path) return index;
  }
  ADD_FAILURE() << "no node at " << path;
  return 0;
}

TEST(LintSource, LinesAndNewline) {
  // A CR followed by LF is one break, not two, which is why this text has three lines.
  const LintSource mixed = read("a\r\nb\rc\n");
  EXPECT_EQ(mixed.lines, (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(mixed.breaks, (std::vector<LineBreak>{LineBreak::CrLf, LineBreak::Cr, LineBreak::Lf}));
  // The commonest break decides, and CRLF wins the ties shown: one of each kind here, and one LF
  // against one CRLF below, though the LF comes first. Two CR against one CRLF give CR.
  EXPECT_EQ(mixed.newline, "\r\n");
  EXPECT_EQ(read("a\rb\rc\r\n").newline, "\r");
  EXPECT_EQ(read("a\nb\r\n").newline, "\r\n");
  EXPECT_EQ(read("a\nb\nc\r\n").newline, "\n");
  // Without any break to count, the line break falls back to LF, and there is no root node.
  const LintSource empty = read("");
  EXPECT_TRUE(empty.lines.empty());
  EXPECT_FALSE(empty.root);
  EXPECT_EQ(empty.newline, "\n");
  // A last line without a break still has its entry, so lines and breaks stay the same length.
  EXPECT_EQ(read("a: 1").breaks, (std::vector<LineBreak>{LineBreak::None}));
}

TEST(LintSource, NodePositions) {
  const LintSource block = read("key: |\n  text\nnext:\nlist:\n- a\n-\nflow: {a: 1, b: 'x''y'}\n");
  const LintNode& literal = node_at(block, node_with_path(block, "key"));
  EXPECT_EQ(literal.start.line, 0u);
  EXPECT_EQ(literal.start.column, 5u);
  EXPECT_EQ(node_last_line(block, node_with_path(block, "key")), 1u);
  const LintNode& empty = node_at(block, node_with_path(block, "next"));
  // An empty value has no text of its own, so it is placed right behind the sign that opens it:
  // after the colon of `next:` at column 5, and after the lone dash at column 1.
  EXPECT_EQ(empty.start.line, 2u);
  EXPECT_EQ(empty.start.column, 5u);
  const LintNode& list = node_at(block, node_with_path(block, "list"));
  EXPECT_EQ(list.start.line, 4u);
  EXPECT_EQ(list.start.column, 0u);
  const LintNode& empty_item = node_at(block, node_with_path(block, "list[1]"));
  EXPECT_EQ(empty_item.start.line, 5u);
  EXPECT_EQ(empty_item.start.column, 1u);
  const std::size_t flow = node_with_path(block, "flow");
  // Node text is the source as written, with braces, quotes and the doubled quote, while the
  // scalar text is the value after unquoting, `x'y`.
  EXPECT_EQ(lint_node_text(block, flow), "{a: 1, b: 'x''y'}");
  EXPECT_EQ(lint_node_text(block, node_with_path(block, "flow.b")), "'x''y'");
  EXPECT_EQ(scalar_text(block, node_with_path(block, "flow.b")), "x'y");

  const LintSource spread = read("m: {a: 1,\n# not a comment\n  b: 2}\nn: 1\n");
  EXPECT_EQ(spread.continuation, (std::vector<bool>{false, true, true, false}));
  EXPECT_FALSE(is_comment_line(spread, 1));
  EXPECT_EQ(node_last_line(spread, node_with_path(spread, "m")), 2u);
}

TEST(LintSource, ReaderOffsetsThatNeedAdjusting) {
  // A sequence written without indentation under its key is a block
  // sequence, though the reader's start event spans its first dash.
  const LintSource indentless = read("one:\n- 2\n- 3\nfour: 5\n");
  const std::size_t sequence = node_with_path(indentless, "one");
  EXPECT_FALSE(is_flow_collection(indentless, sequence));
  EXPECT_EQ(node_last_line(indentless, sequence), 2u);
  EXPECT_FALSE(indentless.continuation[2]);
  // The empty value of an explicit key sits after its key, not at the next
  // key the reader places it at.
  const LintSource explicit_keys = read("? a\n? b\nc:\n");
  EXPECT_EQ(node_at(explicit_keys, node_with_path(explicit_keys, "a")).start.line, 0u);
  EXPECT_EQ(node_at(explicit_keys, node_with_path(explicit_keys, "b")).start.line, 1u);
}

TEST(LintSource, SpecPaths) {
  // A list item is called by its `name`, or by its `id` if it has no name, and otherwise by its
  // index from 0. Keys that are not plain words go in brackets and quotes, with an inner quote
  // doubled. The number key 1 gives `output[1]`, the same form as an index.
  const LintSource source = read(
      "columns:\n  - {name: AGE}\n  - {type: int}\n  - {id: x1}\n"
      "output:\n  a b: 1\n  it's: 2\n  1: 3\n");
  std::vector<std::string_view> paths;
  for (const auto& [path, index] : node_path_list(source)) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string_view>{
                       "$", "columns", "columns.AGE", "columns.AGE.name", "columns[1]",
                       "columns[1].type", "columns.x1", "columns.x1.id", "output",
                       "output['a b']", "output['it''s']", "output[1]"}));
  // Children of a root mapping drop the `$`, but an item of a root sequence has no key to begin
  // its path with and keeps it.
  EXPECT_EQ(read("- a\n- b\n").spec_paths[2], "$[1]");
}

TEST(LintSource, SuppressionComments) {
  const std::string text =
      "quelt: '1.0'\n"                                                    // 0
      "# quelt-lint: allow field_order, blank_lines -- kept for review\n"  // 1
      "#   quelt-lint:   allow line_width\n"                               // 2
      "columns:\n"                                                         // 3
      "  - a\n"                                                            // 4
      "  - b\n"                                                            // 5
      "# quelt-lint: allow Field_order -- upper case\n"                    // 6
      "# quelt-lint: allow -- nothing named\n"                             // 7
      "# mentions quelt-lint: in passing\n"                                // 8
      "# an ordinary comment\n"                                            // 9
      "x: 1  # quelt-lint: allow line_width -- trailing\n"                 // 10
      "# quelt-lint: allow line_width -- last\n";                          // 11
  const LintSource source = read(text);
  ASSERT_EQ(source.suppressions.size(), 6u);
  const Suppression& first = source.suppressions[0];
  EXPECT_EQ(first.names, (std::vector<std::string>{"field_order", "blank_lines"}));
  EXPECT_EQ(first.reason, "kept for review");
  EXPECT_EQ(first.line, 1u);
  EXPECT_EQ(first.target, 3u);
  EXPECT_EQ(first.end, 5u);
  const Suppression& stacked = source.suppressions[1];
  EXPECT_EQ(stacked.names, (std::vector<std::string>{"line_width"}));
  // A missing reason does not empty the names; it is the lint rules that report such a comment.
  EXPECT_EQ(stacked.reason, "");
  EXPECT_EQ(stacked.target, 3u);
  // A malformed comment is kept so that it can be reported, but with no names and a range of just
  // its own line it covers nothing. An upper-case letter in a name, no name at all, and other
  // words after the marker all count.
  for (std::size_t malformed = 2; malformed < 5; ++malformed) {
    const Suppression& bad = source.suppressions[malformed];
    EXPECT_TRUE(bad.names.empty()) << malformed;
    EXPECT_EQ(bad.target, bad.line) << malformed;
    EXPECT_EQ(bad.end, bad.line) << malformed;
  }
  EXPECT_EQ(source.suppressions[2].line, 6u);
  EXPECT_EQ(source.suppressions[4].line, 8u);
  EXPECT_EQ(source.suppressions[5].line, 11u);
  // Nothing follows the last comment, so its target is the line count, 12, one past the last valid
  // index.
  EXPECT_EQ(source.suppressions[5].target, 12u);
}

TEST(LintSource, ReadingFailures) {
  // The byte 0xFF cannot occur in UTF-8 at all, whereas the next text holds a valid two-byte
  // character and is refused only for not being ASCII.
  EXPECT_TRUE(std::holds_alternative<YamlDecodeFailure::Malformed>(
      read_lint_source("a: \xff\n").error().reason));
  EXPECT_TRUE(std::holds_alternative<YamlDecodeFailure::NonAscii>(
      read_lint_source("a: \xc3\xa9\n").error().reason));
  EXPECT_TRUE(std::holds_alternative<YamlDecodeFailure::Syntax>(
      read_lint_source("a: [\n").error().reason));
  // The 70 brackets are never closed either, so the expected reason also shows that the limit is
  // met before the missing ends are noticed.
  std::string deep;
  for (int depth = 0; depth < 70; ++depth) deep += "[";
  EXPECT_TRUE(std::holds_alternative<YamlDecodeFailure::Limit>(
      read_lint_source(deep).error().reason));
}

// Everything a view holds, node by node.
void expect_same_view(const LintSource& read, const LintSource& kept) {
  EXPECT_EQ(read.root, kept.root);
  EXPECT_EQ(read.text, kept.text);
  EXPECT_EQ(read.lines, kept.lines);
  EXPECT_EQ(read.breaks, kept.breaks);
  EXPECT_EQ(read.line_starts, kept.line_starts);
  EXPECT_EQ(read.continuation, kept.continuation);
  EXPECT_EQ(read.spec_paths, kept.spec_paths);
  EXPECT_EQ(read.preorder, kept.preorder);
  EXPECT_EQ(read.newline, kept.newline);
  // A mismatch leaves this helper before both lists are indexed in step, but the calling test goes
  // on with its next comparison.
  ASSERT_EQ(read.nodes.size(), kept.nodes.size());
  for (std::size_t at = 0; at < kept.nodes.size(); ++at) {
    SCOPED_TRACE(at);
    const LintNode& a = read.nodes[at];
    const LintNode& b = kept.nodes[at];
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.scalar_style, b.scalar_style);
    EXPECT_EQ(a.flow, b.flow);
    EXPECT_EQ(a.text, b.text);
    // Compared element by element, so it does not matter where each view keeps its items.
    EXPECT_TRUE(std::ranges::equal(a.items, b.items));
    EXPECT_TRUE(std::ranges::equal(a.entries, b.entries));
    EXPECT_EQ(std::tie(a.start.line, a.start.column, a.start.offset),
              std::tie(b.start.line, b.start.column, b.start.offset));
    EXPECT_EQ(std::tie(a.end.line, a.end.column, a.end.offset),
              std::tie(b.end.line, b.end.column, b.end.offset));
  }
  ASSERT_EQ(read.suppressions.size(), kept.suppressions.size());
  for (std::size_t at = 0; at < kept.suppressions.size(); ++at) {
    EXPECT_EQ(read.suppressions[at].names, kept.suppressions[at].names);
    EXPECT_EQ(std::tie(read.suppressions[at].line, read.suppressions[at].target,
                       read.suppressions[at].end),
              std::tie(kept.suppressions[at].line, kept.suppressions[at].target,
                       kept.suppressions[at].end));
  }
}

TEST(LintSource, AViewBuiltAsTheTextIsReadIsTheViewOfItsKeptEvents) {
  // A dense flow sequence has more items than the room guessed for a view
  // read event by event, which then reads the text again; escapes such as
  // "\L" give values longer than their text.
  std::string dense = "k: [";
  // 3,001 items in 6,007 characters, or about two characters for each item.
  for (int item = 0; item < 3'000; ++item) dense += "1,";
  dense += "1]\n";
  const std::string cases[] = {
      "a: 1  # quelt-lint: allow field_order -- kept\nb:\n  - {name: X, type: str}\n"
      "  - \"\\L\\L\\L\"\nc: |\n  two\n  lines\n",
      dense,
      "",
      "# only a comment\n",
  };
  // Each text goes three ways: loaded together with its document, read as a view alone, and built
  // from events kept in a list. The last is the yardstick for the other two. In the first text
  // `\L` is two characters that stand for one of three UTF-8 bytes, so the value outgrows its
  // source.
  for (const std::string& text : cases) {
    // Shortened because the dense text would flood a failure message.
    SCOPED_TRACE(text.substr(0, 40));
    auto loaded = load_lint_source(text);
    auto alone = read_lint_source(text);
    auto events = parse_yaml_text(text);
    ASSERT_TRUE(loaded && alone && events);
    auto kept = lint_source_of_events(text, *events);
    ASSERT_TRUE(kept);
    expect_same_view(*loaded, *kept);
    expect_same_view(*alone, *kept);
    // The same events also give the document to compare with, so one parse backs both halves of
    // what loading returns. Even the empty text must yield a document.
    auto decoded = decode_yaml_events(*events);
    ASSERT_TRUE(decoded && loaded->document);
    EXPECT_TRUE(documents_equal(*loaded->document, decoded->document));
  }
}

TEST(LintSource, ADocumentRefusalComesBeforeOneOfTheView) {
  // An escaped surrogate: the view refuses it as malformed, the document
  // names the escape, and loading both answers with the document's.
  const std::string text = "a: \"\\uD800\"\n";
  auto alone = read_lint_source(text);
  ASSERT_FALSE(alone);
  EXPECT_TRUE(std::holds_alternative<YamlDecodeFailure::Malformed>(alone.error().reason));
  auto loaded = load_lint_source(text);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(
      std::holds_alternative<YamlDecodeFailure::SurrogateEscapes>(loaded.error().reason));
}

}  // namespace
}  // namespace quelt
