// Inheritance chains resolved from files through the engine's own resource
// reading: composition order, sources, every chain fault and the
// diagnostic a project reports for it.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "adapters/project_source/chain_failure_diagnostic.h"
#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/inheritance/document_loader.h"
#include "core/inheritance/inheritance_chain.h"
#include "support/chain_tree.h"
#include "support/document_reading.h"
#include "support/spec_layer_set.h"

namespace quelt {
namespace {

using testing::ChainTree;
using testing::describe_diagnostic;
using testing::layer_text;

// Names are made relative to the tree's directory, so the expected lists do not depend on where
// the tree was created.
std::vector<std::string> layer_names(const ChainTree& tree, const InheritanceChain& chain) {
  std::vector<std::string> names;
  for (const ChainLayer& layer : chain.layers) names.push_back(tree.relative(layer.location.name));
  return names;
}

// A fault without a diagnostic of its own yields a marker text, so a comparison fails with
// something readable instead of an exception from the variant.
std::string reported(const ChainTree& tree, const InheritanceFault& fault) {
  const ChainFailureReport report = chain_failure_diagnostic(fault);
  const auto* diagnostic = std::get_if<Diagnostic>(&report);
  if (diagnostic == nullptr) return "<no diagnostic>";
  std::string text = describe_diagnostic(*diagnostic);
  // Paths relative to the tree, for stable expectations.
  for (std::size_t at = text.find(tree.tree().root() + "/"); at != std::string::npos;
       at = text.find(tree.tree().root() + "/")) {
    // The extra character is the slash after the root. The search starts again from the beginning
    // after each removal, because one diagnostic can hold several paths, as the cycles do.
    text.erase(at, tree.tree().root().size() + 1);
  }
  return text;
}

TEST(InheritanceChains, OrderParentsAndFragmentsRootMostFirst) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  ChainTree tree;
  // The include is relative to the file that declares it, so shared/c.yaml in base/base.yaml means
  // base/shared/c.yaml and not a file beside entry.yaml.
  tree.write("base/base.yaml", "include: [shared/c.yaml]\ndomain: DM\n");
  tree.write("base/shared/c.yaml", "keys: [USUBJID]\n");
  tree.write("mid.yaml", "parent: base/base.yaml\ninclude: [a.yaml, b.yaml]\n");
  tree.write("a.yaml", "base: dm\n");
  tree.write("b.yaml", "metadata: {k: v}\n");
  tree.write("entry.yaml", "parent: mid.yaml\n");
  const auto chain = tree.resolve(bundle, "entry.yaml");
  ASSERT_TRUE(chain);
  // Each layer comes after everything it builds on: first its parent's layers, then its includes
  // in listed order, then itself. For mid.yaml that is c and base from the parent, then a and b,
  // then mid, and entry.yaml closes the list.
  EXPECT_EQ(layer_names(tree, *chain),
            (std::vector<std::string>{"base/shared/c.yaml", "base/base.yaml", "a.yaml", "b.yaml",
                                      "mid.yaml", "entry.yaml"}));
  std::vector<std::string> sources;
  for (const LayerSource& source : chain->sources) sources.push_back(tree.relative(source.name));
  // Sources follow the references as they are met, not the composition order: the parent chain is
  // walked first, with mid before base, and each layer's includes come after its parent. The entry
  // is not among them, since no reference led to it. This is why c.yaml is at index 2 here but at
  // index 0 among the layers.
  EXPECT_EQ(sources, (std::vector<std::string>{"mid.yaml", "base/base.yaml", "base/shared/c.yaml",
                                               "a.yaml", "b.yaml"}));
  // A layer and its source share one tree.
  EXPECT_EQ(chain->layers[0].document.get(), chain->sources[2].tree.document.get());
  EXPECT_EQ(chain->language_version, 0u);
  // The path of a declared layer is joined to its declaring layer's name.
  EXPECT_EQ(tree.relative(chain->layers[0].location.path), "base/shared/c.yaml");

  // An entry with neither parent nor include is a valid chain of one layer, with nothing in its
  // sources.
  const auto alone = tree.resolve(bundle, "a.yaml");
  ASSERT_TRUE(alone);
  EXPECT_EQ(layer_names(tree, *alone), std::vector<std::string>{"a.yaml"});
  EXPECT_TRUE(alone->sources.empty());
}

// Each row is a small set of files and the exact text of the one diagnostic it must give.
TEST(InheritanceChains, ReportEveryChainFaultAsItsDiagnostic) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  // A cycle lists the layers from the one returned to, back to that same one. With entry, p, q and
  // p again the list is p, q, p, and the entry is left out because it is not part of the loop. The
  // reason tells the two kinds of return apart. The source names the file holding the offending
  // reference, which need not be the entry. ./f.yaml and f.yaml resolve to the same layer, so the
  // second include is a repeat. An unavailable parent and an unavailable fragment have different
  // kinds.
  const struct {
    const char* name;
    std::map<std::string, std::string> files;  // entry.yaml is the entry
    const char* diagnostic;
  } cases[] = {
      {"a parent that returns to the entry",
       {{"entry.yaml", "parent: p.yaml\n"}, {"p.yaml", "parent: entry.yaml\n"}},
       R"(InheritanceCycle at parent {"cycle":["entry.yaml","p.yaml","entry.yaml"],"reason":"parent_chain_returns_to_entry","source":"p.yaml"})"},
      {"a parent chain that returns to an active layer",
       {{"entry.yaml", "parent: p.yaml\n"},
        {"p.yaml", "parent: q.yaml\n"},
        {"q.yaml", "parent: p.yaml\n"}},
       R"(InheritanceCycle at parent {"cycle":["p.yaml","q.yaml","p.yaml"],"reason":"parent_chain_returns_to_active_layer","source":"q.yaml"})"},
      {"a parent that includes the entry",
       {{"entry.yaml", "parent: p.yaml\n"}, {"p.yaml", "include: [entry.yaml]\n"}},
       R"(InheritanceCycle at include[0] {"cycle":["entry.yaml","p.yaml","entry.yaml"],"reason":"parent_chain_returns_to_entry","source":"p.yaml"})"},
      {"a fragment listed twice",
       {{"entry.yaml", "include: [f.yaml, ./f.yaml]\n"}, {"f.yaml", "base: dm\n"}},
       R"(InheritanceRepeatedLayer at include[1] {"layer":"f.yaml","path":"./f.yaml","source":"entry.yaml"})"},
      {"a missing parent",
       {{"entry.yaml", "parent: nowhere.yaml\n"}},
       R"(InheritanceParentUnavailable at parent {"path":"nowhere.yaml","source":"entry.yaml"})"},
      {"a remote parent",
       {{"entry.yaml", "parent: 'https://example.org/p.yaml'\n"}},
       R"(InheritanceInvalidParent at parent {"parent":"https://example.org/p.yaml","reason":"remote_reference","source":"entry.yaml"})"},
      {"an include that is no fragment",
       {{"entry.yaml", "include: [f.yaml]\n"}, {"f.yaml", "parent: entry.yaml\n"}},
       R"(InheritanceFragmentField at parent {"construct":"parent","entry":"entry.yaml","source":"f.yaml"})"},
      {"a missing fragment",
       {{"entry.yaml", "include: [gone.yaml]\n"}},
       R"(ResourceMissing at include[0] {"path":"gone.yaml","source":"entry.yaml"})"},
      {"a parent of another file type",
       {{"entry.yaml", "parent: p.yaml\n"}},
       R"(InheritanceParentFileType at parent {"declaring_source":"entry.yaml","entry":"entry.yaml","expected":"spec","source":"p.yaml","type":"project"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows reuse names such as p.yaml, so each needs a tree of its own. A file left by an earlier
    // row could turn an absent parent into one that is found.
    ChainTree tree;
    for (const auto& [name, extra] : c.files) tree.write(name, extra);
    // This parent is written as raw text because it needs a header with another type. Its row
    // lists only entry.yaml, so without this step the parent would be reported as unavailable.
    if (std::string_view(c.name) == "a parent of another file type") {
      tree.tree().write("p.yaml", "quelt: '1.0'\ntype: project\n");
    }
    const auto chain = tree.resolve(bundle, "entry.yaml");
    // The test must stop if the chain resolves, as the lines below read its error.
    ASSERT_FALSE(chain);
    EXPECT_EQ(reported(tree, chain.error()), c.diagnostic);
    // Consuming the failure gives the same diagnostic.
    const ChainFailureOutcome taken =
        take_chain_failure_diagnostic(InheritanceFault(chain.error()));
    ASSERT_TRUE(std::holds_alternative<Diagnostic>(taken));
    // The fault was copied before it was consumed, so chain.error() is still whole and can be
    // rendered a second time for the comparison.
    EXPECT_EQ(std::get<Diagnostic>(taken),
              std::get<Diagnostic>(chain_failure_diagnostic(chain.error())));
  }
}

TEST(InheritanceChains, ReadParentsAsDocumentsUnderTheResolversRules) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  ChainTree tree;
  tree.write("real.yaml", "domain: DM\n");
  // The link points at a file that is itself a good parent, so what gets refused is the link and
  // not its target.
  tree.tree().symlink(tree.tree().path("real.yaml"), "linked.yaml");
  tree.write("entry.yaml", "parent: linked.yaml\n");
  auto chain = tree.resolve(bundle, "entry.yaml");
  ASSERT_FALSE(chain);
  // A link is no missing parent: the chain passes the loader's failure on,
  // and the loader keeps the resource diagnostic for the caller.
  EXPECT_TRUE(std::holds_alternative<inheritance_fault::Loader>(chain.error()));
  EXPECT_TRUE(
      std::holds_alternative<ChainFailureNotReportable>(chain_failure_diagnostic(chain.error())));
  // Consumed, an unreportable failure comes back unchanged.
  const ChainFailureOutcome taken = take_chain_failure_diagnostic(InheritanceFault(chain.error()));
  ASSERT_TRUE(std::holds_alternative<InheritanceFault>(taken));
  EXPECT_TRUE(std::holds_alternative<inheritance_fault::Loader>(std::get<InheritanceFault>(taken)));
  // The chain's fault says only that the loader failed, so the details have to be fetched from the
  // loader that was used for this resolution.
  ASSERT_TRUE(tree.loader().fault_slot());
  EXPECT_EQ(describe_diagnostic(*tree.loader().fault_slot()),
            R"(ResourceSymlink at parent {"path":"linked.yaml","source":")" +
                tree.tree().path("entry.yaml") + R"("})");

  // A parent over the document budget is reported as the limit it is.
  ChainTree big;
  // The limit is 8388608 bytes, which is 8 times 1024 times 1024, and the file is one byte larger.
  big.tree().sized("big.yaml", 8'388'609);
  big.write("entry.yaml", "parent: big.yaml\n");
  chain = big.resolve(bundle, "entry.yaml");
  ASSERT_FALSE(chain);
  EXPECT_TRUE(std::holds_alternative<inheritance_fault::Loader>(chain.error()));
  ASSERT_TRUE(big.loader().fault_slot());
  EXPECT_EQ(
      describe_diagnostic(*big.loader().fault_slot()),
      R"(ApplicationRejected at parent {"actual":8388609,"code":"resource_limit","limit":8388608,"path":"big.yaml","resource":"spec_bytes","step":"capture"})");

  // A backslash never reaches the resolver.
  ChainTree slashed;
  // C++ turns the doubled backslash into one, and the single quotes in YAML keep that one as it
  // is, so the reference reads a\b.yaml.
  slashed.write("entry.yaml", "parent: 'a\\b.yaml'\n");
  chain = slashed.resolve(bundle, "entry.yaml");
  ASSERT_FALSE(chain);
  ASSERT_TRUE(slashed.loader().fault_slot());
  EXPECT_EQ(slashed.loader().fault_slot()->code, DiagnosticKind::ResourceBackslash);
}

TEST(InheritanceChains, ResolveASuppliedParentInPlaceOfTheEntrysOwn) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  ChainTree tree;
  tree.write("p.yaml", "domain: DM\n");
  tree.write("entry.yaml", "base: dm\n");
  tree.write("declares.yaml", "parent: p.yaml\n");
  // The supplied parent takes the place a declared one would have: it comes before the entry in
  // the layers, although entry.yaml declares no parent.
  const auto chain =
      tree.resolve(bundle, "entry.yaml", SuppliedParent{tree.tree().path("p.yaml"), "p.yaml"});
  ASSERT_TRUE(chain);
  EXPECT_EQ(layer_names(tree, *chain), (std::vector<std::string>{"p.yaml", "entry.yaml"}));

  // An entry that already declares a parent cannot be given another, even when both name the same
  // file, as they do here.
  auto refused =
      tree.resolve(bundle, "declares.yaml", SuppliedParent{tree.tree().path("p.yaml"), "p.yaml"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(reported(tree, refused.error()),
            R"(InheritanceNotFragment at parent {"construct":"parent","value":"p.yaml"})");
  refused = tree.resolve(bundle, "entry.yaml",
                         SuppliedParent{tree.tree().path("entry.yaml"), "entry.yaml"});
  ASSERT_FALSE(refused);
  // Supplying the entry as its own parent is the shortest cycle, so the list is just the entry
  // twice.
  const auto& cycle = std::get<inheritance_fault::Cycle>(refused.error());
  EXPECT_EQ(tree.relative(cycle.cycle), (std::vector<std::string>{"entry.yaml", "entry.yaml"}));
  // A supplied parent has no declaring file or field, so the diagnostic has an empty location and
  // no source, and shows the given name none instead of the full path. A declared parent that does
  // not exist is reported as InheritanceParentUnavailable instead.
  refused =
      tree.resolve(bundle, "entry.yaml", SuppliedParent{tree.tree().path("none.yaml"), "none"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(reported(tree, refused.error()), R"(ResourceMissing at {"path":"none"})");
}

// Documents served from memory, named by their text.
class MemoryLoader final : public LayerLoader {
 public:
  std::map<std::string, std::string> files;

  std::expected<LayerLocation, LoaderFault> locate_document(
      const LayerReference& reference) override {
    // A reference arrives here as declared text and in load_document as a located layer. std::get
    // throws on the other alternative, so the resolver has to keep to that order.
    const std::string& text = std::get<DeclaredReference>(reference).text;
    // Unknown names are turned away here, which is what lets load_document use at() without a
    // check of its own.
    if (!files.contains(text))
      return std::unexpected(FileResolveError::of(FileResolveErrorKind::Missing));
    return LayerLocation{text, text};
  }
  std::expected<SharedBytes, LoaderFault> load_document(const LayerReference& reference) override {
    return std::make_shared<const std::string>(
        files.at(std::get<LocatedReference>(reference).location.name));
  }
  std::expected<DecodedLayer, SharedDecodeFault> decode_layer(std::string_view text) override {
    auto decoded = decode_yaml_document(text);
    EXPECT_TRUE(decoded);
    // The decoded tree is moved into shared ownership, since a layer and its source hold the same
    // document.
    return DecodedLayer{std::make_shared<const Document>(std::move(decoded->document)), {}};
  }
};

TEST(InheritanceChains, FollowAtMost8192References) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  // Builds a straight line of parents: the entry names p1, each p names the next, and the last
  // names none. With two parents, p1 declares p2 and p2 declares nothing, so the number of parents
  // equals the number of references followed.
  const auto chain_of = [&](int parents) {
    MemoryLoader loader;
    for (int i = 1; i <= parents; ++i) {
      loader.files["p" + std::to_string(i)] =
          layer_text(i < parents ? "parent: p" + std::to_string(i + 1) + "\n" : "");
    }
    // The entry is handed over already decoded and is not among the loader's files, so only the
    // parents are located and loaded.
    auto entry = decode_yaml_document(layer_text("parent: p1\n"));
    return resolve_inheritance_chain(bundle, 0, LayerLocation{"entry", "entry"},
                                     std::make_shared<const Document>(std::move(entry->document)),
                                     std::nullopt, loader);
  };
  const auto most = chain_of(8192);
  ASSERT_TRUE(most);
  // 8192 references give 8192 parents, and the entry itself makes 8193 layers.
  EXPECT_EQ(most->layers.size(), 8193u);
  const auto over = chain_of(8193);
  ASSERT_FALSE(over);
  // One reference more is refused, and the fault carries the limit, 8192, and the count that broke
  // it, 8193.
  EXPECT_EQ(std::get<inheritance_fault::Limit>(over.error()).limit,
            (LimitExceeded{"parent_occurrences", 8192, 8193}));
}

}  // namespace
}  // namespace quelt
