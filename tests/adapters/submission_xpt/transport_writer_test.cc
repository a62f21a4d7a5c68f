/*
 * Pins the transport writer down to its bytes, from the number conversion and day count to whole
 * files and their refusals. Most tests build a ComposedDataset with the helpers below, turn it
 * into a TransportMember under a section model, and pair it with a ColumnTable whose columns stand
 * in the same order. The pair then goes through the writer into a memory sink, or through the
 * checks on file size and last row. Offsets in the assertions follow from 80-byte records and
 * 140-byte NAMESTR entries. The last test has haven read a written file, as a reader independent
 * of the engine.
 */
#include "adapters/submission_xpt/transport_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapters/submission_output/byte_sink.h"
#include "adapters/submission_xpt/ibm_double.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/submission_composition/composed_define.h"
#include "support/composed_columns.h"
#include "support/submission_peers.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::column_table_of;

// The most significant byte comes first, which is the order the bytes have in the file, so
// expected values read like a dump. The shift must be a signed int: after the last byte it becomes
// -8 and ends the loop.
std::string hex_bytes(std::uint64_t bits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) {
    if (!out.empty()) out += ' ';
    out += kDigits[(bits >> (shift + 4)) & 0xf];
    out += kDigits[(bits >> shift) & 0xf];
  }
  return out;
}

// An IBM double has a sign bit, a 7-bit power of 16 with bias 64, and a 56-bit fraction. 3653 is
// 0xE45, or 0.E45 times 16^3, hence 64 + 3 = 0x43 followed by E4 50. A normalized fraction has at
// most three leading zero bits, which leaves at least 53 bits, so a double in range needs no
// rounding.
TEST(IbmDouble, ConvertsExactlyAndRefusesWhatItCannotHold) {
  struct Case {
    const char* what;
    double value;
    std::optional<std::string> bytes;
  };
  // This is 2^-1022, so half of it is a subnormal double, far below the 2^-260 that the IBM
  // exponent still reaches.
  const double smallest_normal = std::bit_cast<double>(std::uint64_t{0x0010000000000000});
  // The table brackets both limits: 2^-260 and the double just below 2^252 are converted, while
  // 2^-261 and 2^252 give no value. Minus zero loses its sign, because eight zero bytes are the
  // expected form of both zeros.
  const Case cases[] = {
      {"one", 1.0, "41 10 00 00 00 00 00 00"},
      {"minus one", -1.0, "C1 10 00 00 00 00 00 00"},
      {"a half", 0.5, "40 80 00 00 00 00 00 00"},
      {"minus zero", -0.0, "00 00 00 00 00 00 00 00"},
      {"zero", 0.0, "00 00 00 00 00 00 00 00"},
      {"2^-260, exponent 0", std::ldexp(1.0, -260), "00 10 00 00 00 00 00 00"},
      {"below 2^252", std::nextafter(std::ldexp(1.0, 252), 0.0), "7F FF FF FF FF FF FF F8"},
      {"3653", 3653.0, "43 E4 50 00 00 00 00 00"},
      {"the 53 bits of 0.1", 0.1, "40 19 99 99 99 99 99 9A"},
      {"2^-261", std::ldexp(1.0, -261), std::nullopt},
      {"2^252", std::ldexp(1.0, 252), std::nullopt},
      {"NaN", std::nan(""), std::nullopt},
      {"infinity", INFINITY, std::nullopt},
      {"minus infinity", -INFINITY, std::nullopt},
      {"a subnormal", smallest_normal / 2, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto bits = ibm_double_bits(c.value);
    // A case without bytes expects a refusal and must leave the loop body here, before the
    // optional values are dereferenced.
    if (!c.bytes) {
      EXPECT_FALSE(bits.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(bits.has_value()) << c.what;
    EXPECT_EQ(hex_bytes(*bits), *c.bytes) << c.what;
  }
}

TEST(DaysFromCivil, CountsFromTheUnixEpoch) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // The SAS epoch is 3653 days before the Unix one: ten years of 365 days plus the leap days of
  // 1960, 1964 and 1968. Adding 3653 to a day count gives the SAS date number.
  EXPECT_EQ(days_from_civil(1960, 1, 1), -3653);
  // 1 March 2000 lies just after a leap day in a century year, where a rule that drops every
  // hundredth year would be one day off.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1, 1, 1), -719162);
  EXPECT_EQ(days_from_civil(9999, 12, 31), 2932896);
  // The Gregorian calendar is carried back without a gap, so dates before October 1582 are counted
  // by the same rule down to year 1.
  EXPECT_EQ(days_from_civil(1582, 10, 15), -141427);
}

// The measured length matters for columns written as text, where it becomes the variable's length.
// Numeric variables take 8 bytes, so their tests leave it out. Display formats and special labels
// are set by the tests afterwards.
ComposedColumn composed_column(std::string name, ColumnType type,
                               std::optional<std::uint64_t> measured = std::nullopt) {
  // The XPT writer reads no data type.
  ComposedColumn column = testing::composed_column_of(std::move(name), type, DefineDataType::Text);
  column.measured_length = measured;
  return column;
}

// The model decides whether dates are written as numbers or as text. The fixed creation time is
// the source of every 04MAR25:08:30:15 in the expected headers, so changing it breaks the byte
// comparisons.
ComposedDefine transport_define_for(SectionModel model) {
  ComposedDefine define;
  define.section.model = model;
  define.creation_date_time = "2025-03-04T08:30:15";
  return define;
}

// Label and artifact are derived from the name: DS gives "Data of DS" and "out/DS.csv", and both
// texts return in the expected headers and diagnostics.
ComposedDataset dataset_of(std::string name, std::vector<ComposedColumn> columns) {
  ComposedDataset dataset = testing::composed_dataset_of(name, "Data of " + name);
  dataset.artifact = "out/" + dataset.name + ".csv";
  dataset.columns = std::move(columns);
  return dataset;
}

// Gives the bytes or the diagnostic, never both: whatever reached the sink is dropped on failure.
// A test that must see what a refused write left behind has to hold its own sink, as the budget
// test does.
std::expected<std::string, PathDiagnostic> written(const TransportMember& member,
                                                   const ColumnTable& table,
                                                   std::uint64_t limit = kOutputBytesLimit) {
  MemorySink sink;
  auto done = write_transport_file(member, table, sink, limit);
  if (!done) return std::unexpected(done.error());
  return sink.bytes();
}

// Comparing the whole context as compact JSON catches an added or lost key as well as a changed
// value. The expected strings list their keys in alphabetical order.
std::string transport_context_json(const PathDiagnostic& diagnostic) {
  return to_compact_json(JsonValue::object(diagnostic.context));
}

TEST(TransportMember, HeaderTimeKindsAndFormatsFollowTheModel) {
  EXPECT_EQ(format_transport_time("2025-03-04T08:30:15"), "04MAR25:08:30:15");
  EXPECT_EQ(format_transport_time("1999-12-31T23:59:59"), "31DEC99:23:59:59");

  // The measured lengths are those of the ISO texts: 10 bytes for 2025-03-04 and 19 for a
  // date-time. They count under SDTM, where the dates are text, and are ignored under ADaM, where
  // a date takes 8 bytes.
  ComposedColumn date = composed_column("ADT", ColumnType::Date, 10);
  date.display_format = "DATE9.";
  ComposedColumn when = composed_column("ADTM", ColumnType::DateTime, 19);
  when.display_format = "DATETIME20.";
  ComposedColumn value = composed_column("AVAL", ColumnType::Float);
  // This format is set on the column's submission metadata, while the dates above use the column's
  // own display_format. Both sources have to reach the member.
  testing::submission_of(value).display_format = testing::submission_text("8.2");
  const ComposedDataset dataset = dataset_of("ADLB", {date, when, value});

  const TransportMember adam = build_transport_member(transport_define_for(SectionModel::Adam), dataset);
  EXPECT_EQ(adam.spec_path, "datasets.ADLB.transport");
  EXPECT_EQ(adam.header_time, "04MAR25:08:30:15");
  ASSERT_EQ(adam.columns.size(), 3U);
  EXPECT_EQ(adam.columns[0].kind, XptColumnKind::Date);
  EXPECT_EQ(adam.columns[0].length, 8U);
  // The text is split into name, width and decimals: "DATE9." gives DATE, 9 and 0, and "8.2"
  // further down gives an empty name with 8 and 2.
  EXPECT_EQ(adam.columns[0].format, (SasDisplayFormat{"DATE", 9, 0}));
  EXPECT_EQ(adam.columns[1].kind, XptColumnKind::DateTime);
  EXPECT_EQ(adam.columns[1].format, (SasDisplayFormat{"DATETIME", 20, 0}));
  EXPECT_EQ(adam.columns[2].kind, XptColumnKind::Numeric);
  EXPECT_EQ(adam.columns[2].format, (SasDisplayFormat{"", 8, 2}));

  const TransportMember sdtm = build_transport_member(transport_define_for(SectionModel::Sdtm), dataset);
  EXPECT_EQ(sdtm.columns[0].kind, XptColumnKind::Character);
  EXPECT_EQ(sdtm.columns[0].length, 10U);
  // A date turned into text drops its date format, since DATE9. applies to numbers.
  EXPECT_EQ(sdtm.columns[0].format, std::nullopt);
  EXPECT_EQ(sdtm.columns[1].kind, XptColumnKind::Character);

  // The same date cell: a SAS date under ADaM, its ISO text elsewhere.
  const ColumnTable table = column_table_of(
      {{"ADT", ColumnKind::Date}, {"ADTM", ColumnKind::DateTime}, {"AVAL", ColumnKind::Float}},
      {{CalendarDate{2025, 3, 4}}, {DateTime{CalendarDate{1960, 1, 1}, 0, 0, 1}}, {1.0}});
  const std::string adam_bytes = written(adam, table).value();
  const std::string sdtm_bytes = written(sdtm, table).value();
  // First byte of the observations: nine header records make 720, and three NAMESTR entries take
  // 420 bytes, which 60 blanks fill up to 480. The sum is 1200.
  const std::size_t obs = 720 + 3 * 140 + 60;
  // 2025-03-04 is day 23804 of the SAS epoch; 1960-01-01T00:00:01 is second 1.
  EXPECT_EQ(adam_bytes.substr(obs, 8), std::string("\x44\x5C\xFC\x00\x00\x00\x00\x00", 8));
  EXPECT_EQ(adam_bytes.substr(obs + 8, 8), std::string("\x41\x10\x00\x00\x00\x00\x00\x00", 8));
  // Values follow each other without a separator, so the 10-byte date runs straight into the
  // 19-byte date-time, 29 bytes in all.
  EXPECT_EQ(sdtm_bytes.substr(obs, 29), "2025-03-041960-01-01T00:00:01");
}

// Three members of growing size fix the layout: one without variables for the bare headers, one
// with short texts for the padding of a row, and one with two variables for the NAMESTR fields and
// the numeric cells.
TEST(TransportWriter, LayoutOfRecordsAndObservations) {
  const ComposedDefine define = transport_define_for(SectionModel::Sdtm);
  // No columns, no rows: the nine header records only.
  const TransportMember empty = build_transport_member(define, dataset_of("EMPTY", {}));
  const std::string none = written(empty, column_table_of({}, {})).value();
  ASSERT_EQ(none.size(), 720U);
  EXPECT_EQ(none.substr(0, 80),
            "HEADER RECORD*******LIBRARY HEADER RECORD!!!!!!!000000000000000000000000000000  ");
  EXPECT_EQ(none.substr(80, 80),
            "SAS     SAS     SASLIB  9.4     quelt                           "
            "04MAR25:08:30:15");
  EXPECT_EQ(none.substr(160, 80), "04MAR25:08:30:15" + std::string(64, ' '));
  EXPECT_EQ(none.substr(240, 80),
            "HEADER RECORD*******MEMBER  HEADER RECORD!!!!!!!000000000000000001600000000140  ");
  EXPECT_EQ(none.substr(400, 80),
            "SAS     EMPTY   SASDATA 9.4     quelt                           "
            "04MAR25:08:30:15");
  // The record adds up to 80 bytes: a 16-byte time, 16 blanks, the label padded from 13 to 40
  // bytes, and 8 more blanks.
  EXPECT_EQ(none.substr(480, 80),
            "04MAR25:08:30:15" + std::string(16, ' ') + "Data of EMPTY" + std::string(27 + 8, ' '));
  EXPECT_EQ(none.substr(560, 80),
            "HEADER RECORD*******NAMESTR HEADER RECORD!!!!!!!000000000000000000000000000000  ");
  EXPECT_EQ(none.substr(640, 80),
            "HEADER RECORD*******OBS     HEADER RECORD!!!!!!!000000000000000000000000000000  ");

  // Three character columns of 1, 2 and 3 bytes, one row: 6 bytes and 74 blanks.
  const TransportMember chars = build_transport_member(
      define, dataset_of("CHARS", {composed_column("A", ColumnType::Str, 1),
                                   composed_column("BB", ColumnType::Str, 2),
                                   composed_column("CCC", ColumnType::Str, 3)}));
  const std::string three =
      written(chars,
              column_table_of(
                  {{"A", ColumnKind::Str}, {"BB", ColumnKind::Str}, {"CCC", ColumnKind::Str}},
                  {{std::string("a")}, {std::string("b")}, {Missing{}}}))
          .value();
  // The 420 bytes of three entries are padded to 480, which moves the OBS header from 640 to 1120
  // and the data to 1200. The six bytes of the single row still fill a whole record.
  ASSERT_EQ(three.size(), 720U + 480 + 80);
  EXPECT_EQ(three.substr(560, 80).substr(48, 10), "0000000003");
  EXPECT_EQ(three.substr(1120, 80),
            "HEADER RECORD*******OBS     HEADER RECORD!!!!!!!000000000000000000000000000000  ");
  EXPECT_EQ(three.substr(1200), "ab    " + std::string(74, ' '));

  // Two columns: 280 NAMESTR bytes, 40 blanks, the OBS record at 960.
  ComposedColumn label41 = composed_column("LONGNAME", ColumnType::Int);
  // The label is one byte over the 40-byte field. The expected entry holds 40 letters, so a long
  // label is cut and does not fail the write.
  label41.entry.label = testing::submission_text(std::string(41, 'L'));
  testing::submission_of(label41).display_format = testing::submission_text("BEST12.");
  const TransportMember two = build_transport_member(
      define, dataset_of("TWO", {label41, composed_column("S", ColumnType::Str, 4)}));
  const std::string pair =
      written(two, column_table_of({{"LONGNAME", ColumnKind::Int}, {"S", ColumnKind::Str}},
                                   {{std::int64_t{-1}, Missing{}}, {std::string("x"), Missing{}}}))
          .value();
  // 640 + 280 + 40 gives the OBS header at 960, and the data follows at 1040. Two rows of 8 + 4
  // bytes take 24 bytes, which leaves 56 blanks in the one data record.
  ASSERT_EQ(pair.size(), 960U + 80 + 80);
  EXPECT_EQ(pair.substr(920, 40), std::string(40, ' '));
  EXPECT_EQ(pair.substr(960, 20), "HEADER RECORD*******");
  const std::string first = pair.substr(640, 140);
  // Four two-byte numbers: type 1 for numeric, zero, length 8, and variable number 1. The size is
  // passed to std::string because the literal holds NUL bytes and would otherwise end at the first
  // one.
  EXPECT_EQ(first.substr(0, 8), std::string("\x00\x01\x00\x00\x00\x08\x00\x01", 8));
  EXPECT_EQ(first.substr(8, 8), "LONGNAME");
  EXPECT_EQ(first.substr(16, 40), std::string(40, 'L'));
  // BEST12. becomes the name padded to 8 bytes and the width 0x000C, with zero decimals and zeros
  // up to the informat name at 72.
  EXPECT_EQ(first.substr(56, 14), std::string("BEST    \x00\x0C\x00\x00\x00\x00", 14));
  EXPECT_EQ(first.substr(72, 8), std::string(8, ' '));
  EXPECT_EQ(first.substr(84, 4), std::string(4, '\0'));
  EXPECT_EQ(first.substr(88), std::string(52, '\0'));
  const std::string second = pair.substr(780, 140);
  EXPECT_EQ(second.substr(0, 8), std::string("\x00\x02\x00\x00\x00\x04\x00\x02", 8));
  EXPECT_EQ(second.substr(56, 12), std::string("        \x00\x00\x00\x00", 12));
  // The position of a variable in the row is the sum of the lengths before it: 0 for LONGNAME, and
  // 8 for S because LONGNAME takes 8 bytes.
  EXPECT_EQ(second.substr(84, 4), std::string("\x00\x00\x00\x08", 4));
  // Row 1: -1 and "x   "; row 2: the numeric missing and blanks.
  EXPECT_EQ(pair.substr(1040, 24), std::string("\xC1\x10\x00\x00\x00\x00\x00\x00x   "
                                               "\x2E\x00\x00\x00\x00\x00\x00\x00    ",
                                               24));
  EXPECT_EQ(pair.substr(1064), std::string(56, ' '));
}

// Each case is one column with one cell, so a refusal has a single cause. Whatever the cause,
// kind, spec path, code and step stay the same, and the detail alone tells the cases apart.
TEST(TransportWriter, RefusalsAreOnePathDiagnostic) {
  const ComposedDefine define = transport_define_for(SectionModel::Adam);
  struct Case {
    const char* what;
    ComposedColumn column;
    ColumnField field;
    OwnedCell cell;
    const char* detail;
  };
  // Nine letters, one more than the 8-byte name field holds. The next column is likewise one byte
  // over the largest length of 32767.
  ComposedColumn long_name = composed_column("NINELETTR", ColumnType::Str, 2);
  ComposedColumn wide = composed_column("WIDE", ColumnType::Str, 32768);
  const Case cases[] = {
      {"2^252",
       composed_column("X", ColumnType::Float),
       {"X", ColumnKind::Float},
       std::ldexp(1.0, 252),
       "number outside IBM double range"},
      {"2^-261",
       composed_column("X", ColumnType::Float),
       {"X", ColumnKind::Float},
       std::ldexp(1.0, -261),
       "number outside IBM double range"},
      {"a text longer than its variable",
       composed_column("S", ColumnType::Str, 2),
       {"S", ColumnKind::Str},
       std::string("abc"),
       "held cell does not match its variable"},
      {"a text in a numeric variable",
       composed_column("X", ColumnType::Int),
       {"X", ColumnKind::Str},
       std::string("1"),
       "held cell does not match its variable"},
      {"a name over 8 bytes",
       long_name,
       {"NINELETTR", ColumnKind::Str},
       std::string("a"),
       "NAMESTR field out of range"},
      {"a length over 32767",
       wide,
       {"WIDE", ColumnKind::Str},
       std::string("a"),
       "NAMESTR field out of range"},
      {"another column than the variable",
       composed_column("X", ColumnType::Int),
       {"Y", ColumnKind::Int},
       std::int64_t{1},
       "held table access"},
  };
  for (const Case& c : cases) {
    // The member comes from the composed column and the table from the field, so a case can make
    // the two disagree in kind or in name.
    const TransportMember member = build_transport_member(define, dataset_of("DS", {c.column}));
    const auto result = written(member, column_table_of({c.field}, {{c.cell}}));
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().kind, DiagnosticKind::ApplicationRejected) << c.what;
    EXPECT_EQ(result.error().spec_path, "datasets.DS.transport") << c.what;
    EXPECT_EQ(transport_context_json(result.error()),
              std::string(R"({"code":"output_projection","detail":")") + c.detail +
                  R"(","step":"define"})")
        << c.what;
  }
  // A missing cell fits every variable.
  const TransportMember member =
      build_transport_member(define, dataset_of("DS", {composed_column("X", ColumnType::Int)}));
  // The table column is text and the variable numeric, as in the refused case above, yet the write
  // succeeds. The match is therefore judged by the cell's value, not by the kind of its column.
  EXPECT_TRUE(
      written(member, column_table_of({{"X", ColumnKind::Str}}, {{Missing{}}})).has_value());
}

TEST(TransportWriter, TheBudgetIsTestedBeforeTheFirstByte) {
  // One variable takes 140 bytes, padded to 160, and its one row of 8 bytes is padded to 80. With
  // the 720 header bytes the file needs exactly 960.
  const TransportMember member = build_transport_member(
      transport_define_for(SectionModel::Sdtm), dataset_of("DS", {composed_column("S", ColumnType::Str, 8)}));
  const ColumnTable table = column_table_of({{"S", ColumnKind::Str}}, {{std::string("a")}});
  // 720 + 160 + 80 bytes.
  EXPECT_TRUE(written(member, table, 960).has_value());
  MemorySink sink;
  const auto refused = write_transport_file(member, table, sink, 959);
  ASSERT_FALSE(refused.has_value());
  // The size follows from the member and the row count, so the writer can refuse up front and no
  // partial file reaches the sink.
  EXPECT_TRUE(sink.bytes().empty());
  EXPECT_EQ(
      transport_context_json(refused.error()),
      R"({"actual":960,"code":"output_limit","detail":"output_bytes: required 960, limit 959",)"
      R"("limit":959,"resource":"output_bytes","step":"define"})");
}

TEST(TransportChecks, FileSizeAndLastRowBlank) {
  const ComposedDefine define = transport_define_for(SectionModel::Sdtm);
  const ComposedDataset numbers = dataset_of("DS", {composed_column("X", ColumnType::Float)});
  const TransportMember member = build_transport_member(define, numbers);
  // 720 + 160 + 8 * rows rounded up to records: 624,999,890 rows make
  // exactly 5,000,000,000 bytes, and the next row the next record.
  EXPECT_EQ(transport_file_size(member, 624'999'890), 5'000'000'000U);
  // The size check takes a row count in place of a table, so the limit can be tested without
  // holding 625 million rows. Exactly 5,000,000,000 bytes still passes.
  EXPECT_EQ(check_transport_size(member, numbers, 624'999'890), std::nullopt);
  const auto too_large = check_transport_size(member, numbers, 624'999'891);
  ASSERT_TRUE(too_large.has_value());
  EXPECT_EQ(too_large->kind, DiagnosticKind::XptFileTooLarge);
  EXPECT_EQ(transport_context_json(*too_large),
            R"({"artifact":"out/DS.csv","bytes":5000000080,"dataset":"DS",)"
            R"("detail":"transport file larger than 5000000000 bytes"})");

  const ComposedDataset chars = dataset_of(
      "CH", {composed_column("A", ColumnType::Str, 2), composed_column("B", ColumnType::Str, 2)});
  const TransportMember char_member = build_transport_member(define, chars);
  const std::vector<ColumnField> fields = {{"A", ColumnKind::Str}, {"B", ColumnKind::Str}};
  // The table is given column by column, so its last row is the second entry of both lists, and
  // both are missing. The diagnostic counts rows from 0 and reports row 1. Its spec path names the
  // artifact, not the transport file.
  const auto blank = check_transport_file(
      char_member, chars,
      column_table_of(fields, {{std::string("a"), Missing{}}, {std::string("b"), Missing{}}}));
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(blank->kind, DiagnosticKind::XptLastRowBlank);
  EXPECT_EQ(blank->spec_path, "datasets.CH.artifact");
  EXPECT_EQ(transport_context_json(*blank), R"({"artifact":"out/CH.csv","dataset":"CH",)"
                                  R"("detail":"the last row encodes to blanks only","row":1})");
  EXPECT_EQ(check_transport_file(char_member, chars,
                                 column_table_of(fields, {{Missing{}, Missing{}},
                                                          {std::string("b"), std::string("")}})),
            std::nullopt);
  // Without rows there is no last row, so the check has nothing to report.
  EXPECT_EQ(check_transport_file(char_member, chars, column_table_of(fields, {{}, {}})),
            std::nullopt);
  // A numeric variable writes a missing value, never blanks.
  const ComposedDataset mixed = dataset_of(
      "MX", {composed_column("A", ColumnType::Str, 2), composed_column("X", ColumnType::Int)});
  // Both last cells are missing, but X writes 0x2E and seven zero bytes, which are not blanks.
  EXPECT_EQ(check_transport_file(build_transport_member(define, mixed), mixed,
                                 column_table_of({{"A", ColumnKind::Str}, {"X", ColumnKind::Int}},
                                                 {{Missing{}}, {Missing{}}})),
            std::nullopt);
  // Rows without columns encode to nothing at all.
  const ComposedDataset bare = dataset_of("NO", {});
  // No column is there to carry a length, so the row count of 3 is passed to the table directly.
  std::vector<SharedColumn> no_columns;
  const ColumnTable rows_only = new_column_table({}, no_columns, 3).value();
  const auto nothing = check_transport_file(build_transport_member(define, bare), bare, rows_only);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->kind, DiagnosticKind::XptLastRowBlank);
}

// The values cover what a reader could lose: a date before the SAS epoch, the 53 bits of 0.1, a
// negative number near 1e-70, 2^53 as the end of the range in which a double holds every integer,
// a text that fills its 200 bytes, and UTF-8 with quotes. The last row is missing in every column.
TEST(TransportWriter, HavenReadsAnAdamMemberAsWritten) {
  QUELT_REQUIRE_PEER(testing::haven_peer());
  ComposedColumn date = composed_column("ADT", ColumnType::Date);
  date.display_format = "DATE9.";
  date.entry.label = testing::submission_text(std::string(40, 'D'));
  ComposedColumn when = composed_column("ADTM", ColumnType::DateTime);
  when.display_format = "DATETIME20.";
  ComposedColumn value = composed_column("AVAL", ColumnType::Float);
  testing::submission_of(value).display_format = testing::submission_text("8.2");
  ComposedColumn count = composed_column("ACNT", ColumnType::Int);
  ComposedColumn text = composed_column("ATXT", ColumnType::Str, 200);
  const ComposedDataset dataset = dataset_of("ADXX", {date, when, value, count, text});
  const TransportMember member = build_transport_member(transport_define_for(SectionModel::Adam), dataset);
  const ColumnTable table =
      column_table_of({{"ADT", ColumnKind::Date},
                       {"ADTM", ColumnKind::DateTime},
                       {"AVAL", ColumnKind::Float},
                       {"ACNT", ColumnKind::Int},
                       {"ATXT", ColumnKind::Str}},
                      {{CalendarDate{1960, 1, 1}, CalendarDate{1582, 10, 15}, Missing{}},
                       {DateTime{CalendarDate{1960, 1, 1}, 0, 0, 1},
                        DateTime{CalendarDate{2025, 3, 4}, 8, 30, 15}, Missing{}},
                       {0.1, -1e-70, Missing{}},
                       {std::int64_t{9'007'199'254'740'992}, std::int64_t{-3}, Missing{}},
                       {std::string(200, 'x'), std::string("caf\xC3\xA9 \"q\""), Missing{}}});
  // A missing text is blanks, which haven reads as the empty text.
  testing::TempTree tree;
  // A refused write makes value() throw, which fails the test here before R is started on a file
  // that does not exist.
  tree.write("adxx.xpt", written(member, table).value());
  const auto dump = testing::run_command("Rscript '" QUELT_FIXTURES "/../support/haven_dump.R' '" +
                                         tree.path("adxx.xpt") + "'");
  // The first line holds the dataset label and the row count. Column lines then give name, label,
  // format and R class, with "-" where no format was written. Formats come back without the final
  // period, so DATE9. reads as DATE9, and the class shows that haven took the numbers for dates
  // because of them.
  EXPECT_EQ(dump.output,
            "dataset Data of ADXX 3\n"
            "column ADT | " +
                std::string(40, 'D') +
                " | DATE9 | Date\n"
                "  1960-01-01\n  1582-10-15\n  NA\n"
                "column ADTM | Label of ADTM | DATETIME20 | POSIXct\n"
                "  1960-01-01T00:00:01\n  2025-03-04T08:30:15\n  NA\n"
                "column AVAL | Label of AVAL | 8.2 | numeric\n"
                "  0.10000000000000001\n  -1e-70\n  NA\n"
                "column ACNT | Label of ACNT | - | numeric\n"
                "  9007199254740992\n  -3\n  NA\n"
                "column ATXT | Label of ATXT | - | character\n"
                "  " +
                std::string(200, 'x') + "\n  caf\xC3\xA9 \"q\"\n  \n");
}

}  // namespace
}  // namespace quelt
