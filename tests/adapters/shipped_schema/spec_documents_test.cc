// Small specification documents the specification layers refuse, one rule of
// the layers each: the findings validation reports for them.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "core/diagnostic/catalogue.h"
#include "core/schema/versioned_layer.h"
#include "support/spec_layer_set.h"

namespace quelt {
namespace {

// The head every refused document shares; each case adds its columns and
// whatever else it needs.
constexpr std::string_view kHead =
    "quelt: \"1.0\"\n"
    "type: spec\n"
    "domain: X\n"
    "keys: [A]\n"
    "input: {x: x.csv}\n"
    "output: {path: o.csv, columns: [A]}\n";

// Each case is decoded, validated and turned back into one line of text that must equal the
// expected one. With an empty rest, for example, the document is the bare head, which has no
// columns key, and the text becomes "SchemaMissingRequiredField at columns; ".
TEST(SpecDocuments, ShapesTheLayersRefuse) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  struct Case {
    std::string rest;      // appended to the head
    // Every entry ends in "; ", the last one too, because the loop below appends that separator
    // after each finding.
    std::string findings;  // each finding's kind and path
  };
  // The paths show how list items are named. A column with a name is addressed by it, as
  // columns.A, and a value_level item by its id, while the copy entry without a name falls back to
  // its position, columns[0]. Verifications go by position. The id a.b appears quoted in brackets,
  // which keeps its dot apart from the dots between steps.
  const std::vector<Case> cases = {
      {"", "SchemaMissingRequiredField at columns; "},
      {"columns: [{name: A}]", "SchemaMissingRequiredField at columns.A.type; "},
      {"columns: [{name: A, type: str, derivation: {str_reverse: {source: B}}}]",
       "SchemaUnknownOperation at columns.A.derivation.str_reverse; "},
      {"columns: [{name: A, type: str, derivation: {impute: {source: B, day: first}}}]",
       "SchemaMissingRequiredField at columns.A.derivation.impute.type; "},
      {"columns: [{name: A, type: str, derivation: {impute: {type: date, source: B, day: mid}}}]",
       "SchemaDayRuleValueNotPermitted at columns.A.derivation.impute.day; "},
      {"columns: [{name: A, type: str, derivation: {greatest: {sources: [B., C]}}}]",
       "SchemaDescriptorPatternMismatch at columns.A.derivation.greatest.sources[0]; "},
      {"columns: [{name: A, type: str, derivation: {function: {name: f, args: {x: [1]}}}}]",
       "SchemaInvalidFieldType at columns.A.derivation.function.args.x; "},
      {"columns: [{name: A, type: str, derivation: {odm: \"odm\"}}]",
       "SchemaDescriptorPatternMismatch at columns.A.derivation.odm; "},
      {"columns: [{name: A, type: str, derivation: {diff: {type: date, start: B, end: C, "
       "unit: fortnight}}}]",
       "SchemaDescriptorValueNotPermitted at columns.A.derivation.diff.unit; "},
      {"columns: [{name: A, type: str, verifications: [unique_value]}]",
       "SchemaDescriptorValueNotPermitted at columns.A.verifications[0]; "},
      {"columns: [{name: A, type: str, verifications: [{max_length: {}}]}]",
       "SchemaMissingRequiredField at columns.A.verifications[0].max_length.max; "},
      {"columns: [{name: A, type: str}]\nverifications: [{unique: {severity: warning}}]",
       "SchemaMissingRequiredField at verifications[0].unique.columns; "},
      {"columns: [{name: A, type: str, submission: {value_level: [{id: V, where: {B: {comparator: "
       "EQ, values: [x]}}}]}}]",
       "SchemaDescriptorValueNotPermitted at "
       "columns.A.submission.value_level.V.where.B.comparator; "},
      {"columns: [{name: A, type: str}]\nsubmission: {label: L, class: EVENTS, structure: S}",
       "SchemaMissingRequiredField at submission.repeating; "},
      {"columns: [{name: A, type: str}]\nintermediates: [{id: a.b, dataset: x}]",
       "SchemaDescriptorPatternMismatch at intermediates['a.b'].id; "},
      {"columns: [{copy: {dataset: x}}]",
       "SchemaMissingRequiredField at columns[0].copy.columns; "},
  };
  for (const Case& c : cases) {
    // The head ends in a newline, so rest starts at the left margin and can hold several top-level
    // keys. Decoding has to succeed here: these documents are well-formed YAML, and the refusal
    // under test comes from validation.
    const auto decoded = decode_yaml_document(std::string(kHead) + c.rest + "\n");
    ASSERT_TRUE(decoded.has_value()) << c.rest;
    const NormalizedOutcome outcome = validate_against_layer(bundle, decoded->document);
    ASSERT_FALSE(outcome.has_value()) << c.rest;
    // The error is a variant, and findings are one of its alternatives. Any other failure gives
    // null and ends the test before the pointer is read.
    const auto* found = std::get_if<VersionedLayerFindings>(&outcome.error());
    ASSERT_NE(found, nullptr) << c.rest;
    std::string text;
    for (const ValidationFinding& finding : found->findings) {
      text += std::string(diagnostic_kind_name(finding.kind)) + " at " + finding.path + "; ";
    }
    // The whole text is compared, so a second finding in a document fails the case just as a
    // missing or misplaced one does.
    EXPECT_EQ(text, c.findings) << c.rest;
  }
}

}  // namespace
}  // namespace quelt
