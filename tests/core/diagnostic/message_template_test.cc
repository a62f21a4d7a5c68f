#include "core/diagnostic/message_template.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quelt {
namespace {

JsonValue json_text(std::string text) { return JsonValue::string(std::move(text)); }

std::string placeholder_form(const JsonValue& value) {
  std::string out;
  render_placeholder_value(value, out);
  return out;
}

TEST(MessageTemplates, LookupIsExact) {
  EXPECT_EQ(kind_message_template(DiagnosticKind::ApplicationRejected),
            "the engine refused the operation in its {step} step: {code}");
  EXPECT_EQ(lookup_message_template("division_by_zero"), "{expr} divides by zero");
  EXPECT_EQ(lookup_message_template("aggregate_identifier_not_grouped"),
            "{identifier} is read outside a reduction in {expr}, but it is not a grouping column");
  EXPECT_EQ(lookup_message_template("zero_offset"),
            "row_value takes a nonzero offset, not {offset}");
  for (const char* missing : {"", "division_by_zer", "division_by_zero_", "Division_by_zero"}) {
    EXPECT_EQ(lookup_message_template(missing), std::nullopt) << missing;
  }
}

TEST(MessageRendering, FillsPlaceholdersFromContextAndFirstPath) {
  Diagnostic refusal;
  refusal.code = DiagnosticKind::ApplicationRejected;
  refusal.with("step", json_text("prepare")).with("code", json_text("resource_path"));
  EXPECT_EQ(diagnostic_message(refusal),
            "the engine refused the operation in its prepare step: resource_path");

  // {spec_path} shows the first path, never a context entry of that name.
  Diagnostic at_path = new_diagnostic_at_path(DiagnosticKind::SchemaUnknownField, "columns.X");
  at_path.spec_paths.push_back("columns.Y");
  at_path.with("identifier", json_text("FOO")).with("spec_path", json_text("context"));
  EXPECT_EQ(diagnostic_message(at_path), "FOO is not a known field or reference at columns.X");

  at_path.spec_paths.clear();
  EXPECT_EQ(diagnostic_message(at_path), "FOO is not a known field or reference at null");
  auto strict = render_diagnostic_message(at_path, /*strict=*/true);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error(), (MessageRenderError{"spec_path", "unknown_field"}));
}

TEST(MessageRendering, MissingContextEntryIsNullLenientlyAndAnErrorStrictly) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ApplicationRejected, "p");
  diagnostic.with("step", json_text("bind"));
  EXPECT_EQ(diagnostic_message(diagnostic),
            "the engine refused the operation in its bind step: null");
  auto strict = render_diagnostic_message(diagnostic, /*strict=*/true);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().placeholder, "code");
  EXPECT_EQ(strict.error().condition, "engine_rejected");

  diagnostic.with("code", JsonValue());  // a present null is resolved
  EXPECT_EQ(render_diagnostic_message(diagnostic, /*strict=*/true).value(),
            "the engine refused the operation in its bind step: null");
}

TEST(MessageRendering, AHugeValueIsQuotedByItsBeginningAndLength) {
  // An argument or a text read from a file may be of any size: the message
  // quotes its first 256 bytes (never half a character) and its length.
  const std::string huge(10'000'000, '\0');
  Diagnostic refusal;
  refusal.code = DiagnosticKind::ApplicationRejected;
  refusal.with("step", json_text("select")).with("code", json_text(huge));
  const std::string message = diagnostic_message(refusal);
  EXPECT_EQ(message, "the engine refused the operation in its select step: " +
                         std::string(256, '\0') + "... (10000000 bytes)");
  // A cut that would fall inside a two-byte character falls before it.
  refusal.with("code", json_text(std::string(255, 'a') + "\xc3\xa9" + std::string(300, 'b')));
  EXPECT_THAT(diagnostic_message(refusal),
              testing::EndsWith(std::string(255, 'a') + "... (557 bytes)"));
  // A long path and a long list are bounded the same way.
  Diagnostic at_path = new_diagnostic_at_path(DiagnosticKind::SchemaUnknownField,
                                              std::string(1000, 'p'));
  at_path.with("identifier",
               JsonValue::array(std::vector<JsonValue>(1000, json_text("FOO"))));
  EXPECT_EQ(diagnostic_message(at_path).size(),
            256 + std::string("... (4998 bytes)").size() +
                std::string(" is not a known field or reference at ").size() + 256 +
                std::string("... (1000 bytes)").size());
}

TEST(MessageRendering, RefusalsAndFailuresNameTheirCause) {
  Diagnostic refusal;
  refusal.code = DiagnosticKind::ApplicationRejected;
  refusal.with("step", json_text("output")).with("code", json_text("publication_failed"));
  EXPECT_EQ(diagnostic_message(refusal),
            "the engine refused the operation in its output step: publication_failed");
  refusal.with("reason", json_text("artifact publication failed: Read-only file system"));
  EXPECT_EQ(diagnostic_message(refusal),
            "the engine refused the operation in its output step: publication_failed "
            "(artifact publication failed: Read-only file system)");
  Diagnostic published = new_diagnostic_at_path(DiagnosticKind::OutputPublicationFailed, "define");
  published.with("path", json_text("sub/dm.xpt"))
      .with("cause", json_text("artifact publication failed: No space left on device"));
  EXPECT_EQ(diagnostic_message(published),
            "sub/dm.xpt could not be published (artifact publication failed: No space left on "
            "device)");
  // A kind whose template names no cause keeps a "reason" entry out of its
  // message.
  Diagnostic stale = new_diagnostic_at_path(DiagnosticKind::StaleArtifact, "p");
  stale.with("dataset", json_text("DM")).with("report", json_text("r.csv"))
      .with("reason", json_text("row_count"));
  EXPECT_EQ(diagnostic_message(stale), "the saved artifact of DM is stale against its run report r.csv");
}

TEST(MessageRendering, ContextValuesTakeTheirMessageForms) {
  JsonObject object = json_object_from_entries({{"b", JsonValue::integer(1)}, {"a", json_text("x")}});
  struct Case {
    const char* name;
    JsonValue value;
    std::string form;
  };
  const Case cases[] = {
      {"text bare", json_text("say \"hi\"\t"), "say \"hi\"\t"},
      {"array of texts", JsonValue::array({json_text("A"), json_text("B")}), "A, B"},
      {"array mixing scalars and an array",
       JsonValue::array({JsonValue::integer(1), JsonValue(), JsonValue::array({json_text("x")})}),
       R"(1, null, ["x"])"},
      {"array with bool and object",
       JsonValue::array({JsonValue::boolean(true), JsonValue::object(object)}),
       R"(true, {"a":"x","b":1})"},
      {"nested tab escaped", JsonValue::array({JsonValue::array({json_text("a\tb")})}), R"(["a\tb"])"},
      {"empty array", JsonValue::array(), ""},
      {"object", JsonValue::object(object), R"({"a":"x","b":1})"},
      {"number", JsonValue::number(*Number::parse("1.50")), "1.50"},
      {"bool", JsonValue::boolean(false), "false"},
      {"null", JsonValue(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(placeholder_form(c.value), c.form) << c.name;
}

TEST(MessageRendering, BracesOutsidePlaceholders) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ApplicationRejected, "p");
  diagnostic.with("x", json_text("X")).with("", json_text("E")).with("a{b", json_text("AB"));
  const std::pair<const char*, const char*> cases[] = {
      {"{{x}}", "{x}"}, {"{{{x}}}", "{X}"},       {"a } b", "a } b"},
      {"}x}", "}x}"},   {"{x} and {", "X and {"}, {"{x} {no close", "X {no close"},
      {"{}", "E"},      {"{a{b}", "AB"},  // a name may hold "{"
      {"{y}", "null"},  {"{spec_path}", "p"},     {"", ""},
  };
  for (const auto& [tmpl, message] : cases) {
    EXPECT_EQ(render_message_template(tmpl, diagnostic, /*strict=*/false).value(), message) << tmpl;
  }
  // Values are inserted verbatim: their braces are not read again.
  diagnostic.with("x", json_text("{x}"));
  EXPECT_EQ(render_message_template("{x}", diagnostic, /*strict=*/false).value(), "{x}");
  EXPECT_EQ(render_message_template("{y}", diagnostic, /*strict=*/true).error(),
            (MessageRenderError{"y", "engine_rejected"}));
}

}  // namespace
}  // namespace quelt
