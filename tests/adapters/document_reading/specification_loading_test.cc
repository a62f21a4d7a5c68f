// A read specification loaded with its chain: decoded from the composed
// document with the positions of the files each node came from.

#include "adapters/document_reading/specification_loading.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "adapters/document_reading/rejected_document.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "support/chain_tree.h"
#include "support/document_reading.h"
#include "support/fake_producer_contract.h"
#include "support/load_error_text.h"

namespace quelt {
namespace {

using testing::ChainTree;

// The files of a chain and the contracts that loading may ask for. Unlike whole-file preparation,
// load takes a document that has already been read, so the two steps are separate here and a test
// can put a document of another class between them.
struct Loading {
  ChainTree tree;
  testing::FakeProducerContracts contracts;

  // Reads one file from disk as the given class, by default Root, the class of specifications. The
  // path becomes the source name, which is what layer_sources and the errors are later compared
  // with.
  std::expected<ReadDocument, DocumentReadError> read(const std::string& entry,
                                                      DocumentClass expected = DocumentClass::Root) {
    const std::string path = tree.tree().path(entry);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return read_document(DocumentSource{path, std::move(text)}, expected, LanguageVersion{0},
                         testing::available_layer_sets());
  }
  // Expects the entry's header to be accepted, so the tests that use it are about the chain and
  // the decoding. The read document is moved into the loader, and the entry path is passed as well
  // because parent links are followed from there.
  std::expected<LoadedSpecification, SpecificationLoadError> load(const std::string& entry) {
    auto read_entry = read(entry);
    EXPECT_TRUE(read_entry) << entry;
    return load_specification(*std::move(read_entry), tree.tree().path(entry), tree.loader(), {},
                              contracts);
  }
};

// First match or null. The pointer goes into the specification, so the loaded result has to be
// kept while it is used.
const ColumnDeclaration* column_named(const Specification& spec, std::string_view name) {
  for (const ColumnDeclaration& column : spec.columns) {
    if (column.name.text == name) return &column;
  }
  return nullptr;
}

// Slot 0 belongs to the Root class. Without it there is nothing to decode a specification against,
// so the tests skip.
bool layer_set_available() { return testing::available_layer_sets()[0] != nullptr; }

// Without a parent the chain is the entry alone: one layer source, and every checked position lies
// in layer 0.
TEST(SpecificationLoading, AChainOfOneDecodesWithEntryPositions) {
  if (!layer_set_available()) GTEST_SKIP() << "the specification layer set is not shipped";
  Loading loading;
  loading.tree.write("dm.yaml",
                     "model: SDTM\ndomain: DM\nkeys: [USUBJID]\n"
                     "input:\n  raw: raw.csv\n"
                     "columns:\n"
                     "  - {name: USUBJID, type: str, derivation: raw.USUBJID}\n"
                     "output: {path: dm.csv, columns: [USUBJID]}\n");
  auto loaded = loading.load("dm.yaml");
  ASSERT_TRUE(loaded) << testing::describe_load_error(loaded.error());
  const Specification& spec = loaded->specification;
  EXPECT_EQ(spec.domain.text, "DM");
  EXPECT_EQ(spec.layer_sources.size(), 1u);
  const ColumnDeclaration* usubjid = column_named(spec, "USUBJID");
  ASSERT_NE(usubjid, nullptr);
  // The column's name is on line 9 of the file: two header lines, then the
  // lines written above.
  EXPECT_EQ(usubjid->name.position.layer, 0u);
  EXPECT_EQ(usubjid->name.position.line, 9u);
  // One position for each node of the composed document, in the same order.
  EXPECT_EQ(loaded->node_positions.size(), loaded->prepared.composition.document.nodes().size());
}

// The column AGE is named in the base's output but defined only in the entry, so the specification
// holds together only after composition. Afterwards each column must still point to the file that
// wrote it.
TEST(SpecificationLoading, NodesKeepTheLayerTheyWereWrittenIn) {
  if (!layer_set_available()) GTEST_SKIP() << "the specification layer set is not shipped";
  Loading loading;
  loading.tree.write("base.yaml",
                     "domain: DM\nkeys: [USUBJID]\ninput:\n  raw: raw.csv\n"
                     "columns:\n  - {name: USUBJID, type: str, derivation: raw.USUBJID}\n"
                     "output: {path: dm.csv, columns: [USUBJID, AGE]}\n");
  loading.tree.write("entry.yaml",
                     "parent: base.yaml\nmodel: SDTM\n"
                     "columns:\n  - {name: AGE, type: int, derivation: raw.AGE}\n");
  auto loaded = loading.load("entry.yaml");
  ASSERT_TRUE(loaded) << testing::describe_load_error(loaded.error());
  const Specification& spec = loaded->specification;
  ASSERT_EQ(spec.layer_sources.size(), 2u);
  const ColumnDeclaration* usubjid = column_named(spec, "USUBJID");
  const ColumnDeclaration* age = column_named(spec, "AGE");
  ASSERT_NE(usubjid, nullptr);
  ASSERT_NE(age, nullptr);
  // Goes through layer_sources instead of expecting a fixed number, so the test does not depend on
  // which end of the chain is counted as 0.
  EXPECT_EQ(spec.layer_sources[usubjid->name.position.layer], loading.tree.tree().path("base.yaml"));
  EXPECT_EQ(spec.layer_sources[age->name.position.layer], loading.tree.tree().path("entry.yaml"));

}

// Loading by itself does not inline named windows. If a name were lowered as an empty window, the
// rank would run over all rows without grouping or order and give plausible but wrong numbers, so
// this test rules that result out.
TEST(SpecificationLoading, AWindowNamedBySelectionIsNeverReadAsNoWindow) {
  if (!layer_set_available()) GTEST_SKIP() << "the specification layer set is not shipped";
  Loading loading;
  loading.tree.write("lb.yaml",
                     "model: ADaM\ndomain: ADLB\nkeys: [USUBJID]\n"
                     "input:\n  lb: lb.csv\n"
                     "windows:\n  by_subject: {group_by: [USUBJID], order_by: [ADT]}\n"
                     "columns:\n"
                     "  - {name: USUBJID, type: str, derivation: lb.USUBJID}\n"
                     "  - {name: SEQ, type: int, derivation: {rank: {window: by_subject}}}\n"
                     "  - {name: ALL, type: int, derivation: {rank: {window: {group_by: [A]}}}}\n"
                     "output: {path: adlb.csv, columns: [USUBJID, SEQ, ALL]}\n");
  auto loaded = loading.load("lb.yaml");
  ASSERT_TRUE(loaded) << testing::describe_load_error(loaded.error());
  const Specification& spec = loaded->specification;
  // The composition leaves a selection written as a name; the decoder must
  // then not lower the operation as a window over everything.
  const ColumnDeclaration* seq = column_named(spec, "SEQ");
  ASSERT_NE(seq, nullptr);
  ASSERT_TRUE(seq->derivation);
  const AstNode& named = spec.tree.nodes[seq->derivation->node];
  // Two outcomes are allowed: the window resolved in full, with its one grouping and one ordering
  // column, or a placeholder that remembers the operation. A row function with empty lists fails
  // the counts.
  if (const auto* window = named.get_if<ast::RowFunctionNode>()) {
    EXPECT_EQ(window->group_by.size(), 1u);
    EXPECT_EQ(window->order_by.size(), 1u);
  } else {
    const auto* placeholder = named.get_if<ast::UnloweredNode>();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->keyword, "rank");
  }
  // A window written in place needs no lookup, so it must be lowered at this stage. This also
  // shows that the placeholder is for named windows and not for rank as such.
  const ColumnDeclaration* all = column_named(spec, "ALL");
  ASSERT_NE(all, nullptr);
  const auto* inline_window = spec.tree.nodes[all->derivation->node].get_if<ast::RowFunctionNode>();
  ASSERT_NE(inline_window, nullptr);
  EXPECT_EQ(inline_window->group_by.size(), 1u);
}

// Two refusals before any decoding: a parent that cannot be found is an error of the chain, and a
// document of the wrong class is an error of the entry.
TEST(SpecificationLoading, Refusals) {
  if (!layer_set_available()) GTEST_SKIP() << "the specification layer set is not shipped";
  Loading loading;
  loading.tree.write("orphan.yaml", "parent: missing.yaml\ndomain: DM\n");
  auto orphan = loading.load("orphan.yaml");
  ASSERT_FALSE(orphan);
  EXPECT_TRUE(std::holds_alternative<specification_load_error::Chain>(orphan.error()));

  // A document read as another class is refused as the entry, with the one
  // diagnostic of its header.
  loading.tree.tree().write("project.yaml", "quelt: '1.0'\ntype: project\n");
  auto project = loading.read("project.yaml", DocumentClass::Project);
  ASSERT_TRUE(project);
  // The read itself succeeds, as the file is a sound project. It is load_specification that
  // insists on the specification class.
  auto refused = load_specification(*std::move(project), loading.tree.tree().path("project.yaml"),
                                    loading.tree.loader(), {}, loading.contracts);
  ASSERT_FALSE(refused);
  const auto* entry = std::get_if<specification_load_error::EntryDocument>(&refused.error());
  ASSERT_NE(entry, nullptr);
  const auto* rejected = std::get_if<DocumentReadError::Rejected>(&entry->error.reason);
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ(rejected->document->findings.size(), 1u);
}

// Clears that name a required field, a whole column or what only a default
// supplies are refused in the layer that writes them, one finding per item,
// and nothing is composed; a clear of an inherited label composes.
TEST(SpecificationLoading, AClearThatCannotBeClearedIsRefusedInItsLayer) {
  if (!layer_set_available()) GTEST_SKIP() << "the specification layer set is not shipped";
  // An empty list of expected findings marks the case that must load.
  const struct {
    const char* clear;
    std::vector<std::string> expected;  // "<spec path> <field>" per finding
  } cases[] = {
      {"[columns, output.relative_to]", {"clear[0] columns", "clear[1] relative_to"}},
      {"[columns.AGE]", {"clear[0] AGE"}},
      {"[columns.AGE.label]", {}},
  };
  // Each case builds its own tree, so no case sees the entry file of another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clear);
    Loading loading;
    loading.tree.write("base.yaml",
                       "model: ADaM\ndomain: ADSL\nkeys: [USUBJID]\ninput:\n  DM: dm.csv\n"
                       "columns:\n  - {name: USUBJID, type: str, derivation: DM.USUBJID}\n"
                       "  - {name: AGE, type: int, label: Age, derivation: DM.AGE}\n"
                       "output: {path: o.csv, columns: [USUBJID, AGE]}\n");
    // The entry adds nothing but the clear list, so anything refused comes from that list.
    loading.tree.write("entry.yaml", "parent: base.yaml\nclear: " + std::string(c.clear) + "\n");
    auto loaded = loading.load("entry.yaml");
    if (c.expected.empty()) {
      EXPECT_TRUE(loaded) << testing::describe_load_error(loaded.error());
      continue;
    }
    ASSERT_FALSE(loaded);
    // The findings belong to the layer that wrote the clear, hence MemberRejected with that
    // layer's source and not a refusal of the composed entry.
    const auto* rejected = std::get_if<specification_load_error::MemberRejected>(&loaded.error());
    ASSERT_NE(rejected, nullptr) << testing::describe_load_error(loaded.error());
    EXPECT_EQ(rejected->source.name, loading.tree.tree().path("entry.yaml"));
    std::vector<std::string> found;
    // Folds each finding into its path and field. The path keeps the item's index in the list, so
    // [columns, output.relative_to] gives clear[0] and clear[1], which shows that the first
    // refusal does not hide the second. For a nested item the field is only the last part:
    // relative_to, or AGE for columns.AGE.
    for (const Diagnostic& finding : rejected->findings) {
      EXPECT_EQ(finding.code, DiagnosticKind::SchemaLayerInvalidClear);
      ASSERT_EQ(finding.spec_paths.size(), 1u);
      const JsonValue* field = finding.context.find("field");
      ASSERT_NE(field, nullptr);
      found.push_back(finding.spec_paths[0] + " " + field->as_string());
    }
    EXPECT_EQ(found, c.expected);
  }
}

// The file composes and decodes; the checks on the decoded specification then refuse it. Such
// findings are about the composed whole, so they come back as a rejected entry document and not as
// one layer's refusal.
TEST(SpecificationLoading, AFrontEndFindingRefusesTheDecodedSpecification) {
  if (!layer_set_available()) GTEST_SKIP() << "the specification layer set is not shipped";
  Loading loading;
  // Two origins that both stand for "Collected" without a source conflict.
  loading.tree.write("dm.yaml",
                     "domain: DM\nkeys: [USUBJID]\n"
                     "input:\n  raw: raw.csv\n"
                     "columns:\n"
                     "  - name: USUBJID\n    type: str\n    derivation: raw.USUBJID\n"
                     "    submission:\n      origins: [{type: Collected}, {type: Collected}]\n"
                     "output: {path: dm.csv, columns: [USUBJID]}\n");
  auto refused = loading.load("dm.yaml");
  ASSERT_FALSE(refused);
  const auto* entry = std::get_if<specification_load_error::EntryDocument>(&refused.error());
  ASSERT_NE(entry, nullptr) << testing::describe_load_error(refused.error());
  const auto* rejected = std::get_if<DocumentReadError::Rejected>(&entry->error.reason);
  ASSERT_NE(rejected, nullptr);
  // Only the kinds and their order are compared, so this test does not depend on paths or context.
  std::vector<DiagnosticKind> kinds;
  for (const Diagnostic& finding : rejected->document->findings) kinds.push_back(finding.code);
  // No model is declared either: that finding comes first.
  EXPECT_EQ(kinds, (std::vector<DiagnosticKind>{DiagnosticKind::SubmissionModelRequired,
                                                DiagnosticKind::SubmissionConflictingOrigins}));
}

// Maps where each composed node came from to its line and column in the file. The result has one
// entry per record in the same order, and an entry without a position is left empty instead of
// being dropped, so indexes keep matching.
TEST(ChainNodePositions, PresentOnlyForNodesOfAChainDocumentInItsTable) {
  // 2 to the power 40 does not fit in 32 bits, and cutting it down would leave 0. The expected
  // result is the largest 32-bit value instead.
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 40;
  // Layer 0 has a table for two nodes; layer 1 is part of the chain but has no table at all.
  const std::vector<std::optional<std::vector<YamlPosition>>> tables = {
      std::vector<YamlPosition>{{0, 3, 5}, {10, kHuge, kHuge}}, std::nullopt};
  NodeSource in_table;
  in_table.layer = 0;
  in_table.node = 0;
  NodeSource clamped = in_table;
  clamped.node = 1;
  NodeSource past_table = in_table;
  // The table's last index is 1, so node 2 lies just past its end and must give an empty entry,
  // not a read beyond the table.
  past_table.node = 2;
  NodeSource no_table = in_table;
  no_table.layer = 1;
  NodeSource made;
  // A synthesized node was written in no file, so it has no position whatever its layer and node
  // fields hold.
  made.synthesized = true;
  const std::vector<NodeSource> records = {in_table, clamped, past_table, no_table, made};
  const std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(chain_node_positions(records, tables),
            (std::vector<ChainNodePosition>{{true, 0, 3, 5}, {true, 0, most, most}, {}, {}, {}}));
}

}  // namespace
}  // namespace quelt
