/*
 * Runs tables of edge values through the rules that decide whether a cell can be carried in a
 * transport file. Texts, numbers and dates have separate rules, and each returns or implies at
 * most one reason, so the tables also fix which reason wins when several apply. The number and
 * date rules accept any cell and must let kinds they do not govern pass. The last test covers the
 * words that a reason is reported with.
 */
#include "core/submission_transport/transport_value_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace quelt {
namespace {

// The typed empty optional lets a table row say that the value is accepted.
constexpr auto kNone = std::optional<TransportReason>{};

TEST(TransportValueRules, TextRuleAtItsEdges) {
  std::string with_c3(250, 'A');
  // The text breaks two rules, with 250 bytes and a byte outside ASCII. Ascii is expected, so the
  // byte check must come before the length check.
  with_c3[9] = static_cast<char>(0xC3);
  // Strict and lenient differ only for trailing blanks and the empty text. A blank still counts
  // towards the length: 200 letters and one blank are 201 bytes and give Length in both modes.
  const struct {
    const char* what;
    std::string text;
    std::optional<TransportReason> strict;
    std::optional<TransportReason> lenient;
  } cases[] = {
      {"200 printable bytes", std::string(200, 'A'), kNone, kNone},
      {"201 bytes", std::string(201, 'A'), TransportReason::Length, TransportReason::Length},
      {"201 bytes ending in a blank", std::string(200, 'A') + " ", TransportReason::Length,
       TransportReason::Length},
      {"a trailing blank", "AB ", TransportReason::TrailingBlank, kNone},
      {"one blank", " ", TransportReason::TrailingBlank, kNone},
      {"empty", "", TransportReason::EmptyString, kNone},
      {"0xC3 at index 9 of 250 bytes", with_c3, TransportReason::Ascii, TransportReason::Ascii},
      {"a tab", "A\tB", TransportReason::Ascii, TransportReason::Ascii},
      {"DEL", "A\x7f", TransportReason::Ascii, TransportReason::Ascii},
      {"tilde and space inside", "~ ~", kNone, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(transport_text_reason(c.text, true), c.strict);
    EXPECT_EQ(transport_text_reason(c.text, false), c.lenient);
  }
}

// Integers are accepted up to and including 2^53 in either sign. Doubles other than zero need a
// magnitude from 2^-260, inclusive, to 2^252, exclusive; NaN and the infinities fall outside.
TEST(TransportValueRules, NumberRuleAtItsEdges) {
  // Up to this bound a double represents every integer exactly; 2^53 + 1 is the first that it
  // cannot.
  constexpr std::int64_t kBound = std::int64_t{1} << 53;
  // The adjacent doubles place each limit exactly: the one below 2^252 passes while 2^252 fails,
  // and the one below 2^-260 fails while 2^-260 passes.
  const double below_upper = std::nextafter(0x1p252, 0.0);
  const double below_lower = std::nextafter(0x1p-260, 0.0);
  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    CellRef cell;
    std::optional<TransportReason> reason;
  } cases[] = {
      {"2^53", kBound, kNone},
      {"-2^53", -kBound, kNone},
      {"2^53 + 1", kBound + 1, TransportReason::Integer},
      {"-(2^53 + 1)", -kBound - 1, TransportReason::Integer},
      {"int64 max", std::numeric_limits<std::int64_t>::max(), TransportReason::Integer},
      {"int64 min", std::numeric_limits<std::int64_t>::min(), TransportReason::Integer},
      {"0.0", 0.0, kNone},
      {"-0.0", -0.0, kNone},
      {"2^-260", 0x1p-260, kNone},
      {"-2^-260", -0x1p-260, kNone},
      {"the double below 2^-260", below_lower, TransportReason::Magnitude},
      {"the double below 2^252", below_upper, kNone},
      {"2^252", 0x1p252, TransportReason::Magnitude},
      {"-2^252", -0x1p252, TransportReason::Magnitude},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), TransportReason::Magnitude},
      {"infinity", infinity, TransportReason::Magnitude},
      {"-infinity", -infinity, TransportReason::Magnitude},
      {"a text", std::string_view("1e300"), kNone},
      {"a date", CalendarDate{1000, 1, 1}, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The text 1e300 would be too large as a number but passes, since the rule looks at the cell's
    // type and not at what its text spells.
    EXPECT_EQ(transport_number_reason(c.cell), c.reason);
  }
}

// Impossible dates get a definite answer too: month 0 or day 0 of 1582 sorts before 1582-01-01. A
// datetime is judged by its day, so midnight on the origin does not precede it.
TEST(TransportValueRules, DatesBeforeTheSasOrigin) {
  const struct {
    const char* what;
    CellRef cell;
    bool precedes;
  } cases[] = {
      {"1581-12-31", CalendarDate{1581, 12, 31}, true},
      {"1582-01-01", CalendarDate{1582, 1, 1}, false},
      {"1582-00-15, an impossible month", CalendarDate{1582, 0, 15}, true},
      {"1582-01-00, an impossible day", CalendarDate{1582, 1, 0}, true},
      {"1581-12-31T23:59:59", DateTime{CalendarDate{1581, 12, 31}, 23, 59, 59}, true},
      {"1582-01-01T00:00:00", DateTime{CalendarDate{1582, 1, 1}, 0, 0, 0}, false},
      {"an integer", std::int64_t{-100000}, false},
      {"a text", std::string_view("1500-01-01"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(precedes_sas_date_origin(c.cell), c.precedes);
  }
}

TEST(TransportValueRules, AnUnknownReasonReadsAsTheDateDetail) {
  EXPECT_EQ(transport_reason_key(TransportReason::TrailingBlank), "trailing_blank");
  EXPECT_EQ(transport_reason_detail(TransportReason::Date), "a SAS date counts from 1582-01-01");
  // The cast makes a value that matches no named reason, which must still yield a readable detail.
  EXPECT_EQ(transport_reason_detail(static_cast<TransportReason>(9)),
            "a SAS date counts from 1582-01-01");
}

}  // namespace
}  // namespace quelt
