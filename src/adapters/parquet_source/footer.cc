/*
 * Decodes a Parquet footer from its Thrift compact bytes into file metadata, and refuses the whole
 * footer at the first part that breaks a rule. decode_file_metadata parses the outer struct, then
 * builds the schema, then the row groups, because each row group must have as many columns as the
 * schema has leaves. Structs are read into slots indexed by Thrift field id, and a slot's kind is
 * tested before its value is used. Many optional parts are decoded just to check them, and their
 * contents are not kept. The schema arrives as a flat list, which a builder turns into a tree
 * before it works out the levels of the leaves.
 */
#include "adapters/parquet_source/footer.h"

#include <array>
#include <cmath>
#include <limits>

#include "adapters/parquet_source/structure_check.h"
#include "core/result.h"

namespace quelt::parquet {

namespace {

// Indexed by the value of ConvertedType, so the order here must match the enum. "NONE" takes index
// 0, which puts each Thrift code one place higher: code 5 is found at index 6, "DECIMAL".
constexpr std::array<std::string_view, 23> kConvertedTypeNames{"NONE",
                                                               "UTF8",
                                                               "MAP",
                                                               "MAP_KEY_VALUE",
                                                               "LIST",
                                                               "ENUM",
                                                               "DECIMAL",
                                                               "DATE",
                                                               "TIME_MILLIS",
                                                               "TIME_MICROS",
                                                               "TIMESTAMP_MILLIS",
                                                               "TIMESTAMP_MICROS",
                                                               "UINT_8",
                                                               "UINT_16",
                                                               "UINT_32",
                                                               "UINT_64",
                                                               "INT_8",
                                                               "INT_16",
                                                               "INT_32",
                                                               "INT_64",
                                                               "JSON",
                                                               "BSON",
                                                               "INTERVAL"};

// The one refusal value for the whole file; it does not say which check failed.
const auto kFooterInvalid = std::unexpected(FooterInvalid{});

// The schema walk recurses once per level; the framing has already refused
// schemas nested deeper than this.
constexpr unsigned kMaxSchemaDepth = 128;

// For required fields: an absent slot fails.
bool is_kind(const std::optional<CompactValue>& slot, CompactKind kind) {
  return slot && slot->kind == kind;
}
// For optional fields: an absent slot passes, but one of another kind fails.
bool absent_or(const std::optional<CompactValue>& slot, CompactKind kind) {
  return !slot || slot->kind == kind;
}
bool fits_int32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}
// Does not look at the kind, so callers must have checked that the slot is an Int.
std::optional<std::int64_t> int_slot(const std::optional<CompactValue>& slot) {
  if (!slot) return std::nullopt;
  return slot->integer;
}

// Turns a failed compact read into FooterInvalid, so that callers can pass the error straight on.
FooterResult<CompactSlots> slots_of(const CompactValue& value) {
  const CompactResult<CompactSlots> slots = read_compact_struct(value);
  if (!slots) return kFooterInvalid;
  return *slots;
}

// Every element of an optional list through `visit`, compact failures
// and the visitor's own refusals alike making the footer invalid.
template <typename Visit>
FooterResult<void> each_element(const std::optional<CompactValue>& list, Visit&& visit) {
  // Remembers the visitor's refusal separately, so the result does not depend on how the list walk
  // reports an error raised by its callback.
  bool refused = false;
  const CompactResult<void> walked =
      for_each_compact_list_element(list, [&](const CompactValue& element) -> CompactResult<void> {
        if (!visit(element)) {
          refused = true;
          return std::unexpected(CompactMalformed{});
        }
        return {};
      });
  if (!walked || refused) return kFooterInvalid;
  return {};
}

// The largest decimal precision a physical type of `type_length` bytes holds.
std::optional<std::int64_t> largest_decimal_precision(Physical physical, std::int32_t type_length) {
  switch (physical) {
    case Physical::Int32:
      return 9;
    case Physical::Int64:
      return 18;
    case Physical::ByteArray:
      return 2'147'483'647;
    case Physical::FixedLenByteArray: {
      // Eight times the largest length admitted here is 2,147,483,640 bits, which still fits a
      // signed 32-bit number.
      if (type_length < 0 || type_length > 268'435'455) return std::nullopt;
      // Counts the decimal digits that fit in a signed number of 8 * n bits. For 4 bytes, 2^31 - 1
      // has a base-10 logarithm of about 9.33, so 9 digits; for 16 bytes the result is 38.
      const double digits = std::floor(std::log10(std::pow(2.0, 8.0 * type_length - 1.0) - 1.0));
      // A length of 0 gives 2^-1 - 1 = -0.5, whose logarithm is not a number. The answer 0 then
      // admits no precision, since a precision must be at least 1.
      if (std::isnan(digits)) return 0;
      // From 129 bytes on the power overflows a double to infinity, and casting that to an integer
      // would be undefined, so the result is capped first.
      if (digits > 2'147'483'647.0) return 2'147'483'647;
      return static_cast<std::int64_t>(digits);
    }
    default:
      return std::nullopt;
  }
}

// A leaf that declares no precision arrives here with -1 and fails. With Int32, a precision of 9
// and a scale of 2 pass, while a precision of 10 fails.
bool decimal_precision_holds(Physical physical, std::int32_t type_length, std::int32_t scale,
                             std::int32_t precision) {
  const std::optional<std::int64_t> largest = largest_decimal_precision(physical, type_length);
  return largest && precision >= 1 && precision <= *largest && precision >= scale;
}

// Gives the older converted type that says the same as a logical type, or None where there is no
// counterpart, as with nanosecond times, UUIDs and half floats. It both fills in missing converted
// types and checks declared ones.
ConvertedType derived_converted_type(const LogicalType& logical) {
  switch (logical.tag) {
    case LogicalTag::String:
      return ConvertedType::Utf8;
    case LogicalTag::Map:
      return ConvertedType::Map;
    case LogicalTag::List:
      return ConvertedType::List;
    case LogicalTag::Enum:
      return ConvertedType::Enum;
    case LogicalTag::Decimal:
      return ConvertedType::Decimal;
    case LogicalTag::Date:
      return ConvertedType::Date;
    case LogicalTag::Time:
      if (logical.unit == TimeUnit::Millis) return ConvertedType::TimeMillis;
      if (logical.unit == TimeUnit::Micros) return ConvertedType::TimeMicros;
      return ConvertedType::None;
    case LogicalTag::Timestamp:
      if (logical.unit == TimeUnit::Millis) return ConvertedType::TimestampMillis;
      if (logical.unit == TimeUnit::Micros) return ConvertedType::TimestampMicros;
      return ConvertedType::None;
    case LogicalTag::Integer: {
      // Steps from the 8-bit member of the signed or unsigned run to the wanted width, so each run
      // must stay consecutive in the enum. A signed 32-bit integer has index 2, and Int8 plus 2 is
      // Int32.
      const int width_index = logical.bits == 8    ? 0
                              : logical.bits == 16 ? 1
                              : logical.bits == 32 ? 2
                              : logical.bits == 64 ? 3
                                                   : -1;
      if (width_index < 0) return ConvertedType::None;
      const auto first = logical.is_signed ? ConvertedType::Int8 : ConvertedType::Uint8;
      return static_cast<ConvertedType>(static_cast<int>(first) + width_index);
    }
    case LogicalTag::Json:
      return ConvertedType::Json;
    case LogicalTag::Bson:
      return ConvertedType::Bson;
    case LogicalTag::Unknown:
    case LogicalTag::Uuid:
    case LogicalTag::Float16:
      return ConvertedType::None;
  }
  return ConvertedType::None;
}

// Tells whether a leaf's storage suits its logical type. Map and List fail for each physical type,
// since they annotate groups and this check runs on leaves.
bool logical_physical_rule(const LogicalType& logical, Physical physical, std::int32_t type_length,
                           std::int32_t scale, std::int32_t precision) {
  switch (logical.tag) {
    case LogicalTag::Decimal:
      // The decimal's parameters are written twice, in the logical type and in the schema element,
      // and both copies must agree.
      return logical.scale == scale && logical.precision == precision &&
             decimal_precision_holds(physical, type_length, scale, precision);
    case LogicalTag::Time:
      return (physical == Physical::Int32 && logical.unit == TimeUnit::Millis) ||
             (physical == Physical::Int64 && logical.unit != TimeUnit::Millis);
    case LogicalTag::Integer:
      // Widths of 8, 16 and 32 bits share Int32. The test is enough because build_node has already
      // refused widths other than 8, 16, 32 and 64.
      return (physical == Physical::Int32 && logical.bits <= 32) ||
             (physical == Physical::Int64 && logical.bits == 64);
    case LogicalTag::Uuid:
      return physical == Physical::FixedLenByteArray && type_length == 16;
    case LogicalTag::Float16:
      return physical == Physical::FixedLenByteArray && type_length == 2;
    case LogicalTag::Date:
    case LogicalTag::Unknown:
      return physical == Physical::Int32;
    case LogicalTag::Timestamp:
      return physical == Physical::Int64;
    case LogicalTag::String:
    case LogicalTag::Enum:
    case LogicalTag::Json:
    case LogicalTag::Bson:
      return physical == Physical::ByteArray;
    case LogicalTag::Map:
    case LogicalTag::List:
      return false;
  }
  return false;
}

// The same check for the converted type, with None accepted on any storage. It applies even when a
// logical type is present, so a leaf that has both must satisfy both rules.
bool converted_physical_rule(ConvertedType converted, Physical physical, std::int32_t type_length,
                             std::int32_t scale, std::int32_t precision) {
  switch (converted) {
    case ConvertedType::None:
      return true;
    case ConvertedType::Utf8:
    case ConvertedType::Enum:
    case ConvertedType::Json:
    case ConvertedType::Bson:
      return physical == Physical::ByteArray;
    case ConvertedType::Map:
    case ConvertedType::MapKeyValue:
    case ConvertedType::List:
      return false;
    case ConvertedType::Decimal:
      return decimal_precision_holds(physical, type_length, scale, precision);
    case ConvertedType::Date:
    case ConvertedType::TimeMillis:
    case ConvertedType::Uint8:
    case ConvertedType::Uint16:
    case ConvertedType::Uint32:
    case ConvertedType::Int8:
    case ConvertedType::Int16:
    case ConvertedType::Int32:
      return physical == Physical::Int32;
    case ConvertedType::TimeMicros:
    case ConvertedType::TimestampMillis:
    case ConvertedType::TimestampMicros:
    case ConvertedType::Uint64:
    case ConvertedType::Int64:
      return physical == Physical::Int64;
    case ConvertedType::Interval:
      // An interval is three 4-byte numbers: months, days and milliseconds.
      return physical == Physical::FixedLenByteArray && type_length == 12;
  }
  return false;
}

// An absent code becomes None, which is no error yet: the root may lack one. The codes 0, 1 and 2
// are cast directly, so the enum must keep Required, Optional and Repeated at those values.
FooterResult<Repetition> repetition_of(const std::optional<std::int64_t>& code) {
  if (!code) return Repetition::None;
  if (*code < 0 || *code >= 3) return kFooterInvalid;
  return static_cast<Repetition>(*code);
}

// Builds the schema tree depth first from its elements.
class SchemaBuilder {
 public:
  // Keeps a reference, so the elements must outlive the builder.
  explicit SchemaBuilder(const std::vector<SchemaElement>& elements) : elements_(elements) {}

  // Runs in two passes: build_node shapes the tree and checks the leaves, then assign_levels goes
  // down from the root's children. The result is moved out and next_ is not reset, so a builder
  // serves for one call.
  FooterResult<ParquetSchema> build() {
    if (elements_.empty()) return kFooterInvalid;
    if (!build_node(0, true)) return kFooterInvalid;
    // Elements left over after the root's subtree is complete mean that the child counts do not
    // match the list.
    if (next_ != elements_.size()) return kFooterInvalid;
    // Done after the tree is built, so that check_column_type sees the converted type as declared.
    // A String column that declares none passes that check as None and becomes Utf8 here.
    for (SchemaNode& node : schema_.nodes)
      node.converted = converted_type_of(node.converted, node.logical);
    for (SchemaLeaf& leaf : schema_.leaves)
      leaf.converted = converted_type_of(leaf.converted, leaf.logical);
    const std::vector<std::uint64_t> top = schema_.nodes[0].children;
    for (std::uint64_t root_position = 0; root_position < top.size(); ++root_position) {
      std::vector<std::string> path;
      if (!assign_levels(top[root_position], root_position, path, 0, 0, 1)) return kFooterInvalid;
    }
    return std::move(schema_);
  }

 private:
  // The node of element `next_`, and every node below it.
  FooterResult<std::uint64_t> build_node(unsigned depth, bool root) {
    // The second test also ends a walk whose child count is too large: if a group claims 1000
    // children and 3 elements remain, the call that finds none left refuses the schema.
    if (depth > kMaxSchemaDepth || next_ >= elements_.size()) return kFooterInvalid;
    const SchemaElement& element = elements_[next_++];
    // There are 22 Thrift codes, 0 to 21. The check protects the cast below, which adds 1 because
    // the enum keeps 0 for None.
    if (element.converted_type && (*element.converted_type < 0 || *element.converted_type > 21)) {
      return kFooterInvalid;
    }
    if (element.logical && element.logical->tag == LogicalTag::Integer) {
      const std::int8_t bits = element.logical->bits;
      if (bits != 8 && bits != 16 && bits != 32 && bits != 64) return kFooterInvalid;
    }
    const std::uint64_t position = schema_.nodes.size();
    SchemaNode node;
    node.name = element.name;
    node.logical = element.logical;
    node.converted = element.converted_type
                         ? static_cast<ConvertedType>(*element.converted_type + 1)
                         : ConvertedType::None;
    const std::int64_t children = element.num_children.value_or(0);
    if (children < 0) return kFooterInvalid;
    // The root counts as a group even with no children, so a schema of one element is valid and
    // has no leaves.
    if (root || children > 0) {
      QUELT_ASSIGN_OR_RETURN(node.repetition, repetition_of(element.repetition_type));
      // A repetition code on the root must still be valid, but it is then dropped, as the root
      // adds no levels.
      if (root) node.repetition = Repetition::None;
      // The node goes in before its children, so a parent has a lower position than its
      // descendants and the root is node 0.
      schema_.nodes.push_back(std::move(node));
      for (std::int64_t child = 0; child < children; ++child) {
        const FooterResult<std::uint64_t> built = build_node(depth + 1, false);
        if (!built) return kFooterInvalid;
        // Looked up again by position, because the recursive call may have grown the vector and
        // moved its nodes.
        schema_.nodes[position].children.push_back(*built);
      }
      return position;
    }
    // A childless element must state its repetition here. A group without one gets past this
    // function as None and is refused in assign_levels.
    if (!element.repetition_type) return kFooterInvalid;
    QUELT_ASSIGN_OR_RETURN(node.repetition, repetition_of(element.repetition_type));
    // With neither children nor a physical type, this is an empty group: it becomes a node but
    // adds no leaf and so no column.
    if (!element.type) {
      schema_.nodes.push_back(std::move(node));
      return position;
    }
    const std::optional<Physical> physical = physical_for_code(*element.type);
    if (!physical) return kFooterInvalid;
    // The element keeps these as 64-bit values, so they must be checked before they are narrowed.
    for (const auto& field : {element.type_length, element.scale, element.precision}) {
      if (field && !fits_int32(*field)) return kFooterInvalid;
    }
    SchemaLeaf leaf;
    leaf.node = position;
    leaf.logical = element.logical;
    // From here on -1 stands for an absent length, scale or precision, and the type rules rely on
    // it: a fixed-length leaf without a length is refused for being negative.
    leaf.type_length = static_cast<std::int32_t>(element.type_length.value_or(-1));
    leaf.scale = static_cast<std::int32_t>(element.scale.value_or(-1));
    leaf.precision = static_cast<std::int32_t>(element.precision.value_or(-1));
    leaf.physical = *physical;
    leaf.converted = node.converted;
    if (!check_column_type(leaf.type_length, leaf.scale, leaf.precision, leaf.logical,
                           leaf.converted, leaf.physical)) {
      return kFooterInvalid;
    }
    // Leaves are numbered in the order the walk meets them, which is the column order that row
    // groups follow.
    node.leaf = schema_.leaves.size();
    schema_.leaves.push_back(std::move(leaf));
    schema_.nodes.push_back(std::move(node));
    return position;
  }

  // Carries the levels down by value, so that siblings do not affect each other, while the path is
  // shared and must be popped on the way out. An optional group that holds a repeated group with
  // an optional leaf gives that leaf a definition level of 3 and a repetition level of 1.
  FooterResult<void> assign_levels(std::uint64_t position, std::uint64_t root_position,
                                   std::vector<std::string>& path, std::int64_t definition,
                                   std::int64_t repetition, unsigned depth) {
    if (depth > kMaxSchemaDepth) return kFooterInvalid;
    const SchemaNode& node = schema_.nodes[position];
    switch (node.repetition) {
      case Repetition::Required:
        break;
      case Repetition::Optional:
        ++definition;
        break;
      case Repetition::Repeated:
        ++definition;
        ++repetition;
        break;
      // Only the root may have no repetition, and this walk starts below it.
      case Repetition::None:
        return kFooterInvalid;
    }
    path.push_back(node.name);
    if (node.leaf) {
      SchemaLeaf& leaf = schema_.leaves[*node.leaf];
      leaf.path = path;
      leaf.root_position = root_position;
      // Each nesting step adds at most 1 and the depth is limited to 128, so both levels fit 16
      // bits.
      leaf.max_definition_level = static_cast<std::int16_t>(definition);
      leaf.max_repetition_level = static_cast<std::int16_t>(repetition);
    }
    for (const std::uint64_t child : node.children) {
      if (!assign_levels(child, root_position, path, definition, repetition, depth + 1)) {
        return kFooterInvalid;
      }
    }
    path.pop_back();
    return {};
  }

  const std::vector<SchemaElement>& elements_;
  std::size_t next_ = 0;
  ParquetSchema schema_;
};

// A single encoding code that encoding_for_code does not know refuses the list, and with it the
// footer.
FooterResult<std::vector<Encoding>> collect_encodings(const std::optional<CompactValue>& list) {
  std::vector<Encoding> encodings;
  QUELT_RETURN_IF_ERROR(each_element(list, [&](const CompactValue& element) {
    if (element.kind != CompactKind::Int) return false;
    const std::optional<Encoding> encoding = encoding_for_code(element.integer);
    if (!encoding) return false;
    encodings.push_back(*encoding);
    return true;
  }));
  return encodings;
}

// Checks a list of strings without keeping them. The kind is tested as well, so an element must be
// an actual binary value.
FooterResult<void> check_texts(const std::optional<CompactValue>& list) {
  return each_element(list, [](const CompactValue& element) {
    return read_text_slot(element).has_value() && element.kind == CompactKind::Binary;
  });
}

}  // namespace

// The value is used directly as the index, so it must be one of the enum's members.
std::string_view converted_type_name(ConvertedType converted) noexcept {
  return kConvertedTypeNames[static_cast<std::size_t>(converted)];
}

// A declared converted type takes precedence; the logical type is consulted only when none was
// declared.
ConvertedType converted_type_of(ConvertedType converted,
                                const std::optional<LogicalType>& logical) {
  if (converted != ConvertedType::None || !logical) return converted;
  return derived_converted_type(*logical);
}

// Applies the rules in turn: a fixed length must be given, a declared converted type must match
// the logical type, and the storage must suit both. A leaf with no annotation has only the length
// rule to meet.
FooterResult<void> check_column_type(std::int32_t type_length, std::int32_t scale,
                                     std::int32_t precision,
                                     const std::optional<LogicalType>& logical,
                                     ConvertedType converted, Physical physical) {
  if (physical == Physical::FixedLenByteArray && type_length < 0) return kFooterInvalid;
  if (logical) {
    // A nanosecond timestamp that also declares TimestampMicros is refused, because its derived
    // type is None.
    if (converted != ConvertedType::None && converted != derived_converted_type(*logical)) {
      return kFooterInvalid;
    }
    if (!logical_physical_rule(*logical, physical, type_length, scale, precision)) {
      return kFooterInvalid;
    }
  }
  if (!converted_physical_rule(converted, physical, type_length, scale, precision)) {
    return kFooterInvalid;
  }
  return {};
}

// Reads the logical type union: the one field that is set selects the type, and its struct holds
// the parameters. No logical type gives an empty optional, which is not an error.
FooterResult<std::optional<LogicalType>> decode_logical_type(
    const std::optional<CompactValue>& logical, const CompactValue& element) {
  if (!logical) return std::optional<LogicalType>{};
  if (logical->kind != CompactKind::Struct) return kFooterInvalid;
  QUELT_ASSIGN_OR_RETURN(const CompactSlots union_slots, slots_of(*logical));
  if (union_slots.field_count != 1 || !union_slots.first_id) return kFooterInvalid;
  const std::int16_t id = *union_slots.first_id;
  // For these ids the decision rests on the whole schema element, which is why it is passed in. An
  // admitted one is reported as no logical type, so the column goes on with its other annotations.
  if (id >= 16 && id <= 18) {
    const std::expected<bool, StructureInvalid> admitted = admit_new_logical_type(element, id);
    if (!admitted || !*admitted) return kFooterInvalid;
    return std::optional<LogicalType>{};
  }
  // Ids run from 1 to 15 with 9 left out. The test must come before the id is used as a slot
  // index.
  if (id < 1 || id > 15 || id == 9) return kFooterInvalid;
  const std::optional<CompactValue>& member = union_slots[static_cast<std::size_t>(id)];
  if (!member) return kFooterInvalid;
  // Types without parameters have their struct read too, so a failed read refuses the footer even
  // where the fields are not needed.
  QUELT_ASSIGN_OR_RETURN(const CompactSlots fields, slots_of(*member));
  LogicalType type;
  switch (id) {
    case 1:
      type.tag = LogicalTag::String;
      break;
    case 2:
      type.tag = LogicalTag::Map;
      break;
    case 3:
      type.tag = LogicalTag::List;
      break;
    case 4:
      type.tag = LogicalTag::Enum;
      break;
    case 5:
      type.tag = LogicalTag::Decimal;
      // Scale is field 1 and precision is field 2, and both are required. The range test comes
      // before the narrowing casts.
      if (!is_kind(fields[1], CompactKind::Int) || !is_kind(fields[2], CompactKind::Int) ||
          !fits_int32(fields[1]->integer) || !fits_int32(fields[2]->integer)) {
        return kFooterInvalid;
      }
      type.scale = static_cast<std::int32_t>(fields[1]->integer);
      type.precision = static_cast<std::int32_t>(fields[2]->integer);
      break;
    case 6:
      type.tag = LogicalTag::Date;
      break;
    case 7:
    case 8: {
      type.tag = id == 7 ? LogicalTag::Time : LogicalTag::Timestamp;
      if (!is_kind(fields[1], CompactKind::Bool) || !is_kind(fields[2], CompactKind::Struct)) {
        return kFooterInvalid;
      }
      type.utc = fields[1]->boolean;
      QUELT_ASSIGN_OR_RETURN(const CompactSlots unit, slots_of(*fields[2]));
      // The unit is itself a union with one field set. Its ids 1, 2 and 3 stand for milliseconds,
      // microseconds and nanoseconds, and subtracting 1 gives the enum value, so id 2 becomes
      // Micros.
      if (unit.field_count != 1 || !unit.first_id || *unit.first_id < 1 || *unit.first_id > 3) {
        return kFooterInvalid;
      }
      type.unit = static_cast<TimeUnit>(*unit.first_id - 1);
      break;
    }
    case 10:
      type.tag = LogicalTag::Integer;
      if (!is_kind(fields[1], CompactKind::Int) || !is_kind(fields[2], CompactKind::Bool) ||
          fields[1]->integer < -128 || fields[1]->integer > 127) {
        return kFooterInvalid;
      }
      type.bits = static_cast<std::int8_t>(fields[1]->integer);
      type.is_signed = fields[2]->boolean;
      break;
    case 11:
      type.tag = LogicalTag::Unknown;
      break;
    case 12:
      type.tag = LogicalTag::Json;
      break;
    case 13:
      type.tag = LogicalTag::Bson;
      break;
    case 14:
      type.tag = LogicalTag::Uuid;
      break;
    // Only id 15 can reach this branch, after the range test above.
    default:
      type.tag = LogicalTag::Float16;
      break;
  }
  return std::optional<LogicalType>{type};
}

// Checks kinds and copies the values as 64-bit integers; their ranges are checked later, in
// SchemaBuilder. Field 9, the field id, must be an integer if present but is not kept.
FooterResult<SchemaElement> decode_schema_element(const CompactValue& value) {
  QUELT_ASSIGN_OR_RETURN(const CompactSlots slots, slots_of(value));
  for (const std::size_t id : {9, 1, 2, 3}) {
    if (!absent_or(slots[id], CompactKind::Int)) return kFooterInvalid;
  }
  SchemaElement element;
  const auto name = read_text_slot(slots[4]);
  // The outer test catches a failed read and the inner one an absent name. A name is required on
  // groups, leaves and the root alike.
  if (!name || !*name) return kFooterInvalid;
  element.name = std::move(**name);
  for (const std::size_t id : {5, 6, 7, 8}) {
    if (!absent_or(slots[id], CompactKind::Int)) return kFooterInvalid;
  }
  QUELT_ASSIGN_OR_RETURN(element.logical, decode_logical_type(slots[10], value));
  element.type = int_slot(slots[1]);
  element.type_length = int_slot(slots[2]);
  element.repetition_type = int_slot(slots[3]);
  element.num_children = int_slot(slots[5]);
  element.converted_type = int_slot(slots[6]);
  element.scale = int_slot(slots[7]);
  element.precision = int_slot(slots[8]);
  return element;
}

// Decodes the whole flat list first, because the builder needs the total to tell that nothing is
// left over. `elements` stays alive until build returns, as the builder refers to it.
FooterResult<ParquetSchema> decode_schema(const CompactValue& schema_list) {
  std::vector<SchemaElement> elements;
  FooterResult<void> decoded = each_element(schema_list, [&](const CompactValue& element) {
    FooterResult<SchemaElement> read = decode_schema_element(element);
    if (!read) return false;
    elements.push_back(std::move(*read));
    return true;
  });
  if (!decoded) return kFooterInvalid;
  return SchemaBuilder(elements).build();
}

// Checks a chunk's statistics against its physical type and keeps nothing. The null count may be
// absent but not negative.
FooterResult<void> check_statistics(const CompactValue& statistics, Physical physical) {
  QUELT_ASSIGN_OR_RETURN(const CompactSlots slots, slots_of(statistics));
  if (!absent_or(slots[3], CompactKind::Int) || (slots[3] && slots[3]->integer < 0)) {
    return kFooterInvalid;
  }
  if (!absent_or(slots[4], CompactKind::Int) || !absent_or(slots[7], CompactKind::Bool) ||
      !absent_or(slots[8], CompactKind::Bool) || !absent_or(slots[5], CompactKind::Binary) ||
      !absent_or(slots[6], CompactKind::Binary)) {
    return kFooterInvalid;
  }
  std::size_t max_id = 5;
  std::size_t min_id = 6;
  // Fields 5 and 6 are the current max and min, 1 and 2 the older pair. The older pair is looked
  // at only when both current ones are absent; with just a max in field 5, field 2 is not used in
  // place of the missing min.
  if (!slots[5] && !slots[6]) {
    max_id = 1;
    min_id = 2;
    if (!absent_or(slots[1], CompactKind::Binary) || !absent_or(slots[2], CompactKind::Binary)) {
      return kFooterInvalid;
    }
  }
  // Without a rule for this physical type, the bounds may have any size.
  const std::optional<StatisticsRule> rule = statistics_rule(physical);
  if (!rule) return {};
  for (const std::size_t id : {max_id, min_id}) {
    if (!slots[id]) continue;
    const std::uint64_t size = slots[id]->bytes.size();
    // The rule gives a minimum size, or the only size when `exact` is set. With an exact size of
    // 8, bounds of 7 and 9 bytes are both refused; without `exact`, 9 passes.
    if (size < rule->bytes || (rule->exact && size != rule->bytes)) return kFooterInvalid;
  }
  return {};
}

// Reads one column chunk: the outer struct with its optional encryption details, then the column
// metadata in field 3, which must be present. Of the metadata, only the fields of ColumnChunkMeta
// are kept.
FooterResult<ColumnChunkMeta> decode_column_chunk(const CompactValue& value) {
  QUELT_ASSIGN_OR_RETURN(const CompactSlots slots, slots_of(value));
  if (!read_text_slot(slots[1])) return kFooterInvalid;
  if (!is_kind(slots[2], CompactKind::Int)) return kFooterInvalid;
  if (slots[8]) {
    if (slots[8]->kind != CompactKind::Struct) return kFooterInvalid;
    QUELT_ASSIGN_OR_RETURN(const CompactSlots crypto, slots_of(*slots[8]));
    // The encryption details are a union: id 1 means the footer key and id 2 a key for this
    // column. Only id 2 is read further, for its required column path and optional key metadata.
    if (crypto.field_count != 1 || !crypto.first_id ||
        (*crypto.first_id != 1 && *crypto.first_id != 2)) {
      return kFooterInvalid;
    }
    if (*crypto.first_id == 2) {
      if (!crypto[2]) return kFooterInvalid;
      QUELT_ASSIGN_OR_RETURN(const CompactSlots key, slots_of(*crypto[2]));
      if (!is_kind(key[1], CompactKind::List) || !absent_or(key[2], CompactKind::Binary)) {
        return kFooterInvalid;
      }
      QUELT_RETURN_IF_ERROR(check_texts(key[1]));
    }
  }
  if (!is_kind(slots[3], CompactKind::Struct)) return kFooterInvalid;
  QUELT_ASSIGN_OR_RETURN(const CompactSlots meta, slots_of(*slots[3]));
  if (!is_kind(meta[1], CompactKind::Int)) return kFooterInvalid;
  // Not stored in the chunk; it is needed here to judge the sizes of the statistics.
  const std::optional<Physical> physical = physical_for_code(meta[1]->integer);
  if (!physical) return kFooterInvalid;
  ColumnChunkMeta chunk;
  if (!is_kind(meta[2], CompactKind::List)) return kFooterInvalid;
  QUELT_ASSIGN_OR_RETURN(chunk.encodings, collect_encodings(meta[2]));
  if (!is_kind(meta[3], CompactKind::List)) return kFooterInvalid;
  QUELT_RETURN_IF_ERROR(check_texts(meta[3]));
  if (!is_kind(meta[4], CompactKind::Int)) return kFooterInvalid;
  const std::optional<CodecAnswer> codec = codec_for_code(meta[4]->integer);
  if (!codec) return kFooterInvalid;
  chunk.codec = codec->codec;
  // Value count, uncompressed size, compressed size and data page offset must all be present,
  // though the uncompressed size is not kept.
  for (const std::size_t id : {5, 6, 7, 9}) {
    if (!is_kind(meta[id], CompactKind::Int)) return kFooterInvalid;
  }
  if (meta[8]) {
    if (meta[8]->kind != CompactKind::List) return kFooterInvalid;
    // Called for its checks alone; the entries are discarded.
    QUELT_RETURN_IF_ERROR(collect_key_values(*meta[8]));
  }
  if (!absent_or(meta[11], CompactKind::Int)) return kFooterInvalid;
  if (meta[12]) {
    if (meta[12]->kind != CompactKind::Struct) return kFooterInvalid;
    QUELT_RETURN_IF_ERROR(check_statistics(*meta[12], *physical));
  }
  if (meta[13]) {
    if (meta[13]->kind != CompactKind::List) return kFooterInvalid;
    // Each entry pairs a page type and an encoding with a page count. Both codes must be known
    // ones, and the count may have any value.
    QUELT_RETURN_IF_ERROR(each_element(meta[13], [](const CompactValue& element) {
      if (element.kind != CompactKind::Struct) return false;
      const CompactResult<CompactSlots> stats = read_compact_struct(element);
      if (!stats) return false;
      const CompactSlots& entry = *stats;
      return is_kind(entry[1], CompactKind::Int) && page_type_for_code(entry[1]->integer) &&
             is_kind(entry[2], CompactKind::Int) && encoding_for_code(entry[2]->integer) &&
             is_kind(entry[3], CompactKind::Int);
    }));
  }
  chunk.num_values = meta[5]->integer;
  chunk.total_compressed_size = meta[7]->integer;
  chunk.data_page_offset = meta[9]->integer;
  // Stays none when the chunk names no dictionary page. The kind of the field was checked above,
  // as int_slot requires.
  chunk.dictionary_page_offset = int_slot(meta[11]);
  return chunk;
}

// `leaves` is the schema's leaf count, so the schema has to be decoded before this can run.
FooterResult<RowGroupMeta> decode_row_group(const CompactValue& value, std::uint64_t leaves) {
  QUELT_ASSIGN_OR_RETURN(const CompactSlots slots, slots_of(value));
  if (!is_kind(slots[1], CompactKind::List) || !is_kind(slots[2], CompactKind::Int) ||
      !is_kind(slots[3], CompactKind::Int)) {
    return kFooterInvalid;
  }
  if (slots[4]) {
    if (slots[4]->kind != CompactKind::List) return kFooterInvalid;
    // A sorting column needs a column index and two flags, for descending order and for nulls
    // first. They are checked and not kept.
    QUELT_RETURN_IF_ERROR(each_element(slots[4], [](const CompactValue& element) {
      if (element.kind != CompactKind::Struct) return false;
      const CompactResult<CompactSlots> sorting = read_compact_struct(element);
      return sorting && is_kind((*sorting)[1], CompactKind::Int) &&
             is_kind((*sorting)[2], CompactKind::Bool) && is_kind((*sorting)[3], CompactKind::Bool);
    }));
  }
  // Columns correspond to leaves by position, so the counts must be equal. Testing the list's own
  // count first avoids decoding chunks that would be refused anyway.
  if (slots[1]->count != leaves) return kFooterInvalid;
  RowGroupMeta row_group;
  row_group.num_rows = slots[3]->integer;
  QUELT_RETURN_IF_ERROR(each_element(slots[1], [&](const CompactValue& element) {
    FooterResult<ColumnChunkMeta> chunk = decode_column_chunk(element);
    if (!chunk) return false;
    row_group.columns.push_back(std::move(*chunk));
    return true;
  }));
  return row_group;
}

// Keeps the entries in file order, duplicates included, so a reader that wants the last one for a
// key can search from the end.
FooterResult<std::vector<KeyValueEntry>> collect_key_values(const CompactValue& list) {
  std::vector<KeyValueEntry> entries;
  QUELT_RETURN_IF_ERROR(each_element(list, [&](const CompactValue& element) {
    if (element.kind != CompactKind::Struct) return false;
    const CompactResult<CompactSlots> slots = read_compact_struct(element);
    if (!slots || !is_kind((*slots)[1], CompactKind::Binary)) return false;
    auto key = read_text_slot((*slots)[1]);
    auto value = read_text_slot((*slots)[2]);
    if (!key || !value) return false;
    // The key is unwrapped twice because it was checked to be present. The value is unwrapped once
    // and stays optional, so an entry with no value remains distinct from one with an empty value.
    entries.push_back(KeyValueEntry{std::move(**key), std::move(*value)});
    return true;
  }));
  return entries;
}

FooterResult<FileMetadata> decode_file_metadata(std::string_view footer) {
  const CompactResult<ParsedCompactStruct> parsed = parse_compact_struct(footer);
  if (!parsed) return kFooterInvalid;
  QUELT_ASSIGN_OR_RETURN(const CompactSlots slots, slots_of(parsed->value));
  // Version, schema, row count and row groups are required; the version's value is not looked at.
  if (!is_kind(slots[1], CompactKind::Int) || !is_kind(slots[2], CompactKind::List) ||
      !is_kind(slots[3], CompactKind::Int) || !is_kind(slots[4], CompactKind::List)) {
    return kFooterInvalid;
  }
  FileMetadata metadata;
  if (slots[5]) {
    if (slots[5]->kind != CompactKind::List) return kFooterInvalid;
    QUELT_ASSIGN_OR_RETURN(metadata.key_values, collect_key_values(*slots[5]));
  }
  // The writer's name may be absent; it only has to be readable.
  if (!read_text_slot(slots[6])) return kFooterInvalid;
  if (slots[7]) {
    if (slots[7]->kind != CompactKind::List) return kFooterInvalid;
    QUELT_RETURN_IF_ERROR(each_element(slots[7], [](const CompactValue& element) {
      if (element.kind != CompactKind::Struct) return false;
      const CompactResult<CompactSlots> order = read_compact_struct(element);
      // A column order is a union with exactly one field set. The id must lie within the slots
      // before it is used as an index, but no particular id is demanded, so orders this code does
      // not know are accepted.
      return order && order->field_count == 1 && order->first_id && *order->first_id >= 0 &&
             *order->first_id < static_cast<std::int16_t>(kCompactSlots) &&
             (*order)[static_cast<std::size_t>(*order->first_id)].has_value();
    }));
  }
  if (slots[8]) {
    if (slots[8]->kind != CompactKind::Struct) return kFooterInvalid;
    QUELT_ASSIGN_OR_RETURN(const CompactSlots algorithm, slots_of(*slots[8]));
    // The encryption algorithm is a union of two members. Both have the same three optional
    // fields, so one check serves either id.
    if (algorithm.field_count != 1 || !algorithm.first_id ||
        (*algorithm.first_id != 1 && *algorithm.first_id != 2)) {
      return kFooterInvalid;
    }
    const std::optional<CompactValue>& member =
        algorithm[static_cast<std::size_t>(*algorithm.first_id)];
    if (!member) return kFooterInvalid;
    QUELT_ASSIGN_OR_RETURN(const CompactSlots aes, slots_of(*member));
    if (!absent_or(aes[1], CompactKind::Binary) || !absent_or(aes[2], CompactKind::Binary) ||
        !absent_or(aes[3], CompactKind::Bool)) {
      return kFooterInvalid;
    }
  }
  // Must come before the two steps after it: the column orders and the columns of each row group
  // are both counted against the leaves.
  QUELT_ASSIGN_OR_RETURN(metadata.schema, decode_schema(*slots[2]));
  const std::uint64_t leaves = metadata.schema.leaves.size();
  // The entries were checked above; the count has to wait until the schema is known.
  if (slots[7] && slots[7]->count != leaves) return kFooterInvalid;
  QUELT_RETURN_IF_ERROR(each_element(slots[4], [&](const CompactValue& element) {
    FooterResult<RowGroupMeta> row_group = decode_row_group(element, leaves);
    if (!row_group) return false;
    metadata.row_groups.push_back(std::move(*row_group));
    return true;
  }));
  metadata.num_rows = slots[3]->integer;
  return metadata;
}

}  // namespace quelt::parquet
