// Spec paths read back from their text, and issues placed at the file,
// line and column of the YAML they concern: across inheritance layers,
// clear lists, anchors between documents and the texts that did not decode.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "application/file_entry/issues/entry_issues.h"
#include "application/file_entry/preparation/file_entry.h"
#include "application/issue_location/issue_location_index.h"
#include "application/issue_location/path_layer_mark.h"
#include "application/issue_location/spec_path_text.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::TempTree;

// Checks the way from a spec path to a place in a YAML file, one stage at a time. Path text is
// first parsed into key and position segments, then layer marks are chosen by matching such
// segments, and finally whole issues are located through an index. The location tests build that
// index either from files prepared in a temporary tree or directly from texts in memory. They
// compare a line and column, or use text_at to read back what stands at the located place, which
// keeps the expectations readable when the YAML changes.
PathTextSegment key(std::string text) { return PathTextSegment::of_key(std::move(text)); }
PathTextSegment at(std::uint64_t position) { return PathTextSegment::of_position(position); }

// A fault does not discard the path: the segments completed before it are kept, and the rest of
// the text is ignored even where it would parse. So "a..b" gives only `a`.
TEST(SpecPathText, ReadsWhatParsesAndStopsAtTheFirstFault) {
  // A doubled quote inside a quoted key stands for one quote. A path must start with a key, so
  // "[0].a" gives nothing, while "$" is the root and is empty without a fault. After a closing
  // bracket only a dot or another bracket continues the path, so "a[1]b" keeps position 1 and
  // drops `b`. The twenty-digit position does not fit in 64 bits and counts as a fault, as does a
  // sign.
  const struct {
    std::string text;
    std::vector<PathTextSegment> segments;
  } cases[] = {
      {"$", {}},
      {"columns[0].name", {key("columns"), at(0), key("name")}},
      {"a['a''b']", {key("a"), key("a'b")}},
      {"rows['x y'][2]", {key("rows"), key("x y"), at(2)}},
      {"a..b", {key("a")}},
      {"a[x]", {key("a")}},
      {"[0].a", {}},
      {".a", {}},
      {"a[]", {key("a")}},
      {"a['b", {key("a")}},
      {"a['b'x]", {key("a")}},
      {"a[1]b", {key("a"), at(1)}},
      {"a.", {key("a")}},
      {"a[99999999999999999999].b", {key("a")}},
      {"a[+1]", {key("a")}},
  };
  for (const auto& example : cases) {
    EXPECT_EQ(parse_spec_path_text(example.text), example.segments) << example.text;
  }
}

// A mark matches when its path is a prefix of the target, segment by segment, with keys and
// positions kept distinct. Depth is compared first, then the layer number, then the order in the
// list.
TEST(SelectLayerMark, ChoosesTheDeepestMatchThenTheGreatestLayerThenTheLast) {
  using Path = std::vector<PathTextSegment>;
  const Path columns{key("columns")};
  const Path second_column{key("columns"), at(2)};
  const Path derivation{key("columns"), at(2), key("derivation")};
  struct Case {
    const char* what;
    std::vector<PathLayerMark> marks;
    Path target;
    // The index in `marks` of the expected choice; empty when no mark may match.
    std::optional<std::size_t> chosen;
  };
  // In the case of the deeper mark, the target is columns[2].derivation. The mark `columns` has
  // layer 9 but depth 1, and `columns[2]` has layer 1 but depth 2, so index 1 is chosen. With both
  // depths equal, layer 3 beats layer 1 although it comes first.
  const std::vector<Case> cases = {
      {"the deepest of three nested marks",
       {{columns, 0}, {second_column, 0}, {derivation, 0}},
       {key("columns"), at(2), key("derivation"), key("impute")},
       2},
      {"a mark deeper than the target does not match",
       {{columns, 0}, {second_column, 0}, {derivation, 0}},
       second_column,
       1},
      {"equal depth: the greater layer", {{columns, 3}, {columns, 1}}, second_column, 0},
      {"equal depth and layer: the later mark", {{columns, 2}, {columns, 2}}, second_column, 1},
      {"a deeper mark beats a greater layer", {{columns, 9}, {second_column, 1}}, derivation, 1},
      {"a key \"2\" is not list position 2", {{{key("columns"), key("2")}, 4}}, second_column,
       std::nullopt},
      {"a position is not a key", {{{at(0)}, 4}}, columns, std::nullopt},
      {"an empty path matches every target", {{{}, 5}}, derivation, 0},
      {"an empty path matches the empty target", {{{}, 5}, {columns, 6}}, {}, 0},
      {"no mark matches", {{{key("output")}, 1}}, second_column, std::nullopt},
      {"no marks at all", {}, second_column, std::nullopt},
  };
  for (const Case& c : cases) {
    const PathLayerMark* chosen = select_layer_mark(c.marks, c.target);
    if (!c.chosen) {
      EXPECT_EQ(chosen, nullptr) << c.what;
    } else {
      // Addresses are compared, not contents: two marks can be equal, as in the case of equal
      // depth and layer, and only the address tells which of them was returned.
      EXPECT_EQ(chosen, &c.marks[*c.chosen]) << c.what;
    }
  }
}

std::string read_text(const std::string& path) {
  // Binary mode keeps the bytes as written, so columns counted in the file are not shifted by
  // line-end translation. A file that does not open gives an empty text.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text of a file from a 1-based line and column to the end of the line.
std::string text_at(const IssueLocation& location) {
  std::istringstream lines(read_text(location.file));
  std::string line;
  for (std::uint64_t number = 1; std::getline(lines, line); ++number) {
    if (number == location.line) {
      // A column one past the last character is accepted and gives an empty rest. Column 0 is
      // turned away first, since subtracting 1 from it would wrap around. The replies in angle
      // brackets begin like none of the expected texts, so a bad location shows up as a readable
      // mismatch.
      return location.column >= 1 && location.column <= line.size() + 1
                 ? line.substr(location.column - 1)
                 : "<column outside the line>";
    }
  }
  return "<line outside the file>";
}

// Makes the smallest issue that can be located by path. The kind is the same for all callers; the
// cases differ in the path and, in one test, in the context.
Diagnostic at_path(std::string path) {
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::ApplicationRejected;
  diagnostic.spec_paths = {std::move(path)};
  return diagnostic;
}

constexpr std::string_view kLocationHeader = "quelt: '1.0'\ntype: spec\n";

// Where a spec path is expected: a file relative to the tree (empty for no
// location) and what the located line holds from the column on.
struct Placement {
  std::string path;
  std::string file;
  std::string text;
};

void expect_placements(const IssueLocationIndex& index, const TempTree& tree,
                       std::span<const Placement> placements) {
  for (const Placement& expected : placements) {
    const std::optional<IssueLocation> location = locate_issue(index, at_path(expected.path));
    // An empty file name means that no location may be found, and there is then nothing more to
    // compare.
    if (expected.file.empty()) {
      EXPECT_FALSE(location) << expected.path;
      continue;
    }
    // Guards the dereferences below. A failure here leaves only this helper, so the remaining
    // placements are skipped while the calling test goes on.
    ASSERT_TRUE(location) << expected.path;
    EXPECT_EQ(location->file, tree.path(expected.file)) << expected.path;
    // The text runs from the located column to the end of the line, so the expected text has to
    // begin exactly at that column but need not spell out the whole line.
    EXPECT_TRUE(text_at(*location).starts_with(expected.text))
        << expected.path << ": line " << location->line << " column " << location->column
        << " holds \"" << text_at(*location) << "\"";
  }
}

// A chain of three layers and a fragment; the entry clears a label the
// middle layer writes.
struct ChainFiles {
  TempTree tree;
  EntryIssues issues;

  // The files lie in different directories, and each parent is written relative to the file that
  // names it: the entry in sub/ reaches ../mid.yaml, and that one reaches base/base.yaml.
  ChainFiles() {
    tree.write("base/base.yaml",
               std::string(kLocationHeader) +
                   "domain: DM\nkeys: [USUBJID]\n"
                   "input:\n  dm: data/dm.csv\n"
                   "output: {path: out/dm.csv, columns: [USUBJID]}\n"
                   "columns:\n  - {name: USUBJID, type: str, derivation: dm.USUBJID}\n"
                   "  - {name: AGE, type: int, derivation: dm.AGE}\n");
    tree.write("mid.yaml", std::string(kLocationHeader) +
                               "parent: base/base.yaml\ninclude: [frag.yaml]\n"
                               "columns: [{name: AGE, label: Age in years}]\n");
    tree.write("frag.yaml", std::string(kLocationHeader) +
                                "columns: [{name: SEX, type: str, derivation: dm.SEX}]\n");
    tree.write("sub/entry.yaml", std::string(kLocationHeader) +
                                     "parent: ../mid.yaml\nmodel: SDTM\n"
                                     "clear: [columns.AGE.label]\n");
    // Preparation reads the files from disk, so this must follow all the writes.
    issues = entry_issues(prepare_file_entry({tree.path("sub/entry.yaml"), {}, {}, {}}));
  }
};

TEST(LocateIssue, PlacesEachPathInTheLayerThatWroteIt) {
  ChainFiles files;
  // Without an indexed source, each expected location would fail for the same reason; this stops
  // with that reason instead.
  ASSERT_FALSE(files.issues.index.sources.empty()) << "the chain was not indexed";
  // AGE is reached both by its name and by position 1, its place in the list of the base layer.
  // Its type and derivation come from there although the middle layer declares AGE again, because
  // that layer writes only the label.
  const Placement cases[] = {
      {"columns.AGE.type", "base/base.yaml", "type: int"},
      {"columns[1].derivation", "base/base.yaml", "derivation: dm.AGE"},
      {"columns.SEX.derivation", "frag.yaml", "derivation: dm.SEX"},
      {"domain", "base/base.yaml", "domain: DM"},
      // Cleared by the entry without declaring it: placed at the clear entry.
      {"columns.AGE.label", "sub/entry.yaml", "columns.AGE.label]"},
      {"model", "sub/entry.yaml", "model: SDTM"},
      // The deepest place reached: `output` of the base layer.
      {"output.nothing.deeper", "base/base.yaml", "output: {"},
      {"$", "sub/entry.yaml", "quelt: '1.0'"},
      {"nothing.at.all", "", ""},
  };
  expect_placements(files.issues.index, files.tree, cases);
}

// A later layer that writes an element again hides the earlier layer's
// text for it: a path into that element is placed in the later layer even
// where the earlier one reaches deeper.
TEST(LocateIssue, APathIsPlacedFromTheLayerTheCompositionTookItFrom) {
  TempTree tree;
  tree.write("base.yaml", std::string(kLocationHeader) +
                              "domain: DM\nkeys: [USUBJID]\n"
                              "input:\n  dm: {path: data/base.csv, key: [USUBJID]}\n"
                              "output: {path: out/dm.csv, columns: [USUBJID], report: out/dm.json}\n"
                              "columns:\n  - {name: USUBJID, type: str, derivation: dm.USUBJID}\n");
  tree.write("entry.yaml", std::string(kLocationHeader) +
                               "parent: base.yaml\nmodel: SDTM\n"
                               "input:\n  dm: data/dm.csv\n"
                               "output: {path: out/dm.csv, columns: [USUBJID]}\n");
  const EntryIssues issues = entry_issues(prepare_file_entry({tree.path("entry.yaml"), {}, {}, {}}));
  // The streamed text is evaluated only when the assertion fails, which is when the list has a
  // first element to describe.
  ASSERT_TRUE(issues.diagnostics.empty())
      << diagnostic_kind_name(issues.diagnostics.front().code) << " at "
      << issues.diagnostics.front().spec_paths.front();
  // The entry and its parent together make one source, so the choice between them below is one
  // between layers of a source and not between sources.
  ASSERT_EQ(issues.index.sources.size(), 1u);
  // Replacement is decided per element. The entry writes `dm` as plain text, which takes over the
  // path but not the parent's key; its `output` mapping takes over as a whole, so even the
  // `report` it leaves out is placed in the entry.
  const Placement cases[] = {
      // The entry's shorthand replaced the parent's path: the walk stops
      // at the entry's input, short of the parent's deeper `path`.
      {"input.dm.path", "entry.yaml", "dm: data/dm.csv"},
      // The parent's key of the same input is still its own.
      {"input.dm.key", "base.yaml", "key: [USUBJID]"},
      // The entry's output replaced the parent's, report and all.
      {"output.report", "entry.yaml", "output: {"},
      {"output.columns[0]", "entry.yaml", "USUBJID]"},
      // What only the parent wrote stays placed there.
      {"columns.USUBJID.derivation", "base.yaml", "derivation: dm.USUBJID"},
      {"domain", "base.yaml", "domain: DM"},
  };
  expect_placements(issues.index, tree, cases);
}

TEST(LocateIssue, AFailedEntrysIssueIsPlacedWhereItsInputNamesTheProducer) {
  TempTree tree;
  // missing.yaml is not written to the tree, so preparation fails. The entry's own text must be
  // indexed all the same, or the issue would have no place.
  tree.write("spec.yaml", std::string(kLocationHeader) +
                              "model: SDTM\ndomain: XX\nkeys: [USUBJID]\n"
                              "input:\n  dm: {path: dm.csv, schema: missing.yaml}\n"
                              "columns:\n  - {name: USUBJID, type: str, derivation: dm.USUBJID}\n"
                              "output: {path: xx.csv, columns: [USUBJID]}\n");
  const EntryIssues issues = entry_issues(prepare_file_entry({tree.path("spec.yaml"), {}, {}, {}}));
  ASSERT_EQ(issues.diagnostics.size(), 1u);
  const std::optional<IssueLocation> location = locate_issue(issues.index, issues.diagnostics[0]);
  ASSERT_TRUE(location);
  EXPECT_EQ(location->file, tree.path("spec.yaml"));
  // The place is the `schema` key inside the flow mapping, more exact than the input `dm` or its
  // line.
  EXPECT_TRUE(text_at(*location).starts_with("schema: missing.yaml")) << text_at(*location);
}

// An item of a list can be named by the value of its `id` or `name`, and a number matches by its
// written form: the key "7" finds `id: 7`.
TEST(LocateIssue, KeysReachItemsByIdentityAndScalarKeysByTheirLiteral) {
  const std::string text =
      "items:\n  - {id: 7, v: a}\n  - {name: b, v: c}\n";
  IssueLocationIndex index;
  // The document holds a view of `text`, which therefore has to outlive the indexing.
  const std::pair<std::string, std::string_view> document{"doc.yaml", text};
  index_source_documents(index, std::span(&document, 1));
  const struct {
    std::string path;
    std::uint64_t line;
    std::uint64_t column;
  } cases[] = {
      {"items.7.v", 2, 13},
      {"items.b.v", 3, 15},
      {"items[1].v", 3, 15},
  };
  for (const auto& example : cases) {
    const std::optional<IssueLocation> location = locate_issue(index, at_path(example.path));
    ASSERT_TRUE(location) << example.path;
    EXPECT_EQ(*location, (IssueLocation{"doc.yaml", example.line, example.column}))
        << example.path;
  }
}

// The files a diagnostic names break ties of depth; a deeper place in
// another file still wins, whichever file was indexed first.
TEST(LocateIssue, TheNamedFilesWinTiesAndADeeperPlaceWinsOverThem) {
  const std::string shallow = "a: 1\n";
  const std::string deep = "\na: {b: 2}\n";
  const struct {
    const char* what;
    std::string path;
    const char* source;
    const char* declaring_source;
    IssueLocation located;
  } cases[] = {
      {"no name: the first indexed", "a", nullptr, nullptr, {"one.yaml", 1, 1}},
      {"a tie goes to the source named", "a", "two.yaml", nullptr, {"two.yaml", 2, 1}},
      {"the declaring source before the source", "a", "two.yaml", "one.yaml", {"one.yaml", 1, 1}},
      {"deeper in the other file", "a.b", "one.yaml", nullptr, {"two.yaml", 2, 5}},
      {"deeper in the other file, declaring", "a.b", nullptr, "one.yaml", {"two.yaml", 2, 5}},
  };
  // Both orders of indexing are run, so a result that merely follows the order cannot pass for one
  // decided by name or depth.
  for (const bool reversed : {false, true}) {
    std::vector<std::pair<std::string, std::string_view>> documents = {{"one.yaml", shallow},
                                                                       {"two.yaml", deep}};
    if (reversed) std::swap(documents[0], documents[1]);
    IssueLocationIndex index;
    index_source_documents(index, documents);
    for (const auto& example : cases) {
      // Without a name the first indexed file takes the tie.
      IssueLocation located = example.located;
      if (reversed && example.source == nullptr && example.declaring_source == nullptr &&
          example.path == "a") {
        located = {"two.yaml", 2, 1};
      }
      Diagnostic diagnostic = at_path(example.path);
      if (example.source != nullptr) {
        // The names travel in the diagnostic's context, under separate keys for the source and the
        // declaring source. A null in the table leaves the key out altogether.
        diagnostic.context.insert("source", JsonValue::string(example.source));
      }
      if (example.declaring_source != nullptr) {
        diagnostic.context.insert("declaring_source", JsonValue::string(example.declaring_source));
      }
      EXPECT_EQ(locate_issue(index, diagnostic), located)
          << example.what << (reversed ? ", two.yaml indexed first" : "");
    }
  }
}

TEST(LocateIssue, AnchorsLeadIntoMemberFilesAndAMutualPairEnds) {
  const std::string project = "functions: [f.yaml]\n";
  const std::string function = "name: f\nparams: []\n";
  IssueLocationIndex index;
  const std::pair<std::string, std::string_view> documents[] = {{"project.yaml", project},
                                                                {"f.yaml", function}};
  index_source_documents(index, documents);
  // The numbers are positions in `documents`: the path functions[0] in project.yaml (0) leads to
  // f.yaml (1). The rest of the path, `params`, is then looked up from the root of f.yaml and
  // found on its second line.
  bind_path_to_source_node(index, 0, "functions[0]", 1);
  EXPECT_EQ(locate_issue(index, at_path("functions[0].params")),
            (IssueLocation{"f.yaml", 2, 1}));

  // Two texts that name each other: each is entered once.
  const std::string left = "to: right\n";
  const std::string right = "to: left\n";
  IssueLocationIndex cycle;
  const std::pair<std::string, std::string_view> pair[] = {{"l.yaml", left}, {"r.yaml", right}};
  index_source_documents(cycle, pair);
  // The two anchors form a loop, 0 to 1 and 1 to 0. Following them without remembering the texts
  // already entered would not end.
  bind_path_to_source_node(cycle, 0, "to", 1);
  bind_path_to_source_node(cycle, 1, "to", 0);
  // The walk from l.yaml hands over to r.yaml, whose root is the deepest
  // place reached there; r.yaml's anchor back to l.yaml is not followed.
  EXPECT_EQ(locate_issue(cycle, at_path("to.x.y")), (IssueLocation{"r.yaml", 1, 1}));
}

TEST(LocateIssue, SourceTextFailuresMatchTheReadersLineAndColumn) {
  // The bytes after `b: ` and `y: ` are one non-ASCII character in UTF-8. The lines before them
  // have equal lengths, so both texts fail at the same line and column.
  const std::string bad_one = "a: 1\nb: \xc3\xa9\n";
  const std::string bad_two = "x: 1\ny: \xc3\xa9\n";
  IssueLocationIndex index;
  const std::pair<std::string, std::string_view> documents[] = {{"one.yaml", bad_one},
                                                                {"two.yaml", bad_two}};
  index_source_documents(index, documents);
  // A text that does not decode has no nodes to search, so it is kept as a failure with its
  // position and adds no source.
  ASSERT_EQ(index.failures.size(), 2u);
  EXPECT_TRUE(index.sources.empty());
  // The position is copied from the index rather than written out, so the test checks that the
  // numbers are matched and does not depend on how columns are counted.
  const LocationDecodeFailure& failure = index.failures[0];
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::SourceNonAscii;
  diagnostic.context.insert("line", JsonValue::number(*Number::parse(std::to_string(failure.position.line))));
  diagnostic.context.insert("column",
                            JsonValue::number(*Number::parse(std::to_string(failure.position.column))));
  // Both files fail at the same place: only the path tells them apart.
  EXPECT_FALSE(locate_issue(index, diagnostic));
  diagnostic.context.insert("path", JsonValue::string("two.yaml"));
  EXPECT_EQ(locate_issue(index, diagnostic)->file, "two.yaml");
  // Path and line stay as they were, and only the spelling of the column changes, as 3 would
  // become 3.0. A number written with a fraction does not count as a column, so the match is lost.
  diagnostic.context.insert("column", JsonValue::number(*Number::parse(
                                          std::to_string(failure.position.column) + ".0")));
  EXPECT_FALSE(locate_issue(index, diagnostic));
}

}  // namespace
}  // namespace quelt
