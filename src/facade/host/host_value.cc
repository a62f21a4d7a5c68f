#include "facade/host/host_value.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "core/json/json_value.h"

namespace quelt {

HostValue::HostValue() noexcept = default;
HostValue::HostValue(Storage storage) : storage_(std::move(storage)) {}
HostValue::HostValue(const HostValue&) = default;
HostValue::HostValue(HostValue&&) noexcept = default;
HostValue& HostValue::operator=(const HostValue&) = default;
HostValue& HostValue::operator=(HostValue&&) noexcept = default;
HostValue::~HostValue() = default;

bool operator==(const HostValue& a, const HostValue& b) { return a.storage_ == b.storage_; }

namespace {

// The C library's reading of a number text outside the range from_chars
// answers, in the C locale: the nearest subnormal or zero below the range,
// an infinity above it.
double underflowing_double(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
  if (c_locale == locale_t{}) return std::strtod(text.c_str(), nullptr);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// A number text without fraction or exponent: Int when it is a signed 64-bit
// decimal (optional sign, digits), else Wide. With one of them: a finite
// Float, else Wide.
HostValue host_number(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (text.find_first_of(".eE") == std::string::npos) {
    // from_chars takes no "+": skip one, but only before a digit.
    const char* digits = first;
    if (digits != last && *digits == '+') ++digits;
    std::int64_t value = 0;
    if (digits != last && (*digits != '-' || digits == first)) {
      const auto [end, error] = std::from_chars(digits, last, value);
      if (error == std::errc() && end == last) return HostValue(HostValue::Storage(value));
    }
    return HostValue(HostValue::Storage(host_value::Wide{text}));
  }
  const char* digits = first;
  if (digits != last && *digits == '+') ++digits;
  double value = 0;
  const auto [end, error] = std::from_chars(digits, last, value);
  if (end == last && error == std::errc::result_out_of_range) {
    // Too small in magnitude reads as a subnormal or a signed zero; too
    // large stays out of range and is kept as text.
    value = underflowing_double(text);
  } else if (error != std::errc() || end != last) {
    return HostValue(HostValue::Storage(host_value::Wide{text}));
  }
  if (std::isfinite(value)) return HostValue(HostValue::Storage(value));
  return HostValue(HostValue::Storage(host_value::Wide{text}));
}

}  // namespace

HostValue host_value_from_json(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::Null:
      return HostValue();
    case JsonKind::Bool:
      return HostValue(HostValue::Storage(value.as_bool()));
    case JsonKind::Number:
      return host_number(value.as_number().text());
    case JsonKind::String:
      return HostValue(HostValue::Storage(value.as_string()));
    case JsonKind::Array: {
      HostList items;
      items.reserve(value.as_array().size());
      for (const JsonValue& item : value.as_array()) items.push_back(host_value_from_json(item));
      return HostValue(HostValue::Storage(std::move(items)));
    }
    case JsonKind::Object:
      return host_value_from_json_object(value.as_object());
  }
  return HostValue();
}

HostValue host_value_from_json_object(const JsonObject& object) {
  HostMap entries;
  entries.reserve(object.size());
  for (const JsonEntry& entry : object) {
    entries.push_back(HostMapEntry{entry.key, host_value_from_json(entry.value)});
  }
  // An object's keys are already unique and ascending by bytes, which
  // is checked in one pass; the sort and the merge keep the map's order
  // for any other source, a later entry of a key replacing an earlier.
  const auto ascending = [](const HostMapEntry& a, const HostMapEntry& b) {
    return a.key < b.key;
  };
  if (std::adjacent_find(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        return !ascending(a, b);
      }) == entries.end()) {
    return HostValue(HostValue::Storage(std::move(entries)));
  }
  std::stable_sort(entries.begin(), entries.end(), ascending);
  HostMap unique;
  unique.reserve(entries.size());
  for (HostMapEntry& entry : entries) {
    if (!unique.empty() && unique.back().key == entry.key) {
      unique.back().value = std::move(entry.value);
    } else {
      unique.push_back(std::move(entry));
    }
  }
  return HostValue(HostValue::Storage(std::move(unique)));
}

}  // namespace quelt
