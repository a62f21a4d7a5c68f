// The declared text layouts that a date-parsing derivation accepts, and the
// check of a derivation's list of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quelt {

// The six date text forms, in their declared order.
enum class DateForm : std::uint8_t { Iso, DdMonYyyy, MdySlash, DmySlash, YyyyMmDd, MonYyyy };

inline constexpr std::size_t kDateFormCount = 6;

// "iso", "ddmonyyyy", "mdy_slash", "dmy_slash", "yyyymmdd", "monyyyy".
std::string_view date_form_word(DateForm form);
std::optional<DateForm> date_form_from_word(std::string_view word);

enum class DateFormProblemKind : std::uint8_t {
  Empty,           // no form listed
  Repeated,        // a form listed again
  BothSlashForms,  // both "mdy_slash" and "dmy_slash" listed
};

struct DateFormProblem {
  DateFormProblemKind kind = DateFormProblemKind::Empty;
  // For Repeated: the repeated form and the 0-based position of the repetition.
  DateForm form = DateForm::Iso;
  std::size_t position = 0;
  friend bool operator==(const DateFormProblem&, const DateFormProblem&) = default;
};

// The problems of a list of forms, in this order: Empty; one BothSlashForms;
// then a Repeated for every position whose form occurs earlier. Empty when
// the list is acceptable.
std::vector<DateFormProblem> check_date_form_components(std::span<const DateForm> forms);

}  // namespace quelt
