// The Define composition's rows built from a section's captured
// specifications.

#include "application/project_report/record_conversions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "adapters/document_reading/specification_loading.h"
#include "core/internal_error.h"
#include "support/chain_tree.h"
#include "support/document_reading.h"
#include "support/fake_producer_contract.h"
#include "support/load_error_text.h"

namespace quelt {
namespace {

// Three one-column specifications, DM, AE and VS, are loaded in that order for each test.
// captured_ holds pointers into loaded_, so loaded_ must not grow, shrink or be reordered once
// SetUp has filled captured_.
class CollectCapturedDatasets : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so no test meets an empty
    // captured_ when the layer sets are absent.
    if (testing::available_layer_sets()[0] == nullptr) GTEST_SKIP() << "no specification layers";
    for (const char* domain : {"DM", "AE", "VS"}) {
      const std::string name = std::string("spec/") + domain + ".yaml";
      tree_.write(name, std::string("domain: ") + domain +
                            "\nkeys: [USUBJID]\ninput:\n  raw: raw.csv\n"
                            "columns:\n  - {name: USUBJID, type: str, derivation: raw.USUBJID}\n"
                            "output: {path: out.csv, columns: [USUBJID]}\n");
      loaded_.push_back(load(name));
    }
    // Addresses are taken only after loaded_ has reached its final size. Taken inside the loop
    // above, they would dangle as soon as a push_back reallocated the vector.
    for (const LoadedSpecification& loaded : loaded_) captured_.push_back(&loaded);
  }
  LoadedSpecification load(const std::string& entry) {
    const std::string path = tree_.tree().path(entry);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto read = read_document(DocumentSource{path, std::move(text)}, DocumentClass::Root,
                              LanguageVersion{0}, testing::available_layer_sets());
    EXPECT_TRUE(read);
    auto loaded = load_specification(*std::move(read), path, tree_.loader(), {}, contracts_);
    // A fatal gtest assertion needs a void function, and there is no specification to return here.
    // The error text is therefore recorded first, and abort then ends the whole test process.
    if (!loaded) {
      ADD_FAILURE() << testing::describe_load_error(loaded.error());
      std::abort();
    }
    return *std::move(loaded);
  }

  testing::ChainTree tree_;
  testing::FakeProducerContracts contracts_;
  std::vector<LoadedSpecification> loaded_;
  std::vector<const LoadedSpecification*> captured_;
};

TEST_F(CollectCapturedDatasets, OneRowPerDatasetPointingIntoItsSpecification) {
  const std::vector<std::string> outputs = {"dm.xpt", "ae.xpt", "vs.xpt"};
  // The three states a location can have: a path, absent, and present but empty. Comparing
  // optionals keeps the last two apart, so a row that turned "" into nullopt would fail at index
  // 2.
  const std::vector<std::optional<std::string>> relative = {"data/dm.csv", std::nullopt, ""};
  const std::vector<SpecificationEntry> rows = collect_captured_datasets(captured_, outputs, relative);
  ASSERT_EQ(rows.size(), 3U);
  for (std::size_t index = 0; index < rows.size(); ++index) {
    SCOPED_TRACE(index);
    // Addresses are compared, not contents: a row must point into the loaded specification itself,
    // and a copy with equal content would fail.
    EXPECT_EQ(rows[index].document, &loaded_[index].prepared.composition.document);
    EXPECT_EQ(rows[index].specification, &loaded_[index].specification);
    EXPECT_EQ(rows[index].source_path, loaded_[index].entry_source.name);
    EXPECT_EQ(rows[index].artifact, outputs[index]);
    EXPECT_EQ(rows[index].transport_location, relative[index]);
  }
  EXPECT_EQ(rows[0].specification->domain.text, "DM");
  EXPECT_EQ(rows[2].specification->domain.text, "VS");
  EXPECT_TRUE(collect_captured_datasets({}, {}, {}).empty());
}

TEST_F(CollectCapturedDatasets, ListsOfUnequalLengthsAreABrokenInvariant) {
  const std::vector<std::string> three = {"dm.xpt", "ae.xpt", "vs.xpt"};
  const std::vector<std::string> two = {"dm.xpt", "ae.xpt"};
  const std::vector<std::optional<std::string>> relative_three(3);
  const std::vector<std::optional<std::string>> relative_two(2);
  // Each of the three calls shortens a different list: the relative locations (3, 3, 2), the
  // outputs (3, 2, 3), then the specifications (2, 3, 3).
  EXPECT_THROW(collect_captured_datasets(captured_, three, relative_two), InternalError);
  EXPECT_THROW(collect_captured_datasets(captured_, two, relative_three), InternalError);
  EXPECT_THROW(collect_captured_datasets(std::span(captured_).first(2), three, relative_three),
               InternalError);
}

}  // namespace
}  // namespace quelt
