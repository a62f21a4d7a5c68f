/*
 * Converts between duration text and an amount of one elapsed unit. Reading strips the sign and
 * the P, splits the rest into numbers with designators, sums them as exact integers of scaled
 * seconds, and only then makes a double and divides by the unit. Writing goes the other way: the
 * amount becomes decimal digits of seconds, which are split into days and clock fields. The two
 * cell functions wrap these conversions for one data cell and sort the result into missing, value,
 * unreadable or diagnostic.
 */
#include "core/dataset/duration.h"

#include <gmp.h>

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "core/calls/resolved_call.h"
#include "core/calls/temporal_verb_check.h"
#include "core/internal_error.h"
#include "core/value/number_text.h"

namespace quelt {
namespace {

// An owned GMP integer.
class DurationSeconds {
 public:
  // mpz_init also sets the value to zero, which the running total in parse_duration_text relies
  // on.
  DurationSeconds() { mpz_init(value_); }
  ~DurationSeconds() { mpz_clear(value_); }
  // An mpz_t points at memory it owns, so a member-wise copy would have two destructors clear the
  // same block.
  DurationSeconds(const DurationSeconds&) = delete;
  DurationSeconds& operator=(const DurationSeconds&) = delete;
  mpz_ptr get() { return value_; }
  mpz_srcptr get() const { return value_; }
  std::string decimal() const {
    // mpz_sizeinbase may be one digit too high; the two extra characters leave room for a minus
    // sign and the terminating null. The resize below then cuts the text at the null that was
    // written.
    std::string text(mpz_sizeinbase(value_, 10) + 2, '\0');
    mpz_get_str(text.data(), 10, value_);
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
  }

 private:
  mpz_t value_;
};

// Empty text is refused, so parse_duration_number turns down both ".5" and "1." for lack of digits
// on one side.
bool all_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The factors are whole numbers that a double holds exactly, so format_duration_text can cast them
// to an integer without loss.
double elapsed_unit_seconds(ElapsedUnit unit) {
  switch (unit) {
    case ElapsedUnit::Second:
      return 1.0;
    case ElapsedUnit::Minute:
      return 60.0;
    case ElapsedUnit::Hour:
      return 3'600.0;
    case ElapsedUnit::Day:
      return 86'400.0;
  }
  return 1.0;
}

struct DurationComponent {
  DurationNumber number;
  unsigned long seconds_per_unit = 1;
};

// The components of the text after "P" in the day-and-clock form, in order;
// nothing when the designators break the form.
std::optional<std::vector<DurationComponent>> read_duration_components(std::string_view body) {
  // Designators by rank: D (before "T"), then H, M, S (after it).
  constexpr std::array<std::pair<char, unsigned long>, 4> kDesignators = {
      {{'D', 86'400}, {'H', 3'600}, {'M', 60}, {'S', 1}}};
  std::vector<DurationComponent> components;
  bool after_t = false;
  // Tells "P1DT2H" from "P1DT": once a T is read, at least one clock component has to follow it.
  bool designator_after_t = false;
  int last_rank = -1;
  std::size_t position = 0;
  while (position < body.size()) {
    if (body[position] == 'T') {
      if (after_t) return std::nullopt;
      after_t = true;
      ++position;
      continue;
    }
    const std::size_t start = position;
    // Takes a run of digits and separators in whatever mix; parse_duration_number then refuses an
    // empty run or one such as "1.2.3".
    while (position < body.size() && ((body[position] >= '0' && body[position] <= '9') ||
                                      body[position] == '.' || body[position] == ',')) {
      ++position;
    }
    if (position == body.size()) return std::nullopt;  // a number without designator
    const char letter = body[position];
    int rank = -1;
    for (std::size_t index = 0; index < kDesignators.size(); ++index) {
      if (kDesignators[index].first == letter) rank = static_cast<int>(index);
    }
    // D only before "T"; H, M and S only after it; each once, in order.
    if (rank < 0 || (rank == 0) == after_t || rank <= last_rank) return std::nullopt;
    auto number = parse_duration_number(body.substr(start, position - start));
    if (!number) return std::nullopt;
    components.push_back(DurationComponent{std::move(*number), kDesignators[rank].second});
    // Keeping the last rank is what refuses "PT5M1H" (wrong order) and "PT1H2H" (repeated
    // designator).
    last_rank = rank;
    designator_after_t = designator_after_t || after_t;
    ++position;
  }
  if (components.empty() || (after_t && !designator_after_t)) return std::nullopt;
  // Only the last component may have a separator, because the sum in parse_duration_text carries a
  // single scale. The test reads has_separator and not scale, so "PT1.0H5M" is refused even though
  // dropping the trailing zero leaves its scale at 0.
  for (std::size_t index = 0; index + 1 < components.size(); ++index) {
    if (components[index].number.has_separator) return std::nullopt;
  }
  return components;
}

// sign digits × 10^-scale read with correct rounding; nothing when the
// magnitude is too large for a double.
std::optional<double> read_scaled_decimal(bool negative, const std::string& digits,
                                          std::size_t scale) {
  std::string text = negative ? "-" : "";
  text += digits;
  // For PT30.5S the text is "305e-1", which from_chars reads as 30.5 in a single rounding.
  text += "e-";
  text += std::to_string(scale);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars gives the same error for overflow and underflow. The digits come from GMP without
  // leading zeros, so when there are no more digits than the scale the value is below 1 and can
  // only have underflowed.
  if (error == std::errc::result_out_of_range) {
    // Out of range below the smallest double rounds to zero.
    const bool tiny = digits.size() <= scale || digits == "0";
    if (!tiny) return std::nullopt;
    return negative ? -0.0 : 0.0;
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// "1.50" gives mantissa "15" and scale 1; "2.0" gives "2" and scale 0 with has_separator set. A
// text with both a point and a comma fails, because the second separator ends up among characters
// that must be digits.
std::optional<DurationNumber> parse_duration_number(std::string_view text) {
  std::size_t separator = text.find('.');
  if (separator == std::string_view::npos) separator = text.find(',');
  const std::string_view whole = text.substr(0, separator);
  if (!all_ascii_digits(whole)) return std::nullopt;
  DurationNumber number;
  number.mantissa = std::string(whole);
  if (separator != std::string_view::npos) {
    std::string_view fraction = text.substr(separator + 1);
    if (!all_ascii_digits(fraction)) return std::nullopt;
    number.has_separator = true;
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    number.mantissa += fraction;
    number.scale = fraction.size();
  }
  return number;
}

std::optional<double> parse_duration_text(std::string_view text, ElapsedUnit unit) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() != 'P') return std::nullopt;
  const std::string_view body = text.substr(1);
  if (body.empty()) return std::nullopt;

  std::vector<DurationComponent> components;
  // Weeks stand alone: all text before the final W must be one number. "P1W" is 604,800 seconds,
  // while "P1W2D" goes to the other reader, which has no W designator.
  if (body.back() == 'W') {
    auto weeks = parse_duration_number(body.substr(0, body.size() - 1));
    if (!weeks) return std::nullopt;
    components.push_back(DurationComponent{std::move(*weeks), 604'800});
  } else {
    auto read = read_duration_components(body);
    if (!read) return std::nullopt;
    components = std::move(*read);
  }

  DurationSeconds total;
  DurationSeconds term;
  std::size_t scale = 0;
  for (const DurationComponent& component : components) {
    // Only the last component can have a scale above 0, so the earlier sum is brought to that
    // scale once. For PT1H30.5M the total 3600 becomes 36000, 305 × 60 = 18300 is added, and 54300
    // at scale 1 is 5430 seconds, or 90.5 minutes. A zero total needs no scaling.
    if (component.number.scale > 0 && mpz_sgn(total.get()) != 0) {
      DurationSeconds power;
      mpz_ui_pow_ui(power.get(), 10, component.number.scale);
      mpz_mul(total.get(), total.get(), power.get());
    }
    mpz_set_str(term.get(), component.number.mantissa.c_str(), 10);
    mpz_mul_ui(term.get(), term.get(), component.seconds_per_unit);
    mpz_add(total.get(), total.get(), term.get());
    scale = component.number.scale;
  }
  const auto seconds = read_scaled_decimal(negative, total.decimal(), scale);
  if (!seconds) return std::nullopt;
  const double result = *seconds / elapsed_unit_seconds(unit);
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

std::optional<std::string> format_duration_text(std::variant<std::int64_t, double> amount,
                                                ElapsedUnit unit) {
  bool negative = false;
  std::string whole;
  std::string fraction;
  if (const auto* integer = std::get_if<std::int64_t>(&amount)) {
    // At most 2^63 × 86,400 in magnitude: no overflow in 128 bits.
    const __int128 product =
        static_cast<__int128>(*integer) * static_cast<__int128>(elapsed_unit_seconds(unit));
    negative = product < 0;
    unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-product)
                                           : static_cast<unsigned __int128>(product);
    // The body runs once even for zero, so whole gets the digit "0" and is not left empty.
    do {
      whole.insert(whole.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
      magnitude /= 10;
    } while (magnitude != 0);
  } else {
    const double product = std::get<double>(amount) * elapsed_unit_seconds(unit);
    if (!std::isfinite(product)) return std::nullopt;
    negative = product < 0.0;
    const std::string digits = format_float_shortest(std::fabs(product));
    const std::size_t point = digits.find('.');
    whole = digits.substr(0, point);
    if (point != std::string::npos) fraction = digits.substr(point + 1);
  }
  // Only plain digits may reach mpz_set_str below; a whole part in another notation gives no
  // result.
  if (!all_ascii_digits(whole)) return std::nullopt;

  DurationSeconds days;
  mpz_set_str(days.get(), whole.c_str(), 10);
  // The quotient replaces days and the remainder is returned. A double amount can exceed 64 bits,
  // so the day count stays a GMP integer, while rest is below 86,400. 90061 seconds leave 1 day
  // and 3661, written as "P1DT1H1M1S".
  const unsigned long rest = mpz_fdiv_q_ui(days.get(), days.get(), 86'400);
  const bool has_days = mpz_sgn(days.get()) != 0;
  // Zero has no field to write, so without this case the text would be a bare "P".
  if (!has_days && rest == 0 && fraction.empty()) return std::string("PT0S");

  std::string text = negative ? "-P" : "P";
  if (has_days) text += days.decimal() + "D";
  if (rest != 0 || !fraction.empty()) {
    text += "T";
    const unsigned long hours = rest / 3'600;
    const unsigned long minutes = rest / 60 % 60;
    const unsigned long seconds = rest % 60;
    if (hours != 0) text += std::to_string(hours) + "H";
    if (minutes != 0) text += std::to_string(minutes) + "M";
    // The fraction belongs to the seconds, so it forces that field even when the whole seconds are
    // 0, as in "PT0.5S".
    if (seconds != 0 || !fraction.empty()) {
      text += std::to_string(seconds);
      if (!fraction.empty()) text += "." + fraction;
      text += "S";
    }
  }
  return text;
}

// Missing is handled before the kind test, so a missing cell is not reported as a mismatch.
DurationValueCell duration_value_cell(const TemporalVerbCall& call, const CellRef& cell) {
  if (std::holds_alternative<Missing>(cell)) return Missing{};
  const auto* text = std::get_if<std::string_view>(&cell);
  if (text == nullptr) {
    return report_date_arithmetic_mismatch(call, 0, value_kind_word(value_kind_of(cell)));
  }
  const std::optional<ElapsedUnit> unit = call.verb.elapsed_unit();
  QUELT_CHECK(unit.has_value(), "a duration operation has an elapsed unit");
  if (auto value = parse_duration_text(*text, *unit)) return *value;
  return DurationUnreadable{};
}

// Integer and float cells stay separate alternatives, because format_duration_text multiplies
// integers exactly in 128 bits and floats in double arithmetic.
DurationTextCell duration_text_cell(const TemporalVerbCall& call, const CellRef& cell) {
  std::variant<std::int64_t, double> amount;
  if (std::holds_alternative<Missing>(cell)) return Missing{};
  if (const auto* integer = std::get_if<std::int64_t>(&cell)) {
    amount = *integer;
  } else if (const auto* number = std::get_if<double>(&cell)) {
    amount = *number;
  } else {
    return report_date_arithmetic_mismatch(call, 0, value_kind_word(value_kind_of(cell)));
  }
  const std::optional<ElapsedUnit> unit = call.verb.elapsed_unit();
  QUELT_CHECK(unit.has_value(), "a duration operation has an elapsed unit");
  if (auto text = format_duration_text(amount, *unit)) return std::move(*text);
  return DurationUnreadable{};
}

}  // namespace quelt
