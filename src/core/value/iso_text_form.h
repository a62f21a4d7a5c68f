// The ISO 8601 text forms a submitted text value may be required to take:
// complete, right-truncated (partial) and incomplete (components written
// as "-") dates, times and date-times, durations and intervals.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quelt {

enum class IsoDataType : std::uint8_t;

enum class IsoComponent : std::uint8_t { Year, Month, Day, Hour, Minute, Second };

// How each component is written, in IsoComponent order: its digits, its
// range and the separator written before it.
struct IsoComponentForm {
  std::uint8_t digits;
  std::uint16_t minimum;
  std::uint16_t maximum;
  char separator;
};
inline constexpr std::array<IsoComponentForm, 6> kIsoComponentForms = {{
    {4, 1, 9999, '-'},
    {2, 1, 12, '-'},
    {2, 1, 31, '-'},
    {2, 0, 23, 'T'},
    {2, 0, 59, ':'},
    {2, 0, 59, ':'},
}};

// Whether the text is written in the form of the data type.
bool check_iso_text_form(IsoDataType type, std::string_view text);

// Whether the text reads as the components `first` to `last`: with
// `incomplete` any component may be written as "-" (at least one present);
// with `complete` none may be cut off at the right. A time part may end
// with a fraction of a second and, when `last` is a time component, a zone.
bool check_iso_components(std::string_view text, IsoComponent first, IsoComponent last,
                          bool incomplete, bool complete);

// P[nY][nM][nW][nD][T[nH][nM][nS]], optionally negative, a fraction on the
// last component only, weeks alone.
bool is_iso_duration(std::string_view text);

// Two parts joined by "/", each a partial date-time or a duration, not both
// durations.
bool is_iso_interval(std::string_view text);

}  // namespace quelt
