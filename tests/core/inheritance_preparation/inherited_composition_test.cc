// A resolved chain composed into one document: paths rebased onto the
// entry, clears applied, the chain's version stamped and every node traced
// to the layer document it was read from.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document/path_render.h"
#include "core/inheritance_preparation/inherited_composition.h"
#include "support/chain_tree.h"
#include "support/spec_layer_set.h"

namespace quelt {
namespace {

using testing::ChainTree;

// Follows the keys down from the root, one level per key. A mapping is searched by key, a sequence
// by the "name" entry of its items, so {"columns", "AGE", "type"} needs no index. A missing key,
// or a scalar with keys still left, gives nullopt.
std::optional<std::uint64_t> node_at(const Document& document,
                                     std::initializer_list<std::string_view> keys) {
  std::uint64_t node = document.root();
  for (const std::string_view key : keys) {
    const DocumentNode& value = document.node(node);
    std::optional<std::uint64_t> next;
    if (value.kind() == DocumentNodeKind::Mapping) next = find_text_key(document, value, key);
    if (value.kind() == DocumentNodeKind::Sequence) {
      for (const std::uint64_t item : value.items()) {
        const auto name = find_text_key(document, document.node(item), "name");
        // The loop does not stop at a match, so the last of several items with the same name wins.
        if (name && document.node(*name).text_value() == key) next = item;
      }
    }
    if (!next) return std::nullopt;
    node = *next;
  }
  return node;
}

std::string text_at(const Document& document, std::initializer_list<std::string_view> keys) {
  const auto node = node_at(document, keys);
  // A marker text in place of a failure lets callers assert absence with the same comparison they
  // use for values.
  if (!node) return "<absent>";
  std::string out;
  EXPECT_TRUE(render_node_literal(out, document.nodes(), *node, false, 0));
  return out;
}

// The result is an index into the composed layers, where 0 is the base. A path without an
// attribution gives nullopt, which is distinct from layer 0.
std::optional<std::uint32_t> source_layer(const InheritedComposition& composed,
                                          std::string_view path) {
  for (const LayerAttribution& source : composed.section_sources) {
    if (source.path == path) return source.layer;
  }
  return std::nullopt;
}

// The entry in sub/ inherits from mid.yaml, which inherits from base/base.yaml and includes
// frag.yaml. Base and entry sit in different directories, so relative paths must change on the
// way. The extra text follows the parent line and must be complete top-level YAML.
void write_chain(ChainTree& tree, std::string_view entry_extra) {
  // The dm input is plain text here, yet the tests read it at input.dm.path, so composition has to
  // give it the mapping form.
  tree.write("base/base.yaml",
             "domain: DM\nkeys: [USUBJID]\n"
             "input:\n  dm: data/dm.csv\n  ae: {path: data/ae.csv, relative_to: entry}\n"
             "output: {path: out/dm.csv, columns: [USUBJID]}\n"
             "columns:\n  - {name: USUBJID, type: str, derivation: dm.USUBJID}\n"
             "  - {name: AGE, type: int, derivation: dm.AGE}\n");
  tree.write("mid.yaml",
             "parent: base/base.yaml\ninclude: [frag.yaml]\n"
             "columns: [{name: AGE, label: Age in years}]\n");
  tree.write("frag.yaml", "columns: [{name: SEX, type: str, derivation: dm.SEX}]\n");
  tree.write("sub/entry.yaml", std::string("parent: ../mid.yaml\n") + std::string(entry_extra));
}

TEST(InheritedComposition, RebasesPathsComposesLayersAndTracesEveryNode) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  ChainTree tree;
  write_chain(tree, "clear: [columns.AGE.label]\n");
  const auto chain = tree.resolve(bundle, "sub/entry.yaml");
  ASSERT_TRUE(chain);
  const auto composed = compose_inherited_layers(bundle, *chain, tree.loader());
  ASSERT_TRUE(composed);
  const Document& document = composed->document;
  EXPECT_EQ(
      tree.relative(composed->layer_names),
      (std::vector<std::string>{"base/base.yaml", "frag.yaml", "mid.yaml", "sub/entry.yaml"}));
  // Paths of the base layer, re-expressed from base/ to sub/; the input
  // relative to the entry keeps its text.
  EXPECT_EQ(text_at(document, {"input", "dm", "path"}), "../base/data/dm.csv");
  EXPECT_EQ(text_at(document, {"input", "ae", "path"}), "data/ae.csv");
  EXPECT_EQ(text_at(document, {"output", "path"}), "../base/out/dm.csv");
  // The label the middle layer wrote, cleared by the entry.
  EXPECT_EQ(text_at(document, {"columns", "AGE", "label"}), "<absent>");
  // Layers run from base to entry with an include before its includer: base 0, frag 1, mid 2,
  // entry 3.
  EXPECT_EQ(source_layer(*composed, "columns.SEX"), 1u);
  // Attribution goes by path, not by whole column: the middle layer also writes to AGE, but its
  // type still comes from the base.
  EXPECT_EQ(source_layer(*composed, "columns.AGE.type"), 0u);
  // The version is stamped and credited to the last layer declaring it.
  EXPECT_EQ(text_at(document, {"quelt"}), "1.0");
  EXPECT_EQ(source_layer(*composed, "quelt"), 3u);
  // Origins name the node of the layer's document as read.
  ASSERT_EQ(composed->origins.size(), document.nodes().size());
  // Origins are indexed by node of the composed document, while the node stored inside an origin
  // belongs to the document of its own layer. The two numberings must not be mixed, hence the
  // lookup through chain->layers below.
  const NodeSource& type = composed->origins[*node_at(document, {"columns", "AGE", "type"})];
  ASSERT_EQ(type.layer, 0u);
  EXPECT_EQ(chain->layers[0].document->node(type.node).text_value(), "int");
  const NodeSource& sex = composed->origins[*node_at(document, {"columns", "SEX", "type"})];
  EXPECT_EQ(sex.layer, 1u);
  // The root mapping gathers entries from several layers, so no single layer is credited with it.
  EXPECT_FALSE(composed->origins[document.root()].layer.has_value());
}

TEST(InheritedComposition, AClearedRelativeToMakesAnInputRelativeToItsLayerAgain) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  ChainTree tree;
  // Without relative_to the path counts from base/ again, so data/ae.csv becomes
  // ../base/data/ae.csv. The rebasing must therefore take the clear into account; judging by the
  // base layer's text alone would leave the path unchanged.
  write_chain(tree, "clear: [input.ae.relative_to]\n");
  const auto chain = tree.resolve(bundle, "sub/entry.yaml");
  ASSERT_TRUE(chain);
  const auto composed = compose_inherited_layers(bundle, *chain, tree.loader());
  ASSERT_TRUE(composed);
  EXPECT_EQ(text_at(composed->document, {"input", "ae", "path"}), "../base/data/ae.csv");
  EXPECT_EQ(text_at(composed->document, {"input", "ae", "relative_to"}), "<absent>");
}

}  // namespace
}  // namespace quelt
