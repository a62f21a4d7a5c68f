/*
 * Writes fixed-width digits through a moving pointer: each step returns the position after its
 * last byte, and no terminating zero is added.
 */
#include "adapters/submission_output/iso_cell_text.h"

namespace quelt {
namespace {

// Keeps the last two decimal digits: 7 gives "07".
char* put_two_digits(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

}  // namespace

char* write_iso_date(char* out, const CalendarDate& date) {
  // Splitting the year keeps four digits: 987 becomes 9 and 87, written "0987".
  out = put_two_digits(out, date.year / 100);
  out = put_two_digits(out, date.year % 100);
  *out++ = '-';
  out = put_two_digits(out, date.month);
  *out++ = '-';
  return put_two_digits(out, date.day);
}

char* write_iso_datetime(char* out, const DateTime& datetime) {
  out = write_iso_date(out, datetime.date);
  *out++ = 'T';
  out = put_two_digits(out, datetime.hour);
  *out++ = ':';
  out = put_two_digits(out, datetime.minute);
  *out++ = ':';
  return put_two_digits(out, datetime.second);
}

}  // namespace quelt
