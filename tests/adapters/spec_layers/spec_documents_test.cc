// Small specification documents read against the loaded layer set: the
// shapes the layers admit, and one refused shape per rule that matters.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "document_shape.h"
#include "spec_layer_set.h"

namespace quelt {
namespace {

// Text that does not decode gives an empty optional, so a test can tell a broken document from one
// whose shape is refused.
std::optional<Document> decode(const std::string& text) {
  auto decoded = decode_yaml_document(text);
  if (!decoded) return std::nullopt;
  return std::move(decoded->document);
}

std::string fixture_text(const std::string& name) {
  std::ifstream in(std::string(QUELT_FIXTURES) + "/spec_layers/" + name, std::ios::binary);
  // A file that cannot be opened is recorded as a failure by name, and the function still returns,
  // with empty text. ASSERT_TRUE is not possible here, since it needs a function returning void.
  EXPECT_TRUE(in.good()) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SpecDocuments, WrittenSpecificationsHaveTheDeclaredShape) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  for (const std::string name :
       {"minimal_spec.yaml", "lookups_spec.yaml", "operations_spec.yaml"}) {
    const std::optional<Document> document = decode(fixture_text(name));
    ASSERT_TRUE(document.has_value()) << name;
    // Comparing with nullopt instead of testing for a value makes a failure print the mismatch
    // itself.
    EXPECT_EQ(testing::shape_mismatch(bundle, *document), std::nullopt) << name;
  }
}

// The head every refused document shares; each case adds its columns and
// whatever else it needs.
constexpr std::string_view kHead =
    "quelt: \"1.0\"\n"
    "type: spec\n"
    "domain: X\n"
    "keys: [A]\n"
    "input: {x: x.csv}\n"
    "output: {path: o.csv, columns: [A]}\n";

// The walk stops at its first mismatch, so each document should carry one flaw and otherwise fit;
// an earlier flaw would hide the one the case is about.
TEST(SpecDocuments, ShapesTheLayersRefuse) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  struct Case {
    std::string rest;      // appended to the head
    // Only a part is compared, because the reported text may join the reasons of several
    // alternatives with " | ".
    std::string mismatch;  // a part of the reported mismatch
  };
  // In the first case nothing is appended: the head's six fields fit, and the check for required
  // fields then answers "$: missing columns".
  const std::vector<Case> cases = {
      {"", "$: missing columns"},
      {"columns: [{name: A}]", "$.columns[0]: missing type"},
      {"columns: [{name: A, type: str, derivation: {str_reverse: {source: B}}}]",
       "str_reverse is no expressions entry"},
      {"columns: [{name: A, type: str, derivation: {impute: {source: B, day: first}}}]",
       "$.columns[0].derivation.impute: missing type"},
      {"columns: [{name: A, type: str, derivation: {impute: {type: date, source: B, day: mid}}}]",
       "mid is not a permitted value"},
      {"columns: [{name: A, type: str, derivation: {greatest: {sources: [B., C]}}}]",
       "B. does not match"},
      {"columns: [{name: A, type: str, derivation: {function: {name: f, args: {x: [1]}}}}]",
       "args.<value>: not a"},
      {"columns: [{name: A, type: str, derivation: {odm: \"odm\"}}]", "odm does not match"},
      {"columns: [{name: A, type: str, derivation: {diff: {type: date, start: B, end: C, "
       "unit: fortnight}}}]",
       "fortnight is not a permitted value"},
      {"columns: [{name: A, type: str, verifications: [unique_value]}]",
       "unique_value is not a permitted value"},
      {"columns: [{name: A, type: str, verifications: [{max_length: {}}]}]",
       "max_length: missing max"},
      {"columns: [{name: A, type: str}]\nverifications: [{unique: {severity: warning}}]",
       "unique: missing columns"},
      {"columns: [{name: A, type: str, submission: {value_level: [{id: V, where: {B: {comparator: "
       "EQ, values: [x]}}}]}}]",
       "EQ is not a permitted value"},
      {"columns: [{name: A, type: str}]\nsubmission: {label: L, class: EVENTS, structure: S}",
       "$.submission: missing repeating"},
      {"columns: [{name: A, type: str}]\nintermediates: [{id: a.b, dataset: x}]",
       "a.b does not match"},
      {"columns: [{copy: {dataset: x}}]", "copy: missing columns"},
  };
  for (const Case& c : cases) {
    // The head ends with a line break, so the appended text starts a new top-level key. Cases with
    // a second section begin it after their own "\n" for the same reason.
    const std::optional<Document> document = decode(std::string(kHead) + c.rest + "\n");
    ASSERT_TRUE(document.has_value()) << c.rest;
    const std::optional<std::string> mismatch = testing::shape_mismatch(bundle, *document);
    // Must stop the test when the document was accepted, since the next line dereferences the
    // mismatch.
    ASSERT_TRUE(mismatch.has_value()) << c.rest;
    EXPECT_NE(mismatch->find(c.mismatch), std::string::npos) << *mismatch;
  }
}

}  // namespace
}  // namespace quelt
