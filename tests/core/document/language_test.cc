/*
 * Checks how the header of a document is judged: its language version, its type, and the
 * diagnostic given when either is refused. Small documents are built from nodes, admitted, and
 * passed to the header check along with the highest supported minor version and the expected
 * class. The outcome is either an acceptance, read directly, or a failure that is turned into a
 * diagnostic and compared by kind, path and JSON context. The remaining tests cover the version
 * helpers on their own: parsing a minor version, listing the supported ones, and telling current
 * headers from those with a schema_version.
 */
#include "core/document/language.h"

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/document/document.h"

namespace quelt {
namespace {

// Builds a document bottom-up: every child is added before its parent.
class DocumentBuilder {
 public:
  // The adding methods return the position of the new node, which is what sequence, mapping and
  // seal expect as arguments.
  std::uint64_t text(std::string_view value) { return add(DocumentNode::text(std::string(value))); }
  std::uint64_t integer(std::string_view value) {
    return add(DocumentNode::integer(std::string(value)));
  }
  std::uint64_t null() { return add(DocumentNode::null()); }
  std::uint64_t sequence(std::vector<std::uint64_t> items) {
    return add(DocumentNode::sequence(std::move(items)));
  }
  // Text keys and their value nodes.
  std::uint64_t mapping(std::vector<std::pair<std::string_view, std::uint64_t>> entries) {
    // Key nodes are added while the entries are built, after the value nodes the caller has
    // already added and before the mapping itself. This keeps all children ahead of their parent,
    // as admission demands.
    std::vector<MappingEntry> built;
    for (const auto& [key, value] : entries) built.push_back(MappingEntry{text(key), value});
    return add(DocumentNode::mapping(std::move(built)));
  }
  // Moves the nodes out, so a builder makes one document and the tests below start a new one for
  // each. The nodes must form one whole tree under the root, since admission refuses leftovers.
  Document seal(std::uint64_t root) {
    auto document = admit_document(std::move(nodes_), root);
    EXPECT_TRUE(document.has_value());
    return std::move(document).value();
  }

 private:
  std::uint64_t add(DocumentNode node) {
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
  }
  std::vector<DocumentNode> nodes_;
};

// A root mapping of text values.
Document header(std::vector<std::pair<std::string_view, std::string_view>> fields) {
  // For {{"quelt", "1.0"}} the nodes are the text 1.0 at 0, the text quelt at 1 and the mapping
  // {1: 0} at 2, which becomes the root. With no fields the result is an empty mapping.
  DocumentBuilder b;
  std::vector<std::pair<std::string_view, std::uint64_t>> entries;
  for (const auto& [key, value] : fields) entries.emplace_back(key, b.text(value));
  return b.seal(b.mapping(std::move(entries)));
}

// Compact output has no spaces, so a context can be compared as one string, and an extra or absent
// field shows up as a difference.
std::string language_context_json(const Diagnostic& d) {
  return to_compact_json(JsonValue::object(d.context));
}

// The path is the single spec path the diagnostic must carry, with "$" standing for the document
// root. The context is its exact compact JSON.
struct ExpectedDiagnostic {
  DiagnosticKind kind;
  std::string_view path;
  std::string_view context;
};

void expect_failure(const HeaderCheck& check, const ExpectedDiagnostic& expected) {
  // Stops this helper before an accepted check reaches the conversion below, which is meant for
  // failures. The calling test itself goes on.
  ASSERT_FALSE(std::holds_alternative<HeaderAccepted>(check));
  const Diagnostic d = header_failure_diagnostic(check);
  EXPECT_EQ(d.code, expected.kind);
  EXPECT_EQ(d.spec_paths, std::vector<std::string>{std::string(expected.path)});
  EXPECT_EQ(language_context_json(d), expected.context);
}

// The accepted minor is the one the document states, not the highest supported: 1.2 read with a
// limit of 3 gives 2. The second header also shows that field order is free and that further
// fields do no harm here.
TEST(DocumentHeader, AcceptsTheExpectedClassAndAReadableVersion) {
  const HeaderCheck check =
      check_document_header(header({{"quelt", "1.0"}, {"type", "spec"}}), 0, DocumentClass::Root);
  const auto& accepted = std::get<HeaderAccepted>(check);
  EXPECT_EQ(accepted.minor, 0u);
  EXPECT_EQ(accepted.document_class, DocumentClass::Root);

  const HeaderCheck newer =
      check_document_header(header({{"type", "codelists"}, {"quelt", "1.2"}, {"codelists", "x"}}),
                            3, DocumentClass::CodelistFile);
  EXPECT_EQ(std::get<HeaderAccepted>(newer).minor, 2u);
}

// The cases run with 0 as the highest supported minor, so 1.0 is the one version listed. Several
// headers have more than one fault, or could be refused under more than one rule, and fix which
// diagnostic comes out.
TEST(DocumentHeader, Failures) {
  using K = DiagnosticKind;
  // A schema_version field is enough for refusal, even beside a valid version and type. The
  // reported version is then 0.5 whatever the field says: the case with the text 1 expects 0.5 as
  // well. By contrast, a refused quelt text such as 1.00 is repeated as written.
  const struct {
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    // A type that names another class and a word that names none, such as specs, give the same
    // kind of diagnostic. The class decides which word is expected: spec for Root, project for
    // Project.
    DocumentClass expected;
    ExpectedDiagnostic diagnostic;
  } cases[] = {
      {{{"quelt", "1.1"}, {"type", "spec"}},
       DocumentClass::Root,
       {K::HeaderLanguageVersion, "quelt", R"({"language_versions":["1.0"],"version":"1.1"})"}},
      {{{"quelt", "1.00"}, {"type", "spec"}},
       DocumentClass::Root,
       {K::HeaderLanguageVersion, "quelt", R"({"language_versions":["1.0"],"version":"1.00"})"}},
      // The version is checked before the type.
      {{{"quelt", "2.0"}, {"type", "nonsense"}},
       DocumentClass::Root,
       {K::HeaderLanguageVersion, "quelt", R"({"language_versions":["1.0"],"version":"2.0"})"}},
      {{{"schema_version", "0.5"}},
       DocumentClass::Root,
       {K::HeaderLanguageVersion, "schema_version",
        R"({"language_versions":["1.0"],"version":"0.5"})"}},
      {{{"quelt", "1.0"}, {"type", "spec"}, {"schema_version", "1"}},
       DocumentClass::Root,
       {K::HeaderLanguageVersion, "schema_version",
        R"({"language_versions":["1.0"],"version":"0.5"})"}},
      {{{"type", "spec"}},
       DocumentClass::Root,
       {K::SchemaMissingRequiredField, "quelt", R"({"class":"root_class","field":"quelt"})"}},
      {{{"quelt", "1.0"}},
       DocumentClass::FunctionDefinition,
       {K::SchemaMissingRequiredField, "type",
        R"({"class":"function_definition_class","field":"type"})"}},
      {{{"quelt", "1.0"}, {"type", "project"}},
       DocumentClass::Root,
       {K::HeaderFileType, "type", R"({"expected":"spec","type":"project"})"}},
      {{{"quelt", "1.0"}, {"type", "specs"}},
       DocumentClass::Root,
       {K::HeaderFileType, "type", R"({"expected":"spec","type":"specs"})"}},
      {{{"quelt", "1.0"}, {"type", "spec"}},
       DocumentClass::Project,
       {K::HeaderFileType, "type", R"({"expected":"project","type":"spec"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.diagnostic.context);
    expect_failure(check_document_header(header(c.fields), 0, c.expected), c.diagnostic);
  }

  // The message is checked apart from the context because its wording is filled in from the
  // context values, here the version.
  const HeaderCheck unsupported =
      check_document_header(header({{"quelt", "1.1"}, {"type", "spec"}}), 0, DocumentClass::Root);
  EXPECT_EQ(diagnostic_message(header_failure_diagnostic(unsupported)),
            "this engine does not read language version 1.1");
  // Both the given and the expected type appear in the message, so exchanging them would be
  // caught.
  const HeaderCheck wrong = check_document_header(header({{"quelt", "1.0"}, {"type", "project"}}),
                                                  0, DocumentClass::Root);
  EXPECT_EQ(diagnostic_message(header_failure_diagnostic(wrong)),
            "a project file is given where a spec file is expected");

  // With no supported minor no version is read, and none is listed.
  expect_failure(
      check_document_header(header({{"quelt", "1.0"}, {"type", "spec"}}), std::nullopt,
                            DocumentClass::Root),
      {K::HeaderLanguageVersion, "quelt", R"({"language_versions":[],"version":"1.0"})"});
}

// A root that cannot be a header is reported at "$" with the expected class, while a header value
// of the wrong kind is reported at its own field.
TEST(DocumentHeader, RootsAndHeaderValuesOfTheWrongKind) {
  using K = DiagnosticKind;
  {
    DocumentBuilder b;
    expect_failure(
        check_document_header(b.seal(b.null()), 0, DocumentClass::Root),
        {K::SchemaInvalidFieldType, "$", R"({"actual":"null","expected":"root_class"})"});
  }
  {
    // An empty mapping is refused as a root of the wrong kind, not as a header that lacks its
    // quelt field.
    DocumentBuilder b;
    expect_failure(
        check_document_header(b.seal(b.mapping({})), 0, DocumentClass::Project),
        {K::SchemaInvalidFieldType, "$", R"({"actual":"mapping","expected":"project_class"})"});
  }
  {
    DocumentBuilder b;
    expect_failure(
        check_document_header(b.seal(b.sequence({b.text("a")})), 0, DocumentClass::Root),
        {K::SchemaInvalidFieldType, "$", R"({"actual":"sequence","expected":"root_class"})"});
  }
  {
    DocumentBuilder b;
    // The values are added first, at 0 and 1, then the keys at 2 and 3 and the mapping at 4. The
    // version must be text: an integer 1 is refused for its kind before its content matters.
    const auto root = b.mapping({{"quelt", b.integer("1")}, {"type", b.text("spec")}});
    expect_failure(
        check_document_header(b.seal(root), 0, DocumentClass::Root),
        {K::SchemaInvalidFieldType, "quelt", R"({"actual":"int","expected":"language_version"})"});
  }
  {
    DocumentBuilder b;
    // The version is valid here, because a bad one would be reported first and hide the type.
    const auto root = b.mapping({{"quelt", b.text("1.0")}, {"type", b.sequence({})}});
    expect_failure(
        check_document_header(b.seal(root), 0, DocumentClass::Root),
        {K::SchemaInvalidFieldType, "type", R"({"actual":"sequence","expected":"str"})"});
  }
}

TEST(LanguageVersion, MinorVersionTexts) {
  // An empty minor means the text is refused. The number must fit 32 bits, so 4294967295 is read
  // and 4294967296 is not, and leading zeros, signs and surrounding spaces are refused.
  const struct {
    std::string_view text;
    std::optional<std::uint32_t> minor;
  } cases[] = {
      {"1.0", 0},           {"1.7", 7},   {"1.4294967295", 4294967295u},
      {"1.", {}},           {"1.00", {}}, {"1.01", {}},
      {"1.x", {}},          {"2.0", {}},  {"1.-1", {}},
      {"1.4294967296", {}}, {"", {}},     {"1", {}},
      {" 1.0", {}},         {"1.0 ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_language_minor_version(c.text), c.minor) << c.text;

  // The argument is the highest minor and is included, so 2 gives three texts. No supported minor
  // gives an empty list, unlike 0, which gives one.
  EXPECT_EQ(collect_language_version_texts(0), std::vector<std::string>{"1.0"});
  EXPECT_EQ(collect_language_version_texts(2), (std::vector<std::string>{"1.0", "1.1", "1.2"}));
  EXPECT_TRUE(collect_language_version_texts(std::nullopt).empty());

  // The argument is the highest supported minor and affects the list alone; the version shown
  // stays 0.5.
  const Diagnostic legacy = schema_version_diagnostic(1);
  EXPECT_EQ(legacy.code, DiagnosticKind::HeaderLanguageVersion);
  EXPECT_EQ(legacy.spec_paths, std::vector<std::string>{"schema_version"});
  EXPECT_EQ(language_context_json(legacy),
            R"({"language_versions":["1.0","1.1"],"version":"0.5"})");
  EXPECT_EQ(diagnostic_message(legacy), "this engine does not read language version 0.5");
}

// Both halves of the condition matter: the quelt field must be there and schema_version must not.
// A header with neither is not a declaration.
TEST(LanguageVersion, DeclaresLanguageWithoutSchemaVersion) {
  EXPECT_TRUE(declares_language_without_schema_version(header({{"quelt", "1.0"}})));
  EXPECT_FALSE(declares_language_without_schema_version(
      header({{"quelt", "1.0"}, {"schema_version", "0.5"}})));
  EXPECT_FALSE(declares_language_without_schema_version(header({{"type", "spec"}})));
  DocumentBuilder b;
  EXPECT_FALSE(declares_language_without_schema_version(b.seal(b.mapping({}))));
}

}  // namespace
}  // namespace quelt
