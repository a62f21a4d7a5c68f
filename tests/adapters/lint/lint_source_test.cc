// The source view: lines and their breaks, node positions, spec paths,
// continuation lines and suppression comments.

#include "adapters/lint/lint_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt {
namespace {

LintSource read(std::string_view text) {
  auto source = read_lint_source(text);
  EXPECT_TRUE(source) << text;
  if (!source) return LintSource{};
  return *std::move(source);
}

std::size_t node_with_path(const LintSource& source, std::string_view path) {
  for (const auto& [node_path, index] : node_path_list(source)) {
    if (node_path == path) return index;
  }
  ADD_FAILURE() << "no node at " << path;
  return 0;
}

TEST(LintSource, LinesAndNewline) {
  const LintSource mixed = read("a\r\nb\rc\n");
  EXPECT_EQ(mixed.lines, (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(mixed.breaks, (std::vector<LineBreak>{LineBreak::CrLf, LineBreak::Cr, LineBreak::Lf}));
  EXPECT_EQ(mixed.newline, "\r\n");
  EXPECT_EQ(read("a\rb\rc\r\n").newline, "\r");
  EXPECT_EQ(read("a\nb\r\n").newline, "\r\n");
  EXPECT_EQ(read("a\nb\nc\r\n").newline, "\n");
  const LintSource empty = read("");
  EXPECT_TRUE(empty.lines.empty());
  EXPECT_FALSE(empty.root);
  EXPECT_EQ(empty.newline, "\n");
  EXPECT_EQ(read("a: 1").breaks, (std::vector<LineBreak>{LineBreak::None}));
}

TEST(LintSource, NodePositions) {
  const LintSource block = read("key: |\n  text\nnext:\nlist:\n- a\n-\nflow: {a: 1, b: 'x''y'}\n");
  const LintNode& literal = node_at(block, node_with_path(block, "key"));
  EXPECT_EQ(literal.start.line, 0u);
  EXPECT_EQ(literal.start.column, 5u);
  EXPECT_EQ(node_last_line(block, node_with_path(block, "key")), 1u);
  const LintNode& empty = node_at(block, node_with_path(block, "next"));
  EXPECT_EQ(empty.start.line, 2u);
  EXPECT_EQ(empty.start.column, 5u);
  const LintNode& list = node_at(block, node_with_path(block, "list"));
  EXPECT_EQ(list.start.line, 4u);
  EXPECT_EQ(list.start.column, 0u);
  const LintNode& empty_item = node_at(block, node_with_path(block, "list[1]"));
  EXPECT_EQ(empty_item.start.line, 5u);
  EXPECT_EQ(empty_item.start.column, 1u);
  const std::size_t flow = node_with_path(block, "flow");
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
  const LintSource source = read(
      "columns:\n  - {name: AGE}\n  - {type: int}\n  - {id: x1}\n"
      "output:\n  a b: 1\n  it's: 2\n  1: 3\n");
  std::vector<std::string_view> paths;
  for (const auto& [path, index] : node_path_list(source)) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string_view>{
                       "$", "columns", "columns.AGE", "columns.AGE.name", "columns[1]",
                       "columns[1].type", "columns.x1", "columns.x1.id", "output",
                       "output['a b']", "output['it''s']", "output[1]"}));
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
  EXPECT_EQ(stacked.reason, "");
  EXPECT_EQ(stacked.target, 3u);
  for (std::size_t malformed = 2; malformed < 5; ++malformed) {
    const Suppression& bad = source.suppressions[malformed];
    EXPECT_TRUE(bad.names.empty()) << malformed;
    EXPECT_EQ(bad.target, bad.line) << malformed;
    EXPECT_EQ(bad.end, bad.line) << malformed;
  }
  EXPECT_EQ(source.suppressions[2].line, 6u);
  EXPECT_EQ(source.suppressions[4].line, 8u);
  EXPECT_EQ(source.suppressions[5].line, 11u);
  EXPECT_EQ(source.suppressions[5].target, 12u);
}

TEST(LintSource, ReadingFailures) {
  EXPECT_TRUE(std::holds_alternative<YamlDecodeFailure::Malformed>(
      read_lint_source("a: \xff\n").error().reason));
  EXPECT_TRUE(std::holds_alternative<YamlDecodeFailure::NonAscii>(
      read_lint_source("a: \xc3\xa9\n").error().reason));
  EXPECT_TRUE(std::holds_alternative<YamlDecodeFailure::Syntax>(
      read_lint_source("a: [\n").error().reason));
  std::string deep;
  for (int depth = 0; depth < 70; ++depth) deep += "[";
  EXPECT_TRUE(std::holds_alternative<YamlDecodeFailure::Limit>(
      read_lint_source(deep).error().reason));
}

}  // namespace
}  // namespace quelt
