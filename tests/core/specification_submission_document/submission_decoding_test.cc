// The decoder of a specification's submission sections: a row per refusal
// of the walk, the records of the shorthand and record forms, and the
// limits at their edges.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/specification_submission_document/submission_document.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

using testing::YamlDocument;
using DecodeKind = SubmissionDecodeFindingKind;
using Vocabulary = FindingVocabulary;

// Gives back the findings of a refused decode. An accepted document gives an empty list, and so
// does a refusal of another sort such as a column limit, but that one also records a test failure
// here, so the two cases stay apart. Callers that need a finding must check the size before
// reading one.
std::vector<SubmissionDecodeFinding> decode_findings(const YamlDocument& yaml) {
  const auto decoded = decode_specification_submission(yaml.document(), yaml.document().root());
  if (decoded) return {};
  const auto* findings = std::get_if<submission_decode_failure::Findings>(&decoded.error());
  if (findings == nullptr) {
    ADD_FAILURE() << "refused without findings";
    return {};
  }
  return findings->findings;
}

// ASSERT macros return without a value and so cannot be used in a function with a result. A
// refusal is therefore recorded with ADD_FAILURE and a default document is handed back, and the
// test runs on. Tests should check an optional section before reading through it, or one refusal
// turns into a bad dereference.
SpecificationSubmissionDocument decode_clean(const YamlDocument& yaml) {
  auto decoded = decode_specification_submission(yaml.document(), yaml.document().root());
  if (!decoded) {
    ADD_FAILURE() << "the document did not decode";
    return {};
  }
  return *std::move(decoded);
}

// A valid root submission section, for rows about other parts.
constexpr std::string_view kDataset =
    "submission: {label: Adverse Events, class: EVENTS, structure: S, repeating: true}\n";

// One document with a single fault, and the finding it must give. The members are filled by
// position in the table below, so a new member belongs at the end with a default, or the existing
// rows shift.
struct FailureRow {
  const char* name;
  // Held as a string because many rows build their text with the helpers below, whose results are
  // temporaries that a plain pointer would outlive.
  std::string yaml;
  DecodeKind kind;
  // The offending node by its steps from the root; the key node of the last
  // step with `at_key`.
  std::vector<YamlDocument::Step> node;
  // The path and the node need not name the same place. For a missing field the node is the
  // mapping that lacks it while the path adds the absent name, as in columns[0].type. For an
  // unknown key the node is the key's value while the path stops at the enclosing mapping. Where
  // clauses appear by position, so clause B after C is where[1], although the node is reached by
  // its name.
  const char* path;
  // Not each OutsideVocabulary finding names a vocabulary: the rows for column type, page type and
  // comparator expect None, while those for core or origin type expect their own list.
  Vocabulary vocabulary = Vocabulary::None;
  // Set for a fault in the key itself, where the value's node would be the wrong one. Such a row
  // has to spell out Vocabulary::None first, since this member comes after it.
  bool at_key = false;
};

// Wraps flow mapping content in a column that is valid by itself, so that a finding can only come
// from the body. The body is written without braces: "label: 5" gives one list entry {name: A,
// type: str, label: 5}.
std::string column(std::string_view body) {
  return "columns:\n  - {name: A, type: str, " + std::string(body) + "}\n";
}
// Nests the body one level deeper, under the submission key of the same column, so expected paths
// start with columns[0].submission.
std::string column_submission(std::string_view body) {
  return column("submission: {" + std::string(body) + "}");
}
// Builds on the helper above to make a value_level list of one entry, which puts the body at
// columns[0].submission.value_level[0]. It adds neither id nor where, so a row about another fault
// has to supply both, usually as "id: V, where: {}", or it would get extra findings.
std::string value_entry(std::string_view body) {
  return column_submission("value_level: [{" + std::string(body) + "}]");
}

// The table is built at the first call and lives until the program ends, so the reference stays
// valid. Each document may hold one fault only, because the test demands exactly one finding. An
// integer step into a mapping picks the entry by position, which is how the rows about bad keys
// reach a key that no plain name step describes.
const std::vector<FailureRow>& failure_rows() {
  static const std::vector<FailureRow> rows = {
      // The root and the column list.
      {"root key not text", "1: x\n", DecodeKind::KeyNotText, {0}, "", Vocabulary::None, true},
      {"columns not a list", "columns: {A: 1}\n", DecodeKind::NotSequence, {"columns"}, "columns"},
      {"column entry not a mapping",
       "columns: [x]\n",
       DecodeKind::NotMapping,
       {"columns", 0},
       "columns[0]"},
      {"column without type",
       "columns: [{name: A}]\n",
       DecodeKind::MissingRequiredField,
       {"columns", 0},
       "columns[0].type"},
      {"column type bool",
       "columns: [{name: A, type: bool}]\n",
       DecodeKind::OutsideVocabulary,
       {"columns", 0, "type"},
       "columns[0].type"},
      {"column type in capitals",
       "columns: [{name: A, type: STR}]\n",
       DecodeKind::OutsideVocabulary,
       {"columns", 0, "type"},
       "columns[0].type"},
      {"column name with a hyphen",
       "columns: [{name: A-B, type: str}]\n",
       DecodeKind::NotIdentifier,
       {"columns", 0, "name"},
       "columns[0].name"},
      {"column label an integer",
       column("label: 5"),
       DecodeKind::NotText,
       {"columns", 0, "label"},
       "columns[0].label"},
      {"column copying", column("copy: X"), DecodeKind::UnknownKey, {"columns", 0, "copy"}, "columns[0]"},
      {"column submission not a mapping",
       column("submission: x"),
       DecodeKind::NotMapping,
       {"columns", 0, "submission"},
       "columns[0].submission"},
      {"derivation inside submission",
       column_submission("derivation: x"),
       DecodeKind::UnknownKey,
       {"columns", 0, "submission", "derivation"},
       "columns[0].submission"},
      // Column metadata.
      {"core in lower case",
       column_submission("core: req"),
       DecodeKind::OutsideVocabulary,
       {"columns", 0, "submission", "core"},
       "columns[0].submission.core",
       Vocabulary::CoreDesignation},
      {"core not text",
       column_submission("core: [Req]"),
       DecodeKind::NotText,
       {"columns", 0, "submission", "core"},
       "columns[0].submission.core"},
      {"mandatory a text",
       column_submission("mandatory: yes"),
       DecodeKind::NotBoolean,
       {"columns", 0, "submission", "mandatory"},
       "columns[0].submission.mandatory"},
      {"empty role",
       column_submission("role: ''"),
       DecodeKind::EmptyText,
       {"columns", 0, "submission", "role"},
       "columns[0].submission.role"},
      {"data type outside",
       column_submission("data_type: Text"),
       DecodeKind::OutsideVocabulary,
       {"columns", 0, "submission", "data_type"},
       "columns[0].submission.data_type",
       Vocabulary::DataType},
      {"length a text",
       column_submission("length: '20'"),
       DecodeKind::NotInteger,
       {"columns", 0, "submission", "length"},
       "columns[0].submission.length"},
      {"significant digits a float",
       column_submission("significant_digits: 1.5"),
       DecodeKind::NotInteger,
       {"columns", 0, "submission", "significant_digits"},
       "columns[0].submission.significant_digits"},
      {"empty display format",
       column_submission("display_format: ''"),
       DecodeKind::EmptyText,
       {"columns", 0, "submission", "display_format"},
       "columns[0].submission.display_format"},
      {"codelist starting with a digit",
       column_submission("codelist: 1CL"),
       DecodeKind::NotIdentifier,
       {"columns", 0, "submission", "codelist"},
       "columns[0].submission.codelist"},
      {"inventory vocabulary a text",
       column_submission("inventory_vocabulary: 'true'"),
       DecodeKind::NotBoolean,
       {"columns", 0, "submission", "inventory_vocabulary"},
       "columns[0].submission.inventory_vocabulary"},
      {"origins a mapping",
       column_submission("origins: {type: Derived}"),
       DecodeKind::NotSequence,
       {"columns", 0, "submission", "origins"},
       "columns[0].submission.origins"},
      // Origins, methods, comments and references.
      {"second origin a text",
       column_submission("origins: [{type: Derived}, Collected]"),
       DecodeKind::NotMapping,
       {"columns", 0, "submission", "origins", 1},
       "columns[0].submission.origins[1]"},
      {"origin without type",
       column_submission("origin: {source: Sponsor}"),
       DecodeKind::MissingRequiredField,
       {"columns", 0, "submission", "origin"},
       "columns[0].submission.origin.type"},
      {"origin type in lower case",
       column_submission("origins: [{type: not available}]"),
       DecodeKind::OutsideVocabulary,
       {"columns", 0, "submission", "origins", 0, "type"},
       "columns[0].submission.origins[0].type",
       Vocabulary::OriginType},
      {"origin source in lower case",
       column_submission("origin: {type: Derived, source: sponsor}"),
       DecodeKind::OutsideVocabulary,
       {"columns", 0, "submission", "origin", "source"},
       "columns[0].submission.origin.source",
       Vocabulary::OriginSource},
      {"origin unknown key",
       column_submission("origin: {type: Derived, kind: x}"),
       DecodeKind::UnknownKey,
       {"columns", 0, "submission", "origin", "kind"},
       "columns[0].submission.origin"},
      {"empty origin description",
       column_submission("origin: {type: Other, description: ''}"),
       DecodeKind::EmptyText,
       {"columns", 0, "submission", "origin", "description"},
       "columns[0].submission.origin.description"},
      {"method type in lower case",
       column_submission("method: {type: imputation, description: D}"),
       DecodeKind::OutsideVocabulary,
       {"columns", 0, "submission", "method", "type"},
       "columns[0].submission.method.type",
       Vocabulary::MethodType},
      {"method without description",
       column_submission("method: {name: N}"),
       DecodeKind::MissingRequiredField,
       {"columns", 0, "submission", "method"},
       "columns[0].submission.method.description"},
      {"method a list",
       column_submission("method: [D]"),
       DecodeKind::NotMapping,
       {"columns", 0, "submission", "method"},
       "columns[0].submission.method"},
      {"expression without code",
       column_submission("method: {description: D, expression: {context: R}}"),
       DecodeKind::MissingRequiredField,
       {"columns", 0, "submission", "method", "expression"},
       "columns[0].submission.method.expression.code"},
      {"comment record with an empty text",
       column_submission("comment: {text: ''}"),
       DecodeKind::EmptyText,
       {"columns", 0, "submission", "comment", "text"},
       "columns[0].submission.comment.text"},
      {"comment record without text",
       column_submission("comment: {documents: [sap]}"),
       DecodeKind::MissingRequiredField,
       {"columns", 0, "submission", "comment"},
       "columns[0].submission.comment.text"},
      {"documents a text",
       column_submission("origin: {type: Derived, documents: sap}"),
       DecodeKind::NotSequence,
       {"columns", 0, "submission", "origin", "documents"},
       "columns[0].submission.origin.documents"},
      {"document identifier with a hyphen",
       column_submission("comment: {text: T, documents: [a-b]}"),
       DecodeKind::NotIdentifier,
       {"columns", 0, "submission", "comment", "documents", 0},
       "columns[0].submission.comment.documents[0]"},
      {"reference without document",
       column_submission(
           "comment: {text: T, documents: [{pages: {type: PhysicalRef, refs: '1'}}]}"),
       DecodeKind::MissingRequiredField,
       {"columns", 0, "submission", "comment", "documents", 0},
       "columns[0].submission.comment.documents[0].document"},
      {"page type outside",
       column_submission(
           "comment: {text: T, documents: [{document: crf, pages: {type: Physical, refs: '1'}}]}"),
       DecodeKind::OutsideVocabulary,
       {"columns", 0, "submission", "comment", "documents", 0, "pages", "type"},
       "columns[0].submission.comment.documents[0].pages.type"},
      {"pages without refs",
       column_submission(
           "comment: {text: T, documents: [{document: crf, pages: {type: PhysicalRef}}]}"),
       DecodeKind::MissingRequiredField,
       {"columns", 0, "submission", "comment", "documents", 0, "pages"},
       "columns[0].submission.comment.documents[0].pages.refs"},
      // Value-level entries and where clauses.
      {"value level a mapping",
       column_submission("value_level: {id: V}"),
       DecodeKind::NotSequence,
       {"columns", 0, "submission", "value_level"},
       "columns[0].submission.value_level"},
      {"entry without where",
       value_entry("id: V"),
       DecodeKind::MissingRequiredField,
       {"columns", 0, "submission", "value_level", 0},
       "columns[0].submission.value_level[0].where"},
      {"entry without id",
       value_entry("where: {}"),
       DecodeKind::MissingRequiredField,
       {"columns", 0, "submission", "value_level", 0},
       "columns[0].submission.value_level[0].id"},
      {"where a list",
       value_entry("id: V, where: [B]"),
       DecodeKind::NotMapping,
       {"columns", 0, "submission", "value_level", 0, "where"},
       "columns[0].submission.value_level[0].where"},
      {"empty entry label",
       value_entry("id: V, where: {}, label: ''"),
       DecodeKind::EmptyText,
       {"columns", 0, "submission", "value_level", 0, "label"},
       "columns[0].submission.value_level[0].label"},
      {"entry origins key",
       value_entry("id: V, where: {}, value_level: []"),
       DecodeKind::UnknownKey,
       {"columns", 0, "submission", "value_level", 0, "value_level"},
       "columns[0].submission.value_level[0]"},
      {"where value a single text",
       value_entry("id: V, where: {B: X}"),
       DecodeKind::NotSequence,
       {"columns", 0, "submission", "value_level", 0, "where", "B"},
       "columns[0].submission.value_level[0].where[0]"},
      {"comparator without values",
       value_entry("id: V, where: {B: {comparator: NE}}"),
       DecodeKind::NotSequence,
       {"columns", 0, "submission", "value_level", 0, "where", "B"},
       "columns[0].submission.value_level[0].where[0]"},
      {"comparator EQ",
       value_entry("id: V, where: {B: {comparator: EQ, values: [X]}}"),
       DecodeKind::OutsideVocabulary,
       {"columns", 0, "submission", "value_level", 0, "where", "B", "comparator"},
       "columns[0].submission.value_level[0].where[0]"},
      {"empty where value",
       value_entry("id: V, where: {C: [X], B: [X, '']}"),
       DecodeKind::EmptyText,
       {"columns", 0, "submission", "value_level", 0, "where", "B", 1},
       "columns[0].submission.value_level[0].where[1][1]"},
      {"where column not an identifier",
       value_entry("id: V, where: {B-C: [X]}"),
       DecodeKind::NotIdentifier,
       {"columns", 0, "submission", "value_level", 0, "where", 0},
       "columns[0].submission.value_level[0].where[0]",
       Vocabulary::None,
       true},
      // The root submission section.
      {"submission a list", "submission: [x]\n", DecodeKind::NotMapping, {"submission"}, "submission"},
      {"has_no_data a text",
       "submission: {has_no_data: yes, label: L, class: EVENTS, structure: S, repeating: true}\n",
       DecodeKind::NotBoolean,
       {"submission", "has_no_data"},
       "submission.has_no_data"},
      {"class in mixed case",
       "submission: {label: L, class: Events, structure: S, repeating: true}\n",
       DecodeKind::OutsideVocabulary,
       {"submission", "class"},
       "submission.class",
       Vocabulary::DatasetClass},
      {"subclass outside",
       "submission: {label: L, class: EVENTS, subclass: AE, structure: S, repeating: true}\n",
       DecodeKind::OutsideVocabulary,
       {"submission", "subclass"},
       "submission.subclass",
       Vocabulary::DatasetSubclass},
      {"empty structure",
       "submission: {label: L, class: EVENTS, structure: '', repeating: true}\n",
       DecodeKind::EmptyText,
       {"submission", "structure"},
       "submission.structure"},
      {"without repeating",
       "submission: {label: L, class: EVENTS, structure: S}\n",
       DecodeKind::MissingRequiredField,
       {"submission"},
       "submission.repeating"},
      {"without label",
       "submission: {class: EVENTS, structure: S, repeating: true}\n",
       DecodeKind::MissingRequiredField,
       {"submission"},
       "submission.label"},
      {"domain with a hyphen",
       "submission: {label: L, class: EVENTS, structure: S, repeating: true, domain: D-M}\n",
       DecodeKind::NotIdentifier,
       {"submission", "domain"},
       "submission.domain"},
      {"submission unknown key",
       "submission: {label: L, class: EVENTS, structure: S, repeating: true, model: SDTM}\n",
       DecodeKind::UnknownKey,
       {"submission", "model"},
       "submission"},
      // The deepest route holds eleven segments.
      {"deepest route",
       value_entry("id: V, where: {}, origins: [{type: Derived, documents: [{document: crf, "
                   "pages: {type: PhysicalRef, refs: '', title: T}}]}]"),
       DecodeKind::EmptyText,
       {"columns", 0, "submission", "value_level", 0, "origins", 0, "documents", 0, "pages",
        "refs"},
       "columns[0].submission.value_level[0].origins[0].documents[0].pages.refs"},
  };
  return rows;
}

// Runs the whole table through the decoder and compares four things for each row: the kind, the
// node, the rendered path and the vocabulary.
TEST(SubmissionDecoding, EachRefusalIsOneFindingAtItsNodeAndPath) {
  for (const FailureRow& row : failure_rows()) {
    // The rows share the same assertion lines, so the name in the trace is what tells which row
    // failed.
    SCOPED_TRACE(row.name);
    const YamlDocument yaml(row.yaml);
    const std::vector<SubmissionDecodeFinding> findings = decode_findings(yaml);
    // This has to be an ASSERT, since front() on an empty list is undefined. It also leaves the
    // whole test, so the rows after a failing one are not run.
    ASSERT_EQ(findings.size(), 1U);
    const SubmissionDecodeFinding& finding = findings.front();
    // The kinds are compared through their words so that a mismatch prints readable text instead
    // of the raw value of an enumerator.
    EXPECT_EQ(submission_decode_finding_word(finding.kind),
              submission_decode_finding_word(row.kind));
    // The expected node is looked up in the same parsed document that was decoded, because node
    // numbers mean something only within one document. A row with at_key takes the key node of the
    // last step, the others its value node.
    EXPECT_EQ(finding.node, row.at_key ? yaml.key(row.node) : yaml.node(row.node));
    EXPECT_EQ(render_decode_path(finding.path), row.path);
    EXPECT_EQ(finding.vocabulary, row.vocabulary);
  }
}

// Checks that decoding goes on after a missing required field, so that one run reports the faults
// of the whole record.
TEST(SubmissionDecoding, EveryFieldOfADroppedRecordIsDecoded) {
  // The origin lacks its type, and its documents and the method's expression
  // are still read; positions count the origin left out.
  const YamlDocument yaml(
      column_submission("origins: [{documents: [1x]}, {type: Derived}], "
                        "method: {expression: {context: ''}}"));
  const std::vector<SubmissionDecodeFinding> findings = decode_findings(yaml);
  std::vector<std::string> seen;
  // Each finding is flattened to its kind word and path, which lets one comparison cover the
  // number, the content and the order of the findings.
  for (const SubmissionDecodeFinding& finding : findings) {
    seen.push_back(std::string(submission_decode_finding_word(finding.kind)) + " " +
                   render_decode_path(finding.path));
  }
  // The order is part of the expectation. The origin's missing type comes ahead of its bad
  // document, whose identifier 1x starts with a digit, but the expression's empty context comes
  // ahead of its missing code. The second origin is valid and adds nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "missing_required_field columns[0].submission.origins[0].type",
                      "not_identifier columns[0].submission.origins[0].documents[0]",
                      "missing_required_field columns[0].submission.method.description",
                      "empty_text columns[0].submission.method.expression.context",
                      "missing_required_field columns[0].submission.method.expression.code",
                  }));
}

// Decodes one valid document that has both spellings of the same fields. AETERM gives method and
// comment as plain text and a single origin; AVAL gives them as records, with an empty origins
// list and value-level entries.
TEST(SubmissionDecoding, ShorthandAndRecordForms) {
  // The root submission section is put in front of the columns, and the check on the root's
  // declared fields near the end depends on that order.
  const YamlDocument yaml(std::string(kDataset) + R"(
columns:
  - name: AETERM
    type: str
    label: ''
    derivation: raw.TERM
    verifications: [not_missing]
    metadata: {owner: x}
    submission:
      core: Req
      mandatory: false
      length: 200
      significant_digits: 0
      method: Coded with the dictionary.
      comment: ''
      origin: {type: Collected, source: Investigator, documents: [crf, {document: sap, pages: {type: PhysicalRef, refs: "1 2 3"}}]}
  - name: AVAL
    type: float
    submission:
      method: {description: D}
      comment: {text: T}
      origins: []
      origin: {type: nonsense}
      value_level:
        - {id: V1, where: {PARAMCD: [A, B]}, label: First}
        - {id: V2, where: {PARAMCD: {comparator: NE, values: [A]}}}
        - {id: V3, where: {PARAMCD: {values: [C]}}}
        - {id: V4, where: {}}
)");
  const SpecificationSubmissionDocument decoded = decode_clean(yaml);
  ASSERT_TRUE(decoded.columns);
  ASSERT_EQ(decoded.columns->entries.size(), 2U);
  const SubmissionColumnEntry& term = decoded.columns->entries[0];
  EXPECT_EQ(term.name.value, "AETERM");
  EXPECT_EQ(term.type.value, ColumnType::Str);
  ASSERT_TRUE(term.label);
  // An empty label is accepted on a column and kept as an empty text, whereas the same label on a
  // value-level entry is refused as EmptyText.
  EXPECT_EQ(term.label->value, "");
  ASSERT_TRUE(term.submission);
  const SubmissionColumn& metadata = *term.submission;
  EXPECT_EQ(metadata.core->value, CoreDesignation::Req);
  EXPECT_EQ(metadata.mandatory->value, false);
  // The integer 200 comes back as the text "200", and significant_digits as "0" in the same way.
  // The decoder still wants an integer in the document: the table has a row where the quoted '20'
  // is refused as NotInteger.
  EXPECT_EQ(metadata.length->value, "200");
  // A decoded field carries the node of its value, so that something found wrong with it later can
  // be traced to its place in the document.
  EXPECT_EQ(metadata.length->location.value, yaml.node({"columns", 0, "submission", "length"}));
  EXPECT_EQ(metadata.significant_digits->value, "0");
  // A plain text selects the SubmissionText alternative and a mapping the record. The comment here
  // is an empty text and is still accepted in this short form, while the record form {text: ''} is
  // refused.
  ASSERT_TRUE(std::holds_alternative<SubmissionText>(*metadata.method));
  ASSERT_TRUE(std::holds_alternative<SubmissionText>(*metadata.comment));
  // The singular origin key ends up in the same list as origins, as a list of one, so readers of
  // the result have one place to look.
  ASSERT_EQ(metadata.origins.size(), 1U);
  const SubmissionOrigin& origin = metadata.origins[0];
  EXPECT_EQ(origin.type.value, OriginType::Collected);
  EXPECT_EQ(origin.source->value, OriginSource::Investigator);
  EXPECT_FALSE(origin.description);
  // The list may mix bare identifiers and records. The order is kept and each reference keeps the
  // form it was written in: crf is a text at 0, sap a record at 1.
  ASSERT_EQ(origin.documents.references.size(), 2U);
  EXPECT_EQ(std::get<SubmissionText>(origin.documents.references[0]).value, "crf");
  const auto& reference =
      std::get<SubmissionDocumentReferenceRecord>(origin.documents.references[1]);
  // The refs are quoted in the document and come back as one text; they are not split at the
  // spaces.
  EXPECT_EQ(reference.pages->refs.value, "1 2 3");
  EXPECT_EQ(reference.pages->type.value, PageReferenceType::PhysicalRef);
  // Seven keys are written under submission: core, mandatory, length, significant_digits, method,
  // comment and origin. They are listed in document order, which is why Core is at the front and
  // Origin at the back.
  EXPECT_EQ(metadata.declared.size(), 7U);
  EXPECT_EQ(metadata.declared.front().field, SubmissionField::Core);
  EXPECT_EQ(metadata.declared.back().field, SubmissionField::Origin);
  // Only name, type, label and submission count here. The column also has derivation,
  // verifications and metadata, which the decoder passes over without a finding, unlike the copy
  // key, which is refused.
  EXPECT_EQ(term.declared.size(), 4U);

  const SubmissionColumn& aval = *decoded.columns->entries[1].submission;
  const auto& method = std::get<SubmissionMethodRecord>(*aval.method);
  // The method record gives no type, so this value is the default.
  EXPECT_EQ(method.type.value, MethodType::Computation);
  // The empty location is what tells a default from a type that was written out. Code that points
  // at the source of a value has to allow for a location without nodes.
  EXPECT_FALSE(method.type.location.key);
  EXPECT_FALSE(method.type.location.value);
  EXPECT_TRUE(method.documents.references.empty());
  // Omitted documents look like an empty list, and again the missing location is the only sign
  // that the key was not there.
  EXPECT_FALSE(method.documents.location.value);
  EXPECT_EQ(std::get<SubmissionCommentRecord>(*aval.comment).text.value, "T");
  // An empty origins list is the list; origin is not read.
  EXPECT_TRUE(aval.origins.empty());
  // The four entries cover the forms of where: a bare list, a record with a comparator, a record
  // without one, and an empty mapping.
  ASSERT_EQ(aval.value_level.size(), 4U);
  const SubmissionValue& first = aval.value_level[0];
  EXPECT_EQ(first.id.value, "V1");
  EXPECT_EQ(first.label->value, "First");
  // One column with two values makes one clause holding both, not two clauses. PARAMCD: [A, B]
  // gives a size of 1 here and two values further down.
  ASSERT_EQ(first.where.size(), 1U);
  EXPECT_EQ(first.where[0].column.value, "PARAMCD");
  EXPECT_EQ(first.where[0].comparator, WhereComparator::None);
  ASSERT_EQ(first.where[0].values.size(), 2U);
  // The metadata of an entry has its own value_level member, but entries do not nest: a
  // value_level key inside an entry is refused as unknown, so the list stays empty.
  EXPECT_TRUE(first.metadata.value_level.empty());
  EXPECT_EQ(aval.value_level[1].where[0].comparator, WhereComparator::Ne);
  // A record that holds only values means the same as the bare list, so both give None. Of the
  // four entries only the second, with NE written out, has another comparator.
  EXPECT_EQ(aval.value_level[2].where[0].comparator, WhereComparator::None);
  EXPECT_EQ(aval.value_level[2].where[0].values[0].value, "C");
  // An empty where is valid and gives no clauses. Leaving the key out is a different case and is
  // refused as a missing field.
  EXPECT_TRUE(aval.value_level[3].where.empty());

  ASSERT_TRUE(decoded.submission);
  EXPECT_EQ(decoded.submission->class_name.value, DatasetClassName::Events);
  // has_no_data is optional and defaults to false; as with the method type, the empty key location
  // shows that it was not written.
  EXPECT_FALSE(decoded.submission->has_no_data.value);
  EXPECT_FALSE(decoded.submission->has_no_data.location.key);
  EXPECT_FALSE(decoded.submission->domain);
  EXPECT_TRUE(decoded.submission->repeating.value);
  // The root lists submission and columns, in the order in which they stand in the document.
  ASSERT_EQ(decoded.declared.size(), 2U);
  EXPECT_EQ(decoded.declared[0].field, SubmissionField::Submission);
}

// Root keys that the decoder does not use are passed over, whereas an unknown key inside a
// submission section is a finding. Sections that are left out come back empty instead of as a
// refusal.
TEST(SubmissionDecoding, OtherRootKeysAndAbsentSectionsAreNoFindings) {
  const SpecificationSubmissionDocument decoded = decode_clean(
      YamlDocument("domain: AE\nkeys: [A]\noutput: {path: x}\ncolumns: [{name: A, type: str}]\n"));
  EXPECT_FALSE(decoded.submission);
  ASSERT_TRUE(decoded.columns);
  EXPECT_FALSE(decoded.columns->entries[0].submission);
  const SpecificationSubmissionDocument empty = decode_clean(YamlDocument("domain: AE\n"));
  EXPECT_FALSE(empty.columns);
  // The root does have a domain key here, but it is not one of the fields collected at this level.
  EXPECT_TRUE(empty.declared.empty());
  // Inside the submission section domain is read, in contrast to the root key of the same name
  // above. It has to be an identifier, so AE passes while D-M is refused in the table.
  const SpecificationSubmissionDocument two_letters = decode_clean(YamlDocument(
      "submission: {label: L, class: EVENTS, structure: S, repeating: false, domain: AE}\n"));
  EXPECT_EQ(two_letters.submission->domain->value, "AE");
}

// Builds a list of valid columns named C0, C1 and so on. The text ends in a newline and each entry
// is indented by two spaces, so a caller can append another entry written the same way.
std::string columns_text(int count) {
  std::string text = "columns:\n";
  for (int index = 0; index < count; ++index) {
    text += "  - {name: C" + std::to_string(index) + ", type: str}\n";
  }
  return text;
}

TEST(SubmissionDecoding, LimitsAndRootShape) {
  // 1024 columns is the largest list accepted; the next document goes one past it.
  const YamlDocument at_limit(columns_text(1024));
  EXPECT_EQ(decode_clean(at_limit).columns->entries.size(), 1024U);

  // The extra column also has a type that would be refused. Getting ColumnLimit instead of
  // findings shows that the limit takes precedence over faults in the entries.
  const YamlDocument over(columns_text(1024) + "  - {name: X, type: nonsense}\n");
  const auto refused = decode_specification_submission(over.document(), over.document().root());
  ASSERT_FALSE(refused);
  const auto* limit = std::get_if<submission_decode_failure::ColumnLimit>(&refused.error());
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->actual, 1025U);
  // The failure refers to the caller's document by address, so the document has to outlive a
  // failure that is still being read.
  EXPECT_EQ(limit->document, &over.document());

  const YamlDocument list("- a\n- b\n");
  const auto root = decode_specification_submission(list.document(), list.document().root());
  ASSERT_FALSE(root);
  EXPECT_TRUE(
      std::holds_alternative<submission_decode_failure::RootNotMappingFailure>(root.error()));
  // A root number past the end of the node table is answered with the same refusal as a root that
  // is a list, not with an exception.
  const auto beyond = decode_specification_submission(list.document(), 1000);
  ASSERT_FALSE(beyond);
  EXPECT_TRUE(
      std::holds_alternative<submission_decode_failure::RootNotMappingFailure>(beyond.error()));
}

// Eleven is the length of the longest route in the table above: columns, 0, submission,
// value_level, 0, origins, 0, documents, 0, pages, refs. A new level of nesting in the format
// would need a larger capacity.
TEST(DecodePath, HoldsElevenSegmentsAndRefusesATwelfth) {
  DecodePath path;
  // A push returns the longer path, so the result has to be assigned back for the path to grow.
  for (int segment = 0; segment < 11; ++segment) path = push_position_segment(path, 0);
  EXPECT_EQ(path.count, 11U);
  EXPECT_ANY_THROW(push_field_segment(path, SubmissionField::Type));
}

TEST(SubmissionPrimitives, IdentifiersAndDeclaredFields) {
  for (const char* identifier : {"_a1", "a", "AE_TERM"}) {
    EXPECT_TRUE(is_submission_identifier(identifier)) << identifier;
  }
  // The refusals cover a leading digit, the empty text, a letter outside ASCII written as its two
  // UTF-8 bytes, a hyphen and a space.
  for (const char* refused : {"1a", "", "\xC3\xA9t", "a-b", "a b"}) {
    EXPECT_FALSE(is_submission_identifier(refused)) << refused;
  }
  const YamlDocument yaml("{label: L, foo: x, class: C, Label: M}\n");
  const std::uint64_t root = yaml.document().root();
  // The wanted fields are passed as Class, Label, but the result follows the document and puts
  // Label first. The unknown foo and the capitalised Label are left out, so two of the four keys
  // remain.
  const std::vector<FieldLocation> declared = collect_declared_fields(
      yaml.document(), root, std::vector{SubmissionField::Class, SubmissionField::Label});
  ASSERT_EQ(declared.size(), 2U);
  EXPECT_EQ(declared[0].field, SubmissionField::Label);
  EXPECT_EQ(declared[1].field, SubmissionField::Class);
  EXPECT_EQ(declared[1].key, yaml.key({"class"}));
  // The node of label is a text, not a mapping, and collecting fields from it throws.
  EXPECT_ANY_THROW(collect_declared_fields(yaml.document(), yaml.node({"label"}),
                                           std::vector{SubmissionField::Label}));
  // A key spelt with a capital is not the field.
  const YamlDocument capital("{Label: L}\n");
  const FieldLocation absent =
      find_field(capital.document(), capital.document().root(), SubmissionField::Label);
  EXPECT_FALSE(absent.key);
  EXPECT_FALSE(absent.value);
  // Looking up one field is more lenient than collecting them: a node number outside the document
  // gives an empty location.
  EXPECT_FALSE(find_field(capital.document(), 99, SubmissionField::Label).value);
}

}  // namespace
}  // namespace quelt
