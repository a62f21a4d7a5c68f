// An entry one of whose columns takes its values from the submission's
// datasets reads the specifications the project's submission sections list
// and keeps their domains; the contract and the run check the column
// against them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "adapters/document_reading/specification_loading.h"
#include "adapters/host_resources/memory_resolver.h"
#include "adapters/project_source/project_source.h"
#include "application/file_entry/issues/entry_issues.h"
#include "application/file_entry/report/entry_report.h"
#include "application/file_entry/preparation/file_entry.h"
#include "application/issue_location/issue_location_index.h"
#include "core/diagnostic/record_text.h"
#include "core/json/json_value.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/specification_run/function_binding.h"
#include "facade/host/host_resource_provider.h"
#include "support/changed_resource.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::TempTree;

// Checks how dataset names listed by a project reach an entry whose RDOMAIN column is bound to
// them. Small builder functions produce the specifications, write_study lays them out on disk, and
// prepare_study turns them into a prepared entry or a failure. The tests then follow the names
// into the run, confirm that listed files are left alone when the rule is off, and check where a
// failure is placed. The last test serves the same texts from memory, to change one of them
// between reads.
std::string listed_spec(std::string_view domain_line) {
  // domain_line brings its own newline, so an empty one removes the whole line and gives a
  // specification without a domain.
  return "quelt: '1.0'\ntype: spec\nmodel: SDTM\n" + std::string(domain_line) +
         "keys: [USUBJID]\ninput: {raw: raw.csv}\n"
         "columns:\n  - {name: USUBJID, type: str, label: Subject, derivation: raw.USUBJID}\n"
         "output: {path: out.csv, columns: [USUBJID]}\n";
}

// RDOMAIN must name a dataset of the submission when `inventory` is set.
std::string entry_spec(bool inventory) {
  // Both settings keep the inventory_vocabulary key and differ in its value alone, so a test that
  // passes false exercises the rule switched off and not left out.
  return std::string(
             "quelt: '1.0'\ntype: spec\nmodel: SDTM\ndomain: RELREC\nkeys: [USUBJID, RDOMAIN]\n"
             "input: {raw: rel.csv}\n"
             "columns:\n"
             "  - {name: USUBJID, type: str, label: Subject, derivation: raw.USUBJID}\n"
             "  - {name: RDOMAIN, type: str, label: Related Domain, derivation: raw.RDOMAIN,"
             " submission: {origins: [{type: Assigned, source: Sponsor}], inventory_vocabulary: ") +
         (inventory ? "true" : "false") +
         "}}\n"
         "output: {path: relrec.csv, columns: [USUBJID, RDOMAIN]}\n";
}

// The names are spread over two sections, so an inventory of all three shows that both were read.
// Listed order is dm, ae, adsl.
const std::string kProject =
    "quelt: '1.0'\ntype: project\n"
    "sdtm:\n"
    "  specs: [dm.yaml, ae.yaml]\n"
    "  standards: [{name: SDTMIG, version: '3.3', status: Final}]\n"
    "adam:\n"
    "  specs: [adsl.yaml]\n"
    "  standards: [{name: ADaMIG, version: '1.1', status: Final}]\n";

// A study under `tree`: the project at its root, the entry in sub/.
void write_study(const TempTree& tree, bool inventory) {
  // The listed files lie beside the project and the entry lies one level down, so a listed name
  // looked up beside the entry would not be found.
  tree.write("project.yaml", kProject);
  tree.write("dm.yaml", listed_spec("domain: DM\n"));
  tree.write("ae.yaml", listed_spec("domain: AE\n"));
  tree.write("adsl.yaml", listed_spec("domain: ADSL\n"));
  tree.write("sub/spec.yaml", entry_spec(inventory));
  // XX belongs to no listed specification; AE and ADSL do, one from each section. The run test
  // overwrites these rows with its own.
  tree.write("sub/rel.csv", "USUBJID,RDOMAIN\nS1,AE\nS2,XX\nS3,ADSL\n");
}

// The two empty members are the parent path and the host language, neither of which is needed
// here.
FileEntryPreparation prepare_study(const TempTree& tree) {
  return prepare_file_entry({tree.path("sub/spec.yaml"), tree.path("project.yaml"), {}, {}});
}

// Used as the message of an assertion on the outcome, so that an unexpected failure names its
// first diagnostic.
std::string first_issue_text(const FileEntryPreparation& outcome) {
  const std::vector<Diagnostic> issues = entry_issues(outcome).diagnostics;
  return issues.empty() ? "no issue" : std::string(diagnostic_kind_name(issues[0].code));
}

// The specifications here call no project functions, so each lookup answers with null.
class NoFunctions final : public ActivatedFunctions {
 public:
  const ProjectFunctionBinding* activated_binding(std::uint64_t) const override { return nullptr; }
};

TEST(EntryInventory, TheListedDomainsReachTheRunThroughTheEntry) {
  TempTree tree;
  write_study(tree, true);
  const FileEntryPreparation outcome = prepare_study(tree);
  const auto* prepared = std::get_if<PreparedEntry>(&outcome);
  ASSERT_NE(prepared, nullptr) << first_issue_text(outcome);
  const auto& inventory = prepared->source().body.submission_inventory;
  ASSERT_TRUE(inventory.has_value());
  // The names come out sorted, while the specifications below keep the project's order: ADSL is
  // first by name, yet adsl.yaml is at index 2.
  EXPECT_EQ(inventory->dataset_names, (std::vector<std::string>{"ADSL", "AE", "DM"}));
  // Asserted, not merely expected, because the next line reads index 2.
  ASSERT_EQ(inventory->specifications.size(), 3u);
  EXPECT_EQ(inventory->specifications[2]->entry_source.name, tree.path("adsl.yaml"));

  // The run checks RDOMAIN against those names: every listed domain passes,
  // any other value fails the run.
  const NoFunctions functions;
  // The first set uses each listed name once; the second has one good row and one with XX, so a
  // single unlisted value is enough to fail.
  for (const auto& [rows, passes] : std::vector<std::pair<std::string, bool>>{
           {"S1,AE\nS2,DM\nS3,ADSL\n", true}, {"S1,AE\nS2,XX\n", false}}) {
    SCOPED_TRACE(rows);
    tree.write("sub/rel.csv", "USUBJID,RDOMAIN\n" + rows);
    // The rows are written before preparing, and the entry is prepared anew for each set instead
    // of being reused from above.
    FileEntryPreparation again = prepare_study(tree);
    auto* entry = std::get_if<PreparedEntry>(&again);
    ASSERT_NE(entry, nullptr);
    const EntryRunReport report = run_entry_report(*entry, engine_source_decoder(), functions, {});
    // Gathers one line per diagnostic, kind first and then context. The text serves both as the
    // failure message and as the subject of the prefix check below.
    std::string issues;
    for (const Diagnostic& diagnostic : report.diagnostics) {
      issues += std::string(diagnostic_kind_name(diagnostic.code)) + " " +
                json_object_record_text(diagnostic.context) + "\n";
    }
    EXPECT_EQ(report.succeeded, passes) << issues;
    // A failing run says which check failed, not that the engine refused.
    if (!passes) {
      // rfind with position 0 can match at the start alone, so this tests a prefix. The space at
      // the end keeps a longer kind name from matching.
      EXPECT_EQ(issues.rfind("SubmissionInventoryFailed ", 0), 0u) << issues;
    }
  }
}

TEST(EntryInventory, AnEntryWithoutTheRuleReadsNoListedSpecification) {
  TempTree tree;
  write_study(tree, false);
  // Listed files that would fail the inventory are never read.
  tree.write("ae.yaml", listed_spec(""));
  // Were dm.yaml still read, its absence would make preparation fail, as the missing ae.yaml does
  // in the failure cases below.
  std::filesystem::remove(tree.path("dm.yaml"));
  const FileEntryPreparation outcome = prepare_study(tree);
  const auto* entry = std::get_if<PreparedEntry>(&outcome);
  ASSERT_NE(entry, nullptr) << first_issue_text(outcome);
  EXPECT_FALSE(entry->source().body.submission_inventory.has_value());
  // The missing domain in ae.yaml is checked through the record of what was read: no captured
  // resource may carry that file name.
  for (const ListedResource& read : entry->source().resources.resources.list(std::nullopt)) {
    EXPECT_EQ(read.name.find("ae.yaml"), std::string::npos) << read.name;
  }
}

struct InventoryFailureCase {
  const char* name;
  std::string project;
  // ae.yaml's text; none removes the file.
  std::optional<std::string> ae;
  DiagnosticKind kind;
  // The file the issue is placed in (none: not checked), and the text the
  // line names at the issue's column.
  std::optional<std::string> file;
  // Empty when the column is not to be compared.
  std::string located_text;
};

TEST(EntryInventory, AProjectThatNamesNoDatasetsFailsTheCapture) {
  const std::string no_sections = "quelt: '1.0'\ntype: project\n";
  // The first project has no section at all, so no specification is listed. The other two keep
  // kProject and spoil ae.yaml, once by its content and once by removing it.
  const std::vector<InventoryFailureCase> cases = {
      {"no submission section", no_sections, listed_spec("domain: AE\n"),
       DiagnosticKind::ApplicationRejected, std::nullopt, ""},
      {"a listed specification without domain", kProject, listed_spec(""),
       DiagnosticKind::SchemaMissingRequiredField, std::nullopt, ""},
      {"a listed specification that is missing", kProject, std::nullopt,
       DiagnosticKind::ResourceMissing, "project.yaml", "ae.yaml"},
  };
  for (const InventoryFailureCase& each : cases) {
    SCOPED_TRACE(each.name);
    TempTree tree;
    // Starts from a complete study and then overwrites or removes files, so each case differs from
    // a working one in a single respect.
    write_study(tree, true);
    tree.write("project.yaml", each.project);
    if (each.ae) {
      tree.write("ae.yaml", *each.ae);
    } else {
      std::filesystem::remove(tree.path("ae.yaml"));
    }
    const FileEntryPreparation outcome = prepare_study(tree);
    const auto* failure = std::get_if<FileEntryFailure>(&outcome);
    ASSERT_NE(failure, nullptr);
    // The failure has to come from capture, before the entry's contract or run is reached.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CaptureFailure>>(*failure));
    const EntryIssues issues = entry_issues(outcome);
    ASSERT_EQ(issues.diagnostics.size(), 1u);
    const Diagnostic& issue = issues.diagnostics[0];
    EXPECT_EQ(issue.code, each.kind) << diagnostic_kind_name(issue.code);
    // This kind alone does not say what was rejected, so the code in the context is compared as
    // well.
    if (each.kind == DiagnosticKind::ApplicationRejected) {
      const JsonValue* code = issue.context.find("code");
      ASSERT_NE(code, nullptr);
      EXPECT_EQ(*code, json_string_value("inventory"));
    }
    // Cases without a file are done here; the remaining checks concern the place of the issue.
    if (!each.file) continue;
    const std::optional<IssueLocation> location = locate_issue(issues.index, issue);
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->file, tree.path(*each.file));
    if (each.located_text.empty()) continue;
    // That line of the file, read apart, names the text at that column.
    std::ifstream file(location->file);
    std::string line;
    for (std::uint64_t number = 0; number < location->line; ++number) std::getline(file, line);
    // Columns count from 1 and find from 0. In that line "ae.yaml" starts at offset 19, so the
    // column has to be 20.
    EXPECT_EQ(line.find(each.located_text), location->column - 1) << line;
  }
}

TEST(EntryInventory, AListedSpecificationTheHostChangedIsPlacedInTheProject) {
  auto memory = std::make_shared<MemoryResolver>();
  // Registers a text under its full path and its bare file name for each base that may ask: the
  // root for the files named by the caller, the entry and the project for names written inside
  // them. For "/study/dm.yaml" the bare name is "dm.yaml", and both lead to the same resource name
  // and bytes.
  const auto add = [&](const std::string& path, const std::string& text) {
    const auto bytes = std::make_shared<const std::string>(text);
    for (const std::string base : {"/", "/study/spec.yaml", "/study/project.yaml"}) {
      memory->register_resource(base, path, path, bytes);
      memory->register_resource(base, path.substr(path.rfind('/') + 1), path, bytes);
    }
  };
  // The rule has to be on, or the listed specifications would not be read and the change would go
  // unnoticed.
  add("/study/spec.yaml", entry_spec(true));
  add("/study/project.yaml", kProject);
  add("/study/dm.yaml", listed_spec("domain: DM\n"));
  add("/study/ae.yaml", listed_spec("domain: AE\n"));
  add("/study/adsl.yaml", listed_spec("domain: ADSL\n"));
  const FileEntryPreparation outcome = prepare_file_entry_with_resources(
      {"/study/spec.yaml", "/study/project.yaml", {}, {}},
      std::make_shared<testing::ChangedAfterFirstRead>(host_resource_provider(memory), "adsl.yaml"));
  const auto* failure = std::get_if<FileEntryFailure>(&outcome);
  ASSERT_NE(failure, nullptr);
  const std::vector<Diagnostic> issues = entry_issues(outcome).diagnostics;
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, DiagnosticKind::ResourceContentChanged);
  // The issue points to the place that names the file, the first specification of the adam
  // section, and not to a place inside adsl.yaml.
  EXPECT_EQ(issues[0].spec_paths, std::vector<std::string>{"adam.specs[0]"});
}

}  // namespace
}  // namespace quelt
