// The self-test's expected files are what this engine writes, so each is
// also read by an independent reader, as are the inputs the cases read:
// Define-XML and ODM against their XML schemas (xmllint), Dataset-JSON
// against its JSON Schema (ajv), SAS transport files by R's haven (adsl.xpt
// cell by cell against adsl.csv), Parquet files by hyparquet and CSV files
// by Python's csv module. The files are the bytes compiled into the engine.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "facade/selftest/selftest_fixtures.h"
#include "support/submission_peers.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::run_command;

// Every embedded fixture written out under its registry path.
class WrittenFixtures {
 public:
  // The byte count is passed beside the data pointer, so a binary fixture with NUL bytes, such as
  // a transport or Parquet file, is written whole and not cut at its first zero byte.
  WrittenFixtures() {
    for (const SelftestFixtureBytes& fixture : selftest_fixture_registry()) {
      tree_.write(std::string(fixture.path),
                  std::string(reinterpret_cast<const char*>(fixture.bytes.data()),
                              fixture.bytes.size()));
      paths_.emplace_back(fixture.path);
    }
  }
  std::string path(const std::string& relative) const { return tree_.path(relative); }
  // The registry paths ending with `suffix`.
  std::vector<std::string> ending_with(std::string_view suffix) const {
    // The match is on plain text at the end of the path. A suffix with a slash, "/define.xml",
    // finds only files of exactly that name, while ".csv" finds inputs and expected files alike.
    std::vector<std::string> found;
    for (const std::string& path : paths_) {
      if (path.ends_with(suffix)) found.push_back(path);
    }
    return found;
  }

 private:
  testing::TempTree tree_;
  std::vector<std::string> paths_;
};

TEST(SelftestFixturePeers, XmlDocumentsValidateAgainstTheirSchemas) {
  QUELT_REQUIRE_PEER(testing::xmllint_peer());
  const WrittenFixtures fixtures;
  const auto validate = [&](const std::string& file, const std::string& schema) {
    // The file and schema paths are put in single quotes so the shell passes each as one word.
    // With --nonet xmllint fetches nothing, so whatever the schemas import has to resolve on the
    // local disk.
    const auto checked = run_command("xmllint --noout --nonet --schema '" QUELT_TESTDATA "/" +
                                     schema + "' '" + fixtures.path(file) + "'");
    // xmllint ends a good check with the file's path followed by "validates" and a bad one with
    // "fails to validate", so searching for the path and the word together accepts only the first.
    EXPECT_NE(checked.output.find(fixtures.path(file) + " validates"), std::string::npos)
        << file << "\n"
        << checked.output;
  };
  const std::vector<std::string> defines = fixtures.ending_with("/define.xml");
  // Without the count, a suffix that matched nothing would leave the loop empty and the test
  // green. A new case that adds a define.xml has to raise it.
  EXPECT_EQ(defines.size(), 2u);
  for (const std::string& define : defines) {
    validate(define, "define-xml-2.1/schema/cdisc-define-2.1/define2-1-0.xsd");
  }
  const std::vector<std::string> snapshots = fixtures.ending_with("/odm.xml");
  EXPECT_EQ(snapshots.size(), 1u);
  for (const std::string& snapshot : snapshots) {
    validate(snapshot, "odm/schema-1.3.2/ODM1-3-2.xsd");
  }
}

TEST(SelftestFixturePeers, DatasetJsonValidatesAgainstItsSchema) {
  QUELT_REQUIRE_PEER(testing::ajv_peer());
  const WrittenFixtures fixtures;
  const std::vector<std::string> files = fixtures.ending_with(".json");
  EXPECT_EQ(files.size(), 1u);
  for (const std::string& file : files) {
    const auto checked = testing::validate_dataset_json(fixtures.path(file));
    // The space before "valid" matters: "x.json invalid" does not contain " valid". The second
    // check then rejects an output that holds both words, for example in an error text.
    EXPECT_NE(checked.output.find(" valid"), std::string::npos) << checked.output;
    EXPECT_EQ(checked.output.find("invalid"), std::string::npos) << checked.output;
  }
}

TEST(SelftestFixturePeers, SasTransportFilesReadBackWithHaven) {
  QUELT_REQUIRE_PEER(testing::haven_peer());
  const WrittenFixtures fixtures;
  // adsl.xpt holds adsl.csv cell for cell: texts, numbers and dates.
  const std::string compare =
      "x <- haven::read_xpt(commandArgs(TRUE)[1]); "
      "c <- read.csv(commandArgs(TRUE)[2], colClasses = 'character', na.strings = ''); "
      "stopifnot(identical(names(x), names(c)), nrow(x) == nrow(c)); "
      "for (n in names(x)) { v <- x[[n]]; "
      "  got <- if (inherits(v, 'Date')) as.character(v) else if (is.numeric(v)) v else v; "
      "  want <- if (is.numeric(v)) as.numeric(c[[n]]) else c[[n]]; "
      "  if (is.character(got)) got[!is.na(got) & got == ''] <- NA; "
      "  if (!identical(is.na(got), is.na(want)) || any(got[!is.na(got)] != want[!is.na(want)])) "
      "    stop('column ', n, ' differs') }; "
      "cat('cells', nrow(x) * ncol(x), '\\n')";
  const std::string folder = "adam-adsl-xpt/expected/";
  // The R script stands in double quotes for the shell, so its own strings use single quotes. The
  // two paths follow as commandArgs 1 and 2. The CSV is read as text with empty cells as NA;
  // numeric columns are then converted and dates turned into text, so both sides have one type
  // before they are compared.
  const auto same = run_command("Rscript -e \"" + compare + "\" '" +
                                fixtures.path(folder + "adsl.xpt") + "' '" +
                                fixtures.path(folder + "adsl.csv") + "'");
  EXPECT_EQ(same.status, 0) << same.output;
  // The script prints this line only after its column loop has ended without stop(). 24 is 4 rows
  // by 6 columns, the same shape the CSV test states for adsl.csv, so a table read back empty
  // cannot pass.
  EXPECT_NE(same.output.find("cells 24"), std::string::npos) << same.output;

  // The transport input of schema-source-xpt, its sites in windows-1252.
  const auto input = run_command(
      "Rscript -e \"x <- haven::read_xpt(commandArgs(TRUE)[1]); "
      "cat(nrow(x), iconv(x[['SITE']], 'CP1252', 'UTF-8'), format(x[['TRTSDTM']]), sep = '|')\" '" +
      fixtures.path("schema-source-xpt/files/input/adsl_raw.xpt") + "'");
  EXPECT_EQ(input.status, 0) << input.output;
  // The row count comes first, then three sites, then three datetimes, the last one missing. The
  // literal is split before "al" because a hex escape takes as many hex digits as follow: "\xa9al"
  // would read the letter a as part of the escape.
  EXPECT_NE(input.output.find("3|Z\xc3\xbcrich|Montr\xc3\xa9" "al|Lyon|2026-02-02 08:30:00|"
                              "2026-02-09 13:05:59|NA"),
            std::string::npos)
      << input.output;
}

TEST(SelftestFixturePeers, ParquetFilesReadBackWithHyparquet) {
  const std::string peers = testing::node_peers_folder();
  // hyparquet is looked for on disk before any fixture is written. When it is absent the test
  // fails if peers are required and is skipped otherwise.
  if (run_command("test -f '" + peers + "/node_modules/hyparquet/package.json'").status != 0) {
    const std::string why = "hyparquet is not installed in " + peers + ": run scripts/install-deps.sh";
    if (testing::peers_required()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  const WrittenFixtures fixtures;
  // A Node Buffer can be a view into a larger shared ArrayBuffer, so the slice cuts out just this
  // file's bytes. 64-bit integers arrive as BigInt, which JSON.stringify refuses with an
  // exception, hence the conversion to Number.
  const std::string rows =
      "const h = require('hyparquet'); const b = require('fs').readFileSync(process.argv[1]); "
      "h.parquetRead({file: b.buffer.slice(b.byteOffset, b.byteOffset + b.length), "
      "rowFormat: 'object', onComplete: r => console.log(JSON.stringify(r, "
      "(k, v) => typeof v === 'bigint' ? Number(v) : v))});";
  // S1-002 has RACE as an empty string and S1-003 has AGE as null. The two must stay distinct,
  // because an empty string read back as null would change this text.
  const std::string expected =
      R"([{"STUDYID":"S1","USUBJID":"S1-001","SEX":"F","AGE":34,"RACE":"WHITE"},)"
      R"({"STUDYID":"S1","USUBJID":"S1-002","SEX":"M","AGE":51,"RACE":""},)"
      R"({"STUDYID":"S1","USUBJID":"S1-003","SEX":"F","AGE":null,"RACE":"ASIAN"}])";
  // The input and the expected output hold the same three rows, so one expected text serves for
  // both.
  for (const char* file : {"negative-transport-empty-string/expected/dm.parquet",
                           "negative-transport-empty-string/files/input/dm_raw.parquet"}) {
    // node -e resolves require() from the working directory, so the command first changes to the
    // folder that holds node_modules. The fixture path must therefore be absolute.
    const auto read = run_command("cd '" + peers + "' && node -e \"" + rows + "\" '" +
                                  fixtures.path(file) + "'");
    EXPECT_EQ(read.output, expected + "\n") << file;
  }
}

TEST(SelftestFixturePeers, CsvFilesReadWithPythonsCsvModule) {
  if (run_command("python3 -c 'import csv'").status != 0) {
    if (testing::peers_required()) FAIL() << "python3 is not installed";
    GTEST_SKIP() << "python3 is not installed";
  }
  const WrittenFixtures fixtures;
  const std::vector<std::string> files = fixtures.ending_with(".csv");
  // The count and the map of shapes work together: six distinct files, each found among six
  // entries, means that no listed file is gone and no new one is unchecked.
  EXPECT_EQ(files.size(), 6u);
  // Every row has the header's width; the reader prints rows x columns.
  const std::string script =
      "import csv, sys\n"
      "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
      "assert all(len(r) == len(rows[0]) for r in rows), 'ragged rows'\n"
      "print(len(rows) - 1, len(rows[0]))";
  // The first number counts data rows without the header and the second the header's columns: "6
  // 8" is a file of seven lines with eight fields each.
  const std::map<std::string, std::string> shapes = {
      {"adam-adae-analysis-time/expected/adae.csv", "6 8"},
      {"adam-adae-analysis-time/files/input/ae.csv", "6 5"},
      {"adam-adsl-xpt/expected/adsl.csv", "4 6"},
      {"adam-adsl-xpt/files/input/adsl_raw.csv", "4 6"},
      {"schema-source-xpt/expected/adsl.csv", "3 6"},
      {"sdtm-dm-odm-snapshot/expected/dm.csv", "3 5"},
  };
  for (const std::string& file : files) {
    const auto read = run_command("python3 -c \"" + script + "\" '" + fixtures.path(file) + "'");
    // This must stop the test, since at() on the next line throws for a file that is not in the
    // map.
    ASSERT_TRUE(shapes.contains(file)) << file;
    EXPECT_EQ(read.output, shapes.at(file) + "\n") << file;
  }
}

}  // namespace
}  // namespace quelt
