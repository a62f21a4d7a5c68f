/*
 * Table-driven tests for two functions: one tells whether a single YAML document sets a flag, the
 * other gathers domain names over a list of documents. Both tables hold YAML text that is parsed
 * inside the loop, and SCOPED_TRACE puts the row's description into a failure message.
 */
#include "core/submission_inventory/submission_inventory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/yaml_document.h"

namespace quelt {
namespace {

TEST(SubmissionInventory, DeclaredWhereAColumnOrAnEntrySetsTheFlag) {
  const struct {
    const char* what;
    const char* yaml;
    // True needs one YAML boolean true, on a column's submission or on a value_level entry beneath
    // it; the quoted "true", 1 and null rows all expect false.
    bool declares;
  } cases[] = {
      {"a column's submission", R"(
columns:
  - {name: A}
  - {name: RDOMAIN, submission: {inventory_vocabulary: true}}
)",
       true},
      {"false on every column and entry", R"(
columns:
  - name: RDOMAIN
    submission:
      inventory_vocabulary: false
      value_level:
        - {id: E1, where: {PARAMCD: [X]}, inventory_vocabulary: false}
)",
       false},
      {"only on a value-level entry", R"(
columns:
  - name: RDOMAIN
    submission:
      inventory_vocabulary: false
      value_level:
        - {id: E1, where: {PARAMCD: [X]}}
        - {id: E2, where: {PARAMCD: [Y]}, inventory_vocabulary: true}
)",
       true},
      {"true written as a text, an integer or null", R"(
columns:
  - {name: A, submission: {inventory_vocabulary: "true"}}
  - {name: B, submission: {inventory_vocabulary: 1}}
  - {name: C, submission: {inventory_vocabulary: null}}
)",
       false},
      {"no columns sequence", "{domain: AE}", false},
      {"columns as a mapping", "{columns: {RDOMAIN: {submission: {inventory_vocabulary: true}}}}",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::YamlDocument yaml(c.yaml);
    EXPECT_EQ(declares_inventory_vocabulary(yaml.document()), c.declares);
  }
}

TEST(SubmissionInventory, CollectsDomainsOrIsVoidedByOneDocument) {
  const struct {
    const char* what;
    std::vector<const char*> documents;
    // nullopt and an empty vector are different results: {domain: AE} with {domain: 5} loses even
    // the valid AE and gives nullopt, while an empty document list gives an engaged, empty vector.
    std::optional<std::vector<std::string>> inventory;
  } cases[] = {
      {"a repeated domain", {"{domain: AE}", "{domain: AE}"}, std::vector<std::string>{"AE"}},
      {"byte order", {"{domain: DM}", "{domain: AE}", "{domain: SUPPAE}"},
       std::vector<std::string>{"AE", "DM", "SUPPAE"}},
      {"an integer domain", {"{domain: AE}", "{domain: 5}"}, std::nullopt},
      {"no domain key", {"{domain: AE}", "{type: spec}"}, std::nullopt},
      {"a sequence root", {"[AE]"}, std::nullopt},
      {"an empty mapping", {"{}"}, std::nullopt},
      {"no documents", {}, std::vector<std::string>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<testing::YamlDocument> yamls;
    yamls.reserve(c.documents.size());
    for (const char* text : c.documents) yamls.emplace_back(text);
    std::vector<const Document*> documents;
    // Pointers are taken only after yamls is filled, because growth of the vector could move its
    // elements; yamls must also outlive documents, which owns nothing.
    for (const auto& yaml : yamls) documents.push_back(&yaml.document());
    EXPECT_EQ(collect_submission_inventory(documents), c.inventory);
  }
}

}  // namespace
}  // namespace quelt
