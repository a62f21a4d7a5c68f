/*
 * Checks the texts made from a run's tables: the rows of a source input that was scanned in
 * partitions, and the records of a Parquet artifact. scanned() keeps what a scan leaves behind,
 * and origins_of() turns it into two ways of finding the rows again, which must give the same
 * text. The CSV case compares them with a whole decode, the Parquet case with literal text. The
 * last test covers escaping, a bad column selection and the cell budget.
 */
#include "adapters/run_outcome/outcome_texts.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "adapters/json_wire/exact_json.h"
#include "adapters/run_outcome/outcome_report.h"
#include "adapters/source_decoding/run_source_decoder.h"
#include "core/column_table/column_table_build.h"
#include "core/specification_run/input_rows_origin.h"
#include "support/fake_format_readers.h"
#include "support/output_tables.h"

namespace quelt::json_wire {
namespace {

// Only N has a declared type; ID is left to come out as a string. The ordinal adds an integer
// column SEQ that numbers the rows from 1 and is not in the file.
SourceDeclaration lb_input(FileFormat format) {
  SourceDeclaration declaration;
  declaration.name = "LB";
  declaration.path = "lb";
  declaration.format = format;
  declaration.types = {{"N", ColumnType::Int}};
  declaration.ordinal = "SEQ";
  return declaration;
}

// A scanned input as a run keeps it: the scan, its partitions and its
// bytes, and the same bytes as an input read again finds them.
struct ScannedInput {
  SourceInterpretation interpretation;
  SharedBytes bytes;
  ScannedSource scan;
  std::vector<RowRange> partitions;
  std::uint64_t rows = 0;
};

// Stands for an input whose second reading succeeds and finds the same bytes.
class HeldBytesAgain final : public InputReread {
 public:
  explicit HeldBytesAgain(SharedBytes bytes) : bytes_(std::move(bytes)) {}
  std::expected<SharedBytes, InputRereadLoss> read_again() const override { return bytes_; }

 private:
  SharedBytes bytes_;
};

ScannedInput scanned(const RunSourceDecoder& decoder, const SourceDeclaration& declaration,
                     std::string bytes, std::uint64_t partition_rows) {
  ScannedInput input{SourceInterpretation{declaration, std::nullopt},
                     std::make_shared<const std::string>(std::move(bytes)), {}, {}, 0};
  const ScannedPartitionSink sink = [&](const ColumnTable& partition, std::uint64_t first_row) {
    // Ranges are half-open: 30,000 rows starting at 30,000 give 30,000 to 60,000. The total is
    // overwritten by each partition, so it is right because the last one to arrive ends the input.
    input.partitions.push_back(RowRange{first_row, first_row + partition.rows()});
    input.rows = first_row + partition.rows();
  };
  SourceScanAnswer answer = decoder.scan_source_partitions(input.interpretation, *input.bytes,
                                                           false, partition_rows, sink, nullptr);
  EXPECT_TRUE(std::holds_alternative<ScannedSource>(answer));
  // Throws if the answer holds anything else, so a failed scan cannot go on with empty data.
  input.scan = std::get<ScannedSource>(std::move(answer));
  return input;
}

// Where a scanned input's rows are found again: from the bytes the run
// holds, or scanned anew over the bytes read again.
std::vector<std::shared_ptr<const InputRowsOrigin>> origins_of(const RunSourceDecoder& decoder,
                                                               const ScannedInput& input) {
  // The first origin depends on the recorded partitions and the held bytes. The second is given no
  // partitions, only the columns and the row count.
  return {scanned_input_rows(decoder, input.scan, input.bytes, input.partitions),
          rescanned_input_rows(decoder, input.interpretation, false,
                               std::make_shared<const HeldBytesAgain>(input.bytes),
                               input.scan.columns, input.rows)};
}

// The rows text of a scanned input equals that of its whole decode, however
// its partitions and the 65,536-row pieces fall, whichever way it is found
// again.
TEST(OutcomeTexts, SourceRowsDecodedAgainPartitionByPartition) {
  std::string bytes = "ID,N\n";
  for (int row = 0; row < 70'000; ++row) {
    // Every seventh row has an empty N, which puts 10,000 missing values among the integers.
    bytes += row % 7 == 0 ? fmt::format("r{},\n", row) : fmt::format("r{},{}\n", row, row);
  }
  const testing::FakeFormatReaders readers;
  const RunSourceDecoder decoder(readers);
  const auto whole =
      decode_tabular_source(lb_input(FileFormat::Csv), bytes, false, nullptr, readers);
  ASSERT_TRUE(whole.has_value());
  RowsTextBuffer expected;
  ASSERT_TRUE(append_table_rows_json(expected, *whole).has_value());
  const std::string expected_text = *close_rows_text(std::move(expected)).value();

  // One partition filled exactly, one only partly filled, and three with bounds at 30,000 and
  // 60,000. In the last case the piece bound at 65,536 falls inside the third partition.
  for (const std::uint64_t partition_rows : {70'000u, 100'000u, 30'000u}) {
    SCOPED_TRACE(partition_rows);
    const ScannedInput input = scanned(decoder, lb_input(FileFormat::Csv), bytes, partition_rows);
    for (const auto& origin : origins_of(decoder, input)) {
      EXPECT_EQ(origin->rows(), 70'000u);
      const auto text = input_rows_text(*origin);
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(**text, expected_text);
    }
  }
}

TEST(OutcomeTexts, SourceEntryOfAScannedParquetInput) {
  const testing::FakeFormatReaders readers;
  const RunSourceDecoder decoder(readers);
  const std::string file = testing::parquet_file_of(*build_column_table(
      {{"ID", ColumnKind::Str}, {"N", ColumnKind::Int}},
      std::vector<std::vector<OwnedCell>>{{std::string("a"), std::int64_t{1}},
                                          {std::string("b"), Missing{}}}));
  // One row per partition, so SEQ must carry on across partitions: the second row gets 2, not 1
  // again.
  const ScannedInput input = scanned(decoder, lb_input(FileFormat::Parquet), file, 1);
  for (const auto& origin : origins_of(decoder, input)) {
    EXPECT_EQ(write_json_text(table_entry_json(origin->fields(), "adlb", "source", "LB")),
              R"({"columns":["ID","N","SEQ"],"name":"LB","rows":null,"specification":"adlb",)"
              R"("stage":"source","type":["str","int","int"]})");
    EXPECT_EQ(input_rows_renderer(origin)->render_rows().value(),
              R"([[{"type":"str","value":"a"},{"type":"int","value":1},{"type":"int","value":1}],)"
              R"([{"type":"str","value":"b"},{"type":"missing","value":null},)"
              R"({"type":"int","value":2}]])");
  }
}

TEST(OutcomeTexts, ParquetRecordsAndRefusals) {
  const OutputTable table = testing::output_table_of(
      {{"A", ColumnType::Float, {2.5, Missing{}}}, {"B", ColumnType::Str, {std::string("\xC3\xA9"), std::string("")}}});
  const std::uint64_t selection[] = {1, 0};
  const auto texts = parquet_artifact_texts(table, selection, 0);
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(texts->records, R"(["[\"B\", \"A\"]","[\"\\u00e9\", 2.5]","[\"\", null]"])");
  EXPECT_EQ(texts->content, R"("")");
  EXPECT_TRUE(parse_exact_json(texts->records).has_value());

  // The table has columns 0 and 1, so index 2 is refused.
  const std::uint64_t outside[] = {2};
  EXPECT_EQ(parquet_artifact_texts(table, outside, 0).error(),
            TableRowsError(table_rows_error::Refused{}));
  // Budgets are held per range of rows.
  OutputTable tall;
  tall.columns.assign(65, OutputColumn{"c", ColumnType::Int});
  tall.buffers.resize(65);
  // 65 columns times 9,846,154 rows is 640,000,010 cells, 10 over the limit; one row fewer would
  // make 639,999,945 and fit. The buffers hold no cells, so the refusal has to come from the
  // counts alone. A chunk size of 0 puts all the rows into one range.
  tall.rows = 9'846'154;
  std::vector<std::uint64_t> all(65);
  for (std::uint64_t column = 0; column < 65; ++column) all[column] = column;
  EXPECT_EQ(parquet_artifact_texts(tall, all, 0).error(),
            TableRowsError(LimitExceeded{"table_cells", 640'000'000, 640'000'010}));
}

}  // namespace
}  // namespace quelt::json_wire
