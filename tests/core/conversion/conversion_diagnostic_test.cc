/*
 * Checks how a failed scalar conversion becomes a diagnostic. Each case runs convert_scalar first
 * and hands its result to new_conversion_context, so the expected kind and JSON context depend on
 * the real conversion status. The last test covers the JSON form of a value that is either raw
 * text or a typed cell.
 */
#include "core/conversion/conversion_diagnostic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/conversion/scalar_conversion.h"

namespace quelt {
namespace {

TEST(NewConversionContext, KindAndContextFollowTheStatus) {
  struct Case {
    OwnedCell input;
    ColumnType target;
    DiagnosticKind kind;
    std::string context;
  };
  // A bad date text gives the temporal kind, a number with no exact Int gives the integer kind,
  // and the other failures give the input kind. The long integer text is reported as from int, not
  // str, and loses its plus sign and leading zeros, which JSON numbers do not allow.
  const std::vector<Case> cases = {
      {OwnedCell{std::string("2024-13-01")}, ColumnType::Date, DiagnosticKind::ConversionTemporal,
       R"({"from":"str","to":"date","value":"2024-13-01"})"},
      {OwnedCell{true}, ColumnType::Str, DiagnosticKind::ConversionInput,
       R"({"from":"bool","to":"str","value":true})"},
      {OwnedCell{std::string("abc")}, ColumnType::Float, DiagnosticKind::ConversionInput,
       R"({"from":"str","to":"float","value":"abc"})"},
      {OwnedCell{std::string("+0099999999999999999999")}, ColumnType::Int,
       DiagnosticKind::ConversionInteger,
       R"({"from":"int","to":"int","value":99999999999999999999})"},
      {OwnedCell{2.5}, ColumnType::Int, DiagnosticKind::ConversionInteger,
       R"({"from":"float","to":"int","value":2.5})"},
      {OwnedCell{CalendarDate{2024, 1, 2}}, ColumnType::DateTime, DiagnosticKind::ConversionInput,
       R"({"from":"date","to":"datetime","value":"2024-01-02"})"},
  };
  for (const Case& c : cases) {
    ScalarConversion conversion = convert_scalar(c.input, c.target);
    ASSERT_FALSE(conversion.converted()) << c.context;
    Diagnostic diagnostic = new_conversion_context(conversion, "columns.D");
    EXPECT_EQ(diagnostic.code, c.kind) << c.context;
    EXPECT_EQ(diagnostic.spec_paths, std::vector<std::string>{"columns.D"});
    // Comparing the compact text also pins the spelling of numbers, such as twenty nines written
    // out in full.
    EXPECT_EQ(to_compact_json(JsonValue::object(diagnostic.context)), c.context);
    EXPECT_FALSE(diagnostic.source_span.has_value());
    EXPECT_FALSE(diagnostic.operand_route.has_value());
    EXPECT_EQ(diagnostic_condition(diagnostic), "conversion_failed");
  }
}

TEST(NewConversionContext, ConvertedResultIsAnInternalError) {
  // Int 1 converts to Float, so there is no failure to describe, and asking for a diagnostic
  // throws.
  ScalarConversion conversion = convert_scalar(OwnedCell{std::int64_t{1}}, ColumnType::Float);
  EXPECT_THROW(new_conversion_context(conversion, "columns.D"), InternalError);
}

TEST(TextOrValueToJson, TextStaysTextAndValuesUseTheirJson) {
  // Text that looks like a number is not parsed: "12" stays a JSON string on both routes, while
  // Int 12 becomes a number.
  EXPECT_EQ(text_or_value_to_json(TextOrValue{std::string("12")}), JsonValue::string("12"));
  EXPECT_EQ(text_or_value_to_json(TextOrValue{OwnedCell{std::int64_t{12}}}),
            JsonValue::integer(12));
  EXPECT_EQ(text_or_value_to_json(TextOrValue{OwnedCell{std::string("12")}}),
            JsonValue::string("12"));
  EXPECT_EQ(text_or_value_to_json(TextOrValue{OwnedCell{Missing{}}}), JsonValue::null());
}

}  // namespace
}  // namespace quelt
