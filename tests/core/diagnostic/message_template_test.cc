/*
 * Checks how a diagnostic becomes a sentence: its kind selects a template, and the placeholders
 * are filled from the context or, for {spec_path}, from the first path. Lenient rendering writes
 * null for a missing value, while strict rendering returns an error with the placeholder and the
 * condition name. Some kinds add or substitute a cause when their context holds one. Long values
 * are bounded before they enter the message, and inserted text is not scanned for placeholders
 * again.
 */
#include "core/diagnostic/message_template.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

JsonValue json_text(std::string text) { return JsonValue::string(std::move(text)); }

// render_placeholder_value writes into a string the caller supplies; starting from an empty one
// leaves just the form of this value.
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
  // The misses are the empty name, a name one letter short, one with a character too many and one
  // that differs in case. A lookup by prefix or without regard to case would find at least one of
  // them.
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

  // With no path left, the context entry named "spec_path" still does not stand in: the lenient
  // message shows null and the strict one fails.
  at_path.spec_paths.clear();
  EXPECT_EQ(diagnostic_message(at_path), "FOO is not a known field or reference at null");
  auto strict = render_diagnostic_message(at_path, /*strict=*/true);
  ASSERT_FALSE(strict.has_value());
  // The error carries the condition name "unknown_field", which is spelled differently from the
  // enumerator SchemaUnknownField.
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

  // Strictness asks whether the entry exists, not whether it holds something, so the same message
  // that failed above now renders.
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
  // The zero bytes are ordinary content here: the std::string comparison goes by length, so a
  // message cut at the first of them would fail.
  EXPECT_EQ(message, "the engine refused the operation in its select step: " +
                         std::string(256, '\0') + "... (10000000 bytes)");
  // A cut that would fall inside a two-byte character falls before it.
  refusal.with("code", json_text(std::string(255, 'a') + "\xc3\xa9" + std::string(300, 'b')));
  // The text has 255 + 2 + 300 = 557 bytes. A cut at 256 would keep the first byte of the two-byte
  // character, so it moves back to 255, while the length shown is still that of the whole text.
  EXPECT_THAT(diagnostic_message(refusal),
              ::testing::EndsWith(std::string(255, 'a') + "... (557 bytes)"));
  // A long path is bounded the same way; a list is quoted item by item,
  // every item whole (each bounded as a text is), and past its budget of
  // 64 KiB the items left are counted.
  Diagnostic at_path = new_diagnostic_at_path(DiagnosticKind::SchemaUnknownField,
                                              std::string(1000, 'p'));
  // Item 1 exceeds the bound for a single text and is shortened on its own, while the list as a
  // whole, at a little over 5 KB, stays within its budget and drops nothing.
  std::vector<JsonValue> items(1000, json_text("FOO"));
  items[1] = json_text(std::string(300, 'q'));
  at_path.with("identifier", JsonValue::array(items));
  const std::string listed = diagnostic_message(at_path);
  EXPECT_THAT(listed, ::testing::StartsWith("FOO, " + std::string(256, 'q') + "... (300 bytes), FOO, "));
  // The sum follows the message: "FOO", a separator, the shortened item with its suffix, then 998
  // times ", FOO" at 5 bytes, the template's fixed words, and the path cut to 256 bytes with its
  // own suffix.
  EXPECT_EQ(listed.size(), 3 + 2 + 256 + std::string("... (300 bytes)").size() + 998 * 5 +
                               std::string(" is not a known field or reference at ").size() + 256 +
                               std::string("... (1000 bytes)").size());
  at_path.with("identifier",
               JsonValue::array(std::vector<JsonValue>(20000, json_text("FOO"))));
  // 13107 items fill 65533 bytes of the budget; the next would pass it.
  const std::string bounded = diagnostic_message(at_path);
  // An item costs 3 bytes and a separator 2, so 13107 items take 13107 * 5 - 2 = 65533. One more
  // would make 65538, above 65536, which leaves 20000 - 13107 = 6893 to be counted. The position
  // found is where the listed items end.
  EXPECT_EQ(bounded.find(" ... (6893 more) is not a known field"), 65533u);
}

TEST(MessageRendering, RefusalsAndFailuresNameTheirCause) {
  Diagnostic refusal;
  refusal.code = DiagnosticKind::ApplicationRejected;
  refusal.with("step", json_text("output")).with("code", json_text("publication_failed"));
  EXPECT_EQ(diagnostic_message(refusal),
            "the engine refused the operation in its output step: publication_failed");
  // The reason is optional for a refusal: without it the sentence ends at the code, as above, and
  // with it the text follows in parentheses.
  refusal.with("reason", json_text("artifact publication failed: Read-only file system"));
  EXPECT_EQ(diagnostic_message(refusal),
            "the engine refused the operation in its output step: publication_failed "
            "(artifact publication failed: Read-only file system)");
  // This kind takes its cause from the "cause" entry, where a refusal reads "reason". The path in
  // the message is the context's "path", not the diagnostic's own spec path "define".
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

// The submission kinds whose template names only what failed say the cause
// their context holds: the field a section lacks, the way a derivation
// contradicts its origin, the source an origin does not declare. A reason
// the table does not know leaves the template alone.
TEST(MessageRendering, SubmissionFindingsSayTheCauseTheirContextHolds) {
  using K = DiagnosticKind;
  struct Case {
    K kind;
    std::vector<std::pair<std::string, std::string>> context;
    std::string message;
  };
  // The plain template text for this kind, which the cases below extend with a cause in
  // parentheses.
  const std::string refuted = "an origin of column AGE contradicts the column's derivation";
  // A cause either replaces the sentence or is appended to it. For SubmissionCoreMandatory,
  // "mandatory_missing" and "core_missing" give a sentence of their own, while "core_not_admitted"
  // keeps the template and adds the model and the core. For SubmissionOriginSource no reason is
  // given: the absence of "origin_source" selects the wording that no source is declared.
  const Case cases[] = {
      {K::SubmissionCoreMandatory, {{"reason", "mandatory_missing"}, {"model", "ADaM"}},
       "the submission section of column AGE declares no mandatory setting, which the ADaM model "
       "requires"},
      {K::SubmissionCoreMandatory, {{"reason", "core_missing"}},
       "the submission section of column AGE declares no core designation"},
      {K::SubmissionCoreMandatory, {{"reason", "core_not_admitted"}, {"core", "Exp"}, {"model", "ADaM"}},
       "the core designation of column AGE does not fit its model or its mandatory setting (the "
       "ADaM model does not admit core Exp)"},
      {K::SubmissionCoreMandatory, {{"reason", "unknown"}},
       "the core designation of column AGE does not fit its model or its mandatory setting"},
      {K::SubmissionOriginSource, {{"origin_type", "Collected"}, {"model", "SDTM"}},
       "the Collected origin of column AGE declares no source, which the SDTM model does not "
       "admit"},
      {K::SubmissionOriginSource,
       {{"origin_type", "Collected"}, {"origin_source", "Sponsor"}, {"model", "SDTM"}},
       "the Collected origin of column AGE has a source the SDTM model does not admit"},
      {K::SubmissionOriginRefuted, {{"reason", "predecessor_source"}, {"predecessor", "DM.AGE"}},
       refuted + " (the derivation does not read DM.AGE from a declared input of that name)"},
      {K::SubmissionOriginRefuted, {{"reason", "predecessor_filter"}, {"predecessor", "DM.AGE"}},
       refuted + " (the origin describes DM.AGE with a where clause, but the derivation reads it "
                 "without a filter)"},
      {K::SubmissionOriginRefuted, {{"reason", "row_derivations_disagree"}},
       refuted + " (its derivations admit no origin type in common)"},
      {K::SubmissionValueOriginRefuted,
       {{"entry", "E1"}, {"origin_type", "Collected"}, {"derivation_kind", "computed"}},
       "the Collected origin of value-level entry E1 of column AGE contradicts its derivation (a "
       "computed derivation does not admit it)"},
  };
  for (const Case& c : cases) {
    Diagnostic diagnostic = new_diagnostic_at_path(c.kind, "columns.AGE.submission");
    diagnostic.with("column", json_text("AGE"));
    for (const auto& [key, value] : c.context) diagnostic.with(key, json_text(value));
    // Strict rendering also proves that the context of each case fills the placeholders its
    // sentence uses; a missing entry would give an error instead of a value.
    EXPECT_EQ(render_diagnostic_message(diagnostic, /*strict=*/true).value(), c.message)
        << c.message;
  }
  // This case stands apart from the table because "admitted" is a list, and the table's context
  // holds texts. It has no reason either: the admitted types themselves supply the cause.
  Diagnostic admitted = new_diagnostic_at_path(K::SubmissionOriginRefuted, "columns.AGE.submission");
  admitted.with("column", json_text("AGE"))
      .with("origin_type", json_text("Derived"))
      .with("admitted", JsonValue::array({json_text("Assigned"), json_text("Other")}));
  EXPECT_EQ(diagnostic_message(admitted),
            refuted + " (the derivation admits only the origin types Assigned, Other)");
}

TEST(MessageRendering, ContextValuesTakeTheirMessageForms) {
  // The entries are given as b, then a; the expected forms show a first because an object keeps
  // its keys sorted.
  JsonObject object = json_object_from_entries({{"b", JsonValue::integer(1)}, {"a", json_text("x")}});
  struct Case {
    const char* name;
    JsonValue value;
    std::string form;
  };
  // Depth decides the form. A text, or a text directly in an array, is written bare, so a tab
  // stays a tab; one level further down the value becomes compact JSON, with quotes and escapes,
  // as in ["a\tb"]. An empty array therefore gives an empty text rather than brackets, and a
  // number keeps its written digits, so 1.50 does not shrink to 1.5.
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
  // An empty name and a name with a brace in it are valid context keys, and two templates below
  // refer to them.
  diagnostic.with("x", json_text("X")).with("", json_text("E")).with("a{b", json_text("AB"));
  // Scanning goes from left to right, and a doubled brace is taken first. "{{{x}}}" reads as "{{"
  // for a literal brace, then {x} for X, then "}}" for the closing literal, which gives "{X}". A
  // single "}" outside a placeholder stands for itself, and a "{" that is not closed is copied
  // with the rest of the text. A name runs to the first "}", so "{a{b}" asks for "a{b".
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
  // A second pass over the result would look up x again, so the braces surviving here show that
  // the template is read once.
  EXPECT_EQ(render_message_template("{x}", diagnostic, /*strict=*/false).value(), "{x}");
  EXPECT_EQ(render_message_template("{y}", diagnostic, /*strict=*/true).error(),
            (MessageRenderError{"y", "engine_rejected"}));
}

}  // namespace
}  // namespace quelt
