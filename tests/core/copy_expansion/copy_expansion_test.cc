/*
 * Follows copy entries in a chain of YAML documents from discovery to the finished column list.
 * gather_copy_context reads the chain, parent first, then the datasets are checked, the producer
 * schemas collected and the listed columns checked. After that expand_column_copies generates
 * definitions for one document, and splice_copied_columns puts them in place of the copy entries.
 * Every node carries an origin alongside it, so the tests check where a column came from as well
 * as its content. The helpers turn documents, origins and diagnostics into short texts that can be
 * compared in one step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/copy_expansion/column_copies.h"
#include "core/copy_expansion/copy_context.h"
#include "core/json/json_value.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

using testing::YamlDocument;

// A compact flow form of a node: {k: v}, [a, b], texts bare.
std::string flow_text(const Document& document, std::uint64_t index) {
  // Nodes refer to their children by index into the same document, so each recursive call needs
  // the document as well as the index.
  const DocumentNode& node = document.node(index);
  switch (node.kind()) {
    case DocumentNodeKind::Null:
      return "null";
    case DocumentNodeKind::Bool:
      return node.bool_value() ? "true" : "false";
    case DocumentNodeKind::Integer:
      return std::string(node.integer_text());
    case DocumentNodeKind::Float:
      return fmt::format("{}", node.float_value());
    case DocumentNodeKind::Text:
      return std::string(node.text_value());
    case DocumentNodeKind::Sequence: {
      std::vector<std::string> items;
      for (const std::uint64_t item : node.items()) items.push_back(flow_text(document, item));
      return fmt::format("[{}]", fmt::join(items, ", "));
    }
    case DocumentNodeKind::Mapping: {
      std::vector<std::string> entries;
      for (const MappingEntry& entry : node.entries()) {
        entries.push_back(flow_text(document, entry.key) + ": " +
                          flow_text(document, entry.value));
      }
      // Doubled braces are literal in fmt, so this is one placeholder inside a pair of braces.
      return fmt::format("{{{}}}", fmt::join(entries, ", "));
    }
  }
  // Reached only for a kind outside the cases above, each of which returns.
  return "?";
}
std::string flow_text(const Document& document) { return flow_text(document, document.root()); }

// Writes a reference as "node 5" and a source position as layer:line:column, so the two kinds of
// origin cannot be mistaken for each other in a comparison.
std::string origin_text(const ChainNodeOrigin& origin) {
  if (const auto* referred = std::get_if<ReferredNode>(&origin)) {
    return fmt::format("node {}", referred->node);
  }
  const auto& position = std::get<NodeSourcePosition>(origin);
  return fmt::format("{}:{}:{}", position.layer, position.line, position.column);
}

// The document as read, each node at its source position in layer `layer`.
OriginatedDocument read_with_positions(const YamlDocument& yaml, std::uint32_t layer) {
  // Runs parallel to the document's nodes: entry i is the origin of node i. The loop must
  // therefore add exactly one origin for each node, in index order.
  std::vector<ChainNodeOrigin> origins;
  for (std::uint64_t node = 0; node < yaml.document().nodes().size(); ++node) {
    // The source map must know every node, as the result is dereferenced unchecked. The layer is
    // then set to the document's place in the chain, since each text is parsed on its own.
    NodeSourcePosition position = *yaml.source_map().position(node);
    position.layer = layer;
    origins.emplace_back(position);
  }
  return OriginatedDocument{yaml.document(), std::move(origins)};
}

// Stands in for normalisation, which gives every node it builds a referring
// origin: the node of the generated document it was made from.
OriginatedDocument refer_to_itself(const Document& document) {
  std::vector<ChainNodeOrigin> origins;
  for (std::uint64_t node = 0; node < document.nodes().size(); ++node) {
    // Node i refers to node i of the same document. Splicing later replaces these references with
    // positions in the copying document.
    origins.emplace_back(ReferredNode{node});
  }
  return OriginatedDocument{document, std::move(origins)};
}

ProducerOutputs dm_producer() {
  // After name and label, the texts are data type, length, significant digits, display format and
  // codelist, as the expanded submission below shows. The column type closes the row and supplies
  // the type of the copied column.
  ProducerOutput dm;
  dm.dataset = "DM";
  dm.columns = {
      {"USUBJID", "Unique Subject Identifier", "text", "20", std::nullopt, std::nullopt,
       std::nullopt, ColumnType::Str},
      {"AGE", "Age", "integer", "8", "3", "3.", std::nullopt, ColumnType::Int},
      {"RFSTDTC", "Reference Start Date", "date", "10", std::nullopt, "E8601DA.", "ISO8601",
       ColumnType::Date},
  };
  // The key is the input's identifier, while dataset is the producer's own name. Both show up in a
  // copied column: its derivation is dm.AGE, and its origin description is DM.AGE.
  return ProducerOutputs{{"dm", dm}};
}

// Puts kind, paths and context on one line for each diagnostic, so one vector comparison also
// checks their number and order.
std::vector<std::string> diagnostic_lines(const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::string> lines;
  for (const Diagnostic& diagnostic : diagnostics) {
    lines.push_back(fmt::format("{} {} {}", diagnostic_kind_name(diagnostic.code),
                                fmt::join(diagnostic.spec_paths, ","),
                                to_compact_json(JsonValue::object(diagnostic.context))));
  }
  return lines;
}

TEST(CopyExpansion, ParentAndChildCopyingThreeColumns) {
  const YamlDocument parent(R"(
model: SDTM
input:
  dm: {path: dm.csv, schema: specs/dm.yaml}
output: {path: out.csv, columns: [USUBJID, AGE]}
)");
  const YamlDocument child(R"(
parent: parent.yaml
columns:
  - {name: STUDYID, derivation: dm.STUDYID}
  - copy: {dataset: dm, columns: [USUBJID, AGE]}
  - name: RFSTDTC
    copy: {dataset: dm, columns: [RFSTDTC]}
    submission: {core: Req, mandatory: true, role: Timing, origins: []}
  - {name: LAST}
)");
  // The order matters: parents come before children, and the index in this array is the document
  // number used by links, problems and layers.
  const Document* chain[] = {&parent.document(), &child.document()};
  const auto context = gather_copy_context(chain);
  ASSERT_TRUE(context.has_value());
  // Entries are kept for each document. The parent copies nothing, and the child has two copy
  // entries although they list three columns.
  EXPECT_TRUE(context->entries[0].empty());
  ASSERT_EQ(context->entries[1].size(), 2u);
  EXPECT_EQ(check_copy_datasets(*context), std::nullopt);
  // Two copies read dm, but they share one link. Its numbers are the document that set the schema,
  // 0, and the document of the first copy that reads it, 1.
  EXPECT_EQ(collect_producer_links(*context),
            (std::vector<ProducerLink>{{"dm", "specs/dm.yaml", 0, 1, false}}));
  const ProducerOutputs producers = dm_producer();
  EXPECT_EQ(check_copied_columns(*context, producers), std::nullopt);

  // The index must name the same document as the one passed, because it selects the copy entries
  // to expand.
  const auto expanded = expand_column_copies(*context, 1, child.document(), producers);
  ASSERT_TRUE(expanded.has_value());
  // USUBJID and AGE are output columns of a chain with a model, so they get a submission filled
  // from the producer. RFSTDTC is not in the output list but writes its own submission: core,
  // mandatory and role are kept, the codelist is added, and the empty origins list is filled with
  // the predecessor.
  EXPECT_EQ(flow_text(expanded->document),
            "{columns: ["
            "{name: USUBJID, type: str, label: Unique Subject Identifier, derivation: dm.USUBJID, "
            "submission: {data_type: text, length: 20, "
            "origins: [{type: Predecessor, description: DM.USUBJID}]}}, "
            "{name: AGE, type: int, label: Age, derivation: dm.AGE, "
            "submission: {data_type: integer, length: 8, significant_digits: 3, "
            "display_format: 3., origins: [{type: Predecessor, description: DM.AGE}]}}, "
            "{name: RFSTDTC, type: date, label: Reference Start Date, derivation: dm.RFSTDTC, "
            "submission: {core: Req, mandatory: true, role: Timing, codelist: ISO8601, "
            "origins: [{type: Predecessor, description: DM.RFSTDTC}]}}]}");
  // The listed names are nodes of the copying document, one for each generated definition and in
  // the same order. Splicing needs that pairing to give each definition its position.
  const std::vector<std::uint64_t> listed = {child.node({"columns", 1, "copy", "columns", 0}),
                                             child.node({"columns", 1, "copy", "columns", 1}),
                                             child.node({"columns", 2, "copy", "columns", 0})};
  EXPECT_EQ(expanded->listed_names, listed);
  ASSERT_EQ(expanded->definitions.size(), 3u);

  const OriginatedDocument document = read_with_positions(child, 1);
  const OriginatedDocument generated = refer_to_itself(expanded->document);
  // These mark which column items are to be replaced. They come from the same entries as the
  // expansion, which keeps the replacements in step with the generated definitions.
  const auto splices = copy_splices(context->entries[1]);
  const auto spliced =
      splice_copied_columns(document, generated, splices, expanded->listed_names);
  ASSERT_TRUE(spliced.has_value());
  const Document& result = spliced->document;
  const DocumentNode& columns = result.node(*find_text_key(result, result.root_node(), "columns"));
  std::vector<std::string> names;
  std::vector<std::string> origins;
  for (const std::uint64_t item : columns.items()) {
    const auto name = find_text_key(result, result.node(item), "name");
    names.push_back(flow_text(result, *name));
    origins.push_back(origin_text(spliced->origins[item]) + " / " +
                      origin_text(spliced->origins[*name]));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"STUDYID", "USUBJID", "AGE", "RFSTDTC", "LAST"}));
  // Each generated definition, and every node within it, points to its
  // listed name in the copying document; the others keep their positions.
  EXPECT_EQ(origins, (std::vector<std::string>{"1:4:5 / 1:4:12", "1:5:35 / 1:5:35",
                                               "1:5:44 / 1:5:44", "1:7:35 / 1:7:35",
                                               "1:9:5 / 1:9:12"}));
  // Keys other than columns pass through the splice unchanged.
  EXPECT_EQ(flow_text(result, *find_text_key(result, result.root_node(), "parent")),
            "parent.yaml");
  // Children are written before the node that holds them, so the root comes last and its origin is
  // the final entry.
  EXPECT_EQ(spliced->origins.back(), document.origins[child.document().root()]);
}

TEST(CopyExpansion, EntriesThatAreNoCopies) {
  // A copy whose dataset is a list and a copy that is bare text do not count as copy entries. With
  // none left in the chain there is no context at all, so a caller must test the result before
  // using it.
  const YamlDocument plain(R"(
columns:
  - {name: A, copy: {dataset: [dm], columns: [X]}}
  - {name: B, copy: dm}
  - name: C
)");
  const Document* chain[] = {&plain.document()};
  EXPECT_FALSE(gather_copy_context(chain).has_value());
}

TEST(CopyExpansion, DatasetProblemsStopAtTheFirstDocumentWithAny) {
  const YamlDocument parent(R"(
input:
  dm: {path: dm.csv, schema: specs/dm.yaml}
  ae: {path: ae.csv}
columns:
  - copy: {dataset: vs, columns: [X]}
)");
  const YamlDocument child(R"(
clear: [input.dm.schema]
columns:
  - {name: A}
  - copy: {dataset: dm, columns: [USUBJID]}
  - copy: {dataset: ae, columns: [AETERM]}
)");
  // The parent alone copies from vs, which is not among its inputs, so the dataset is unknown
  // rather than unlinked.
  const Document* parent_only[] = {&parent.document()};
  const auto unknown = check_copy_datasets(*gather_copy_context(parent_only));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->document, 0u);
  EXPECT_EQ(diagnostic_lines(unknown->diagnostics),
            (std::vector<std::string>{
                R"(CopyUnknownDataset columns[0].copy.dataset {"identifier":"vs"})"}));

  // On its own the child declares no inputs, so its copies cannot be resolved. The parent is
  // needed to supply them.
  const Document* chain[] = {&child.document()};
  const Document* both[] = {&parent.document(), &child.document()};
  EXPECT_FALSE(check_copy_datasets(*gather_copy_context(chain))->diagnostics.empty());
  const auto unlinked = check_copy_datasets(*gather_copy_context(both));
  ASSERT_TRUE(unlinked.has_value());
  // The parent's unknown dataset comes first; with it gone, the child's
  // cleared schema and unlinked input are reported together.
  EXPECT_EQ(unlinked->document, 0u);
  const YamlDocument fixed_parent(R"(
input:
  dm: {path: dm.csv, schema: specs/dm.yaml}
  ae: {path: ae.csv}
)");
  // The same child now follows a parent without problems. Its clear list removes the schema of dm,
  // and ae had none to begin with, so neither input leads to a producer.
  const Document* fixed[] = {&fixed_parent.document(), &child.document()};
  const auto cleared = check_copy_datasets(*gather_copy_context(fixed));
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(cleared->document, 1u);
  // The positions count every item under columns, including the plain column A, so the first copy
  // is at 1.
  EXPECT_EQ(diagnostic_lines(cleared->diagnostics),
            (std::vector<std::string>{
                R"(CopyUnlinkedInput columns[1].copy.dataset {"construct":"copy","dataset":"dm"})",
                R"(CopyUnlinkedInput columns[2].copy.dataset {"construct":"copy","dataset":"ae"})"}));
}

TEST(CopyExpansion, LinksAndListedColumns) {
  const YamlDocument parent(R"(
input:
  dm: {path: dm.csv, schema: specs/dm.yaml, relative_to: entry}
columns:
  - copy: {dataset: dm, columns: [USUBJID]}
)");
  // Overrides just the schema. The parent's relative_to: entry still applies to dm, which is why
  // the link below ends in true.
  const YamlDocument child(R"(
input:
  dm: {schema: other/dm.yaml}
columns:
  - {name: A}
  - copy: {dataset: dm, columns: [AGE, 7, WEIGHT]}
)");
  const Document* chain[] = {&parent.document(), &child.document()};
  const auto context = gather_copy_context(chain);
  ASSERT_TRUE(context.has_value());
  // The last schema wins, recorded with the document that set it; the link
  // is recorded with the first copy that reads it.
  EXPECT_EQ(collect_producer_links(*context),
            (std::vector<ProducerLink>{{"dm", "other/dm.yaml", 1, 0, true}}));
  // AGE is known and 7 is passed over because it is not text, yet it keeps its place in the count:
  // WEIGHT is reported at position 2.
  const auto unknown = check_copied_columns(*context, dm_producer());
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->document, 1u);
  EXPECT_EQ(diagnostic_lines(unknown->diagnostics),
            (std::vector<std::string>{
                R"(CopyUnknownColumn columns[1].copy.columns[2] {"identifier":"dm.WEIGHT"})"}));
  // Without an output for dm there is nothing to compare the names with, so no column is reported
  // as unknown.
  EXPECT_EQ(check_copied_columns(*context, {}), std::nullopt);
}

TEST(CopyExpansion, SubmissionOnlyForModelledOutputColumns) {
  // USUBJID is an output column here, but no model is declared, so the copied definition has no
  // submission. The second copy lists no columns and generates nothing.
  const YamlDocument without_model(R"(
input: {dm: {schema: dm.yaml}}
output: {columns: [USUBJID]}
columns:
  - copy: {dataset: dm, columns: [USUBJID]}
  - copy: {dataset: dm, columns: []}
)");
  const Document* chain[] = {&without_model.document()};
  const auto context = gather_copy_context(chain);
  ASSERT_TRUE(context.has_value());
  const auto expanded = expand_column_copies(*context, 0, without_model.document(), dm_producer());
  ASSERT_TRUE(expanded.has_value());
  EXPECT_EQ(flow_text(expanded->document),
            "{columns: [{name: USUBJID, type: str, label: Unique Subject Identifier, "
            "derivation: dm.USUBJID}]}");

  // An empty copy replaces its item by nothing.
  const auto spliced = splice_copied_columns(read_with_positions(without_model, 0),
                                             refer_to_itself(expanded->document),
                                             copy_splices(context->entries[0]),
                                             expanded->listed_names);
  ASSERT_TRUE(spliced.has_value());
  const Document& result = spliced->document;
  EXPECT_EQ(flow_text(result, *find_text_key(result, result.root_node(), "columns")),
            "[{name: USUBJID, type: str, label: Unique Subject Identifier, "
            "derivation: dm.USUBJID}]");

  const YamlDocument cleared_model(R"(
model: SDTM
clear: [model]
input: {dm: {schema: dm.yaml}}
output: {columns: [USUBJID]}
columns:
  - copy: {dataset: dm, columns: [USUBJID]}
)");
  const Document* cleared[] = {&cleared_model.document()};
  // The document's own model is read after its clear list, so it stands.
  const auto modelled = gather_copy_context(cleared);
  ASSERT_TRUE(modelled.has_value());
  EXPECT_TRUE(modelled->model_declared);
}

TEST(CopyExpansion, SplicingRefusesADocumentOfTheWrongShape) {
  // The root is a sequence here, and in the next document columns holds a text. Splicing needs a
  // mapping at the root and a sequence under columns, so both are refused as a wrong shape.
  const YamlDocument list("[1, 2]");
  const YamlDocument columns_text("{columns: x}");
  // An empty mapping with its root at index 0. Nothing is generated and no splices are passed, so
  // the refusal comes from the copying document's shape.
  const Document empty_generated = std::move(admit_document({DocumentNode::mapping({})}, 0)).value();
  const OriginatedDocument generated = refer_to_itself(empty_generated);
  EXPECT_EQ(splice_copied_columns(read_with_positions(list, 0), generated, {}, {}).error(),
            DocumentCopyFailure(document_copy_failure::Shape{}));
  EXPECT_EQ(splice_copied_columns(read_with_positions(columns_text, 0), generated, {}, {}).error(),
            DocumentCopyFailure(document_copy_failure::Shape{}));
}

TEST(CopyExpansion, CopyingStopsBelowTheDepthLimit) {
  // Three levels: the outer mapping, the inner mapping and the value 1. Counted from the depth
  // passed as the last argument, a start at 126 puts the value at 128, which is accepted, while a
  // start at 127 would put it at 129, which is refused.
  const YamlDocument nested("{a: {b: 1}}");
  const OriginatedDocument source = read_with_positions(nested, 0);
  std::vector<DocumentNode> nodes;
  std::vector<ChainNodeOrigin> origins;
  const auto root = nested.document().root();
  EXPECT_TRUE(copy_document_node(nodes, origins, source, root, {}, 126).has_value());
  // The vectors still hold the nodes of the first copy, which does not matter here because just
  // the error is checked.
  EXPECT_EQ(copy_document_node(nodes, origins, source, root, {}, 127).error(),
            DocumentCopyFailure(document_copy_failure::Depth{}));
}

}  // namespace
}  // namespace quelt
