/*
 * Feeds small YAML documents through reading and then validation, and compares the outcome with
 * text written out by hand. read_and_validate is the path into the code under test; normalised,
 * findings_of and expect_admitted are built on it and differ in the outcome they look for. The
 * first two record a wrong outcome as a non-fatal failure and return an empty value, so the
 * calling test carries on to its own comparison. The tests keep no state of their own between
 * them: each one reads its documents afresh.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "adapters/document_reading/read_document.h"
#include "core/schema/render_literal.h"
#include "support/document_reading.h"

namespace quelt {
namespace {

using testing::available_layer_sets;
using testing::rejected_findings;

// Both stages answer through one result type, so a caller sees a refusal the same way whether the
// text could not be read or was read and then failed validation.
std::expected<ValidatedDocument, DocumentReadError> read_and_validate(std::string_view text,
                                                                      DocumentClass expected) {
  // The text is copied into the source, so the document does not depend on the caller's view
  // staying alive. The file name is fixed because these tests look at the content.
  auto read = read_document(DocumentSource{"doc.yaml", std::string(text)}, expected,
                            LanguageVersion{0}, available_layer_sets());
  // Without this return the next line would dereference a result that holds an error, which is
  // undefined.
  if (!read) return std::unexpected(std::move(read).error());
  // The read document is handed over whole; nothing here uses it afterwards.
  return validate_read_document(std::move(*read));
}

// The normalised document as a literal; a document that does not validate
// fails the calling test with its findings.
std::string normalised(std::string_view text, DocumentClass expected) {
  auto validated = read_and_validate(text, expected);
  // ADD_FAILURE is used because the fatal ASSERT macros return without a value and so do not
  // compile in a function that returns a string. Each finding becomes a failure of its own, which
  // shows why the document was refused.
  if (!validated) {
    ADD_FAILURE() << "rejected";
    for (const std::string& finding : rejected_findings(validated.error())) {
      ADD_FAILURE() << finding;
    }
    // The empty string differs from every literal the tests expect, so the caller's comparison
    // fails as well.
    return {};
  }
  // Filling in defaults must leave the source text exactly as it was given.
  EXPECT_EQ(validated->source.text, text);
  // Rendering starts at the root with depth 0. When it yields nothing, the marker below takes its
  // place, so the comparison shows a readable mismatch instead of dereferencing an empty result.
  auto literal = render_literal(validated->normalised, validated->normalised.root(), 0);
  return literal ? *literal : "<too deep>";
}

// The mirror image of normalised: here acceptance is the unexpected outcome, and a read failure
// counts as a rejection just as a validation failure does.
std::vector<std::string> findings_of(std::string_view text, DocumentClass expected) {
  auto validated = read_and_validate(text, expected);
  if (validated) {
    ADD_FAILURE() << "validated";
    // An empty list would equal a case that expects no findings, so it is the failure recorded
    // above that reveals a document accepted by mistake.
    return {};
  }
  return rejected_findings(validated.error());
}

// Defaults go only where the text is silent. The weight parameter states neither flag and gains
// required true and accepts_missing false, while height keeps its own required false and default
// 1.7 and gains only accepts_missing. No default is made up for weight.
TEST(ValidateReadDocument, FunctionFileFillsItsDefaults) {
  constexpr std::string_view kFunction = R"(quelt: "1.0"
type: function
name: bmi
description: Body mass index from weight and height.
params:
  - {name: weight, type: float}
  - {name: height, type: float, required: false, default: 1.7}
returns: float
implementations: {r: "projectbmi::bmi", python: projectbmi.bmi}
tests:
  - id: normal-1
    covers: [normal, "default:height"]
    args: {weight: 70.0}
    result: 24.2
)";
  // The comparison covers field order too: may_return_missing and comparison_decimals, absent from
  // the text, are expected between returns and implementations and not at the end.
  EXPECT_EQ(normalised(kFunction, DocumentClass::FunctionDefinition),
            R"({"quelt": "1.0", "type": "function", "name": "bmi", )"
            R"("description": "Body mass index from weight and height.", )"
            R"("params": [{"name": "weight", "type": "float", "required": true, )"
            R"("accepts_missing": false}, {"name": "height", "type": "float", "required": false, )"
            R"("default": 1.7, "accepts_missing": false}], "returns": "float", )"
            R"("may_return_missing": false, "comparison_decimals": 4, )"
            R"("implementations": {"r": "projectbmi::bmi", "python": "projectbmi.bmi"}, )"
            R"("tests": [{"id": "normal-1", "covers": ["normal", "default:height"], )"
            R"("args": {"weight": 70.0}, "result": 24.2}]})");
}

TEST(ValidateReadDocument, ProjectFileNeedsOnlyItsHeader) {
  // Sections that are left out stay out: no empty sdtm or environments entry appears.
  EXPECT_EQ(normalised("quelt: \"1.0\"\ntype: project\n", DocumentClass::Project),
            R"({"quelt": "1.0", "type": "project"})");
  // A section that is present gets its inner defaults, here context and xml_lang under sdtm. The
  // text puts sdtm before environments but the result has them the other way round, so the output
  // does not follow the order of writing.
  EXPECT_EQ(normalised("quelt: \"1.0\"\ntype: project\nsdtm: {specs: [dm.yaml]}\n"
                       "environments: {r: {lock: renv.lock}}\n",
                       DocumentClass::Project),
            R"({"quelt": "1.0", "type": "project", "environments": {"r": {"lock": "renv.lock"}}, )"
            R"("sdtm": {"specs": ["dm.yaml"], "context": "Submission", "xml_lang": "en"}})");
}

// Defaults reach down through nested lists: the codelist gains data_type and extensible, item M
// gains extended false, and item F keeps the true it states.
TEST(ValidateReadDocument, CodelistsFileFillsItsDefaults) {
  constexpr std::string_view kCodelists = R"(quelt: "1.0"
type: codelists
standard: {name: CDISC/NCI, publishing_set: SDTM, version: "2024-03-29"}
codelists:
  - id: SEX
    name: Sex
    items:
      - {value: M, decode: Male}
      - {value: F, decode: Female, extended: true}
)";
  EXPECT_EQ(
      normalised(kCodelists, DocumentClass::CodelistFile),
      R"({"quelt": "1.0", "type": "codelists", )"
      R"("standard": {"name": "CDISC/NCI", "publishing_set": "SDTM", "version": "2024-03-29"}, )"
      R"("codelists": [{"id": "SEX", "name": "Sex", "data_type": "text", "extensible": false, )"
      R"("items": [{"value": "M", "decode": "Male", "extended": false}, )"
      R"({"value": "F", "decode": "Female", "extended": true}]}]})");
}

TEST(ValidateReadDocument, ValidDocumentKeepsTheTreeAsRead) {
  auto validated = read_and_validate("quelt: \"1.0\"\ntype: project\nsend: {specs: [a.yaml]}\n",
                                     DocumentClass::Project);
  // The checks below dereference the result, so the test has to stop here if validation failed.
  ASSERT_TRUE(validated.has_value());
  // Still the three entries written in the text: defaults are not added to the tree that was read.
  EXPECT_EQ(validated->document.document.root_node().entries().size(), 3u);
  // The version text "1.0" in the document corresponds to LanguageVersion{0}, the same value that
  // read_and_validate passes in.
  EXPECT_EQ(validated->header, (Header{LanguageVersion{0}, DocumentClass::Project}));
  // Picks the set by position, so reordering the sets in the support code would break this check.
  EXPECT_EQ(validated->layers, available_layer_sets()[1]);
  // The defaults live in a separate normalised tree, which therefore has more nodes than the tree
  // as read.
  EXPECT_GT(validated->normalised.nodes().size(), validated->document.document.nodes().size());
}

// One rejected document. The findings are given as rendered text: the code, the path, then the
// arguments as JSON.
struct InvalidCase {
  const char* text;
  DocumentClass expected;
  std::vector<std::string> findings;
};

// One document can break many rules, and validation must report them together instead of stopping
// at the first. A path names a list element by its name if it has one, else by its id, else by its
// index: the codelist with id 1SEX and name Sex appears as codelists.Sex, the document with id
// acrf as sdtm.documents.acrf, and an item with neither as items[0].
TEST(ValidateReadDocument, InvalidDocumentsAreRejectedWithAllTheirFindings) {
  // Findings do not come in the order of the text: the last case writes julia before r, yet the
  // unknown field julia is reported after the missing lock of r. Key findings use key(...) in the
  // path, as for 1x under args. Backslashes are doubled by the JSON escaping, so the single one in
  // the stylesheet a\b.xsl shows as two.
  const InvalidCase cases[] = {
      {"quelt: \"1.0\"\ntype: function\n",
       DocumentClass::FunctionDefinition,
       {R"(SchemaMissingRequiredField at name {"class":"function_definition_class","field":"name"})",
        R"(SchemaMissingRequiredField at description {"class":"function_definition_class","field":"description"})",
        R"(SchemaMissingRequiredField at params {"class":"function_definition_class","field":"params"})",
        R"(SchemaMissingRequiredField at returns {"class":"function_definition_class","field":"returns"})",
        R"(SchemaMissingRequiredField at implementations {"class":"function_definition_class","field":"implementations"})",
        R"(SchemaMissingRequiredField at tests {"class":"function_definition_class","field":"tests"})"}},
      {R"(quelt: "1.0"
type: function
name: 2bmi
description: ""
params: [{name: w, type: decimal, accepts_missing: maybe}]
returns: float
implementations: {julia: bmi, r: ""}
tests:
  - {id: Case_1, covers: [normal, "default:", edge], args: {1x: 2}, result: [1]}
)",
       DocumentClass::FunctionDefinition,
       {R"(SchemaDescriptorPatternMismatch at name {"pattern":"^[A-Za-z_][A-Za-z0-9_]*$","value":"2bmi"})",
        R"(SchemaDescriptorMinimumLength at description {"minimum":1})",
        R"(SchemaDescriptorValueNotPermitted at params.w.type {"permitted":["str","int","float","bool","date","datetime"],"value":"decimal"})",
        R"(SchemaInvalidFieldType at params.w.accepts_missing {"actual":"str","expected":"bool"})",
        R"(SchemaDescriptorValueNotPermitted at implementations.key(julia) {"permitted":["python","r"],"value":"julia"})",
        R"(SchemaDescriptorMinimumLength at implementations.r {"minimum":1})",
        R"(SchemaDescriptorPatternMismatch at tests.Case_1.id {"pattern":"^[a-z][a-z0-9-]*$","value":"Case_1"})",
        R"(SchemaDescriptorPatternMismatch at tests.Case_1.covers[1] {"pattern":"^(normal|boundary|nullable-output|numeric-comparison|(default|accepted-missing|short-circuit-missing|boolean-true|boolean-false):[A-Za-z_][A-Za-z0-9_]*)$","value":"default:"})",
        R"(SchemaDescriptorPatternMismatch at tests.Case_1.covers[2] {"pattern":"^(normal|boundary|nullable-output|numeric-comparison|(default|accepted-missing|short-circuit-missing|boolean-true|boolean-false):[A-Za-z_][A-Za-z0-9_]*)$","value":"edge"})",
        R"(SchemaDescriptorPatternMismatch at tests.Case_1.args.key(1x) {"pattern":"^[A-Za-z_][A-Za-z0-9_]*$","value":"1x"})",
        R"(SchemaInvalidFieldType at tests.Case_1.result {"actual":"sequence","expected":"function_value"})"}},
      {R"(quelt: "1.0"
type: codelists
standard: {name: CDISC, publishing_set: CDISC, version: ""}
codelists:
  - {id: 1SEX, name: Sex, data_type: text, items: [{decode: Male, rank: first}]}
  - {id: RACE, name: Race, colour: red}
)",
       DocumentClass::CodelistFile,
       {R"(SchemaDescriptorValueNotPermitted at standard.name {"permitted":["ADaMIG","ADaMIG-MD","BIMO","CDISC/NCI","SDTMIG","SDTMIG-AP","SDTMIG-MD","SENDIG","SENDIG-AR","SENDIG-DART","SENDIG-GENETOX"],"value":"CDISC"})",
        R"(SchemaDescriptorValueNotPermitted at standard.publishing_set {"permitted":["ADaM","CDASH","DEFINE-XML","SDTM","SEND"],"value":"CDISC"})",
        R"(SchemaDescriptorMinimumLength at standard.version {"minimum":1})",
        R"(SchemaDescriptorPatternMismatch at codelists.Sex.id {"pattern":"^[A-Za-z_][A-Za-z0-9_]*$","value":"1SEX"})",
        R"(SchemaMissingRequiredField at codelists.Sex.items[0].value {"class":"codelist_item_class","field":"value"})",
        R"(SchemaInvalidFieldType at codelists.Sex.items[0].rank {"actual":"str","expected":"int"})",
        R"(SchemaUnknownField at codelists.Race.colour {"class":"codelist_class","field":"colour","identifier":"colour"})"}},
      {R"(quelt: "1.0"
type: project
functions: [""]
environments: {julia: {lock: a}, r: {}}
codelists: [terms.yaml, {codelists: []}, 3]
study: {id: 9x, name: S, description: D, protocol_name: P}
sdtm:
  specs: [dm.yaml]
  standards: [{name: SDTMIG, version: "3.4"}]
  documents: [{id: acrf, kind: crf, link: ../acrf.pdf, title: aCRF}]
  xml_lang: english
  stylesheet: 'a\b.xsl'
  transport: sas
adam: {define: define.xml}
)",
       DocumentClass::Project,
       {R"(SchemaDescriptorMinimumLength at functions[0] {"minimum":1})",
        R"(SchemaMissingRequiredField at environments.r.lock {"class":"host_environment_class","field":"lock"})",
        R"(SchemaUnknownField at environments.julia {"class":"environments_class","field":"julia","identifier":"julia"})",
        R"(SchemaInvalidFieldType at codelists[2] {"actual":"int","expected":"codelist_source"})",
        R"(SchemaDescriptorPatternMismatch at study.id {"pattern":"^[A-Za-z_][A-Za-z0-9_.-]*$","value":"9x"})",
        R"(SchemaMissingRequiredField at sdtm.standards.SDTMIG.status {"class":"implementation_guide_class","field":"status"})",
        R"(SchemaDescriptorValueNotPermitted at sdtm.documents.acrf.kind {"permitted":["annotated_crf","supplemental","other"],"value":"crf"})",
        R"(SchemaDescriptorPatternMismatch at sdtm.documents.acrf.link {"pattern":"^(?:[^./\\\\][^/\\\\]*|\\.(?:[^./\\\\][^/\\\\]*|\\.[^/\\\\]+)?)(?:/(?:[^./\\\\][^/\\\\]*|\\.(?:[^./\\\\][^/\\\\]*|\\.[^/\\\\]+)?)?)*$","value":"../acrf.pdf"})",
        R"(SchemaDescriptorValueNotPermitted at sdtm.transport {"permitted":["dataset_json","dataset_ndjson","xpt"],"value":"sas"})",
        R"(SchemaDescriptorPatternMismatch at sdtm.xml_lang {"pattern":"^[A-Za-z]{2,3}(-[A-Za-z0-9]{1,8})*$","value":"english"})",
        R"(SchemaDescriptorPatternMismatch at sdtm.stylesheet {"pattern":"^(?:[^./\\\\][^/\\\\]*|\\.(?:[^./\\\\][^/\\\\]*|\\.[^/\\\\]+)?)(?:/(?:[^./\\\\][^/\\\\]*|\\.(?:[^./\\\\][^/\\\\]*|\\.[^/\\\\]+)?)?)*$","value":"a\\b.xsl"})",
        R"(SchemaMissingRequiredField at adam.specs {"class":"submission_section_class","field":"specs"})"}},
  };
  for (const InvalidCase& c : cases) {
    // Names the failing document in the output, since every case shares the one assertion below.
    SCOPED_TRACE(c.text);
    // Comparing whole lists makes an extra finding, a missing one or a changed order fail the
    // case.
    EXPECT_EQ(findings_of(c.text, c.expected), c.findings);
  }
}

// One value to put into a template, and whether the resulting document should validate.
struct PatternCase {
  const char* value;
  bool accepted;
};

// Whether a value is admitted where the template's "{}" stands.
void expect_admitted(std::string_view document_template, DocumentClass expected,
                     std::initializer_list<PatternCase> cases) {
  for (const PatternCase& c : cases) {
    // A fresh copy for each case, because the replacement below destroys the placeholder.
    std::string text(document_template);
    // Replaces the first "{}" only. The function templates rely on this, since their args: {}
    // further on must stay an empty mapping. A template without the placeholder would make replace
    // throw std::out_of_range.
    text.replace(text.find("{}"), 2, c.value);
    SCOPED_TRACE(text);
    // Looks at acceptance alone and not at which rule refused, so the rest of each template has to
    // be valid; the cases expected to pass show that it is.
    EXPECT_EQ(read_and_validate(text, expected).has_value(), c.accepted);
  }
}

TEST(ValidateReadDocument, ProjectPatterns) {
  // The value stands in single quotes, where YAML takes a backslash literally, so "a\\b.xsl" in
  // C++ reaches the pattern with one backslash.
  constexpr std::string_view kStylesheet =
      "quelt: \"1.0\"\ntype: project\nsdtm: {specs: [dm.yaml], stylesheet: '{}'}\n";
  // A whole segment of ".." is refused at the start or further in, but "..x" passes because a
  // character follows the two dots. Empty segments are admitted after the first one, as in
  // "a//b.xsl" and "a/", while "/a.xsl" fails because the first segment may not be empty.
  expect_admitted(kStylesheet, DocumentClass::Project,
                  {{"define.xsl", true},
                   {"styles/define.xsl", true},
                   {"./define.xsl", true},
                   {".hidden/a.xsl", true},
                   {"..x/a.xsl", true},
                   {"a//b.xsl", true},
                   {"a/", true},
                   {"..", false},
                   {"../a.xsl", false},
                   {"a/../b.xsl", false},
                   {"/a.xsl", false},
                   {"a\\b.xsl", false}});
  constexpr std::string_view kLanguage =
      "quelt: \"1.0\"\ntype: project\nadam: {specs: [adsl.yaml], xml_lang: '{}'}\n";
  // The first part takes two or three letters, so "e" and "engl" fall on either side. Each later
  // part needs a hyphen and one to eight letters or digits: "en-" has none and "en-abcdefghi" has
  // nine.
  expect_admitted(kLanguage, DocumentClass::Project,
                  {{"en", true},
                   {"eng", true},
                   {"en-US", true},
                   {"de-CH-1901", true},
                   {"e", false},
                   {"engl", false},
                   {"en-", false},
                   {"en-abcdefghi", false},
                   {"en_US", false}});
  // A study id may hold dots and hyphens, which the identifier pattern for function names does not
  // admit, but it must still begin with a letter or an underscore.
  constexpr std::string_view kStudy =
      "quelt: \"1.0\"\ntype: project\n"
      "study: {id: '{}', name: S, description: D, protocol_name: P}\n";
  expect_admitted(
      kStudy, DocumentClass::Project,
      {{"_a.b-c9", true}, {"Study1", true}, {"-a", false}, {"a b", false}, {"9a", false}});
}

TEST(ValidateReadDocument, FunctionTestPatterns) {
  constexpr std::string_view kCase =
      "quelt: \"1.0\"\ntype: function\nname: f\ndescription: d\nparams: []\nreturns: int\n"
      "implementations: {r: pkg::f}\ntests: [{id: '{}', covers: [normal], args: {}, result: 1}]\n";
  // Test ids begin with a lower-case letter and go on with lower-case letters, digits or hyphens,
  // so an underscore is refused here although function names allow it.
  expect_admitted(kCase, DocumentClass::FunctionDefinition,
                  {{"a", true}, {"case-1", true}, {"Case", false}, {"a_b", false}, {"1a", false}});
  constexpr std::string_view kCoverage =
      "quelt: \"1.0\"\ntype: function\nname: f\ndescription: d\nparams: []\nreturns: int\n"
      "implementations: {python: pkg.f}\ntests: [{id: a, covers: ['{}'], args: {}, result: 1}]\n";
  // Some labels stand alone and others need a colon and an identifier: "default" lacks its name
  // and "normal:x" has one too many. The template declares no parameters, yet "default:height"
  // passes, so this stage checks the form of a label and not whether the parameter exists.
  expect_admitted(kCoverage, DocumentClass::FunctionDefinition,
                  {{"normal", true},
                   {"boundary", true},
                   {"nullable-output", true},
                   {"numeric-comparison", true},
                   {"default:height", true},
                   {"accepted-missing:x", true},
                   {"short-circuit-missing:_y1", true},
                   {"boolean-true:flag", true},
                   {"boolean-false:flag", true},
                   {"default", false},
                   {"default:1x", false},
                   {"normal:x", false},
                   {"Normal", false},
                   {"edge", false}});
}

}  // namespace
}  // namespace quelt
