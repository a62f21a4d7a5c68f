// The sample study's Dataset-JSON tables that the engine reads are read by the engine's reader,
// written again by the writer, read back to the same rows, and every
// written file passes the Dataset-JSON 1.1 schema.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/dataset_json_source/dataset_json_source.h"
#include "adapters/submission_json/dataset_json_writer.h"
#include "adapters/submission_output/byte_sink.h"
#include "core/source_declaration/source_declaration.h"
#include "core/submission_composition/composed_define.h"
#include "support/composed_columns.h"
#include "support/submission_peers.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

// Builds the metadata the writer needs from the table just read, one column per field in the same
// order, because the sample's own define file is not used here.
ComposedDataset dataset_of(const std::string& name, const ColumnTable& table) {
  ComposedDataset dataset = testing::composed_dataset_of(name, name);
  // The casts depend on the three enumerations listing these kinds in the same order. Reordering
  // one of them would compile and silently give columns the wrong type.
  for (const ColumnField& field : table.fields()) {
    // text, integer, float, date and datetime take the kinds' order.
    ComposedColumn column = testing::composed_column_of(
        field.name, static_cast<ColumnType>(field.kind), static_cast<DefineDataType>(field.kind));
    column.entry.label = testing::submission_text(field.name);
    dataset.columns.push_back(std::move(column));
  }
  return dataset;
}

TEST(DatasetJsonCorpus, SampleStudyTablesAreWrittenAgainWithEqualRows) {
  const std::filesystem::path folder =
      std::filesystem::path(QUELT_TESTDATA) / "cdisc-sdtm-msg-sample" / "sdtm";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no shared test data";
  QUELT_REQUIRE_PEER(testing::ajv_peer());
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // The order of a directory iterator is unspecified; sorting keeps runs and their failure output
  // comparable.
  std::sort(files.begin(), files.end());
  ComposedDefine define;
  define.section.model = SectionModel::Sdtm;
  define.study.id = LocatedText{"CDISCPILOT01"};
  define.file_oid = "CDISCPILOT01.sdtm.Define-XML_2.1";
  define.metadata_version_id = "CDISCPILOT01.sdtm";
  define.source_system_version = "0.9.0";
  // A fixed time keeps the written files independent of the clock.
  define.creation_date_time = "2026-09-11T00:00:00";
  testing::TempTree tree;
  std::size_t written_files = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    // Used for both reads. On the second, the bytes come from the sink, while the path still names
    // the sample file.
    SourceDeclaration declaration;
    declaration.name = "X";
    declaration.path = file.string();
    declaration.format = FileFormat::Json;
    const auto table =
        read_dataset_json(testing::whole_file(file.string()), declaration, DatasetJsonForm::Json);
    // Partial dates typed "date" are refused by the reader (ae, cm, dm).
    if (!table) continue;
    const std::string name = file.stem().string();
    const DatasetJsonMember member =
        build_dataset_json_member(define, dataset_of(name, *table), "define.xml");
    MemorySink sink;
    ASSERT_TRUE(write_dataset_json(member, *table, DatasetJsonLayout::Json, sink).has_value());
    const auto back = read_dataset_json(sink.bytes(), declaration, DatasetJsonForm::Json);
    ASSERT_TRUE(back.has_value());
    // Fields and row count are asserted first, so the cell loops below index inside both tables.
    ASSERT_EQ(back->fields(), table->fields());
    ASSERT_EQ(back->rows(), table->rows());
    for (std::uint64_t column = 0; column < table->fields().size(); ++column) {
      for (std::uint64_t row = 0; row < table->rows(); ++row) {
        ASSERT_EQ(read_table_cell(*back, row, column), read_table_cell(*table, row, column))
            << "row " << row << " column " << column;
      }
    }
    tree.write("written/" + name + ".json", sink.bytes());
    ++written_files;
  }
  // Refused tables are skipped above, so without this floor the test could pass after writing few
  // files or none.
  EXPECT_GE(written_files, 25U);
  // One ajv run validates every written file.
  const auto verdict = testing::validate_dataset_json(tree.path("written/*.json"));
  std::size_t valid = 0;
  // Counts the lines that report a valid file. The leading space matters: "invalid" has no space
  // before "valid", so it is not counted.
  for (std::size_t at = verdict.output.find(" valid\n"); at != std::string::npos;
       at = verdict.output.find(" valid\n", at + 1)) {
    ++valid;
  }
  // Compares with the number written, so a file the validator did not report on fails the test
  // too, not just one it found invalid.
  EXPECT_EQ(valid, written_files) << verdict.output;
  EXPECT_EQ(verdict.status, 0) << verdict.output;
}

}  // namespace
}  // namespace quelt
