/*
 * Checks how a single document is read: its YAML is decoded, its header is checked against the
 * expected class and the engine's language version, and the layer set of that class is attached.
 * Refusals take three shapes: a YAML failure, a rejected document with findings, and, from
 * read_document_of_class, a header refusal kept as a typed value. The tests compare findings as
 * rendered lines, so the wording, the path and the order of context keys all count. Layer sets are
 * compared by pointer with the table the reader was given.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "adapters/document_reading/read_document.h"
#include "adapters/document_reading/rejected_document.h"
#include "support/document_reading.h"

namespace quelt {
namespace {

using testing::available_layer_sets;
using testing::rejected_findings;

// The number is the minor part of the language version, so 0 stands for an engine that reads "1.0"
// and nothing later.
constexpr LanguageVersion kEngine{0};

// One refused header: the text, the class it is read as, and the rendered findings, one in every
// case below.
struct HeaderCase {
  const char* text;
  DocumentClass expected;
  std::vector<std::string> findings;
};

// Each text has a header fault and must give exactly one finding, even where more is wrong. The
// cases also fix the order of the checks: the root's shape first, then schema_version, then quelt,
// then type. For example, "1.00" without a type reports only the version, and schema_version is
// reported although the quelt and type after it are in order.
TEST(ReadDocument, HeaderFailuresBecomeTheDocumentsOneFinding) {
  // The list of readable versions is the same in every version finding because the engine is fixed
  // at 0. A refused version is quoted as written. "1.00", "1.01" and "1.+1" must not be taken as
  // numbers, and 4294967296 is 2 to the power 32, which would wrap to 0 in 32 bits and pass as
  // "1.0".
  const std::string versions = R"("language_versions":["1.0"])";
  const auto unsupported = [&](const char* version) {
    return "HeaderLanguageVersion at quelt {" + versions + ",\"version\":\"" + version + "\"}";
  };
  const HeaderCase cases[] = {
      {"- quelt\n",
       DocumentClass::Project,
       {R"(SchemaInvalidFieldType at $ {"actual":"sequence","expected":"project_class"})"}},
      {"{}\n",
       DocumentClass::FunctionDefinition,
       {R"(SchemaInvalidFieldType at $ {"actual":"mapping","expected":"function_definition_class"})"}},
      {"[]\n",
       DocumentClass::Root,
       {R"(SchemaInvalidFieldType at $ {"actual":"sequence","expected":"root_class"})"}},
      {"quelt: \"1.0\"\ntype: function\n",
       DocumentClass::Root,
       {R"(HeaderFileType at type {"expected":"spec","type":"function"})"}},
      {"3\n",
       DocumentClass::CodelistFile,
       {R"(SchemaInvalidFieldType at $ {"actual":"int","expected":"codelist_file_class"})"}},
      {"schema_version: 1\nquelt: \"1.0\"\ntype: project\n",
       DocumentClass::Project,
       {"HeaderLanguageVersion at schema_version {" + versions + R"(,"version":"0.5"})"}},
      {"type: project\n",
       DocumentClass::Project,
       {R"(SchemaMissingRequiredField at quelt {"class":"project_class","field":"quelt"})"}},
      {"quelt: 1.0\ntype: project\n",
       DocumentClass::Project,
       {R"(SchemaInvalidFieldType at quelt {"actual":"float","expected":"language_version"})"}},
      {"quelt: \"1.00\"\n", DocumentClass::Project, {unsupported("1.00")}},
      {"quelt: \"1.01\"\n", DocumentClass::Project, {unsupported("1.01")}},
      {"quelt: \"1.\"\n", DocumentClass::Project, {unsupported("1.")}},
      {"quelt: \"1.x\"\n", DocumentClass::Project, {unsupported("1.x")}},
      {"quelt: \"1.+1\"\n", DocumentClass::Project, {unsupported("1.+1")}},
      {"quelt: \"2.0\"\n", DocumentClass::Project, {unsupported("2.0")}},
      {"quelt: \"1.4294967296\"\n", DocumentClass::Project, {unsupported("1.4294967296")}},
      {"quelt: \"1.1\"\ntype: project\n", DocumentClass::Project, {unsupported("1.1")}},
      {"quelt: \"1.0\"\n",
       DocumentClass::Project,
       {R"(SchemaMissingRequiredField at type {"class":"project_class","field":"type"})"}},
      {"quelt: \"1.0\"\ntype: [project]\n",
       DocumentClass::Project,
       {R"(SchemaInvalidFieldType at type {"actual":"sequence","expected":"str"})"}},
      {"quelt: \"1.0\"\ntype: codelist\n",
       DocumentClass::CodelistFile,
       {R"(HeaderFileType at type {"expected":"codelists","type":"codelist"})"}},
      {"quelt: \"1.0\"\ntype: project\n",
       DocumentClass::FunctionDefinition,
       {R"(HeaderFileType at type {"expected":"function","type":"project"})"}},
  };
  // A failed ASSERT ends the whole test, so cases after it do not run; the trace names the text
  // that was being read.
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_document(DocumentSource{"doc.yaml", c.text}, c.expected, kEngine,
                              available_layer_sets());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(rejected_findings(read.error()), c.findings);
    // The rejected document is held through a pointer inside the error, so this reference is good
    // as long as read is.
    const auto& rejected = *std::get<DocumentReadError::Rejected>(read.error().reason).document;
    EXPECT_EQ(rejected.source.name, "doc.yaml");
    EXPECT_EQ(rejected.source.text, c.text);
    // The class value is the index into the layer sets. The set is attached even though the header
    // was refused, and it may be null on both sides where that set is not shipped.
    EXPECT_EQ(rejected.layers, available_layer_sets()[static_cast<std::size_t>(c.expected)]);
    // A plain read does not mark the document as an entry, so its findings get no extra context.
    // The last test in the file sets the mark.
    EXPECT_FALSE(rejected.entry_context);
    EXPECT_TRUE(rejected_findings_context(rejected).empty());
  }
}

// The accepted document keeps its source text, its parsed header and the engine version side by
// side. The header keys stay in the tree: the three entries are quelt, type and name.
TEST(ReadDocument, AcceptedHeaderAttachesTheLayerSetOfItsClass) {
  const std::string text = "quelt: \"1.0\"\ntype: function\nname: bmi\n";
  auto read = read_document(DocumentSource{"bmi.yaml", text}, DocumentClass::FunctionDefinition,
                            kEngine, available_layer_sets());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->source.name, "bmi.yaml");
  EXPECT_EQ(read->source.text, text);
  EXPECT_EQ(read->header, (Header{LanguageVersion{0}, DocumentClass::FunctionDefinition}));
  EXPECT_EQ(read->engine_version, kEngine);
  // Slot 3 is the one for function definitions, written as a number here so that a change in the
  // order of the classes shows up.
  EXPECT_EQ(read->layers, available_layer_sets()[3]);
  EXPECT_EQ(read->document.document.root_node().entries().size(), 3u);
  // There is one position per node, so a node's index also finds its place in the text.
  EXPECT_EQ(read->document.positions.size(), read->document.document.nodes().size());
}

// A newer engine reads the versions up to its own.
TEST(ReadDocument, EngineVersionBoundsTheReadVersions) {
  // The bound is inclusive: engine 2 reads "1.2" itself. Header and engine version are equal here
  // but are stored separately, since an older document may be read by a newer engine.
  auto read = read_document(DocumentSource{"p.yaml", "quelt: \"1.2\"\ntype: project\n"},
                            DocumentClass::Project, LanguageVersion{2}, available_layer_sets());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->header.version, LanguageVersion{2});
  EXPECT_EQ(read->engine_version, LanguageVersion{2});

  // One minor version past the engine is refused, and the finding lists everything from "1.0" up
  // to the engine's own version, three entries for engine 2.
  auto refused = read_document(DocumentSource{"p.yaml", "quelt: \"1.3\"\ntype: project\n"},
                               DocumentClass::Project, LanguageVersion{2}, available_layer_sets());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      rejected_findings(refused.error()),
      std::vector<std::string>{
          R"(HeaderLanguageVersion at quelt {"language_versions":["1.0","1.1","1.2"],"version":"1.3"})"});
}

// The sequence is never closed, so there is no document tree to attach findings to. The error is
// therefore the Yaml alternative, with the source name and the decoder's failure, and not a
// rejected document.
TEST(ReadDocument, YamlFailureNamesOnlyTheSource) {
  auto read = read_document(DocumentSource{"broken.yaml", "quelt: [\n"}, DocumentClass::Project,
                            kEngine, available_layer_sets());
  ASSERT_FALSE(read.has_value());
  const auto* yaml = std::get_if<DocumentReadError::Yaml>(&read.error().reason);
  ASSERT_NE(yaml, nullptr);
  EXPECT_EQ(yaml->source_name, "broken.yaml");
  EXPECT_TRUE(std::holds_alternative<YamlDecodeFailure::Syntax>(yaml->failure.reason));
}

// Member files: refusals that are not yet diagnostics come back undigested;
// the root, missing and ill-typed keys are findings as before.
TEST(ReadDocumentOfClass, HeaderRefusalsComeBackUndigested) {
  // Held once by reference and used for all four reads below, which differ only in text and
  // expected class.
  const ShippedLayerSets& sets = available_layer_sets();
  auto wrong_type =
      read_document_of_class(DocumentSource{"p.yaml", "quelt: \"1.0\"\ntype: project\n"},
                             DocumentClass::FunctionDefinition, 0, sets);
  ASSERT_FALSE(wrong_type.has_value());
  // The same fault through read_document would be a HeaderFileType finding. Here the caller gets
  // the expected class and the type as written, and can word its own diagnostic.
  const auto* refused = std::get_if<DocumentReadError::HeaderRefused>(&wrong_type.error().reason);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->refusal->source.name, "p.yaml");
  const auto* wrong = std::get_if<WrongType>(&refused->refusal->failure);
  ASSERT_NE(wrong, nullptr);
  EXPECT_EQ(wrong->expected, DocumentClass::FunctionDefinition);
  EXPECT_EQ(wrong->type, "project");

  // The old key wins over the valid quelt beside it, and over the missing type.
  auto legacy =
      read_document_of_class(DocumentSource{"c.yaml", "schema_version: 1\nquelt: \"1.0\"\n"},
                             DocumentClass::CodelistFile, 0, sets);
  ASSERT_FALSE(legacy.has_value());
  const auto* legacy_refusal =
      std::get_if<DocumentReadError::HeaderRefused>(&legacy.error().reason);
  ASSERT_NE(legacy_refusal, nullptr);
  EXPECT_TRUE(std::holds_alternative<LegacySchemaVersion>(legacy_refusal->refusal->failure));

  auto unsupported =
      read_document_of_class(DocumentSource{"c.yaml", "quelt: \"1.1\"\ntype: codelists\n"},
                             DocumentClass::CodelistFile, 0, sets);
  ASSERT_FALSE(unsupported.has_value());
  const auto* version = std::get_if<DocumentReadError::HeaderRefused>(&unsupported.error().reason);
  ASSERT_NE(version, nullptr);
  const auto* failure = std::get_if<UnsupportedVersion>(&version->refusal->failure);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->version, "1.1");
  // With 0 passed as the version argument, "1.0" is the only one offered.
  EXPECT_EQ(failure->language_versions, std::vector<std::string>{"1.0"});

  // A missing quelt key does come back as a finished finding, so a caller has to handle both the
  // Rejected and the HeaderRefused alternative.
  auto missing = read_document_of_class(DocumentSource{"c.yaml", "type: codelists\n"},
                                        DocumentClass::CodelistFile, 0, sets);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(
      rejected_findings(missing.error()),
      std::vector<std::string>{
          R"(SchemaMissingRequiredField at quelt {"class":"codelist_file_class","field":"quelt"})"});
}

// The mark changes only the context given with the findings: none while it is off, and the same
// file name under source and entry when it is on. The document needs no real content for this, so
// a single null node as root and an empty list of findings will do.
TEST(RejectedDocument, EntryContextNamesTheSourceTwice) {
  auto error =
      rejected_document_error(available_layer_sets()[1], DocumentSource{"project.yaml", "{}"},
                              Document(*admit_document({DocumentNode::null()}, 0)), {});
  auto& rejected = *std::get<DocumentReadError::Rejected>(error.reason).document;
  EXPECT_TRUE(rejected_findings_context(rejected).empty());
  rejected.entry_context = true;
  EXPECT_EQ(rejected_findings_context(rejected),
            (std::vector<NamedText>{{"source", "project.yaml"}, {"entry", "project.yaml"}}));
}

}  // namespace
}  // namespace quelt
