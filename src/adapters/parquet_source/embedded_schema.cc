/*
 * Finds the Arrow schema entry among a footer's key-value pairs and turns its text into fields
 * plus layout hints. The data goes one way: base64 text to bytes, bytes into aligned storage, a
 * flatbuffers verification of that storage, then a recursive conversion of the fields. The
 * verification has to come first, because the conversion follows offsets inside the buffer and
 * recurses as deep as the message nests. One refusal drops the whole schema, so a caller gets a
 * complete result, an error, or none when no entry with a value exists.
 */
#include "adapters/parquet_source/embedded_schema.h"

#include <array>
#include <cstring>
#include <memory>

#include <flatbuffers/flatbuffers.h>

#include "parquet_source/arrow_message_generated.h"

namespace quelt::parquet {

namespace {

namespace ipc = arrow_ipc;

constexpr std::string_view kArrowSchemaKey = "ARROW:schema";
// The flatbuffers verifier counts no apparent size: larger messages are
// refused before it runs.
constexpr std::size_t kMaxMessageBytes = 2'147'483'647;
// Two depth limits for the same check: a message that needs a verifier depth of 100 fails the
// first and passes the second, so it is read with standard_verified left false.
constexpr unsigned kStandardDepth = 64;
constexpr unsigned kDeepDepth = 128;
// Caps the tables one verifier run may visit, since a small buffer can point at the same table
// many times over.
constexpr unsigned kMaxTables = 1'000'000;

const auto kEmbeddedInvalid = std::unexpected(EmbeddedSchemaInvalid{});

// Gives a symbol's 6-bit value, so 'T' is 19, 'a' is 26 and '/' is 63. Padding is not part of the
// alphabet and would give -1; decode_base64 handles '=' before it calls this.
int base64_value(char symbol) {
  if (symbol >= 'A' && symbol <= 'Z') return symbol - 'A';
  if (symbol >= 'a' && symbol <= 'z') return symbol - 'a' + 26;
  if (symbol >= '0' && symbol <= '9') return symbol - '0' + 52;
  if (symbol == '+') return 62;
  if (symbol == '/') return 63;
  return -1;
}

// Nanoseconds share the default branch with values outside the enum, so this function has no
// failure result.
ArrowTimeUnit unit_of(ipc::TimeUnit unit) {
  switch (unit) {
    case ipc::TimeUnit::SECOND:
      return ArrowTimeUnit::Second;
    case ipc::TimeUnit::MILLISECOND:
      return ArrowTimeUnit::Milli;
    case ipc::TimeUnit::MICROSECOND:
      return ArrowTimeUnit::Micro;
    default:
      return ArrowTimeUnit::Nano;
  }
}

std::optional<ArrowType> integer_type_of(const ipc::Int* integer) {
  if (integer == nullptr) return std::nullopt;
  return arrow_integer(integer->bitWidth(), integer->is_signed());
}

// Converts the IPC fields to the reader's model, recording the layout
// hints of one top-level field on the way. The verifier has bounded the
// nesting before this runs.
class IpcFieldConverter {
 public:
  explicit IpcFieldConverter(std::vector<LayoutHint>& hints) : hints_(hints) {}

  // Works bottom up: the children first, then the field's own type around them, then the
  // dictionary wrapper. Hints are written during this walk, so a child's hint lands before its
  // parent's. A refusal at one level is passed up and refuses the top-level field.
  std::optional<ArrowField> convert(const ipc::Field& field) {
    ArrowField converted;
    converted.name = field.name() != nullptr ? field.name()->str() : std::string();
    converted.nullable = field.nullable();
    std::vector<ArrowField> children;
    if (field.children() != nullptr) {
      for (std::uint32_t index = 0; index < field.children()->size(); ++index) {
        const ipc::Field* child = field.children()->Get(index);
        if (child == nullptr) return std::nullopt;
        // path_ holds the child indexes from the top-level field down. The pop right after the
        // recursion matters: when this field's own type is converted, path_ must name this field
        // again. The first child of the second child records {1, 0}, and the top-level field
        // itself records an empty path.
        path_.push_back(index);
        std::optional<ArrowField> converted_child = convert(*child);
        path_.pop_back();
        if (!converted_child) return std::nullopt;
        children.push_back(std::move(*converted_child));
      }
    }
    std::optional<ArrowType> type = convert_type(field, std::move(children));
    if (!type) return std::nullopt;
    // The type converted so far is that of the dictionary's values, so it becomes the inner type
    // here. An encoding without an index type gets Int32, the format's default.
    if (const ipc::DictionaryEncoding* dictionary = field.dictionary()) {
      std::optional<ArrowType> index =
          dictionary->indexType() != nullptr
              ? integer_type_of(dictionary->indexType())
              : std::optional<ArrowType>(arrow_type(ArrowTypeId::Int32));
      if (!index) return std::nullopt;
      type = arrow_dictionary(std::move(*index), std::move(*type));
      converted.dictionary_ordered = dictionary->isOrdered();
    }
    converted.type = std::move(*type);
    return converted;
  }

 private:
  // Call this while path_ names the field being converted. The zero defaults serve the list view
  // kinds, which have no decimal details.
  void hint(LayoutHint::Kind kind, std::int32_t bits = 0, std::uint8_t precision = 0,
            std::int8_t scale = 0) {
    hints_.push_back(LayoutHint{path_, kind, bits, precision, scale});
  }

  std::optional<ArrowType> convert_type(const ipc::Field& field, std::vector<ArrowField> children) {
    // Moves the children out, so it may run only once per field; the branches below keep to that.
    const auto with_children = [&](ArrowTypeId id) {
      ArrowType type = arrow_type(id);
      type.children = std::move(children);
      return type;
    };
    const auto one_child = [&](ArrowTypeId id) -> std::optional<ArrowType> {
      if (children.size() != 1) return std::nullopt;
      return with_children(id);
    };
    // Branches that do not use `children` ignore them, so a Bool field that lists children still
    // converts to Bool.
    switch (field.type_type()) {
      case ipc::Type::Null:
        return arrow_type(ArrowTypeId::Null);
      case ipc::Type::Int:
        return integer_type_of(field.type_as_Int());
      case ipc::Type::FloatingPoint:
        switch (field.type_as_FloatingPoint()->precision()) {
          case ipc::Precision::HALF:
            return arrow_type(ArrowTypeId::HalfFloat);
          case ipc::Precision::SINGLE:
            return arrow_type(ArrowTypeId::Float);
          case ipc::Precision::DOUBLE:
            return arrow_type(ArrowTypeId::Double);
          default:
            return std::nullopt;
        }
      case ipc::Type::Binary:
        return arrow_type(ArrowTypeId::Binary);
      case ipc::Type::Utf8:
        return arrow_type(ArrowTypeId::Utf8);
      case ipc::Type::Bool:
        return arrow_type(ArrowTypeId::Bool);
      case ipc::Type::Decimal: {
        const ipc::Decimal* decimal = field.type_as_Decimal();
        // The range check must precede the narrowing casts: a precision of 256 would turn into 0
        // and a scale of 128 into -128.
        if (decimal->precision() < 0 || decimal->precision() > 255 || decimal->scale() < -128 ||
            decimal->scale() > 127) {
          return std::nullopt;
        }
        const auto precision = static_cast<std::uint8_t>(decimal->precision());
        const auto scale = static_cast<std::int8_t>(decimal->scale());
        switch (decimal->bitWidth()) {
          case 32:
          case 64:
            // 32-bit and 64-bit decimals are widened to Decimal128 in the model, and the hint
            // keeps the width the writer declared.
            hint(LayoutHint::Kind::Decimal, decimal->bitWidth(), precision, scale);
            return arrow_decimal(ArrowTypeId::Decimal128, precision, scale);
          case 128:
            return arrow_decimal(ArrowTypeId::Decimal128, precision, scale);
          case 256:
            return arrow_decimal(ArrowTypeId::Decimal256, precision, scale);
          default:
            return std::nullopt;
        }
      }
      case ipc::Type::Date:
        return arrow_type(field.type_as_Date()->unit() == ipc::DateUnit::DAY ? ArrowTypeId::Date32
                                                                             : ArrowTypeId::Date64);
      case ipc::Type::Time: {
        const ipc::Time* time = field.type_as_Time();
        ArrowType type =
            arrow_type(time->bitWidth() == 64 ? ArrowTypeId::Time64 : ArrowTypeId::Time32);
        // Refuses widths such as 16, which the choice above has already labelled Time32.
        if (time->bitWidth() != 32 && time->bitWidth() != 64) return std::nullopt;
        type.unit = unit_of(time->unit());
        return type;
      }
      case ipc::Type::Timestamp: {
        const ipc::Timestamp* timestamp = field.type_as_Timestamp();
        // A missing timezone stays none, which is distinct from a timezone that is present but
        // empty.
        return arrow_timestamp(unit_of(timestamp->unit()),
                               timestamp->timezone() != nullptr
                                   ? std::optional<std::string>(timestamp->timezone()->str())
                                   : std::nullopt);
      }
      case ipc::Type::Interval: {
        ArrowType type = arrow_type(ArrowTypeId::Interval);
        switch (field.type_as_Interval()->unit()) {
          case ipc::IntervalUnit::YEAR_MONTH:
            type.interval = ArrowIntervalUnit::YearMonth;
            break;
          case ipc::IntervalUnit::DAY_TIME:
            type.interval = ArrowIntervalUnit::DayTime;
            break;
          case ipc::IntervalUnit::MONTH_DAY_NANO:
            type.interval = ArrowIntervalUnit::MonthDayNano;
            break;
          default:
            return std::nullopt;
        }
        return type;
      }
      case ipc::Type::List:
        return one_child(ArrowTypeId::List);
      case ipc::Type::LargeList:
        return one_child(ArrowTypeId::LargeList);
      case ipc::Type::ListView:
        // The field is modelled as a plain List and the hint records the difference. It is written
        // before the child count is checked, which does no harm because a refused field's hints
        // are dropped with it.
        hint(LayoutHint::Kind::ListView);
        return one_child(ArrowTypeId::List);
      case ipc::Type::LargeListView:
        hint(LayoutHint::Kind::LargeListView);
        return one_child(ArrowTypeId::LargeList);
      case ipc::Type::FixedSizeList: {
        std::optional<ArrowType> type = one_child(ArrowTypeId::FixedSizeList);
        if (type) type->size = field.type_as_FixedSizeList()->listSize();
        return type;
      }
      case ipc::Type::Struct_:
        return with_children(ArrowTypeId::Struct);
      case ipc::Type::Union: {
        const ipc::Union* union_type = field.type_as_Union();
        ArrowType type = with_children(ArrowTypeId::Union);
        type.dense = union_type->mode() == ipc::UnionMode::Dense;
        for (std::size_t index = 0; index < type.children.size(); ++index) {
          // A child beyond the end of typeIds, or in a union that has no typeIds, takes its own
          // index as its code.
          const bool listed =
              union_type->typeIds() != nullptr && index < union_type->typeIds()->size();
          const std::int32_t code =
              listed ? union_type->typeIds()->Get(static_cast<std::uint32_t>(index))
                     : static_cast<std::int32_t>(index);
          // Codes are stored in 8 signed bits. With no listed ids, children 0 to 127 fit, and the
          // child at index 128 refuses the union.
          if (code < -128 || code > 127) return std::nullopt;
          type.type_codes.push_back(static_cast<std::int8_t>(code));
        }
        return type;
      }
      case ipc::Type::FixedSizeBinary: {
        ArrowType type = arrow_type(ArrowTypeId::FixedSizeBinary);
        type.size = field.type_as_FixedSizeBinary()->byteWidth();
        return type;
      }
      case ipc::Type::Map: {
        std::optional<ArrowType> type = one_child(ArrowTypeId::Map);
        if (type) type->keys_sorted = field.type_as_Map()->keysSorted();
        return type;
      }
      case ipc::Type::Duration: {
        ArrowType type = arrow_type(ArrowTypeId::Duration);
        type.unit = unit_of(field.type_as_Duration()->unit());
        return type;
      }
      case ipc::Type::LargeBinary:
        return arrow_type(ArrowTypeId::LargeBinary);
      case ipc::Type::LargeUtf8:
        return arrow_type(ArrowTypeId::LargeUtf8);
      case ipc::Type::RunEndEncoded:
        // The two children are the run ends and the values.
        if (children.size() != 2) return std::nullopt;
        return with_children(ArrowTypeId::RunEndEncoded);
      case ipc::Type::BinaryView:
        return arrow_type(ArrowTypeId::BinaryView);
      case ipc::Type::Utf8View:
        return arrow_type(ArrowTypeId::Utf8View);
      default:
        return std::nullopt;
    }
  }

  std::vector<LayoutHint>& hints_;
  std::vector<std::uint64_t> path_;
};

// Each call builds a new verifier, so the tables counted in one run do not use up the limit of the
// next.
bool verify_message(const std::uint8_t* bytes, std::size_t size, unsigned depth) {
  flatbuffers::Verifier verifier(bytes, size, depth, kMaxTables);
  return ipc::VerifyMessageBuffer(verifier);
}

}  // namespace

// Decodes four symbols at a time into a 24-bit group and emits its top one, two or three bytes.
// "TWE=" has the values 19, 22, 4 and 0, which make 0x4D6100; one padding symbol leaves the two
// bytes "Ma". Empty text decodes to an empty string, not to none.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    std::array<int, 4> values{};
    std::size_t padding = 0;
    for (std::size_t index = 0; index < 4; ++index) {
      const char symbol = text[at + index];
      if (symbol == '=') {
        // Padding may stand only in the third or fourth place of the last group, because one
        // symbol carries too few bits for a byte.
        if (!last || index < 2) return std::nullopt;
        ++padding;
        values[index] = 0;
        continue;
      }
      // Refuses a symbol after padding, as in "TW=E".
      if (padding > 0) return std::nullopt;
      values[index] = base64_value(symbol);
      if (values[index] < 0) return std::nullopt;
    }
    const std::uint32_t group = (static_cast<std::uint32_t>(values[0]) << 18) |
                                (static_cast<std::uint32_t>(values[1]) << 12) |
                                (static_cast<std::uint32_t>(values[2]) << 6) |
                                static_cast<std::uint32_t>(values[3]);
    // Canonical padding: the bits the padding leaves over must be zero.
    if (padding == 2 && (group & 0xFFFF) != 0) return std::nullopt;
    // "TWF=" fails here: its third value is 5, which sets bit 6 of the group, a bit no output byte
    // would carry.
    if (padding == 1 && (group & 0xFF) != 0) return std::nullopt;
    out += static_cast<char>((group >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

std::expected<std::optional<EmbeddedArrowSchema>, EmbeddedSchemaInvalid> read_embedded_arrow_schema(
    std::span<const KeyValueEntry> key_values) {
  const KeyValueEntry* entry = nullptr;
  // An entry without a value is passed over, so it does not hide an earlier one that has a value.
  for (auto it = key_values.rbegin(); it != key_values.rend(); ++it) {
    if (it->key == kArrowSchemaKey && it->value) {
      entry = &*it;
      break;
    }
  }
  if (entry == nullptr) return std::optional<EmbeddedArrowSchema>{};
  const std::optional<std::string> decoded = decode_base64(*entry->value);
  if (!decoded) return kEmbeddedInvalid;
  std::string_view message = *decoded;
  // Arrow IPC may frame a message with four 0xFF bytes and a four-byte length. Both are dropped,
  // and the message size is taken from the decoded bytes, not from that length.
  if (message.size() > 8 && message.substr(0, 4) == "\xFF\xFF\xFF\xFF") message.remove_prefix(8);
  // A flatbuffer begins with a four-byte root offset, so anything shorter cannot be a message. An
  // entry with an empty value also ends here.
  if (message.size() < 4 || message.size() > kMaxMessageBytes) return kEmbeddedInvalid;
  // Flatbuffers read their scalars in place: the bytes go to 8-aligned
  // storage first.
  const std::size_t words = (message.size() + 7) / 8;
  // The trailing parentheses zero the storage. A 20-byte message takes (20 + 7) / 8 = 3 words,
  // which leaves four zero bytes after it; the verifier is still given the size 20.
  const std::unique_ptr<std::uint64_t[]> storage(new std::uint64_t[words]());
  auto* bytes = reinterpret_cast<std::uint8_t*>(storage.get());
  std::memcpy(bytes, message.data(), message.size());
  EmbeddedArrowSchema schema;
  // The result of this run is only recorded; the deeper run after it decides whether the message
  // is read.
  schema.standard_verified = verify_message(bytes, message.size(), kStandardDepth);
  if (!verify_message(bytes, message.size(), kDeepDepth)) return kEmbeddedInvalid;
  const ipc::Message* root = ipc::GetMessage(bytes);
  // Null when the message carries another kind of header, such as a record batch.
  const ipc::Schema* header = root->header_as_Schema();
  if (header == nullptr) return kEmbeddedInvalid;
  if (header->fields() != nullptr) {
    for (const ipc::Field* field : *header->fields()) {
      if (field == nullptr) return kEmbeddedInvalid;
      // A new vector and a new converter per top-level field make the hint paths start at that
      // field and keep hints[i] paired with fields[i].
      std::vector<LayoutHint> hints;
      std::optional<ArrowField> converted = IpcFieldConverter(hints).convert(*field);
      if (!converted) return kEmbeddedInvalid;
      schema.fields.push_back(std::move(*converted));
      schema.hints.push_back(std::move(hints));
    }
  }
  return std::optional<EmbeddedArrowSchema>{std::move(schema)};
}

}  // namespace quelt::parquet
