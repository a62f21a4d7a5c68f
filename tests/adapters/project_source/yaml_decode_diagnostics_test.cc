/*
 * Turns each form of YAML decode failure into diagnostic drafts and compares their paths, context
 * and message text. Drafts are placed at a path before their context is serialized, so the
 * expectations cover the context of the resulting diagnostic. The last test checks how code points
 * are spelled in such contexts.
 */
#include "adapters/project_source/yaml_decode_diagnostics.h"

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/json/json_value.h"
#include "core/value/utf8_code_point.h"

namespace quelt {
namespace {

std::string context_json(const DiagnosticDraft& draft) {
  return to_compact_json(JsonValue::object(diagnostic_at_path(draft).context));
}

TEST(YamlDecodeDiagnostics, TheThreeDocumentForms) {
  const auto syntax = yaml_decode_diagnostics(
      YamlDecodeFailure{YamlDecodeFailure::Syntax{"mapping values are not allowed", {12, 3, 7}}},
      "functions/f.yaml");
  ASSERT_EQ(syntax.size(), 1u);
  EXPECT_EQ(syntax[0].kind, DiagnosticKind::SourceInvalidYaml);
  EXPECT_EQ(syntax[0].spec_path, "$");
  EXPECT_EQ(context_json(syntax[0]),
            R"({"column":7,"line":3,"reason":"mapping values are not allowed"})");
  EXPECT_EQ(diagnostic_message(diagnostic_at_path(syntax[0])),
            "the file is not valid YAML: mapping values are not allowed");

  const auto non_ascii = yaml_decode_diagnostics(
      YamlDecodeFailure{YamlDecodeFailure::NonAscii{{4, 1, 5}}}, "functions/f.yaml");
  ASSERT_EQ(non_ascii.size(), 1u);
  EXPECT_EQ(context_json(non_ascii[0]), R"({"column":5,"line":1,"path":"functions/f.yaml"})");

  const auto texts =
      yaml_decode_diagnostics(YamlDecodeFailure{YamlDecodeFailure::SurrogateEscapes{
                                  {{"$.name", 0, 0xD83D}, {"$.tests[0].id", 2, 0xDC00}}}},
                              "functions/f.yaml");
  // One draft per escape, in the order given, each at its own path; an empty list therefore gives
  // no drafts.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].spec_path, "$.tests[0].id");
  EXPECT_EQ(context_json(texts[0]),
            R"({"code_point":"U+D83D","offset":0,"path":"functions/f.yaml"})");
  EXPECT_TRUE(yaml_decode_diagnostics(YamlDecodeFailure{YamlDecodeFailure::SurrogateEscapes{}}, "f")
                  .empty());
  EXPECT_TRUE(
      yaml_decode_diagnostics(YamlDecodeFailure{YamlDecodeFailure::Malformed{}}, "f").empty());
}

TEST(YamlDecodeDiagnostics, CodePointTexts) {
  // Upper-case hex padded to at least four digits: 0xE9 gives U+00E9, while 0x1F600 keeps its
  // five.
  EXPECT_EQ(code_point_text(0), "U+0000");
  EXPECT_EQ(code_point_text(0xE9), "U+00E9");
  EXPECT_EQ(code_point_text(0x1F600), "U+1F600");
  EXPECT_EQ(code_point_text(0x10FFFF), "U+10FFFF");
}

}  // namespace
}  // namespace quelt
