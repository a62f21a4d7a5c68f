// A reader of the Thrift compact protocol over bytes held in memory, for a
// Parquet file's footer and page headers. A value is a kind plus a range of
// the input: nothing is allocated for values. Every breach of the wire
// format or of the reader's limits (values nest at most 128 levels deep,
// lengths and counts at most 2^31 - 1 and within the bytes present) is the
// single outcome CompactMalformed; callers report the file invalid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::parquet {

struct CompactMalformed {
  friend bool operator==(const CompactMalformed&, const CompactMalformed&) = default;
};

template <typename T>
using CompactResult = std::expected<T, CompactMalformed>;

// Wire type codes of field, list and map headers.
inline constexpr std::uint8_t kCompactBoolTrue = 1;
inline constexpr std::uint8_t kCompactBoolFalse = 2;
inline constexpr std::uint8_t kCompactByte = 3;
inline constexpr std::uint8_t kCompactI16 = 4;
inline constexpr std::uint8_t kCompactI32 = 5;
inline constexpr std::uint8_t kCompactI64 = 6;
inline constexpr std::uint8_t kCompactDouble = 7;
inline constexpr std::uint8_t kCompactBinary = 8;
inline constexpr std::uint8_t kCompactList = 9;
inline constexpr std::uint8_t kCompactSet = 10;
inline constexpr std::uint8_t kCompactMap = 11;
inline constexpr std::uint8_t kCompactStruct = 12;
inline constexpr std::uint8_t kCompactUuid = 13;

// The deepest level a value may be read at.
inline constexpr unsigned kCompactMaxDepth = 128;
inline constexpr std::uint64_t kCompactMaxLength = 2'147'483'647;

enum class CompactKind : std::uint8_t { Bool, Int, Double, Binary, Uuid, Struct, List, Map };

struct CompactValue {
  CompactKind kind = CompactKind::Bool;
  bool boolean = false;
  // Int: the value, sign-extended from a byte, i16, i32 or i64.
  std::int64_t integer = 0;
  // Double: its 8 stored bytes. Binary: the content. Uuid: the 16 bytes.
  // Struct: first field header through the STOP byte. List: the elements
  // after the header. Map: the whole map, size first.
  std::string_view bytes;
  // List: the element type and count.
  std::uint8_t element_type = 0;
  std::uint64_t count = 0;
};

struct CompactField {
  std::int16_t id = 0;
  std::uint8_t type = 0;
  CompactValue value;
};

struct CanonicalCopy;

// A position in `input` (the whole buffer being read) with the end of the
// range the reader may use.
struct CompactCursor {
  std::string_view input;
  std::size_t position = 0;
  std::size_t end = 0;
  // Set only while a struct is copied canonically.
  CanonicalCopy* canonical = nullptr;

  static CompactCursor over(std::string_view bytes) { return {bytes, 0, bytes.size(), nullptr}; }
  std::size_t left() const { return end - position; }
};

CompactResult<std::uint64_t> read_compact_varint(CompactCursor& cursor);
CompactResult<CompactValue> read_compact_value(CompactCursor& cursor, std::uint8_t type,
                                               unsigned depth);
// A field header: the field's id and wire type, or nothing at the STOP byte
// (a type nibble of 0). Ids advance by the header's delta from
// `previous_id`, or come as a zigzag varint; either must fit 16 bits.
struct CompactFieldHeader {
  std::int16_t id = 0;
  std::uint8_t type = 0;
};
CompactResult<std::optional<CompactFieldHeader>> read_compact_field_header(
    CompactCursor& cursor, std::int16_t previous_id);
// The next field, or nothing at the STOP byte.
CompactResult<std::optional<CompactField>> read_compact_field(CompactCursor& cursor,
                                                              std::int16_t previous_id,
                                                              unsigned depth);
// A list or set header: the element type and count, the count at most
// 2^31 - 1 and within the bytes left; element type 2 is refused, type 0
// only for an empty list, and types above 13.
struct CompactListHeader {
  std::uint8_t element_type = 0;
  std::uint64_t count = 0;
};
CompactResult<CompactListHeader> read_compact_list_header(CompactCursor& cursor);
CompactResult<CompactValue> read_compact_map_element(CompactCursor& cursor, std::uint8_t type,
                                                     unsigned depth);

struct ParsedCompactStruct {
  CompactValue value;
  std::size_t length = 0;
};
// The struct at the start of `bytes`; what follows its STOP is not read.
CompactResult<ParsedCompactStruct> parse_compact_struct(std::string_view bytes);

inline constexpr std::size_t kCompactSlots = 19;
// A struct's fields 0 to 18, the last occurrence of each; the count of every
// field read and the first field's id, for unions.
struct CompactSlots {
  std::array<std::optional<CompactValue>, kCompactSlots> slots;
  std::uint64_t field_count = 0;
  std::optional<std::int16_t> first_id;

  const std::optional<CompactValue>& operator[](std::size_t id) const { return slots[id]; }
};
// A value that is not a Struct gives empty slots.
CompactResult<CompactSlots> read_compact_struct(const CompactValue& value);
// The last occurrence of field `id`, or nothing; not a Struct gives nothing.
CompactResult<std::optional<CompactValue>> find_compact_field(const CompactValue& value,
                                                              std::int16_t id);

struct CompactListCursor {
  CompactCursor cursor;
  std::uint8_t element_type = 0;
  std::uint64_t remaining = 0;

  static CompactListCursor over(const CompactValue& list);
};
// The next element, or nothing when none is left.
CompactResult<std::optional<CompactValue>> next_compact_list_element(CompactListCursor& list);

// Calls `visit(element)` for each element of an optional list, in order,
// stopping at the first failure `visit` returns.
template <typename Visit>
CompactResult<void> for_each_compact_list_element(const std::optional<CompactValue>& list,
                                                  Visit&& visit) {
  if (!list || list->kind != CompactKind::List) return {};
  CompactListCursor cursor = CompactListCursor::over(*list);
  while (true) {
    CompactResult<std::optional<CompactValue>> element = next_compact_list_element(cursor);
    if (!element) return std::unexpected(element.error());
    if (!*element) return {};
    CompactResult<void> visited = visit(**element);
    if (!visited) return visited;
  }
}

// The struct at the start of `bytes` with sets read as lists, maps and uuids
// as binaries over the same bytes, and boolean list elements as bytes: the
// length of the struct and, when any byte had to change, the rewritten copy
// of all of `bytes` (lengths never change, so every offset stays valid).
struct CanonicalCompactStruct {
  std::size_t length = 0;
  std::optional<std::string> copy;
};
CompactResult<CanonicalCompactStruct> canonicalize_compact_struct(std::string_view bytes);

// The struct at the start of `bytes` read in its canonical form: parsed
// over the stored bytes when no rewrite changed any, else over the
// rewritten copy, which the result owns (the parsed value's views point
// into it). The struct's length is the stored one either way.
struct CanonicalParsedStruct {
  std::unique_ptr<const std::string> copy;
  ParsedCompactStruct parsed;
};
CompactResult<CanonicalParsedStruct> parse_canonical_compact_struct(std::string_view bytes);

// A slot's text: nothing when absent; wrong when it holds another kind or
// bytes that are not UTF-8.
struct TextSlotWrong {};
std::expected<std::optional<std::string>, TextSlotWrong> read_text_slot(
    const std::optional<CompactValue>& slot);

}  // namespace quelt::parquet
