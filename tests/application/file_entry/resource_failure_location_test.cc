// A file the host changed after the entry read it is reported at the
// declaration that named it, and that declaration is placed at its file,
// line and column: a parent or fragment at the layer that names it (the
// entry's or an input producer's), the project's lock, function and
// codelist files at the project file's entry.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "adapters/host_resources/memory_resolver.h"
#include "application/file_entry/issues/entry_issues.h"
#include "application/file_entry/preparation/file_entry.h"
#include "application/issue_location/issue_location_index.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "facade/host/host_resource_provider.h"
#include "support/changed_resource.h"

namespace quelt {
namespace {

// Opened in binary mode so the bytes arrive unconverted. A file that cannot be opened gives an
// empty string, not an error.
std::string fixture_text(const std::string& relative) {
  std::ifstream in(std::string(QUELT_FIXTURES) + "/project/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The study's files by resolved name, with the (base, declared path) pairs
// that reach each.
struct StudyFiles {
  // Keyed by resolved name. It keeps a copy of what the resolver serves, so a reported line and
  // column can be turned back into text.
  std::map<std::string, std::string> texts;
  std::shared_ptr<MemoryResolver> memory = std::make_shared<MemoryResolver>();

  // Builds two chains of layers: spec.yaml names mid.yaml, which names base.yaml and frag.yaml;
  // the input dm in base.yaml names dm_spec.yaml, which names dm_base.yaml. The word parent
  // therefore stands in three files, and a spec path alone does not tell which one is meant.
  StudyFiles() {
    const std::string header = "quelt: '1.0'\ntype: spec\n";
    add({"/", "/study/spec.yaml"}, "/study/spec.yaml", "/study/spec.yaml",
        header + "parent: mid.yaml\nmodel: SDTM\n");
    add({"/", "/study/spec.yaml"}, "/study/project.yaml", "/study/project.yaml",
        "quelt: '1.0'\ntype: project\nfunctions: [functions/f_flag.yaml]\n"
        "environments:\n  r: {lock: renv.lock}\ncodelists:\n  - terminology/ct.yaml\n");
    // The base is the file that names this one, and the path is spelled as declared there; the
    // resolved name is the full one.
    add({"/study/spec.yaml"}, "mid.yaml", "/study/mid.yaml",
        header + "parent: base.yaml\ninclude: [frag.yaml]\n");
    add({"/study/mid.yaml"}, "base.yaml", "/study/base.yaml",
        header + "domain: XX\nkeys: [USUBJID]\n"
                 "input: {raw: raw.csv, dm: {path: dm.csv, schema: dm_spec.yaml}}\n"
                 "columns:\n  - {name: USUBJID, type: str, label: Subject, derivation: raw.USUBJID}\n"
                 "  - {name: DMID, type: str, label: Producer id, derivation: dm.USUBJID}\n"
                 "output: {path: xx.csv, columns: [USUBJID, DMID]}\n");
    add({"/study/mid.yaml"}, "frag.yaml", "/study/frag.yaml",
        header + "columns: [{name: SEX, type: str, label: Sex, derivation: raw.SEX}]\n");
    // The producer of the input `dm`, itself on a parent; the path resolves
    // beside the entry.
    add({"/study/spec.yaml"}, "dm_spec.yaml", "/study/dm_spec.yaml",
        header + "parent: dm_base.yaml\nmodel: SDTM\n");
    add({"/study/dm_spec.yaml"}, "dm_base.yaml", "/study/dm_base.yaml",
        header + "domain: DM\nkeys: [USUBJID]\ninput: {raw: raw.csv}\n"
                 "columns:\n  - {name: USUBJID, type: str, label: Subject, derivation: raw.USUBJID}\n"
                 "output: {path: dm.csv, columns: [USUBJID]}\n");
    // The lock, function and codelist files are declared in project.yaml, so that file is their
    // base and not the entry.
    add({"/study/project.yaml"}, "renv.lock", "/study/renv.lock", fixture_text("renv.lock"));
    add({"/study/project.yaml"}, "functions/f_flag.yaml", "/study/functions/f_flag.yaml",
        fixture_text("functions/f_flag.yaml"));
    add({"/study/project.yaml"}, "terminology/ct.yaml", "/study/terminology/ct.yaml",
        fixture_text("terminology/ct.yaml"));
  }

  // Registers one text under each base that reaches it, all sharing one buffer, and records it in
  // `texts` under the same name. Files must be added through here, or text_at would not find them.
  void add(std::initializer_list<const char*> bases, const std::string& path,
           const std::string& name, const std::string& text) {
    texts[name] = text;
    const auto bytes = std::make_shared<const std::string>(text);
    for (const char* base : bases) memory->register_resource(base, path, name, bytes);
  }

  // The located line of a file, from the 1-based column on.
  std::string text_at(const IssueLocation& location) const {
    std::string name = location.file;
    // Drops the seven characters of "memory:", as the keys of `texts` carry no such prefix.
    if (name.starts_with("memory:")) name.erase(0, 7);
    const auto found = texts.find(name);
    if (found == texts.end()) return "<no such file: " + location.file + ">";
    std::istringstream lines(found->second);
    std::string line;
    // Lines count from 1, as locations do, and getline leaves out the line break, so the column
    // check below sees only the line's own characters.
    for (std::uint64_t number = 1; std::getline(lines, line); ++number) {
      if (number != location.line) continue;
      // Column 0 is refused before 1 is taken from it, and the column just past the last character
      // is allowed and gives an empty text. In "include: [frag.yaml]" column 11 gives
      // "frag.yaml]".
      return location.column >= 1 && location.column <= line.size() + 1
                 ? line.substr(location.column - 1)
                 : "<column outside the line>";
    }
    return "<line outside the file>";
  }
};

// Each case changes one file, prepares the entry over a fresh study, and follows the single
// diagnostic through the issue index to the text of the declaration.
TEST(ResourceFailureLocation, AChangedFileIsPlacedAtTheDeclarationThatNamedIt) {
  const struct {
    std::string changed;
    std::string spec_path;
    std::string file;
    // What the located line must hold from the reported column on: the key for a parent or a lock,
    // the item itself for an entry of a list.
    std::string text;
  } cases[] = {
      {"/study/mid.yaml", "parent", "/study/spec.yaml", "parent: mid.yaml"},
      // The same key in the entry does not take the parent's failure.
      {"/study/base.yaml", "parent", "/study/mid.yaml", "parent: base.yaml"},
      {"/study/frag.yaml", "include[0]", "/study/mid.yaml", "frag.yaml]"},
      {"/study/dm_base.yaml", "parent", "/study/dm_spec.yaml", "parent: dm_base.yaml"},
      {"/study/renv.lock", "environments.r.lock", "/study/project.yaml", "lock: renv.lock}"},
      {"/study/functions/f_flag.yaml", "functions[0]", "/study/project.yaml",
       "functions/f_flag.yaml]"},
      {"/study/terminology/ct.yaml", "codelists[0]", "/study/project.yaml",
       "terminology/ct.yaml"},
  };
  for (const auto& example : cases) {
    SCOPED_TRACE(example.changed);
    StudyFiles files;
    // The wrapper gets only the part after the last slash, so "/study/functions/f_flag.yaml" is
    // passed as "f_flag.yaml"; no two files of the study share that part.
    const FileEntryPreparation outcome = prepare_file_entry_with_resources(
        {"/study/spec.yaml", "/study/project.yaml", {}, HostLanguage::R},
        std::make_shared<testing::ChangedAfterFirstRead>(host_resource_provider(files.memory),
                                                example.changed.substr(
                                                    example.changed.rfind('/') + 1)));
    const EntryIssues issues = entry_issues(outcome);
    // Stops the case here on any other count, since the next lines read the first diagnostic. The
    // message checks for an empty list itself, as it is built just when the count is wrong.
    ASSERT_EQ(issues.diagnostics.size(), 1u)
        << "variant " << outcome.index() << " first "
        << (issues.diagnostics.empty() ? "" : diagnostic_kind_name(issues.diagnostics[0].code));
    const Diagnostic& diagnostic = issues.diagnostics[0];
    EXPECT_EQ(diagnostic.code, DiagnosticKind::ResourceContentChanged);
    ASSERT_EQ(diagnostic.spec_paths, std::vector<std::string>{example.spec_path});
    // The index comes from the same outcome as the diagnostic, and it is what separates the cases
    // whose spec path is just "parent".
    const std::optional<IssueLocation> location = locate_issue(issues.index, diagnostic);
    ASSERT_TRUE(location);
    // Looks up the reported line and column in the expected file, not the reported one, so a wrong
    // position shows as wrong text while the file is checked on its own below.
    const std::string held =
        files.text_at(IssueLocation{example.file, location->line, location->column});
    EXPECT_TRUE(held.starts_with(example.text))
        << "line " << location->line << " column " << location->column << " of " << example.file
        << " holds \"" << held << "\"";
    // Compares the end only, because the reported name may carry a prefix such as the one text_at
    // strips.
    EXPECT_TRUE(location->file.ends_with(example.file)) << location->file;
  }
}

}  // namespace
}  // namespace quelt
