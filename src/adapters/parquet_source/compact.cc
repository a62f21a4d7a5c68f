/*
 * Walks structs in the Thrift compact encoding through a bounds-checked cursor, giving values that
 * are mostly views into the input rather than copies. A first parse checks a whole struct and
 * finds its length; its fields and list elements are then read on demand by walking the stored
 * bytes of the value again. The same walk, given a `CanonicalCopy` on its cursor, also rewrites
 * sets as lists and maps and UUIDs as binaries. Each rewrite takes exactly the bytes it replaces,
 * so offsets and lengths hold for both forms. `parse_canonical_compact_struct` runs these passes
 * in order: parse, rewrite, then parse the copy if one was made.
 */
#include "adapters/parquet_source/compact.h"

#include <limits>

#include "core/value/utf8_code_point.h"

namespace quelt::parquet {

// The canonical copy of one struct's bytes: made at the first byte that
// differs from the stored one, and written only where a rewrite differs.
struct CanonicalCopy {
  std::string_view original;
  // Stays empty while every byte written equals the stored one, which callers take to mean that
  // the input is already canonical.
  std::optional<std::string> copy;

  // Overwrites one byte in place and never inserts or removes any, so a cursor walking `original`
  // stays aligned with the copy.
  void write(std::size_t offset, char byte) {
    const char stored = copy ? (*copy)[offset] : original[offset];
    if (stored == byte) return;
    if (!copy) copy.emplace(original);
    (*copy)[offset] = byte;
  }
};

namespace {

const auto kCompactMalformed = std::unexpected(CompactMalformed{});

CompactResult<std::uint8_t> read_compact_byte(CompactCursor& cursor) {
  if (cursor.position >= cursor.end) return kCompactMalformed;
  return static_cast<std::uint8_t>(cursor.input[cursor.position++]);
}

std::int64_t unzigzag(std::uint64_t n) {
  // Even numbers are the non-negative values and odd ones the negative: 4 gives 2 ^ 0 = 2, and 3
  // gives 1 ^ -1 = -2.
  return static_cast<std::int64_t>(n >> 1) ^ -static_cast<std::int64_t>(n & 1);
}

// The varint is read at its full 64 bits and only then held to `low` and `high`, so a number too
// wide for its declared type is refused, not truncated.
CompactResult<std::int64_t> read_zigzag(CompactCursor& cursor, std::int64_t low,
                                        std::int64_t high) {
  const CompactResult<std::uint64_t> raw = read_compact_varint(cursor);
  if (!raw) return kCompactMalformed;
  const std::int64_t value = unzigzag(*raw);
  if (value < low || value > high) return kCompactMalformed;
  return value;
}

CompactResult<std::string_view> take_compact_bytes(CompactCursor& cursor, std::uint64_t count) {
  // Compared with what is left rather than added to the position, so that a huge count cannot wrap
  // past the check.
  if (count > cursor.left()) return kCompactMalformed;
  const std::string_view bytes = cursor.input.substr(cursor.position, count);
  cursor.position += count;
  return bytes;
}

// A length prefix for a value of `total` bytes rewritten as a binary: the
// fewest bytes n whose varint can hold total - n, every byte but the last
// carrying the continuation bit.
void write_padded_binary_prefix(CanonicalCopy& canonical, std::size_t start, std::size_t total) {
  // `total` is at least 1, the prefix itself. With 128 one byte holds 127; with 129 one byte
  // cannot hold 128, so the prefix takes two bytes and states 127, written as 0xFF 0x00. That last
  // zero byte is the padding, which `read_compact_varint` accepts.
  std::size_t prefix = 1;
  while (prefix < 10 && (total - prefix) >= (std::uint64_t{1} << (7 * prefix))) ++prefix;
  std::uint64_t length = total - prefix;
  for (std::size_t index = 0; index < prefix; ++index) {
    auto byte = static_cast<std::uint8_t>(length & 0x7F);
    length >>= 7;
    if (index + 1 < prefix) byte |= 0x80;
    canonical.write(start + index, static_cast<char>(byte));
  }
  const std::string_view content = canonical.original.substr(start + prefix, total - prefix);
  // Content that is not UTF-8 is zeroed as a whole, since NUL bytes are valid UTF-8 and
  // `read_text_slot` refuses a binary that is not. The check may read `original`, because nothing
  // inside a map or a UUID has been rewritten before this point.
  if (first_non_utf8_byte(content)) {
    for (std::size_t index = 0; index < content.size(); ++index) {
      canonical.write(start + prefix + index, '\0');
    }
  }
}

// The type a list header names once its elements are rewritten. Boolean elements take one byte
// each, so they can stand as byte integers unchanged; maps and UUIDs have to match the binaries
// that `write_padded_binary_prefix` makes of them.
std::uint8_t canonical_element_type(std::uint8_t type) {
  switch (type) {
    case kCompactBoolTrue:
      return kCompactByte;
    case kCompactSet:
      return kCompactList;
    case kCompactMap:
    case kCompactUuid:
      return kCompactBinary;
    default:
      return type;
  }
}

CompactResult<CompactValue> read_compact_list(CompactCursor& cursor, unsigned depth) {
  const std::size_t header_at = cursor.position;
  const CompactResult<CompactListHeader> header = read_compact_list_header(cursor);
  if (!header) return kCompactMalformed;
  const std::uint8_t element_type = header->element_type;
  const std::uint64_t count = header->count;
  if (cursor.canonical != nullptr) {
    // An empty list keeps its element type, as there are no elements to rewrite; only the UUID
    // type is replaced even then.
    const bool rewrite = count > 0 || element_type == kCompactUuid;
    const std::uint8_t canonical = rewrite ? canonical_element_type(element_type) : element_type;
    const auto stored = static_cast<std::uint8_t>(cursor.input[header_at]);
    // Only the low nibble changes. The high one holds the count, or 15 when a varint count
    // follows, and must survive for the copy to parse to the same length.
    cursor.canonical->write(header_at, static_cast<char>((stored & 0xF0) | canonical));
  }
  // Taken after the header, so `bytes` holds the elements alone; `CompactListCursor` gets the type
  // and count from the value instead.
  const std::size_t elements_at = cursor.position;
  for (std::uint64_t index = 0; index < count; ++index) {
    if (element_type == kCompactBoolTrue) {
      // Booleans do not pass through `read_compact_value`, so its depth limit is applied here:
      // `depth` at the maximum would put the element one level past it.
      if (depth >= kCompactMaxDepth) return kCompactMalformed;
      const CompactResult<std::uint8_t> byte = read_compact_byte(cursor);
      if (!byte || (*byte != 1 && *byte != 2)) return kCompactMalformed;
      continue;
    }
    if (!read_compact_value(cursor, element_type, depth + 1)) return kCompactMalformed;
  }
  CompactValue value;
  value.kind = CompactKind::List;
  value.element_type = element_type;
  value.count = count;
  value.bytes = cursor.input.substr(elements_at, cursor.position - elements_at);
  return value;
}

CompactResult<CompactValue> read_compact_map(CompactCursor& cursor, unsigned depth) {
  const std::size_t start = cursor.position;
  CanonicalCopy* canonical = cursor.canonical;
  // A map's own keys and values are never rewritten one by one: the map
  // becomes a binary as a whole.
  cursor.canonical = nullptr;
  const CompactResult<std::uint64_t> size = read_compact_varint(cursor);
  if (!size || *size > kCompactMaxLength) return kCompactMalformed;
  // An empty map is the size varint alone, with no byte for the key and value types.
  if (*size > 0) {
    const CompactResult<std::uint8_t> types = read_compact_byte(cursor);
    if (!types) return kCompactMalformed;
    // An entry takes at least two bytes, one for the key and one for the value. With 7 bytes left,
    // 3 entries pass and 4 are refused before the loop starts. Dividing what is left avoids
    // doubling the size.
    if (cursor.left() / 2 < *size) return kCompactMalformed;
    const std::uint8_t key_type = *types >> 4;
    const std::uint8_t value_type = *types & 0x0F;
    for (std::uint64_t index = 0; index < *size; ++index) {
      if (!read_compact_map_element(cursor, key_type, depth + 1)) return kCompactMalformed;
      if (!read_compact_map_element(cursor, value_type, depth + 1)) return kCompactMalformed;
    }
  }
  // Put back before returning, so that the fields or elements after the map are rewritten again.
  cursor.canonical = canonical;
  if (canonical != nullptr) write_padded_binary_prefix(*canonical, start, cursor.position - start);
  CompactValue value;
  value.kind = CompactKind::Map;
  // Starts at the size varint, unlike a list's bytes, which leave the header out.
  value.bytes = cursor.input.substr(start, cursor.position - start);
  return value;
}

// Reads fields up to and including the stop byte. The stop stays in `bytes`, which lets
// `read_compact_struct` and `find_compact_field` walk the same bytes later and end in the same
// place.
CompactResult<CompactValue> read_compact_struct_value(CompactCursor& cursor, unsigned depth) {
  const std::size_t start = cursor.position;
  std::int16_t previous = 0;
  while (true) {
    CompactResult<std::optional<CompactField>> field =
        read_compact_field(cursor, previous, depth + 1);
    if (!field) return kCompactMalformed;
    if (!*field) break;
    // Short field headers store only the distance from the field before, so ids come out wrong
    // unless this follows every field.
    previous = (*field)->id;
  }
  CompactValue value;
  value.kind = CompactKind::Struct;
  value.bytes = cursor.input.substr(start, cursor.position - start);
  return value;
}

}  // namespace

CompactResult<CompactListHeader> read_compact_list_header(CompactCursor& cursor) {
  const CompactResult<std::uint8_t> header = read_compact_byte(cursor);
  if (!header) return kCompactMalformed;
  CompactListHeader list{static_cast<std::uint8_t>(*header & 0x0F),
                         static_cast<std::uint64_t>(*header >> 4)};
  // A nibble of 0 to 14 is the count itself; 15 says that the count follows as a varint.
  if (list.count == 15) {
    const CompactResult<std::uint64_t> long_count = read_compact_varint(cursor);
    if (!long_count || *long_count > kCompactMaxLength) return kCompactMalformed;
    list.count = *long_count;
  }
  // A list of booleans is accepted under the true type only; the elements carry their own values.
  if (list.element_type == kCompactBoolFalse) return kCompactMalformed;
  // Type 0 names no element type, so it can stand only on an empty list.
  if (list.element_type == 0 && list.count != 0) return kCompactMalformed;
  if (list.element_type > kCompactUuid) return kCompactMalformed;
  // An element takes at least one byte, so a count above the bytes left cannot be honest; refusing
  // it here also bounds the loops that run over the count.
  if (list.count > cursor.left()) return kCompactMalformed;
  return list;
}

// Seven bits a byte, lowest first: 0xAC 0x02 gives 44 + (2 << 7) = 300. Encodings longer than
// needed are accepted, and the padded prefixes of the canonical form depend on that.
CompactResult<std::uint64_t> read_compact_varint(CompactCursor& cursor) {
  std::uint64_t value = 0;
  for (unsigned index = 0; index < 10; ++index) {
    const CompactResult<std::uint8_t> byte = read_compact_byte(cursor);
    if (!byte) return kCompactMalformed;
    // Nine bytes fill 63 bits, so the tenth may add only the top one. A larger byte would overflow
    // or ask for an eleventh.
    if (index == 9 && *byte > 1) return kCompactMalformed;
    value |= static_cast<std::uint64_t>(*byte & 0x7F) << (7 * index);
    if ((*byte & 0x80) == 0) return value;
  }
  return kCompactMalformed;
}

CompactResult<CompactValue> read_compact_value(CompactCursor& cursor, std::uint8_t type,
                                               unsigned depth) {
  // The limit bounds the recursion through lists, maps and structs, and so the stack that nested
  // input can use.
  if (depth > kCompactMaxDepth) return kCompactMalformed;
  CompactValue value;
  switch (type) {
    // A boolean field has its value in the header's type and no byte of its own. Elements of lists
    // and maps do have one, so they must not be read through this case.
    case kCompactBoolTrue:
    case kCompactBoolFalse:
      value.kind = CompactKind::Bool;
      value.boolean = type == kCompactBoolTrue;
      return value;
    case kCompactByte: {
      const CompactResult<std::uint8_t> byte = read_compact_byte(cursor);
      if (!byte) return kCompactMalformed;
      value.kind = CompactKind::Int;
      value.integer = static_cast<std::int8_t>(*byte);
      return value;
    }
    case kCompactI16:
    case kCompactI32:
    case kCompactI64: {
      const std::int64_t low = type == kCompactI16   ? std::numeric_limits<std::int16_t>::min()
                               : type == kCompactI32 ? std::numeric_limits<std::int32_t>::min()
                                                     : std::numeric_limits<std::int64_t>::min();
      const std::int64_t high = type == kCompactI16   ? std::numeric_limits<std::int16_t>::max()
                                : type == kCompactI32 ? std::numeric_limits<std::int32_t>::max()
                                                      : std::numeric_limits<std::int64_t>::max();
      const CompactResult<std::int64_t> integer = read_zigzag(cursor, low, high);
      if (!integer) return kCompactMalformed;
      value.kind = CompactKind::Int;
      value.integer = *integer;
      return value;
    }
    case kCompactDouble: {
      const CompactResult<std::string_view> bytes = take_compact_bytes(cursor, 8);
      if (!bytes) return kCompactMalformed;
      value.kind = CompactKind::Double;
      value.bytes = *bytes;
      return value;
    }
    case kCompactBinary: {
      const CompactResult<std::uint64_t> length = read_compact_varint(cursor);
      if (!length || *length > kCompactMaxLength) return kCompactMalformed;
      const CompactResult<std::string_view> bytes = take_compact_bytes(cursor, *length);
      if (!bytes) return kCompactMalformed;
      value.kind = CompactKind::Binary;
      value.bytes = *bytes;
      return value;
    }
    case kCompactList:
    // Sets are laid out as lists are, and both come back as `CompactKind::List`.
    case kCompactSet:
      return read_compact_list(cursor, depth);
    case kCompactMap:
      return read_compact_map(cursor, depth);
    case kCompactStruct:
      return read_compact_struct_value(cursor, depth);
    case kCompactUuid: {
      const std::size_t start = cursor.position;
      const CompactResult<std::string_view> bytes = take_compact_bytes(cursor, 16);
      if (!bytes) return kCompactMalformed;
      // The 16 bytes become a prefix of 15 and 15 bytes of content: the first byte of the UUID
      // gives way to the prefix. The value returned still views the 16 stored bytes.
      if (cursor.canonical != nullptr) write_padded_binary_prefix(*cursor.canonical, start, 16);
      value.kind = CompactKind::Uuid;
      value.bytes = *bytes;
      return value;
    }
    default:
      return kCompactMalformed;
  }
}

CompactResult<std::optional<CompactFieldHeader>> read_compact_field_header(
    CompactCursor& cursor, std::int16_t previous_id) {
  const std::size_t header_at = cursor.position;
  const CompactResult<std::uint8_t> header = read_compact_byte(cursor);
  if (!header) return kCompactMalformed;
  const std::uint8_t type = *header & 0x0F;
  // Only the low nibble marks the stop. The empty optional means the end of the struct, as opposed
  // to a failure.
  if (type == 0) return std::optional<CompactFieldHeader>{};
  const std::uint8_t delta = *header >> 4;
  std::int64_t id = 0;
  if (delta != 0) {
    // Added in 64 bits, so that passing the largest 16-bit id is seen rather than wrapped. A
    // header of 0x35 after id 4 gives id 7 and type 5.
    id = std::int64_t{previous_id} + delta;
    if (id > std::numeric_limits<std::int16_t>::max()) return kCompactMalformed;
  } else {
    // A zero delta means that the id follows in full. It may be negative, lower than the one
    // before or a repeat of it.
    const CompactResult<std::int64_t> long_id = read_zigzag(
        cursor, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max());
    if (!long_id) return kCompactMalformed;
    id = *long_id;
  }
  if (cursor.canonical != nullptr) {
    // Both boolean types are kept here, unlike in a list header, because in a field the type is
    // the value.
    const std::uint8_t canonical = type == kCompactSet                             ? kCompactList
                                   : (type == kCompactMap || type == kCompactUuid) ? kCompactBinary
                                                                                   : type;
    cursor.canonical->write(header_at, static_cast<char>((*header & 0xF0) | canonical));
  }
  return std::optional<CompactFieldHeader>{CompactFieldHeader{static_cast<std::int16_t>(id), type}};
}

CompactResult<std::optional<CompactField>> read_compact_field(CompactCursor& cursor,
                                                              std::int16_t previous_id,
                                                              unsigned depth) {
  const CompactResult<std::optional<CompactFieldHeader>> header =
      read_compact_field_header(cursor, previous_id);
  if (!header) return kCompactMalformed;
  if (!*header) return std::optional<CompactField>{};
  CompactResult<CompactValue> value = read_compact_value(cursor, (*header)->type, depth);
  if (!value) return kCompactMalformed;
  return std::optional<CompactField>{CompactField{(*header)->id, (*header)->type, *value}};
}

// Reads a key or value of a map, and also the boolean elements of a list. A boolean here takes a
// byte, 1 for true and 2 for false, which `read_compact_value` would leave unread.
CompactResult<CompactValue> read_compact_map_element(CompactCursor& cursor, std::uint8_t type,
                                                     unsigned depth) {
  if (type == 0 || type == kCompactBoolFalse) return kCompactMalformed;
  if (type == kCompactBoolTrue) {
    if (depth > kCompactMaxDepth) return kCompactMalformed;
    const CompactResult<std::uint8_t> byte = read_compact_byte(cursor);
    if (!byte || (*byte != 1 && *byte != 2)) return kCompactMalformed;
    CompactValue value;
    value.kind = CompactKind::Bool;
    value.boolean = *byte == 1;
    return value;
  }
  return read_compact_value(cursor, type, depth);
}

// Bytes after the struct's stop are neither read nor refused; `length` tells the caller where they
// begin. The value views `bytes`, which must outlive it.
CompactResult<ParsedCompactStruct> parse_compact_struct(std::string_view bytes) {
  CompactCursor cursor = CompactCursor::over(bytes);
  // The top-level struct's own fields are level 1.
  const CompactResult<CompactValue> value = read_compact_struct_value(cursor, 0);
  if (!value) return kCompactMalformed;
  return ParsedCompactStruct{*value, cursor.position};
}

CompactResult<CompactSlots> read_compact_struct(const CompactValue& value) {
  CompactSlots slots;
  // A value of another kind gives empty slots, not a failure, so a caller that needs a struct has
  // to check the kind itself.
  if (value.kind != CompactKind::Struct) return slots;
  CompactCursor cursor = CompactCursor::over(value.bytes);
  std::int16_t previous = 0;
  while (true) {
    // Depth starts again at 0, which is below what the first parse counted for these fields, so a
    // value that passed then is not refused here for its nesting.
    CompactResult<std::optional<CompactField>> field = read_compact_field(cursor, previous, 0);
    if (!field) return kCompactMalformed;
    if (!*field) return slots;
    const CompactField& read = **field;
    ++slots.field_count;
    if (!slots.first_id) slots.first_id = read.id;
    // Ids outside the slots are counted and checked but not kept. When an id repeats, the last
    // value wins, and `field_count` counts each occurrence.
    if (read.id >= 0 && read.id < static_cast<std::int16_t>(kCompactSlots)) {
      slots.slots[static_cast<std::size_t>(read.id)] = read.value;
    }
    previous = read.id;
  }
}

CompactResult<std::optional<CompactValue>> find_compact_field(const CompactValue& value,
                                                              std::int16_t id) {
  std::optional<CompactValue> found;
  if (value.kind != CompactKind::Struct) return found;
  CompactCursor cursor = CompactCursor::over(value.bytes);
  std::int16_t previous = 0;
  while (true) {
    CompactResult<std::optional<CompactField>> field = read_compact_field(cursor, previous, 0);
    if (!field) return kCompactMalformed;
    if (!*field) return found;
    // The walk goes on to the stop after a match, so a repeated id gives its last value, as in
    // `read_compact_struct`, and a malformed later field still fails.
    if ((*field)->id == id) found = (*field)->value;
    previous = (*field)->id;
  }
}

CompactListCursor CompactListCursor::over(const CompactValue& list) {
  return {CompactCursor::over(list.bytes), list.element_type, list.count};
}

// An empty optional means that the list is exhausted. The cursor and the count move together, so
// elements can only be taken in order.
CompactResult<std::optional<CompactValue>> next_compact_list_element(CompactListCursor& list) {
  if (list.remaining == 0) return std::optional<CompactValue>{};
  --list.remaining;
  if (list.element_type == 0 || list.element_type == kCompactBoolFalse) return kCompactMalformed;
  CompactResult<CompactValue> element =
      list.element_type == kCompactBoolTrue
          ? read_compact_map_element(list.cursor, kCompactBoolTrue, 0)
          : read_compact_value(list.cursor, list.element_type, 0);
  if (!element) return kCompactMalformed;
  return std::optional<CompactValue>{*element};
}

// Checks and rewrites in a single walk. `copy` is empty when no byte had to change, and otherwise
// spans all of `bytes`, including anything after the struct.
CompactResult<CanonicalCompactStruct> canonicalize_compact_struct(std::string_view bytes) {
  CanonicalCopy canonical{bytes, std::nullopt};
  CompactCursor cursor = CompactCursor::over(bytes);
  cursor.canonical = &canonical;
  const CompactResult<CompactValue> value = read_compact_struct_value(cursor, 0);
  if (!value) return kCompactMalformed;
  return CanonicalCompactStruct{cursor.position, std::move(canonical.copy)};
}

CompactResult<CanonicalParsedStruct> parse_canonical_compact_struct(std::string_view bytes) {
  CompactResult<ParsedCompactStruct> stored = parse_compact_struct(bytes);
  if (!stored) return kCompactMalformed;
  // Only the struct's own bytes are rewritten, so that a copy never spans
  // what follows it.
  CompactResult<CanonicalCompactStruct> canonical =
      canonicalize_compact_struct(bytes.substr(0, stored->length));
  // Rewrites keep every length, so a different one means that the two walks did not read the same
  // struct.
  if (!canonical || canonical->length != stored->length) return kCompactMalformed;
  // Without a copy the values view the caller's bytes, which must then outlive the result.
  if (!canonical->copy) return CanonicalParsedStruct{nullptr, *std::move(stored)};
  // Held on the heap because the values view the string's bytes: moving a short `std::string`
  // itself could move its characters and leave the views dangling.
  auto copy = std::make_unique<const std::string>(*std::move(canonical->copy));
  // The first parse views the stored bytes, so the copy is parsed anew for values that show the
  // rewritten types.
  CompactResult<ParsedCompactStruct> rewritten = parse_compact_struct(*copy);
  if (!rewritten || rewritten->length != stored->length) return kCompactMalformed;
  return CanonicalParsedStruct{std::move(copy), *std::move(rewritten)};
}

// Keeps three cases apart: an absent slot gives an empty optional, an empty binary gives an empty
// string, and a value of another kind or not UTF-8 is an error. The text is copied, so it does not
// depend on the input's lifetime.
std::expected<std::optional<std::string>, TextSlotWrong> read_text_slot(
    const std::optional<CompactValue>& slot) {
  if (!slot) return std::optional<std::string>{};
  if (slot->kind != CompactKind::Binary || first_non_utf8_byte(slot->bytes)) {
    return std::unexpected(TextSlotWrong{});
  }
  return std::optional<std::string>{std::string(slot->bytes)};
}

}  // namespace quelt::parquet
