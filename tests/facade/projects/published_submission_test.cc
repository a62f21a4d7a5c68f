// A submission from datasets the engine itself ran and published: the
// composition fixture's project (DM, AE, SUPPAE and ADSL, ADSL reading DM's
// output) run whole by one project run, saved with its CSV and Parquet
// datasets and reports, then submitted and saved with each transport. The
// Define documents pass the Define-XML 2.1 schema, the transport files read
// back by haven or Python's json module (after ajv) hold the published
// cells, and the measured text lengths reach the NAMESTR records and the
// Define. A save that fails leaves every file it did not publish as the
// previous save published it, and neither it nor a dropped submission
// leaves a staging directory.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "adapters/parquet_source/parquet_entry.h"
#include "core/column_table/column_table.h"
#include "core/value/iso_date.h"
#include "facade/host/host_context.h"
#include "facade/projects/project_runs.h"
#include "facade/projects/project_submissions.h"
#include "facade/projects/saves.h"
#include "support/publication_fixture.h"
#include "support/python_oracle.h"
#include "support/submission_peers.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

// Text cells of a dataset by column, in column order; "NA" for missing.
struct CellGrid {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> columns;
  // Read from a transport file: per column, whether it is a character
  // variable and the length the file gives it.
  std::vector<bool> character;
  std::vector<std::uint64_t> lengths;
};

void replace_once(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// The fixture's documents with every dataset published with a report, in
// CSV and Parquet, both sections carrying `transport`, and DM handing ADSL
// the date ADSL derives.
class EnginePublishedStudy {
 public:
  explicit EnginePublishedStudy(const std::string& transport) {
    const std::string fixture = QUELT_FIXTURES "/submission_project/";
    // A lone path takes the shorthand form: the long form only restating it
    // is refused.
    const auto read = [&](const char* name) {
      std::string text = testing::whole_file(fixture + name);
      const std::size_t at = text.find(": {path: raw/");
      if (at != std::string::npos) {
        const std::size_t end = text.find('}', at);
        text.replace(at, end + 1 - at, ": " + text.substr(at + 9, end - at - 9));
      }
      return text;
    };
    std::string dm = read("dm.yaml");
    replace_once(dm, "output:\n",
                 "  - name: RFXSTDTC\n"
                 "    type: str\n"
                 "    label: Date/Time of First Study Treatment\n"
                 "    derivation: RAW.RFXSTDTC\n"
                 "    submission: {core: Exp, length: 10, origins: [{type: Assigned, source: "
                 "Sponsor}]}\noutput:\n");
    replace_once(dm, "  columns: [STUDYID, USUBJID, SEX, AGE]",
                 "  report: out/dm_report.csv\n  columns: [STUDYID, USUBJID, SEX, AGE, RFXSTDTC]");
    std::string ae = read("ae.yaml");
    replace_once(ae, "path: out/ae.csv", "path: out/ae.parquet\n  report: out/ae_report.parquet");
    std::string suppae = read("suppae.yaml");
    replace_once(suppae, "path: out/suppae.csv",
                 "path: out/suppae.csv\n  report: out/suppae_report.parquet");
    std::string adsl = read("adsl.yaml");
    replace_once(adsl, "DM: {path: out/dm.csv}", "DM: {path: out/dm.csv, schema: dm.yaml}");
    replace_once(adsl, "derivation: DM.RFXSTDTC", "derivation: {to_date: {source: DM.RFXSTDTC}}");
    replace_once(adsl, "path: out/adsl.csv",
                 "path: out/adsl.parquet\n  report: out/adsl_report.csv");
    std::string project = read("project.yaml");
    replace_once(project, "sdtm:", "codelists: [ct.yaml, sponsor.yaml]\nsdtm:");
    replace_once(project, "  transport: xpt\n", "  transport: " + transport + "\n");
    project += "  transport: " + transport + "\n";
    tree.write("dm.yaml", dm);
    tree.write("ae.yaml", ae);
    tree.write("suppae.yaml", suppae);
    tree.write("adsl.yaml", adsl);
    tree.write("ct.yaml", read("ct.yaml"));
    tree.write("sponsor.yaml", read("sponsor.yaml"));
    tree.write("project.yaml", project);
    tree.write("raw/dm.csv",
               "USUBJID,SEX,AGE,RFXSTDTC\n01-701-1015,F,63,2014-01-02\n"
               "01-701-1023,M,64,2012-08-05\n");
    tree.write("raw/ae.csv",
               "USUBJID,AESEQ,AETERM,AESER,AESEV\n01-701-1015,1,HEADACHE,N,MILD\n"
               "01-701-1015,2,NAUSEA,Y,SEVERE\n01-701-1023,1,DIZZINESS,N,MODERATE\n");
    tree.write("raw/suppae.csv", "USUBJID,QNAM,QVAL\n01-701-1015,AETRTEM,Y\n");
    tree.mkdir("out");
    tree.mkdir("define");
    tree.mkdir("adam");
  }

  ProjectRequest request() const {
    ProjectRequest request;
    request.host = build_host_context(CallHostContext{});
    request.project_path = tree.path("project.yaml");
    return request;
  }

  testing::TempTree tree;
};

// The lines of a text, each cut at `separator` (no field holds one).
std::vector<std::vector<std::string>> split_records(const std::string& text, char separator) {
  std::vector<std::vector<std::string>> records;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> fields;
    std::size_t field = start;
    while (true) {
      const std::size_t cut = text.find(separator, field);
      if (cut == std::string::npos || cut > end) {
        fields.push_back(text.substr(field, end - field));
        break;
      }
      fields.push_back(text.substr(field, cut - field));
      field = cut + 1;
    }
    records.push_back(std::move(fields));
    start = end + 1;
  }
  return records;
}

std::string cell_text(const CellRef& cell) {
  return std::visit(
      [](const auto& value) -> std::string {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, Missing>) {
          return "NA";
        } else if constexpr (std::is_same_v<Value, std::string_view>) {
          return std::string(value);
        } else if constexpr (std::is_same_v<Value, std::int64_t>) {
          return std::to_string(value);
        } else if constexpr (std::is_same_v<Value, CalendarDate>) {
          return format_iso_date(value);
        } else {
          ADD_FAILURE() << "a cell kind the study does not publish";
          return "?";
        }
      },
      cell);
}

// A published dataset read back: a CSV file split at its commas (the study
// writes no quoted field), a Parquet file by the engine's reader.
CellGrid published_cells(const std::string& path) {
  const std::string bytes = testing::whole_file(path);
  CellGrid grid;
  if (path.ends_with(".csv")) {
    const std::vector<std::vector<std::string>> records = split_records(bytes, ',');
    if (records.empty()) return grid;
    grid.names = records[0];
    grid.columns.resize(grid.names.size());
    for (std::size_t row = 1; row < records.size(); ++row) {
      for (std::size_t column = 0; column < grid.names.size(); ++column) {
        grid.columns[column].push_back(records[row].at(column).empty() ? "NA"
                                                                       : records[row][column]);
      }
    }
    return grid;
  }
  auto table = parquet::read_parquet_table(bytes);
  EXPECT_TRUE(table.has_value()) << path;
  if (!table) return grid;
  for (std::size_t column = 0; column < table->fields().size(); ++column) {
    grid.names.push_back(table->fields()[column].name);
    std::vector<std::string> cells;
    for (std::uint64_t row = 0; row < table->rows(); ++row) {
      cells.push_back(cell_text(read_table_cell(*table, row, column).value()));
    }
    grid.columns.push_back(std::move(cells));
  }
  return grid;
}

// Each NAMESTR record's length, in variable order: 140-byte records after
// the NAMESTR header record.
std::vector<std::uint64_t> namestr_lengths(const std::string& xpt) {
  std::vector<std::uint64_t> lengths;
  const std::size_t header = xpt.find("HEADER RECORD*******NAMESTR HEADER RECORD!!!!!!!");
  EXPECT_NE(header, std::string::npos);
  if (header == std::string::npos) return lengths;
  const std::size_t count = std::stoul(xpt.substr(header + 54, 4));
  for (std::size_t index = 0; index < count; ++index) {
    const std::size_t record = header + 80 + index * 140;
    lengths.push_back((static_cast<unsigned char>(xpt.at(record + 4)) << 8) |
                      static_cast<unsigned char>(xpt.at(record + 5)));
  }
  return lengths;
}

// haven's dump of a transport file (support/haven_dump.R) as a grid, with
// the lengths of its NAMESTR records.
CellGrid haven_cells(const std::string& path) {
  const auto dump =
      testing::run_command("Rscript '" QUELT_FIXTURES "/../support/haven_dump.R' '" + path + "'");
  EXPECT_EQ(dump.status, 0) << dump.output;
  CellGrid grid;
  std::size_t start = 0;
  while (start < dump.output.size()) {
    std::size_t end = dump.output.find('\n', start);
    if (end == std::string::npos) end = dump.output.size();
    const std::string line = dump.output.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("column ")) {
      // "column NAME | label | format | class"
      grid.names.push_back(line.substr(7, line.find(" | ") - 7));
      grid.character.push_back(line.substr(line.rfind(" | ") + 3) == "character");
      grid.columns.emplace_back();
    } else if (line.starts_with("  ") && !grid.columns.empty()) {
      grid.columns.back().push_back(line.substr(2));
    }
  }
  grid.lengths = namestr_lengths(testing::whole_file(path));
  return grid;
}

// Python's reading of a Dataset-JSON file: its column names, data types and
// lengths (0 for none), then its rows.
CellGrid dataset_json_cells(const std::string& path) {
  const std::optional<std::string> printed = testing::run_python(
      "import json, sys\n"
      "data = json.load(open(sys.argv[1]))\n"
      "for key, none in (('name', ''), ('dataType', ''), ('length', 0)):\n"
      "    print('|'.join(str(c.get(key, none)) for c in data['columns']))\n"
      "for row in data['rows']:\n"
      "    print('|'.join('NA' if v is None else str(v) for v in row))\n",
      testing::whole_file(path));
  EXPECT_TRUE(printed.has_value()) << path;
  CellGrid grid;
  if (!printed) return grid;
  const std::vector<std::vector<std::string>> lines = split_records(*printed, '|');
  grid.names = lines.at(0);
  for (std::size_t column = 0; column < grid.names.size(); ++column) {
    grid.character.push_back(lines.at(1).at(column) == "string");
    grid.lengths.push_back(std::stoull(lines.at(2).at(column)));
  }
  grid.columns.resize(grid.names.size());
  for (std::size_t row = 3; row < lines.size(); ++row) {
    for (std::size_t column = 0; column < grid.names.size(); ++column) {
      grid.columns[column].push_back(lines[row].at(column));
    }
  }
  return grid;
}

void expect_same_cells(const CellGrid& published, const CellGrid& transported,
                       const std::string& dataset) {
  EXPECT_EQ(transported.names, published.names) << dataset;
  ASSERT_EQ(transported.columns.size(), published.columns.size()) << dataset;
  for (std::size_t column = 0; column < published.columns.size(); ++column) {
    EXPECT_EQ(transported.columns[column], published.columns[column])
        << dataset << "." << published.names[column];
  }
}

// The widest text of each character column, pooled by name over a
// section's ordinary datasets; a supplemental dataset is measured alone.
std::map<std::string, std::size_t> widest_texts(const std::vector<CellGrid>& grids) {
  std::map<std::string, std::size_t> widths;
  for (const CellGrid& grid : grids) {
    for (std::size_t column = 0; column < grid.names.size(); ++column) {
      if (!grid.character.at(column)) continue;
      std::size_t& width = widths[grid.names[column]];
      width = std::max<std::size_t>(width, 1);
      for (const std::string& cell : grid.columns[column]) width = std::max(width, cell.size());
    }
  }
  return widths;
}

// The Length the Define gives the variable of the dataset.
std::string define_length(const std::string& define, const std::string& dataset,
                          const std::string& column) {
  const std::size_t item = define.find("<ItemDef OID=\"IT." + dataset + "." + column + "\"");
  if (item == std::string::npos) return "<no ItemDef>";
  const std::size_t end = define.find('>', item);
  const std::size_t length = define.find("Length=\"", item);
  if (length == std::string::npos || length > end) return "<no Length>";
  return define.substr(length + 8, define.find('"', length + 8) - length - 8);
}

void expect_define_validates(const std::string& path) {
  const auto checked =
      testing::run_command("xmllint --noout --nonet --schema '" QUELT_TESTDATA
                           "/define-xml-2.1/schema/cdisc-define-2.1/define2-1-0.xsd' '" +
                           path + "' 2>&1");
  EXPECT_NE(checked.output.find("validates"), std::string::npos) << checked.output;
}

struct SectionFiles {
  std::string folder;
  std::vector<std::pair<std::string, std::string>> datasets;  // name, published path
};

const std::vector<SectionFiles> kSubmittedSections = {
    {"define", {{"dm", "out/dm.csv"}, {"ae", "out/ae.parquet"}, {"suppae", "out/suppae.csv"}}},
    {"adam", {{"adsl", "out/adsl.parquet"}}}};

class EnginePublishedSubmission : public ::testing::TestWithParam<std::string> {};

TEST_P(EnginePublishedSubmission, SubmitsAndSavesWhatTheEngineRanAndPublished) {
  const std::string transport = GetParam();
  const bool xpt = transport == "xpt";
  QUELT_REQUIRE_PEER(testing::xmllint_peer());
  QUELT_REQUIRE_PEER(xpt ? testing::haven_peer() : testing::ajv_peer());
  EnginePublishedStudy study(transport);

  // The whole project in one run: ADSL reads the DM output the same run
  // hands it, and its report records the bytes of the file DM publishes.
  {
    auto run = run_project(study.request());
    ASSERT_TRUE(run.has_value()) << run.error().message;
    auto published = save_project_run(*run, new_cancellation_token());
    ASSERT_TRUE(published.has_value()) << published.error().message;
  }

  SubmissionOptions options;
  options.engine_version = "0.9.0";
  options.created = "2026-09-11T08:30:15";
  auto submission = project_submission(study.request(), options);
  ASSERT_TRUE(submission.has_value()) << submission.error().message;
  ASSERT_FALSE(submission_has_issues(*submission))
      << submission_issues(*submission).front().message;
  auto saved = save_submission(*submission, new_cancellation_token());
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(saved->size(), 6u);

  const std::string extension = xpt ? ".xpt" : ".json";
  for (const SectionFiles& section : kSubmittedSections) {
    const std::string define_path = study.tree.path(section.folder + "/define.xml");
    expect_define_validates(define_path);
    const std::string define = testing::whole_file(define_path);
    std::vector<std::string> names;
    std::vector<CellGrid> transported;
    for (const auto& [name, published_path] : section.datasets) {
      const std::string path = study.tree.path(section.folder + "/" + name + extension);
      if (!xpt) {
        const auto validated = testing::validate_dataset_json(path);
        EXPECT_NE(validated.output.find("valid"), std::string::npos) << validated.output;
      }
      transported.push_back(xpt ? haven_cells(path) : dataset_json_cells(path));
      const CellGrid published = published_cells(study.tree.path(published_path));
      ASSERT_FALSE(published.columns.empty() || published.columns[0].empty()) << published_path;
      expect_same_cells(published, transported.back(), name);
      names.push_back(name);
      std::ranges::transform(names.back(), names.back().begin(), ::toupper);
    }
    // Each character variable is as wide as its widest published text,
    // pooled by name over the section's ordinary datasets (a supplemental
    // dataset on its own), in the transport file and in the Define.
    std::vector<CellGrid> ordinary;
    for (std::size_t index = 0; index < names.size(); ++index) {
      if (!names[index].starts_with("SUPP")) ordinary.push_back(transported[index]);
    }
    const std::map<std::string, std::size_t> pooled = widest_texts(ordinary);
    for (std::size_t index = 0; index < names.size(); ++index) {
      const CellGrid& cells = transported[index];
      const std::map<std::string, std::size_t> widths =
          names[index].starts_with("SUPP") ? widest_texts({cells}) : pooled;
      ASSERT_EQ(cells.lengths.size(), cells.names.size()) << names[index];
      for (std::size_t column = 0; column < cells.names.size(); ++column) {
        const std::string where = names[index] + "." + cells.names[column];
        if (!cells.character[column]) {
          if (xpt) {
            EXPECT_EQ(cells.lengths[column], 8u) << where;
          }
          continue;
        }
        EXPECT_EQ(cells.lengths[column], widths.at(cells.names[column])) << where;
        EXPECT_EQ(define_length(define, names[index], cells.names[column]),
                  std::to_string(widths.at(cells.names[column])))
            << where;
      }
    }
  }
  // Measured, not declared: the subject identifier is declared 12 bytes wide.
  EXPECT_EQ(
      define_length(testing::whole_file(study.tree.path("define/define.xml")), "DM", "USUBJID"),
      "11");

  // A later submission whose save fails (another save holds the tabulation
  // Define's directory) leaves every file it did not publish as the first
  // save published it; neither it nor a submission dropped unsaved leaves a
  // staging directory.
  const auto staging = [&] {
    std::vector<std::string> left;
    for (const SectionFiles& section : kSubmittedSections) {
      for (const std::string& name : testing::staging_leftovers(study.tree.path(section.folder))) {
        left.push_back(section.folder + "/" + name);
      }
    }
    return left;
  };
  std::map<std::string, std::string> first;
  for (const SectionSubmission& section : submission->sections) {
    for (const SubmissionFile& file : section.submission.files) {
      first[file.path] = testing::whole_file(study.tree.path(file.path));
    }
  }
  ASSERT_EQ(first.size(), 6u);
  options.created = "2026-09-12T08:30:15";
  {
    auto failing = project_submission(study.request(), options);
    ASSERT_TRUE(failing.has_value()) << failing.error().message;
    ASSERT_FALSE(submission_has_issues(*failing)) << submission_issues(*failing).front().message;
    const int held = ::open(study.tree.path("define").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    auto refused = save_submission(*failing, new_cancellation_token());
    ::close(held);
    ASSERT_FALSE(refused.has_value());
    ASSERT_FALSE(refused.error().diagnostics.empty());
    EXPECT_EQ(refused.error().diagnostics.front().code, "publication_failed")
        << refused.error().message;
    std::size_t kept = 0;
    for (const SectionSubmission& section : failing->sections) {
      for (const SubmissionFile& file : section.submission.files) {
        if (file.state == SubmissionFileState::Published) continue;
        ++kept;
        EXPECT_EQ(testing::whole_file(study.tree.path(file.path)), first.at(file.path))
            << file.path;
      }
    }
    // At least the Define document of the locked directory and the whole
    // analysis section.
    EXPECT_GE(kept, 3u);
  }
  EXPECT_EQ(staging(), std::vector<std::string>{});
  {
    auto dropped = project_submission(study.request(), options);
    ASSERT_TRUE(dropped.has_value()) << dropped.error().message;
    ASSERT_FALSE(submission_has_issues(*dropped));
    // Its files wait in memory: nothing is written before a save.
    EXPECT_EQ(staging(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, EnginePublishedSubmission,
                         ::testing::Values(std::string("xpt"), std::string("dataset_json")));

}  // namespace
}  // namespace quelt
