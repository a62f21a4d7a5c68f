/*
 * Writes check results as JSON by appending straight to a string, so the field order and the
 * spelling of numbers are decided here. Cells are the leaves; failing keys and whole results nest
 * them through one shared list writer.
 */
#include "support/check_results_json.h"

#include <cstdio>
#include <string_view>
#include <variant>

#include "core/json/json_value.h"

namespace quelt::testing {
namespace {

// The callback appends each item to the same string itself, and anything it returns is ignored.
// The comma goes before each item but the first, so an empty list gives [] and lists can nest.
template <class Items, class Write>
void append_json_list(std::string& out, const Items& items, Write write) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    write(item);
  }
  out += ']';
}

// An absent list gives null and a present but empty one gives [], so expected texts can tell the
// two apart.
template <class Item, class Write>
void append_optional_list(std::string& out, const std::optional<std::vector<Item>>& items,
                          Write write) {
  if (!items) {
    out += "null";
    return;
  }
  append_json_list(out, *items, write);
}

std::string text_json(std::string_view text) {
  std::string out;
  write_json_string(text, out);
  return out;
}

// Zero padding keeps the ISO form: year 2020, month 2, day 9 gives 2020-02-09, ten characters and
// the terminator.
std::string date_text(const CalendarDate& date) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", static_cast<unsigned>(date.year),
                static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
  return buffer;
}

}  // namespace

std::string cell_json(const OwnedCell& cell) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Missing>) {
          return "null";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return text_json(value);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(value);
        } else if constexpr (std::is_same_v<T, double>) {
          // Seventeen significant digits identify a double exactly, so 0.1 is written
          // 0.10000000000000001. A whole value loses its point: 2.0 gives 2, the same text as the
          // integer 2.
          char buffer[32];
          std::snprintf(buffer, sizeof buffer, "%.17g", value);
          return buffer;
        } else if constexpr (std::is_same_v<T, bool>) {
          return value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, CalendarDate>) {
          return text_json(date_text(value));
        } else {
          // The last branch takes each alternative not named above, so a kind added to OwnedCell
          // lands here and needs a date, hour, minute and second to compile. The time joins the
          // date before quoting, giving one string such as "2020-02-29T03:00:00".
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "T%02u:%02u:%02u", static_cast<unsigned>(value.hour),
                        static_cast<unsigned>(value.minute), static_cast<unsigned>(value.second));
          return text_json(date_text(value.date) + buffer);
        }
      },
      cell);
}

std::string failing_keys_json(const FailingKeys& keys) {
  std::string out;
  // A key of the cells 1 and "a" at row 4 gives [{"key":[1,"a"],"row":4}].
  append_json_list(out, keys, [&](const FailingKey& key) {
    out += "{\"key\":";
    append_json_list(out, key.key, [&](const OwnedCell& cell) { out += cell_json(cell); });
    out += ",\"row\":" + std::to_string(key.row) + "}";
  });
  return out;
}

// Fields are joined by hand in a fixed order, each literal bringing its own leading comma. Moving
// or renaming one changes every expected text that holds a result.
std::string check_result_json(const CheckResult& result) {
  std::string out = "{\"evaluated_count\":";
  out += result.evaluated_count ? std::to_string(*result.evaluated_count) : "null";
  out += ",\"id\":" + text_json(result.id) + ",\"failing_keys\":";
  out += failing_keys_json(result.failing_keys);
  out += ",\"codelist\":";
  if (result.codelist) {
    out += "{\"name\":" + text_json(result.codelist->name) + ",\"values\":";
    append_json_list(out, result.codelist->values,
                     [&](const OwnedCell& cell) { out += cell_json(cell); });
    out += "}";
  } else {
    out += "null";
  }
  const auto write_cell = [&](const OwnedCell& cell) { out += cell_json(cell); };
  const auto write_count = [&](std::uint64_t count) { out += std::to_string(count); };
  out += ",\"unexpected_values\":";
  append_optional_list(out, result.unexpected_values, write_cell);
  out += ",\"group_counts\":";
  append_optional_list(out, result.group_counts, write_count);
  out += ",\"group_sizes\":";
  append_optional_list(out, result.group_sizes, write_count);
  out += ",\"value_level_matches\":";
  // One inner list of names per entry, so an entry without names still shows as [] and keeps its
  // position.
  append_optional_list(out, result.value_level_matches, [&](const std::vector<std::string>& names) {
    append_json_list(out, names, [&](const std::string& name) { out += text_json(name); });
  });
  out += ",\"evaluated\":" + std::to_string(result.evaluated);
  out += ",\"failure_count\":" + std::to_string(result.failure_count);
  out += ",\"total\":" + std::to_string(result.total);
  // The kind goes out as its number, so renumbering the kinds changes the expected texts.
  out += ",\"kind\":" + std::to_string(result.kind) + "}";
  return out;
}

std::string check_results_json(const CheckResults& results) {
  std::string out;
  for (const CheckResult& result : results) out += check_result_json(result) + "\n";
  return out;
}

}  // namespace quelt::testing
