// Where a declared input's data file lies, with and without a resolver.

#include "adapters/lint/input_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "adapters/document_reading/specification_loading.h"
#include "adapters/specification_source/specification_source.h"
#include "support/chain_tree.h"
#include "support/document_reading.h"
#include "support/fake_producer_contract.h"
#include "support/load_error_text.h"

namespace quelt {
namespace {

// Writes specification files into a temporary tree and loads them as a complete specification. A
// test writes its files first and then calls `load` with the entry document, which is read as a
// root document before its includes are followed through the tree's loader.
class InputPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, so `load` is not reached without the layers
    // it reads documents with.
    if (testing::available_layer_sets()[0] == nullptr) GTEST_SKIP() << "no specification layers";
  }
  std::string path(const std::string& name) const { return tree_.tree().path(name); }
  void write(const std::string& name, std::string_view text) { tree_.write(name, text); }
  LoadedSpecification load(const std::string& entry) {
    std::ifstream in(path(entry));
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function, not a string.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto read = read_document(DocumentSource{path(entry), std::move(text)}, DocumentClass::Root,
                              LanguageVersion{0}, testing::available_layer_sets());
    EXPECT_TRUE(read);
    auto loaded = load_specification(*std::move(read), path(entry), tree_.loader(), {}, contracts_);
    if (!loaded) {
      ADD_FAILURE() << testing::describe_load_error(loaded.error());
      // The function must return a specification and has none, so it cannot carry on. The failure
      // is recorded first so that the reason is reported before the process ends.
      std::abort();
    }
    return *std::move(loaded);
  }

 private:
  testing::ChainTree tree_;
  testing::FakeProducerContracts contracts_;
};

TEST_F(InputPathTest, InputsResolveAgainstTheDocumentTheyAreRelativeTo) {
  // Each input tests one rule: `ae` is read from the entry's folder, `lb` climbs out of the
  // fragment's own folder, and `up` names that folder itself, since `data/..` leads back to
  // `parts`.
  write("parts/frag.yaml",
        "input:\n  ae: {path: data/ae.csv, relative_to: entry}\n  lb: ../lab/lb.csv\n"
        "  up: data/..\n");
  write("spec/entry.yaml",
        "include: [../parts/frag.yaml]\ndomain: DM\nkeys: [USUBJID]\n"
        "input:\n  raw: raw.csv\n"
        "columns:\n  - {name: USUBJID, type: str, derivation: raw.USUBJID}\n"
        "  - {name: AETERM, type: str, derivation: ae.AETERM}\n"
        "  - {name: LBTEST, type: str, derivation: lb.LBTEST}\n"
        "  - {name: UP, type: str, derivation: up.UP}\n"
        "output: {path: dm.csv, columns: [USUBJID, AETERM, LBTEST, UP]}\n");
  const LoadedSpecification loaded = load("spec/entry.yaml");
  const SpecificationSource source(loaded);
  auto opened = open_resolver_root(path(""), path(""), {});
  ASSERT_TRUE(opened);

  // The two contexts differ in the resolver alone. Without one the path is found by joining texts;
  // the loop asks both for the same answers.
  const InputPathContext joined{source, nullptr};
  const InputPathContext resolved{source, opened->resolver.get()};
  for (const InputPathContext* context : {&joined, &resolved}) {
    const bool with_resolver = context->resolver != nullptr;
    // The second field comes back as it was given, and is not compared with the file: `x` is
    // returned below for a `.csv` path.
    EXPECT_EQ(resolve_input_path(*context, {"raw", "csv"}),
              (ResolvedInputPath{"raw", "csv", path("spec/raw.csv")}))
        << with_resolver;
    // relative_to: entry, written in a fragment, reads from the entry's folder.
    EXPECT_EQ(resolve_input_path(*context, {"ae", "x"}),
              (ResolvedInputPath{"ae", "x", path("spec/data/ae.csv")}))
        << with_resolver;
    // From `parts`, `../lab/lb.csv` becomes `lab/lb.csv`: the `..` is worked out and does not
    // remain in the result.
    EXPECT_EQ(resolve_input_path(*context, {"lb", ""})->path, path("lab/lb.csv")) << with_resolver;
    EXPECT_FALSE(resolve_input_path(*context, {"undeclared", ""})) << with_resolver;
  }
  // A path naming a folder through ".." is refused under a resolver; the
  // join without one applies it.
  EXPECT_FALSE(resolve_input_path(resolved, {"up", ""}));
  EXPECT_TRUE(resolve_input_path(joined, {"up", ""}));
}

}  // namespace
}  // namespace quelt
