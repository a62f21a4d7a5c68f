/*
 * Translates date forms to and from words through a table indexed by enumerator value, and gathers
 * the problems of a list of forms rather than stopping at the first.
 */
#include "core/value/date_forms.h"

#include <algorithm>
#include <array>

#include "core/internal_error.h"

namespace quelt {

namespace {

// The entries must stay in the order of DateForm, since a word's position is its form's code in
// both directions.
constexpr std::array<std::string_view, kDateFormCount> kDateFormWords = {
    "iso", "ddmonyyyy", "mdy_slash", "dmy_slash", "yyyymmdd", "monyyyy"};

}  // namespace

std::string_view date_form_word(DateForm form) {
  auto code = static_cast<std::size_t>(form);
  QUELT_CHECK_LT(code, kDateFormWords.size(), "date form code in range");
  return kDateFormWords[code];
}

std::optional<DateForm> date_form_from_word(std::string_view word) {
  for (std::size_t code = 0; code < kDateFormWords.size(); ++code) {
    if (kDateFormWords[code] == word) return static_cast<DateForm>(code);
  }
  return std::nullopt;
}

std::vector<DateFormProblem> check_date_form_components(std::span<const DateForm> forms) {
  std::vector<DateFormProblem> problems;
  if (forms.empty()) {
    problems.push_back(DateFormProblem{DateFormProblemKind::Empty});
    return problems;
  }
  auto lists = [&](DateForm form) { return std::ranges::find(forms, form) != forms.end(); };
  if (lists(DateForm::MdySlash) && lists(DateForm::DmySlash)) {
    problems.push_back(DateFormProblem{DateFormProblemKind::BothSlashForms});
  }
  std::array<bool, kDateFormCount> seen{};
  for (std::size_t position = 0; position < forms.size(); ++position) {
    auto code = static_cast<std::size_t>(forms[position]);
    QUELT_CHECK_LT(code, seen.size(), "date form code in range");
    // The list Iso, MdySlash, Iso, DmySlash gives BothSlashForms and then Repeated for Iso at
    // position 2; a further Iso would add another Repeated.
    if (seen[code]) {
      problems.push_back(DateFormProblem{DateFormProblemKind::Repeated, forms[position], position});
    }
    seen[code] = true;
  }
  return problems;
}

}  // namespace quelt
