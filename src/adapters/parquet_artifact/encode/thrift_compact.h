// A writer of the Thrift compact protocol, enough for a Parquet file's page
// headers and footer: structs, lists, 16/32/64-bit integers, binaries and
// booleans.
//
// Integers are zigzag varints; a field header takes the short form (one
// byte holding the id's delta and the type) when the id advances by 1 to 15
// from the previous field of the same struct, the long form otherwise; a
// boolean field carries its value in the header's type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

enum class ThriftType : std::uint8_t {
  BoolTrue = 1,
  BoolFalse = 2,
  Byte = 3,
  I16 = 4,
  I32 = 5,
  I64 = 6,
  Double = 7,
  Binary = 8,
  List = 9,
  Set = 10,
  Map = 11,
  Struct = 12,
};

class ThriftCompactWriter {
 public:
  // Appends to `out`, which must outlive the writer.
  explicit ThriftCompactWriter(std::string& out) : out_(out) {}

  // A struct at the top level or as a list element.
  void begin_struct();
  // The stop byte of the open struct.
  void end_struct();

  void write_i16_field(std::int16_t id, std::int16_t value);
  void write_i32_field(std::int16_t id, std::int32_t value);
  void write_i64_field(std::int16_t id, std::int64_t value);
  void write_binary_field(std::int16_t id, std::string_view bytes);
  void write_bool_field(std::int16_t id, bool value);
  // A struct field; close it with end_struct.
  void begin_struct_field(std::int16_t id);
  // A list field's header; its `size` elements follow.
  void write_thrift_list_field(std::int16_t id, ThriftType element, std::uint32_t size);

  // List elements.
  void write_i32(std::int32_t value);
  void write_binary(std::string_view bytes);

  void write_thrift_field_header(ThriftType type, std::int16_t id);

 private:
  void write_varint(std::uint64_t value);

  std::string& out_;
  std::vector<std::int16_t> outer_last_ids_;
  std::int16_t last_id_ = 0;
};

}  // namespace quelt
