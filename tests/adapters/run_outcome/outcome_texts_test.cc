#include "adapters/run_outcome/outcome_texts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "adapters/json_wire/exact_json.h"
#include "adapters/run_outcome/outcome_report.h"
#include "core/column_table/column_table_build.h"
#include "support/fake_format_readers.h"
#include "support/output_tables.h"

namespace quelt::json_wire {
namespace {

SourceDeclaration lb_input(FileFormat format) {
  SourceDeclaration declaration;
  declaration.name = "LB";
  declaration.path = "lb";
  declaration.format = format;
  declaration.types = {{"N", ColumnType::Int}};
  declaration.ordinal = "SEQ";
  return declaration;
}

std::shared_ptr<const ScannedSource> scanned(const SourceDeclaration& declaration,
                                             std::string bytes, std::uint64_t partition_rows,
                                             std::shared_ptr<testing::FakeFormatReaders> readers) {
  // The scan may keep views of the bytes: they are shared before it runs.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  ScanOutcome outcome = scan_source_partitions(declaration, *shared, false, nullptr, partition_rows,
                                               [](const ColumnTable&, std::uint64_t) {}, *readers);
  EXPECT_TRUE(std::holds_alternative<SourceScan>(outcome));
  return std::make_shared<const ScannedSource>(
      ScannedSource{std::get<SourceScan>(std::move(outcome)), std::move(shared), std::move(readers)});
}

// The rows text of a scanned source equals that of its whole decode, however
// its partitions and the 65,536-row steps fall.
TEST(OutcomeTexts, SourceRowsDecodedAgainPartitionByPartition) {
  std::string bytes = "ID,N\n";
  for (int row = 0; row < 70'000; ++row) {
    bytes += row % 7 == 0 ? fmt::format("r{},\n", row) : fmt::format("r{},{}\n", row, row);
  }
  auto readers = std::make_shared<testing::FakeFormatReaders>();
  const auto whole =
      decode_tabular_source(lb_input(FileFormat::Csv), bytes, false, nullptr, *readers);
  ASSERT_TRUE(whole.has_value());
  RowsTextBuffer expected;
  ASSERT_TRUE(append_table_rows_json(expected, *whole).has_value());
  const std::string expected_text = *close_rows_text(std::move(expected)).value();

  for (const std::uint64_t partition_rows : {70'000u, 100'000u, 30'000u}) {
    SCOPED_TRACE(partition_rows);
    const auto source = scanned(lb_input(FileFormat::Csv), bytes, partition_rows, readers);
    const auto text = source_rows_text(*source);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(**text, expected_text);
  }
}

TEST(OutcomeTexts, SourceEntryAndRefusedPartition) {
  auto readers = std::make_shared<testing::FakeFormatReaders>();
  const std::string file = testing::parquet_file_of(*build_column_table(
      {{"ID", ColumnKind::Str}, {"N", ColumnKind::Int}},
      std::vector<std::vector<OwnedCell>>{{std::string("a"), std::int64_t{1}},
                                          {std::string("b"), Missing{}}}));
  const auto source = scanned(lb_input(FileFormat::Parquet), file, 1, readers);
  const TableRecord record = source_table_entry(source, "adlb", "LB");
  EXPECT_EQ(write_json_text(record.entry),
            R"({"columns":["ID","N","SEQ"],"name":"LB","rows":null,"specification":"adlb",)"
            R"("stage":"source","type":["str","int","int"]})");
  const auto& renderer = std::get<std::shared_ptr<const RowBlockRenderer>>(record.block);
  EXPECT_EQ(renderer->render_rows().value(),
            R"([[{"type":"str","value":"a"},{"type":"int","value":1},{"type":"int","value":1}],)"
            R"([{"type":"str","value":"b"},{"type":"missing","value":null},)"
            R"({"type":"int","value":2}]])");

  // A source whose partitions no longer decode refuses its rows, and the
  // report keeps nothing of why.
  readers->partition_failure = parquet_read_error::OffsetOverflow{};
  EXPECT_EQ(source_rows_text(*source).error(), TableRowsError(table_rows_error::Refused{}));
  EXPECT_FALSE(renderer->render_rows().error().limit.has_value());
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

  const std::uint64_t outside[] = {2};
  EXPECT_EQ(parquet_artifact_texts(table, outside, 0).error(),
            TableRowsError(table_rows_error::Refused{}));
  // Budgets are held per range of rows.
  OutputTable tall;
  tall.columns.assign(65, OutputColumn{"c", ColumnType::Int});
  tall.buffers.resize(65);
  tall.rows = 9'846'154;
  std::vector<std::uint64_t> all(65);
  for (std::uint64_t column = 0; column < 65; ++column) all[column] = column;
  EXPECT_EQ(parquet_artifact_texts(tall, all, 0).error(),
            TableRowsError(LimitExceeded{"table_cells", 640'000'000, 640'000'010}));
}

}  // namespace
}  // namespace quelt::json_wire
