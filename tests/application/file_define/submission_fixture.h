// A project in a scratch tree whose DM dataset was published with its run
// report, and composition stood in by hand, for the tests of the
// submission use case.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "application/file_define/project_submission.h"
#include "core/json/json_value.h"
#include "report_fixture.h"
#include "support/composed_columns.h"
#include "support/temp_tree.h"

namespace quelt::testing {

// Builds a small project on disk and stands in for composition with hand-written callbacks, so
// that a test can drive a submission from known input. The texts below are written into a scratch
// tree and have to agree with each other: the output path, the published rows, the report rows and
// the project's list of specifications. A test takes its request from SubmissionProject and its
// callbacks from FakeComposition, which records what it was handed and can return findings or run
// a hook midway. The free functions at the end flatten a finished submission into text that is
// easy to compare.
inline constexpr const char* kSubmissionProject =
    "quelt: '1.0'\n"
    "type: project\n"
    "study: {id: S1, name: One, description: Study one, protocol_name: P1}\n"
    "sdtm:\n"
    "  specs: [dm_spec.yaml]\n"
    "  standards: [{name: SDTMIG, version: '3.3', status: Final}]\n"
    "  define: sub/define.xml\n";

inline constexpr const char* kDmSpecification =
    "quelt: '1.0'\n"
    "type: spec\n"
    "model: SDTM\n"
    "domain: DM\n"
    "keys: [USUBJID]\n"
    "input:\n"
    "  src: raw.csv\n"
    "columns:\n"
    "  - {name: USUBJID, type: str, label: Unique Subject Identifier, derivation: src.USUBJID}\n"
    "  - {name: AGE, type: int, label: Age, derivation: src.AGE}\n"
    "output: {path: sub/dm.csv, report: sub/dm_report.csv, columns: [USUBJID, AGE]}\n";

// Two data rows and 24 bytes: 12 for the header line and 6 for each row, newlines included. The
// report rows written below state both numbers, so a change to this text has to be carried into
// run_row(2), the input row's count and its "bytes":24.
inline constexpr const char* kRawRows = "USUBJID,AGE\nS1,34\nS2,51\n";

// Ties a report row to the DM dataset: the artifact has to equal output.path in kDmSpecification.
// The row is taken by value, so the caller's row is left as it was.
inline ReportRow dm_report_row(ReportRow row) {
  row.artifact = std::string("sub/dm.csv");
  return row;
}

// A project whose DM dataset was published in sub/ with its report.
struct SubmissionProject {
  // Declared first and filled by the constructor; the files live in this tree, so paths from
  // request() are of use while the fixture exists.
  TempTree tree;
  SubmissionProject() {
    tree.write("project.yaml", kSubmissionProject);
    tree.write("dm_spec.yaml", kDmSpecification);
    tree.write("raw.csv", kRawRows);
    // The published dataset has the same bytes as the raw input, so one pair of numbers, 2 rows
    // and 24 bytes, describes both files.
    tree.write("sub/dm.csv", kRawRows);
    tree.write("sub/dm_report.csv",
               report_csv({dm_report_row(run_row(2)),
                                    dm_report_row(input_row("src", std::int64_t{2},
                                                                     R"({"bytes":24})"))}));
  }
  // A second member, AE, published beside DM; `domain` as its document
  // declares it.
  void add_ae(const std::string& domain) const {
    // AE is DM's specification with three texts replaced. The counts are the lengths of the
    // searched texts: "domain: DM" and "sub/dm.csv" have 10 characters, "sub/dm_report.csv" has
    // 17. If kDmSpecification loses one of these texts, find gives npos and replace throws
    // std::out_of_range.
    std::string ae = kDmSpecification;
    ae.replace(ae.find("domain: DM"), 10, "domain: " + domain);
    ae.replace(ae.find("sub/dm.csv"), 10, "sub/ae.csv");
    ae.replace(ae.find("sub/dm_report.csv"), 17, "sub/ae_report.csv");
    tree.write("ae_spec.yaml", ae);
    tree.write("sub/ae.csv", kRawRows);
    ReportRow run = run_row(2);
    // The same row counts as DM, but filed under AE's own artifact; the rows therefore cannot go
    // through dm_report_row.
    run.artifact = std::string("sub/ae.csv");
    ReportRow input = input_row("src", std::int64_t{2}, R"({"bytes":24})");
    input.artifact = std::string("sub/ae.csv");
    tree.write("sub/ae_report.csv", report_csv({run, input}));
    // Listing the new specification comes last and works once per fixture: after the first call
    // the text "specs: [dm_spec.yaml]" is gone, and a second call would fail the assertion in
    // edit.
    edit("project.yaml", "specs: [dm_spec.yaml]", "specs: [dm_spec.yaml, ae_spec.yaml]");
  }
  // Replaces the first occurrence of `from` and writes the whole file back. A text that is not
  // found is a fatal test failure and leaves the file unchanged. ASSERT_NE returns from this
  // function alone, so the calling test runs on unless it checks for the failure.
  void edit(const std::string& file, const std::string& from, const std::string& to) const {
    std::ifstream in(tree.path(file));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    tree.write(file, text);
  }
  SubmissionRequest request() const {
    SubmissionRequest request;
    request.project_path = tree.path("project.yaml");
    // Has to match the section key in kSubmissionProject.
    request.section = "sdtm";
    // Time and version are constants, not read from the clock or the build, so they are the same
    // in every run.
    request.created = "2026-09-11T08:30:15";
    request.version = "0.9.0";
    return request;
  }
};

// Maps a to z by their distance from 'a' and leaves other bytes alone, so the result does not
// depend on the locale: "ae" becomes "AE".
inline std::string ascii_upper_text(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

inline ComposedColumn fake_column(std::string name, ColumnType type, DefineDataType data_type) {
  ComposedColumn column = composed_column_of(std::move(name), type, data_type);
  // The declared length is text and the same for each type; measured_length is left unset here and
  // is filled by the measuring callback.
  column.length = "8";
  column.origins.push_back(composed_origin_of(OriginType::Collected));
  return column;
}

// Composition stood in by hand: one SDTM dataset per member, whose
// transport location is the member's artifact reference.
struct FakeComposition {
  // Both lists of findings are read when a callback runs, not when seam() is called, so a test may
  // fill them afterwards. An empty list means success.
  std::vector<PathDiagnostic> declaration_findings;
  std::vector<PathDiagnostic> composition_findings;
  // Replaced by each composition that gets past the findings, whereas references_seen below grows
  // from call to call.
  std::vector<CompositionMember> members_seen;
  std::vector<std::string> references_seen;
  // Runs while the Define content is composed.
  std::function<void()> during;

  // The first two callbacks capture `this`. The FakeComposition has to outlive the returned object
  // and stay at the same address while they may be called.
  SubmissionComposition seam() {
    SubmissionComposition composition;
    composition.check_define_declarations =
        [this](const PreparedProject&,
               const SubmissionSection&) -> std::expected<void, std::vector<PathDiagnostic>> {
      if (!declaration_findings.empty()) return std::unexpected(declaration_findings);
      return {};
    };
    composition.compose_define_documents =
        [this](const PreparedProject&, const SubmissionSection& section,
               std::span<const CompositionMember> members,
               std::span<const CompositionMember> references, std::string_view created,
               std::string_view version) -> std::expected<ComposedDefine, std::vector<PathDiagnostic>> {
      // The hook runs before the findings are looked at, so it takes effect even when composition
      // is set to fail; in that case the members are not recorded.
      if (during) during();
      if (!composition_findings.empty()) return std::unexpected(composition_findings);
      members_seen.assign(members.begin(), members.end());
      for (const CompositionMember& reference : references) {
        references_seen.push_back(reference.spec_path);
      }
      ComposedDefine define;
      // These study texts repeat the project's study block by hand. Editing project.yaml in a test
      // does not change them.
      define.study.id = LocatedText{"S1"};
      define.study.name = LocatedText{"One"};
      define.study.description = LocatedText{"Study one"};
      define.study.protocol_name = LocatedText{"P1"};
      define.section = section;
      define.file_oid = "S1.sdtm";
      define.metadata_version_id = "MDV.S1";
      define.metadata_version_name = "S1 metadata";
      // The views are copied into strings because the define outlives this call.
      define.source_system_version = std::string(version);
      define.creation_date_time = std::string(created);
      define.standards = {{"SDTMIG", "SDTMIG", "3.3", std::nullopt, "IG", "Final"}};
      for (const CompositionMember& member : members) {
        // The dataset is named by the published file's stem: sub/ae.csv is AE.
        const std::string& published = member.published_path;
        const std::size_t slash = published.rfind('/');
        // For "sub/ae.csv" the slash is at 3 and the dot at 6, so 6 - 3 - 1 = 2 characters are
        // taken: "ae". Without a slash, npos + 1 wraps to 0 and the stem starts at the beginning.
        std::string stem = published.substr(slash + 1, published.rfind('.') - slash - 1);
        ComposedDataset dataset;
        dataset.name = ascii_upper_text(stem);
        dataset.domain = dataset.name;
        // Label, class and structure are the same for each member; datasets differ by name,
        // artifact and transport location.
        dataset.submission.label = submission_text("Demographics");
        dataset.submission.class_name.value = DatasetClassName::SpecialPurpose;
        dataset.submission.structure = submission_text("One record per subject");
        dataset.standard = "SDTMIG";
        dataset.artifact = "sub/" + stem + ".csv";
        dataset.transport_location = member.artifact_reference;
        dataset.columns = {fake_column("USUBJID", ColumnType::Str, DefineDataType::Text),
                           fake_column("AGE", ColumnType::Int, DefineDataType::Integer)};
        // USUBJID is the single key, as `keys` in kDmSpecification has it.
        dataset.columns[0].key_sequence = 1;
        define.datasets.push_back(std::move(dataset));
      }
      return define;
    };
    composition.check_transport_artifact = [](const ComposedDefine&, const ComposedDataset&,
                                              const ColumnTable&, TransportKind) {
      // The type is spelled out because the lambda's return type is deduced from this statement.
      // The result is an empty optional for each dataset.
      return std::optional<PathDiagnostic>();
    };
    composition.measure_transport_lengths =
        [](ComposedDefine& define, std::span<const MeasuredDataset> tables,
           TransportKind) -> std::expected<void, std::vector<PathDiagnostic>> {
      // Tables and datasets are paired by position, so `tables` has to follow the order of
      // define.datasets and be no longer than it. An entry with a null table is skipped and its
      // columns keep their lengths unset.
      for (std::size_t index = 0; index < tables.size(); ++index) {
        if (tables[index].table == nullptr) continue;
        for (ComposedColumn& column : define.datasets[index].columns) {
          // Text columns get 8, the same number as the declared length from fake_column; AGE is an
          // integer and stays unmeasured.
          if (column.entry.type.value == ColumnType::Str) column.measured_length = 8;
        }
      }
      return {};
    };
    return composition;
  }
};

// Keeps the submission's own order, so a comparison with a fixed list also checks the order of the
// files.
inline std::vector<std::string> file_paths(const Submission& submission) {
  std::vector<std::string> paths;
  for (const SubmissionFile& file : submission.files) paths.push_back(file.path);
  return paths;
}

// Gives the code as a number, then each path after " @", then the context as compact JSON, for
// example "7 @a.b {...}" for code 7 at path a.b. The fixed text for an empty list lets a test
// print the result without checking first.
inline std::string first_issue_text(const Submission& submission) {
  if (submission.issues.empty()) return "<no issue>";
  const Diagnostic& issue = submission.issues[0];
  std::string text = std::to_string(static_cast<int>(issue.code));
  for (const std::string& path : issue.spec_paths) text += " @" + path;
  text += " " + to_compact_json(JsonValue::object(issue.context));
  return text;
}

}  // namespace quelt::testing
