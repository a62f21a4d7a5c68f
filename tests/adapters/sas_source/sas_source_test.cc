#include "adapters/sas_source/sas_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/source_declaration/source_declaration.h"
#include "support/sas_file_writer.h"

namespace quelt {
namespace {

using testing::SasFileColumn;
using testing::SasFileKind;
using testing::SasFileValue;
using testing::write_sas_file;

SourceDeclaration sas_declaration(FileFormat format, std::vector<DeclaredColumn> types = {},
                                  std::optional<std::string> encoding = "utf-8",
                                  bool empty_present = false) {
  SourceDeclaration d;
  d.name = "DM";
  d.path = "dm.xpt";
  d.format = format;
  d.types = std::move(types);
  d.encoding = std::move(encoding);
  d.empty_string_present = empty_present;
  return d;
}

std::string outcome(const std::expected<ColumnTable, SasReadError>& table) {
  if (table) return "ok";
  const SasReadError& error = table.error();
  if (const auto* invalid = std::get_if<sas_read_error::Invalid>(&error)) return invalid->cause;
  if (std::holds_alternative<declared_types_error::FieldParse>(error)) return "field_parse";
  if (std::holds_alternative<declared_types_error::UnknownField>(error)) return "unknown_field";
  if (const auto* limit = std::get_if<LimitExceeded>(&error)) {
    return limit->resource + ":" + std::to_string(limit->actual.value_or(0));
  }
  return "internal";
}

const std::vector<SasFileColumn> kTwoColumns = {{"AGE", false, 8}, {"SEX", true, 4}};

TEST(SasSourceTest, ChecksTheTransportFramingFirst) {
  const std::string good = write_sas_file(SasFileKind::Xport5, kTwoColumns, {{30.0, "F"}});
  const FileFormat xpt = FileFormat::Xpt;
  EXPECT_EQ(outcome(read_sas_source(good, sas_declaration(xpt))), "ok");
  EXPECT_EQ(outcome(read_sas_source(good.substr(0, 639), sas_declaration(xpt))), "framing");
  EXPECT_EQ(outcome(read_sas_source(good + "X", sas_declaration(xpt))), "framing");
  EXPECT_EQ(outcome(read_sas_source(std::string(720, ' '), sas_declaration(xpt))), "members");
  EXPECT_EQ(outcome(read_sas_source(good + good.substr(240), sas_declaration(xpt))), "members");
  // The encoding is checked before anything else is looked at.
  EXPECT_EQ(outcome(read_sas_source("", sas_declaration(xpt, {}, std::nullopt))), "encoding");
  EXPECT_EQ(outcome(read_sas_source(good, sas_declaration(xpt, {}, "latin1"))), "encoding");
  EXPECT_EQ(outcome(read_sas_source("junk", sas_declaration(FileFormat::Sas7bdat))), "malformed");
}

struct ValueCase {
  const char* what;
  SasFileValue value;
  ColumnType type;
  std::string expected;  // "ok" with `cell`, or the refusal
  OwnedCell cell = Missing{};
};

TEST(SasSourceTest, TypesNumbersByTheDeclaredType) {
  const std::vector<ValueCase> cases = {
      {"float by default", 2.5, ColumnType::Float, "ok", 2.5},
      {"date 0", 0.0, ColumnType::Date, "ok", CalendarDate{1960, 1, 1}},
      {"datetime 86,399", 86399.0, ColumnType::DateTime, "ok",
       DateTime{CalendarDate{1960, 1, 1}, 23, 59, 59}},
      {"datetime 0.5", 0.5, ColumnType::DateTime, "field_parse"},
      {"int 1.5", 1.5, ColumnType::Int, "field_parse"},
      {"int 42", 42.0, ColumnType::Int, "ok", std::int64_t{42}},
      {"missing", std::monostate{}, ColumnType::Int, "ok", Missing{}},
      {"date beyond the calendar", 1e12, ColumnType::Date, "field_parse"},
  };
  for (const SasFileKind kind : {SasFileKind::Xport5, SasFileKind::Sas7bdat}) {
    for (const ValueCase& c : cases) {
      const std::string file = write_sas_file(kind, {{"X", false, 8}}, {{c.value}});
      const FileFormat format =
          kind == SasFileKind::Sas7bdat ? FileFormat::Sas7bdat : FileFormat::Xpt;
      std::vector<DeclaredColumn> types;
      if (c.type != ColumnType::Float) types.push_back({"X", c.type});
      const auto table = read_sas_source(file, sas_declaration(format, types));
      ASSERT_EQ(outcome(table), c.expected) << c.what;
      if (table) {
        EXPECT_EQ(own_cell(read_table_cell(*table, 0, 0).value()), c.cell) << c.what;
      }
    }
  }
}

TEST(SasSourceTest, RefusesVariablesThatDoNotFitTheirDeclaredTypes) {
  const std::string file = write_sas_file(SasFileKind::Xport8, kTwoColumns, {{30.0, "F"}});
  const FileFormat xpt = FileFormat::Xpt;
  EXPECT_EQ(outcome(read_sas_source(file, sas_declaration(xpt, {{"AGE", ColumnType::Str}}))),
            "field_type");
  EXPECT_EQ(outcome(read_sas_source(file, sas_declaration(xpt, {{"SEX", ColumnType::Int}}))),
            "field_type");
  EXPECT_EQ(outcome(read_sas_source(file, sas_declaration(xpt, {{"RACE", ColumnType::Int}}))),
            "unknown_field");
}

TEST(SasSourceTest, DecodesTextsFromTheDeclaredEncoding) {
  const std::string file = write_sas_file(SasFileKind::Sas7bdat, {{"T", true, 8}},
                                          {{std::string("\x80")}, {std::string("")}});
  const FileFormat format = FileFormat::Sas7bdat;
  const auto table = read_sas_source(file, sas_declaration(format, {}, "windows-1252"));
  ASSERT_EQ(outcome(table), "ok");
  EXPECT_EQ(read_table_cell(*table, 0, 0).value(), CellRef{std::string_view("\u20AC")});
  EXPECT_EQ(read_table_cell(*table, 1, 0).value(), CellRef{Missing{}});
  const auto present = read_sas_source(file, sas_declaration(format, {}, "iso-8859-1", true));
  ASSERT_EQ(outcome(present), "ok");
  EXPECT_EQ(read_table_cell(*present, 0, 0).value(), CellRef{std::string_view("\u0080")});
  EXPECT_EQ(read_table_cell(*present, 1, 0).value(), CellRef{std::string_view("")});
  EXPECT_EQ(outcome(read_sas_source(file, sas_declaration(format, {}, "utf-8"))), "encoding");
  EXPECT_EQ(outcome(read_sas_source(file, sas_declaration(format, {}, "ascii"))), "encoding");
  const std::string undefined =
      write_sas_file(SasFileKind::Sas7bdat, {{"T", true, 8}}, {{std::string("\x81")}});
  EXPECT_EQ(outcome(read_sas_source(undefined, sas_declaration(format, {}, "windows-1252"))),
            "encoding");
}

TEST(SasSourceTest, TransportValuesBeyond53BitsAreOnlyFloats) {
  std::string file = write_sas_file(SasFileKind::Xport5, {{"X", false, 8}}, {{2.0}});
  // 2.0 is 41 20 00 00 00 00 00 00; a set lowest bit makes the fraction
  // 2^53 + 1, which no double holds.
  const std::size_t at = file.find(std::string("\x41\x20\0\0\0\0\0\0", 8));
  ASSERT_NE(at, std::string::npos);
  file[at + 7] = '\x01';
  const FileFormat xpt = FileFormat::Xpt;
  EXPECT_EQ(outcome(read_sas_source(file, sas_declaration(xpt))), "ok");
  EXPECT_EQ(outcome(read_sas_source(file, sas_declaration(xpt, {{"X", ColumnType::Int}}))),
            "field_parse");
}

std::uint64_t read_le(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}
void write_le(std::string& bytes, std::size_t at, int width, std::uint64_t value) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The first page of a 64-bit little-endian file that ReadStat wrote, which
// holds the metadata, and the offset of its row-size subheader.
struct SasMetaPage {
  std::size_t header = 0;
  std::size_t page_size = 0;
  std::size_t row_size = 0;
};

SasMetaPage sas_meta_page(const std::string& file) {
  EXPECT_EQ(file[32], '\x33');
  EXPECT_EQ(file[37], '\x01');
  const std::size_t align = file[35] == '\x33' ? 4 : 0;
  SasMetaPage meta{read_le(file, 196 + align, 4), read_le(file, 200 + align, 4), 0};
  const std::size_t pointers = read_le(file, meta.header + 36, 2);
  for (std::size_t k = 0; k < pointers; ++k) {
    const std::size_t offset = read_le(file, meta.header + 40 + k * 24, 8);
    if (read_le(file, meta.header + offset, 4) == 0xF7F7F7F7) meta.row_size = meta.header + offset;
  }
  EXPECT_NE(meta.row_size, 0u);
  return meta;
}

// Marks `rows` of the one data page of a file that ReadStat wrote as
// deleted in place, and declares `declared` deletions.
void mark_deleted(std::string& file, const std::vector<int>& rows, std::uint64_t declared) {
  const SasMetaPage meta = sas_meta_page(file);
  write_le(file, meta.row_size + 56, 8, declared);
  const std::size_t row_length = read_le(file, meta.row_size + 40, 8);
  const std::size_t page = meta.header + meta.page_size;
  ASSERT_EQ(read_le(file, page + 32, 2), 0x100u);
  const std::size_t count = read_le(file, page + 34, 2);
  write_le(file, page + 32, 2, 0x180);
  write_le(file, page + 24, 8, 0);  // no gap before the bitmap
  const std::size_t bitmap = page + 40 + count * row_length;
  for (const int row : rows) file[bitmap + row / 8] |= static_cast<char>(0x80 >> (row % 8));
}

// Makes the metadata page of a file that ReadStat wrote a mixed page, whose
// rows follow its subheader pointers, declaring `mix` rows there and
// `total` records in the file, `deleted` of them deleted.
void declare_mixed_rows(std::string& file, std::uint64_t total, std::uint64_t deleted,
                        std::uint64_t mix) {
  const SasMetaPage meta = sas_meta_page(file);
  write_le(file, meta.header + 32, 2, 0x200);
  write_le(file, meta.row_size + 48, 8, total);
  write_le(file, meta.row_size + 56, 8, deleted);
  write_le(file, meta.row_size + 120, 8, mix);
}

TEST(SasSourceTest, PassesOverRecordsDeletedInPlace) {
  std::vector<std::vector<SasFileValue>> rows;
  for (int i = 1; i <= 5; ++i) rows.push_back({double(i)});
  const std::string file = write_sas_file(SasFileKind::Sas7bdat, {{"X", false, 8}}, rows);
  const FileFormat format = FileFormat::Sas7bdat;

  std::string two = file;
  mark_deleted(two, {1, 3}, 2);
  const auto table = read_sas_source(two, sas_declaration(format));
  ASSERT_EQ(outcome(table), "ok");
  ASSERT_EQ(table->rows(), 3u);
  for (std::uint64_t row = 0; row < 3; ++row) {
    EXPECT_EQ(read_table_cell(*table, row, 0).value(), CellRef{double(2 * row + 1)});
  }
  std::string fewer_marked = file;
  mark_deleted(fewer_marked, {1}, 2);
  EXPECT_EQ(outcome(read_sas_source(fewer_marked, sas_declaration(format))), "deleted_records");
  std::string more_marked = file;
  mark_deleted(more_marked, {0, 1, 2}, 2);
  EXPECT_EQ(outcome(read_sas_source(more_marked, sas_declaration(format))), "deleted_records");
  std::string beyond_total = file;
  mark_deleted(beyond_total, {}, 6);
  EXPECT_EQ(outcome(read_sas_source(beyond_total, sas_declaration(format))), "deleted_records");
}

// Row counts read from the file bind no work nor memory beyond what the
// pages' bytes hold: such a file is refused at once, whatever it declares.
TEST(SasSourceTest, DeclaredRowCountsDoNotOutrunTheBytesPresent) {
  const std::string file =
      write_sas_file(SasFileKind::Sas7bdat, {{"X", false, 8}}, {{1.0}, {2.0}, {3.0}});
  constexpr std::uint64_t kTwo40 = std::uint64_t{1} << 40;
  struct RowCountCase {
    const char* what;
    std::uint64_t total;
    std::uint64_t deleted;
    std::uint64_t mix;
    std::string expected;
  };
  const std::vector<RowCountCase> cases = {
      {"live rows beyond the row budget", 707'000'000, 0, 707'000'000, "table_rows:707000000"},
      {"records nearly all deleted, beyond what the pages hold", kTwo40, kTwo40 - 3, kTwo40,
       "deleted_records"},
  };
  for (const RowCountCase& c : cases) {
    std::string declared = file;
    declare_mixed_rows(declared, c.total, c.deleted, c.mix);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(read_sas_source(declared, sas_declaration(FileFormat::Sas7bdat))), c.expected)
        << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.what;
  }

  // The fuzzer's input, as its corpus replays it: a flag byte (0: a
  // SAS7BDAT file in UTF-8 without declared types), then the file.
  const std::filesystem::path regression = std::filesystem::path(QUELT_FIXTURES) / ".." / ".." /
                                           "fuzz" / "corpus" / "sas_source" / "regressions" /
                                           "mix_page_declares_707m_rows";
  std::ifstream in(regression, std::ios::binary);
  ASSERT_TRUE(in.good()) << regression;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(bytes[0], '\0');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(read_sas_source(std::string_view(bytes).substr(1),
                                    sas_declaration(FileFormat::Sas7bdat))),
            "table_rows:707000000");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(SasSourceTest, RefusesMoreThan1024Variables) {
  std::vector<SasFileColumn> columns;
  std::vector<SasFileValue> row;
  for (int i = 0; i < 1025; ++i) {
    columns.push_back({fmt::format("V{}", i), false, 8});
    row.push_back(1.0);
  }
  const std::string file = write_sas_file(SasFileKind::Xport8, columns, {row});
  EXPECT_EQ(outcome(read_sas_source(file, sas_declaration(FileFormat::Xpt))), "columns:1025");
}

}  // namespace
}  // namespace quelt
