// The submission sections of the repository's specification fixtures, as
// composition hands them over: validated, normalised and with their column
// copies expanded. Fixtures the schema refuses (most leave out column types,
// for the front end's own tests) never reach the decoder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/document_reading/read_document.h"
#include "core/copy_expansion/column_copies.h"
#include "core/copy_expansion/copy_context.h"
#include "core/specification_submission_document/submission_document.h"
#include "support/document_reading.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

// Reads the whole file in one go. A file that cannot be opened gives an empty text, which the
// marker search in the fixture test then skips.
std::string fixture_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The normalised specification, or none when the schema refuses it (those
// documents never reach the decoder).
std::optional<Document> validated_specification(const std::string& text) {
  // Reading and validation can each refuse the text, and both refusals become an empty result, so
  // the caller cannot tell them apart.
  auto read = read_document_of_class(DocumentSource{"fixture.yaml", text}, DocumentClass::Root, 0,
                                     testing::available_layer_sets());
  if (!read) return std::nullopt;
  auto validated = validate_read_document(std::move(*read));
  if (!validated) return std::nullopt;
  return std::move(validated->normalised);
}

// Builds the identity mapping: entry n refers to node n, with one entry for each node. A document
// of three nodes gives 0, 1, 2.
std::vector<ChainNodeOrigin> self_origins(const Document& document) {
  std::vector<ChainNodeOrigin> origins;
  for (std::uint64_t node = 0; node < document.nodes().size(); ++node) {
    origins.emplace_back(ReferredNode{node});
  }
  return origins;
}

// The document with its copies replaced by the definitions made from a
// producer that outputs every listed column as text.
std::optional<Document> with_copies_expanded(const Document& document) {
  // The chain holds just this document, which is why index 0 is used for its entries and for the
  // expansion below.
  const Document* chain[] = {&document};
  const std::optional<CopyContext> context = gather_copy_context(chain);
  // Without a copy context the document is returned as it is. An empty result is kept for an
  // expansion or splice that failed, so the caller can treat it as an error.
  if (!context) return document;
  ProducerOutputs producers;
  for (const CopyEntry& entry : context->entries[0]) {
    // Looked up by dataset, so several copy entries that name the same dataset add their columns
    // to one producer.
    ProducerOutput& producer = producers[entry.dataset];
    producer.dataset = entry.dataset;
    for (const CopyListedName& listed : entry.columns) {
      producer.columns.push_back(ProducerColumn{listed.name, "Copied " + listed.name, "text", "8",
                                                std::nullopt, std::nullopt, std::nullopt,
                                                ColumnType::Str});
    }
  }
  const auto expanded = expand_column_copies(*context, 0, document, producers);
  if (!expanded) return std::nullopt;
  // The expansion is a document of its own with its own node numbers, so each side is passed with
  // its own origins.
  const auto spliced = splice_copied_columns(
      OriginatedDocument{document, self_origins(document)},
      OriginatedDocument{expanded->document, self_origins(expanded->document)},
      copy_splices(context->entries[0]), expanded->listed_names);
  if (!spliced) return std::nullopt;
  return spliced->document;
}

// True only for a refusal that carries findings; a column limit or a root that is not a mapping
// gives false.
bool has_findings(const Document& document) {
  const auto decoded = decode_specification_submission(document, document.root());
  return !decoded && std::holds_alternative<submission_decode_failure::Findings>(decoded.error());
}

TEST(SubmissionFixtures, EverySpecificationWithSubmissionSectionsDecodes) {
  std::size_t decoded = 0;
  for (const auto& file :
       std::filesystem::recursive_directory_iterator(std::string(QUELT_FIXTURES))) {
    if (!file.is_regular_file() || file.path().extension() != ".yaml") continue;
    const std::string text = fixture_text(file.path());
    // A cheap search of the raw text picks the candidates before the costlier reading and
    // validation.
    if (text.find("type: spec") == std::string::npos ||
        text.find("submission:") == std::string::npos) {
      continue;
    }
    const std::optional<Document> document = validated_specification(text);
    if (!document) continue;
    SCOPED_TRACE(file.path().string());
    const std::optional<Document> composed = with_copies_expanded(*document);
    // From here on a failure counts against the fixture. Schema refusals were skipped above, but a
    // document that passed the schema has to expand and decode.
    ASSERT_TRUE(composed);
    const auto result = decode_specification_submission(*composed, composed->root());
    ASSERT_TRUE(result.has_value());
    ++decoded;
  }
  // Guards against an empty pass: if the filters skipped each fixture, the loop would check
  // nothing and the test would still succeed.
  EXPECT_GE(decoded, 1U);
}

TEST(SubmissionFixtures, ACopyingSpecificationDecodesOnlyOnceExpanded) {
  const testing::YamlDocument yaml(R"(
quelt: "1.0"
type: spec
model: SDTM
domain: AE
input: {dm: {path: dm.csv, schema: dm.yaml}}
output: {path: ae.csv, columns: [USUBJID, AGE]}
columns:
  - {name: USUBJID, type: str, submission: {origins: [{type: Collected, source: Investigator}]}}
  - copy: {dataset: dm, columns: [AGE], submission: {core: Perm}}
)");
  // The second list entry is a copy, a key the decoder does not know on a column, so the document
  // is refused before expansion.
  EXPECT_TRUE(has_findings(yaml.document()));
  const std::optional<Document> composed = with_copies_expanded(yaml.document());
  ASSERT_TRUE(composed);
  const auto decoded = decode_specification_submission(*composed, composed->root());
  ASSERT_TRUE(decoded.has_value());
  // The copy lists one column, so it is replaced by one entry, after USUBJID.
  ASSERT_EQ(decoded->columns->entries.size(), 2U);
  const SubmissionColumnEntry& age = decoded->columns->entries[1];
  EXPECT_EQ(age.name.value, "AGE");
  ASSERT_TRUE(age.submission);
  ASSERT_EQ(age.submission->origins.size(), 1U);
  // The document gives AGE no origin of its own; Predecessor is put there by the expansion.
  EXPECT_EQ(age.submission->origins[0].type.value, OriginType::Predecessor);
}

}  // namespace
}  // namespace quelt
