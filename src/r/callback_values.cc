/*
 * Carries single values across the R boundary in both directions. Going out, cell_value_to_r makes
 * a length-one R vector, or a message when R could not hold the value exactly. Coming back,
 * convert_callback_result first turns NULL and missing scalars into a missing cell, then checks
 * storage type, length and class against the declared kind before reading the number or text.
 * Refusal messages are put together by the describing and rendering helpers, and the class setters
 * give outgoing dates and datetimes the same attributes that the return path demands.
 */
#include "r/callback_values.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

#include "core/text_escape/text_escape.h"
#include "core/value/epoch.h"
#include "r/argument_conversion.h"

namespace quelt::r {
namespace {

constexpr char kNulText[] = "text containing NUL cannot be held by an R character vector";

bool classes_are(const std::vector<std::string>& classes,
                 std::initializer_list<std::string_view> expected) {
  // Equal sizes let the loop advance both sequences without an end check. Order counts too:
  // "POSIXt" before "POSIXct" does not match.
  if (classes.size() != expected.size()) return false;
  auto it = expected.begin();
  for (const std::string& name : classes) {
    if (name != *it++) return false;
  }
  return true;
}

// Storage only: a factor or a Date also passes, so callers check the class as well. Integer and
// double storage are both accepted because R uses either for whole numbers.
bool is_one_number(SEXP value) {
  return (TYPEOF(value) == REALSXP || TYPEOF(value) == INTSXP) && Rf_xlength(value) == 1;
}

// Needs is_one_number to hold. An integer NA has to be filtered out beforehand, since it would
// come out here as -2147483648.
double number_of(SEXP value) {
  return TYPEOF(value) == INTSXP ? static_cast<double>(INTEGER(value)[0]) : REAL(value)[0];
}

// Whether a value of length one is the missing value of its type.
bool is_missing_scalar(SEXP value) {
  // Longer vectors are not missing even if all their entries are NA; they go on to be refused for
  // their length.
  if (Rf_xlength(value) != 1) return false;
  switch (TYPEOF(value)) {
    case LGLSXP:
      return LOGICAL(value)[0] == NA_LOGICAL;
    case INTSXP:
      return INTEGER(value)[0] == NA_INTEGER;
    case REALSXP:
      // NA, NaN and both infinities count as missing here, so the numeric branches of
      // convert_callback_result see only finite doubles.
      return !std::isfinite(REAL(value)[0]);
    case STRSXP:
      return STRING_ELT(value, 0) == NA_STRING;
    default:
      return false;
  }
}

// Casting a double outside the int64 range is undefined, so the ends are cut off first. The upper
// literal rounds to 2^63 as a double, hence >= rather than >. The value must not be NaN, which
// would pass both comparisons and reach the cast.
std::int64_t clamp_to_int64(double value) {
  if (value >= 9223372036854775807.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

SEXP classed_real(double value, bool datetime) {
  // Setting the class allocates, so the new vector has to be held against R's collector until its
  // attributes are on.
  Preserved out(scalar_real(value));
  if (datetime) {
    set_utc_datetime_class(out.get());
  } else {
    set_date_class(out.get());
  }
  return out.release();
}

}  // namespace

void set_date_class(SEXP object) {
  r_call([&] { Rf_setAttrib(object, R_ClassSymbol, Rf_mkString("Date")); });
}

void set_utc_datetime_class(SEXP object) {
  r_call([&] {
    // Stays protected while the two strings and the attributes are allocated; the UNPROTECT below
    // balances it.
    SEXP classes = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(classes, 0, Rf_mkChar("POSIXct"));
    SET_STRING_ELT(classes, 1, Rf_mkChar("POSIXt"));
    Rf_setAttrib(object, R_ClassSymbol, classes);
    Rf_setAttrib(object, Rf_install("tzone"), Rf_mkString("UTC"));
    UNPROTECT(1);
  });
}

std::string integer_beyond_double_message(std::int64_t value) {
  return "integer " + std::to_string(value) +
         " is beyond 2^53 and cannot be held exactly by an R double";
}

// Writes the shortest digits that read back as the same double, positionally below 1e21 and with
// an exponent from there on: 1e20 gives 100000000000000000000, 1e21 gives 1e21.
std::string render_r_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Fixed notation of the tiniest doubles needs over 320 characters, which sets the size.
  char buffer[400];
  if (std::fabs(value) < 1e21) {
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
  }
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  const std::size_t e = text.find('e');
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign;
  // Drops the plus sign and leading zeros that to_chars writes, so 1.5e+300 becomes 1.5e300.
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "e" + sign + exponent;
}

std::string quoted_r_text(std::string_view text) { return quoted_text(text, EscapeGrammar::RText); }

std::vector<std::string> r_class_names(SEXP value) {
  std::vector<std::string> names;
  // Reads the attribute, not R's implicit class: a plain vector or matrix gives an empty list,
  // which the callers take as "unclassed".
  SEXP classes = Rf_getAttrib(value, R_ClassSymbol);
  if (TYPEOF(classes) != STRSXP) return names;
  for (R_xlen_t index = 0; index < Rf_xlength(classes); ++index) {
    auto text = read_r_text(classes, index);
    // An unreadable element keeps its place, so the count compared in classes_are stays right.
    names.push_back(text ? std::move(*text) : std::string());
  }
  return names;
}

std::string describe_r_object(SEXP value, const std::vector<std::string>& classes) {
  if (!classes.empty()) return "an object of class " + quoted_r_text(classes.front());
  const char* kind = nullptr;
  switch (TYPEOF(value)) {
    case CLOSXP:
    case SPECIALSXP:
    case BUILTINSXP:
      return "a function";
    case ENVSXP:
      return "an environment";
    case LGLSXP:
      kind = "a logical vector";
      break;
    case INTSXP:
      kind = "an integer vector";
      break;
    case REALSXP:
      kind = "a double vector";
      break;
    case CPLXSXP:
      kind = "a complex vector";
      break;
    case STRSXP:
      kind = "a character vector";
      break;
    case VECSXP:
      kind = "a list";
      break;
    case RAWSXP:
      kind = "a raw vector";
      break;
    default:
      return "an unsupported R object";
  }
  return std::string(kind) + " of length " + std::to_string(Rf_xlength(value));
}

std::expected<SEXP, std::string> cell_value_to_r(const CellRef& value) {
  return std::visit(
      [](const auto& cell) -> std::expected<SEXP, std::string> {
        using T = std::decay_t<decltype(cell)>;
        if constexpr (std::is_same_v<T, Missing>) {
          return scalar_logical(NA_LOGICAL);
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          // R strings cannot hold NUL, and their length is an int; both limits are answered with a
          // message before R is asked to make the string.
          if (cell.find('\0') != std::string_view::npos) return std::unexpected(kNulText);
          if (cell.size() > static_cast<std::size_t>(INT_MAX)) {
            return std::unexpected("text longer than 2^31 - 1 bytes cannot be held by an R string");
          }
          return utf8_string(cell);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // Above 2^53 neighbouring integers share a double: 9007199254740993 would turn into
          // 9007199254740992. The bound itself is still accepted.
          if (cell > kLargestExactDouble || cell < -kLargestExactDouble) {
            return std::unexpected(integer_beyond_double_message(cell));
          }
          return scalar_real(static_cast<double>(cell));
        } else if constexpr (std::is_same_v<T, double>) {
          return scalar_real(cell);
        } else if constexpr (std::is_same_v<T, bool>) {
          return scalar_logical(cell ? 1 : 0);
        } else if constexpr (std::is_same_v<T, CalendarDate>) {
          // Taken at midnight, the seconds are a whole multiple of a day, so the division is exact
          // before 1970 too: 1969-12-31 gives -1.
          const std::int64_t seconds = unix_seconds_from_datetime(DateTime{cell, 0, 0, 0});
          return classed_real(static_cast<double>(seconds / kSecondsPerDay), false);
        } else {
          return classed_real(static_cast<double>(unix_seconds_from_datetime(cell)), true);
        }
      },
      value);
}

std::expected<OwnedCell, std::string> convert_callback_result(SEXP value, ColumnType kind) {
  // Comes before any type or class check, so a plain logical NA is a valid result for every
  // declared kind, as is a Date NA.
  if (Rf_isNull(value) || is_missing_scalar(value)) return OwnedCell(Missing{});
  const std::vector<std::string> classes = r_class_names(value);
  // Called only on refusal, so an accepted value costs no message building.
  const auto description = [&] { return describe_r_object(value, classes); };
  switch (kind) {
    case ColumnType::Str: {
      // Any class attribute is refused, even on a character vector, as with I("x").
      if (TYPEOF(value) != STRSXP || Rf_xlength(value) != 1 || !classes.empty()) {
        return std::unexpected("a str result must be one character string, not " + description());
      }
      auto text = read_r_text(value, 0);
      if (!text) return std::unexpected(std::move(text).error());
      if (text->find('\0') != std::string::npos) {
        return std::unexpected("a str result cannot contain NUL");
      }
      return OwnedCell(std::move(*text));
    }
    case ColumnType::Int: {
      if (!is_one_number(value) || !classes.empty()) {
        return std::unexpected("an int result must be one number, not " + description());
      }
      const double x = number_of(value);
      // Guards the cast below: 3 passes, 3.5 and 1e16 do not. The negated comparison would also
      // refuse a NaN.
      if (!(std::fabs(x) <= 9007199254740992.0) || x - std::trunc(x) != 0) {
        return std::unexpected(
            "an int result must be a whole number within 2^53 in magnitude, not " +
            render_r_number(x));
      }
      return OwnedCell(static_cast<std::int64_t>(x));
    }
    case ColumnType::Float: {
      if (!is_one_number(value) || !classes.empty()) {
        return std::unexpected("a float result must be one number, not " + description());
      }
      return OwnedCell(number_of(value));
    }
    case ColumnType::Date: {
      if (!is_one_number(value) || !classes_are(classes, {"Date"})) {
        return std::unexpected("a date result must be one Date, not " + description());
      }
      const double days = number_of(value);
      if (days - std::trunc(days) != 0) {
        return std::unexpected("a date result must be a whole number of days, not " +
                               render_r_number(days));
      }
      // A huge count such as 1e300 is clamped and then left to the calendar's range check, while
      // the message shows the number as R gave it.
      auto date = date_from_unix_days(clamp_to_int64(days), 3);
      if (!date) {
        return std::unexpected("a date result must lie within the years 1 to 9999, not " +
                               render_r_number(days) + " days from 1970-01-01");
      }
      return OwnedCell(*date);
    }
    case ColumnType::DateTime: {
      if (!is_one_number(value) || !classes_are(classes, {"POSIXct", "POSIXt"})) {
        return std::unexpected("a datetime result must be one POSIXct, not " + description());
      }
      const std::string prefix = "a datetime result must be a POSIXct with tzone UTC, not ";
      SEXP tzone = Rf_getAttrib(value, install_symbol("tzone"));
      // Sys.time() carries no tzone and ends here. Other names for the same zone, such as "GMT",
      // are refused below, as only the exact text "UTC" passes.
      if (Rf_isNull(tzone)) return std::unexpected(prefix + "one without a tzone");
      auto zone = read_r_text(tzone, 0);
      if (!(Rf_xlength(tzone) == 1 && zone && *zone == "UTC")) {
        if (!zone) return std::unexpected(prefix + "an unreadable tzone");
        return std::unexpected(prefix + "tzone " + quoted_r_text(*zone));
      }
      const double seconds = number_of(value);
      if (seconds - std::trunc(seconds) != 0) {
        return std::unexpected("a datetime result must be a whole number of seconds, not " +
                               render_r_number(seconds));
      }
      auto datetime = datetime_from_unix_seconds(clamp_to_int64(seconds));
      if (!datetime) {
        return std::unexpected("a datetime result must lie within the years 1 to 9999, not " +
                               render_r_number(seconds) + " seconds from 1970-01-01T00:00:00");
      }
      return OwnedCell(*datetime);
    }
  }
  return std::unexpected("an unknown result kind");
}

}  // namespace quelt::r
