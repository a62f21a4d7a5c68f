// The lint operation over a temporary tree: findings of every file flattened
// in file order, the counts, a fix listing the rewritten file, a refusal
// naming the file, and the six-column findings table.

#include "facade/reads/lint_operation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "adapters/arrow_bridge/arrow_bridge.h"
#include "support/arrow_consumer.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

// "type" before "quelt" is out of the field order: one finding.
const std::string kUnordered = "type: spec\nquelt: '1.0'\n";
// The keys stand in the expected order here, so this file counts as linted but adds no finding.
const std::string kClean = "quelt: '1.0'\ntype: spec\n\ncolumns: []\n";

// The findings table split by value type: four text columns and two signed 64-bit ones. Entries at
// the same index in each vector belong to one finding.
struct FindingColumns {
  testing::Texts file, finding, spec_path, message;
  testing::Ints line, column;
};

// Reads the table back through the Arrow C stream interface, as an outside consumer would. Only
// the first batch is taken, which is enough for the few rows used here. The checks are EXPECT
// because gtest's ASSERT macros need a function returning void.
FindingColumns read_findings_table(const PublicTable& table) {
  EXPECT_EQ(table.names(), (std::vector<std::string>{"file", "line", "column", "finding",
                                                     "spec_path", "message"}));
  FindingColumns columns;
  ArrowArrayStream stream{};
  export_public_table_stream(table, &stream);
  ArrowArray batch{};
  EXPECT_EQ(stream.get_next(&stream, &batch), 0);
  // A null release marks the end of the stream, so a table that yields no batch leaves the columns
  // empty.
  if (batch.release != nullptr) {
    columns.file = testing::read_texts(*batch.children[0]);
    columns.line = testing::read_values<std::int64_t>(*batch.children[1]);
    columns.column = testing::read_values<std::int64_t>(*batch.children[2]);
    columns.finding = testing::read_texts(*batch.children[3]);
    columns.spec_path = testing::read_texts(*batch.children[4]);
    columns.message = testing::read_texts(*batch.children[5]);
    // Releasing the batch gives up the buffers its children point to, so the columns are read
    // first.
    batch.release(&batch);
  }
  stream.release(&stream);
  return columns;
}

TEST(LintOperation, FindingsOfEveryFileInFileOrderAndTheirCounts) {
  testing::TempTree tree;
  tree.write("d/a.yaml", kUnordered);
  tree.write("d/b.yaml", kClean);
  tree.write("d/c.yaml", kUnordered);
  const std::vector<std::string> paths{tree.path("d")};

  // This pass must leave the files as they are, since the fixing pass below expects both to be
  // still unordered.
  auto report = lint_paths(paths, false);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->files_linted, 3u);
  EXPECT_EQ(report->files_with_findings, 2u);
  EXPECT_TRUE(report->fixed_files.empty());
  EXPECT_FALSE(report->fix);
  const FindingColumns table = read_findings_table(lint_findings_table(*report));
  EXPECT_EQ(table.file, (testing::Texts{tree.path("d/a.yaml"), tree.path("d/c.yaml")}));
  EXPECT_EQ(table.finding, (testing::Texts{"field_order", "field_order"}));
  EXPECT_EQ(table.line, (testing::Ints{2, 2}));
  EXPECT_EQ(table.column, (testing::Ints{1, 1}));

  // Fixing rewrites the unordered files; their findings are those of the
  // rewritten text.
  auto fixed = lint_paths(paths, true);
  ASSERT_TRUE(fixed);
  EXPECT_TRUE(fixed->fix);
  EXPECT_EQ(fixed->fixed_files,
            (std::vector<std::string>{tree.path("d/a.yaml"), tree.path("d/c.yaml")}));
  EXPECT_EQ(fixed->files_with_findings, 0u);
  EXPECT_EQ(lint_findings_table(*fixed).rows(), 0u);
}

TEST(LintOperation, ARefusalNamesTheFileAndItsIssue) {
  testing::TempTree tree;
  const std::vector<std::string> paths{tree.path("missing.yaml")};
  auto report = lint_paths(paths, false);
  ASSERT_FALSE(report);
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(report.error().message.rfind("cannot lint ", 0), 0u) << report.error().message;
  EXPECT_NE(report.error().message.find("missing.yaml"), std::string::npos);
  ASSERT_EQ(report.error().diagnostics.size(), 1u);
  EXPECT_EQ(std::string(report.error().diagnostics[0].code), "resource_path_missing");
}

TEST(LintOperation, NumbersBeyondTheSignedRangeShowAsTheLargest) {
  LintReport report;
  // The line is 2^64 - 1 and the column 2^63, one past the largest signed value. Both must show as
  // 2^63 - 1; a plain cast would turn them into -1 and the smallest negative number.
  report.findings.push_back(LintFindingRow{"x.yaml", std::numeric_limits<std::uint64_t>::max(),
                                           std::uint64_t{1} << 63, "line_width", "$", "m"});
  const FindingColumns table = read_findings_table(lint_findings_table(report));
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(table.line, (testing::Ints{kMax}));
  EXPECT_EQ(table.column, (testing::Ints{kMax}));
  EXPECT_EQ(table.spec_path, (testing::Texts{"$"}));
}

}  // namespace
}  // namespace quelt
