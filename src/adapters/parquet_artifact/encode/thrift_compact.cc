/*
 * Appends Thrift compact values to a string as they are given, with no buffering and no going
 * back. The field methods all pass through write_thrift_field_header, which depends on the last id
 * written in the open struct; begin_struct and end_struct save and restore that id around nesting.
 * Calls must therefore follow the order of the wire format, and a list header must be followed by
 * exactly as many elements as it announced.
 */
#include "adapters/parquet_artifact/encode/thrift_compact.h"

#include "core/internal_error.h"

namespace quelt {
namespace {

// Small magnitudes get small codes: 0, -1, 1, -2 become 0, 1, 2, 3. The right shift yields all
// ones for a negative value, which flips the bits.
std::uint64_t zigzag64(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

}  // namespace

// Low seven bits go first, and the high bit marks that more follow: 300 becomes AC 02.
void ThriftCompactWriter::write_varint(std::uint64_t value) {
  while (value >= 0x80) {
    out_.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<char>(value));
}

void ThriftCompactWriter::write_thrift_field_header(ThriftType type, std::int16_t id) {
  // An I32 field 5 after field 3 has delta 2 and takes the single byte 0x25.
  const int delta = static_cast<int>(id) - static_cast<int>(last_id_);
  const auto type_bits = static_cast<std::uint8_t>(type);
  if (delta >= 1 && delta <= 15) {
    out_.push_back(static_cast<char>((delta << 4) | type_bits));
  } else {
    out_.push_back(static_cast<char>(type_bits));
    write_varint(zigzag64(id));
  }
  last_id_ = id;
}

void ThriftCompactWriter::begin_struct() {
  // Ids restart inside the nested struct, so the outer one is kept for the next field after it.
  outer_last_ids_.push_back(last_id_);
  last_id_ = 0;
}

void ThriftCompactWriter::end_struct() {
  QUELT_CHECK(!outer_last_ids_.empty(), "thrift struct opened before it is closed");
  out_.push_back(0);
  last_id_ = outer_last_ids_.back();
  outer_last_ids_.pop_back();
}

void ThriftCompactWriter::write_i16_field(std::int16_t id, std::int16_t value) {
  write_thrift_field_header(ThriftType::I16, id);
  write_varint(zigzag64(value));
}

void ThriftCompactWriter::write_i32_field(std::int16_t id, std::int32_t value) {
  write_thrift_field_header(ThriftType::I32, id);
  write_varint(zigzag64(value));
}

void ThriftCompactWriter::write_i64_field(std::int16_t id, std::int64_t value) {
  write_thrift_field_header(ThriftType::I64, id);
  write_varint(zigzag64(value));
}

void ThriftCompactWriter::write_binary_field(std::int16_t id, std::string_view bytes) {
  write_thrift_field_header(ThriftType::Binary, id);
  write_binary(bytes);
}

void ThriftCompactWriter::write_bool_field(std::int16_t id, bool value) {
  write_thrift_field_header(value ? ThriftType::BoolTrue : ThriftType::BoolFalse, id);
}

void ThriftCompactWriter::begin_struct_field(std::int16_t id) {
  write_thrift_field_header(ThriftType::Struct, id);
  begin_struct();
}

void ThriftCompactWriter::write_thrift_list_field(std::int16_t id, ThriftType element,
                                                  std::uint32_t size) {
  write_thrift_field_header(ThriftType::List, id);
  const auto element_bits = static_cast<std::uint8_t>(element);
  // The high four bits hold sizes up to 14; 15 there announces a varint size.
  if (size < 15) {
    out_.push_back(static_cast<char>((size << 4) | element_bits));
  } else {
    out_.push_back(static_cast<char>(0xF0 | element_bits));
    write_varint(size);
  }
}

void ThriftCompactWriter::write_i32(std::int32_t value) { write_varint(zigzag64(value)); }

void ThriftCompactWriter::write_binary(std::string_view bytes) {
  write_varint(bytes.size());
  out_.append(bytes);
}

}  // namespace quelt
