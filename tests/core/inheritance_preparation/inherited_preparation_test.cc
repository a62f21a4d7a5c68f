// The preparation of a resolved chain, on its own: how deep preparations
// may nest, and the fault that names a chain document whose copies are
// refused before any producer is read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/inheritance_preparation/inherited_preparation.h"
#include "support/chain_tree.h"
#include "support/spec_layer_set.h"

namespace quelt {
namespace {

using testing::ChainTree;

// Producers are never prepared in these cases.
class NoProducers final : public ProducerFilePreparation, public ProducerContractReader {
 public:
  std::expected<std::shared_ptr<const Specification>, SharedNestedFault> prepare_producer(
      const LayerLocation& producer, const SharedBytes&, std::span<const std::string>) override {
    // ADD_FAILURE records the failure without leaving the function, so a value must still be
    // returned; an empty specification is enough for that.
    ADD_FAILURE() << "a producer was prepared: " << producer.name;
    return std::make_shared<const Specification>();
  }
  std::expected<ProducerSchema, ColumnMetadataFailure> read_column_metadata(
      const Specification&) const override {
    ADD_FAILURE() << "a producer contract was read";
    return ProducerSchema{};
  }
};

TEST(InheritedPreparation, NestingDeeperThan64IsALimit) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  ChainTree tree;
  // One document with no parent and a plain file input: nothing here calls for a producer, so only
  // the stack can cause a refusal.
  tree.write("entry.yaml",
             "model: SDTM\ndomain: DM\nkeys: [USUBJID]\ninput:\n  raw: raw.csv\n"
             "columns:\n  - {name: USUBJID, type: str, derivation: raw.USUBJID}\n"
             "output: {path: dm.csv, columns: [USUBJID]}\n");
  const auto chain = tree.resolve(bundle, "entry.yaml");
  ASSERT_TRUE(chain);
  // The class implements both service interfaces, so the same object fills both places in
  // PreparationServices.
  NoProducers none;
  std::vector<std::string> stack;
  // The stack holds the names of the preparations already under way. Distinct names, none of them
  // the entry's, leave its length as the only thing that varies.
  for (int depth = 1; depth <= 64; ++depth) stack.push_back("outer" + std::to_string(depth));
  // The limit is inclusive: 64 names on the stack still pass, and the 65th added below is refused.
  EXPECT_TRUE(prepare_inherited_specification(bundle, *chain, tree.loader(), stack,
                                              PreparationServices{none, none}));
  stack.push_back("outer65");
  const auto refused = prepare_inherited_specification(bundle, *chain, tree.loader(), stack,
                                                       PreparationServices{none, none});
  ASSERT_FALSE(refused);
  const auto* nesting = std::get_if<preparation_fault::Nesting>(&refused.error());
  ASSERT_NE(nesting, nullptr);
  // The fault carries both the limit, 64, and the count that broke it, 65.
  EXPECT_EQ(nesting->limit, (LimitExceeded{"preparation_nesting", 64, 65}));
}

TEST(InheritedPreparation, AnUnlinkedCopyNamesItsLayer) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  ChainTree tree;
  tree.write("base.yaml",
             "domain: DM\nkeys: [USUBJID]\ninput:\n  dm: dm.csv\n"
             "output: {path: dm.csv, columns: [USUBJID]}\n");
  // The copy entry takes USUBJID from dm, which the parent declares as a bare file path.
  tree.write("entry.yaml",
             "parent: base.yaml\ncolumns:\n  - {name: A, type: str, derivation: dm.A}\n"
             "  - copy: {dataset: dm, columns: [USUBJID]}\n");
  const auto chain = tree.resolve(bundle, "entry.yaml");
  ASSERT_TRUE(chain);
  NoProducers none;
  // Layers end with the entry, so the stack starts with the name of the document being prepared.
  const std::vector<std::string> stack = {chain->layers.back().location.name};
  const auto refused = prepare_inherited_specification(bundle, *chain, tree.loader(), stack,
                                                       PreparationServices{none, none});
  ASSERT_FALSE(refused);
  // get_if gives null for any other kind of fault, so the assertion below both checks the kind and
  // protects the dereferences.
  const auto* copies = std::get_if<preparation_fault::CopyEntries>(&refused.error());
  ASSERT_NE(copies, nullptr);
  // Layer 1 is the entry, where the copy is written, and not layer 0, where the dm input is
  // declared.
  EXPECT_EQ(copies->layer, 1u);
  ASSERT_EQ(copies->diagnostics.size(), 1u);
  EXPECT_EQ(copies->diagnostics[0].code, DiagnosticKind::CopyUnlinkedInput);
}

}  // namespace
}  // namespace quelt
