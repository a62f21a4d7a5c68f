/*
 * Pins down two steps that build on each other: writing a cell as JSON, and converting a cell to a
 * column type, where a failure reports the offending value as JSON. Most conversion cases are
 * table rows that go through expect_conversion, which compares either the converted cell or the
 * failure's value, source kind and target. Text bound for a number has its own tests, because
 * integer spellings, float spellings, overflow and missing markers follow different routes.
 */
#include "core/conversion/scalar_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/value/number_text.h"
#include "core/conversion/value_json.h"

namespace quelt {
namespace {

// Gives a cell as compact JSON for trace and failure messages.
std::string describe(const OwnedCell& cell) { return to_compact_json(value_to_json(cell)); }

// Builds the JSON number from its text, so a test can state integers too large for any 64-bit
// type. The text must be a valid number, as the parse result is unwrapped without a check.
JsonValue number(std::string_view text) { return JsonValue::number(Number::parse(text).value()); }

TEST(ValueToJson, EachKind) {
  EXPECT_EQ(value_to_json(OwnedCell{Missing{}}), JsonValue::null());
  EXPECT_EQ(value_to_json(OwnedCell{std::string("a\"b")}), JsonValue::string("a\"b"));
  EXPECT_EQ(value_to_json(OwnedCell{std::int64_t{-42}}), number("-42"));
  EXPECT_EQ(value_to_json(OwnedCell{true}), JsonValue::boolean(true));
  // Years are padded to four digits, so year 7 becomes 0007.
  EXPECT_EQ(value_to_json(OwnedCell{CalendarDate{7, 3, 4}}), JsonValue::string("0007-03-04"));
  EXPECT_EQ(value_to_json(OwnedCell{DateTime{{2024, 1, 31}, 23, 5, 0}}),
            JsonValue::string("2024-01-31T23:05:00"));
  // A CellRef, which here wraps a string view, is accepted as well as an owned cell.
  EXPECT_EQ(value_to_json(CellRef{std::string_view("x")}), JsonValue::string("x"));
}

TEST(ValueToJson, FloatsUseTheShortestText) {
  // Every text has a point or an exponent, so a float stays distinct from an integer: 2.0 is not
  // written as 2. Plain decimals reach down to 0.00001 and up to 1e15, while 0.000001 and 1e16
  // switch to exponent form. The sign of negative zero is kept, and 5e-324 is the smallest
  // positive double.
  const std::vector<std::pair<double, std::string>> cases = {
      {2.0, "2.0"},       {1e21, "1e21"},     {0.00001, "0.00001"},
      {0.000001, "1e-6"}, {1.5e-7, "1.5e-7"}, {-0.0, "-0.0"},
      {12.34, "12.34"},   {1e16, "1e16"},     {1e15, "1000000000000000.0"},
      {5e-324, "5e-324"},
  };
  for (const auto& [value, text] : cases) {
    const JsonValue json = value_to_json(OwnedCell{value});
    ASSERT_TRUE(json.is_number()) << text;
    // The spelling is compared rather than the value, since 0.000001 and 1e-6 are the same number.
    EXPECT_EQ(json.as_number().text(), text);
  }
}

TEST(ValueToJson, NonFiniteFloatIsNull) {
  // JSON has no way to write infinity or NaN.
  for (double value : {std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(value_to_json(OwnedCell{value}), JsonValue::null());
  }
}

TEST(ValueToJson, RuntimeValueMovesTheText) {
  // A hundred characters do not fit the small-string buffer of the common standard libraries, so
  // the text lives on the heap. A move then keeps its address, and equal pointers prove that
  // nothing was copied. A short string would change address even when moved.
  std::string text(100, 'x');
  const char* storage = text.data();
  JsonValue json = runtime_value_into_json(OwnedCell{std::move(text)});
  EXPECT_EQ(json.as_string().data(), storage);
  EXPECT_EQ(runtime_value_into_json(OwnedCell{std::int64_t{3}}), number("3"));
}

// One expected outcome: a converted cell, or a failure with its JSON value
// and source kind.
struct Expect {
  ConversionStatus status;
  OwnedCell cell{};
  JsonValue value{};
  ValueKind source_kind = ValueKind::Missing;
};

// Leaves the failure fields at their defaults, which expect_conversion does not read for a
// converted result.
Expect ok(OwnedCell cell) { return {ConversionStatus::Converted, std::move(cell)}; }
// The cell stays Missing and is not compared, because a failed conversion is judged by its
// offending value and source kind.
Expect fail(ConversionStatus status, JsonValue value, ValueKind kind) {
  return {status, Missing{}, std::move(value), kind};
}

// Converts one input and checks the outcome. The expected status picks which half of Expect is
// compared. An ASSERT here ends this helper but not the calling loop, so later rows still run, and
// the trace names the row that failed.
void expect_conversion(const OwnedCell& input, ColumnType target, const Expect& expect) {
  SCOPED_TRACE(describe(input) + " -> " + std::string(column_type_word(target)));
  ScalarConversion result = convert_scalar(input, target);
  // This must hold before the branch below, so that cell() is read from a converted result and
  // offending_value() from a failed one. The names are compared instead of the enum values to make
  // a mismatch readable.
  ASSERT_EQ(conversion_status_name(result.status), conversion_status_name(expect.status));
  if (expect.status == ConversionStatus::Converted) {
    const OwnedCell& cell = result.cell();
    // The kinds must agree before the values are looked at: the std::get<double> calls below would
    // throw if the expected cell held another kind.
    ASSERT_EQ(cell.index(), expect.cell.index()) << describe(cell);
    if (const double* value = std::get_if<double>(&cell)) {
      // Bitwise, so that -0.0 and 0.0 differ.
      EXPECT_EQ(shortest_float_text(*value), shortest_float_text(std::get<double>(expect.cell)));
      EXPECT_EQ(std::signbit(*value), std::signbit(std::get<double>(expect.cell)));
    } else {
      EXPECT_EQ(cell, expect.cell) << describe(cell);
    }
  } else {
    EXPECT_EQ(to_compact_json(result.offending_value()), to_compact_json(expect.value));
    EXPECT_EQ(value_kind_word(result.source_kind), value_kind_word(expect.source_kind));
    // A failure also records the column type that was asked for.
    EXPECT_EQ(result.target, target);
  }
}

// These helpers keep the cell's kind visible in the tables: i64(2) is an Int and f64(2) a Float,
// which expect_conversion tells apart.
OwnedCell text_cell(std::string text) { return OwnedCell{std::move(text)}; }
OwnedCell i64(std::int64_t value) { return OwnedCell{value}; }
OwnedCell f64(double value) { return OwnedCell{value}; }

// Unconvertible covers pairs of kinds with no conversion and text that is no number. OutOfRange
// covers numbers with no exact Int, so 2.5 belongs here as well as 1e300. InvalidDateText covers
// text that does not fit the target's date form.
constexpr auto kUnconvertible = ConversionStatus::Unconvertible;
constexpr auto kOutOfRange = ConversionStatus::OutOfRange;
constexpr auto kInvalidDate = ConversionStatus::InvalidDateText;

TEST(ConvertScalar, KindTable) {
  // A leap day, so that 2024-02-29 is accepted and 2024-02-30 can be refused only by looking at
  // the calendar.
  const CalendarDate date{2024, 2, 29};
  const DateTime datetime{{2024, 2, 29}, 1, 2, 3};
  struct Case {
    OwnedCell input;
    ColumnType target;
    Expect expect;
  };
  // Floats become plain decimal text without an exponent, unlike their JSON form. 9007199254740993
  // is 2^53 + 1, halfway between two doubles, and rounds to the even one, ending in 992. Minus
  // 2^63 is the lowest Int and converts, but 2^63 is one past the highest and fails. Date and
  // DateTime do not convert into each other, and date text without a time is not filled up with
  // midnight; missing seconds alone are read as 0.
  const std::vector<Case> cases = {
      // Missing converts to Missing for every type.
      {Missing{}, ColumnType::Str, ok(Missing{})},
      {Missing{}, ColumnType::Int, ok(Missing{})},
      {Missing{}, ColumnType::Float, ok(Missing{})},
      {Missing{}, ColumnType::Date, ok(Missing{})},
      {Missing{}, ColumnType::DateTime, ok(Missing{})},
      // To text.
      {text_cell("abc"), ColumnType::Str, ok(text_cell("abc"))},
      {i64(-12), ColumnType::Str, ok(text_cell("-12"))},
      {f64(100.0), ColumnType::Str, ok(text_cell("100"))},
      {f64(1.5e-7), ColumnType::Str, ok(text_cell("0.00000015"))},
      {f64(-0.0), ColumnType::Str, ok(text_cell("-0"))},
      {f64(1e21), ColumnType::Str, ok(text_cell("1000000000000000000000"))},
      {OwnedCell{date}, ColumnType::Str, ok(text_cell("2024-02-29"))},
      {OwnedCell{datetime}, ColumnType::Str, ok(text_cell("2024-02-29T01:02:03"))},
      {OwnedCell{true}, ColumnType::Str,
       fail(kUnconvertible, JsonValue::boolean(true), ValueKind::Bool)},
      // Numbers across kinds.
      {i64(9007199254740993), ColumnType::Float, ok(f64(9007199254740992.0))},
      {i64(std::numeric_limits<std::int64_t>::min()), ColumnType::Int,
       ok(i64(std::numeric_limits<std::int64_t>::min()))},
      {f64(2.0), ColumnType::Int, ok(i64(2))},
      {f64(-0.0), ColumnType::Int, ok(i64(0))},
      {f64(9223372036854775808.0), ColumnType::Int,
       fail(kOutOfRange, number("9.223372036854776e18"), ValueKind::Float)},
      {f64(-9223372036854775808.0), ColumnType::Int,
       ok(i64(std::numeric_limits<std::int64_t>::min()))},
      {f64(2.5), ColumnType::Int, fail(kOutOfRange, number("2.5"), ValueKind::Float)},
      {f64(1e300), ColumnType::Int, fail(kOutOfRange, number("1e300"), ValueKind::Float)},
      {f64(1.5), ColumnType::Float, ok(f64(1.5))},
      {OwnedCell{false}, ColumnType::Int,
       fail(kUnconvertible, JsonValue::boolean(false), ValueKind::Bool)},
      {OwnedCell{date}, ColumnType::Float,
       fail(kUnconvertible, JsonValue::string("2024-02-29"), ValueKind::Date)},
      // Temporal kinds.
      {OwnedCell{date}, ColumnType::Date, ok(OwnedCell{date})},
      {OwnedCell{datetime}, ColumnType::DateTime, ok(OwnedCell{datetime})},
      {OwnedCell{date}, ColumnType::DateTime,
       fail(kUnconvertible, JsonValue::string("2024-02-29"), ValueKind::Date)},
      {OwnedCell{datetime}, ColumnType::Date,
       fail(kUnconvertible, JsonValue::string("2024-02-29T01:02:03"), ValueKind::DateTime)},
      {i64(20240229), ColumnType::Date, fail(kUnconvertible, number("20240229"), ValueKind::Int)},
      {f64(1.0), ColumnType::DateTime, fail(kUnconvertible, number("1.0"), ValueKind::Float)},
      {OwnedCell{true}, ColumnType::Date,
       fail(kUnconvertible, JsonValue::boolean(true), ValueKind::Bool)},
      {text_cell("2024-02-29"), ColumnType::Date, ok(OwnedCell{date})},
      {text_cell("2024-02-29T01:02:03"), ColumnType::DateTime, ok(OwnedCell{datetime})},
      {text_cell("2024-02-29T01:02"), ColumnType::DateTime,
       ok(OwnedCell{DateTime{{2024, 2, 29}, 1, 2, 0}})},
      {text_cell("2024-02-30"), ColumnType::Date,
       fail(kInvalidDate, JsonValue::string("2024-02-30"), ValueKind::Str)},
      {text_cell("2024-02-29"), ColumnType::DateTime,
       fail(kInvalidDate, JsonValue::string("2024-02-29"), ValueKind::Str)},
      {text_cell("2024-02-29T01:02"), ColumnType::Date,
       fail(kInvalidDate, JsonValue::string("2024-02-29T01:02"), ValueKind::Str)},
  };
  for (const Case& c : cases) expect_conversion(c.input, c.target, c.expect);
}

TEST(ConvertScalar, TextToNumber) {
  // One digit longer than the largest Int and too large even for an unsigned 64-bit integer, so
  // the reported value must come from the text.
  const std::string twenty_nines(20, '9');
  // Text made of a sign and digits is read exactly as an integer, and a failure reports kind Int
  // with the digits cleaned of plus sign and leading zeros. Text with a point or an exponent goes
  // to Int through a double: 9.223372036854775807e18 rounds to 2^63, so it fails with kind Float
  // although the written value would fit.
  struct Case {
    std::string text;
    ColumnType target;
    Expect expect;
  };
  // 1.7976931348623157e308 reads as exactly this value. Ending in 159 instead, the text lies
  // nearer to 2^1024, overflows to infinity and becomes Missing.
  const double max = std::numeric_limits<double>::max();
  // About 4.94e-324. Half of it is about 2.47e-324, so 3e-324 rounds up to it and 2e-324 rounds
  // down to zero.
  const double tiny = std::numeric_limits<double>::denorm_min();
  // Some exponents are too long for a 64-bit integer, so the result must follow from the sign of
  // the exponent and from whether any digit is nonzero: 0e999999999999999999999 is 0, not an
  // overflow. Zero keeps its sign for Float, while Int has just one zero. A sign may stand before
  // .inf but not before .nan, and mixed case such as .nAn is plain text that fails.
  const std::vector<Case> cases = {
      {"7", ColumnType::Int, ok(i64(7))},
      {"+7", ColumnType::Int, ok(i64(7))},
      {"007", ColumnType::Int, ok(i64(7))},
      {"-0", ColumnType::Int, ok(i64(0))},
      {"9223372036854775807", ColumnType::Int, ok(i64(std::numeric_limits<std::int64_t>::max()))},
      {"-9223372036854775808", ColumnType::Int, ok(i64(std::numeric_limits<std::int64_t>::min()))},
      {"9223372036854775808", ColumnType::Int,
       fail(kOutOfRange, number("9223372036854775808"), ValueKind::Int)},
      {"-9223372036854775809", ColumnType::Int,
       fail(kOutOfRange, number("-9223372036854775809"), ValueKind::Int)},
      {twenty_nines, ColumnType::Int, fail(kOutOfRange, number(twenty_nines), ValueKind::Int)},
      {"+000" + twenty_nines, ColumnType::Int,
       fail(kOutOfRange, number(twenty_nines), ValueKind::Int)},
      {"-00" + twenty_nines, ColumnType::Int,
       fail(kOutOfRange, number("-" + twenty_nines), ValueKind::Int)},
      // Through the nearest double.
      {"2.0", ColumnType::Int, ok(i64(2))},
      {"1e3", ColumnType::Int, ok(i64(1000))},
      {"9.223372036854775807e18", ColumnType::Int,
       fail(kOutOfRange, number("9.223372036854776e18"), ValueKind::Float)},
      {"2.5", ColumnType::Int, fail(kOutOfRange, number("2.5"), ValueKind::Float)},
      {"1e-400", ColumnType::Int, ok(i64(0))},
      {"7", ColumnType::Float, ok(f64(7.0))},
      {"+1.5", ColumnType::Float, ok(f64(1.5))},
      {"9007199254740993", ColumnType::Float, ok(f64(9007199254740992.0))},
      {"1.7976931348623157e308", ColumnType::Float, ok(f64(max))},
      {"0.1E+1", ColumnType::Float, ok(f64(1.0))},
      {"0e999999999999999999999", ColumnType::Float, ok(f64(0.0))},
      // Overflow to infinity reads as missing; underflow as the nearest double.
      {"1e400", ColumnType::Float, ok(Missing{})},
      {"-1e400", ColumnType::Float, ok(Missing{})},
      {"1e400", ColumnType::Int, ok(Missing{})},
      {"1.7976931348623159e308", ColumnType::Float, ok(Missing{})},
      {"0.0001e99999999999999999999999", ColumnType::Float, ok(Missing{})},
      {"1e-400", ColumnType::Float, ok(f64(0.0))},
      {"-1e-400", ColumnType::Float, ok(f64(-0.0))},
      {"00.000001e-99999999999999999999999", ColumnType::Float, ok(f64(0.0))},
      {"100000e-329", ColumnType::Float, ok(f64(0.0))},
      {"49.5e-325", ColumnType::Float, ok(f64(tiny))},
      {"3e-324", ColumnType::Float, ok(f64(tiny))},
      {"2e-324", ColumnType::Float, ok(f64(0.0))},
      {"1e-310", ColumnType::Float, ok(f64(1e-310))},
      // Missing spellings.
      {".nan", ColumnType::Float, ok(Missing{})},
      {".NaN", ColumnType::Int, ok(Missing{})},
      {".NAN", ColumnType::Float, ok(Missing{})},
      {".inf", ColumnType::Float, ok(Missing{})},
      {"-.inf", ColumnType::Float, ok(Missing{})},
      {"+.Inf", ColumnType::Int, ok(Missing{})},
      {"-.INF", ColumnType::Float, ok(Missing{})},
      {"-.nan", ColumnType::Float,
       fail(kUnconvertible, JsonValue::string("-.nan"), ValueKind::Str)},
      {"--.inf", ColumnType::Float,
       fail(kUnconvertible, JsonValue::string("--.inf"), ValueKind::Str)},
      {".nAn", ColumnType::Float, fail(kUnconvertible, JsonValue::string(".nAn"), ValueKind::Str)},
      {"nan", ColumnType::Float, fail(kUnconvertible, JsonValue::string("nan"), ValueKind::Str)},
      {"inf", ColumnType::Float, fail(kUnconvertible, JsonValue::string("inf"), ValueKind::Str)},
  };
  for (const Case& c : cases) expect_conversion(text_cell(c.text), c.target, c.expect);
}

TEST(ConvertScalar, TextThatIsNoNumber) {
  // Nothing is trimmed or repaired: a point needs digits on both sides, an exponent needs digits,
  // and digits must be ASCII. The whole text comes back as the offending value with kind Str,
  // whichever number type was asked for.
  for (const char* text : {" 5", "5 ", "5.", ".5", "1e", "1e+", "", "+", "-", "0x10", "1,5",
                           "1_000", "١", "Infinity", "1.5.2", "1e5.0", "e5"}) {
    for (ColumnType target : {ColumnType::Int, ColumnType::Float}) {
      expect_conversion(text_cell(text), target,
                        fail(kUnconvertible, JsonValue::string(text), ValueKind::Str));
    }
  }
}

}  // namespace
}  // namespace quelt
