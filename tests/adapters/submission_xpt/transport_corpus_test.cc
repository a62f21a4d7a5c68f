// Every version 5 transport file of the shared corpora is read by the
// engine's reader and written again by the writer with the original's
// variable metadata; haven then reads both files and compares them cell by
// cell, and the engine reads the written file back to the same table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/sas_source/sas_source.h"
#include "adapters/sas_source/transport_file.h"
#include "adapters/submission_output/byte_sink.h"
#include "adapters/submission_xpt/transport_writer.h"
#include "core/source_declaration/source_declaration.h"
#include "support/submission_peers.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

// Transport fields have a fixed width, so names and labels arrive padded. Blanks and NUL bytes
// both count as padding here, and only at the end: "AE      " becomes "AE", inner blanks stay, and
// an all-blank field becomes the empty text.
std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  return std::string(text);
}

// Bytes are shifted in from the most significant one, so 0x00 0xC8 gives 0 * 256 + 200 = 200. The
// cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the higher
// bits. An empty view gives 0, and past eight bytes the leading ones would be shifted out.
std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (const char c : bytes) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

// The member as the original file declares it, with the kinds of the
// engine's table.
TransportMember member_of(std::string_view source, const ColumnTable& table) {
  TransportMember member;
  member.spec_path = "datasets.X.transport";
  // The offsets hold for a file with one member: 80-byte records put the member name 8 bytes into
  // the record at 400 and the label 32 bytes into the one at 480. The caller must have checked the
  // framing first.
  member.member_name = trimmed(source.substr(408, 8));
  member.label = trimmed(source.substr(512, 40));
  member.header_time = std::string(source.substr(160, 16));
  for (std::size_t index = 0; index < table.fields().size(); ++index) {
    // NAMESTR entries start at 640 and are 140 bytes long, so variable 2 (index 1) begins at 780.
    // The loop pairs entry and table field by index, which needs the reader to keep the variables
    // in file order.
    const std::string_view entry = source.substr(640 + index * 140, 140);
    TransportColumn column;
    column.name = trimmed(entry.substr(8, 8));
    column.label = trimmed(entry.substr(16, 40));
    column.length = big_endian(entry.substr(4, 2));
    const std::string format = trimmed(entry.substr(56, 8));
    const auto width = static_cast<std::uint16_t>(big_endian(entry.substr(64, 2)));
    const auto decimals = static_cast<std::uint16_t>(big_endian(entry.substr(66, 2)));
    // A format may have a width without a name, as in 8.2, so the column stays without a format
    // only when name, width and decimals are all empty or zero.
    if (!format.empty() || width != 0 || decimals != 0) {
      column.format = SasDisplayFormat{format, width, decimals};
    }
    // The file knows just two types, and 2 is character. Whether a number is a date or a date-time
    // has to come from the kind the engine's reader gave the field, so the character test comes
    // first.
    if (big_endian(entry.substr(0, 2)) == 2) {
      column.kind = XptColumnKind::Character;
    } else if (table.fields()[index].kind == ColumnKind::Date) {
      column.kind = XptColumnKind::Date;
    } else if (table.fields()[index].kind == ColumnKind::DateTime) {
      column.kind = XptColumnKind::DateTime;
    } else {
      column.kind = XptColumnKind::Numeric;
    }
    member.columns.push_back(std::move(column));
  }
  return member;
}

SourceDeclaration xpt_declaration(const std::string& path) {
  SourceDeclaration declaration;
  declaration.name = "X";
  declaration.path = path;
  declaration.encoding = "utf-8";
  declaration.format = FileFormat::Xpt;
  return declaration;
}

std::vector<std::filesystem::path> version5_files() {
  const std::filesystem::path testdata = QUELT_TESTDATA;
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"cdisc-sdtm-msg-sample/sdtm", "xpt/pyreadstat", "xpt/selik-xport"}) {
    // A corpus folder that is absent is passed over, so a partial checkout still tests what it
    // has.
    if (!std::filesystem::is_directory(testdata / folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(testdata / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".xpt" || extension == ".xpt5") files.push_back(entry.path());
    }
  }
  // Directory iteration has no defined order; sorting makes the pairs and the failure report the
  // same on every run.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(TransportCorpus, EveryVersion5FileIsWrittenAgainAsHavenReadsIt) {
  const auto files = version5_files();
  if (files.empty()) GTEST_SKIP() << "no shared test data";
  QUELT_REQUIRE_PEER(testing::haven_peer());
  testing::TempTree tree;
  std::size_t compared = 0;
  std::string pairs;
  std::string expected;
  std::vector<std::string> names;
  for (const auto& file : files) {
    const std::string source = testing::whole_file(file.string());
    // Version 8 files and multi-member files are not this writer's.
    if (source.substr(0, 80).find("LIBV8") != std::string::npos ||
        check_transport_framing(source) != TransportFraming::Admitted) {
      continue;
    }
    const auto table = read_sas_source(source, xpt_declaration(file.string()));
    // A file the reader refuses is passed over without a failure. The minimum count after the loop
    // keeps such skips from emptying the test.
    if (!table) continue;
    SCOPED_TRACE(file.string());
    const TransportMember member = member_of(source, *table);
    MemorySink sink;
    const auto written = write_transport_file(member, *table, sink);
    ASSERT_TRUE(written.has_value()) << to_compact_json(JsonValue::object(written.error().context));

    // The written bytes go through the same reader and declaration settings as the original, so a
    // difference between the tables comes from the writing.
    const auto again = read_sas_source(sink.bytes(), xpt_declaration("again.xpt"));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->fields(), table->fields());
    EXPECT_EQ(again->rows(), table->rows());
    for (std::uint64_t column = 0; column < table->fields().size(); ++column) {
      for (std::uint64_t row = 0; row < table->rows(); ++row) {
        // The assertion ends the test at the first differing cell, so one shifted column does not
        // report thousands of cells.
        ASSERT_EQ(read_table_cell(*again, row, column), read_table_cell(*table, row, column))
            << "row " << row << " column " << column;
      }
    }
    const auto original_layout = read_transport_layout(source);
    const auto written_layout = read_transport_layout(sink.bytes());
    ASSERT_TRUE(original_layout && written_layout);
    // The sizes must agree before the loop below indexes both lists with one index.
    ASSERT_EQ(original_layout->variables.size(), written_layout->variables.size());
    for (std::size_t index = 0; index < written_layout->variables.size(); ++index) {
      EXPECT_EQ(written_layout->variables[index].length, original_layout->variables[index].length);
      EXPECT_EQ(written_layout->variables[index].numeric,
                original_layout->variables[index].numeric);
    }

    // Files are numbered, not named after their source, because two corpus folders may hold the
    // same file name.
    const std::string name = std::to_string(compared) + ".xpt";
    tree.write(name, sink.bytes());
    pairs += " '" + file.string() + "' '" + tree.path(name) + "'";
    // For ae.xpt with 3 rows and 2 columns the expected line is "ae.xpt: same 3x2". The script
    // prints the part after the name, and the name is put in front when its output is read.
    expected += file.filename().string() + ": same " + std::to_string(table->rows()) + "x" +
                std::to_string(table->fields().size()) + "\n";
    names.push_back(file.filename().string());
    ++compared;
  }
  EXPECT_GE(compared, 27U);
  // One R session reads every pair.
  const auto by_haven =
      testing::run_command("Rscript '" QUELT_FIXTURES "/../support/haven_compare.R'" + pairs);
  std::istringstream lines(by_haven.output);
  std::string reported;
  // Output lines are matched to names by position, so the script must print one line for each pair
  // in argument order. If it stops early, getline leaves the fresh line empty and the comparison
  // shows which file has no answer.
  for (const std::string& name : names) {
    std::string line;
    std::getline(lines, line);
    reported += name + ": " + line + "\n";
  }
  EXPECT_EQ(reported, expected) << by_haven.output;
}

}  // namespace
}  // namespace quelt
