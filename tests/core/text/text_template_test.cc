/*
 * Checks string templates from parsing to rendering. Parsing splits the text into literals and
 * placeholders, where each placeholder holds an index into a list of distinct variables, and
 * leaves the template valid, invalid with one located problem, or in the None state. Rendering
 * takes one value per placeholder occurrence, in order, and refuses wrong counts, missing values
 * and results over the size cap. The diagnostic builders work from a variable index instead, so
 * the two ways of counting must not be mixed.
 */
#include "core/text/text_template.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <limits>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

using Values = std::vector<std::optional<std::string_view>>;

TextTemplate parse(std::string_view text) {
  return parse_text_template(text, "columns.ID.derivation", std::nullopt);
}

// For templates expected to render. A refusal is recorded with the template text and then returned
// as "<refused>", so the caller's comparison fails too.
std::string render(const TextTemplate& t, const Values& values) {
  auto out = render_text_template(t, values);
  EXPECT_TRUE(out.has_value()) << t.text();
  return out.value_or("<refused>");
}

TEST(TextTemplate, RendersLiteralsBracesAndPlaceholders) {
  struct Case {
    std::string_view text;
    Values values;
    std::string_view expected;
  };
  // Doubled braces are read first, from the left: in "é{{{x}}}ü" the first two braces give a
  // literal "{", the third opens the placeholder, "}" closes it and the last two give a literal
  // "}". Repeated names take separate values, so "{a}{b}{a}" with x, y, z gives "xyz".
  const Case cases[] = {
      {"", {}, ""},
      {"{{}}", {}, "{}"},
      {"a}}b", {}, "a}b"},
      {"{STUDYID}-{USUBJID}", {"S1", "007"}, "S1-007"},
      {"{a}{b}{a}", {"x", "y", "z"}, "xyz"},
      {"é{{{x}}}ü", {"ß"}, "é{ß}ü"},
      {"{a}", {""}, ""},
  };
  for (const Case& c : cases) {
    const TextTemplate t = parse(c.text);
    ASSERT_TRUE(t.is_valid()) << c.text;
    EXPECT_EQ(render(t, c.values), c.expected) << c.text;
  }
}

TEST(TextTemplate, CollectsDistinctVariablesInFirstAppearanceOrder) {
  const TextTemplate t = parse("{a}{b}{a}");
  EXPECT_EQ(t.variables(), (std::vector<std::string>{"a", "b"}));
  // The third part points back to index 0, so there are three placeholders but only two variables.
  EXPECT_EQ(t.parts(), (std::vector<TemplatePart>{TemplatePlaceholder{0}, TemplatePlaceholder{1},
                                                  TemplatePlaceholder{0}}));
  EXPECT_EQ(t.placeholder_count(), 3u);

  const TextTemplate dotted = parse("{dm.USUBJID}");
  EXPECT_EQ(dotted.variables(), (std::vector<std::string>{"dm.USUBJID"}));
  EXPECT_EQ(parse("x{_x1}").variables(), (std::vector<std::string>{"_x1"}));
}

TEST(TextTemplate, SyntaxProblemsMakeTheTemplateInvalid) {
  struct Case {
    std::string_view text;
    std::string_view reason;
    std::optional<std::string_view> placeholder;
    std::size_t start;
    std::size_t end;
  };
  // Start and end are half-open byte offsets. An unclosed brace runs to the end of the text, so
  // "x{ab" gives 1 to 4, while a bad name covers its braces too, so "ok {1a}" gives 3 to 7. A name
  // is dot-separated parts, each non-empty and not starting with a digit.
  const Case cases[] = {
      {"a}b", "unmatched_brace", std::nullopt, 1, 2},
      {"x{", "unmatched_brace", std::nullopt, 1, 2},
      {"x{ab", "unmatched_brace", std::nullopt, 1, 4},
      {"}", "unmatched_brace", std::nullopt, 0, 1},
      {"{}", "invalid_placeholder", "", 0, 2},
      {"{a b}", "invalid_placeholder", "a b", 0, 5},
      {"ok {1a}", "invalid_placeholder", "1a", 3, 7},
      {"{a..b}", "invalid_placeholder", "a..b", 0, 6},
      {"{.a}", "invalid_placeholder", ".a", 0, 4},
      {"{a.}", "invalid_placeholder", "a.", 0, 4},
      {"{a-b}", "invalid_placeholder", "a-b", 0, 5},
      {"{ a}", "invalid_placeholder", " a", 0, 4},
      // The first problem ends the scan.
      {"{a}}{", "unmatched_brace", std::nullopt, 3, 4},
  };
  for (const Case& c : cases) {
    const TextTemplate t = parse(c.text);
    ASSERT_EQ(t.state(), TemplateState::Invalid) << c.text;
    EXPECT_TRUE(t.parts().empty());
    EXPECT_TRUE(t.variables().empty());
    // The state assertion above must come first, because an optional without a problem may not be
    // dereferenced.
    const TemplateProblem& problem = *t.problem();
    EXPECT_EQ(problem.start, c.start) << c.text;
    EXPECT_EQ(problem.end, c.end) << c.text;
    const Diagnostic& d = problem.diagnostic;
    EXPECT_EQ(d.code, DiagnosticKind::TemplateInvalid);
    EXPECT_EQ(d.spec_paths, std::vector<std::string>{"columns.ID.derivation"});
    EXPECT_EQ(d.context.find("reason")->as_string(), c.reason) << c.text;
    const JsonValue* placeholder = d.context.find("placeholder");
    // Brace problems must leave the "placeholder" key out altogether, and name problems must carry
    // the name as written, spaces included. The assertion also guarantees that the case holds a
    // name when the branch below reads it.
    ASSERT_EQ(placeholder != nullptr, c.placeholder.has_value()) << c.text;
    if (placeholder) {
      EXPECT_EQ(placeholder->as_string(), *c.placeholder);
    }
    EXPECT_FALSE(d.source_span.has_value());
    EXPECT_FALSE(render_text_template(t, Values{}).has_value());
  }
  EXPECT_EQ(diagnostic_message(parse("a}b").problem()->diagnostic),
            "the string template is invalid (unmatched_brace)");
}

TEST(TextTemplate, EmptySpecPathGivesNoTemplate) {
  const TextTemplate t = parse_text_template("{a}", "", OwnedCell{std::string("n/a")});
  // None is distinct from Invalid: no problem is recorded and no parts are kept, so rendering is
  // refused even though one value is supplied for the one placeholder in the text. The replacement
  // cell handed to the parser can still be read back.
  EXPECT_EQ(t.state(), TemplateState::None);
  EXPECT_FALSE(t.problem().has_value());
  EXPECT_TRUE(t.parts().empty());
  EXPECT_FALSE(render_text_template(t, Values{"x"}).has_value());
  EXPECT_EQ(t.replacement(), OwnedCell{std::string("n/a")});
}

TEST(TextTemplate, RefusesMissingValuesAndWrongValueCounts) {
  const TextTemplate t = parse("{a}{b}{a}");
  // The template has three placeholders for two variables, so the first row, with one value per
  // variable, is one short. The third row has the right count but a missing value in the middle,
  // which is refused and not rendered as empty text.
  const Values cases[] = {{"x", "y"}, {"x", "y", "z", "w"}, {"x", std::nullopt, "z"}, {}};
  for (const Values& values : cases) {
    auto out = render_text_template(t, values);
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(std::holds_alternative<TemplateNotRenderable>(out.error()));
  }
  // A surplus value is refused even when the template is pure literal text.
  EXPECT_FALSE(render_text_template(parse("abc"), Values{"x"}).has_value());
}

TEST(TextTemplate, RefusesAResultBeyondTheTextCapWithoutAllocatingIt) {
  // Two views of just over half the cap each over a reserved, untouched
  // mapping: the sum crosses the cap and nothing is copied.
  const std::size_t half = kMaxTextValueBytes / 2 + 1;
  void* region = mmap(nullptr, half, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  const std::string_view big(static_cast<const char*>(region), half);
  const TextTemplate t = parse("{a}{a}");
  auto out = render_text_template(t, Values{big, big});
  // Unmapped before the assertions, since a failing ASSERT returns from the test at once and would
  // leave the mapping behind. From here on only the error's kind and length are read, not the
  // views.
  munmap(region, half);
  ASSERT_FALSE(out.has_value());
  const auto& error = std::get<TextResourceError>(out.error());
  EXPECT_EQ(error.kind, TextResourceError::Kind::MemoryExhausted);
  EXPECT_EQ(error.length, 2 * half);
}

TEST(TextTemplate, VariableDiagnostics) {
  const TextTemplate t = parse("{a}-{b}");

  const auto missing = template_missing_diagnostic(t, 1);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->code, DiagnosticKind::TemplateMissing);
  EXPECT_EQ(missing->spec_paths, std::vector<std::string>{"columns.ID.derivation"});
  EXPECT_EQ(to_compact_json(JsonValue::object(missing->context)), R"({"variable":"b"})");

  const auto unknown = unknown_template_variable_diagnostic(t, 0);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->code, DiagnosticKind::ExtractUnknown);
  EXPECT_EQ(unknown->spec_paths, std::vector<std::string>{"columns.ID.derivation.template"});
  EXPECT_EQ(to_compact_json(JsonValue::object(unknown->context)), R"({"identifier":"a"})");

  // The type passed in goes out as "actual", the variable name as "source". The accepted type is
  // spelled "text" in the call but "str" in the diagnostic.
  const auto operand = check_text_operand_type(t, 0, "int");
  ASSERT_TRUE(operand.has_value());
  EXPECT_EQ(operand->code, DiagnosticKind::StrCaseInput);
  EXPECT_EQ(operand->spec_paths, std::vector<std::string>{"columns.ID.derivation.template"});
  EXPECT_EQ(to_compact_json(JsonValue::object(operand->context)),
            R"({"actual":"int","expected":"str","source":"a"})");

  // The variables are a and b, so index 2 is one past the end and yields no diagnostic. An empty
  // result therefore means either a bad index or, for the type check, a matching type.
  EXPECT_FALSE(template_missing_diagnostic(t, 2).has_value());
  EXPECT_FALSE(unknown_template_variable_diagnostic(t, 2).has_value());
  EXPECT_FALSE(check_text_operand_type(t, 2, "int").has_value());
  EXPECT_FALSE(check_text_operand_type(t, 0, "text").has_value());
  // An invalid template lists no variables, so even index 0 is out of range.
  EXPECT_FALSE(template_missing_diagnostic(parse("{"), 0).has_value());
}

}  // namespace
}  // namespace quelt
