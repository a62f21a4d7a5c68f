/*
 * Reduces each coded value to a key in the hash set of its family, and reduces a cell the same way
 * to look it up. The constructor and contains share the key helpers, so a change to a key must
 * reach both or equal values stop matching.
 */
#include "core/submission_transport/codelist_value_index.h"

#include <bit>
#include <cmath>
#include <functional>
#include <optional>

#include "core/codelist_source/codelist_item.h"
#include "core/overloaded.h"

namespace quelt {

namespace {

// The integer a finite double equals exactly, when an int64 holds it.
std::optional<std::int64_t> exact_integer_of(double number) {
  // A NaN differs from its truncation and leaves here. An infinity passes this test and is stopped
  // by the range test, which must precede the cast because casting an out-of-range double is
  // undefined.
  if (std::trunc(number) != number) return std::nullopt;
  // [-2^63, 2^63) holds every integral double an int64 can.
  if (number < -0x1p63 || number >= 0x1p63) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

std::uint32_t date_key(const CalendarDate& date) {
  // The year sits above bit 16, the month above bit 8 and the day below: 2024-03-15 becomes
  // 0x07E8030F.
  return (std::uint32_t{date.year} << 16) | (std::uint32_t{date.month} << 8) | date.day;
}

std::uint64_t datetime_key(const DateTime& datetime) {
  // The shift by 24 leaves one byte each for hour, minute and second, hence the 64-bit key.
  return (std::uint64_t{date_key(datetime.date)} << 24) | (std::uint64_t{datetime.hour} << 16) |
         (std::uint64_t{datetime.minute} << 8) | datetime.second;
}

}  // namespace

// Stored strings and looked-up views hash alike, so contains can search by a view without building
// a string.
std::size_t CodelistValueIndex::TextHash::operator()(std::string_view text) const noexcept {
  return std::hash<std::string_view>{}(text);
}

CodelistValueIndex::CodelistValueIndex(std::span<const CodelistItem> items) {
  for (const CodelistItem& item : items) {
    if (!item.value) continue;
    std::visit(Overloaded{
                   [](const Missing&) {},
                   [](bool) {},
                   [&](const std::string& text) { texts_.insert(text); },
                   [&](std::int64_t integer) { integers_.insert(integer); },
                   [&](double number) {
                     if (const auto integer = exact_integer_of(number)) {
                       integers_.insert(*integer);
                     } else {
                       // Zeros never get here, being integral, so 0.0 and -0.0 share the integer
                       // key 0 despite their different bits.
                       fractions_.insert(std::bit_cast<std::uint64_t>(number));
                     }
                   },
                   [&](const CalendarDate& date) { dates_.insert(date_key(date)); },
                   [&](const DateTime& datetime) { datetimes_.insert(datetime_key(datetime)); },
               },
               *item.value);
  }
}

bool CodelistValueIndex::contains(const CellRef& cell) const {
  return std::visit(
      Overloaded{
          [](const Missing&) { return false; },
          [](bool) { return false; },
          [&](std::string_view text) { return texts_.find(text) != texts_.end(); },
          [&](std::int64_t integer) { return integers_.contains(integer); },
          [&](double number) {
            if (const auto integer = exact_integer_of(number)) {
              return integers_.contains(*integer);
            }
            return fractions_.contains(std::bit_cast<std::uint64_t>(number));
          },
          [&](const CalendarDate& date) { return dates_.contains(date_key(date)); },
          [&](const DateTime& datetime) { return datetimes_.contains(datetime_key(datetime)); },
      },
      cell);
}

}  // namespace quelt
