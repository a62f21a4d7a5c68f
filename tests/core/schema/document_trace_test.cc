// The schema trace of a whole specification: field values with their
// definitions and declared defaults, expression-typed values and long forms.

#include "core/schema/document_trace.h"

#include <gtest/gtest.h>

#include <string>

#include "adapters/document_reading/shipped_layer_set.h"
#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "core/schema/bundle.h"
#include "support/document_reading.h"

namespace quelt {
namespace {

TEST(DocumentTrace, RecordsOfASpecification) {
  if (testing::available_layer_sets()[0] == nullptr) GTEST_SKIP() << "no specification layers";
  const SchemaBundle& bundle = testing::available_layer_sets()[0]->bundle;
  // Each part of this text leads to one kind of record checked below: relative_to is written out
  // with the same value as its default, the dm input is a mapping with only a path, and the
  // derivation is a bare expression.
  auto decoded = decode_yaml_document(
      "quelt: '1.0'\ntype: spec\ninput:\n  dm: {path: dm.csv}\n"
      "output: {path: o.csv, relative_to: declaring}\n"
      "columns:\n  - {name: A, type: str, derivation: \"'x'\"}\n");
  ASSERT_TRUE(decoded);
  const Document& document = decoded->document;
  auto trace = trace_document_schema(bundle, document, true);
  ASSERT_TRUE(trace);

  // The loop passes over records that it does not look for, so without these flags an empty trace
  // would pass.
  bool default_seen = false;
  bool expression_seen = false;
  bool long_form_seen = false;
  for (const SchemaTraceRecord& record : trace->records()) {
    if (const auto* field = std::get_if<SchemaTraceFieldValue>(&record)) {
      if (field->field != "relative_to") continue;
      const auto declared = definition_default(bundle, field->definition);
      ASSERT_TRUE(declared);
      // The default's node index belongs to the document returned with it, not to the
      // specification, so the two texts are read through different documents.
      EXPECT_EQ(declared->document->node(declared->node).text_value(), "declaring");
      EXPECT_EQ(document.node(field->node).text_value(), "declaring");
      default_seen = true;
    } else if (const auto* expression = std::get_if<SchemaTraceExpressionValue>(&record)) {
      if (document.node(expression->node).kind() == DocumentNodeKind::Text &&
          document.node(expression->node).text_value() == "'x'") {
        expression_seen = true;
      }
    } else if (const auto* long_form = std::get_if<SchemaTraceLongForm>(&record)) {
      // No long form is passed over here: one for output, whose path is o.csv, would fail these
      // checks.
      EXPECT_EQ(long_form->field, "path");
      ASSERT_TRUE(long_form->shorthand);
      EXPECT_EQ(document.node(*long_form->shorthand).text_value(), "dm.csv");
      EXPECT_EQ(document.node(long_form->long_form).kind(), DocumentNodeKind::Mapping);
      long_form_seen = true;
    }
  }
  EXPECT_TRUE(default_seen);
  EXPECT_TRUE(expression_seen);
  EXPECT_TRUE(long_form_seen);
}

}  // namespace
}  // namespace quelt
