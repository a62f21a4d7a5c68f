// A specification file becomes a prepared entry (its chain, its inputs'
// producers, its contract) or a failure that keeps what was read; the
// file-system and host-registry forms reach files each in their own way.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <variant>

#include "adapters/document_reading/specification_loading.h"
#include "adapters/host_resources/memory_resolver.h"
#include "application/file_entry/report/declared_schema.h"
#include "application/file_entry/preparation/entry_failure.h"
#include "application/file_entry/issues/entry_issues.h"
#include "application/file_entry/preparation/file_entry.h"
#include "application/file_entry/report/entry_report.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/record_text.h"
#include "core/producer_contract/producer_contract.h"
#include "facade/host/host_resource_provider.h"
#include "support/changed_resource.h"
#include "adapters/document_reading/specification_file.h"
#include "support/load_error_text.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::TempTree;

constexpr std::string_view kHeader = "quelt: '1.0'\ntype: spec\n";

// The body follows the header directly, so it has to start with a top-level key and bring its own
// final newline.
std::string spec_text(std::string_view body) { return std::string(kHeader) + std::string(body); }

// Writes dm.csv, the same path the consumer's inputs read. The tests store it as dm_spec.yaml, the
// name the consumer gives as schema.
const std::string kProducer = spec_text(
    "model: SDTM\ndomain: DM\nkeys: [USUBJID]\ninput: {raw: raw.csv}\n"
    "columns:\n"
    "  - {name: USUBJID, type: str, label: Unique Subject Identifier, derivation: raw.USUBJID}\n"
    "  - {name: AGE, type: int, label: Age, derivation: raw.AGE}\n"
    "output: {path: dm.csv, columns: [USUBJID, AGE]}\n");

// An entry whose two inputs name one producer file.
std::string consumer_text(std::string_view output) {
  // `output` is the text of a YAML flow mapping and goes in as it is; tests vary the paths in it
  // to provoke collisions. AGE is taken from dm2 and USUBJID from dm, so both inputs are really
  // used.
  return spec_text(
      "model: SDTM\ndomain: XX\nkeys: [USUBJID]\n"
      "input:\n"
      "  dm: {path: dm.csv, schema: dm_spec.yaml}\n"
      "  dm2: {path: dm.csv, schema: dm_spec.yaml, key: [USUBJID]}\n"
      "base: dm\n"
      "columns:\n"
      "  - {name: USUBJID, type: str, label: Unique Subject Identifier, derivation: dm.USUBJID}\n"
      "  - {name: AGE, type: int, label: Age, derivation: dm2.AGE}\n"
      "output: " +
      std::string(output) + "\n");
}

// The reference points into `outcome`, which therefore has to stay alive as long as the entry is
// used. A failed outcome is reported as a test failure that lists its diagnostics.
const PreparedEntry& prepared(const FileEntryPreparation& outcome) {
  if (const auto* failure = std::get_if<FileEntryFailure>(&outcome)) {
    std::string text;
    for (const Diagnostic& diagnostic : failure_diagnostics(*failure)) {
      text += std::string(diagnostic_kind_name(diagnostic.code)) + " " +
              json_object_record_text(diagnostic.context) + "\n";
    }
    // A document that could not be loaded sits three levels down: the capture failure, its Load
    // alternative, and the file error's Load reason. The reader's own error is added to the
    // message when all three match.
    if (const auto* capture = std::get_if<std::unique_ptr<CaptureFailure>>(failure)) {
      if (const auto* load = std::get_if<capture_failure::Load>(&(*capture)->failure)) {
        if (const auto* loading = std::get_if<SpecificationFileError::Load>(&load->error->reason)) {
          text += testing::describe_load_error(loading->error) + "\n";
        }
      }
    }
    ADD_FAILURE() << "the entry failed (variant " << failure->index() << "):\n" << text;
    static const PreparedEntry* none = nullptr;
    return *none;
  }
  return std::get<PreparedEntry>(outcome);
}

// Gives null both when preparation succeeded and when it failed in another way, so a null check on
// the result covers the two. T has to be one of the alternatives of FileEntryFailure, and the
// pointer is valid as long as `outcome` is.
template <class T>
const T* failure_of(const FileEntryPreparation& outcome) {
  const auto* failure = std::get_if<FileEntryFailure>(&outcome);
  return failure == nullptr ? nullptr : std::get_if<T>(failure);
}

TEST(FileEntry, TwoInputsShareOneLoadedProducerWhoseContractIsRead) {
  TempTree tree;
  tree.write("dm_spec.yaml", kProducer);
  tree.write("spec.yaml", consumer_text("{path: xx.csv, columns: [USUBJID, AGE]}"));
  const FileEntryPreparation outcome = prepare_file_entry({tree.path("spec.yaml"), {}, {}, {}});
  if (std::holds_alternative<FileEntryFailure>(outcome)) {
    prepared(outcome);
    return;
  }
  const PreparedEntry& entry = prepared(outcome);
  // One producer per input, in declared order: index 0 is dm and index 1 is dm2.
  ASSERT_EQ(entry.input_producers.size(), 2u);
  EXPECT_EQ(entry.input_producers[0].resolved_path, tree.path("dm_spec.yaml"));
  ASSERT_NE(entry.input_producers[0].producer, nullptr);
  // The pointers themselves are compared: dm_spec.yaml is loaded once and shared, not loaded twice
  // with equal content.
  EXPECT_EQ(entry.input_producers[0].producer, entry.input_producers[1].producer);
  ASSERT_EQ(entry.input_links.size(), 2u);
  // No dm.csv is written to the tree. Preparation settles the path of the data without needing the
  // file.
  EXPECT_EQ(entry.input_links[0].data_path, tree.path("dm.csv"));
  // The producers' output contracts were read from their loaded documents.
  ASSERT_EQ(entry.contract().producer_schemas.size(), 2u);
  // Each producer schema is optional, so it is checked before it is dereferenced.
  ASSERT_TRUE(entry.contract().producer_schemas[0].has_value());
  EXPECT_EQ(entry.contract().producer_schemas[0]->domain, "DM");
  ASSERT_EQ(entry.contract().producer_schemas[0]->columns.size(), 2u);
  EXPECT_EQ(entry.contract().producer_schemas[0]->columns[1].name, "AGE");
  // The output's Arrow schema, in declared order.
  const std::optional<ArrowSchemaFields> schema = declared_output_schema(entry);
  ASSERT_TRUE(schema);
  ASSERT_EQ(schema->size(), 2u);
  EXPECT_EQ((*schema)[0].name, "USUBJID");
  // These are format strings of the Arrow C data interface: "u" is a UTF-8 string and "l" a 64-bit
  // signed integer, so str and int in the specification map to them.
  EXPECT_EQ((*schema)[0].type.format, "u");
  EXPECT_EQ((*schema)[1].name, "AGE");
  EXPECT_EQ((*schema)[1].type.format, "l");
}

TEST(FileEntry, TheHostFormReadsThroughTheRegistry) {
  auto memory = std::make_shared<MemoryResolver>();
  const auto add = [&](const std::string& name, const std::string& text) {
    const auto bytes = std::make_shared<const std::string>(text);
    // The full name answers at the root and from the entry. The bare name, registered below,
    // answers from the entry alone, which is where "dm_spec.yaml" is written.
    for (const std::string base : {"/", "/p/spec.yaml"}) {
      memory->register_resource(base, "/p/" + name, "/p/" + name, bytes);
    }
    memory->register_resource("/p/spec.yaml", name, "/p/" + name, bytes);
  };
  add("spec.yaml", consumer_text("{path: xx.csv, columns: [USUBJID, AGE]}"));
  add("dm_spec.yaml", kProducer);
  const FileEntryPreparation outcome = prepare_file_entry_with_resources(
      {"/p/spec.yaml", {}, {}, {}}, host_resource_provider(memory));
  if (std::holds_alternative<FileEntryFailure>(outcome)) {
    prepared(outcome);
    return;
  }
  const PreparedEntry& entry = prepared(outcome);
  // The entry goes by its name in the registry.
  EXPECT_EQ(entry.entry_name, "/p/spec.yaml");
  ASSERT_EQ(entry.input_producers.size(), 2u);
  // Sharing one loaded producer between two inputs holds for the registry form as well.
  EXPECT_EQ(entry.input_producers[0].producer, entry.input_producers[1].producer);
}

TEST(FileEntry, ParentLayerPathsResolveFromTheLayerOrFromTheEntry) {
  TempTree tree;
  tree.write("dm_spec.yaml", kProducer);
  // The same producer text lies in both directories, so either lookup would succeed and the
  // resolved path alone shows which file was taken.
  tree.write("sub/dm_spec.yaml", kProducer);
  // `dm` is read beside the layer that declares it, `dm2` beside the entry.
  tree.write("sub/base.yaml",
             spec_text("model: SDTM\ndomain: XX\nkeys: [USUBJID]\n"
                       "input:\n"
                       "  dm: {path: dm.csv, schema: dm_spec.yaml}\n"
                       "  dm2: {path: dm.csv, schema: dm_spec.yaml, key: [USUBJID],"
                       " relative_to: entry}\n"
                       "base: dm\n"));
  // The entry adds columns and output; the inputs come from the parent layer in sub/.
  tree.write("spec.yaml",
             spec_text("parent: sub/base.yaml\n"
                       "columns:\n"
                       "  - {name: USUBJID, type: str, label: Unique Subject Identifier,"
                       " derivation: dm.USUBJID}\n"
                       "  - {name: AGE, type: int, label: Age, derivation: dm2.AGE}\n"
                       "output: {path: xx.csv, columns: [USUBJID, AGE]}\n"));
  const FileEntryPreparation outcome = prepare_file_entry({tree.path("spec.yaml"), {}, {}, {}});
  if (std::holds_alternative<FileEntryFailure>(outcome)) {
    prepared(outcome);
    return;
  }
  const PreparedEntry& entry = prepared(outcome);
  ASSERT_EQ(entry.input_producers.size(), 2u);
  // dm has no relative_to and is resolved beside sub/base.yaml; dm2 says relative_to: entry and is
  // resolved beside spec.yaml.
  EXPECT_EQ(entry.input_producers[0].resolved_path, tree.path("sub/dm_spec.yaml"));
  EXPECT_EQ(entry.input_producers[1].resolved_path, tree.path("dm_spec.yaml"));
  ASSERT_EQ(entry.input_links.size(), 2u);
  // The data path follows the same rule as the schema path, so the two inputs read different
  // dm.csv files although both spell it alike.
  EXPECT_EQ(entry.input_links[0].data_path, tree.path("sub/dm.csv"));
  EXPECT_EQ(entry.input_links[1].data_path, tree.path("dm.csv"));
}

TEST(FileEntry, ALockChangedAfterItWasReadIsPlacedAtTheEnvironment) {
  // Binary mode keeps the lock's bytes as they are on disk, with no newline translation.
  std::ifstream lock_file(std::string(QUELT_FIXTURES) + "/project/renv.lock", std::ios::binary);
  const std::string lock((std::istreambuf_iterator<char>(lock_file)),
                         std::istreambuf_iterator<char>());
  auto memory = std::make_shared<MemoryResolver>();
  // The resource name is "/study/" plus the last segment of the path. For "renv.lock" there is no
  // slash, npos + 1 wraps to 0 and the whole text is kept, giving "/study/renv.lock".
  const auto add = [&](const std::string& base, const std::string& path, const std::string& text) {
    memory->register_resource(base, path, "/study/" + path.substr(path.rfind('/') + 1),
                              std::make_shared<const std::string>(text));
  };
  const std::string spec = spec_text(
      "model: SDTM\ndomain: XX\nkeys: [USUBJID]\ninput: {raw: raw.csv}\n"
      "columns:\n  - {name: USUBJID, type: str, label: Subject, derivation: raw.USUBJID}\n"
      "output: {path: xx.csv, columns: [USUBJID]}\n");
  for (const std::string base : {"/", "/study/spec.yaml"}) {
    add(base, "/study/spec.yaml", spec);
    add(base, "/study/project.yaml",
        "quelt: '1.0'\ntype: project\nenvironments:\n  r: {lock: renv.lock}\n");
  }
  // The lock is registered for the project alone, because it is the project that names it.
  add("/study/project.yaml", "renv.lock", lock);
  // The host language is R, which matches the `r` environment the project declares; its lock is
  // the resource that changes after its first read.
  const FileEntryPreparation outcome = prepare_file_entry_with_resources(
      {"/study/spec.yaml", "/study/project.yaml", {}, HostLanguage::R},
      std::make_shared<testing::ChangedAfterFirstRead>(host_resource_provider(memory), "renv.lock"));
  const auto* capture = failure_of<std::unique_ptr<CaptureFailure>>(outcome);
  if (capture == nullptr) {
    if (std::holds_alternative<FileEntryFailure>(outcome)) prepared(outcome);
    FAIL() << "the changed lock was not noticed";
  }
  const std::vector<Diagnostic> issues = entry_issues(outcome).diagnostics;
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, DiagnosticKind::ResourceContentChanged);
  // The issue is placed at the project key that names the lock, not inside the lock.
  EXPECT_EQ(issues[0].spec_paths, std::vector<std::string>{"environments.r.lock"});
}

TEST(FileEntry, AMissingDirectoryKeepsTheCallersSpelling) {
  TempTree tree;
  // The path keeps a ".." on purpose. A cleaned-up form would read /no/dir/spec.yaml, and the
  // comparison below would then fail.
  const std::string path = tree.root() + "/no/such/../dir/spec.yaml";
  const FileEntryPreparation outcome = prepare_file_entry({path, {}, {}, {}});
  const auto* invalid = failure_of<file_entry_failure::InvalidPath>(outcome);
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->path, path);
  EXPECT_EQ(entry_issues(outcome).diagnostics.size(), 1u);
}

TEST(FileEntry, ANulInTheParentPathIsRefusedOnlyByTheFileSystemForm) {
  TempTree tree;
  tree.write("spec.yaml", consumer_text("{path: xx.csv, columns: [USUBJID, AGE]}"));
  // The length is given because the text holds a NUL: 4 characters for "base", 1 for the NUL and 5
  // for ".yaml" make 10. Built without it, the string would end at "base".
  const std::string parent("base\0.yaml", 10);
  const FileEntryPreparation on_disk =
      prepare_file_entry({tree.path("spec.yaml"), {}, parent, {}});
  const auto* invalid = failure_of<file_entry_failure::InvalidPath>(on_disk);
  ASSERT_NE(invalid, nullptr);
  // The whole parent text comes back, including what follows the NUL.
  EXPECT_EQ(invalid->path, parent);

  // The registry resolves the parent itself: capture receives the text.
  auto memory = std::make_shared<MemoryResolver>();
  const FileEntryPreparation hosted = prepare_file_entry_with_resources(
      {"/p/spec.yaml", {}, parent, {}}, host_resource_provider(memory));
  const auto* capture = failure_of<std::unique_ptr<CaptureFailure>>(hosted);
  ASSERT_NE(capture, nullptr);
  const std::vector<Diagnostic> issues = entry_issues(hosted).diagnostics;
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, DiagnosticKind::ResourceMissing) << to_compact_json(JsonValue::object(issues[0].context));
}

// A parent or fragment that is no YAML document is reported as the reader's
// finding in that file; a parent refused for its spelling or its link, at
// the `parent` that names it.
TEST(FileEntry, AChainDocumentThatCannotBeReadSaysWhy) {
  // In the first two cases the file at fault is the parent or fragment, and the path is "$", the
  // document as a whole. In the others the fault lies in how `parent` is written or what it leads
  // to, so the entry itself is the source.
  const struct {
    const char* name;
    std::string entry;
    // "<kind> <spec path> <file of the context's source>"
    std::string expected;
  } cases[] = {
      {"a parent that is no YAML", spec_text("parent: p.yaml\n"),
       "SourceInvalidYaml $ p.yaml"},
      {"a fragment that is no YAML", spec_text("include: [f.yaml]\n"),
       "SourceInvalidYaml $ f.yaml"},
      {"a parent with a backslash", spec_text("parent: 'sub\\p.yaml'\n"),
       "ResourceBackslash parent spec.yaml"},
      {"a parent with an empty segment", spec_text("parent: sub//p.yaml\n"),
       "ResourceEmptySegment parent spec.yaml"},
      {"a parent on a drive", spec_text("parent: 'C:/p.yaml'\n"),
       "ResourceUriScheme parent spec.yaml"},
      {"a parent that is a link", spec_text("parent: link.yaml\n"),
       "ResourceSymlink parent spec.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.write("spec.yaml", c.entry);
    // An unclosed bracket makes this text and the next invalid YAML. All files are written for
    // each case, and the entry decides which of them is reached.
    tree.write("p.yaml", spec_text("domain: [DM\n"));
    tree.write("f.yaml", spec_text("label: [x\n"));
    // The link's target is a valid document, so the link itself is the sole reason for the
    // refusal.
    tree.write("real.yaml", spec_text("domain: DM\n"));
    tree.symlink(tree.path("real.yaml"), "link.yaml");
    const FileEntryPreparation outcome = prepare_file_entry({tree.path("spec.yaml"), {}, {}, {}});
    const std::vector<Diagnostic> issues = entry_issues(outcome).diagnostics;
    ASSERT_EQ(issues.size(), 1u);
    // The context's source is a full path in the scratch tree, which differs from run to run; the
    // comparison below keeps its last segment.
    const JsonValue* source = issues[0].context.find("source");
    ASSERT_NE(source, nullptr);
    const std::string& file = source->as_string();
    EXPECT_EQ(std::string(diagnostic_kind_name(issues[0].code)) + " " +
                  (issues[0].spec_paths.empty() ? "" : issues[0].spec_paths[0]) + " " +
                  file.substr(file.rfind('/') + 1),
              c.expected);
  }
}

TEST(FileEntry, AMissingProducerIsPlacedAtTheInputsSchema) {
  TempTree tree;
  // The producer is left out: no dm_spec.yaml is written to the tree.
  tree.write("spec.yaml", consumer_text("{path: xx.csv, columns: [USUBJID, AGE]}"));
  const FileEntryPreparation outcome = prepare_file_entry({tree.path("spec.yaml"), {}, {}, {}});
  const auto* capture = failure_of<std::unique_ptr<CaptureFailure>>(outcome);
  ASSERT_NE(capture, nullptr);
  // Capture stopped at the first of the two inputs. dm2 names the same missing file but adds no
  // issue of its own.
  EXPECT_EQ((*capture)->current_input, std::optional<std::string>("dm"));
  // The entry's specification had been loaded by then and stays available in the failure.
  EXPECT_NE((*capture)->specification, nullptr);
  const std::vector<Diagnostic> issues = entry_issues(outcome).diagnostics;
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, DiagnosticKind::ResourceMissing);
  EXPECT_EQ(issues[0].spec_paths, std::vector<std::string>{"input.dm.schema"});
}

TEST(FileEntry, AReportOverTheOutputFailsPreparation) {
  TempTree tree;
  tree.write("dm_spec.yaml", kProducer);
  // "./xx.csv" and "xx.csv" are spelled differently but name one file, so the collision has to be
  // found on resolved paths and not on the text.
  tree.write("spec.yaml",
             consumer_text("{path: xx.csv, report: ./xx.csv, columns: [USUBJID, AGE]}"));
  const FileEntryPreparation outcome = prepare_file_entry({tree.path("spec.yaml"), {}, {}, {}});
  // Reading succeeded here, so the failure is an EntryRefusal and not a CaptureFailure.
  const auto* refusal = failure_of<std::unique_ptr<EntryRefusal>>(outcome);
  ASSERT_NE(refusal, nullptr);
  EXPECT_FALSE(entry_issues(outcome).diagnostics.empty());
}

TEST(FileEntry, AnOutputTheProducerWritesFailsPreparation) {
  TempTree tree;
  tree.write("dm_spec.yaml", kProducer);
  // The consumer now writes dm.csv, which is both the producer's output and the data its own
  // inputs read.
  tree.write("spec.yaml", consumer_text("{path: dm.csv, columns: [USUBJID, AGE]}"));
  const FileEntryPreparation outcome = prepare_file_entry({tree.path("spec.yaml"), {}, {}, {}});
  const auto* refusal = failure_of<std::unique_ptr<EntryRefusal>>(outcome);
  ASSERT_NE(refusal, nullptr);
  const auto* findings = std::get_if<std::vector<PreflightFinding>>(&(*refusal)->refusal);
  ASSERT_NE(findings, nullptr);
  // The two inputs name one producer under two names: one finding each.
  ASSERT_EQ(findings->size(), 2u);
  // std::get throws if the finding is of another kind, which gtest reports as a failure of this
  // test. The size check above makes index 0 valid.
  const auto& target = std::get<preflight_finding::OutputTarget>((*findings)[0]);
  // The first member is the shared file. The two paths read alike because the entry and its
  // producer each declare the file under output.path.
  EXPECT_EQ(target.problem, OutputTargetProblem(output_target_problem::Collision{
                                tree.path("dm.csv"), "output.path", "output.path"}));
}

// A parent path makes the entry a fragment composed on the specification it
// names, wherever that lies: the fragment's keys over the parent's, the
// parent's inputs resolved beside the parent. A fragment that names a parent
// of its own, or a parent that is not there, fails capture with the
// diagnostic that says so.
TEST(FileEntry, AFragmentIsComposedOnAParentGivenByPath) {
  TempTree tree;
  // The parent and its producer lie in outside/ and the fragment in work/, so a schema looked up
  // beside the fragment would not be found.
  tree.write("outside/base.yaml",
             spec_text("model: SDTM\ndomain: XX\nkeys: [USUBJID]\n"
                       "input: {dm: {path: dm.csv, schema: dm_spec.yaml}}\n"
                       "columns:\n"
                       "  - {name: USUBJID, type: str, label: Unique Subject Identifier,"
                       " derivation: dm.USUBJID}\n"
                       "output: {path: xx.csv, columns: [USUBJID]}\n"));
  tree.write("outside/dm_spec.yaml", kProducer);
  // Sets one key, so everything else in the prepared entry has to come from the parent.
  tree.write("work/fragment.yaml", spec_text("domain: YY\n"));
  const FileEntryPreparation outcome = prepare_file_entry(
      {tree.path("work/fragment.yaml"), {}, tree.path("outside/base.yaml"), {}});
  const PreparedEntry& entry = prepared(outcome);
  // YY from the fragment wins over the parent's XX, while the column checked next is inherited.
  EXPECT_EQ(entry.specification->specification.domain.text, "YY");
  ASSERT_EQ(entry.specification->specification.columns.size(), 1u);
  ASSERT_EQ(entry.input_producers.size(), 1u);
  EXPECT_EQ(entry.input_producers[0].resolved_path, tree.path("outside/dm_spec.yaml"));

  // The first fragment names a parent that does exist, so its refusal is due to naming one at all.
  // The second is a proper fragment whose given parent is absent.
  const struct {
    const char* name;
    std::string fragment;
    const char* parent;
    DiagnosticKind kind;
  } failures[] = {
      {"a fragment naming a parent", spec_text("parent: ../outside/base.yaml\ndomain: YY\n"),
       "outside/base.yaml", DiagnosticKind::InheritanceNotFragment},
      {"a parent that is not there", spec_text("domain: YY\n"), "outside/none.yaml",
       DiagnosticKind::ResourceMissing},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    // Overwrites the fragment of the earlier part; the files in outside/ are reused unchanged.
    tree.write("work/fragment.yaml", c.fragment);
    const FileEntryPreparation failed =
        prepare_file_entry({tree.path("work/fragment.yaml"), {}, tree.path(c.parent), {}});
    ASSERT_NE(failure_of<std::unique_ptr<CaptureFailure>>(failed), nullptr);
    const std::vector<Diagnostic> issues = entry_issues(failed).diagnostics;
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, c.kind) << diagnostic_kind_name(issues[0].code);
  }
}

// Through the host's registry, the parent path is the registry's name.
TEST(FileEntry, TheHostFormComposesAFragmentOnTheRegistrysParent) {
  auto memory = std::make_shared<MemoryResolver>();
  const auto add = [&](const std::string& name, const std::string& text) {
    const auto bytes = std::make_shared<const std::string>(text);
    // Each text is registered under its full and its bare name for all three bases, so
    // "dm_spec.yaml" is found when it is looked up from the parent that mentions it.
    for (const std::string base : {"/", "/p/fragment.yaml", "/p/base.yaml"}) {
      memory->register_resource(base, "/p/" + name, "/p/" + name, bytes);
      memory->register_resource(base, name, "/p/" + name, bytes);
    }
  };
  add("base.yaml", consumer_text("{path: xx.csv, columns: [USUBJID, AGE]}"));
  add("dm_spec.yaml", kProducer);
  add("fragment.yaml", spec_text("domain: YY\n"));
  // The third member is the parent, given by its registry name and not as a path on disk.
  const FileEntryPreparation outcome = prepare_file_entry_with_resources(
      {"/p/fragment.yaml", {}, "/p/base.yaml", {}}, host_resource_provider(memory));
  const PreparedEntry& entry = prepared(outcome);
  EXPECT_EQ(entry.specification->specification.domain.text, "YY");
  // Both inputs are inherited, since the fragment declares none.
  EXPECT_EQ(entry.input_producers.size(), 2u);
}

TEST(EntryIssues, TheCapKeepsTheFirstTenThousand) {
  // One more than the limit, with the extra one marked: after the cut the last remaining
  // diagnostic must be an unmarked one.
  std::vector<Diagnostic> many(10'001);
  many.back().spec_paths = {"last"};
  cap_diagnostics(many);
  EXPECT_EQ(many.size(), 10'000u);
  EXPECT_TRUE(many.back().spec_paths.empty());

  // 9,999 and 5 make 10,004, so four have to go. The first list is kept whole and leaves room for
  // one from the second.
  std::vector<Diagnostic> first(9'999);
  std::vector<Diagnostic> second(5);
  second[0].spec_paths = {"second.0"};
  second[1].spec_paths = {"second.1"};
  const std::vector<Diagnostic> run = run_issue_diagnostics(first, second);
  ASSERT_EQ(run.size(), 10'000u);
  // The last place, index 9,999, goes to second.0; second.1 and those after it are dropped. This
  // also fixes the order, first list before second.
  EXPECT_EQ(run.back().spec_paths, std::vector<std::string>{"second.0"});
}

}  // namespace
}  // namespace quelt
