// The fixer on small documents: before and after texts per fix, and the
// rewrites it declines or refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/lint/document_rules.h"
#include "adapters/lint/fix_rewrite.h"
#include "adapters/lint/lint_source.h"

namespace quelt {
namespace {

struct FixCase {
  const char* what;
  std::string before;
  std::string after;
};

void run_fix_cases(const std::vector<FixCase>& cases) {
  for (const FixCase& c : cases) {
    const std::string fixed = fix_document_checked(c.before, false);
    EXPECT_EQ(fixed, c.after) << c.what;
    EXPECT_EQ(fix_document_checked(fixed, false), fixed) << c.what << ": fixing twice";
  }
}

const std::string kFixHeader = "quelt: '1.0'\ntype: spec\n";

TEST(LintFix, Reorder) {
  run_fix_cases({
      {"root entries with the header kept tight and body keys spaced",
       "type: spec\nquelt: '1.0'\ndomain: DM\n# the columns\ncolumns: []\n\noutput: {path: o.csv}\n",
       "quelt: '1.0'\ntype: spec\ndomain: DM\n\noutput: {path: o.csv}\n\n# the columns\n"
       "columns: []\n"},
      {"a nested mapping with comments moving with their entry",
       kFixHeader + "\noutput:\n  report: r.json\n  # where\n  relative_to: entry\n  path: o.csv\n",
       kFixHeader + "\noutput:\n  path: o.csv\n  # where\n  relative_to: entry\n  report: r.json\n"},
      {"the entry that becomes first carries comment lines: declined",
       kFixHeader + "\noutput:\n  report: r.json\n  # where\n  path: o.csv\n",
       kFixHeader + "\noutput:\n  report: r.json\n  # where\n  path: o.csv\n"},
      {"the dash moves to the new first key of a sequence item",
       kFixHeader + "\ncolumns:\n  - type: str\n    name: A\n",
       kFixHeader + "\ncolumns:\n  - name: A\n    type: str\n"},
      {"unlisted keys go after the listed ones, in their order",
       kFixHeader + "\noutput:\n  x: 1\n  report: r\n  y: 2\n  path: p\n",
       kFixHeader + "\noutput:\n  path: p\n  report: r\n  x: 1\n  y: 2\n"},
      {"a blank line between nested entries declines",
       kFixHeader + "\noutput:\n  report: r\n\n  path: p\n",
       kFixHeader + "\noutput:\n  report: r\n\n  path: p\n"},
      {"a flow mapping is not reordered", kFixHeader + "\noutput: {report: r, path: p}\n",
       kFixHeader + "\noutput: {report: r, path: p}\n"},
  });
}

TEST(LintFix, BlankLines) {
  run_fix_cases({
      {"spacing inserted above the comments of an entry",
       kFixHeader + "domain: DM\n# body\noutput: {path: o.csv}\ncolumns: []\n",
       kFixHeader + "domain: DM\n\n# body\noutput: {path: o.csv}\n\ncolumns: []\n"},
      {"list entries spaced",
       kFixHeader + "\ncolumns:\n  - name: A\n    type: str\n  - name: B\n    type: str\n",
       kFixHeader + "\ncolumns:\n  - name: A\n    type: str\n\n  - name: B\n    type: str\n"},
      {"doubled, leading, trailing and misplaced blank lines",
       "\n" + kFixHeader + "\n\n\ncolumns:\n\n  - A\n\n",
       kFixHeader + "\ncolumns:\n  - A\n"},
      {"a missing final line break", kFixHeader + "\ncolumns: []", kFixHeader + "\ncolumns: []\n"},
      {"blank lines inside a literal block stay",
       kFixHeader + "\nlabel: |\n  a\n\n\n  b\n", kFixHeader + "\nlabel: |\n  a\n\n\n  b\n"},
  });
}

TEST(LintFix, WrapLine) {
  const std::string items = "[AAAA, BBBB, CCCC, DDDD, EEEE, FFFF, GGGG, HHHH, IIII, JJJJ, KKKK, LLLL, "
                            "MMMM, NNNN]";
  run_fix_cases({
      {"a flow sequence continues after its bracket", kFixHeader + "\nkeys: " + items + "\n",
       kFixHeader +
           "\nkeys: [AAAA, BBBB, CCCC, DDDD, EEEE, FFFF, GGGG, HHHH, IIII, JJJJ, KKKK, LLLL,\n"
           "       MMMM, NNNN]\n"},
      {"a flow mapping value becomes one line per entry",
       kFixHeader + "\noutput: {path: " + std::string(40, 'p') + ".csv, report: " +
           std::string(20, 'r') + "}\n",
       kFixHeader + "\noutput:\n  path: " + std::string(40, 'p') + ".csv\n  report: " +
           std::string(20, 'r') + "\n"},
      {"a long plain scalar breaks after a comma in the second half",
       kFixHeader + "\nfilter: " + std::string(30, 'a') + " b, " + std::string(30, 'c') + " " +
           std::string(20, 'd') + "\n",
       kFixHeader + "\nfilter: " + std::string(30, 'a') + " b,\n  " + std::string(30, 'c') + " " +
           std::string(20, 'd') + "\n"},
      {"a scalar without a usable space stays",
       kFixHeader + "\nfilter: " + std::string(80, 'a') + "\n",
       kFixHeader + "\nfilter: " + std::string(80, 'a') + "\n"},
      {"a flow sequence with a comment stays",
       kFixHeader + "\nkeys: " + items + "  # all\n", kFixHeader + "\nkeys: " + items + "  # all\n"},
  });
}

TEST(LintFix, KeepsEveryOtherLineAndItsBreak) {
  const std::string before = "quelt: '1.0'\r\ntype: spec\rdomain: DM\n# body\r\noutput: {path: o}\n";
  const std::string fixed = fix_document_checked(before, false);
  // The inserted blank line takes the document's newline (CRLF ties LF and
  // wins); every other line keeps its bytes and its own break.
  EXPECT_EQ(fixed, "quelt: '1.0'\r\ntype: spec\rdomain: DM\n\r\n# body\r\noutput: {path: o}\n");
}

TEST(LintFix, EditRewrites) {
  const auto source = read_lint_source(
      "a:\n  x: 1\n  y: 2\nb: {p: 1, q: 2}\nc:\n  # note\n  z: 3\n  w: 4\nd:\n  long: v\n"
      "e:\n  - {form: s}\n");
  ASSERT_TRUE(source);
  const auto key_at = [&](std::string_view path) {
    for (std::size_t index = 0; index < source->nodes.size(); ++index) {
      if (source->spec_paths[index] == path && source->nodes[index].kind == LintNodeKind::Scalar &&
          source->nodes[index].start.column != 0) {
        for (const LintNode& node : source->nodes) {
          for (const auto& [key, value] : node.entries) {
            if (key == index || value == index) return key;
          }
        }
      }
    }
    ADD_FAILURE() << path;
    return std::size_t{0};
  };
  const std::string& text = source->text;
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string out = text;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  EXPECT_EQ(rewrite_for_fix(*source, lint_fix::RemoveEntry{key_at("a.x")}),
            replaced("  x: 1\n", ""));
  EXPECT_EQ(rewrite_for_fix(*source, lint_fix::RemoveEntry{key_at("b.p")}),
            replaced("p: 1, ", ""));
  EXPECT_EQ(rewrite_for_fix(*source, lint_fix::RemoveEntry{key_at("b.q")}),
            replaced(", q: 2", ""));
  // A comment line directly above the key, or the only entry: declined.
  EXPECT_FALSE(rewrite_for_fix(*source, lint_fix::RemoveEntry{key_at("c.z")}));
  EXPECT_FALSE(rewrite_for_fix(*source, lint_fix::RemoveEntry{key_at("d.long")}));
  std::size_t long_form = 0;
  std::size_t item_form = 0;
  for (const auto& [path, index] : node_path_list(*source)) {
    if (path == "d") long_form = index;
    if (path == "e[0]") item_form = index;
  }
  EXPECT_EQ(rewrite_for_fix(*source, lint_fix::ReplaceLongForm{"v", long_form}),
            replaced("d:\n  long: v\n", "d: v\n"));
  EXPECT_EQ(rewrite_for_fix(*source, lint_fix::ReplaceLongForm{"s", item_form}),
            replaced("{form: s}", "s"));
  EXPECT_FALSE(rewrite_for_fix(*source, lint_fix::ReplaceLongForm{"v\nw", long_form}));
}

TEST(LintFix, MoreFixesThanPassesAreMadeInOneCall) {
  // Every entry of the columns is misordered on its own: more fixes than the
  // fixer has passes, which it makes together where they touch different
  // lines.
  constexpr int kEntries = 1'200;
  std::string before = kFixHeader + "domain: DM\n\noutput: {path: o.csv}\n\ncolumns:\n";
  std::string after = before;
  for (int entry = 0; entry < kEntries; ++entry) {
    const std::string name = "C" + std::to_string(entry);
    const std::string gap = entry == 0 ? "" : "\n";
    before += gap + "  - type: float\n    name: " + name + "\n";
    after += gap + "  - name: " + name + "\n    type: float\n";
  }
  EXPECT_EQ(fix_document_checked(before, false), after);
}

TEST(LintFix, RootReorderEditsOnlyTheLinesThatMove) {
  // `output` moves above the columns, which stay where they are: the root
  // reorder's edits leave their lines to the nested reorder, and both are
  // made together.
  const std::string before =
      kFixHeader + "\ncolumns:\n  - type: str\n    name: A\n\noutput: {path: o.csv}\n";
  const auto source = load_lint_source(before);
  ASSERT_TRUE(source);
  const auto fixes = build_lint_fixes(*source, lint_document_rules(*source));
  ASSERT_FALSE(fixes.empty());
  const auto* root = std::get_if<lint_fix::ReorderEntries>(&fixes.front().first);
  ASSERT_TRUE(root != nullptr && root->root);
  const auto rewrite = rewrite_edits_for_fix(*source, fixes.front().first);
  ASSERT_TRUE(rewrite);
  const std::uint64_t columns_start = source->line_starts[3];
  const std::uint64_t columns_end = source->line_starts[6];
  for (const LintTextEdit& edit : rewrite->edits) {
    EXPECT_TRUE(edit.end <= columns_start || edit.start >= columns_end)
        << edit.start << ".." << edit.end;
  }
  EXPECT_EQ(apply_rewrite(source->text, *rewrite, source->newline),
            kFixHeader + "\noutput: {path: o.csv}\n\ncolumns:\n  - type: str\n    name: A\n");
  run_fix_cases({
      {"a root and a nested reorder", before,
       kFixHeader + "\noutput: {path: o.csv}\n\ncolumns:\n  - name: A\n    type: str\n"},
      {"the last line without a break moves",
       kFixHeader + "\noutput: {path: o.csv}\n\nbase: DM",
       kFixHeader + "base: DM\n\noutput: {path: o.csv}\n"},
      {"mixed breaks around the moved lines",
       "quelt: '1.0'\r\ntype: spec\r\rcolumns: []\r\n\noutput: {path: o}\r",
       "quelt: '1.0'\r\ntype: spec\r\routput: {path: o}\r\rcolumns: []\r\n"},
  });
}

// Replaces every line feed of an LF text by `newline`.
std::string lf_text_with(std::string_view text, std::string_view newline) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += newline;
    } else {
      out += c;
    }
  }
  return out;
}

TEST(LintFix, FixesMadeTogetherKeepTheTextsBreaks) {
  // Fixes of one pass that touch neighbouring lines: a root reorder with a
  // nested reorder in the lines it keeps, blank lines inserted and removed
  // beside a reorder, and a wrap beside a blank line. Each case, written
  // with LF, must give the same text with CRLF or lone CR breaks
  // throughout, and, without its final break, the same text (the fixer
  // adds the break).
  const std::string long_keys =
      "[AAAA, BBBB, CCCC, DDDD, EEEE, FFFF, GGGG, HHHH, IIII, JJJJ, KKKK, LLLL, MMMM, NNNN]";
  const std::vector<FixCase> cases = {
      {"root and nested reorders",
       kFixHeader + "\ncolumns:\n  - type: str\n    name: A\n\noutput: {path: o.csv}\n",
       kFixHeader + "\noutput: {path: o.csv}\n\ncolumns:\n  - name: A\n    type: str\n"},
      {"a root reorder, a missing blank line and a doubled one",
       kFixHeader + "columns:\n  - type: str\n    name: A\n  - name: B\n\n\noutput: {path: o}\n",
       kFixHeader + "\noutput: {path: o}\n\ncolumns:\n  - name: A\n    type: str\n\n  - name: B\n"},
      {"a wrap next to a reorder and a blank line",
       kFixHeader + "keys: " + long_keys + "\noutput:\n  report: r\n  path: p\n",
       kFixHeader + "keys: [AAAA, BBBB, CCCC, DDDD, EEEE, FFFF, GGGG, HHHH, IIII, JJJJ, KKKK, LLLL,\n"
                    "       MMMM, NNNN]\n\noutput:\n  path: p\n  report: r\n"},
      {"the last entry moves up",
       kFixHeader + "\ncolumns:\n  - name: A\n\nbase: DM\n",
       kFixHeader + "base: DM\n\ncolumns:\n  - name: A\n"},
  };
  for (const FixCase& c : cases) {
    for (const std::string_view newline : {"\n", "\r\n", "\r"}) {
      const std::string before = lf_text_with(c.before, newline);
      const std::string after = lf_text_with(c.after, newline);
      SCOPED_TRACE(std::string(c.what) + (newline == "\n" ? " (LF)" : newline == "\r" ? " (CR)" : " (CRLF)"));
      EXPECT_EQ(fix_document_checked(before, false), after);
      EXPECT_EQ(fix_document_checked(before.substr(0, before.size() - newline.size()), false),
                after);
      EXPECT_EQ(fix_document_checked(after, false), after) << "fixing twice";
    }
  }
  // A byte order mark is no ASCII: the reader refuses the text, which the
  // fixer leaves as it is.
  const std::string marked = "\xEF\xBB\xBF" + cases[0].before;
  EXPECT_EQ(fix_document_checked(marked, false), marked);
}

TEST(LintFix, InsertAndRemoveAtTheEdges) {
  const auto source = read_lint_source("a: 1\nb: 2\n");
  ASSERT_TRUE(source);
  EXPECT_EQ(rewrite_for_fix(*source, lint_fix::InsertBlankLines{{2}}), "a: 1\nb: 2\n\n");
  const auto blank = read_lint_source("\n\n  \n");
  ASSERT_TRUE(blank);
  EXPECT_EQ(rewrite_for_fix(*blank, lint_fix::RemoveBlankLines{}), "\n");
}

TEST(LintFix, CommentsAndMeaningAreKept) {
  // The fixer compares these counts before and after a rewrite: a lost,
  // doubled or altered comment line changes them.
  EXPECT_EQ(comment_line_counts("a: 1 # x\n# y\n  # y\nb: 2\n"),
            (std::map<std::string, std::size_t, std::less<>>{{"# y", 2}, {"a: 1 # x", 1}}));
  // A trailing comment travels with its entry.
  const std::string unsettled = kFixHeader + "\noutput:\n  report: r  # r\n  path: p\n";
  EXPECT_EQ(fix_document_checked(unsettled, false),
            kFixHeader + "\noutput:\n  path: p\n  report: r  # r\n");
  EXPECT_TRUE(same_yaml_document("a: 1\nb: 2\n", "b: 2\na: 1\n"));
  EXPECT_FALSE(same_yaml_document("a: 1\n", "a: 2\n"));
  EXPECT_FALSE(same_yaml_document("a: [\n", "a: [\n"));
}

TEST(LintFix, EmptyBlockScalarKeysSettle) {
  // An empty block scalar key takes the blank lines below it into its
  // scalar, and its empty value stands at the next key. Measured from
  // there, the spacing fix inserted a blank line on every pass that the
  // next pass did not see (with lone carriage returns the text grew by one
  // line a pass and never repeated); the entry now ends with its key, so
  // the blank-line fix removes the extra lines once and the text settles.
  run_fix_cases({
      {"one blank line after the key", kFixHeader + "? |\n\nb: 1\n",
       kFixHeader + "\n? |\n\nb: 1\n"},
      {"already spaced", kFixHeader + "\n? |\n\nb: 1\n", kFixHeader + "\n? |\n\nb: 1\n"},
      {"two blank lines after the key", kFixHeader + "? |\n\n\nb: 1\n",
       kFixHeader + "\n? |\n\nb: 1\n"},
      {"CRLF and lone CR breaks in the blank lines",
       kFixHeader + "\n? |\r\n\r\n\r\n\rb: 1\n", kFixHeader + "\n? |\r\n\r\nb: 1\n"},
      {"no blank line after the key", kFixHeader + "\n? |\nb: 1\n",
       kFixHeader + "\n? |\n\nb: 1\n"},
      {"kept trailing lines are the scalar's content", kFixHeader + "\n? |+\n\n\nb: 1\n",
       kFixHeader + "\n? |+\n\n\nb: 1\n"},
      {"a key with no value above a plain key that starts with a colon",
       kFixHeader + "\n? x\n\n\n:a: 1\n", kFixHeader + "\n? x\n\n:a: 1\n"},
      {"a key with no value above a comment that ends with a colon",
       kFixHeader + "\n? |\n  a\n\n\n# note:\nb: 1\n", kFixHeader + "\n? |\n  a\n\n# note:\nb: 1\n"},
      {"inside a spaced list item",
       kFixHeader + "\ncolumns:\n  - ? |\n\n    name: a\n  - name: b\n    type: x\n",
       kFixHeader + "\ncolumns:\n  - ? |\n\n    name: a\n\n  - name: b\n    type: x\n"},
  });
}

}  // namespace
}  // namespace quelt
