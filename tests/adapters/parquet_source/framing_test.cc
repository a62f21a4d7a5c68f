/*
 * Tests frame_parquet_file, which takes the bytes of a whole file and gives its layout, or a
 * failure that is either invalid input or an exceeded limit. Most cases build a footer, wrap it
 * with parquet_file and compare the string from framing_outcome. Others look into the layout
 * itself, at its partitions and its page index. Limits are tried at the last accepted value and
 * one step beyond it, so that a shift by one shows up.
 */
#include "adapters/parquet_source/framing.h"

#include <gtest/gtest.h>

#include <string>

#include "adapters/parquet_source/footer_builder.h"

namespace quelt::parquet {
namespace {

using testing::ChunkSpec;
using testing::ElementSpec;
using testing::flat_schema;
using testing::footer_bytes;
using testing::footer_spec;
using testing::FooterSpec;
using testing::parquet_file;
using testing::RowGroupSpec;

// Invalid, a limit's resource, or "framed".
std::string framing_outcome(const std::string& file, std::uint64_t target = 0,
                            const FramingLimits& limits = {}) {
  const std::expected<FileLayout, FramingFailure> layout = frame_parquet_file(file, target, limits);
  if (layout) return "framed";
  if (const auto* limit = std::get_if<LimitExceeded>(&layout.error())) {
    // The text is the resource, the limit and the actual amount, as in "columns 1024 1025". An
    // absent amount prints as 0.
    return limit->resource + " " + std::to_string(limit->limit) + " " +
           std::to_string(limit->actual.value_or(0));
  }
  return "invalid";
}

// A schema whose one leaf sits `depth` levels below the root.
std::vector<ElementSpec> deep_schema(int depth) {
  std::vector<ElementSpec> schema{testing::root_element(1)};
  // Adds depth - 1 groups, since the leaf itself takes the last level: a depth of 1 puts the leaf
  // right below the root, and 127 needs 126 groups.
  for (int level = 1; level < depth; ++level) {
    ElementSpec group;
    group.name = "g";
    group.repetition = 0;
    group.num_children = 1;
    schema.push_back(group);
  }
  schema.push_back(testing::leaf_element("leaf", 2));
  return schema;
}

// The chunks keep their default size of 0, so the row count is only a claim in the footer with no
// pages behind it.
RowGroupSpec row_group(std::int64_t rows, int columns) {
  return RowGroupSpec{rows, std::vector<ChunkSpec>(static_cast<std::size_t>(columns))};
}

TEST(ParquetFraming, FramingBoundariesAndTableBudgets) {
  struct Case {
    const char* what;
    std::string file;
    std::uint64_t target;
    std::string outcome;
  };
  const FooterSpec minimal = testing::footer_spec(flat_schema(1), 0);
  std::string footer = footer_bytes(minimal);
  // Counts the leading magic as part of the footer, so the footer would start at byte 0. With a
  // footer of 30 bytes the length says 34 and the file has 42 bytes: 42 - 8 - 34 = 0, where
  // parquet_file would give 4.
  std::string footer_at_zero = "PAR1" + footer;
  const auto length = static_cast<std::uint32_t>(footer_at_zero.size());
  for (int shift = 0; shift < 32; shift += 8)
    footer_at_zero += static_cast<char>((length >> shift) & 0xFF);
  footer_at_zero += "PAR1";
  // The cell limit is rows times leaves: 10,000,000 x 64 reaches 640,000,000 exactly and passes,
  // one more leaf does not. The row limit applies with target 0 but not with target 5. For 1,025
  // chunks over a single leaf the column limit is reported, not the mismatch with the schema.
  const Case cases[] = {
      {"the minimal file", parquet_file(footer), 0, "framed"},
      {"an empty footer", std::string("PAR1\0\0\0\0PAR1", 12), 0, "invalid"},
      {"a footer reaching the leading magic", footer_at_zero, 0, "invalid"},
      {"a wrong trailing magic",
       parquet_file(footer).substr(0, parquet_file(footer).size() - 1) + "2", 0, "invalid"},
      {"num_rows -1", parquet_file(footer_bytes(footer_spec(flat_schema(1), -1, {}))), 0,
       "invalid"},
      {"10,000,000 rows of 64 leaves",
       parquet_file(footer_bytes(footer_spec(flat_schema(64), 10'000'000, {}))), 0, "framed"},
      {"10,000,000 rows of 65 leaves",
       parquet_file(footer_bytes(footer_spec(flat_schema(65), 10'000'000, {}))), 0,
       "table_cells 640000000 650000000"},
      {"10,000,001 rows", parquet_file(footer_bytes(footer_spec(flat_schema(1), 10'000'001, {}))),
       0, "table_rows 10000000 10000001"},
      {"10,000,001 rows with a target",
       parquet_file(footer_bytes(footer_spec(flat_schema(1), 10'000'001, {}))), 5, "framed"},
      {"1,025 leaves", parquet_file(footer_bytes(footer_spec(flat_schema(1025), 0, {}))), 0,
       "columns 1024 1025"},
      {"a row group of 1,025 chunks",
       parquet_file(footer_bytes(footer_spec(flat_schema(1), 0, {row_group(0, 1025)}))), 0,
       "columns 1024 1025"},
      {"a leaf 127 levels below the root",
       parquet_file(footer_bytes(footer_spec(deep_schema(127), 0, {}))), 0, "framed"},
      {"a leaf 128 levels below the root",
       parquet_file(footer_bytes(footer_spec(deep_schema(128), 0, {}))), 0, "invalid"},
      {"column orders one fewer than the leaves",
       parquet_file(footer_bytes(footer_spec(flat_schema(2), 0, {}, 1))), 0, "invalid"},
      {"column orders for every leaf",
       parquet_file(footer_bytes(footer_spec(flat_schema(2), 0, {}, 2))), 0, "framed"},
  };
  for (const Case& c : cases) EXPECT_EQ(framing_outcome(c.file, c.target), c.outcome) << c.what;
}

TEST(ParquetFraming, ColumnChunkRanges) {
  struct Case {
    const char* what;
    ChunkSpec chunk;
    std::string outcome;
  };
  // Offset 2 lies inside the leading four-byte magic. It is an error only when the chunk has a
  // size; with size 0 the same offset passes.
  const Case cases[] = {
      {"dictionary offset 2 with a size", ChunkSpec{2, 4, 2, 10, {}}, "invalid"},
      {"dictionary offset 2 without a size", ChunkSpec{2, 4, 2, 0, {}}, "framed"},
      {"a negative data page offset", ChunkSpec{2, -1, std::nullopt, 0, {}}, "invalid"},
      {"a chunk ending past the footer", ChunkSpec{2, 4, std::nullopt, 1'000'000, {}}, "invalid"},
  };
  for (const Case& c : cases) {
    const FooterSpec spec = testing::footer_spec(flat_schema(1), 0, {RowGroupSpec{0, {c.chunk}}});
    EXPECT_EQ(framing_outcome(parquet_file(footer_bytes(spec))), c.outcome) << c.what;
  }
}

TEST(ParquetFraming, RowGroupsSplitIntoPartitionsByTheTarget) {
  const FooterSpec spec = testing::footer_spec(
      flat_schema(1), 1500, {row_group(600, 1), row_group(600, 1), row_group(300, 1)});
  const std::string file = parquet_file(footer_bytes(spec));
  const std::expected<FileLayout, FramingFailure> split = frame_parquet_file(file, 1000);
  ASSERT_TRUE(split.has_value());
  // Partitions are half-open ranges of row groups. With a target of 1,000 the first group stands
  // alone, since 600 + 600 would exceed it, and the other two share a partition of 900 rows.
  EXPECT_EQ(split->partitions, (std::vector<Partition>{{0, 1}, {1, 3}}));
  const std::expected<FileLayout, FramingFailure> whole = frame_parquet_file(file, 0);
  ASSERT_TRUE(whole.has_value());
  // Target 0 means no splitting.
  EXPECT_EQ(whole->partitions, (std::vector<Partition>{{0, 3}}));
  const std::expected<FileLayout, FramingFailure> none =
      frame_parquet_file(parquet_file(footer_bytes(footer_spec(flat_schema(1), 0, {}))), 0);
  ASSERT_TRUE(none.has_value());
  // A file without row groups still gets one partition, an empty one, so the list itself is not
  // empty.
  EXPECT_EQ(none->partitions, (std::vector<Partition>{{0, 0}}));
}

TEST(ParquetFraming, PageIndexAndItsBudgetsAtTheirEdges) {
  // Two row groups of five column chunks, one page each.
  const std::string file = testing::engine_parquet_file(1'500);
  const std::expected<FileLayout, FramingFailure> layout = frame_parquet_file(file, 0);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->columns, 5u);
  EXPECT_EQ(layout->pages.size(), 10u);
  // Without pages the subtraction pages - 1 below would wrap around to a huge unsigned limit.
  ASSERT_FALSE(layout->pages.empty());
  std::uint64_t expanded = 0;
  std::uint64_t chunks = 0;
  for (const PageEntry& page : layout->pages) {
    expanded += page.uncompressed_page_size;
    // Payloads may run up to the footer but not into it, and each header starts before its
    // payload.
    EXPECT_LE(page.payload_end, layout->footer.start);
    EXPECT_LT(page.header_offset, page.payload_start);
    // Counts pages, which equals the number of chunks only because each chunk here has a single
    // page. A file with longer chunks would need a separate count.
    ++chunks;
  }
  const std::uint64_t pages = layout->pages.size();
  // Each budget is tested alone, with the other two at their normal limits: the exact amount
  // passes and one less is refused. One below the total is crossed only once everything is
  // counted, so the reported amount equals the full total.
  EXPECT_EQ(framing_outcome(file, 0, {pages, kColumnChunksLimit, kExpandedBytesLimit}), "framed");
  EXPECT_EQ(framing_outcome(file, 0, {pages - 1, kColumnChunksLimit, kExpandedBytesLimit}),
            "pages " + std::to_string(pages - 1) + " " + std::to_string(pages));
  EXPECT_EQ(framing_outcome(file, 0, {kPagesLimit, chunks, kExpandedBytesLimit}), "framed");
  EXPECT_EQ(framing_outcome(file, 0, {kPagesLimit, chunks - 1, kExpandedBytesLimit}),
            "column_chunks " + std::to_string(chunks - 1) + " " + std::to_string(chunks));
  EXPECT_EQ(framing_outcome(file, 0, {kPagesLimit, kColumnChunksLimit, expanded}), "framed");
  EXPECT_EQ(framing_outcome(file, 0, {kPagesLimit, kColumnChunksLimit, expanded - 1}),
            "expanded_bytes " + std::to_string(expanded - 1) + " " + std::to_string(expanded));
}

TEST(ParquetFraming, SourceByteBudgetComesFirst) {
  // Only the length is read before the budget is checked: no byte of the
  // view is touched.
  static const char kOneByte = 0;
  // The view claims more bytes than exist behind it, so reading past the first would be undefined
  // behavior. This keeps the test from allocating an input of that size.
  const std::string_view huge(&kOneByte, kSourceBytesLimit + 1);
  EXPECT_EQ(framing_outcome(std::string(), 0), "invalid");
  // Called directly because framing_outcome takes a std::string, and building one would copy the
  // claimed bytes.
  const std::expected<FileLayout, FramingFailure> refused = frame_parquet_file(huge, 0);
  // The error may be read only when there is no layout, so this check has to stop the test first.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(std::get<LimitExceeded>(refused.error()),
            (LimitExceeded{"source_bytes", kSourceBytesLimit, kSourceBytesLimit + 1}));
}

}  // namespace
}  // namespace quelt::parquet
