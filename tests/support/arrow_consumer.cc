/*
 * Turns exported Arrow structs into plain values that tests can compare directly, with nulls as
 * empty optionals. Lists read their child array through a reader passed in and then cut it by the
 * offsets. The layout checks are EXPECTs, so a mismatch is recorded and reading goes on.
 */
#include "support/arrow_consumer.h"

namespace quelt::testing {

SchemaNode read_schema(const ArrowSchema& schema) {
  SchemaNode node{schema.format, schema.name, schema.flags, schema.metadata != nullptr, {}};
  EXPECT_EQ(schema.dictionary, nullptr);
  // Recurses through the children, so one call covers the whole nested schema.
  for (std::int64_t i = 0; i < schema.n_children; ++i) {
    node.children.push_back(read_schema(*schema.children[i]));
  }
  return node;
}

SchemaNode field(const char* name, const char* format, std::vector<SchemaNode> children) {
  return SchemaNode{format, name, ARROW_FLAG_NULLABLE, false, std::move(children)};
}

bool valid_at(const ArrowArray& array, std::int64_t i) {
  const auto* bitmap = static_cast<const std::uint8_t*>(array.buffers[0]);
  // A missing bitmap means that no entry is null. Bits count from the lowest: entry 10 is bit 2 of
  // byte 1.
  return bitmap == nullptr || (bitmap[i / 8] >> (i % 8) & 1) != 0;
}

std::vector<std::int32_t> read_offsets(const ArrowArray& array) {
  const auto* offsets = static_cast<const std::int32_t*>(array.buffers[1]);
  // There is one more offset than entries, as entry i spans offsets[i] to offsets[i + 1].
  return std::vector<std::int32_t>(offsets, offsets + array.length + 1);
}

Texts read_texts(const ArrowArray& array) {
  EXPECT_EQ(array.n_buffers, 3);
  const std::vector<std::int32_t> offsets = read_offsets(array);
  const auto* bytes = static_cast<const char*>(array.buffers[2]);
  EXPECT_NE(bytes, nullptr);
  Texts texts;
  for (std::int64_t i = 0; i < array.length; ++i) {
    if (!valid_at(array, i)) {
      texts.emplace_back();
    } else {
      texts.emplace_back(std::string(bytes + offsets[i], bytes + offsets[i + 1]));
    }
  }
  return texts;
}

namespace {

template <typename Items, typename ReadItems>
std::vector<std::optional<Items>> read_lists(const ArrowArray& array, ReadItems read_items) {
  EXPECT_EQ(array.n_buffers, 2);
  EXPECT_EQ(array.n_children, 1);
  const std::vector<std::int32_t> offsets = read_offsets(array);
  // The child is read once and whole, since the offsets index into all its items.
  const Items items = read_items(*array.children[0]);
  std::vector<std::optional<Items>> lists;
  for (std::int64_t i = 0; i < array.length; ++i) {
    if (!valid_at(array, i)) {
      lists.emplace_back();
    } else {
      // Equal offsets give an empty list, which stays distinct from a null entry.
      lists.emplace_back(Items(items.begin() + offsets[i], items.begin() + offsets[i + 1]));
    }
  }
  return lists;
}

}  // namespace

std::vector<std::optional<Texts>> read_text_lists(const ArrowArray& array) {
  return read_lists<Texts>(array, [](const ArrowArray& items) { return read_texts(items); });
}

std::vector<std::optional<Ints>> read_int_lists(const ArrowArray& array) {
  return read_lists<Ints>(array, [](const ArrowArray& items) {
    return read_values<std::int64_t>(items);
  });
}

}  // namespace quelt::testing
