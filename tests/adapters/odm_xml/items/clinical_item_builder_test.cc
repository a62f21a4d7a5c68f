#include "adapters/odm_xml/items/clinical_item_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/large_blocks.h"
#include "core/odm_source/odm_read_diagnostic.h"

namespace quelt {
namespace {

// A row whose every column holds `text`, except `column`, which holds
// `value` (null when absent).
ClinicalItemTexts item_row(std::string_view text, std::size_t column = 0,
                           std::optional<std::string_view> value = "") {
  ClinicalItemTexts row;
  row.fill(text);
  row[column] = value;
  return row;
}

std::string append_failure(const std::expected<void, OdmReadError>& appended) {
  if (appended) return "ok";
  return odm_read_error_text(appended.error());
}

std::vector<std::uint64_t> batches_of(ClinicalItemTableBuilder builder) {
  auto table = std::move(builder).finish();
  if (!table) return {};
  return table->chunks();
}

TEST(ClinicalItemBuilder, DefaultLimitsAreTheReadersConstants) {
  const ClinicalItemLimits limits;
  EXPECT_EQ(limits.rows, 10'000'000u);
  EXPECT_EQ(limits.batch_rows, 65'536u);
  EXPECT_EQ(limits.column_batch_bytes, 2'147'483'647u);
  EXPECT_EQ(limits.text_bytes, 10'737'418'240u);
}

TEST(ClinicalItemBuilder, EmptyTableHasTheFixedColumnsAndOneEmptyBatch) {
  auto table = ClinicalItemTableBuilder().finish();
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->rows(), 0u);
  EXPECT_EQ(table->chunks(), std::vector<std::uint64_t>{0});
  const std::vector<ColumnField> fixed = fixed_clinical_item_columns();
  ASSERT_EQ(table->names().size(), fixed.size());
  for (std::size_t column = 0; column < fixed.size(); ++column) {
    EXPECT_EQ(table->names()[column], fixed[column].name);
    EXPECT_EQ(table->columns()[column].kind(),
              column + 1 == fixed.size() ? PublicColumn::Kind::Int : PublicColumn::Kind::Str);
  }
}

// 65,536 rows make one full batch and no empty one after it; the next row
// opens a second batch. The default batch size, at its edge.
TEST(ClinicalItemBuilder, BatchesHoldAtMost65536Rows) {
  for (const std::uint64_t rows : {65'536u, 65'537u}) {
    ClinicalItemTableBuilder builder;
    for (std::uint64_t row = 1; row <= rows; ++row) {
      ASSERT_TRUE(builder.append(item_row("x", 1, std::nullopt), static_cast<std::int64_t>(row)));
    }
    const std::vector<std::uint64_t> expected = rows == 65'536u
                                                    ? std::vector<std::uint64_t>{65'536}
                                                    : std::vector<std::uint64_t>{65'536, 1};
    EXPECT_EQ(batches_of(std::move(builder)), expected) << rows;
  }
}

TEST(ClinicalItemBuilder, CellsPresenceAndOrdinals) {
  ClinicalItemTableBuilder builder;
  ASSERT_TRUE(builder.append(item_row("a", 1, std::nullopt), 1));
  ASSERT_TRUE(builder.append(item_row("bc", 1, ""), 2));
  auto table = std::move(builder).finish();
  ASSERT_TRUE(table.has_value());
  const Text& file_oid = table->columns()[1].text();
  EXPECT_EQ(text_cell_at(file_oid, 0), std::nullopt);
  EXPECT_EQ(text_cell_at(file_oid, 1), std::optional<std::string_view>(""));
  EXPECT_EQ(text_cell_at(table->columns()[0].text(), 1), std::optional<std::string_view>("bc"));
  EXPECT_FALSE(table->columns()[0].text().validity.has_words());
  const IntValues& ordinals = table->columns()[29].int64_values();
  EXPECT_EQ(ordinals.values, (LargeVector<std::int64_t>{1, 2}));
}

// Room reserved from the rows so far changes no cell, neither within it nor
// past it, and never lifts the row limit.
TEST(ClinicalItemBuilder, ReservedRoomKeepsCellsAndLimits) {
  ClinicalItemLimits limits;
  limits.rows = 40;
  ClinicalItemTableBuilder builder(limits);
  const auto row_of = [](std::int64_t row) {
    return item_row(row % 3 == 0 ? "long value of a row" : "v", 26,
                    row % 2 == 0 ? std::nullopt : std::optional<std::string_view>("x"));
  };
  for (std::int64_t row = 1; row <= 4; ++row) ASSERT_TRUE(builder.append(row_of(row), row));
  builder.reserve_rows(10);
  builder.reserve_rows(1'000'000);
  for (std::int64_t row = 5; row <= 40; ++row) ASSERT_TRUE(builder.append(row_of(row), row));
  EXPECT_FALSE(builder.append(row_of(41), 41));
  auto table = std::move(builder).finish();
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->rows(), 40u);
  for (std::int64_t row = 1; row <= 40; ++row) {
    const auto entry = static_cast<std::uint64_t>(row - 1);
    EXPECT_EQ(text_cell_at(table->columns()[0].text(), entry),
              std::optional<std::string_view>(row % 3 == 0 ? "long value of a row" : "v"));
    EXPECT_EQ(text_cell_at(table->columns()[26].text(), entry),
              row % 2 == 0 ? std::nullopt : std::optional<std::string_view>("x"));
  }
}

// Presence in runs of every length around a bitmap word, across batch cuts
// and around a refused row: each cell as it was appended.
TEST(ClinicalItemBuilder, PresenceRunsKeepEveryCell) {
  ClinicalItemLimits limits;
  limits.batch_rows = 50;
  limits.column_batch_bytes = 1000;
  ClinicalItemTableBuilder builder(limits);
  std::vector<bool> present;
  for (const std::size_t run : {1u, 1u, 63u, 64u, 65u, 2u, 130u, 1u}) {
    const bool value = present.empty() || !present.back();
    present.insert(present.end(), run, value);
  }
  const std::string too_long(1001, 'x');
  for (std::size_t row = 0; row < present.size(); ++row) {
    if (row == 200) {
      EXPECT_FALSE(builder.append(item_row("v", 5, too_long), 0));
    }
    const auto cell = present[row] ? std::optional<std::string_view>("p") : std::nullopt;
    ASSERT_TRUE(builder.append(item_row("v", 5, cell), static_cast<std::int64_t>(row)));
  }
  auto table = std::move(builder).finish();
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->rows(), present.size());
  for (std::size_t row = 0; row < present.size(); ++row) {
    EXPECT_EQ(text_cell_at(table->columns()[5].text(), row),
              present[row] ? std::optional<std::string_view>("p") : std::nullopt)
        << row;
  }
  EXPECT_FALSE(table->columns()[0].text().validity.has_words());
}

// The row limit: the last admitted row and the first refused one; a refused
// row leaves the builder as it was.
TEST(ClinicalItemBuilder, RowLimitRefusesTheNextRow) {
  ClinicalItemLimits limits;
  limits.rows = 3;
  ClinicalItemTableBuilder builder(limits);
  for (std::int64_t row = 1; row <= 3; ++row) ASSERT_TRUE(builder.append(item_row("v"), row));
  EXPECT_EQ(append_failure(builder.append(item_row("v"), 4)), "ODM items exceed 3 table rows");
  EXPECT_EQ(builder.rows(), 3u);
  EXPECT_EQ(batches_of(std::move(builder)), std::vector<std::uint64_t>{3});
}

// A value of exactly the column limit is admitted; one byte more names the
// column. A batch is cut before the row whose value would carry a column
// past the limit.
TEST(ClinicalItemBuilder, TextColumnCutAndRefusal) {
  ClinicalItemLimits limits;
  limits.column_batch_bytes = 6;
  ClinicalItemTableBuilder builder(limits);
  ASSERT_TRUE(builder.append(item_row("", 26, "abcd"), 1));
  ASSERT_TRUE(builder.append(item_row("", 26, "ab"), 2));
  ASSERT_TRUE(builder.append(item_row("", 26, "a"), 3));
  ASSERT_TRUE(builder.append(item_row("", 26, "abcdef"), 4));
  EXPECT_EQ(append_failure(builder.append(item_row("", 26, "abcdefg"), 5)),
            "ODM column Value exceeds 6 bytes in one table batch");
  ASSERT_TRUE(builder.append(item_row("", 24, "xy"), 5));
  auto table = std::move(builder).finish();
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->chunks(), (std::vector<std::uint64_t>{2, 1, 2}));
  EXPECT_EQ(text_cell_at(table->columns()[26].text(), 3),
            std::optional<std::string_view>("abcdef"));
}

// The table's text budget counts every column of every row; a row that
// would pass it is refused before anything of it is copied.
TEST(ClinicalItemBuilder, TextBudgetOfTheWholeTable) {
  ClinicalItemLimits limits;
  limits.text_bytes = 29 * 2 + 1;
  ClinicalItemTableBuilder builder(limits);
  ASSERT_TRUE(builder.append(item_row("a", 0, "a"), 1));
  ASSERT_TRUE(builder.append(item_row("b", 0, "cc"), 2));
  EXPECT_EQ(append_failure(builder.append(item_row("", 3, "d"), 3)),
            "ODM items exceed 59 bytes of text");
  ASSERT_TRUE(builder.append(item_row(""), 3));
  auto table = std::move(builder).finish();
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->rows(), 3u);
  EXPECT_EQ(table->columns()[3].text().bytes, "ab");
}

// Context set once per run of rows: a batch is cut where a context column
// or a row column would pass the column limit, or at the batch's rows, with
// the context changing and coming back mid-batch; a context column past
// the limit refuses the rows under it. Every cell as if appended row by row.
TEST(ClinicalItemBuilder, ContextRunsAcrossCutsAndChanges) {
  ClinicalItemLimits limits;
  limits.column_batch_bytes = 10;
  limits.batch_rows = 4;
  const auto fill = [&](ClinicalItemTableBuilder& builder) {
  ClinicalItemContext a;
  a[4] = "abc";
  ClinicalItemContext b;
  b[4] = "de";
  b[5] = "";
  ClinicalItemContext too_long = a;
  too_long[7] = "12345678901";
  const auto row = [](std::string_view value) {
    ClinicalItemRow texts;
    texts[0] = "IT";
    texts[2] = value;
    return texts;
  };
  std::int64_t ordinal = 0;
  builder.set_context(a);
  for (const std::string_view value : {"v", "123456789", "v", "v", "v"}) {
    ASSERT_TRUE(builder.append_row(row(value), ++ordinal));
  }
  builder.set_context(b);
  for (int count = 0; count < 3; ++count) ASSERT_TRUE(builder.append_row(row("v"), ++ordinal));
  builder.set_context(too_long);
  EXPECT_EQ(append_failure(builder.append_row(row("v"), 99)),
            "ODM column StudyEventOID exceeds 10 bytes in one table batch");
  builder.set_context(a);
  for (int count = 0; count < 2; ++count) ASSERT_TRUE(builder.append_row(row("v"), ++ordinal));
  };
  ClinicalItemTableBuilder builder(limits);
  fill(builder);
  ClinicalItemTableBuilder kept_as_runs(limits);
  fill(kept_as_runs);
  auto table = std::move(builder).finish();
  ASSERT_TRUE(table.has_value());
  // Value cuts before row 3; SubjectKey before row 6; four rows end the
  // third batch.
  EXPECT_EQ(table->chunks(), (std::vector<std::uint64_t>{2, 3, 4, 1}));
  const std::vector<std::string_view> subjects = {"abc", "abc", "abc", "abc", "abc",
                                                  "de",  "de",  "de",  "abc", "abc"};
  ASSERT_EQ(table->rows(), subjects.size());
  for (std::size_t entry = 0; entry < subjects.size(); ++entry) {
    const bool in_b = subjects[entry] == "de";
    EXPECT_EQ(text_cell_at(table->columns()[4].text(), entry),
              std::optional<std::string_view>(subjects[entry]))
        << entry;
    EXPECT_EQ(text_cell_at(table->columns()[5].text(), entry),
              in_b ? std::optional<std::string_view>("") : std::nullopt)
        << entry;
    EXPECT_EQ(text_cell_at(table->columns()[7].text(), entry), std::nullopt) << entry;
    EXPECT_EQ(text_cell_at(table->columns()[24].text(), entry),
              std::optional<std::string_view>("IT"))
        << entry;
    EXPECT_EQ(text_cell_at(table->columns()[26].text(), entry),
              std::optional<std::string_view>(entry == 1 ? "123456789" : "v"))
        << entry;
  }
  EXPECT_EQ(table->columns()[29].int64_values().values,
            (LargeVector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(table->columns()[4].text().bytes, "abcabcabcabcabcdededeabcabc");
  // The same rows as runs: one a change of value, none for the context
  // that took no row; batches and row columns as the table's.
  auto items = std::move(kept_as_runs).finish_items();
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(items->rows, 10u);
  EXPECT_EQ(items->batches, table->chunks());
  const ClinicalContextRuns& subject = items->context[4];
  EXPECT_EQ(subject.ends, (LargeVector<std::uint64_t>{5, 8, 10}));
  EXPECT_EQ(subject.values.bytes, "abcdeabc");
  const ClinicalContextRuns& blank = items->context[5];
  EXPECT_EQ(blank.ends, (LargeVector<std::uint64_t>{5, 8, 10}));
  EXPECT_EQ(text_cell_at(blank.values, 0), std::nullopt);
  EXPECT_EQ(text_cell_at(blank.values, 1), std::optional<std::string_view>(""));
  EXPECT_EQ(text_cell_at(blank.values, 2), std::nullopt);
  EXPECT_EQ(items->context[7].ends, (LargeVector<std::uint64_t>{8, 10}));
  EXPECT_EQ(items->context[0].ends, (LargeVector<std::uint64_t>{10}));
  EXPECT_EQ(items->row_texts[2].bytes, table->columns()[26].text().bytes);
}

}  // namespace
}  // namespace quelt
