/*
 * Checks how a diagnostic is built, extended, copied and compared, and how integer text is brought
 * to one canonical form. A diagnostic starts with a kind and one path and then gains context
 * entries through chained calls; its condition name and catalogue rule are looked up from the
 * finished record. Context is compared as compact JSON, which lists the keys in sorted order
 * whatever the order of insertion.
 */
#include "core/diagnostic/diagnostic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

using ::testing::ElementsAre;

TEST(Diagnostic, AtPathHoldsOnePathAndNothingElse) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ConversionInput, "columns.AGE");
  EXPECT_EQ(diagnostic.code, DiagnosticKind::ConversionInput);
  EXPECT_THAT(diagnostic.spec_paths, ElementsAre("columns.AGE"));
  EXPECT_TRUE(diagnostic.context.empty());
  EXPECT_FALSE(diagnostic.source_span.has_value());
  EXPECT_FALSE(diagnostic.operand_route.has_value());
  EXPECT_EQ(diagnostic_condition(diagnostic), "conversion_failed");
  EXPECT_EQ(diagnostic_catalogue_entry(diagnostic).rule, "VALUE-3");
}

TEST(Diagnostic, AddContextNullReplacesAnExistingValue) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::DivisionByZero, "x");
  diagnostic.with("expr", json_string_value("a / b")).with("b", JsonValue::integer(1));
  // "expr" already holds a text, so this call overwrites it, while "c" below is new: two entries
  // become three, not four.
  add_context_null(diagnostic, "expr");
  add_context_null(diagnostic, "c");
  EXPECT_EQ(to_compact_json(JsonValue::object(diagnostic.context)),
            R"({"b":1,"c":null,"expr":null})");
}

TEST(Diagnostic, CloneIsDeep) {
  Diagnostic source = new_diagnostic_at_path(DiagnosticKind::DivisionByZero, "columns.X");
  source.with("expr", json_string_value("a / 0"));
  source.source_span = SourceSpan{3, 17};
  source.operand_route = std::vector<std::string>{"right"};

  Diagnostic copy = clone_diagnostic(source);
  EXPECT_EQ(copy, source);
  // Different buffers show separate storage. The edits below change the copy's path, route and
  // context, and the source must keep its own.
  EXPECT_NE(copy.spec_paths.data(), source.spec_paths.data());
  copy.spec_paths[0] = "changed";
  copy.operand_route->push_back("left");
  copy.context.insert("expr", JsonValue::integer(0));
  EXPECT_EQ(source.spec_paths[0], "columns.X");
  EXPECT_THAT(*source.operand_route, ElementsAre("right"));
  EXPECT_EQ(*source.context.find("expr"), json_string_value("a / 0"));
}

TEST(CanonicalIntegerText, DropsSignPlusAndLeadingZeros) {
  // The sign goes when nothing is left after the leading zeros: "-0" is stripped to an empty rest
  // and becomes "0", while "-007" leaves "7" and keeps its minus.
  const std::pair<const char*, const char*> cases[] = {
      {"+007", "7"},
      {"-007", "-7"},
      {"000", "0"},
      {"-0", "0"},
      {"-", "0"},
      {"", "0"},
      {"12", "12"},
      {"+", "0"},
      {"-120", "-120"},
      // Whatever follows the leading zeros passes through unchanged.
      {"00x1", "x1"},
      {"-0012a", "-12a"},
  };
  for (const auto& [literal, canonical] : cases) {
    EXPECT_EQ(canonical_integer_text(literal), canonical) << '"' << literal << '"';
  }
}

}  // namespace
}  // namespace quelt
