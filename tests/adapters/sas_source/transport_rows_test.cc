// The reader's own decoder of transport observations against ReadStat's row
// loop: every corpus file, crafted edge cases and random observation bytes
// must give the same table (every cell's kind, bits and missingness) or the
// same refusal both ways.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "adapters/sas_source/sas_source.h"
#include "core/source_declaration/source_declaration.h"
#include "support/corpus_outcomes.h"

namespace quelt {
namespace {

SourceDeclaration rows_declaration(std::vector<DeclaredColumn> types = {},
                                   std::string encoding = "iso-8859-1",
                                   bool empty_present = false) {
  SourceDeclaration d;
  d.name = "DATA";
  d.path = "data.xpt";
  d.format = FileFormat::Xpt;
  d.types = std::move(types);
  d.encoding = std::move(encoding);
  d.empty_string_present = empty_present;
  return d;
}

// A cell as text that tells kinds apart and shows a double's bits.
std::string rows_cell_text(const CellRef& cell) {
  if (std::holds_alternative<Missing>(cell)) return "missing";
  if (const auto* text = std::get_if<std::string_view>(&cell)) return "text:" + std::string(*text);
  if (const auto* number = std::get_if<double>(&cell)) {
    return "float:" + std::to_string(std::bit_cast<std::uint64_t>(*number));
  }
  if (const auto* whole = std::get_if<std::int64_t>(&cell)) return "int:" + std::to_string(*whole);
  if (const auto* date = std::get_if<CalendarDate>(&cell)) {
    return "date:" + std::to_string(date->year) + "-" + std::to_string(date->month) + "-" +
           std::to_string(date->day);
  }
  if (const auto* datetime = std::get_if<DateTime>(&cell)) {
    return "datetime:" + std::to_string(datetime->date.year) + "-" +
           std::to_string(datetime->date.month) + "-" + std::to_string(datetime->date.day) + " " +
           std::to_string(datetime->hour) + ":" + std::to_string(datetime->minute) + ":" +
           std::to_string(datetime->second);
  }
  return "other";
}

// Both reads of `bytes` agree; answers the table's row count (or -1 for an
// agreed refusal) for the caller's own checks.
std::int64_t expect_rows_agree(std::string_view bytes, const SourceDeclaration& declaration,
                               const std::string& what) {
  const auto own = read_sas_source(bytes, declaration);
  const auto library = read_sas_source_with_library_rows(bytes, declaration);
  EXPECT_EQ(own.has_value(), library.has_value()) << what;
  if (!own || !library) {
    if (!own && !library) {
      EXPECT_TRUE(own.error() == library.error()) << what;
    }
    return -1;
  }
  EXPECT_EQ(own->rows(), library->rows()) << what;
  EXPECT_EQ(own->fields(), library->fields()) << what;
  if (own->rows() != library->rows() || own->fields() != library->fields()) return -1;
  int differences = 0;
  for (std::uint64_t row = 0; row < own->rows() && differences < 5; ++row) {
    for (std::uint64_t column = 0; column < own->fields().size(); ++column) {
      const std::string mine = rows_cell_text(read_table_cell(*own, row, column).value());
      const std::string theirs = rows_cell_text(read_table_cell(*library, row, column).value());
      if (mine != theirs) {
        ++differences;
        ADD_FAILURE() << what << ": row " << row << " column " << column << ": " << mine
                      << " against " << theirs;
      }
    }
  }
  return static_cast<std::int64_t>(own->rows());
}

// Every numeric variable of a read table declared as `type`.
std::vector<DeclaredColumn> numerics_declared(std::string_view bytes, ColumnType type) {
  std::vector<DeclaredColumn> types;
  const auto table = read_sas_source_with_library_rows(bytes, rows_declaration());
  if (!table) return types;
  for (const ColumnField& field : table->fields()) {
    if (field.kind != ColumnKind::Str) types.push_back({field.name, type});
  }
  return types;
}

TEST(TransportRowsTest, EveryCorpusFileDecodesAsTheLibraryDecodesIt) {
  const std::filesystem::path testdata = QUELT_TESTDATA;
  if (!std::filesystem::is_directory(testdata)) GTEST_SKIP() << "no shared test data";
  int files_read = 0;
  for (const char* folder : {"xpt", "cdisc-sdtm-msg-sample"}) {
    const std::filesystem::path root = testdata / folder;
    for (const auto& file : testing::corpus_files(root, {".xpt", ".xpt5", ".xpt8"})) {
      std::ifstream in(root / file, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>()};
      const std::string what = file.string();
      if (expect_rows_agree(bytes, rows_declaration(), what) >= 0) ++files_read;
      for (const ColumnType type : {ColumnType::Int, ColumnType::Date, ColumnType::DateTime}) {
        expect_rows_agree(bytes, rows_declaration(numerics_declared(bytes, type)), what);
      }
      expect_rows_agree(bytes, rows_declaration({}, "utf-8", true), what + " (utf-8)");
    }
  }
  EXPECT_GT(files_read, 20);
}

struct CraftedVariable {
  std::string name;
  bool is_string = false;
  std::uint16_t length = 8;
};

std::string crafted_record(std::string text) {
  text.resize(80, ' ');
  return text;
}

std::string crafted_header(const char* name) {
  return crafted_record(std::string("HEADER RECORD*******") + name +
                        std::string(8 - std::char_traits<char>::length(name), ' ') +
                        "HEADER RECORD!!!!!!!000000000000000000000000000000");
}

void put_big_endian(std::string& bytes, std::size_t at, int width, std::uint64_t value) {
  for (int i = width - 1; i >= 0; --i, value >>= 8) bytes[at + i] = static_cast<char>(value & 0xFF);
}

// A version 5 transport file of one member with `variables` laid out one
// after another and `observations` as the observation bytes, padded with
// spaces to whole records.
std::string crafted_transport(const std::vector<CraftedVariable>& variables,
                              std::string observations) {
  const std::string date = "01JAN24:00:00:00";
  std::string file = crafted_header("LIBRARY");
  file += crafted_record("SAS     SAS     SASLIB  9.4     X64_10PR                        " + date);
  file += crafted_record(date);
  std::string member = crafted_header("MEMBER");
  member.replace(48, 30, "000000000000000001600000000140");
  file += member;
  file += crafted_header("DSCRPTR");
  file += crafted_record("SAS     DATA    SASDATA 9.4     X64_10PR                        " + date);
  file += crafted_record(date);
  std::string namestr = crafted_header("NAMESTR");
  const std::string count = std::to_string(variables.size());
  namestr.replace(58 - count.size(), count.size(), count);
  file += namestr;
  std::string entries;
  std::uint64_t position = 0;
  for (std::size_t i = 0; i < variables.size(); ++i) {
    std::string entry(140, '\0');
    put_big_endian(entry, 0, 2, variables[i].is_string ? 2 : 1);
    put_big_endian(entry, 4, 2, variables[i].length);
    put_big_endian(entry, 6, 2, i + 1);
    std::string name = variables[i].name;
    name.resize(8, ' ');
    entry.replace(8, 8, name);
    entry.replace(16, 40, std::string(40, ' '));
    entry.replace(56, 8, std::string(8, ' '));
    entry.replace(72, 8, std::string(8, ' '));
    put_big_endian(entry, 84, 4, position);
    position += variables[i].length;
    entries += entry;
  }
  entries.resize((entries.size() + 79) / 80 * 80, ' ');
  file += entries;
  file += crafted_header("OBS");
  observations.resize((observations.size() + 79) / 80 * 80, ' ');
  return file + observations;
}

std::string ibm(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(TransportRowsTest, CraftedFilesDecodeAsTheLibraryDecodesThem) {
  const std::string two = ibm({0x41, 0x20, 0, 0, 0, 0, 0, 0});
  const std::string missing = ibm({'.', 0, 0, 0, 0, 0, 0, 0});
  const std::string tagged = ibm({'A', 0, 0, 0, 0, 0, 0, 0});
  const std::string underscore = ibm({'_', 0, 0, 0, 0, 0, 0, 0});
  struct CraftedCase {
    const char* what;
    std::vector<CraftedVariable> variables;
    std::string observations;
    std::int64_t rows;
    std::vector<DeclaredColumn> types = {};
  };
  const std::vector<CraftedCase> cases = {
      // 3 rows of 30 bytes fill 90 of 160: the 70 bytes of padding hold two
      // whole blank rows, which are no observations.
      {"padding past the last row", {{"T", true, 22}, {"X", false, 8}},
       "first                 " + two + "second                " + two +
           "third                 " + two,
       3},
      // A blank row followed by another is an observation.
      {"blank row inside", {{"T", true, 30}},
       std::string(30, 'a') + std::string(30, ' ') + std::string(30, 'b'), 3},
      {"rows split across records", {{"T", true, 50}, {"X", false, 8}, {"U", true, 9}},
       std::string(50, 'x') + two + "123456789" + std::string(50, 'y') + missing + "987654321",
       2},
      {"short numerics",
       {{"A", false, 3}, {"B", false, 5}, {"C", false, 7}},
       ibm({0x41, 0x20, 0}) + ibm({0xC2, 0x12, 0x34, 0x56, 0x78}) +
           ibm({0x40, 0x80, 0, 0, 0, 0, 1}) + ibm({'.', 0, 0}) + ibm({'Z', 0, 0, 0, 0}) +
           ibm({0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       2},
      {"numerics of no admitted width", {{"A", false, 2}, {"B", false, 9}},
       ibm({0x41, 0x10}) + ibm({0x41, 0x10, 0, 0, 0, 0, 0, 0, 0}), 1},
      {"all missing", {{"X", false, 8}, {"Y", false, 8}, {"T", true, 8}},
       missing + tagged + std::string(8, ' ') + underscore + missing + std::string(8, ' '), 2},
      {"special words",
       {{"X", false, 8}},
       ibm({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) +
           ibm({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) +
           ibm({0x80, 0, 0, 0, 0, 0, 0, 0}) + ibm({0x41, 0, 0, 0, 0, 0, 0, 0}) +
           ibm({0x41, 0, 0, 0, 0, 0, 0, 1}) + ibm({0x00, 0x10, 0, 0, 0, 0, 0, 0}) +
           ibm({0x41, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       7},
      {"texts with NUL bytes and trailing spaces", {{"T", true, 6}},
       std::string("ab \0  ", 6) + std::string("a\0b   ", 6) + std::string("\0\0\0\0\0\0", 6) +
           std::string("  x   ", 6),
       4},
      {"declared integers", {{"X", false, 8}}, two + missing, 2, {{"X", ColumnType::Int}}},
      {"declared integer that is not whole", {{"X", false, 8}},
       two + ibm({0x41, 0x18, 0, 0, 0, 0, 0, 0}), -1, {{"X", ColumnType::Int}}},
      {"declared integer of more than 53 bits", {{"X", false, 8}},
       ibm({0x41, 0x20, 0, 0, 0, 0, 0, 1}), -1, {{"X", ColumnType::Int}}},
      {"no observations", {{"X", false, 8}}, "", 0},
  };
  for (const CraftedCase& c : cases) {
    const std::string file = crafted_transport(c.variables, c.observations);
    EXPECT_EQ(expect_rows_agree(file, rows_declaration(c.types), c.what), c.rows) << c.what;
  }
  // The decoded values themselves, beyond the agreement.
  const std::string shorts =
      crafted_transport({{"A", false, 3}, {"T", true, 4}}, ibm({0x41, 0x20, 0}) + "ab  ");
  const auto table = read_sas_source(shorts, rows_declaration());
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(read_table_cell(*table, 0, 0).value(), CellRef{2.0});
  EXPECT_EQ(read_table_cell(*table, 0, 1).value(), CellRef{std::string_view("ab")});
}

// Random observation bytes, drawn to hit the missing values, spaces, zeros,
// NUL and non-ASCII text bytes and whole blank rows often.
TEST(TransportRowsTest, RandomObservationsDecodeAsTheLibraryDecodesThem) {
  std::mt19937_64 random(20261217);
  const std::vector<std::uint16_t> numeric_widths = {2, 3, 4, 5, 7, 8, 8, 8, 9};
  const std::vector<std::uint16_t> text_widths = {1, 3, 8, 13, 21};
  const std::string alphabet = std::string("  ._AZ09az\x80\xE9\xFF\0", 14);
  for (int round = 0; round < 600; ++round) {
    std::vector<CraftedVariable> variables;
    const int count = 1 + static_cast<int>(random() % 5);
    std::uint64_t row_length = 0;
    for (int v = 0; v < count; ++v) {
      const bool is_string = random() % 2 == 0;
      const auto& widths = is_string ? text_widths : numeric_widths;
      const std::uint16_t width = widths[random() % widths.size()];
      variables.push_back({"V" + std::to_string(v), is_string, width});
      row_length += width;
    }
    std::string observations;
    const int rows = static_cast<int>(random() % 8);
    for (int row = 0; row < rows; ++row) {
      const int style = static_cast<int>(random() % 6);
      for (std::uint64_t b = 0; b < row_length; ++b) {
        switch (style) {
          case 0:
            observations += ' ';
            break;
          case 1:
            observations += static_cast<char>(random() & 0xFF);
            break;
          default:
            observations += random() % 3 == 0 ? alphabet[random() % alphabet.size()] : '\0';
            break;
        }
      }
    }
    std::vector<DeclaredColumn> types;
    const ColumnType declared[] = {ColumnType::Float, ColumnType::Int, ColumnType::Date,
                                   ColumnType::DateTime};
    for (const CraftedVariable& variable : variables) {
      const ColumnType type = declared[random() % 4];
      if (!variable.is_string && type != ColumnType::Float) types.push_back({variable.name, type});
    }
    const std::string encoding = random() % 4 == 0 ? "utf-8" : "windows-1252";
    std::string file = crafted_transport(variables, observations);
    // Now and then a header byte changed too: a file the layout no longer
    // describes must still read the same both ways.
    if (random() % 3 == 0) {
      const std::size_t headers = file.find("HEADER RECORD*******OBS");
      file[random() % headers] = static_cast<char>(random() & 0xFF);
    }
    expect_rows_agree(file, rows_declaration(types, encoding, random() % 2 == 0),
                      "round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace quelt
