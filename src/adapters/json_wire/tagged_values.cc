#include "adapters/json_wire/tagged_values.h"

#include <charconv>

#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/value/iso_date.h"
#include "core/value/number_text.h"

namespace quelt {
namespace {

const char* rendered_kind_word(RenderedCell::Kind kind) {
  switch (kind) {
    case RenderedCell::Kind::Missing:
      return "missing";
    case RenderedCell::Kind::Int:
      return "int";
    case RenderedCell::Kind::Float:
      return "float";
    case RenderedCell::Kind::Str:
      return "str";
    case RenderedCell::Kind::Bool:
      return "bool";
    case RenderedCell::Kind::Date:
      return "date";
    case RenderedCell::Kind::DateTime:
      return "datetime";
  }
  internal_error("a rendered cell kind is one of seven");
}

const char* precision_word(CollectedPrecision precision) {
  switch (precision) {
    case CollectedPrecision::None:
      return "none";
    case CollectedPrecision::Year:
      return "year";
    case CollectedPrecision::Month:
      return "month";
    case CollectedPrecision::Day:
      return "day";
    case CollectedPrecision::Hour:
      return "hour";
    case CollectedPrecision::Minute:
      return "minute";
    case CollectedPrecision::Second:
      return "second";
  }
  internal_error("a collected precision is one of seven");
}

}  // namespace

RenderedCell render_owned_cell(const OwnedCell& cell) {
  RenderedCell rendered;
  switch (cell_kind(cell)) {
    case CellKind::Missing:
      return rendered;
    case CellKind::Str:
      rendered.kind = RenderedCell::Kind::Str;
      rendered.text = std::get<std::string>(cell);
      return rendered;
    case CellKind::Int: {
      rendered.kind = RenderedCell::Kind::Int;
      char digits[24];
      const auto result =
          std::to_chars(digits, digits + sizeof(digits), std::get<std::int64_t>(cell));
      rendered.text.assign(digits, result.ptr);
      return rendered;
    }
    case CellKind::Float:
      rendered.kind = RenderedCell::Kind::Float;
      rendered.text = float_bits_hex(std::get<double>(cell));
      return rendered;
    case CellKind::Bool:
      rendered.kind = RenderedCell::Kind::Bool;
      rendered.flag = std::get<bool>(cell);
      return rendered;
    case CellKind::Date: {
      const CalendarDate& date = std::get<CalendarDate>(cell);
      rendered.kind = RenderedCell::Kind::Date;
      append_iso_date(date, rendered.text);
      rendered.precision = date.precision;
      return rendered;
    }
    case CellKind::DateTime: {
      const DateTime& datetime = std::get<DateTime>(cell);
      rendered.kind = RenderedCell::Kind::DateTime;
      append_iso_datetime(datetime, rendered.text);
      rendered.precision = datetime.precision;
      return rendered;
    }
  }
  internal_error("a cell kind is one of seven");
}

JsonValue tagged_value_json(const RenderedCell& cell) {
  JsonValue value;
  switch (cell.kind) {
    case RenderedCell::Kind::Missing:
      break;
    case RenderedCell::Kind::Int:
    case RenderedCell::Kind::Float:
    case RenderedCell::Kind::Str:
      value = JsonValue::string(cell.text);
      break;
    case RenderedCell::Kind::Bool:
      value = JsonValue::boolean(cell.flag);
      break;
    case RenderedCell::Kind::Date:
    case RenderedCell::Kind::DateTime: {
      JsonObject calendar;
      calendar.insert("precision", JsonValue::string(precision_word(cell.precision)));
      calendar.insert("text", JsonValue::string(cell.text));
      value = JsonValue::object(std::move(calendar));
      break;
    }
  }
  JsonObject tagged;
  tagged.insert(rendered_kind_word(cell.kind), std::move(value));
  return JsonValue::object(std::move(tagged));
}

JsonObject collect_tagged_value_map(std::span<const std::pair<std::string, OwnedCell>> values) {
  JsonObject map;
  for (const auto& [name, cell] : values)
    map.insert(name, tagged_value_json(render_owned_cell(cell)));
  return map;
}

}  // namespace quelt
