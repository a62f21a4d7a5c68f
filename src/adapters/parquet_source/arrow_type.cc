/*
 * Builds Arrow types through small factories, compares them structurally and prints their names.
 * Each factory starts from arrow_type, so the attributes it doesn't set keep their defaults.
 * Naming is recursive: field_type_text adds a field's name and nullability around arrow_type_name,
 * which goes back through the child helpers for nested types. The context passed along holds the
 * position path of the type being named, and that path is matched against the layout hints. Each
 * helper that extends the path restores it before returning, so siblings start from the same
 * place.
 */
#include "adapters/parquet_source/arrow_type.h"

#include <fmt/format.h>

namespace quelt::parquet {

// Written out rather than defaulted: clang 16 crashes synthesising the
// comparison of a type that holds vectors of itself.
bool ArrowType::operator==(const ArrowType& other) const {
  // Every member counts, even one the id doesn't use, so two Int32 types with different units are
  // unequal. An absent timezone also differs from an empty one, though both print without a zone.
  // A member added to the struct must be added here too, or it is ignored. Comparing children
  // calls the field comparison below, which comes back here for each nested type.
  return id == other.id && unit == other.unit && timezone == other.timezone &&
         interval == other.interval && size == other.size && precision == other.precision &&
         scale == other.scale && keys_sorted == other.keys_sorted && dense == other.dense &&
         type_codes == other.type_codes && children == other.children &&
         dictionary == other.dictionary;
}

// Names take part, so two lists whose elements differ only in name are different types.
bool ArrowField::operator==(const ArrowField& other) const {
  return name == other.name && type == other.type && nullable == other.nullable &&
         dictionary_ordered == other.dictionary_ordered;
}

ArrowType arrow_type(ArrowTypeId id) {
  ArrowType type;
  type.id = id;
  return type;
}

// Takes the width in bits, not bytes: 16 and false give UInt16, while 24 gives no type.
std::optional<ArrowType> arrow_integer(int bits, bool is_signed) {
  switch (bits) {
    case 8:
      return arrow_type(is_signed ? ArrowTypeId::Int8 : ArrowTypeId::UInt8);
    case 16:
      return arrow_type(is_signed ? ArrowTypeId::Int16 : ArrowTypeId::UInt16);
    case 32:
      return arrow_type(is_signed ? ArrowTypeId::Int32 : ArrowTypeId::UInt32);
    case 64:
      return arrow_type(is_signed ? ArrowTypeId::Int64 : ArrowTypeId::UInt64);
    default:
      return std::nullopt;
  }
}

ArrowType arrow_timestamp(ArrowTimeUnit unit, std::optional<std::string> timezone) {
  ArrowType type = arrow_type(ArrowTypeId::Timestamp);
  type.unit = unit;
  type.timezone = std::move(timezone);
  return type;
}

// The id picks the decimal width; precision isn't checked against it here.
ArrowType arrow_decimal(ArrowTypeId id, std::uint8_t precision, std::int8_t scale) {
  ArrowType type = arrow_type(id);
  type.precision = precision;
  type.scale = scale;
  return type;
}

// Stores exactly one child, at position 0, where the naming code looks for the element. The size
// is stored for any list kind but printed only for FixedSizeList.
ArrowType arrow_list(ArrowTypeId id, ArrowField element, std::int32_t size) {
  ArrowType type = arrow_type(id);
  type.size = size;
  type.children.push_back(std::move(element));
  return type;
}

ArrowType arrow_struct(std::vector<ArrowField> members) {
  ArrowType type = arrow_type(ArrowTypeId::Struct);
  type.children = std::move(members);
  return type;
}

// The order is fixed: index at 0, value at 1. Naming reads them by these positions, although it
// prints the value first.
ArrowType arrow_dictionary(ArrowType index, ArrowType value) {
  ArrowType type = arrow_type(ArrowTypeId::Dictionary);
  type.dictionary.push_back(std::move(index));
  type.dictionary.push_back(std::move(value));
  return type;
}

namespace {

std::string_view arrow_unit_text(ArrowTimeUnit unit) {
  switch (unit) {
    case ArrowTimeUnit::Second:
      return "s";
    case ArrowTimeUnit::Milli:
      return "ms";
    case ArrowTimeUnit::Micro:
      return "us";
    case ArrowTimeUnit::Nano:
      return "ns";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

// The whole path must match, so a hint for a list doesn't apply to its element. An empty path is
// the field itself, and {1, 0} is the first child of its second child. The first match wins, and
// the pointer refers into the caller's hints.
const LayoutHint* hint_at(const ArrowNamingContext& context) {
  for (const LayoutHint& hint : context.hints) {
    if (hint.path == context.path) return &hint;
  }
  return nullptr;
}

// A child named with its position pushed on the path.
std::string child_field_text(ArrowNamingContext& context, const ArrowField& child,
                             std::uint64_t position) {
  context.path.push_back(position);
  std::string text = field_type_text(context, child);
  context.path.pop_back();
  return text;
}

// A child's type named as the type of that child field.
std::string child_type_name(ArrowNamingContext& context, const ArrowField& child,
                            std::uint64_t position) {
  // Leaves out the child's name and nullability, unlike child_field_text. The name is still passed
  // down because a map prints it, and a dictionary here prints ordered=0.
  context.path.push_back(position);
  std::string text = arrow_type_name(context, child.type, child.name, false);
  context.path.pop_back();
  return text;
}

std::string list_element_text(ArrowNamingContext& context, const ArrowType& type) {
  // A list without an element prints as "list<>" instead of reading past the end.
  if (type.children.empty()) return "";
  return child_field_text(context, type.children[0], 0);
}

std::string flat_arrow_name(ArrowTypeId id) {
  switch (id) {
    case ArrowTypeId::Null:
      return "null";
    case ArrowTypeId::Bool:
      return "bool";
    case ArrowTypeId::Int8:
      return "int8";
    case ArrowTypeId::Int16:
      return "int16";
    case ArrowTypeId::Int32:
      return "int32";
    case ArrowTypeId::Int64:
      return "int64";
    case ArrowTypeId::UInt8:
      return "uint8";
    case ArrowTypeId::UInt16:
      return "uint16";
    case ArrowTypeId::UInt32:
      return "uint32";
    case ArrowTypeId::UInt64:
      return "uint64";
    case ArrowTypeId::HalfFloat:
      return "halffloat";
    case ArrowTypeId::Float:
      return "float";
    case ArrowTypeId::Double:
      return "double";
    case ArrowTypeId::Date32:
      return "date32[day]";
    case ArrowTypeId::Date64:
      return "date64[ms]";
    case ArrowTypeId::Binary:
      return "binary";
    case ArrowTypeId::LargeBinary:
      return "large_binary";
    case ArrowTypeId::BinaryView:
      return "binary_view";
    case ArrowTypeId::Utf8:
      return "string";
    case ArrowTypeId::LargeUtf8:
      return "large_string";
    case ArrowTypeId::Utf8View:
      return "string_view";
    default:
      return "";
  }
}

}  // namespace

// The path must already lead to this type, and is empty for the outermost field. The field name
// shows up only in map names, and the ordered flag only in dictionary names.
std::string arrow_type_name(ArrowNamingContext& context, const ArrowType& type,
                            const std::string& field_name, bool dictionary_ordered) {
  switch (type.id) {
    case ArrowTypeId::Timestamp:
      if (type.timezone && !type.timezone->empty()) {
        return fmt::format("timestamp[{}, tz={}]", arrow_unit_text(type.unit), *type.timezone);
      }
      return fmt::format("timestamp[{}]", arrow_unit_text(type.unit));
    case ArrowTypeId::Time32:
      return fmt::format("time32[{}]", arrow_unit_text(type.unit));
    case ArrowTypeId::Time64:
      return fmt::format("time64[{}]", arrow_unit_text(type.unit));
    case ArrowTypeId::Duration:
      return fmt::format("duration[{}]", arrow_unit_text(type.unit));
    case ArrowTypeId::Interval:
      switch (type.interval) {
        case ArrowIntervalUnit::YearMonth:
          return "month_interval";
        case ArrowIntervalUnit::DayTime:
          return "day_time_interval";
        case ArrowIntervalUnit::MonthDayNano:
          return "month_day_nano_interval";
      }
      return "";
    case ArrowTypeId::FixedSizeBinary:
      return fmt::format("fixed_size_binary[{}]", type.size);
    case ArrowTypeId::List: {
      // The type itself says List here, so only a hint at this exact path can restore the view
      // name.
      const LayoutHint* hint = hint_at(context);
      const bool view = hint != nullptr && hint->kind == LayoutHint::Kind::ListView;
      return fmt::format("{}<{}>", view ? "list_view" : "list", list_element_text(context, type));
    }
    case ArrowTypeId::ListView:
      return fmt::format("list_view<{}>", list_element_text(context, type));
    case ArrowTypeId::LargeList: {
      const LayoutHint* hint = hint_at(context);
      const bool view = hint != nullptr && hint->kind == LayoutHint::Kind::LargeListView;
      return fmt::format("{}<{}>", view ? "large_list_view" : "large_list",
                         list_element_text(context, type));
    }
    case ArrowTypeId::LargeListView:
      return fmt::format("large_list_view<{}>", list_element_text(context, type));
    case ArrowTypeId::FixedSizeList:
      return fmt::format("fixed_size_list<{}>[{}]", list_element_text(context, type), type.size);
    case ArrowTypeId::Struct: {
      std::string members;
      for (std::uint64_t position = 0; position < type.children.size(); ++position) {
        if (position > 0) members += ", ";
        members += child_field_text(context, type.children[position], position);
      }
      return fmt::format("struct<{}>", members);
    }
    case ArrowTypeId::Union: {
      std::string members;
      for (std::uint64_t position = 0; position < type.children.size(); ++position) {
        if (position > 0) members += ", ";
        // A child without a type code prints 0: Int32 a and Utf8 b with codes {5} give "a:
        // int32=5, b: string=0".
        const int code = position < type.type_codes.size() ? type.type_codes[position] : 0;
        members += fmt::format("{}={}",
                               child_field_text(context, type.children[position], position), code);
      }
      return fmt::format("{}_union<{}>", type.dense ? "dense" : "sparse", members);
    }
    case ArrowTypeId::Dictionary: {
      if (type.dictionary.size() != 2) return "dictionary<>";
      // Neither part extends the path, so a hint at the dictionary's own path applies to its value
      // type.
      return fmt::format("dictionary<values={}, indices={}, ordered={}>",
                         arrow_type_name(context, type.dictionary[1], field_name, false),
                         arrow_type_name(context, type.dictionary[0], field_name, false),
                         dictionary_ordered ? 1 : 0);
    }
    case ArrowTypeId::Decimal128: {
      const LayoutHint* hint = hint_at(context);
      // The hint replaces width, precision and scale together: bits 32, precision 9 and scale 2
      // print "decimal32(9, 2)".
      if (hint != nullptr && hint->kind == LayoutHint::Kind::Decimal) {
        return fmt::format("decimal{}({}, {})", hint->bits, int{hint->precision}, int{hint->scale});
      }
      return fmt::format("decimal128({}, {})", int{type.precision}, int{type.scale});
    }
    case ArrowTypeId::Decimal256:
      return fmt::format("decimal256({}, {})", int{type.precision}, int{type.scale});
    case ArrowTypeId::Map: {
      // The entries struct and its two members are indexed below, so any other shape stops here.
      if (type.children.size() != 1 || type.children[0].type.id != ArrowTypeId::Struct ||
          type.children[0].type.children.size() != 2) {
        return "map<?>";
      }
      const std::vector<ArrowField>& entries = type.children[0].type.children;
      // The entries struct is a level of its own in the path although it isn't printed. For a
      // top-level map the key is at {0, 0} and the value at {0, 1}. A field m with sorted string
      // keys and int32 values prints "map<string, int32, keys_sorted ('m')>".
      context.path.push_back(0);
      std::string key = child_type_name(context, entries[0], 0);
      std::string value = child_type_name(context, entries[1], 1);
      context.path.pop_back();
      return fmt::format("map<{}, {}{} ('{}')>", key, value,
                         type.keys_sorted ? ", keys_sorted" : "", field_name);
    }
    case ArrowTypeId::RunEndEncoded: {
      if (type.children.size() != 2) return "run_end_encoded<>";
      // The two calls may run in either order, since each leaves the path as it found it.
      return fmt::format("run_end_encoded<run_ends: {}, values: {}>",
                         child_type_name(context, type.children[0], 0),
                         child_type_name(context, type.children[1], 1));
    }
    default:
      return flat_arrow_name(type.id);
  }
}

std::string field_type_text(ArrowNamingContext& context, const ArrowField& field) {
  // Ordering is kept on the field, not on its type, so it has to be handed to the type's name
  // separately.
  const bool ordered = field.type.id == ArrowTypeId::Dictionary && field.dictionary_ordered;
  std::string text = field.name + ": " + arrow_type_name(context, field.type, field.name, ordered);
  if (!field.nullable) text += " not null";
  return text;
}

}  // namespace quelt::parquet
