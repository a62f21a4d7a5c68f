/*
 * Converts a Parquet schema tree into Arrow fields, optionally guided by an Arrow schema embedded
 * with it. The first entry point walks the tree from node 0 through the converter, carrying the
 * matching embedded field down as a hint. Leaves choose their type from the Parquet annotations
 * and then take the hint's type where the two are compatible, while a nested hint of the wrong
 * shape refuses the whole schema. The second entry point is a separate pass over finished Arrow
 * fields that adjusts time zones and 64-bit dates, and there a mismatch merely leaves the field
 * without a counterpart.
 */
#include "adapters/parquet_source/arrow_schema.h"

namespace quelt::parquet {

namespace {

using ArrowSchemaResult = std::expected<std::optional<ArrowField>, ArrowSchemaInvalid>;

const auto kArrowSchemaInvalid = std::unexpected(ArrowSchemaInvalid{});

bool is_list_kind(ArrowTypeId id) {
  return id == ArrowTypeId::List || id == ArrowTypeId::LargeList ||
         id == ArrowTypeId::FixedSizeList;
}

ArrowTimeUnit arrow_unit_of(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Millis:
      return ArrowTimeUnit::Milli;
    case TimeUnit::Micros:
      return ArrowTimeUnit::Micro;
    case TimeUnit::Nanos:
      return ArrowTimeUnit::Nano;
  }
  return ArrowTimeUnit::Milli;
}

ArrowType timed(ArrowTypeId id, ArrowTimeUnit unit) {
  ArrowType type = arrow_type(id);
  type.unit = unit;
  return type;
}

// The logical annotation supplies both numbers when present, otherwise the converted type's fields
// do. The range test has to precede the narrowing casts: a precision of 256 would wrap to 0 in
// eight bits.
std::optional<ArrowType> decimal_of(const SchemaLeaf& leaf, ArrowTypeId id) {
  const std::int64_t precision = leaf.logical ? leaf.logical->precision : leaf.precision;
  const std::int64_t scale = leaf.logical ? leaf.logical->scale : leaf.scale;
  if (precision < 0 || precision >= 256 || scale < -128 || scale > 127) return std::nullopt;
  return arrow_decimal(id, static_cast<std::uint8_t>(precision), static_cast<std::int8_t>(scale));
}

// A width the profile does not name reads as 64 bits.
ArrowType integer_of(int bits, bool is_signed) {
  return arrow_integer(bits, is_signed)
      .value_or(arrow_type(is_signed ? ArrowTypeId::Int64 : ArrowTypeId::UInt64));
}

// The Arrow type a leaf's physical, logical and converted types call for.
std::optional<ArrowType> primitive_type(const SchemaLeaf& leaf) {
  const std::optional<LogicalType>& logical = leaf.logical;
  // Unknown stands both for a leaf with no logical type and for one annotated as such, so the
  // branches below test `logical` before trusting the tag.
  const LogicalTag tag = logical ? logical->tag : LogicalTag::Unknown;
  // A logical type hides the converted type completely, even when this function has no mapping for
  // the logical one.
  const ConvertedType converted = logical ? ConvertedType::None : leaf.converted;
  switch (leaf.physical) {
    case Physical::Boolean:
      return arrow_type(ArrowTypeId::Bool);
    case Physical::Int96:
      // INT96 carries no annotation that is consulted here; it becomes nanoseconds without a time
      // zone, which lets a timestamp hint change the unit later.
      return arrow_timestamp(ArrowTimeUnit::Nano);
    case Physical::Float:
      return arrow_type(ArrowTypeId::Float);
    case Physical::Double:
      return arrow_type(ArrowTypeId::Double);
    case Physical::Int32:
      if (logical) {
        if (tag == LogicalTag::Decimal) return decimal_of(leaf, ArrowTypeId::Decimal128);
        if (tag == LogicalTag::Date) return arrow_type(ArrowTypeId::Date32);
        if (tag == LogicalTag::Time && logical->unit == TimeUnit::Millis) {
          return timed(ArrowTypeId::Time32, ArrowTimeUnit::Milli);
        }
        // Widths above 32 don't fit the physical type and fall through to the refusal below.
        if (tag == LogicalTag::Integer && logical->bits <= 32) {
          return integer_of(logical->bits, logical->is_signed);
        }
        // Only an explicit Unknown annotation gets here, since the enclosing branch requires a
        // logical type. A plain INT32 becomes a signed 32-bit integer instead.
        if (tag == LogicalTag::Unknown) return arrow_type(ArrowTypeId::Null);
        return std::nullopt;
      }
      switch (converted) {
        case ConvertedType::Decimal:
          return decimal_of(leaf, ArrowTypeId::Decimal128);
        case ConvertedType::Date:
          return arrow_type(ArrowTypeId::Date32);
        case ConvertedType::TimeMillis:
          return timed(ArrowTypeId::Time32, ArrowTimeUnit::Milli);
        case ConvertedType::Int8:
          return integer_of(8, true);
        case ConvertedType::Uint8:
          return integer_of(8, false);
        case ConvertedType::Int16:
          return integer_of(16, true);
        case ConvertedType::Uint16:
          return integer_of(16, false);
        case ConvertedType::None:
        case ConvertedType::Int32:
          return integer_of(32, true);
        case ConvertedType::Uint32:
          return integer_of(32, false);
        default:
          return std::nullopt;
      }
    case Physical::Int64:
      if (logical) {
        if (tag == LogicalTag::Decimal) return decimal_of(leaf, ArrowTypeId::Decimal128);
        // Milliseconds are accepted on INT32 only, so here just microseconds and nanoseconds pass.
        if (tag == LogicalTag::Time && logical->unit != TimeUnit::Millis) {
          return timed(ArrowTypeId::Time64, arrow_unit_of(logical->unit));
        }
        if (tag == LogicalTag::Timestamp) {
          // The UTC flag becomes a zone named "UTC"; without it the timestamp stays zoneless.
          return arrow_timestamp(arrow_unit_of(logical->unit),
                                 logical->utc ? std::optional<std::string>("UTC") : std::nullopt);
        }
        if (tag == LogicalTag::Integer && logical->bits == 64)
          return integer_of(64, logical->is_signed);
        return std::nullopt;
      }
      switch (converted) {
        case ConvertedType::Decimal:
          return decimal_of(leaf, ArrowTypeId::Decimal128);
        case ConvertedType::TimeMicros:
          return timed(ArrowTypeId::Time64, ArrowTimeUnit::Micro);
        case ConvertedType::TimestampMillis:
          // The converted types have no UTC flag to consult, so both timestamp forms are given the
          // zone.
          return arrow_timestamp(ArrowTimeUnit::Milli, "UTC");
        case ConvertedType::TimestampMicros:
          return arrow_timestamp(ArrowTimeUnit::Micro, "UTC");
        case ConvertedType::None:
        case ConvertedType::Int64:
          return integer_of(64, true);
        case ConvertedType::Uint64:
          return integer_of(64, false);
        default:
          return std::nullopt;
      }
    case Physical::ByteArray:
      if (logical) {
        if (tag == LogicalTag::String || tag == LogicalTag::Json)
          return arrow_type(ArrowTypeId::Utf8);
        if (tag == LogicalTag::Enum || tag == LogicalTag::Bson)
          return arrow_type(ArrowTypeId::Binary);
        if (tag == LogicalTag::Decimal) {
          // 38 digits are the most a Decimal128 holds: precision 38 stays in 128 bits and 39 moves
          // to Decimal256.
          return decimal_of(
              leaf, logical->precision < 39 ? ArrowTypeId::Decimal128 : ArrowTypeId::Decimal256);
        }
        return std::nullopt;
      }
      switch (converted) {
        case ConvertedType::Utf8:
        case ConvertedType::Json:
          return arrow_type(ArrowTypeId::Utf8);
        case ConvertedType::None:
        // Bytes without a text annotation stay Binary; a text hint can still turn them into Utf8
        // in apply_type_hint.
        case ConvertedType::Enum:
        case ConvertedType::Bson:
          return arrow_type(ArrowTypeId::Binary);
        case ConvertedType::Decimal:
          return decimal_of(
              leaf, leaf.precision < 39 ? ArrowTypeId::Decimal128 : ArrowTypeId::Decimal256);
        default:
          return std::nullopt;
      }
    case Physical::FixedLenByteArray: {
      const bool decimal =
          logical ? tag == LogicalTag::Decimal : converted == ConvertedType::Decimal;
      if (decimal) {
        // The byte width decides here, not the precision: 16 bytes are exactly 128 bits, so a
        // 17-byte value needs Decimal256 even if its precision is small.
        return decimal_of(
            leaf, leaf.type_length <= 16 ? ArrowTypeId::Decimal128 : ArrowTypeId::Decimal256);
      }
      if (logical && tag == LogicalTag::Float16) {
        if (leaf.type_length != 2) return std::nullopt;
        return arrow_type(ArrowTypeId::HalfFloat);
      }
      if (!logical && converted == ConvertedType::Interval) {
        ArrowType interval = arrow_type(ArrowTypeId::Interval);
        interval.interval = ArrowIntervalUnit::DayTime;
        return interval;
      }
      // Other annotations on fixed-length bytes aren't refused: the column keeps its raw bytes and
      // declared width.
      ArrowType fixed = arrow_type(ArrowTypeId::FixedSizeBinary);
      fixed.size = leaf.type_length;
      return fixed;
    }
  }
  return std::nullopt;
}

// Chooses between the type derived from Parquet and the embedded one. The hint is returned whole
// when the pair is listed as compatible; otherwise the derived type stands, so a leaf's mismatch
// is never an error.
ArrowType apply_type_hint(const ArrowType& converted, const ArrowType& hint) {
  const ArrowTypeId p = converted.id;
  const ArrowTypeId h = hint.id;
  if (h == ArrowTypeId::Timestamp && (p == ArrowTypeId::Int32 || p == ArrowTypeId::Int64))
    return hint;
  if (h == ArrowTypeId::Time32) return p == ArrowTypeId::Int32 ? hint : converted;
  if (p == ArrowTypeId::Int64 &&
      (h == ArrowTypeId::Time64 || h == ArrowTypeId::Duration || h == ArrowTypeId::Date64)) {
    return hint;
  }
  if (p == ArrowTypeId::Date32 && h == ArrowTypeId::Date64) return hint;
  if (p == ArrowTypeId::Timestamp && h == ArrowTypeId::Timestamp) {
    // Zoneless nanoseconds, as from INT96, accept a hint in any other unit. Otherwise the hint
    // must have a zone and the same unit: microseconds in "UTC" with a microsecond hint in
    // "Europe/Paris" become the hint, while a millisecond hint is ignored.
    const bool converted_naive_nanos = converted.unit == ArrowTimeUnit::Nano &&
                                       !converted.timezone && hint.unit != ArrowTimeUnit::Nano;
    const bool zoned_same_unit = hint.timezone && hint.unit == converted.unit;
    return converted_naive_nanos || zoned_same_unit ? hint : converted;
  }
  if (p == ArrowTypeId::Interval && h == ArrowTypeId::Interval) return hint;
  if (p == ArrowTypeId::Binary &&
      (h == ArrowTypeId::LargeBinary || h == ArrowTypeId::BinaryView || h == ArrowTypeId::Utf8 ||
       h == ArrowTypeId::LargeUtf8 || h == ArrowTypeId::Utf8View)) {
    return hint;
  }
  if (p == ArrowTypeId::Utf8 && (h == ArrowTypeId::LargeUtf8 || h == ArrowTypeId::Utf8View))
    return hint;
  // Decimals only widen through a hint; a derived Decimal256 is never narrowed.
  if (p == ArrowTypeId::Decimal128 && h == ArrowTypeId::Decimal256) return hint;
  if (p == ArrowTypeId::Decimal128 && h != ArrowTypeId::Dictionary) return converted;
  // The second entry is tried as a hint for the values. Binary data with a dictionary of Utf8
  // resolves to Utf8, equal to that entry, so the whole dictionary type is adopted. Int64 data
  // with the same hint stays Int64 and the dictionary is dropped.
  if (h == ArrowTypeId::Dictionary && hint.dictionary.size() == 2) {
    ArrowType outcome = apply_type_hint(converted, hint.dictionary[1]);
    if (outcome == hint.dictionary[1]) return hint;
    return outcome;
  }
  return converted;
}

// The Parquet schema's nodes converted to Arrow, each against its hint.
class ArrowSchemaConverter {
 public:
  // The schema is kept by reference and must outlive the converter.
  explicit ArrowSchemaConverter(const ParquetSchema& schema) : schema_(schema) {}

  // Gives one of three outcomes: an error that refuses the entire schema, an empty optional for a
  // node that yields no field, or the field. A null hint means there is no embedded counterpart,
  // which is not an error.
  ArrowSchemaResult convert_node(std::uint64_t position, const ArrowField* hint);

 private:
  ArrowSchemaResult convert_primitive(std::uint64_t position, const ArrowField* hint);
  ArrowSchemaResult convert_struct(std::uint64_t position, const ArrowField* hint);
  ArrowSchemaResult convert_list(std::uint64_t position, const ArrowField* hint);
  ArrowSchemaResult convert_map(std::uint64_t position, const ArrowField* hint);

  // Does no range check; positions must be valid indices, as are 0 in a non-empty schema and the
  // entries of a node's child list.
  const SchemaNode& node(std::uint64_t position) const { return schema_.nodes[position]; }
  // As for leaves, the logical type wins and the converted type counts only in its absence.
  bool list_annotated(const SchemaNode& group) const {
    return group.logical ? group.logical->tag == LogicalTag::List
                         : group.converted == ConvertedType::List;
  }

  const ParquetSchema& schema_;
};

// A field of `type` named like the node, its dictionary order kept from a
// dictionary hint.
ArrowField make_arrow_field(const SchemaNode& node, ArrowType type, bool nullable,
                            const ArrowField* hint) {
  ArrowField field;
  field.name = node.name;
  field.nullable = nullable;
  // The order flag survives only if the final type is still a dictionary, since the hint may have
  // been rejected. It must be computed before `type` is moved from.
  field.dictionary_ordered = hint != nullptr && type.id == ArrowTypeId::Dictionary &&
                             hint->type.id == ArrowTypeId::Dictionary && hint->dictionary_ordered;
  field.type = std::move(type);
  return field;
}

// A repeated node's type as a non-nullable List of a non-nullable element
// named like the node.
ArrowField repeated_as_list(const SchemaNode& node, ArrowType element_type,
                            const ArrowField* hint) {
  // The list is copied from the element to inherit its name and non-nullability, and the copy has
  // to happen before the element is moved inside. The order flag belongs to the element, so it is
  // cleared on the list.
  ArrowField element = make_arrow_field(node, std::move(element_type), false, hint);
  ArrowField list = element;
  list.type = arrow_list(ArrowTypeId::List, std::move(element));
  list.dictionary_ordered = false;
  return list;
}

ArrowSchemaResult ArrowSchemaConverter::convert_node(std::uint64_t position,
                                                     const ArrowField* hint) {
  const SchemaNode& current = node(position);
  // Childless nodes are settled before the annotations are read, so an empty group marked as a map
  // or list yields no field rather than failing the child-count checks of convert_map and
  // convert_list.
  if (current.children.empty()) return convert_primitive(position, hint);
  if (current.converted == ConvertedType::Map || current.converted == ConvertedType::MapKeyValue) {
    return convert_map(position, hint);
  }
  if (current.converted == ConvertedType::List) return convert_list(position, hint);
  return convert_struct(position, hint);
}

ArrowSchemaResult ArrowSchemaConverter::convert_primitive(std::uint64_t position,
                                                          const ArrowField* hint) {
  const SchemaNode& current = node(position);
  if (!current.children.empty()) return kArrowSchemaInvalid;
  // A group without children yields no field.
  if (!current.leaf) return std::optional<ArrowField>{};
  std::optional<ArrowType> type = primitive_type(schema_.leaves[*current.leaf]);
  // An annotation without a mapping refuses the whole schema, not just this column, because the
  // callers pass the error up.
  if (!type) return kArrowSchemaInvalid;
  if (hint != nullptr) type = apply_type_hint(*type, hint->type);
  if (current.repetition == Repetition::Repeated) {
    return std::optional<ArrowField>{repeated_as_list(current, std::move(*type), hint)};
  }
  return std::optional<ArrowField>{make_arrow_field(
      current, std::move(*type), current.repetition == Repetition::Optional, hint)};
}

ArrowSchemaResult ArrowSchemaConverter::convert_struct(std::uint64_t position,
                                                       const ArrowField* hint) {
  const SchemaNode& current = node(position);
  // The children are paired by position, so the counts must agree before the hint's children are
  // indexed. Names must agree too, and any difference is an error rather than a lost hint.
  if (hint != nullptr && (hint->type.id != ArrowTypeId::Struct ||
                          hint->type.children.size() != current.children.size())) {
    return kArrowSchemaInvalid;
  }
  std::vector<ArrowField> members;
  for (std::size_t index = 0; index < current.children.size(); ++index) {
    const ArrowField* child_hint = hint != nullptr ? &hint->type.children[index] : nullptr;
    if (child_hint != nullptr && child_hint->name != node(current.children[index]).name) {
      return kArrowSchemaInvalid;
    }
    ArrowSchemaResult child = convert_node(current.children[index], child_hint);
    if (!child) return child;
    // A child without a field is skipped, but `index` follows the schema's children, so later
    // hints stay aligned.
    if (*child) members.push_back(std::move(**child));
  }
  // Emptiness moves upwards: a struct whose children all yield nothing yields nothing itself.
  if (members.empty()) return std::optional<ArrowField>{};
  ArrowType type = arrow_struct(std::move(members));
  if (current.repetition == Repetition::Repeated) {
    return std::optional<ArrowField>{repeated_as_list(current, std::move(type), hint)};
  }
  return std::optional<ArrowField>{
      make_arrow_field(current, std::move(type), current.repetition == Repetition::Optional, hint)};
}

// Turns a list group into an Arrow list after deciding what its repeated child means: either a
// mere wrapper around the element or the element itself. convert_map also sends maps with a single
// entry column here.
ArrowSchemaResult ArrowSchemaConverter::convert_list(std::uint64_t position,
                                                     const ArrowField* hint) {
  const SchemaNode& list = node(position);
  if (list.repetition != Repetition::Required && list.repetition != Repetition::Optional) {
    return kArrowSchemaInvalid;
  }
  if (list.children.size() != 1) return kArrowSchemaInvalid;
  const std::uint64_t repeated_position = list.children[0];
  const SchemaNode& repeated = node(repeated_position);
  if (repeated.repetition != Repetition::Repeated) return kArrowSchemaInvalid;
  if (hint != nullptr && (!is_list_kind(hint->type.id) || hint->type.children.size() != 1)) {
    return kArrowSchemaInvalid;
  }
  const ArrowField* element_hint = hint != nullptr ? &hint->type.children[0] : nullptr;
  const bool nullable = list.repetition == Repetition::Optional;
  ArrowSchemaResult converted;
  // A repeated leaf is the element itself, and convert_primitive already wraps it in a List
  // because of its repetition.
  if (repeated.children.empty()) {
    converted = convert_primitive(repeated_position, element_hint);
  } else {
    const bool single_child = repeated.children.size() == 1;
    // In a list `tags`, a repeated group `list` with one child is a wrapper, so the child is the
    // element. If the group is called `array` or `tags_tuple`, it is itself a one-field struct
    // element, unless it is annotated as a list or its child is repeated. A group with several
    // children is always the element.
    const bool element_is_child =
        single_child && (list_annotated(repeated) ||
                         (repeated.name != "array" && repeated.name != list.name + "_tuple") ||
                         node(repeated.children[0]).repetition == Repetition::Repeated);
    if (element_is_child) {
      ArrowSchemaResult element = convert_node(repeated.children[0], element_hint);
      if (!element || !*element) return element;
      // The hint's list kind and fixed size are kept on this path only. The other two paths get
      // their list from repeated_as_list, which always builds a plain List.
      const ArrowTypeId kind = hint != nullptr ? hint->type.id : ArrowTypeId::List;
      const std::int32_t size = hint != nullptr ? hint->type.size : 0;
      ArrowField field =
          make_arrow_field(list, arrow_list(kind, std::move(**element), size), nullable, hint);
      return std::optional<ArrowField>{std::move(field)};
    }
    // The group is repeated, so convert_struct returns it already wrapped in a List of structs.
    converted = convert_struct(repeated_position, element_hint);
  }
  if (!converted || !*converted) return converted;
  // The repeated child came back as a List of its elements: the list group
  // gives it its name and nullability.
  ArrowField field = std::move(**converted);
  field.name = list.name;
  field.nullable = nullable;
  return std::optional<ArrowField>{std::move(field)};
}

// Expects a map group holding one repeated group of a key and a value. The Arrow result nests them
// in a non-nullable struct, and optionality of the map group itself decides whether the field is
// nullable.
ArrowSchemaResult ArrowSchemaConverter::convert_map(std::uint64_t position,
                                                    const ArrowField* hint) {
  const SchemaNode& map = node(position);
  if (map.repetition == Repetition::Repeated || map.children.size() != 1)
    return kArrowSchemaInvalid;
  const SchemaNode& entries = node(map.children[0]);
  if (entries.repetition != Repetition::Repeated || entries.children.empty())
    return kArrowSchemaInvalid;
  // An entry group with a key but no value is read as a list of keys, so a hint must then be of a
  // list kind; a Map hint is refused there.
  if (entries.children.size() == 1) return convert_list(position, hint);
  if (entries.children.size() != 2) return kArrowSchemaInvalid;
  const SchemaNode& key_node = node(entries.children[0]);
  const SchemaNode& value_node = node(entries.children[1]);
  if (key_node.repetition == Repetition::Repeated ||
      value_node.repetition == Repetition::Repeated) {
    return kArrowSchemaInvalid;
  }
  const ArrowField* key_hint = nullptr;
  const ArrowField* value_hint = nullptr;
  if (hint != nullptr) {
    // The hint must be a map over one struct of two fields. Key and value are paired by position
    // and their names are not compared, unlike in convert_struct.
    if (hint->type.id != ArrowTypeId::Map || hint->type.children.size() != 1 ||
        hint->type.children[0].type.id != ArrowTypeId::Struct ||
        hint->type.children[0].type.children.size() != 2) {
      return kArrowSchemaInvalid;
    }
    key_hint = &hint->type.children[0].type.children[0];
    value_hint = &hint->type.children[0].type.children[1];
  }
  ArrowSchemaResult key = convert_node(entries.children[0], key_hint);
  if (!key) return key;
  ArrowSchemaResult value = convert_node(entries.children[1], value_hint);
  if (!value) return value;
  // Both sides are converted before this test, so an error in the value is reported even if the
  // key yields no field.
  if (!*key || !*value) return std::optional<ArrowField>{};
  ArrowField entries_field;
  entries_field.name = entries.name;
  entries_field.nullable = false;
  entries_field.type = arrow_struct({std::move(**key), std::move(**value)});
  ArrowType type = arrow_type(ArrowTypeId::Map);
  // Sortedness is taken from the hint alone and is false without one.
  type.keys_sorted = hint != nullptr && hint->type.keys_sorted;
  type.children.push_back(std::move(entries_field));
  return std::optional<ArrowField>{
      make_arrow_field(map, std::move(type), map.repetition == Repetition::Optional, hint)};
}

// Declared ahead because this function and apply_embedded_field call each other to descend through
// nested types.
ArrowType apply_embedded_type(const ArrowType& type, const ArrowType* pair);

// The pair's child of the same position and name, for a struct.
const ArrowField* struct_pair(const ArrowType* pair, std::size_t index, const std::string& name) {
  if (pair == nullptr || pair->id != ArrowTypeId::Struct || index >= pair->children.size() ||
      pair->children[index].name != name) {
    return nullptr;
  }
  return &pair->children[index];
}

ArrowField apply_embedded_field(ArrowField field, const ArrowField* pair) {
  field.type = apply_embedded_type(field.type, pair != nullptr ? &pair->type : nullptr);
  return field;
}

// Rebuilds a type with two possible changes: a timestamp takes its counterpart's zone, and Date64
// becomes Date32. The second needs no counterpart, so nested types are walked even when `pair` is
// null.
ArrowType apply_embedded_type(const ArrowType& type, const ArrowType* pair) {
  ArrowType adjusted = type;
  switch (type.id) {
    case ArrowTypeId::Timestamp:
      // Only the zone is copied, never the unit: milliseconds in "UTC" paired with microseconds in
      // "Asia/Tokyo" become milliseconds in "Asia/Tokyo". A counterpart without a zone doesn't
      // remove an existing one.
      if (pair != nullptr && pair->id == ArrowTypeId::Timestamp && pair->timezone) {
        adjusted.timezone = pair->timezone;
      }
      return adjusted;
    case ArrowTypeId::Date64:
      return arrow_type(ArrowTypeId::Date32);
    case ArrowTypeId::List:
    case ArrowTypeId::LargeList:
    case ArrowTypeId::FixedSizeList: {
      // The list kinds need not be equal: a List can pair with a LargeList, since just the element
      // matters.
      const bool paired = pair != nullptr && is_list_kind(pair->id) && !pair->children.empty();
      for (ArrowField& child : adjusted.children) {
        child = apply_embedded_field(std::move(child), paired ? &pair->children[0] : nullptr);
      }
      return adjusted;
    }
    case ArrowTypeId::Struct:
      for (std::size_t index = 0; index < adjusted.children.size(); ++index) {
        // The name is read from the untouched `type`, because the child in `adjusted` is being
        // moved from within the same call.
        adjusted.children[index] =
            apply_embedded_field(std::move(adjusted.children[index]),
                                 struct_pair(pair, index, type.children[index].name));
      }
      return adjusted;
    case ArrowTypeId::Map: {
      // The entries field is paired without comparing its name, but the key and value inside it go
      // through struct_pair and must match by name.
      const bool paired =
          pair != nullptr && pair->id == ArrowTypeId::Map && !pair->children.empty();
      for (ArrowField& child : adjusted.children) {
        child = apply_embedded_field(std::move(child), paired ? &pair->children[0] : nullptr);
      }
      return adjusted;
    }
    case ArrowTypeId::Dictionary:
      if (adjusted.dictionary.size() == 2) {
        // The values are given no counterpart, so timestamps in a dictionary keep their zone and
        // only the Date64 change can apply.
        adjusted.dictionary[1] = apply_embedded_type(adjusted.dictionary[1], nullptr);
      }
      return adjusted;
    default:
      return adjusted;
  }
}

}  // namespace

// Converts the whole tree and returns the root's children. The root must come out as a struct, so
// a schema whose root is a leaf or is repeated is refused, whereas one that yields no columns
// gives an empty list.
std::expected<std::vector<ArrowField>, ArrowSchemaInvalid> arrow_schema_of_parquet(
    const ParquetSchema& schema, const std::vector<ArrowField>* embedded) {
  if (schema.nodes.empty()) return kArrowSchemaInvalid;
  std::optional<ArrowField> root_hint;
  if (embedded != nullptr) {
    root_hint.emplace();
    // The embedded columns are wrapped in a struct so the root is checked like any nested group: a
    // different column count or name fails the call. The converter gets a pointer into this local
    // copy, which stays alive until the walk is over.
    root_hint->type = arrow_struct(*embedded);
  }
  ArrowSchemaConverter converter(schema);
  ArrowSchemaResult root = converter.convert_node(0, root_hint ? &*root_hint : nullptr);
  if (!root) return kArrowSchemaInvalid;
  if (!*root) return std::vector<ArrowField>{};
  if ((*root)->type.id != ArrowTypeId::Struct) return kArrowSchemaInvalid;
  return std::move((*root)->type.children);
}

// Pairs top-level fields by position and name together. With fields `b` and embedded columns `a`,
// `b`, the field at index 0 is compared with `a` and gets no counterpart; it is still processed,
// so a Date64 changes regardless.
std::vector<ArrowField> hinted_arrow_schema(std::vector<ArrowField> fields,
                                            const std::vector<ArrowField>* embedded) {
  for (std::size_t index = 0; index < fields.size(); ++index) {
    const ArrowField* pair = nullptr;
    if (embedded != nullptr && index < embedded->size() &&
        (*embedded)[index].name == fields[index].name) {
      pair = &(*embedded)[index];
    }
    fields[index] = apply_embedded_field(std::move(fields[index]), pair);
  }
  return fields;
}

}  // namespace quelt::parquet
