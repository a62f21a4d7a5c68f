/*
 * Checks how key cells become comparable keys and how an index built over them answers. Cells are
 * encoded either as bytes or, when a key column holds one fitting kind, as 64-bit words, and both
 * forms are held to the rows a plain scan by terms finds. The same keys are then indexed from a
 * frame and from decoded column tables, with the frame's index as the reference. The remaining
 * tests cover conflicts of kinds, range bounds read from a row, dates with partial precision, and
 * a stop that ends a large build.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/key_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/dataset/columnar/buffers/column_table_rows.h"
#include "support/column_cells.h"
#include "support/counting_stop_poll.h"

namespace quelt {
namespace {

using testing::CountingStopPoll;
using testing::frame_of_cells;

// Two uppercase hex digits a byte, separated by single spaces, with no space at either end; an
// empty input gives an empty text. The loop variable is unsigned so that a byte such as FF picks
// digits 15 and 15, where a signed char would shift to a negative index.
std::string key_hex_of(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char byte : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

// The encoder appends to the text it is given, so starting from an empty one leaves the bytes of
// this single cell and nothing else.
std::string key_encoded(const CellRef& cell, bool strict) {
  std::string out;
  append_key_scalar(out, cell, strict);
  return key_hex_of(out);
}

// Pins the byte form exactly, since keys built on both sides of a lookup match only when their
// bytes do. Each encoding opens with a byte for its kind, so an int and a text never encode alike.
// A text carries its length in eight bytes before its characters, which keeps neighbouring parts
// of a key from running together: "ab" then "c" differs from "a" then "bc".
TEST(KeyEncoding, Vectors) {
  struct Case {
    const char* name;
    CellRef cell;
    // Strict keeps a float apart from the int of equal value; without it, an integral float in the
    // int's range is written as that int.
    bool strict;
    const char* bytes;
  };
  // Numbers are written high byte first: the date's 07 E8 is 2024, 02 the month and 1D the day 29.
  // The two float limits differ because an int of 64 bits reaches down to -2^63 exactly but up
  // only to 2^63 - 1, so 2^63 has no int to fold into. Strict -0.0 is written with the bits of
  // 0.0, so the two zeros remain one key.
  const Case cases[] = {
      {"missing", Missing{}, false, "00"},
      {"int 1", std::int64_t{1}, false, "02 00 00 00 00 00 00 00 01"},
      {"int -1", std::int64_t{-1}, true, "02 FF FF FF FF FF FF FF FF"},
      {"float 1.0 non-strict reads as int", 1.0, false, "02 00 00 00 00 00 00 00 01"},
      {"float 1.0 strict", 1.0, true, "03 3F F0 00 00 00 00 00 00"},
      {"float -0.0 strict", -0.0, true, "03 00 00 00 00 00 00 00 00"},
      {"float 0.5", 0.5, false, "03 3F E0 00 00 00 00 00 00"},
      {"float 2^63 stays a float", 9223372036854775808.0, false, "03 43 E0 00 00 00 00 00 00"},
      {"float -2^63 reads as int", -9223372036854775808.0, false, "02 80 00 00 00 00 00 00 00"},
      {"text ab", std::string_view("ab"), false, "01 00 00 00 00 00 00 00 02 61 62"},
      {"empty text", std::string_view(""), false, "01 00 00 00 00 00 00 00 00"},
      {"bool", true, false, "04 01"},
      {"date", CalendarDate{2024, 2, 29}, false, "05 07 E8 02 1D"},
      {"date-time", DateTime{CalendarDate{2024, 2, 29}, 13, 5, 9}, false, "06 07 E8 02 1D 0D 05 09"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_encoded(c.cell, c.strict), c.bytes) << c.name;
}

// Covers both ways a build can yield no index: an outer error when a row cannot be read, and an
// inner empty value when the types do not fit.
TEST(KeyIndex, BuildsLookupsAndRefusesMisfits) {
  // By row the keys are (3, "a"), (missing, "a"), (3.0, "a") and (4, "b").
  const Frame frame = frame_of_cells({{std::int64_t{3}, Missing{}, 3.0, std::int64_t{4}},
                                      {std::string("a"), std::string("a"), std::string("a"),
                                       std::string("b")}});
  const FrameView view(&frame, 0, frame.row_count());
  const std::vector<std::uint64_t> columns{0, 1};
  const std::vector<std::uint64_t> rows{0, 1, 2, 3};
  const std::vector<ValueKind> types{ValueKind::Int, ValueKind::Str};
  auto built = build_key_index(view, "LB", columns, types, rows, HashSeed{11});
  ASSERT_TRUE(built.has_value());
  ASSERT_TRUE(built->has_value());
  // This refers into the result above, so that result has to stay in place for as long as the
  // index is used.
  const RelatedIndex& index = **built;
  EXPECT_EQ(index.key_count(), 2u);  // the missing key is left out, 3 and 3.0 share a key

  // Parts are named by column and may come in another order than the key's. The float 3.0 finds
  // the int 3 of row 0 as well as the float of row 2.
  const std::pair<std::uint64_t, CellRef> three[] = {{1, std::string_view("a")}, {0, 3.0}};
  EXPECT_EQ(lookup_index_key(index, three), (std::vector<std::uint64_t>{0, 2}));
  // Row 3 does hold a 4, but a probe that leaves out one of the key's columns finds nothing; there
  // is no lookup by a leading part.
  const std::pair<std::uint64_t, CellRef> partial[] = {{0, std::int64_t{4}}};
  EXPECT_TRUE(lookup_index_key(index, partial).empty());
  // Here the parts go by key order without column numbers: the leading cells as a list, the last
  // one on its own. 4 and "b" together name row 3.
  const OwnedCell four[] = {std::int64_t{4}};
  EXPECT_EQ(lookup_index_cells(index, four, CellRef(std::string_view("b")), false),
            (std::vector<std::uint64_t>{3}));

  // A single text type for two columns, the first of them numeric, is answered with a value
  // holding no index, not with an error.
  const std::vector<ValueKind> wrong{ValueKind::Str};
  auto misfit = build_key_index(view, "LB", columns, wrong, rows, HashSeed{11});
  ASSERT_TRUE(misfit.has_value());
  EXPECT_FALSE(misfit->has_value());
  // Row 9 lies past the four rows. The error names the side, the row and the first key column,
  // which is where the read failed.
  const std::vector<std::uint64_t> beyond{9};
  auto outside = build_key_index(view, "LB", columns, types, beyond, HashSeed{11});
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), ExecutionError(execution_failure::FieldRead{
                                 "LB", OutOfBounds{9, 0}, std::nullopt, 9}));
}

// Holds the index to the scan on a column that mixes missing cells, ints and floats.
TEST(KeyIndex, ScanMatchesLikeTheIndex) {
  std::mt19937_64 random(17);
  std::vector<OwnedCell> keys;
  for (int row = 0; row < 300; ++row) {
    const auto value = static_cast<std::int64_t>(random() % 7);
    // The test for missing comes first, so row 5 is missing although it is odd; of the other rows,
    // odd ones hold floats and even ones ints.
    keys.push_back(row % 5 == 0 ? OwnedCell(Missing{})
                   : row % 2   ? OwnedCell(static_cast<double>(value))
                               : OwnedCell(value));
  }
  const Frame frame = frame_of_cells({keys});
  const FrameView view(&frame, 0, frame.row_count());
  std::vector<std::uint64_t> rows(frame.row_count());
  for (std::uint64_t row = 0; row < rows.size(); ++row) rows[row] = row;
  const std::vector<std::uint64_t> columns{0};
  const std::vector<ValueKind> types{ValueKind::Float};
  auto index = build_key_index(view, "X", columns, types, rows, HashSeed{1});
  ASSERT_TRUE(index.has_value() && index->has_value());
  // Keys run from 0 to 6, so the last probe, 7, has both sides agree on finding nothing.
  for (std::int64_t value = 0; value < 8; ++value) {
    const SelectionTerm term[] = {{0, value}};
    auto scanned = match_rows_by_terms(rows, term, types, std::nullopt, Missing{}, view, "X");
    ASSERT_TRUE(scanned.has_value());
    const std::pair<std::uint64_t, CellRef> bound[] = {{0, value}};
    // Vectors compare in order, so the index has to list a key's rows as the scan meets them, not
    // merely the same set.
    EXPECT_EQ(lookup_index_key(**index, bound), scanned->rows) << value;
  }
}

// Keys of one kind per column are held as words; probes of every kind then
// find what the scan finds, and a column of mixed kinds keeps the byte form.
TEST(KeyIndex, WordFormFindsWhatTheScanFinds) {
  std::mt19937_64 random(23);
  std::vector<OwnedCell> numbers;
  std::vector<OwnedCell> days;
  std::vector<OwnedCell> mixed;
  for (int row = 0; row < 400; ++row) {
    // The cast comes before the subtraction: values run from -4 to 4, where subtracting from the
    // unsigned remainder would wrap around.
    const auto value = static_cast<std::int64_t>(random() % 9) - 4;
    numbers.push_back(row % 7 == 0 ? OwnedCell(Missing{}) : OwnedCell(value));
    days.push_back(row % 11 == 0 ? OwnedCell(Missing{})
                                 : OwnedCell(CalendarDate{2024, static_cast<std::uint8_t>(1 + random() % 2),
                                                          static_cast<std::uint8_t>(1 + random() % 3)}));
    mixed.push_back(row % 2 ? OwnedCell(static_cast<double>(value)) : OwnedCell(value));
  }
  const Frame frame = frame_of_cells({numbers, days, mixed});
  const FrameView view(&frame, 0, frame.row_count());
  std::vector<std::uint64_t> rows(frame.row_count());
  for (std::uint64_t row = 0; row < rows.size(); ++row) rows[row] = row;
  // Besides ints that can be present, this tries 9, which no row holds, a float equal to an int, a
  // fractional float, and a text and a date that no int column can match.
  const std::vector<OwnedCell> number_probes{std::int64_t{-4}, std::int64_t{3}, std::int64_t{9}, 2.0, 2.5,
                                             std::string("2"), CalendarDate{2024, 1, 1}};
  const std::vector<OwnedCell> day_probes{CalendarDate{2024, 1, 1}, CalendarDate{2024, 2, 3},
                                          CalendarDate{2025, 1, 1}, std::int64_t{1}};
  struct Case {
    const char* name;
    std::vector<std::uint64_t> columns;
    // Whether the index is expected in the word form.
    bool words;
  };
  const Case cases[] = {{"int", {0}, true}, {"date", {1}, true}, {"int and date", {0, 1}, true},
                        {"int and float: bytes", {2}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No kind is declared in any of the cases, so the form depends on the cells alone: the same
    // types give words for column 0 and bytes for column 2.
    const std::vector<ValueKind> types(c.columns.size(), ValueKind::Missing);
    auto built = build_key_index(view, "W", c.columns, types, rows, HashSeed{5});
    ASSERT_TRUE(built.has_value() && built->has_value());
    const RelatedIndex& index = **built;
    // An index in the byte form reports no word kinds.
    EXPECT_EQ(index.word_kinds().empty(), !c.words);
    for (const OwnedCell& first : number_probes) {
      for (const OwnedCell& second : day_probes) {
        std::vector<SelectionTerm> terms;
        std::vector<std::pair<std::uint64_t, CellRef>> bound;
        for (const std::uint64_t column : c.columns) {
          // Column 1 is the only one holding dates, so it takes the day probe; the numeric columns
          // take the other. A case of one column simply repeats its probes across the unused list.
          const CellRef value = borrow_cell(column == 1 ? second : first);
          terms.push_back(SelectionTerm{column, value});
          bound.emplace_back(column, value);
        }
        // The scan reports kinds without order as a conflict; the index
        // finds nothing for them.
        auto scanned = match_rows_by_terms(rows, terms, {}, std::nullopt, Missing{}, view, "W");
        const std::vector<std::uint64_t> expected = scanned ? scanned->rows : std::vector<std::uint64_t>{};
        EXPECT_EQ(lookup_index_key(index, bound), expected);
      }
    }
    // The batch lookup takes one word per key, so it applies only to an index in the word form
    // over a single column.
    if (!c.words || c.columns.size() != 1) continue;
    // One batch of single words, some keys skipped (also inside the
    // look-ahead), over answers left from an earlier batch: each answer is
    // the single probe's, none where skipped.
    std::vector<std::int64_t> words;
    std::vector<std::uint8_t> probe;
    for (int at = 0; at < 200; ++at) {
      // The draws reach past what is indexed: ints from -6 to 6 against keys from -4 to 4, and a
      // fourth day of the month against days 1 to 3. Probed words therefore miss as well as hit.
      words.push_back(c.columns[0] == 0 ? static_cast<std::int64_t>(random() % 13) - 6
                                        : date_key_word(CalendarDate{2024, static_cast<std::uint8_t>(1 + random() % 2),
                                                                     static_cast<std::uint8_t>(1 + random() % 4)}));
      // The first twenty are all probed; after them about one in three is skipped.
      probe.push_back(at < 20 || random() % 3 != 0 ? 1 : 0);
    }
    // Each slot starts with an answer, row 7, so a slot the batch leaves untouched shows up as a
    // found key where none is expected.
    std::vector<std::optional<KeyRows>> found(words.size(), KeyRows{7, {}});
    index.find_single_word_rows(words, probe, found);
    for (std::size_t at = 0; at < words.size(); ++at) {
      // The single lookup takes one word per key column, hence a span of length one.
      const std::optional<KeyRows> single =
          probe[at] != 0 ? index.find_word_rows(std::span<const std::int64_t>(&words[at], 1)) : std::nullopt;
      // Has to end the test on a difference, because the lines below read through both answers.
      ASSERT_EQ(found[at].has_value(), single.has_value()) << at;
      if (!single) continue;
      EXPECT_EQ(found[at]->first, single->first) << at;
      EXPECT_TRUE(std::ranges::equal(found[at]->more, single->more)) << at;
    }
  }
}

// An empty word means that no key of that kind can equal the cell, so the caller can skip the
// lookup. An integral float converts only inside the int range, which is why 2^63 has no word, and
// a missing cell has none since missing keys are not indexed.
TEST(KeyIndex, ProbeWords) {
  struct Case {
    const char* name;
    CellRef cell;
    KeyWordKind kind;
    std::optional<std::int64_t> word;
  };
  // A date packs its year above sixteen bits, its month above eight and its day below: 2024, 2 and
  // 29 give 132644864 + 512 + 29 = 132645405.
  const Case cases[] = {
      {"int", std::int64_t{-7}, KeyWordKind::Int, -7},
      {"integral float finds its int", -7.0, KeyWordKind::Int, -7},
      {"fractional float finds nothing", 0.5, KeyWordKind::Int, std::nullopt},
      {"float 2^63 finds nothing", 9223372036854775808.0, KeyWordKind::Int, std::nullopt},
      {"text finds no int", std::string_view("1"), KeyWordKind::Int, std::nullopt},
      {"date finds no int", CalendarDate{2024, 1, 1}, KeyWordKind::Int, std::nullopt},
      {"date", CalendarDate{2024, 2, 29}, KeyWordKind::Date, (std::int64_t{2024} << 16) | (2 << 8) | 29},
      {"date-time finds no date", DateTime{CalendarDate{2024, 2, 29}, 0, 0, 0}, KeyWordKind::Date, std::nullopt},
      {"missing", Missing{}, KeyWordKind::Int, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(probe_key_word(c.cell, c.kind), c.word) << c.name;
}

// A column read once as words gives back every date with the precision it
// was collected to: a column holding a partial date has no words, so its
// readers take the cells, which keep it.
TEST(KeyIndex, ColumnWordsGiveBackDatesWithTheirPrecision) {
  CalendarDate partial{2024, 3, 1};
  partial.precision = CollectedPrecision::Month;
  struct Case {
    const char* name;
    std::vector<OwnedCell> dates;
    bool words;
  };
  // Missing cells do not cost a column its words, as the first case shows; one date known only to
  // the month does, for the whole column.
  const Case cases[] = {
      {"dates read in full", {CalendarDate{2024, 3, 15}, Missing{}, CalendarDate{1999, 12, 31}}, true},
      {"a date imputed from a month", {CalendarDate{2024, 3, 15}, partial, Missing{}}, false},
  };
  for (const Case& c : cases) {
    const Frame frame = frame_of_cells({c.dates});
    const FrameView view(&frame, 0, frame.row_count());
    const std::optional<ViewColumnWords> words = read_view_column_words(view, 0);
    EXPECT_EQ(words.has_value(), c.words) << c.name;
    for (std::uint64_t row = 0; row < c.dates.size(); ++row) {
      // Reads as a caller would: from the words where there are any, otherwise cell by cell.
      const CellRef cell = words ? view_column_word_cell(*words, row) : *read_frame_cell(view, row, 0);
      EXPECT_EQ(cell, borrow_cell(c.dates[row])) << c.name << " row " << row;
      // Precision is compared on its own, so the check does not rest on whether equality of cells
      // takes it into account.
      if (const auto* date = std::get_if<CalendarDate>(&cell)) {
        EXPECT_EQ(date->precision, std::get<CalendarDate>(c.dates[row]).precision) << c.name << " row " << row;
      }
    }
  }
}

// A comparison of kinds that have no order is a failure, kept apart from a comparison that merely
// does not hold.
TEST(KeyIndex, ScanReportsConflictsAndRanges) {
  const Frame frame = frame_of_cells({{std::string("X"), std::string("Y")},
                                      {CalendarDate{2024, 1, 1}, CalendarDate{2024, 1, 1}},
                                      {1.5, 1.5},
                                      {true, false},
                                      {std::int64_t{1}, std::int64_t{1}},
                                      {std::int64_t{5}, Missing{}}});
  const FrameView view(&frame, 0, 2);
  const std::vector<std::uint64_t> rows{0, 1};
  // Listed in column order, while the terms below name columns 0, 2 and 1.
  const std::vector<ValueKind> types{ValueKind::Str, ValueKind::Date, ValueKind::Float};

  // Row 1 fails its first term; the text key against the date column is still
  // compared and conflicts, while an int key against the float column is skipped.
  const SelectionTerm conflict[] = {{0, std::string_view("X")},
                                    {2, std::int64_t{9}},
                                    {1, std::string_view("2024")}};
  // Only row 1 is scanned, and its "Y" already fails the first term, yet the answer is a failure
  // and not an empty match.
  auto failed = match_rows_by_terms(std::span(rows).subspan(1), conflict, types, std::nullopt,
                                    Missing{}, view, "T");
  ASSERT_FALSE(failed.has_value());
  // The conflict gives the key's kind first, then the column's.
  EXPECT_EQ(std::get<match_failure::KeyType>(failed.error()),
            (match_failure::KeyType{ValueKind::Str, ValueKind::Date, 2}));

  const SelectionTerm flags[] = {{3, true}};
  auto by_flag = match_rows_by_terms(rows, flags, {}, std::nullopt, Missing{}, view, "T");
  ASSERT_TRUE(by_flag.has_value());
  EXPECT_EQ(by_flag->rows, (std::vector<std::uint64_t>{0}));
  // The column holds 1 in both rows, but a flag is not read as a number: this is a conflict, not a
  // match.
  const SelectionTerm flag_against_int[] = {{4, true}};
  EXPECT_FALSE(
      match_rows_by_terms(rows, flag_against_int, {}, std::nullopt, Missing{}, view, "T")
          .has_value());

  struct RangeCase {
    const char* name;
    // Bounds are column numbers, lower then upper, whose cells are read at the row under test.
    RangeBounds range;
    CellRef value;
    std::uint64_t row;
    std::optional<RangeAnswer> answer;  // none: a range type conflict
  };
  // Columns 4 and 5 give row 0 the range 1 to 5, so 5 is inside and 0.5 outside. In row 1 the
  // upper bound is missing, which settles the answer as outside before the text "Y" is compared as
  // a lower bound. The last case has no upper bound to settle it, so the text "X" meets the int 1
  // and conflicts.
  const RangeCase cases[] = {
      {"inclusive bounds", {4, 5}, std::int64_t{5}, 0, RangeAnswer::Inside},
      {"below the lower bound", {4, 5}, 0.5, 0, RangeAnswer::Outside},
      {"missing value", {4, 5}, Missing{}, 0, RangeAnswer::Outside},
      {"missing upper bound before a conflicting lower one", {0, 5}, std::int64_t{1}, 1,
       RangeAnswer::Outside},
      {"no bounds", {}, std::int64_t{1}, 0, RangeAnswer::Inside},
      {"conflict", {0, std::nullopt}, std::int64_t{1}, 0, std::nullopt},
  };
  for (const RangeCase& c : cases) {
    auto answer = range_holds_at_row(c.range, c.value, view, "T", c.row);
    if (c.answer) {
      ASSERT_TRUE(answer.has_value()) << c.name;
      EXPECT_EQ(*answer, *c.answer) << c.name;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.name;
      // The kinds are those of the value, the lower bound and the upper bound; the absent upper
      // bound counts as missing.
      EXPECT_EQ(std::get<match_failure::RangeType>(answer.error()),
                (match_failure::RangeType{ValueKind::Int, ValueKind::Str, ValueKind::Missing}));
    }
  }
}

// Building an index over a large side asks the thread's stop poll between
// blocks of rows and ends in the stop, in the word form and the byte form;
// unstopped it indexes every key.
// A decoded table of text, int and date columns from per-column cells.
ColumnTable decoded_key_table(const std::vector<std::vector<OwnedCell>>& columns, std::uint64_t begin,
                              std::uint64_t end) {
  // Takes rows from begin up to but not including end. Each pass adds exactly one entry to each of
  // the three columns, which keeps their lengths equal to the row count given to the table. A cell
  // of another kind than its column's goes in as missing.
  Text texts;
  IntValues ints;
  DateEntries dates;
  for (std::uint64_t row = begin; row < end; ++row) {
    const OwnedCell& text = columns[0][row];
    push_text_cell(texts, std::holds_alternative<std::string>(text) ? std::optional<std::string_view>(std::get<std::string>(text))
                                                                    : std::nullopt);
    const OwnedCell& number = columns[1][row];
    push_wide_cell(ints, std::holds_alternative<std::int64_t>(number) ? std::optional(std::get<std::int64_t>(number))
                                                                      : std::nullopt);
    const OwnedCell& date = columns[2][row];
    dates.push_back(std::holds_alternative<CalendarDate>(date) ? std::optional(std::get<CalendarDate>(date))
                                                               : std::nullopt);
  }
  std::vector<SharedColumn> held = {std::make_shared<const TableColumn>(std::move(texts)),
                                    std::make_shared<const TableColumn>(std::move(ints)),
                                    std::make_shared<const TableColumn>(std::move(dates))};
  // The columns have to stand in the order of these descriptors; value() throws if the table is
  // refused.
  return new_column_table({{"s", ColumnKind::Str}, {"n", ColumnKind::Int}, {"d", ColumnKind::Date}},
                          std::move(held), end - begin)
      .value();
}

// Rows held in two decoded pieces, [0, split) and [split, end), as a source
// read partition by partition answers them.
class TwoPieceRows final : public RowSource {
 public:
  // Both tables need the same columns, since the fields are answered from the first one alone.
  TwoPieceRows(const ColumnTable& first, const ColumnTable& second) : first_(first), second_(second) {}
  std::span<const FieldDescriptor> fields() const override { return first_.fields(); }
  std::uint64_t row_count() const override { return first_.row_count() + second_.row_count(); }
  // Rows of the second piece are shifted to its own numbering: with three rows in the first, row 5
  // is its row 2. A failure there is rebuilt with the row the caller asked for, so row 9 is
  // reported as 9 and not as 6. The first piece needs no such step, as its numbering is the same.
  std::expected<CellRef, OutOfBounds> read_cell(std::uint64_t row, std::uint64_t column) const override {
    if (row < first_.row_count()) return first_.read_cell(row, column);
    auto cell = second_.read_cell(row - first_.row_count(), column);
    if (!cell) return std::unexpected(OutOfBounds{row, column});
    return cell;
  }
  // Gives the piece holding a row with its half-open range in whole-source rows: with pieces of 3
  // and 5 rows, row 4 lies in the second, from 3 to 8. The pointer leads into this object, so it
  // is valid only while the object lives.
  std::optional<PartitionPiece> partition_at(std::uint64_t row) const override {
    if (row < first_.row_count()) return PartitionPiece{&first_, 0, first_.row_count(), 0};
    if (row < row_count()) return PartitionPiece{&second_, first_.row_count(), row_count(), 0};
    return std::nullopt;
  }

 private:
  ColumnTableRows first_;
  ColumnTableRows second_;
};

// Keys read from decoded pieces find the rows the same cells find when read
// one by one: missing parts left out, a key's rows in order across pieces,
// rows of the list not one after another, and a column whose kind does not
// fit its type refusing the index.
TEST(KeyIndex, KeysFromDecodedPiecesFindWhatCellsFind) {
  const OwnedCell none = Missing{};
  const CalendarDate day{2024, 2, 29};
  const CalendarDate next{2024, 3, 1};
  // One list per column. Over all three, rows 0, 1 and 3 share the key ("a", 1, day), which spans
  // the split after row 2. Rows 2, 4 and 6 each miss one part and drop out. Row 5 stays, because
  // an empty text is a key and not a missing one.
  const std::vector<std::vector<OwnedCell>> columns = {
      {std::string("a"), std::string("a"), none, std::string("a"), std::string("b"), std::string(""), std::string("a"),
       std::string("b")},
      {std::int64_t{1}, std::int64_t{1}, std::int64_t{1}, std::int64_t{1}, none, std::int64_t{-2}, std::int64_t{1},
       std::int64_t{-2}},
      {day, day, day, day, next, next, none, next},
  };
  const Frame frame = frame_of_cells(columns);
  const FrameView cells(&frame, 0, frame.row_count());
  const ColumnTable first = decoded_key_table(columns, 0, 3);
  const ColumnTable second = decoded_key_table(columns, 3, 8);
  const ColumnTable whole = decoded_key_table(columns, 0, 8);
  const TwoPieceRows pieced(first, second);
  const ColumnTableRows held(whole);
  struct Case {
    const char* name;
    std::vector<std::uint64_t> columns;
    std::vector<ValueKind> types;
    std::vector<std::uint64_t> rows;
  };
  // The list with gaps still yields two keys of two rows each, 1 and 3, then 4 and 7. The last two
  // cases expect no index from any of the sources.
  const std::vector<Case> cases = {
      {"texts, ints and dates", {0, 1, 2}, {ValueKind::Str, ValueKind::Int, ValueKind::Date}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"ints before texts, untyped", {1, 0}, {}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"rows with gaps", {0, 2}, {ValueKind::Str, ValueKind::Missing}, {1, 3, 4, 7}},
      {"a text typed as an int", {0, 1}, {ValueKind::Int, ValueKind::Int}, {0, 1, 2, 3}},
      {"a date typed as a text", {0, 2}, {ValueKind::Str, ValueKind::Str}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The index built from the frame's cells is the reference; both decoded sources have to agree
    // with it, refusals included.
    auto expected = build_key_index(cells, "VS", c.columns, c.types, c.rows, HashSeed{5});
    ASSERT_TRUE(expected.has_value());
    for (const RowSource* source : {static_cast<const RowSource*>(&pieced), static_cast<const RowSource*>(&held)}) {
      const FrameView view = frame_view::Source{source};
      auto built = build_key_index(view, "VS", c.columns, c.types, c.rows, HashSeed{5});
      ASSERT_TRUE(built.has_value());
      ASSERT_EQ(built->has_value(), expected->has_value());
      // Both sides refused the types, so there is no index to look into.
      if (!expected->has_value()) continue;
      EXPECT_EQ((*built)->key_count(), (*expected)->key_count());
      // Probes every row's key, also of rows outside the list or with a missing part, so the two
      // also have to agree on what is not found. In the case with gaps, row 0 is not listed but
      // its key still finds rows 1 and 3.
      for (std::uint64_t row = 0; row < frame.row_count(); ++row) {
        std::vector<std::pair<std::uint64_t, CellRef>> bound;
        for (const std::uint64_t column : c.columns) bound.emplace_back(column, borrow_cell(columns[column][row]));
        EXPECT_EQ(lookup_index_key(**built, bound), lookup_index_key(**expected, bound)) << row;
      }
    }
  }
}

TEST(KeyIndex, AStopEndsALargeBuild) {
  // Three full blocks between questions, which is where the three questions expected below come
  // from.
  const std::uint64_t rows = 3 * kStopPollRows;
  std::vector<OwnedCell> words;
  std::vector<OwnedCell> texts;
  for (std::uint64_t row = 0; row < rows; ++row) {
    words.push_back(static_cast<std::int64_t>(row));
    texts.push_back(std::to_string(row));
  }
  const Frame frame = frame_of_cells({words, texts});
  const FrameView view(&frame, 0, frame.row_count());
  std::vector<std::uint64_t> all(rows);
  for (std::uint64_t row = 0; row < rows; ++row) all[row] = row;
  // Column 0 holds ints, column 1 the same numbers as texts.
  for (const std::uint64_t column : {0u, 1u}) {
    const std::vector<std::uint64_t> columns{column};
    const std::vector<ValueKind> types{column == 0 ? ValueKind::Int : ValueKind::Str};
    CountingStopPoll never(UINT64_MAX);
    {
      // The inner block ends this scope before the next poll is installed.
      const StopPollScope scope(&never);
      auto built = build_key_index(view, "LB", columns, types, all, HashSeed{3});
      ASSERT_TRUE(built.has_value() && built->has_value()) << column;
      // No value repeats, so a key count equal to the rows shows that none was lost between
      // blocks.
      EXPECT_EQ((*built)->key_count(), rows) << column;
    }
    EXPECT_EQ(never.asked, 3u) << column;
    // Stops at the first question; a count still at one afterwards shows that the build asked
    // nothing more once told to stop.
    CountingStopPoll first(1);
    const StopPollScope scope(&first);
    auto stopped = build_key_index(view, "LB", columns, types, all, HashSeed{3});
    ASSERT_FALSE(stopped.has_value()) << column;
    EXPECT_TRUE(stopped.error().stopped()) << column;
    EXPECT_EQ(first.asked, 1u) << column;
  }
}

}  // namespace
}  // namespace quelt
