/*
 * Checks the storage beneath a column table: presence bits, text offsets and the pushing of cells
 * into typed columns. Presence is kept in 64-bit words that are created only once an entry is
 * missing, so having no words means that everything is present. Columns stay aligned because every
 * push adds an entry, even when the cell is missing or of the wrong kind.
 */
#include "core/column_table/columns.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

#include "core/large_blocks.h"

namespace quelt {
namespace {

Validity validity_of(const std::vector<bool>& presence) {
  Validity validity;
  for (const bool present : presence) push_presence_bit(validity, present);
  return validity;
}

TEST(Validity, WordsAppearWithTheFirstMissingEntry) {
  constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    std::vector<bool> presence;
    std::vector<std::uint64_t> words;
  };
  std::vector<bool> sixty_four_then_missing(64, true);
  sixty_four_then_missing.push_back(false);
  std::vector<bool> all_present(200, true);
  // Makes 66 entries with only the first missing. Entry 0 is the lowest bit of the first word,
  // hence kAll - 1, and entries 64 and 65 fill the two lowest bits of the second word, 0b11.
  std::vector<bool> missing_then_65_present{false};
  missing_then_65_present.resize(66, true);
  const Case cases[] = {
      {"present, present, missing", {true, true, false}, {0b011}},
      {"64 present then one missing", sixty_four_then_missing, {kAll, 0}},
      {"a first missing entry", {false}, {0}},
      {"no missing entry", all_present, {}},
      {"a missing entry then 65 present", missing_then_65_present, {kAll - 1, 0b11}},
  };
  for (const Case& c : cases) {
    const Validity validity = validity_of(c.presence);
    // The length is counted separately from the words, so 200 present entries are known even
    // though no word exists.
    EXPECT_EQ(validity.len(), c.presence.size()) << c.what;
    EXPECT_EQ(std::vector<std::uint64_t>(validity.words().begin(), validity.words().end()), c.words)
        << c.what;
    for (std::size_t i = 0; i < c.presence.size(); ++i) {
      EXPECT_EQ(is_present(validity, i), c.presence[i]) << c.what << " entry " << i;
    }
  }
  // Without words there is no bounds check: any position counts as present, even in an empty
  // validity.
  EXPECT_TRUE(is_present(Validity(), 1'000'000));
}

TEST(Validity, RangesAndPresenceFlags) {
  std::vector<bool> presence(150, true);
  presence[70] = false;
  const Validity validity = validity_of(presence);
  // The end is excluded, so a range up to 70 misses the absent entry 70 and one up to 71 includes
  // it. A reversed range is empty and has nothing absent.
  EXPECT_FALSE(any_absent_in_range(validity, 0, 70));
  EXPECT_TRUE(any_absent_in_range(validity, 0, 71));
  EXPECT_TRUE(any_absent_in_range(validity, 70, 71));
  EXPECT_FALSE(any_absent_in_range(validity, 71, 150));
  EXPECT_FALSE(any_absent_in_range(validity, 80, 10));
  EXPECT_FALSE(any_absent_in_range(validity_of({true, true}), 0, 2));

  std::array<std::uint8_t, 4> flags{};
  // Writes one byte per entry for 68 to 71, so the absent entry 70 is the zero at index 2.
  presence_flags_into(validity, 68, 72, flags);
  EXPECT_EQ(flags, (std::array<std::uint8_t, 4>{1, 1, 0, 1}));
}

TEST(Columns, EmptyTextIsPresentAndMissingTextIsNot) {
  Text text;
  push_text_cell(text, "ab");
  push_text_cell(text, "");
  push_text_cell(text, std::nullopt);
  push_text_cell(text, "\xC3\xA9");
  // Entry i runs from offset i to offset i + 1, counted in bytes, so the last one-character text
  // takes 2. The empty and the missing entry both have zero length; only the validity separates
  // them.
  EXPECT_EQ(text.offsets, (LargeVector<std::uint64_t>{0, 2, 2, 2, 4}));
  EXPECT_EQ(text_cell_at(text, 0), "ab");
  EXPECT_EQ(text_cell_at(text, 1), "");
  EXPECT_EQ(text_cell_at(text, 2), std::nullopt);
  EXPECT_EQ(text_cell_at(text, 3), "\xC3\xA9");
  EXPECT_EQ(text_byte_span(text.offsets, 1, 4), 2u);
}

TEST(Columns, CellsOfAnotherKindAreStoredAsMissing) {
  struct Case {
    ColumnKind kind;
    CellRef own;
  };
  const Case cases[] = {
      {ColumnKind::Str, std::string_view("x")},
      {ColumnKind::Int, std::int64_t{7}},
      {ColumnKind::Float, 2.5},
      {ColumnKind::Date, CalendarDate{2024, 2, 29}},
      {ColumnKind::DateTime, DateTime{{2024, 2, 29}, 1, 2, 3}},
  };
  // No column kind takes a bool, so it is a mismatch everywhere. The date-time column gets all
  // five of these cells, and the other columns skip the one of their own kind and get four.
  const CellRef others[] = {true, std::int64_t{1}, std::string_view("1"), 1.0,
                            CalendarDate{2000, 1, 1}};
  for (const Case& c : cases) {
    TableColumn column(c.kind);
    EXPECT_TRUE(push_table_cell(column, c.own));
    EXPECT_TRUE(push_table_cell(column, Missing{}));
    std::uint64_t pushed = 0;
    std::uint64_t mismatches = 0;
    for (const CellRef& other : others) {
      if (cell_kind(other) == cell_kind(c.own)) continue;
      ++pushed;
      // A false result reports the mismatch, but the entry is still added as missing, which is why
      // the size grows by the full count.
      if (!push_table_cell(column, other)) ++mismatches;
    }
    EXPECT_EQ(mismatches, pushed);
    EXPECT_EQ(column.size(), 2 + pushed);
    EXPECT_EQ(column.kind(), c.kind);
    // Entry 0 holds the one fitting value. All later entries must read as missing, and in number
    // columns their value slots must hold zero.
    for (std::uint64_t entry = 1; entry < column.size(); ++entry) {
      switch (c.kind) {
        case ColumnKind::Str:
          EXPECT_EQ(text_cell_at(column.text(), entry), std::nullopt);
          break;
        case ColumnKind::Int:
          EXPECT_EQ(value_cell_at(column.ints(), entry), std::nullopt);
          EXPECT_EQ(column.ints().values[entry], 0);
          break;
        case ColumnKind::Float:
          EXPECT_EQ(value_cell_at(column.floats(), entry), std::nullopt);
          EXPECT_EQ(column.floats().values[entry], 0.0);
          break;
        case ColumnKind::Date:
          EXPECT_EQ(column.dates()[entry], std::nullopt);
          break;
        case ColumnKind::DateTime:
          EXPECT_EQ(column.datetimes()[entry], std::nullopt);
          break;
      }
    }
  }
}

}  // namespace
}  // namespace quelt
