// A consumer of the Arrow C data interface for tests: it reads exported
// schemas and arrays back through nothing but the published ABI, so that
// what the engine exports is checked as any other Arrow reader would see it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "adapters/arrow_bridge/arrow_c_abi.h"

namespace quelt::testing {

// What a consumer reads of one exported schema node.
struct SchemaNode {
  std::string format;
  std::string name;
  std::int64_t flags = 0;
  bool has_metadata = false;
  std::vector<SchemaNode> children;
  bool operator==(const SchemaNode&) const = default;
};

SchemaNode read_schema(const ArrowSchema& schema);
// A nullable field without metadata.
SchemaNode field(const char* name, const char* format, std::vector<SchemaNode> children = {});

bool valid_at(const ArrowArray& array, std::int64_t i);

template <typename T>
std::vector<std::optional<T>> read_values(const ArrowArray& array) {
  EXPECT_EQ(array.n_buffers, 2);
  EXPECT_NE(array.buffers[1], nullptr);
  std::vector<std::optional<T>> values;
  std::int64_t nulls = 0;
  for (std::int64_t i = 0; i < array.length; ++i) {
    T value{};
    std::memcpy(&value, static_cast<const std::uint8_t*>(array.buffers[1]) + i * sizeof(T),
                sizeof(T));
    if (valid_at(array, i)) {
      values.emplace_back(value);
    } else {
      values.emplace_back();
      ++nulls;
    }
  }
  EXPECT_EQ(array.null_count, nulls);
  return values;
}

std::vector<std::int32_t> read_offsets(const ArrowArray& array);

using Ints = std::vector<std::optional<std::int64_t>>;
using Texts = std::vector<std::optional<std::string>>;

Texts read_texts(const ArrowArray& array);

// A list<utf8> or list<int64> array: each entry's items, or nothing for a
// null entry.
std::vector<std::optional<Texts>> read_text_lists(const ArrowArray& array);
std::vector<std::optional<Ints>> read_int_lists(const ArrowArray& array);

}  // namespace quelt::testing
