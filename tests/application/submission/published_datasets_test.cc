/*
 * Checks published datasets against their run reports, and reads them back as tables, with an
 * in-memory map standing in for the disk. The report tests begin from a dataset, a raw input and a
 * report that agree, change one thing, and look for the matching stale reason or resource failure.
 * The reading tests hand bytes straight to the dataset reader and look at the table or the kind of
 * refusal. The reader they pass in logs the paths it is asked for, so a test can also show that
 * nothing was read. Edits change the fixtures in place, so they are built anew for each case.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "application/submission/published_datasets.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "report_fixture.h"
#include "support/composed_columns.h"

namespace quelt {
namespace {

using testing::input_row;
using testing::report_csv;
using testing::ReportRow;
using testing::run_row;

// Files by path; a path not held is missing.
struct PublishedFiles {
  std::map<std::string, std::string> files;
  // Paths in the order they were asked for, including those that turned out to be missing.
  std::vector<std::string> reads;

  // The returned function keeps a pointer to this object, so the object must outlive it and stay
  // where it is. Lookups happen at call time, so later edits to the map are seen. The digest is
  // taken from the same bytes that are handed out, so the two cannot disagree.
  PublishedFileReader reader() {
    return [this](const DeclaredLocation& location)
               -> std::expected<PublishedFile, FileResolveError> {
      reads.push_back(location.path);
      auto found = files.find(location.path);
      if (found == files.end()) return std::unexpected(FileResolveError::of(FileResolveErrorKind::Missing));
      return PublishedFile{std::make_shared<const std::string>(found->second),
                           digest_bytes(found->second)};
    };
  }
};

// The CSV row count stands in for the source decoder.
InputRecordCounter csv_records() {
  return [](const PublishedMember&, const DeclaredInputPath&,
            std::string_view bytes) -> std::optional<std::uint64_t> {
    std::uint64_t lines = 0;
    // Counts line ends, so a last line without a newline would not be counted. The fixture text
    // has three, which gives two records once the header is taken off.
    for (const char c : bytes) lines += c == '\n' ? 1 : 0;
    // Empty input must be caught here, because subtracting the header from an unsigned zero would
    // wrap to a huge count.
    return lines == 0 ? 0 : lines - 1;
  };
}

// Column order matters: it is the order of the CSV headers below, and a file with the two swapped
// is expected to be refused.
ComposedDataset dm_dataset() {
  ComposedDataset dataset;
  dataset.name = "DM";
  dataset.artifact = "out/dm.csv";
  dataset.columns = {testing::composed_column_of("USUBJID", ColumnType::Str, DefineDataType::Text),
                     testing::composed_column_of("AGE", ColumnType::Int, DefineDataType::Integer)};
  return dataset;
}

// The spec path is the prefix of the locations expected in findings, such as
// sdtm.specs[0].output.report. The input is called src here and in raw_input, which is how a
// report row can be matched to the declared input.
PublishedMember dm_member() {
  PublishedMember member;
  member.spec_path = "sdtm.specs[0]";
  member.declared.report = DeclaredLocation{"/p/dm.yaml", "out/dm_report.csv"};
  member.declared.inputs.push_back({"src", DeclaredLocation{"/p/dm.yaml", "raw.csv"}});
  member.published = DeclaredLocation{"/p/dm.yaml", "out/dm.csv"};
  return member;
}

// The artifact must repeat the published path of dm_member, otherwise the check stops at
// artifact_path before it gets to the row count.
ReportRow dm_run(std::int64_t rows) {
  ReportRow row = run_row(rows);
  row.artifact = std::string("out/dm.csv");
  return row;
}

// The details text is JSON holding the input's recorded size, and in the digest test also its
// digest.
ReportRow raw_input(OwnedCell records, std::string details) {
  ReportRow row = input_row("src", std::move(records), std::move(details));
  row.artifact = std::string("out/dm.csv");
  return row;
}

// A fresh project: the report describes the two published rows and the
// raw input of 22 bytes and 2 records.
PublishedFiles fresh_files() {
  // Both CSV texts are the same 24 bytes: 12 for the header line and 6 for each of the two rows.
  // The recorded size and counts below depend on this, so change them together.
  PublishedFiles files;
  files.files["out/dm.csv"] = "USUBJID,AGE\nS1,34\nS2,51\n";
  files.files["raw.csv"] = "USUBJID,AGE\nS1,34\nS2,51\n";
  files.files["out/dm_report.csv"] =
      report_csv({dm_run(2), raw_input(std::int64_t{2}, R"({"bytes":24})")});
  return files;
}

// Folds a check result into one word that a case table can compare. Exactly one diagnostic is
// demanded, so an extra finding fails the test too. The bracketed texts match no expected reason
// and show in the failure output which step went wrong.
std::string stale_reason(const std::expected<void, SubmissionFailure>& checked) {
  if (checked) return "fresh";
  const auto* path = std::get_if<submission_failure::PathDiagnostics>(&checked.error());
  if (path == nullptr || path->diagnostics.size() != 1) return "<not one path diagnostic>";
  const JsonValue* reason = path->diagnostics[0].context.find("reason");
  return reason == nullptr ? "<no reason>" : reason->as_string();
}

// Several cases carry more than one mismatch, and the expected reason shows which is reported
// first. Adding a line to raw.csv, for instance, takes it from 24 to 30 bytes and from 2 to 3
// records, yet the answer is input_bytes.
TEST(PublishedReports, EveryStaleReasonInOrder) {
  struct Case {
    std::string name;
    // Takes the dataset as well as the files, because has_no_data is a fault between the
    // declaration and the report, with no file changed.
    std::function<void(PublishedFiles&, ComposedDataset&)> edit;
    std::string reason;
  } cases[] = {
      {"fresh", [](PublishedFiles&, ComposedDataset&) {}, "fresh"},
      {"unreadable report",
       [](PublishedFiles& f, ComposedDataset&) { f.files["out/dm_report.csv"] = "A,B\n1,2\n"; },
       "report_invalid"},
      {"other artifact",
       [](PublishedFiles& f, ComposedDataset&) {
         // The count of 2 is right and only the artifact differs. The report also has no input
         // row, so artifact_path has to win over input_missing.
         ReportRow run = run_row(2);
         run.artifact = std::string("out/old.csv");
         f.files["out/dm_report.csv"] = report_csv({run});
       },
       "artifact_path"},
      {"failed run",
       [](PublishedFiles& f, ComposedDataset&) {
         ReportRow run = dm_run(0);
         run.outcome = std::string("failed");
         run.condition = std::string("verification_failed");
         // A failed run has no row count to compare, so the reason must come from the outcome and
         // not from a count mismatch.
         run.count = Missing{};
         f.files["out/dm_report.csv"] = report_csv({run});
       },
       "run_failed"},
      {"rows differ",
       [](PublishedFiles& f, ComposedDataset& d) {
         d.submission.has_no_data.value = true;  // the row count is compared first
         // The report claims 3 rows while the file holds 2, and it leaves out the input row as
         // well. The count is still what gets reported.
         f.files["out/dm_report.csv"] = report_csv({dm_run(3)});
       },
       "row_count"},
      {"declared without data",
       [](PublishedFiles&, ComposedDataset& d) { d.submission.has_no_data.value = true; },
       "has_no_data"},
      {"input not recorded",
       [](PublishedFiles& f, ComposedDataset&) {
         // The run row alone is valid and its count agrees, so the check gets as far as looking
         // for src and finds no row for it.
         f.files["out/dm_report.csv"] = report_csv({dm_run(2)});
       },
       "input_missing"},
      {"input bytes", [](PublishedFiles& f, ComposedDataset&) { f.files["raw.csv"] += "S3,20\n"; },
       "input_bytes"},
      {"input bytes not recorded",
       [](PublishedFiles& f, ComposedDataset&) {
         // A null size counts as a mismatch. It does not mean that the size comparison is skipped.
         f.files["out/dm_report.csv"] =
             report_csv({dm_run(2), raw_input(std::int64_t{2}, R"({"bytes":null})")});
       },
       "input_bytes"},
      {"input records",
       [](PublishedFiles& f, ComposedDataset&) {
         // The size agrees at 24, so the check goes on to the records, where 9 recorded stands
         // against the 2 that csv_records counts.
         f.files["out/dm_report.csv"] =
             report_csv({dm_run(2), raw_input(std::int64_t{9}, R"({"bytes":24})")});
       },
       "input_records"},
  };
  for (const Case& c : cases) {
    PublishedFiles files = fresh_files();
    ComposedDataset dataset = dm_dataset();
    c.edit(files, dataset);
    const PublishedMember member = dm_member();
    const auto checked = check_published_reports({&member, 1}, {&dataset, 1}, files.reader(),
                                                 csv_records());
    EXPECT_EQ(stale_reason(checked), c.reason) << c.name;
    // The fresh case has no error to look into. For the rest, std::get throws if the failure is of
    // another kind.
    if (!checked) {
      const auto& finding =
          std::get<submission_failure::PathDiagnostics>(checked.error()).diagnostics[0];
      EXPECT_EQ(finding.kind, DiagnosticKind::StaleArtifact) << c.name;
      // Whatever went stale, even an input, the finding points at the report's declaration. The
      // reason in the context is what tells the cases apart.
      EXPECT_EQ(finding.spec_path, "sdtm.specs[0].output.report") << c.name;
    }
  }
}

// A report with digests, as runs write them now: a change that keeps every
// size and count is still a stale dataset, naming the file that changed.
TEST(PublishedReports, DigestsTellChangesThatKeepTheSizes) {
  // Uses the same digest function as the in-memory reader, so a recorded digest matches exactly
  // when the bytes do.
  const auto digest = [](std::string_view bytes) { return content_digest_text(digest_bytes(bytes)); };
  const std::string published = "USUBJID,AGE\nS1,34\nS2,51\n";
  // The run row records the dataset's digest and those of its specification documents, and the
  // input row records its own. One digest serves both rows because dm.csv and raw.csv hold the
  // same text.
  const auto digested_files = [&] {
    PublishedFiles files = fresh_files();
    ReportRow run = dm_run(2);
    run.details = R"({"bytes":24,"specification":[{"path":"dm.yaml","xxh3_128":")" +
                  digest("spec") + R"("}],"xxh3_128":")" + digest(published) + R"("})";
    files.files["out/dm_report.csv"] = report_csv(
        {run, raw_input(std::int64_t{2}, R"({"bytes":24,"xxh3_128":")" + digest(published) + R"("})")});
    return files;
  };
  struct Case {
    std::string name;
    // Takes the member because specification digests come from its documents and not from the file
    // map.
    std::function<void(PublishedFiles&, PublishedMember&)> edit;
    std::string reason;
    std::string named;  // the context member naming what changed
  } cases[] = {
      {"fresh", [](PublishedFiles&, PublishedMember&) {}, "fresh", ""},
      {"dataset replaced, same size",
       [](PublishedFiles& f, PublishedMember&) { f.files["out/dm.csv"] = "USUBJID,AGE\nS1,35\nS2,51\n"; },
       "artifact_digest", "out/dm.csv"},
      {"input edited in place",
       [](PublishedFiles& f, PublishedMember&) { f.files["raw.csv"] = "USUBJID,AGE\nS1,63\nS2,51\n"; },
       "input_digest", "raw.csv"},
      {"specification edited",
       [](PublishedFiles&, PublishedMember& m) { m.documents = {{"dm.yaml", digest_bytes("edit")}}; },
       "specification", "dm.yaml"},
  };
  for (const Case& c : cases) {
    PublishedFiles files = digested_files();
    PublishedMember member = dm_member();
    // Must come before the edit: it matches the report's digest of "spec", and the specification
    // case then replaces it with that of "edit".
    member.documents = {{"dm.yaml", digest_bytes("spec")}};
    c.edit(files, member);
    const ComposedDataset dataset = dm_dataset();
    std::vector<UndigestedReport> undigested;
    const auto checked = check_published_reports({&member, 1}, {&dataset, 1}, files.reader(),
                                                 csv_records(), nullptr, &undigested);
    EXPECT_EQ(stale_reason(checked), c.reason) << c.name;
    // Holds for the stale cases too: a report that has digests is not listed as undigested,
    // whatever the verdict.
    EXPECT_TRUE(undigested.empty()) << c.name;
    if (checked) continue;
    const JsonObject& context =
        std::get<submission_failure::PathDiagnostics>(checked.error()).diagnostics[0].context;
    // A changed specification is named under document, while a changed dataset or input is named
    // under path.
    const JsonValue* named = context.find(c.reason == "specification" ? "document" : "path");
    ASSERT_NE(named, nullptr) << c.name;
    EXPECT_EQ(named->as_string(), c.named) << c.name;
  }

  // A report written before digests is checked as it always was, and said so.
  PublishedFiles old = fresh_files();
  // Changing 34 to 63 keeps 24 bytes and 2 records, so a report without digests cannot show the
  // edit and the check passes. The digested case above refuses this same text.
  old.files["raw.csv"] = "USUBJID,AGE\nS1,63\nS2,51\n";
  const PublishedMember member = dm_member();
  const ComposedDataset dataset = dm_dataset();
  std::vector<UndigestedReport> undigested;
  EXPECT_TRUE(check_published_reports({&member, 1}, {&dataset, 1}, old.reader(), csv_records(),
                                      nullptr, &undigested)
                  .has_value());
  EXPECT_EQ(undigested, (std::vector<UndigestedReport>{{"DM", "out/dm_report.csv"}}));
}

TEST(PublishedReports, MemberWithoutReportReadsNothing) {
  // The map stays empty, and the reader logs failed lookups too, so even an attempt to read would
  // show up in reads.
  PublishedFiles files;
  PublishedMember member = dm_member();
  member.declared.report.reset();
  const ComposedDataset dataset = dm_dataset();
  EXPECT_TRUE(check_published_reports({&member, 1}, {&dataset, 1}, files.reader(), csv_records())
                  .has_value());
  EXPECT_TRUE(files.reads.empty());
}

TEST(PublishedReports, MissingFilesAreResourceFailuresAtTheirSpecPaths) {
  // Each location comes from a different place: the report and the input sit under the member's
  // spec path, while the dataset is located by its own name, DM.
  for (const auto& [missing, spec_path] :
       std::vector<std::pair<std::string, std::string>>{
           {"out/dm_report.csv", "sdtm.specs[0].output.report"},
           {"out/dm.csv", "datasets.DM.artifact"},
           {"raw.csv", "sdtm.specs[0].input.src.path"}}) {
    PublishedFiles files = fresh_files();
    files.files.erase(missing);
    const PublishedMember member = dm_member();
    const ComposedDataset dataset = dm_dataset();
    const auto checked =
        check_published_reports({&member, 1}, {&dataset, 1}, files.reader(), csv_records());
    ASSERT_FALSE(checked.has_value()) << missing;
    // An absent file is a Resource failure and not a stale finding, so the caller can tell "cannot
    // check" from "out of date".
    const auto& resource = std::get<submission_failure::Resource>(checked.error());
    EXPECT_EQ(resource.spec_path, spec_path);
    EXPECT_EQ(resource.path, missing);
  }
}

TEST(PublishedDatasets, ReadsUnderTheOutputContract) {
  PublishedFiles files;
  // Covers two allowances at once: the extension is matched in upper case, and an empty AGE cell
  // is accepted in an integer column.
  files.files["out/DM.CSV"] = "USUBJID,AGE\nS1,34\nS2,\n";
  files.files["out/swapped.csv"] = "AGE,USUBJID\n34,S1\n";
  files.files["out/bad.csv"] = "USUBJID,AGE\nS1,old\n";
  files.files["out/dm.txt"] = "USUBJID,AGE\n";
  // A file named just csv has no extension, so it must be refused like the .txt file, although its
  // content is a good header.
  files.files["csv"] = "USUBJID,AGE\n";
  const ComposedDataset dataset = dm_dataset();
  const auto read = [&](const std::string& path) {
    return read_published_dataset(dataset, DeclaredLocation{"/p/dm.yaml", path}, files.reader());
  };

  auto table = read("out/DM.CSV");
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->rows(), 2u);
  // The kind follows the declared type, even though the second row leaves AGE empty.
  EXPECT_EQ(table->fields()[1].kind, ColumnKind::Int);

  auto swapped = read("out/swapped.csv");
  ASSERT_FALSE(swapped.has_value());
  const auto& mismatch = std::get<submission_failure::PathDiagnostics>(swapped.error());
  EXPECT_EQ(mismatch.diagnostics[0].kind, DiagnosticKind::ProducerContractMismatch);
  EXPECT_EQ(mismatch.diagnostics[0].context.find("detail")->as_string(),
            "published artifact fields or order differ from the output contract");

  auto bad_cell = read("out/bad.csv");
  ASSERT_FALSE(bad_cell.has_value());
  // A cell that does not fit its type arrives as Diagnostics, whereas a wrong header or an
  // unsupported extension arrives as PathDiagnostics.
  EXPECT_TRUE(std::holds_alternative<submission_failure::Diagnostics>(bad_cell.error()));

  for (const std::string path : {"out/dm.txt", "csv"}) {
    auto refused = read(path);
    ASSERT_FALSE(refused.has_value()) << path;
    const auto& unsupported = std::get<submission_failure::PathDiagnostics>(refused.error());
    EXPECT_EQ(unsupported.diagnostics[0].kind, DiagnosticKind::ApplicationUnsupported) << path;
    EXPECT_EQ(unsupported.diagnostics[0].spec_path, path);
  }
}

TEST(PublishedDatasets, ColumnLimitAtItsEdge) {
  // The limit is inclusive: 1024 columns are read and 1025 are refused.
  for (const std::size_t count : {std::size_t{1024}, std::size_t{1025}}) {
    ComposedDataset dataset;
    dataset.name = "WIDE";
    std::string header;
    std::string row;
    // Declaration, header and row grow together, so the file fits its contract at both sizes and
    // only the limit can refuse it.
    for (std::size_t index = 0; index < count; ++index) {
      const std::string name = "C" + std::to_string(index);
      dataset.columns.push_back(
          testing::composed_column_of(name, ColumnType::Str, DefineDataType::Text));
      header += (index == 0 ? "" : ",") + name;
      row += index == 0 ? "x" : ",x";
    }
    PublishedFiles files;
    files.files["wide.csv"] = header + "\n" + row + "\n";
    auto table = read_published_dataset(dataset, DeclaredLocation{"/p/w.yaml", "wide.csv"},
                                        files.reader());
    if (count == 1024) {
      ASSERT_TRUE(table.has_value());
      EXPECT_EQ(table->fields().size(), 1024u);
      continue;
    }
    ASSERT_FALSE(table.has_value());
    const auto& limit = std::get<submission_failure::Diagnostics>(table.error()).diagnostics.at(0);
    // Comparing the whole context as text also catches an added or missing member, which separate
    // lookups would let through.
    EXPECT_EQ(to_compact_json(JsonValue::object(limit.context)),
              R"({"actual":1025,"code":"resource_limit","limit":1024,"path":"wide.csv","resource":"columns","step":"define"})");
    EXPECT_EQ(limit.spec_paths, std::vector<std::string>{"datasets.WIDE.artifact"});
  }
}

TEST(PublishedDatasets, AParquetDatasetIsDecodedOnce) {
  RowTable rows;
  rows.columns = {OutputColumn{"USUBJID", ColumnType::Str}, OutputColumn{"AGE", ColumnType::Int}};
  rows.rows = {{std::string("S1"), std::int64_t{34}}, {std::string("S2"), std::int64_t{51}}};
  const std::vector<std::uint64_t> both = {0, 1};
  PublishedFiles files = fresh_files();
  files.files["out/dm.parquet"] = write_parquet_rows(rows, both).value();
  // The new path has to be set in the run row, the input row, the dataset and the member. One left
  // at out/dm.csv would make the fixtures disagree.
  ReportRow run = dm_run(2);
  run.artifact = std::string("out/dm.parquet");
  ReportRow input = raw_input(std::int64_t{2}, R"({"bytes":24})");
  input.artifact = std::string("out/dm.parquet");
  files.files["out/dm_report.csv"] = report_csv({run, input});
  ComposedDataset dataset = dm_dataset();
  dataset.artifact = "out/dm.parquet";
  PublishedMember member = dm_member();
  member.published.path = "out/dm.parquet";
  // Filled by the check with the tables it decoded along the way, here one entry for the one
  // member.
  std::vector<std::optional<ColumnTable>> decoded;
  const auto checked =
      check_published_reports({&member, 1}, {&dataset, 1}, files.reader(), csv_records(), &decoded);
  ASSERT_EQ(stale_reason(checked), "fresh");
  ASSERT_EQ(decoded.size(), 1u);
  ASSERT_TRUE(decoded[0].has_value());
  // Forgets the reads made by the check, so that the last expectation covers only the call below.
  files.reads.clear();
  // Handing over the decoded table is what spares the second read. It is moved, so decoded[0] must
  // not be used afterwards.
  auto table = read_published_dataset(dataset, member.published, files.reader(), std::move(decoded[0]));
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->rows(), 2u);
  EXPECT_TRUE(files.reads.empty());
}

}  // namespace
}  // namespace quelt
