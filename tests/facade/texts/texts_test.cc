/*
 * Checks the texts shown for issues, refusals, counts and summaries against exact strings, and the
 * ASCII escaping they share against Python's own ascii(). Most tests build small issues with
 * text_issue and pass them to the formatting functions; an issue's line reappears whole inside
 * refusals and in a summary's first issue. Displayed file paths depend on the process's working
 * directory, so the path tests create a TempTree and hold a WorkingDirectory guard while they
 * format. That directory is state shared by the whole process, and the guard puts it back when its
 * scope ends.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostic/excerpt_text.h"
#include "core/json/json_value.h"
#include "core/text/text_chars.h"
#include "facade/texts/display_text.h"
#include "facade/texts/issue_table.h"
#include "facade/texts/summary_text.h"
#include "support/python_oracle.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

TEST(AsciiText, EscapesAsPythonsAsciiDoes) {
  // Hand-picked edges: control characters, a NUL kept by its explicit length, the first and last
  // code points of several escape widths, and the empty text.
  std::vector<std::string> texts = {
      "plain text",  "tab\there",         std::string("nul\0x", 5), "del\x7f",
      "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",    "cr\r\nlf",
      "\x1b[0m",     "\xc2\x80\xc2\xa0\xc3\xbf" /* U+0080, U+00A0, U+00FF */,
      "\xef\xbf\xbf" /* U+FFFF */, "\xf4\x8f\xbf\xbf" /* U+10FFFF */, ""};
  // The fixed seed makes a failing text come back on the next run with the same standard library.
  std::mt19937 generator(20261216);
  std::uniform_int_distribution<std::uint32_t> code_points(0, 0x10FFFF);
  std::uniform_int_distribution<int> lengths(1, 8);
  for (int text_index = 0; text_index < 300; ++text_index) {
    std::string text;
    // The header has no step: a rejected code point does not count, so each text really gets its 1
    // to 8 code points.
    for (int length = lengths(generator); length > 0;) {
      const char32_t code = code_points(generator);
      // Surrogates have no valid UTF-8 form. Quotes and backslashes are left out because Python's
      // ascii() changes its quoting for them and doubles backslashes, while ascii_text leaves a
      // backslash as it is.
      if ((code >= 0xD800 && code <= 0xDFFF) || code == '\'' || code == '"' || code == '\\') {
        continue;
      }
      append_utf8_code_point(text, code);
      --length;
    }
    texts.push_back(std::move(text));
  }

  // The texts travel as one JSON array, so newlines and NULs reach Python intact.
  std::string input = "[";
  for (const std::string& text : texts) {
    if (input.size() > 1) input += ',';
    write_json_string(text, input);
  }
  input += ']';
  // The slice [1:-1] drops the quotes that ascii() puts around its result. Escaped text holds no
  // line break, so output line n belongs to text n, and the empty text gives an empty line.
  const std::optional<std::string> printed = testing::run_python(
      "import json, sys\n"
      "for s in json.load(open(sys.argv[1], encoding='utf-8')):\n"
      "    print(ascii(s)[1:-1])\n",
      input);
  ASSERT_TRUE(printed.has_value());
  std::istringstream lines(*printed);
  for (const std::string& text : texts) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    const std::string escaped = ascii_text(text);
    EXPECT_EQ(escaped, expected);
    // Escaping twice must change nothing: already escaped text can be put into a larger text that
    // is escaped again.
    EXPECT_EQ(ascii_text(escaped), escaped);
  }
}

TEST(AsciiText, MalformedBytesAreEscapedOneByOne) {
  // The literal is split because "\xffb" would read b as another hex digit. The final \xc3
  // announces a second byte that never comes, so it is escaped alone.
  EXPECT_EQ(ascii_text("a\xff" "b\xc3"), "a\\xffb\\xc3");
  EXPECT_EQ(ascii_text("\xed\xa0\x80"), "\\xed\\xa0\\x80");  // a surrogate's encoding
}

// Fields not passed in keep their defaults; without a rule or a location, the issue line simply
// lacks that part.
Issue text_issue(std::string message, std::string_view condition,
                 std::optional<std::string> rule = std::nullopt,
                 std::optional<IssuePlace> location = std::nullopt) {
  Issue issue;
  issue.code = condition;
  issue.message = std::move(message);
  issue.rule = std::move(rule);
  issue.location = std::move(location);
  return issue;
}

TEST(IssueText, FileLineColumnMessageConditionAndRule) {
  // With no prefixes, file names are shown as given, whatever directory the test runs in.
  const std::vector<std::string> no_prefixes;
  struct Case {
    Issue issue;
    std::string expected;
  };
  // A position adds ":12:5" to the file, a missing one leaves the file alone, and no location
  // drops the file part. The trailing newline in the last message is written as \n in two
  // characters, which keeps the text on one line.
  const Case cases[] = {
      {text_issue("unknown key", "unknown_field", "SCHEMA-2",
                  IssuePlace{"specs/dm.yaml", IssuePosition{12, 5}}),
       "specs/dm.yaml:12:5: unknown key [unknown_field, SCHEMA-2]"},
      {text_issue("m", "unknown_field", "SCHEMA-2", IssuePlace{"specs/dm.yaml", std::nullopt}),
       "specs/dm.yaml: m [unknown_field, SCHEMA-2]"},
      {text_issue("refused", "engine_rejected"), "refused [engine_rejected]"},
      {text_issue("caf\xc3\xa9\n", "engine_rejected"), "caf\\xe9\\n [engine_rejected]"},
  };
  for (const Case& c : cases) EXPECT_EQ(issue_text_with_prefixes(c.issue, no_prefixes), c.expected);
}

TEST(RefusalMessage, NamesTheFirstIssueAndCountsTheRest) {
  const RefusedOperation read{RefusalVerb::Read, "specs/dm.yaml"};
  const Issue first = text_issue("first", "engine_rejected");
  const Issue other = text_issue("other", "engine_rejected");
  struct Case {
    RefusedOperation operation;
    std::vector<Issue> issues;
    std::optional<std::string_view> detail;
    std::string expected;
  };
  // The bracketed count leaves out the issue already shown: three issues give "and 2 more issues",
  // two give the singular, one gives no bracket. With no issues the detail takes that place, and
  // without a detail the text ends after the name.
  const Case cases[] = {
      {read, {first}, std::nullopt, "cannot read specs/dm.yaml: first [engine_rejected]"},
      {read,
       {first, other},
       std::nullopt,
       "cannot read specs/dm.yaml: first [engine_rejected] (and 1 more issue)"},
      {read,
       {first, other, other},
       std::nullopt,
       "cannot read specs/dm.yaml: first [engine_rejected] (and 2 more issues)"},
      {{RefusalVerb::Lint, "a.yaml"}, {}, std::nullopt, "cannot lint a.yaml"},
      {read, {}, "operation cancelled", "cannot read specs/dm.yaml: operation cancelled"},
      {{RefusalVerb::Save, "out\t\xe2\x82\xac"}, {}, std::nullopt, "cannot save out\\t\\u20ac"},
      {{RefusalVerb::Schema, "spec"}, {}, std::nullopt, "cannot give the schema of spec"},
      {{RefusalVerb::Resolve, "x"}, {}, std::nullopt, "cannot resolve x"},
      {{RefusalVerb::Select, "x"}, {}, std::nullopt, "cannot select x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal_message(c.operation, c.issues, c.detail), c.expected);
  }
}

TEST(CountTexts, SingularOnlyForOne) {
  // Zero takes the plural.
  EXPECT_EQ(specification_count_text(1), "1 specification");
  EXPECT_EQ(specification_count_text(0), "0 specifications");
  // Only the transport files change form; "define.xml" reads the same for 1 and 2.
  EXPECT_EQ(submission_files_text(1, 3), "1 define.xml and 3 transport files");
  EXPECT_EQ(submission_files_text(2, 1), "2 define.xml and 1 transport file");
  EXPECT_EQ(table_shape_text(OutputShape{1, 12}), "1 row x 12 columns");
  EXPECT_EQ(table_shape_text(OutputShape{120, 1}), "120 rows x 1 column");
  EXPECT_EQ(table_shape_text(std::nullopt), "no output");
}

// Runs the body with the working directory at `directory`, then returns.
class WorkingDirectory {
 public:
  // The old directory is read in the initializer, before the body changes it. If the change
  // throws, the destructor does not run, and there is nothing to restore.
  explicit WorkingDirectory(const std::string& directory)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  // Guards nest: the last one made is destroyed first, so each returns to the directory that the
  // one before it had set.
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST(DisplayPath, ShownRelativeToTheWorkingDirectory) {
  const testing::TempTree tree;
  tree.mkdir("study/specs");
  tree.mkdir("outside");
  tree.symlink(tree.path("study"), "link");
  const std::string study = tree.path("study");
  // Declared after the tree and so destroyed before it: the process has left the directory by the
  // time the tree goes away.
  const WorkingDirectory in_study(study);
  const std::vector<std::string> prefixes = working_directory_prefixes();
  // The directory is listed with and without its trailing slash.
  EXPECT_EQ(prefixes, (std::vector<std::string>{study + "/", study}));

  struct Case {
    std::string path;
    std::string shown;
  };
  // Each path is shown relative if it lies below the working directory once resolved. The link
  // case does: link points to study, so link/specs/dm.yaml is shown as specs/dm.yaml.
  const Case cases[] = {
      {"specs/dm.yaml", "specs/dm.yaml"},
      {study + "/specs/dm.yaml", "specs/dm.yaml"},
      {"./specs/dm.yaml", "specs/dm.yaml"},
      {"dm.yaml", "dm.yaml"},
      // Canonical outside the working directory, with "/" separators.
      {"../outside/x.yaml", tree.path("outside/x.yaml")},
      {tree.path("link/specs/dm.yaml"), "specs/dm.yaml"},
      // A directory that does not exist keeps the caller's text, which is
      // still shortened below the working directory.
      {"missing/x.yaml", "missing/x.yaml"},
      {tree.path("missing/x.yaml"), tree.path("missing/x.yaml")},
      {study + "/missing/x.yaml", "missing/x.yaml"},
      // The working directory itself is not shortened.
      {study, study},
      {study + "/", study + "/"},
      {"C:\\work\\study\\specs\\dm.yaml", "C:\\work\\study\\specs\\dm.yaml"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_path(c.path, prefixes), c.shown) << c.path;
  // Without prefixes the path is not resolved either; with them, the same text became an absolute
  // path above.
  EXPECT_EQ(display_path("../outside/x.yaml", {}), "../outside/x.yaml");

  // The system reports a working directory entered through a link by its
  // physical path.
  const WorkingDirectory in_link(tree.path("link"));
  EXPECT_EQ(working_directory_prefixes(), prefixes);
}

TEST(DisplayPath, IssueLinesAndRefusalsShowFilesRelative) {
  const testing::TempTree tree;
  tree.mkdir("specs");
  const WorkingDirectory in_tree(tree.root());
  const Issue issue = text_issue("m", "unknown_field", "SCHEMA-2",
                                 IssuePlace{tree.path("specs/dm.yaml"), IssuePosition{3, 1}});
  // issue_text is given no prefixes here and still shortens the absolute path against the current
  // directory.
  EXPECT_EQ(issue_text(issue), "specs/dm.yaml:3:1: m [unknown_field, SCHEMA-2]");
  EXPECT_EQ(refusal_message({RefusalVerb::Read, "specs/dm.yaml"}, std::vector<Issue>{issue},
                            std::nullopt),
            "cannot read specs/dm.yaml: specs/dm.yaml:3:1: m [unknown_field, SCHEMA-2]");
}

TEST(Summary, HeadlineMemberLinesAndFirstIssue) {
  // The head's first field is the optional shape or count text; std::nullopt leaves that part out
  // of the headline, as the check summary below shows.
  const Summary run =
      compose_summary({table_shape_text(OutputShape{120, 18}), "run", "dm", RunStatus::Succeeded},
                      {}, {});
  EXPECT_EQ(run.headline, "quelt run of dm: succeeded, 120 rows x 18 columns, 0 issues");
  EXPECT_TRUE(run.lines.empty());
  EXPECT_EQ(run.first_issue, std::nullopt);

  const Issue issue = text_issue("refused", "engine_rejected");
  const Summary check =
      compose_summary({std::nullopt, "check", "d\xc3\xa9", RunStatus::Failed}, {},
                      std::vector<Issue>{issue});
  EXPECT_EQ(check.headline, "quelt check of d\\xe9: failed, 1 issue");
  EXPECT_EQ(check.first_issue, "first issue: refused [engine_rejected]");

  // The third field is the member's own issue count; the headline counts the separate issue list
  // instead.
  const std::vector<SummaryMember> members = {
      {"dm", "1 row x 2 columns", 0, RunStatus::Succeeded},
      {"adsl", "no output", 1, RunStatus::Failed},
      {"\xc3\xa9", "no output", 2, RunStatus::Skipped},
  };
  const Summary project = compose_summary(
      {specification_count_text(3), "project run", "study", RunStatus::Failed}, members,
      std::vector<Issue>{issue, issue});
  EXPECT_EQ(project.headline, "quelt project run of study: failed, 3 specifications, 2 issues");
  // Names are padded to the widest one as displayed: \xe9 counts as four characters, like adsl, so
  // dm gets two spaces of padding before the two-space gap. Statuses are padded to the nine
  // characters of "succeeded".
  EXPECT_EQ(project.lines, (std::vector<std::string>{
                               "  dm    succeeded  1 row x 2 columns, 0 issues",
                               "  adsl  failed     no output, 1 issue",
                               "  \\xe9  skipped    no output, 2 issues",
                           }));
}

TEST(Summary, NamesWiderThanTheLimitAreKeptWhole) {
  // Three characters over the limit. Padding stops at the limit, so dm gets kMemberNameWidthLimit
  // - 2 spaces and the wide name pushes its own status three columns further right.
  const std::string wide(kMemberNameWidthLimit + 3, 'w');
  const Summary summary = compose_summary(
      {std::nullopt, "project run", "p", RunStatus::Succeeded},
      std::vector<SummaryMember>{{wide, "no output", 0, RunStatus::Succeeded},
                                 {"dm", "no output", 0, RunStatus::Succeeded}},
      {});
  EXPECT_EQ(summary.lines[0], "  " + wide + "  succeeded  no output, 0 issues");
  EXPECT_EQ(summary.lines[1],
            "  dm" + std::string(kMemberNameWidthLimit - 2, ' ') + "  succeeded  no output, 0 issues");
}

TEST(Summary, LazyObjectsShowTheirPathAsGiven) {
  const testing::TempTree tree;
  const WorkingDirectory in_tree(tree.root());
  // The file lies below the working directory, yet its path is not shortened, only escaped.
  const Summary spec = spec_summary_line(tree.path("d\xc3\xa9.yaml"));
  EXPECT_EQ(spec.headline, "quelt spec " + tree.path("d\\xe9.yaml"));
  EXPECT_TRUE(spec.lines.empty());
  EXPECT_EQ(spec.first_issue, std::nullopt);
  EXPECT_EQ(project_summary_line("p.yaml").headline, "quelt project p.yaml");
}

TEST(Summary, AHugeNameIsCutWithItsLength) {
  // Cut before escaping: a NUL is shown in four characters.
  const std::string nuls(1'000'000, '\0');
  // The kept part is kExcerptBytes NULs, shown as four times as many characters; the note gives
  // the full length in bytes before escaping.
  const std::string cut = ascii_text(nuls.substr(0, kExcerptBytes)) + "... (1000000 bytes)";
  EXPECT_EQ(spec_summary_line(nuls).headline, "quelt spec " + cut);
  EXPECT_EQ(project_summary_line(nuls).headline, "quelt project " + cut);
  // Only the name is cut; the status and issue count after it stay whole.
  EXPECT_EQ(compose_summary({std::nullopt, "check", nuls, RunStatus::Failed}, {}, {}).headline,
            "quelt check of " + cut + ": failed, 0 issues");
}

}  // namespace
}  // namespace quelt
