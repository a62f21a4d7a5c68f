/*
 * Checks the preparation of a project file together with the functions, codelists and lock it
 * names. Most tests write a small tree, run it through prepare_in and inspect either the
 * PreparedProject or, through incomplete, the IncompleteProject that keeps what could be read
 * beside the failed files and findings. Others enter through open_explicit_project_source, which
 * wraps the same failures in further layers. Two kinds of number run through the results: a
 * declared position counts the entries in the project file, an index counts only the members that
 * were kept.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "adapters/host_resources/memory_resolver.h"
#include "adapters/project_source/reader_member_loader.h"
#include "adapters/project_source/project_source.h"
#include "adapters/project_source/project_source_records.h"
#include "core/limit_exceeded.h"
#include "core/project_preparation/prepare_project.h"
#include "facade/host/host_resource_provider.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::TempTree;

// Like any stream read this way, a missing fixture gives an empty text, which then shows as a
// refused lock or project.
std::string fixture_text(const std::string& relative) {
  std::ifstream in(std::string(QUELT_FIXTURES) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A text of exactly `size` bytes: the YAML, then a comment line padding it.
std::string padded(std::string yaml, std::size_t size) {
  // The YAML must end in a newline, or the "#" would not start a line of its own. The size must
  // leave room for the padding, since the unsigned subtraction below would wrap. With 10 bytes of
  // YAML and a size of 20, the "#", 8 fillers and the newline make up the rest.
  EXPECT_LT(yaml.size() + 3, size);
  yaml += "#";
  yaml.append(size - yaml.size() - 1, 'x');
  yaml += "\n";
  return yaml;
}

// On its own this is already a complete project without members. It ends in a newline, so tests
// can append further keys directly.
constexpr std::string_view kHeader = "quelt: '1.0'\ntype: project\n";

// A function file that raises no finding: its one test covers both normal and boundary. Tests that
// expect an exact list of findings depend on that.
std::string function_file(std::string_view name) {
  return "quelt: '1.0'\ntype: function\nname: " + std::string(name) +
         "\ndescription: d\nparams: []\nreturns: int\nimplementations: {r: 'p::f'}\n"
         "tests:\n  - {id: a, covers: [normal, boundary], args: {}, result: 1}\n";
}

// The id doubles as the name, and the single item keeps the codelist free of terminology findings.
std::string codelist_file(std::string_view id) {
  return "quelt: '1.0'\ntype: codelists\ncodelists:\n  - {id: " + std::string(id) +
         ", name: " + std::string(id) + ", data_type: text, items: [{value: A}]}\n";
}

// Prepares the project file of the tree through a file-system reader rooted
// at the tree.
std::expected<PreparedProject, PrepareProjectFailure> prepare_in(
    const TempTree& tree, std::optional<HostLanguage> language,
    const std::string& project = "project.yaml") {
  // The project acts as both the entry file and the project, so the paths of its members resolve
  // beside it. The tree must already hold the project file, because it is read here before
  // prepare_project starts.
  auto resources = open_entry_file_resources(tree.path(project), tree.path(project));
  EXPECT_TRUE(resources.has_value());
  ReaderMemberLoader loader(resources->reader, MemberLoaderState{resources->layer_sets});
  auto read = read_document_bytes(resources->reader, std::nullopt, tree.path(project));
  EXPECT_TRUE(read.has_value());
  return prepare_project(loader, ProjectFileBytes{tree.path(project), *read->content}, language);
}

// Returns a reference into the argument, so the caller must keep the result in a variable for as
// long as it uses the project. Passing the call to prepare_in directly would leave the reference
// dangling.
const IncompleteProject& incomplete(
    const std::expected<PreparedProject, PrepareProjectFailure>& prepared) {
  EXPECT_FALSE(prepared.has_value());
  const auto* failure = std::get_if<prepare_project_failure::Incomplete>(&prepared.error());
  EXPECT_NE(failure, nullptr);
  return *failure->project;
}

// Runs the stored fixture through the public entry point and checks each part a complete project
// offers: index, sources, members, lock and functions.
TEST(ProjectPreparation, TheFixtureProjectPrepares) {
  const std::string path = std::string(QUELT_FIXTURES) + "/project/project.yaml";
  auto source = open_explicit_project_source(path, HostLanguage::R);
  ASSERT_TRUE(source.has_value());
  const ProjectSourceBody& body = source->body;
  ASSERT_TRUE(body.project_present());
  const PreparedProject& project = *body.project;
  EXPECT_EQ(project.index.function_names, (std::vector<std::string>{"f_bmi", "f_flag"}));
  EXPECT_EQ(project.index.function_positions, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(project.index.codelist_positions, (std::vector<std::uint64_t>{0, 1}));
  // Two functions and two codelist sources give only three documents, because a codelist source
  // written inline has none. The documents follow the order functions, then codelists.
  ASSERT_EQ(project.sources.size(), 3u);
  EXPECT_EQ(project.sources[2].kind, ProjectFileKind::Codelist);
  EXPECT_TRUE(project.sources[2].document->path().ends_with("terminology/ct.yaml"));
  ASSERT_EQ(project.members.codelist_sources.size(), 2u);
  EXPECT_EQ(project.members.codelist_sources[1].codelists[0].id.text, "NY");
  ASSERT_TRUE(project.lock.has_value());
  EXPECT_EQ(project.lock->kind, HostLanguage::R);
  EXPECT_EQ(project.members.lock_path, "renv.lock");
  ASSERT_TRUE(body.project_functions.has_value());
  ASSERT_EQ(body.project_functions->size(), 2u);
  EXPECT_EQ((*body.project_functions)[1].definition.name.text, "f_flag");
  EXPECT_EQ((*body.project_functions)[1].language, HostLanguage::R);
  EXPECT_EQ(body.prepared_host_language(), HostLanguage::R);
}

// The byte limit applies to each file separately and is inclusive: a project or member of exactly
// kSpecBytesLimit bytes is accepted.
TEST(ProjectPreparation, ByteBudgetOfTheProjectAndItsMembers) {
  TempTree tree;
  const std::string at_limit = padded(std::string(kHeader), kSpecBytesLimit);
  tree.write("project.yaml", at_limit);
  EXPECT_TRUE(prepare_in(tree, std::nullopt).has_value());

  // The project file itself: refused before anything is read.
  auto resources = open_entry_file_resources(tree.path("project.yaml"), std::nullopt);
  ASSERT_TRUE(resources.has_value());
  ReaderMemberLoader loader(resources->reader);
  // The extra "#" only lengthens the closing comment line's text by one byte, so size is the sole
  // reason for the refusal.
  auto over = prepare_project(loader, ProjectFileBytes{"project.yaml", at_limit + "#"},
                              std::nullopt);
  ASSERT_FALSE(over.has_value());
  const auto* too_large = std::get_if<prepare_project_failure::ProjectTooLarge>(&over.error());
  ASSERT_NE(too_large, nullptr);
  EXPECT_EQ(too_large->limit, (LimitExceeded{"spec_bytes", kSpecBytesLimit, kSpecBytesLimit + 1}));

  // A member fails alone.
  tree.write("project.yaml", std::string(kHeader) + "functions: [a.yaml, b.yaml]\n");
  tree.write("a.yaml", padded(function_file("a"), kSpecBytesLimit));
  tree.write("b.yaml", padded(function_file("b"), kSpecBytesLimit + 1));
  auto prepared = prepare_in(tree, std::nullopt);
  const IncompleteProject& project = incomplete(prepared);
  EXPECT_EQ(project.project.index.function_names, (std::vector<std::string>{"a"}));
  ASSERT_EQ(project.failed_files.size(), 1u);
  EXPECT_EQ(project.failed_files[0].position, 1u);
  const auto* read = std::get_if<project_file_failure::Read>(&project.failed_files[0].failure);
  ASSERT_NE(read, nullptr);
  // The limit stops the member while it is read, so the failure is a Read and not a refused
  // document.
  EXPECT_EQ(read->error.kind, FileResolveErrorKind::Limit);
  // Findings stay unset, rather than becoming an empty list, when there is nothing to report;
  // failed files alone make the project incomplete.
  EXPECT_FALSE(project.findings.has_value());
}

// A project without the functions key and one with an empty list both prepare, but
// members.functions keeps them apart: unset for the first, an empty list for the second. Asking
// for a host language adds no failure when no environment is declared.
TEST(ProjectPreparation, FunctionsAbsentOrEmpty) {
  TempTree tree;
  tree.write("project.yaml", std::string(kHeader));
  auto absent = prepare_in(tree, HostLanguage::R);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->members.functions.has_value());
  EXPECT_FALSE(absent->lock.has_value());
  EXPECT_TRUE(absent->sources.empty());

  tree.write("project.yaml", std::string(kHeader) + "functions: []\n");
  auto empty = prepare_in(tree, HostLanguage::R);
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(empty->members.functions.has_value());
  EXPECT_TRUE(empty->members.functions->empty());
}

// Only the lock declared for the requested language is read. Each block rewrites project.yaml and
// prepares afresh, while the lock files written at the start serve them all.
TEST(ProjectPreparation, TheLockOfTheRunsHostLanguage) {
  TempTree tree;
  tree.write("uv.lock", fixture_text("environment_locks/uv.lock"));
  // Valid TOML, but with neither a version nor packages, so it is not recognised as any kind of
  // lock.
  tree.write("odd.lock", "neither = \"a lock\"\n");

  // A declared lock that does not exist is never read without a host language.
  tree.write("project.yaml", std::string(kHeader) + "environments:\n  r: {lock: none.lock}\n");
  EXPECT_TRUE(prepare_in(tree, std::nullopt).has_value());
  // Nor with a language the project declares no environment for.
  EXPECT_TRUE(prepare_in(tree, HostLanguage::Python).has_value());
  {
    auto prepared = prepare_in(tree, HostLanguage::R);
    const IncompleteProject& project = incomplete(prepared);
    ASSERT_EQ(project.failed_files.size(), 1u);
    EXPECT_EQ(project.failed_files[0].kind, ProjectFileKind::Lock);
    // A lock is not an entry of a list, so it has no position and is identified by the path the
    // project declared.
    EXPECT_EQ(project.failed_files[0].position, std::nullopt);
    EXPECT_EQ(project.failed_files[0].declared_path, "none.lock");
  }

  // A Python lock where the R lock belongs: kept, with a mismatch.
  tree.write("project.yaml", std::string(kHeader) + "environments:\n  r: {lock: uv.lock}\n");
  {
    auto prepared = prepare_in(tree, HostLanguage::R);
    const IncompleteProject& project = incomplete(prepared);
    EXPECT_TRUE(project.failed_files.empty());
    ASSERT_TRUE(project.project.lock.has_value());
    EXPECT_EQ(project.project.lock->kind, HostLanguage::Python);
    ASSERT_TRUE(project.findings.has_value());
    // The expected language comes first and the one found in the lock second.
    EXPECT_EQ(*project.findings, (std::vector<ProjectFinding>{project_finding::LockKindMismatch{
                                     HostLanguage::R, HostLanguage::Python}}));
  }

  // An unknown lock fails; with no lock kept there is no mismatch.
  tree.write("project.yaml", std::string(kHeader) + "environments:\n  r: {lock: odd.lock}\n");
  {
    auto prepared = prepare_in(tree, HostLanguage::R);
    const IncompleteProject& project = incomplete(prepared);
    ASSERT_EQ(project.failed_files.size(), 1u);
    EXPECT_TRUE(
        std::holds_alternative<project_file_failure::UnknownLock>(project.failed_files[0].failure));
    // A lock that failed leaves no path among the members, so nothing later can take it for a
    // usable one.
    EXPECT_FALSE(project.project.members.lock_path.has_value());
    EXPECT_FALSE(project.findings.has_value());
  }
}

// Mixes good and bad members to pin down two things: the kept members remember their declared
// positions, with gaps where others failed, and the failures are listed as lock, functions,
// codelists.
TEST(ProjectPreparation, FailedFilesKeepTheOthersPositionsInReadingOrder) {
  TempTree tree;
  tree.write("a.yaml", function_file("a"));
  tree.write("bad.yaml", codelist_file("X"));  // a codelists file where a function belongs
  tree.write("c.yaml", function_file("a"));    // a second function named a
  tree.write("ct.yaml", codelist_file("SEX"));
  tree.write("project.yaml", std::string(kHeader) +
                                 "functions: [a.yaml, bad.yaml, c.yaml, gone.yaml]\n"
                                 "environments:\n  r: {lock: gone.lock}\n"
                                 "codelists: [gone.yaml, ct.yaml, {codelists: []}]\n");
  auto prepared = prepare_in(tree, HostLanguage::R);
  const IncompleteProject& project = incomplete(prepared);
  const PreparedProject& kept = project.project;
  // Entries 0 and 2 are a.yaml and c.yaml; in the codelists, 1 is ct.yaml and 2 the inline source.
  // Closing up these numbers would point messages at the wrong entry of the project file.
  EXPECT_EQ(kept.index.function_positions, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(kept.index.codelist_positions, (std::vector<std::uint64_t>{1, 2}));
  ASSERT_EQ(kept.sources.size(), 3u);  // no document for the inline source
  // The second document is c.yaml, the third function declared, hence position 2 at index 1.
  EXPECT_EQ(kept.sources[1].position, 2u);

  std::vector<std::pair<ProjectFileKind, std::optional<std::uint64_t>>> failed;
  for (const FailedProjectFile& file : project.failed_files) {
    // Reduced to kind and position, because the position alone is ambiguous: gone.yaml is both
    // function 3 and codelist 0.
    failed.emplace_back(file.kind, file.position);
  }
  EXPECT_EQ(failed, (std::vector<std::pair<ProjectFileKind, std::optional<std::uint64_t>>>{
                        {ProjectFileKind::Lock, std::nullopt},
                        {ProjectFileKind::Function, 1},
                        {ProjectFileKind::Function, 3},
                        {ProjectFileKind::Codelist, 0}}));
  EXPECT_TRUE(std::holds_alternative<project_file_failure::DocumentRefused>(
      project.failed_files[1].failure));
  // The later of two functions of one name is a finding; both were checked.
  ASSERT_TRUE(project.findings.has_value());
  // The 1 is the index among the kept functions, not the declared position: c.yaml is declared at
  // 2 but is second of the two that were read.
  EXPECT_EQ(*project.findings,
            (std::vector<ProjectFinding>{project_finding::DuplicateFunction{1}}));
}

// Every file can be read here, so the project is incomplete only through its findings. The
// function's test covers normal alone, and the inline codelist has no items. Findings on functions
// come before those on terminology.
TEST(ProjectPreparation, FindingsOverWhatWasPrepared) {
  TempTree tree;
  tree.write("f.yaml", "quelt: '1.0'\ntype: function\nname: f\ndescription: d\nparams: []\n"
                       "returns: int\nimplementations: {r: 'p::f'}\n"
                       "tests:\n  - {id: a, covers: [normal], args: {}, result: 1}\n");
  tree.write("project.yaml", std::string(kHeader) +
                                 "functions: [f.yaml]\n"
                                 "codelists:\n"
                                 "  - {codelists: [{id: A, name: A, data_type: text}]}\n");
  auto prepared = prepare_in(tree, std::nullopt);
  const IncompleteProject& project = incomplete(prepared);
  ASSERT_TRUE(project.findings.has_value());
  ASSERT_EQ(project.findings->size(), 2u);
  const auto& uncovered = std::get<project_finding::FunctionIssue>((*project.findings)[0]);
  // Again an index into the kept functions; it equals the declared position only because no
  // function failed.
  EXPECT_EQ(uncovered.function, 0u);
  EXPECT_EQ(uncovered.issue.obligation, "boundary");
  const auto& shape = std::get<project_finding::Terminology>((*project.findings)[1]);
  EXPECT_EQ(shape.issue.problem, TerminologyProblem::ItemsAndExternal);
}

// Shows that members come from the resolver the host supplies, with no file on disk. The failure
// must still carry the function and the lock that were found.
TEST(ProjectPreparation, ThroughTheHostsRegistry) {
  auto memory = std::make_shared<MemoryResolver>();
  const auto add = [&](const std::string& base, const std::string& path, std::string text) {
    // Each text is registered under the base it will be looked up from: "/" for the project, and
    // the project's own path for its members. Under another base a member would count as missing.
    memory->register_resource(base, path, "memory:" + path,
                              std::make_shared<const std::string>(std::move(text)));
  };
  // g.yaml is declared but never registered, which makes it the single failed file.
  add("/", "/study/project.yaml",
      std::string(kHeader) + "functions: [f.yaml, g.yaml]\nenvironments:\n  r: {lock: renv.lock}\n");
  add("/study/project.yaml", "f.yaml", function_file("f"));
  add("/study/project.yaml", "renv.lock", fixture_text("project/renv.lock"));
  auto source = open_explicit_project_source("/study/project.yaml", HostLanguage::R,
                                             host_resource_provider(memory));
  ASSERT_FALSE(source.has_value());
  auto* failed = std::get_if<std::unique_ptr<entry_preparation_failure::Project>>(&source.error());
  ASSERT_NE(failed, nullptr);
  // Unpacks the layers one by one: the entry failure owns the project failure, which holds the
  // environment failure, which holds the incomplete project. All the references live as long as
  // source does.
  const auto& environment =
      std::get<project_source_failure::Environment>((*failed)->failure).failure;
  const IncompleteProject& project =
      *std::get<prepare_project_failure::Incomplete>(environment).project;
  EXPECT_EQ(project.project.index.function_names, (std::vector<std::string>{"f"}));
  ASSERT_TRUE(project.project.lock.has_value());
  ASSERT_EQ(project.failed_files.size(), 1u);
  const auto& missing = std::get<project_file_failure::Read>(project.failed_files[0].failure);
  EXPECT_EQ(missing.error.kind, FileResolveErrorKind::Missing);
}

TEST(ProjectSource, PathsAreCheckedBeforeAnyFileIsOpened) {
  // The length is passed explicitly because a string_view built from the bare literal would stop
  // at the NUL and see only "a", a valid path.
  EXPECT_EQ(resolve_project_path(std::string_view("a\0b", 3)).error().kind,
            FileResolveErrorKind::InvalidPath);
  TempTree tree;
  tree.write("spec.yaml", "x: 1\n");
  // The entry file exists and is fine, so the failure can only come from the project path, whose
  // NUL is its second byte.
  auto opened = open_entry_file_resources(tree.path("spec.yaml"), std::string_view("p\0.yaml", 7));
  ASSERT_FALSE(opened.has_value());
  const auto& path = std::get<entry_preparation_failure::Path>(opened.error());
  EXPECT_EQ(path.error.kind, FileResolveErrorKind::InvalidPath);

  // Without a project: nothing but the entry's directory.
  auto resources = open_entry_file_resources(tree.path("spec.yaml"), std::nullopt);
  ASSERT_TRUE(resources.has_value());
  // Moves the reader out of resources, so resources->reader must not be used after this call;
  // layer_sets is a separate member and is unaffected.
  auto source = open_project_source(std::move(resources->reader), tree.path("spec.yaml"),
                                    std::nullopt, HostLanguage::R, resources->layer_sets);
  ASSERT_TRUE(source.has_value());
  EXPECT_FALSE(source->body.project_present());
  // Without a project the requested language R has no effect, since no environment was prepared
  // for it.
  EXPECT_EQ(source->body.prepared_host_language(), std::nullopt);

  // A missing project file is a path failure naming the path as given.
  auto missing = open_explicit_project_source(tree.path("nothing.yaml"), HostLanguage::R);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(std::get<entry_preparation_failure::Path>(missing.error()).path,
            tree.path("nothing.yaml"));
}

// find_function_member takes an index among the kept functions and returns a member that carries
// its declared position. With gone.yaml failing, index 1 is c.yaml, declared at 2, and index 2 is
// past the end and gives no member.
TEST(ProjectSourceRecords, FunctionMembersByTheirPositions) {
  TempTree tree;
  tree.write("a.yaml", function_file("a"));
  tree.write("c.yaml", function_file("c"));
  tree.write("project.yaml", std::string(kHeader) + "functions: [a.yaml, gone.yaml, c.yaml]\n");
  auto prepared = prepare_in(tree, std::nullopt);
  const PreparedProject& project = incomplete(prepared).project;
  const std::optional<FunctionMember> second = find_function_member(project, 1);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->position, 2u);
  EXPECT_EQ(second->document->path(), tree.path("c.yaml"));
  // The rendered path uses the declared position, counted from 0, so that it points at the right
  // entry of the project file.
  EXPECT_EQ(render_function_entry_path(second->position), "functions[2]");
  EXPECT_FALSE(find_function_member(project, 2).has_value());

  auto reader = open_directory_resources(tree.root());
  ASSERT_TRUE(reader.has_value());
  // Without a base, a relative path is resolved against the directory the reader was opened on,
  // and the content comes back byte for byte.
  auto read = read_document_bytes(*reader, std::nullopt, "a.yaml");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read->content, function_file("a"));
}

}  // namespace
}  // namespace quelt
