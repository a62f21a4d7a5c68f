// The file driver on a temporary tree: discovery and its inclusion test,
// loading failures, fragments, and a fix written back in place.

#include "adapters/lint/lint_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

// Already laid out as the fixer leaves it, with a blank line between header and body, so the fix
// test can expect a file holding this text to stay unfixed.
const std::string kFilesSpec = "quelt: '1.0'\ntype: spec\n\ncolumns: []\n";

// Binary mode keeps line breaks as stored, so comparisons see the exact bytes on disk. A file that
// cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A valid specification of exactly `size` bytes, padded with comment lines.
std::string spec_of_size(std::size_t size) {
  // `size` must be at least the 37 bytes of this text, or the unsigned subtraction below wraps
  // around.
  std::string text = kFilesSpec;
  while (text.size() + 81 <= size) text += "# " + std::string(77, 'x') + "\n";
  // Each loop line takes 80 bytes and the loop runs only while 81 or more are missing, so at most
  // 80 remain. For 8,388,608 bytes, 104,857 lines leave 11.
  const std::size_t rest = size - text.size();
  // The hash and the line break take two of the remaining bytes: with 11 left, nine x's are
  // written. One or two bytes are too few for this line and become bare line breaks in the resize.
  if (rest >= 3) text += "#" + std::string(rest - 2, 'x') + "\n";
  text.resize(size, '\n');
  return text;
}

// Every display must start with the tree's root and a separator, since that many characters are
// cut off without a check.
std::vector<std::string> displays(const std::vector<LintFileReport>& reports,
                                  const testing::TempTree& tree) {
  std::vector<std::string> names;
  for (const LintFileReport& report : reports) {
    names.push_back(report.display.substr(tree.root().size() + 1));
  }
  return names;
}

// Returns the diagnostics of a run that must fail. An unexpected success is recorded and gives an
// empty list, so callers that index the result need a size check first.
std::vector<Diagnostic> failure_of(const std::vector<std::string>& paths, bool fix = false) {
  auto reports = lint_files(paths, fix);
  EXPECT_FALSE(reports);
  // EXPECT_FALSE does not stop the function, and a successful result has no error to read below.
  if (reports) return {};
  return lint_failure_condition(reports.error());
}

TEST(LintFiles, DiscoveryUnderADirectory) {
  testing::TempTree tree;
  tree.write("d/a.yaml", kFilesSpec);
  tree.write("d/a/b.yaml", kFilesSpec);
  // A leading dot does not exclude a file, but the document under `.git` is absent from the
  // expected list.
  tree.write("d/.hidden.yaml", kFilesSpec);
  tree.write("d/.git/z.yaml", kFilesSpec);
  tree.write("d/y.yml", kFilesSpec);
  tree.write("d/upper.YAML", kFilesSpec);
  // This file and the next three have the right extension but fail on content: no `quelt` key, the
  // retired `schema_version`, another type, and a byte that is not UTF-8. A walk passes over them
  // without failing.
  tree.write("d/notes.yaml", "title: notes\n");
  tree.write("d/old.yaml", "quelt: '1.0'\nschema_version: '0.5'\ntype: spec\n");
  tree.write("d/x.yaml", "quelt: '1.0'\ntype: dataset\n");
  tree.write("d/latin1.yaml", "quelt: '1.0'\ntype: spec\nlabel: caf\xe9\n");
  tree.write("d/target.yaml", kFilesSpec);
  tree.symlink(tree.path("d/target.yaml"), "d/link.yaml");
  // The limit is inclusive: 8,388,608 bytes are listed, and one byte more is skipped by the walk,
  // although the same size named directly is a failure.
  tree.write("d/at_limit.yaml", spec_of_size(8'388'608));
  tree.write("d/over_limit.yaml", spec_of_size(8'388'609));
  // Nothing but regular files below the folder given is read: not the
  // files of a linked folder outside it, not a link back up the tree
  // (which would walk on without end), not a FIFO named like a document
  // (whose open would wait for a writer).
  tree.write("outside/spec.yaml", kFilesSpec);
  tree.symlink(tree.path("outside"), "d/linked");
  tree.symlink(tree.path("d"), "d/a/loop");
  ASSERT_EQ(::mkfifo(tree.path("d/pipe.yaml").c_str(), 0600), 0);

  const std::vector<std::string> paths{tree.path("d")};
  auto reports = lint_files(paths, false);
  ASSERT_TRUE(reports);
  // Paths are ordered name by name, not as whole strings: `a` sorts before `a.yaml`, so
  // `d/a/b.yaml` comes first. Comparing whole strings would reverse the two, because '.' sorts
  // before '/'.
  EXPECT_EQ(displays(*reports, tree),
            (std::vector<std::string>{"d/.hidden.yaml", "d/a/b.yaml", "d/a.yaml",
                                      "d/at_limit.yaml", "d/target.yaml"}));
  EXPECT_TRUE(lint_files({}, false)->empty());
}

TEST(LintFiles, FilesNamedDirectly) {
  testing::TempTree tree;
  // A file named directly needs no `.yaml` extension. Its two header keys are swapped to give
  // exactly one finding.
  tree.write("spec.txt", "type: spec\nquelt: '1.0'\n");
  tree.write("at_limit.yaml", spec_of_size(8'388'608));
  // Two spellings of one file: each argument keeps its own report, hence three in all, and both
  // displays come out without the `./`.
  const std::vector<std::string> twice{tree.path("spec.txt"), tree.path("./spec.txt"),
                                       tree.path("at_limit.yaml")};
  auto reports = lint_files(twice, false);
  ASSERT_TRUE(reports);
  ASSERT_EQ(reports->size(), 3u);
  EXPECT_EQ((*reports)[0].display, tree.path("spec.txt"));
  EXPECT_EQ((*reports)[1].display, tree.path("spec.txt"));
  ASSERT_EQ((*reports)[0].findings.size(), 1u);
  EXPECT_EQ((*reports)[0].findings[0].finding, "field_order");
  // The finding sits on `quelt`, the key that stands too late, and not on `type` above it.
  EXPECT_EQ((*reports)[0].findings[0].line, 2u);
  EXPECT_EQ((*reports)[0].findings[0].column, 1u);
}

TEST(LintFiles, LoadingFailures) {
  testing::TempTree tree;
  tree.write("old.yaml", "quelt: '1.0'\nschema_version: '0.5'\n");
  tree.write("latin1.yaml", "quelt: '1.0'\nlabel: caf\xe9\n");
  tree.write("accent.yaml", "quelt: '1.0'\ntype: spec\nlabel: caf\xc3\xa9\n");
  // Valid UTF-8, so unlike a Latin-1 file it passes the walk's inclusion test and is refused only
  // at loading. That fails the whole run on `d`, despite the good `outside.yaml` beside it.
  tree.write("d/accent.yaml", "quelt: '1.0'\ntype: spec\nlabel: caf\xc3\xa9\n");
  tree.write("over_limit.yaml", spec_of_size(8'388'609));
  tree.write("target.yaml", kFilesSpec);
  tree.symlink(tree.path("target.yaml"), "link.yaml");
  tree.write("d/outside.yaml", kFilesSpec);
  tree.symlink(tree.path("d"), "folder_link");
  ASSERT_EQ(::mkfifo(tree.path("pipe.yaml").c_str(), 0600), 0);
  // The NUL is added as a one-character std::string because appending a C string would stop at it
  // and lose the rest.
  const std::string holding_nul = tree.path("d") + std::string(1, '\0') + "x";

  struct Case {
    const char* what;
    std::string path;
    DiagnosticKind kind;
    // Empty means that the diagnostic must carry no spec paths at all, which the loop turns into
    // an empty list rather than a list holding one empty string.
    std::string spec_path;
  };
  const Case cases[] = {
      {"the retired header", tree.path("old.yaml"), DiagnosticKind::HeaderLanguageVersion,
       "schema_version"},
      {"a missing file", tree.path("missing.yaml"), DiagnosticKind::ResourceMissing, ""},
      {"a link named directly", tree.path("link.yaml"), DiagnosticKind::ResourceSymlink, ""},
      {"a link to a folder named directly", tree.path("folder_link"),
       DiagnosticKind::ResourceSymlink, ""},
      {"a FIFO named directly", tree.path("pipe.yaml"), DiagnosticKind::ResourceNotRegularFile,
       ""},
      // The system would read the path only up to the NUL: the folder
      // before it, again under every name below it.
      {"a path holding NUL", holding_nul, DiagnosticKind::ApplicationRejected, ""},
      {"bytes that are not UTF-8", tree.path("latin1.yaml"), DiagnosticKind::SourceNonAscii, "$"},
      {"a character beyond ASCII", tree.path("accent.yaml"), DiagnosticKind::SourceNonAscii, "$"},
      {"found, then refused at loading", tree.path("d"), DiagnosticKind::SourceNonAscii, "$"},
      {"a document over the budget", tree.path("over_limit.yaml"),
       DiagnosticKind::ApplicationRejected, ""},
  };
  for (const Case& c : cases) {
    const std::vector<Diagnostic> diagnostics = failure_of({c.path});
    // Must be an ASSERT, as the lines below index the first diagnostic.
    ASSERT_EQ(diagnostics.size(), 1u) << c.what;
    EXPECT_EQ(diagnostics[0].code, c.kind) << c.what;
    const std::vector<std::string> expected_paths =
        c.spec_path.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.spec_path};
    EXPECT_EQ(diagnostics[0].spec_paths, expected_paths) << c.what;
  }
  // A path holding NUL and an oversized document share one diagnostic kind, so the context is
  // checked to tell that the size budget was the cause.
  const std::vector<Diagnostic> budget = failure_of({tree.path("over_limit.yaml")});
  EXPECT_EQ(budget[0].context.find("resource")->as_string(), "spec_bytes");
  const std::vector<Diagnostic> missing = failure_of({tree.path("missing.yaml")});
  EXPECT_EQ(missing[0].context.find("path")->as_string(), tree.path("missing.yaml"));
}

TEST(LintFiles, FragmentsAreLintedAsFragments) {
  testing::TempTree tree;
  // A value equal to its default is reported in a document linted alone,
  // not in a fragment, where it may override what the including document
  // inherits.
  tree.write("parts/out.yaml",
             "quelt: '1.0'\ntype: spec\n\noutput:\n  path: o.csv\n  relative_to: declaring\n");
  // The include is resolved from the folder of `entry.yaml`, so it has to climb out of `spec`
  // first.
  tree.write("spec/entry.yaml", "quelt: '1.0'\ntype: spec\ninclude: [../parts/out.yaml]\n");
  // Counts a single kind of finding, so that others in these small documents cannot disturb the
  // result.
  const auto restated = [](const LintFileReport& report) {
    return std::count_if(report.findings.begin(), report.findings.end(),
                         [](const LintFinding& finding) { return finding.finding == "restated_default"; });
  };
  const std::vector<std::string> alone{tree.path("parts/out.yaml")};
  auto reports = lint_files(alone, false);
  ASSERT_TRUE(reports);
  EXPECT_EQ(restated((*reports)[0]), 1);
  // Naming the including document in the same run is what makes `out.yaml` a fragment. Reports
  // follow the order of the arguments, so index 1 is the fragment.
  const std::vector<std::string> together{tree.path("spec/entry.yaml"), tree.path("parts/out.yaml")};
  reports = lint_files(together, false);
  ASSERT_TRUE(reports);
  ASSERT_EQ(reports->size(), 2u);
  EXPECT_EQ(restated((*reports)[1]), 0);
}

TEST(LintFiles, AFixIsWrittenInPlaceAndKeepsTheMode) {
  testing::TempTree tree;
  tree.write("clean.yaml", kFilesSpec);
  tree.write("spec.yaml", "type: spec\nquelt: '1.0'\ncolumns: []\n");
  // Differs from the 0644 a new file gets under the common umask 022, so a rewrite that lost the
  // mode would show there.
  ASSERT_EQ(::chmod(tree.path("spec.yaml").c_str(), 0640), 0);
  const std::vector<std::string> paths{tree.path("clean.yaml"), tree.path("spec.yaml")};
  auto reports = lint_files(paths, true);
  ASSERT_TRUE(reports);
  EXPECT_FALSE((*reports)[0].fixed);
  EXPECT_TRUE((*reports)[1].fixed);
  // Findings describe the text after the fix, so a fully repaired file reports none.
  EXPECT_TRUE((*reports)[1].findings.empty());
  EXPECT_EQ(read_file(tree.path("spec.yaml")), "quelt: '1.0'\ntype: spec\n\ncolumns: []\n");
  struct stat st {};
  ASSERT_EQ(::stat(tree.path("spec.yaml").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A file found by a walk is written back along the names the walk took.
  tree.write("d/sub/walked.yaml", "type: spec\nquelt: '1.0'\ncolumns: []\n");
  auto walked = lint_files(std::vector<std::string>{tree.path("d")}, true);
  ASSERT_TRUE(walked);
  ASSERT_EQ(walked->size(), 1u);
  EXPECT_TRUE((*walked)[0].fixed);
  EXPECT_EQ(read_file(tree.path("d/sub/walked.yaml")), "quelt: '1.0'\ntype: spec\n\ncolumns: []\n");

  // A failure after a rewrite names the rewritten file.
  tree.write("spec.yaml", "type: spec\nquelt: '1.0'\ncolumns: []\n");
  // The fixable file comes first, so a driver that rewrote each file as it loaded it would have
  // changed `spec.yaml` before failing on `gone.yaml`.
  const std::vector<std::string> then_missing{tree.path("spec.yaml"), tree.path("gone.yaml")};
  auto failed = lint_files(then_missing, true);
  ASSERT_FALSE(failed);
  // Loading comes first: nothing is rewritten before every target loaded.
  EXPECT_TRUE(failed.error().rewritten.empty());
  EXPECT_EQ(read_file(tree.path("spec.yaml")), "type: spec\nquelt: '1.0'\ncolumns: []\n");
}

}  // namespace
}  // namespace quelt
