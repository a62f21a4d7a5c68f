// Parquet files written page by page for the reader's tests: flat columns,
// each row group's chunks given as pages of raw payloads, stored as they
// are (codec 0) unless a test names another codec code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapters/parquet_artifact/encode/thrift_compact.h"
#include "adapters/parquet_source/footer_builder.h"

namespace quelt::parquet::testing {

struct TestPage {
  // 0 data page, 2 dictionary page, 3 data page version 2.
  std::int32_t type = 0;
  std::int32_t num_values = 0;
  std::int32_t encoding = 0;
  // Version 2.
  std::int32_t num_nulls = 0;
  std::int32_t num_rows = 0;
  std::int32_t definition_bytes = 0;
  std::int32_t repetition_bytes = 0;
  // The stored body, and the size the header declares after decompression
  // (the body's size when none is given).
  std::string body;
  std::optional<std::int32_t> uncompressed_size;
  // Further fields of the header as they are stored (each with a long
  // field header), written after the defined ones.
  std::string extra_fields;
};

struct TestChunk {
  std::vector<TestPage> pages;
  std::int32_t codec = 0;
  std::int64_t num_values = 0;
  // The chunk's metadata points at the bytes of this earlier chunk of its
  // row group, and its own pages are not written.
  std::optional<std::size_t> same_bytes_as;
};

struct TestRowGroup {
  std::int64_t num_rows = 0;
  std::vector<TestChunk> chunks;
};

inline void write_page_header(ThriftCompactWriter& writer, std::string& out, const TestPage& page) {
  writer.begin_struct();
  writer.write_i32_field(1, page.type);
  writer.write_i32_field(
      2, page.uncompressed_size.value_or(static_cast<std::int32_t>(page.body.size())));
  writer.write_i32_field(3, static_cast<std::int32_t>(page.body.size()));
  if (page.type == 0) {
    writer.begin_struct_field(5);
    writer.write_i32_field(1, page.num_values);
    writer.write_i32_field(2, page.encoding);
    writer.write_i32_field(3, 3);
    writer.write_i32_field(4, 3);
    writer.end_struct();
  } else if (page.type == 2) {
    writer.begin_struct_field(7);
    writer.write_i32_field(1, page.num_values);
    writer.write_i32_field(2, page.encoding);
    writer.end_struct();
  } else {
    writer.begin_struct_field(8);
    writer.write_i32_field(1, page.num_values);
    writer.write_i32_field(2, page.num_nulls);
    writer.write_i32_field(3, page.num_rows);
    writer.write_i32_field(4, page.encoding);
    writer.write_i32_field(5, page.definition_bytes);
    writer.write_i32_field(6, page.repetition_bytes);
    writer.end_struct();
  }
  out += page.extra_fields;
  writer.end_struct();
}

// `schema` is the root and its leaves, in order; one chunk per leaf in each
// row group.
inline std::string page_file(const std::vector<ElementSpec>& schema, std::int64_t num_rows,
                             const std::vector<TestRowGroup>& row_groups) {
  std::string body;
  struct Placed {
    std::int64_t start = 0;
    std::int64_t size = 0;
  };
  std::vector<std::vector<Placed>> placed;
  for (const TestRowGroup& group : row_groups) {
    placed.emplace_back();
    for (const TestChunk& chunk : group.chunks) {
      if (chunk.same_bytes_as) {
        placed.back().push_back(placed.back()[*chunk.same_bytes_as]);
        continue;
      }
      const auto start = static_cast<std::int64_t>(4 + body.size());
      for (const TestPage& page : chunk.pages) {
        ThriftCompactWriter writer(body);
        write_page_header(writer, body, page);
        body += page.body;
      }
      placed.back().push_back({start, static_cast<std::int64_t>(4 + body.size()) - start});
    }
  }
  std::string footer;
  ThriftCompactWriter writer(footer);
  writer.begin_struct();
  writer.write_i32_field(1, 2);
  writer.write_thrift_list_field(2, ThriftType::Struct, static_cast<std::uint32_t>(schema.size()));
  for (const ElementSpec& element : schema) write_element(writer, element);
  writer.write_i64_field(3, num_rows);
  writer.write_thrift_list_field(4, ThriftType::Struct,
                                 static_cast<std::uint32_t>(row_groups.size()));
  for (std::size_t group = 0; group < row_groups.size(); ++group) {
    writer.begin_struct();
    const auto& chunks = row_groups[group].chunks;
    writer.write_thrift_list_field(1, ThriftType::Struct,
                                   static_cast<std::uint32_t>(chunks.size()));
    for (std::size_t column = 0; column < chunks.size(); ++column) {
      const ElementSpec& leaf = schema[column + 1];
      writer.begin_struct();
      writer.write_i64_field(2, 0);
      writer.begin_struct_field(3);
      writer.write_i32_field(1, leaf.type.value_or(2));
      writer.write_thrift_list_field(2, ThriftType::I32, 1);
      writer.write_i32(0);
      writer.write_thrift_list_field(3, ThriftType::Binary, 1);
      writer.write_binary(leaf.name);
      writer.write_i32_field(4, chunks[column].codec);
      writer.write_i64_field(5, chunks[column].num_values);
      writer.write_i64_field(6, placed[group][column].size);
      writer.write_i64_field(7, placed[group][column].size);
      writer.write_i64_field(9, placed[group][column].start);
      writer.end_struct();
      writer.end_struct();
    }
    writer.write_i64_field(2, 0);
    writer.write_i64_field(3, row_groups[group].num_rows);
    writer.end_struct();
  }
  writer.end_struct();
  return parquet_file(footer, body);
}

inline void append_le(std::string& out, std::uint64_t value, int bytes) {
  for (int byte = 0; byte < bytes; ++byte) out += static_cast<char>((value >> (8 * byte)) & 0xFF);
}

// PLAIN values of 4 or 8 bytes each.
template <typename T>
std::string plain_values(const std::vector<T>& values) {
  std::string out;
  for (const T value : values) append_le(out, static_cast<std::uint64_t>(value), sizeof(T));
  return out;
}

inline std::string plain_texts(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& value : values) {
    append_le(out, value.size(), 4);
    out += value;
  }
  return out;
}

// Version 1 definition levels of a column whose maximum level is 1: the
// 4-byte length and one bit-packed run per 8 levels.
inline std::string definition_levels(const std::vector<bool>& present) {
  std::string runs;
  const std::size_t groups = (present.size() + 7) / 8;
  runs += static_cast<char>(groups * 2 + 1);
  for (std::size_t group = 0; group < groups; ++group) {
    unsigned byte = 0;
    for (std::size_t bit = 0; bit < 8 && group * 8 + bit < present.size(); ++bit) {
      if (present[group * 8 + bit]) byte |= 1u << bit;
    }
    runs += static_cast<char>(byte);
  }
  std::string out;
  append_le(out, runs.size(), 4);
  return out + runs;
}

// One required data page of `count` values holding `values`.
inline TestChunk required_chunk(std::string values, std::int32_t count, std::int32_t encoding = 0) {
  TestPage page;
  page.num_values = count;
  page.encoding = encoding;
  page.body = std::move(values);
  return TestChunk{{page}, 0, count, std::nullopt};
}

}  // namespace quelt::parquet::testing
