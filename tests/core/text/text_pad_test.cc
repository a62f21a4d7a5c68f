/*
 * Checks left-padding of cell values to a declared width. A width text is first checked into an
 * operation, the operation and a cell are combined into a request, and applying the request gives
 * text, a missing value or a resource error. The tests follow that chain: ordinary results, a
 * value that has no text form here, widths refused at declaration, and widths that are accepted
 * but too large to carry out.
 */
#include "core/text/text_pad.h"

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"

namespace quelt {
namespace {

constexpr std::string_view kPadPath = "columns.X.derivation";

// For widths that must be accepted; the default operation after a recorded failure only lets the
// helper return.
PadOperation width(std::string_view text) {
  auto op = check_pad_width_text("AVAL", kPadPath, text);
  EXPECT_TRUE(op.has_value()) << text;
  return op.value_or(PadOperation{});
}

// Folds the three results into one string for the table. The error's details are lost, so the
// tests of refusals call the functions directly.
std::string padded(std::string_view width_text, const CellRef& value) {
  auto out = apply_text_pad(scalar_text_for_pad(width(width_text), value));
  if (!out) return "<refused>";
  // A missing cell stays missing, whereas empty text is padded: at width 1 it becomes one space.
  if (std::holds_alternative<Missing>(*out)) return "<missing>";
  return std::get<std::string>(*out);
}

TEST(TextPad, PadsOnTheLeftInCharacters) {
  // Width counts characters: "éé" is four bytes but two characters, so width 3 adds one space. A
  // date has ten characters and is unchanged at widths 8 and 10; the date with time has nineteen,
  // so width 20 adds one.
  const struct {
    std::string_view width;
    CellRef value;
    std::string_view expected;
  } cases[] = {
      {"5", CellRef{std::string_view("ab")}, "   ab"},
      {"2", CellRef{std::string_view("abc")}, "abc"},  // never truncated
      {"1", CellRef{std::string_view("")}, " "},
      {"3", CellRef{std::string_view("éé")}, " éé"},
      {"4", CellRef{std::int64_t{7}}, "   7"},
      {"4", CellRef{std::int64_t{-12}}, " -12"},
      {"4", CellRef{2.5}, " 2.5"},
      {"10", CellRef{CalendarDate{2024, 3, 1}}, "2024-03-01"},
      {"8", CellRef{CalendarDate{2024, 3, 1}}, "2024-03-01"},
      {"20", CellRef{DateTime{CalendarDate{2024, 3, 1}, 9, 5, 0}}, " 2024-03-01T09:05:00"},
      {"3", CellRef{Missing{}}, "<missing>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(padded(c.width, c.value), c.expected) << c.width << " " << c.expected;
  }
}

TEST(TextPad, BoolIsAConversionFailure) {
  const PadRequest request = scalar_text_for_pad(width("3"), CellRef{true});
  const auto* failure = std::get_if<ScalarConversion>(&request);
  // Must be an ASSERT, because the pointer is null when the request holds anything else and the
  // next lines read through it.
  ASSERT_NE(failure, nullptr);
  EXPECT_FALSE(failure->converted());
  EXPECT_EQ(failure->source_kind, ValueKind::Bool);
}

TEST(TextPad, WidthRefusals) {
  // A proper integer below one is NotPositive. Text that is not in the plain form is NotCanonical,
  // even when its value is clear, as with "05", "+5" and "-0".
  const struct {
    std::string_view width;
    PadWidthRefusal refusal;
  } cases[] = {
      {"0", PadWidthRefusal::NotPositive},   {"-2", PadWidthRefusal::NotPositive},
      {"-0", PadWidthRefusal::NotCanonical}, {"-x", PadWidthRefusal::NotCanonical},
      {"05", PadWidthRefusal::NotCanonical}, {"", PadWidthRefusal::NotCanonical},
      {"+5", PadWidthRefusal::NotCanonical}, {"5 ", PadWidthRefusal::NotCanonical},
  };
  for (const auto& c : cases) {
    auto op = check_pad_width_text("AVAL", kPadPath, c.width);
    ASSERT_FALSE(op.has_value()) << c.width;
    EXPECT_EQ(op.error(), c.refusal) << c.width;
  }
  // An empty source or path is refused the same way, although the width itself is good.
  EXPECT_EQ(check_pad_width_text("", kPadPath, "5").error(), PadWidthRefusal::NotCanonical);
  EXPECT_EQ(check_pad_width_text("AVAL", "", "5").error(), PadWidthRefusal::NotCanonical);

  const auto d = pad_width_diagnostic(PadWidthRefusal::NotPositive, kPadPath);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->code, DiagnosticKind::StrPadWidth);
  EXPECT_EQ(d->spec_paths, std::vector<std::string>{"columns.X.derivation.width"});
  EXPECT_EQ(diagnostic_message(*d),
            "columns.X.derivation.width has a value of the wrong type or form "
            "(expected a positive integer width)");
  // Only a non-positive width with a path to point at gets a diagnostic; the other refusals yield
  // none.
  EXPECT_FALSE(pad_width_diagnostic(PadWidthRefusal::NotCanonical, kPadPath));
  EXPECT_FALSE(pad_width_diagnostic(PadWidthRefusal::NotPositive, ""));
}

TEST(TextPad, HugeWidthsFailBeforeAnythingIsAllocated) {
  // Beyond 64 bits: accepted when declared, and every padding overflows.
  const PadOperation beyond = width("99999999999999999999");
  // Twenty nines exceed the largest 64-bit value, 18446744073709551615, so the number is marked as
  // not fitting.
  EXPECT_FALSE(beyond.width.fits);
  auto overflow = apply_text_pad(scalar_text_for_pad(beyond, CellRef{std::string_view("a")}));
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().kind, TextResourceError::Kind::CapacityOverflow);

  // Within 64 bits but beyond any cell text: refused with the length; a
  // width whose total with the text's bytes overflows is a capacity overflow.
  using Kind = TextResourceError::Kind;
  // The length is the width minus one character plus two bytes, so width + 1: 2147483647 gives
  // 2147483648. Width 18446744073709551614 still reaches exactly the 64-bit maximum; one more
  // overflows, and the reported length stays at that maximum.
  const struct {
    std::string_view width;
    Kind kind;
    std::uint64_t length;
  } cases[] = {
      {"2147483647", Kind::MemoryExhausted, 2147483648},
      {"1000000000000", Kind::MemoryExhausted, 1000000000001},
      {"18446744073709551614", Kind::MemoryExhausted, 18446744073709551615u},
      {"18446744073709551615", Kind::CapacityOverflow, 18446744073709551615u},
  };
  for (const auto& c : cases) {
    // "é" is two bytes and one character.
    auto out = apply_text_pad(scalar_text_for_pad(width(c.width), CellRef{std::string_view("é")}));
    ASSERT_FALSE(out.has_value()) << c.width;
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(out.error(), (TextResourceError{c.kind, c.length})) << c.width;
  }
}

}  // namespace
}  // namespace quelt
