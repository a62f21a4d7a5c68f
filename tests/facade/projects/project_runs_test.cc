// A study in the host's in-memory registry: DM over raw.csv, and ADAE over
// input/ae.csv whose schema is DM's output, listed by a project under sdtm
// and adam. Project names, checks, runs (with sections, skipped members and
// plan pruning), their accessors and their save.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapters/host_resources/memory_resolver.h"
#include "application/submission/report_read_back.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "facade/projects/project_operations.h"
#include "facade/reads/odm_items.h"
#include "facade/observers/progress.h"
#include "facade/projects/project_runs.h"
#include "facade/projects/project_submissions.h"

namespace quelt {
namespace {

// Builds a one-column specification. The input text goes under the input key as it stands, so it
// needs its own two-space indent and a final newline; the output text is an inline map and takes
// neither.
std::string study_spec(std::string_view model, std::string_view domain, std::string_view input,
                       std::string_view output) {
  return "quelt: '1.0'\ntype: spec\nmodel: " + std::string(model) + "\ndomain: " +
         std::string(domain) + "\nkeys: [USUBJID]\ninput:\n" + std::string(input) +
         "columns:\n"
         "  - {name: USUBJID, type: str, label: Unique Subject Identifier, derivation: "
         "src.USUBJID}\n"
         "output: " + std::string(output) + "\n";
}

const std::string kDm = study_spec("SDTM", "DM", "  src: raw.csv\n",
                                   "{path: dm.csv, report: dm_report.csv, columns: [USUBJID]}");
// The schema entry ties ADAE to DM: it names DM's specification, which makes DM the producer that
// has to complete first. The rows themselves come from input/ae.csv, which DM does not write.
const std::string kAdae =
    study_spec("ADaM", "ADAE", "  src: {path: input/ae.csv, schema: dm_spec.yaml}\n",
               "{path: adae.csv, report: adae_report.csv, columns: [USUBJID]}");

// The sections are appended as top-level keys, so they start at column zero and end with a
// newline.
std::string project_text(std::string_view sections) {
  return "quelt: '1.0'\ntype: project\nstudy: {id: S1, name: One, description: Study one, "
         "protocol_name: P1}\n" + std::string(sections);
}

const std::string kSections = "sdtm: {specs: [dm_spec.yaml]}\nadam: {specs: [spec.yaml]}\n";

// Holds the study's files as text and turns them into a fresh in-memory registry for each request.
// Edits through set and remove therefore reach only requests made afterwards. The plans holder is
// the one thing that requests of the same study share.
class ProjectStudy {
 public:
  ProjectStudy() {
    files_ = {{"project.yaml", project_text(kSections)},
              {"dm_spec.yaml", kDm},
              {"spec.yaml", kAdae},
              {"raw.csv", "USUBJID\nS1\nS2\n"},
              {"input/ae.csv", "USUBJID\nS1\n"}};
  }

  void set(const std::string& name, std::string text) { files_[name] = std::move(text); }
  void remove(const std::string& name) { files_.erase(name); }

  // A registry holding the files as they stand now.
  ProjectRequest request(std::optional<std::string> section = std::nullopt) {
    // This replaces the registry that published reads from. A test that looks at saved outputs
    // must do so before it makes another request, because the run saves into the registry of its
    // own request.
    memory_ = std::make_shared<MemoryResolver>();
    // Entries are registered per base and name, so each file is entered under each base, once by
    // full path and once by relative name. The five starting files give six bases and 6 x 5 x 2 =
    // 60 entries, which lets one specification refer to another as plain dm_spec.yaml.
    std::vector<std::string> bases{"/"};
    for (const auto& [name, text] : files_) bases.push_back("/p/" + name);
    for (const auto& [name, text] : files_) {
      const auto bytes = std::make_shared<const std::string>(text);
      for (const std::string& base : bases) {
        memory_->register_resource(base, "/p/" + name, "/p/" + name, bytes);
        memory_->register_resource(base, name, "/p/" + name, bytes);
      }
    }
    CallHostContext settings;
    settings.host_name = "r";
    settings.resource_registry = memory_;
    ProjectRequest request;
    request.host = build_host_context(std::move(settings));
    request.project_path = "/p/project.yaml";
    request.section = std::move(section);
    // Sharing the holder lets plans from one run still be there in the next, which the pruning
    // test depends on.
    request.plans = plans_;
    return request;
  }

  // Answers null when nothing was published at the location. It needs an earlier request, since
  // the registry is created there.
  SharedBytes published(const std::string& location) const {
    return memory_->take_published_output(location);
  }

  std::shared_ptr<PlansHolder> plans_ = std::make_shared<PlansHolder>();

 private:
  std::map<std::string, std::string> files_;
  std::shared_ptr<MemoryResolver> memory_;
};

// Gives one text per member in run order, such as "DM:succeeded", so that one comparison covers
// names, order and outcomes. A member without a name shows as "?".
std::vector<std::string> member_statuses(const ProjectRun& run) {
  std::vector<std::string> statuses;
  for (const MemberRecord& member : run.members) {
    statuses.push_back(member.name.value_or("?") + ":" +
                       std::string(run_status_word(handle_status(member))));
  }
  return statuses;
}

std::vector<std::string> issue_conditions(std::span<const Issue> issues) {
  std::vector<std::string> conditions;
  for (const Issue& issue : issues) conditions.emplace_back(issue.code);
  return conditions;
}

TEST(ProjectRun, RunsInScopeOrderAndSavesReportsFirstPerMember) {
  ProjectStudy study;
  auto names = project_specification_names(study.request());
  ASSERT_TRUE(names.has_value()) << names.error().message;
  EXPECT_EQ(*names, (std::vector<std::string>{"DM", "ADAE"}));

  auto run = run_project(study.request());
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(member_statuses(*run), (std::vector<std::string>{"DM:succeeded", "ADAE:succeeded"}));
  EXPECT_EQ(run->path, "/p/project.yaml");
  EXPECT_EQ(project_run_summary(*run).headline,
            "quelt project run of /p/project.yaml: succeeded, 2 specifications, 0 issues");
  // The project report joins the members' reports, so its row count is the sum of theirs.
  EXPECT_EQ(project_run_report(*run)->rows(),
            (*find_project_run_member(*run, "DM"))->report_table->rows() +
                (*find_project_run_member(*run, "ADAE"))->report_table->rows());

  auto written = save_project_run(*run, new_cancellation_token());
  ASSERT_TRUE(written.has_value()) << written.error().message;
  // Each member's report is written before its output, and DM's files come before those of ADAE,
  // which depends on it.
  EXPECT_EQ(*written, (std::vector<std::string>{"memory:/p/dm_report.csv", "memory:/p/dm.csv",
                                                "memory:/p/adae_report.csv", "memory:/p/adae.csv"}));
  ASSERT_NE(study.published("memory:/p/adae.csv"), nullptr);
  // Only S1 is in input/ae.csv. S2 from raw.csv must not appear, since DM supplies just the schema
  // here.
  EXPECT_EQ(*study.published("memory:/p/adae.csv"), "USUBJID\nS1\n");
}

// ADAE reads the file DM writes. The run hands it DM's fresh output, whether
// that file was never saved or an older save left other rows on disk.
TEST(ProjectRun, AReaderOfAProducersOutputFileReadsThatRunsOutput) {
  // Here the input path is DM's own output file, so ADAE depends on DM for its rows as well as for
  // its schema.
  const std::string reader =
      study_spec("ADaM", "ADAE", "  src: {path: dm.csv, schema: dm_spec.yaml}\n",
                 "{path: adae.csv, report: adae_report.csv, columns: [USUBJID]}");
  // The first pass has no dm.csv in the registry, the second an old one with the row S9. The cast
  // gives both list elements the type const char*, without which the list has no single element
  // type.
  for (const char* stale : {static_cast<const char*>(nullptr), "USUBJID\nS9\n"}) {
    ProjectStudy study;
    study.set("spec.yaml", reader);
    if (stale != nullptr) study.set("dm.csv", stale);
    auto run = run_project(study.request());
    ASSERT_TRUE(run.has_value()) << run.error().message;
    EXPECT_EQ(member_statuses(*run), (std::vector<std::string>{"DM:succeeded", "ADAE:succeeded"}))
        << (stale != nullptr);
    auto adae = find_project_run_member(*run, "ADAE");
    ASSERT_TRUE(adae.has_value());
    for (const Issue& issue : (*adae)->issues) ADD_FAILURE() << issue.message;
    ASSERT_NE((*adae)->output_table, nullptr);
    const Text& ids = public_column_at(*(*adae)->output_table, 0).text();
    std::vector<std::string> cells;
    for (std::uint64_t row = 0; row < (*adae)->output_table->rows(); ++row) {
      cells.emplace_back(text_cell_at(ids, row).value_or("<missing>"));
    }
    // S1 and S2 come from raw.csv by way of DM. A read of the stored file would give S9 in the
    // second pass and fail in the first.
    EXPECT_EQ(cells, (std::vector<std::string>{"S1", "S2"}));

    // The reader's report records the handed input as the file DM publishes,
    // its size and digest, as a later submission reads it back.
    ASSERT_TRUE(save_project_run(*run, new_cancellation_token()).has_value());
    const SharedBytes dm = study.published("memory:/p/dm.csv");
    const SharedBytes report = study.published("memory:/p/adae_report.csv");
    ASSERT_NE(dm, nullptr);
    ASSERT_NE(report, nullptr);
    const auto recorded = read_published_run_report(*report, "adae_report.csv");
    ASSERT_TRUE(recorded.has_value()) << *report;
    // Size and digest are computed from the bytes DM published, so the report must describe the
    // file as written and not some other form of the table handed over in memory.
    EXPECT_EQ(recorded->inputs,
              (std::vector<ReportInput>{
                  {"src", std::uint64_t{2}, std::uint64_t{dm->size()}, digest_bytes(*dm)}}))
        << *report;
  }
}

TEST(ProjectRun, ASectionRunsItsOwnSpecificationsWithoutOutsideProducers) {
  ProjectStudy study;
  auto run = run_project(study.request("adam"));
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(member_statuses(*run), (std::vector<std::string>{"ADAE:succeeded"}));
  EXPECT_EQ(run->path, "/p/project.yaml, section adam");
}

TEST(ProjectRun, AFailedProducerSkipsItsReaderAndTheSaveWritesOnlyReports) {
  ProjectStudy study;
  // Without raw.csv DM fails. ADAE's own input is still present, so it is skipped only because of
  // its producer, and its single issue points at the schema entry that names DM.
  study.remove("raw.csv");
  auto run = run_project(study.request());
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(member_statuses(*run), (std::vector<std::string>{"DM:failed", "ADAE:skipped"}));
  auto adae = find_project_run_member(*run, "ADAE");
  ASSERT_TRUE(adae.has_value());
  ASSERT_EQ((*adae)->issues.size(), 1u);
  EXPECT_EQ((*adae)->issues[0].code, "producer_not_completed");
  EXPECT_EQ((*adae)->issues[0].spec_path, std::vector<std::string>{"input.src.schema"});
  EXPECT_TRUE(check_has_issues(*run));

  auto saved = save_project_run(*run, new_cancellation_token());
  ASSERT_FALSE(saved.has_value());
  // The save answers a failure, yet it still writes DM's report, and the failure lists that path.
  // No data file is written, and the skipped ADAE adds no path.
  EXPECT_EQ(saved.error().paths, (std::vector<std::string>{"memory:/p/dm_report.csv"}));
  EXPECT_EQ(study.published("memory:/p/dm.csv"), nullptr);
}

TEST(ProjectRun, PrunesPlansOfSpecificationsNoLongerListed) {
  ProjectStudy study;
  // The first run fills the shared holder with one plan per specification. The next run lists only
  // DM, so ADAE's plan has to go while DM's stays.
  ASSERT_TRUE(run_project(study.request()).has_value());
  EXPECT_EQ(study.plans_->plans.size(), 2u);
  study.set("project.yaml", project_text("sdtm: {specs: [dm_spec.yaml]}\n"));
  auto run = run_project(study.request());
  ASSERT_TRUE(run.has_value());
  ASSERT_EQ(study.plans_->plans.size(), 1u);
  EXPECT_EQ(study.plans_->plans.begin()->first.specification, "/p/dm_spec.yaml");
}

// Faults of the project operations, each a row.
TEST(ProjectOperations, FaultsAnswerTheirFailureOrMemberlessResult) {
  // Section names match exactly: "ADAM" differs from adam in case, and "adam " by its trailing
  // space.
  for (const char* section : {"ADAM", "adam ", "send", ""}) {
    ProjectStudy study;
    auto run = run_project(study.request(section));
    ASSERT_FALSE(run.has_value()) << section;
    EXPECT_EQ(issue_conditions(run.error().diagnostics),
              (std::vector<std::string>{"unknown_section"}));
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(run.error().message.rfind("cannot select " + std::string(section) + ": ", 0), 0u)
        << run.error().message;
  }
  {
    ProjectStudy study;
    // Both listed files now hold the DM specification, so the name DM has two owners and no lookup
    // by name can choose between them.
    study.set("spec.yaml", kDm);
    auto spec = project_specification_path(study.request(), "DM");
    ASSERT_FALSE(spec.has_value());
    EXPECT_EQ(issue_conditions(spec.error().diagnostics),
              (std::vector<std::string>{"duplicate_specification_name"}));
    auto names = project_specification_names(study.request());
    ASSERT_FALSE(names.has_value());
    EXPECT_EQ(names.error().message.rfind("cannot read /p/project.yaml: ", 0), 0u);
    // The run refuses before anything runs.
    auto run = run_project(study.request());
    // The name functions answer a failure here, but the run answers a value without members and
    // keeps the findings in extra_diagnostics. Callers have to check those as well as has_value.
    ASSERT_TRUE(run.has_value());
    EXPECT_TRUE(run->members.empty());
    EXPECT_FALSE(run->extra_diagnostics.empty());
    EXPECT_FALSE(save_project_run(*run, new_cancellation_token()).has_value());
  }
  {
    ProjectStudy study;
    // Specification names are case-sensitive too: "dm" does not find DM. The failed lookup says
    // nothing about the project, and ADAE is still found by its exact name.
    auto spec = project_specification_path(study.request(), "dm");
    ASSERT_FALSE(spec.has_value());
    EXPECT_EQ(issue_conditions(spec.error().diagnostics),
              (std::vector<std::string>{"unknown_specification_name"}));
    auto found = project_specification_path(study.request(), "ADAE");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, "/p/spec.yaml");
  }
  {
    ProjectStudy study;
    study.remove("project.yaml");
    auto check = check_project(study.request());
    ASSERT_TRUE(check.has_value());
    EXPECT_TRUE(check->members.empty());
    EXPECT_FALSE(check->extra_diagnostics.empty());
    auto run = run_project(study.request());
    ASSERT_TRUE(run.has_value());
    EXPECT_TRUE(run->members.empty());
    EXPECT_TRUE(check_has_issues(*run));
    // The accessors must cope with a run that has no members: the report is an empty table rather
    // than null, and the list of names is empty. Only a lookup by name fails.
    EXPECT_EQ(project_run_report(*run)->rows(), 0u);
    EXPECT_EQ(project_run_member_names(*run), std::vector<std::string>{});
    auto member = find_project_run_member(*run, "DM");
    ASSERT_FALSE(member.has_value());
    EXPECT_EQ(issue_conditions(member.error().diagnostics),
              (std::vector<std::string>{"unknown_specification_name"}));
  }
  {
    // Names ignore the scope's own findings: a producer cycle still names both,
    // and each member of the cycle fails without running.
    ProjectStudy study;
    // DM now takes its schema from spec.yaml, which takes its own from dm_spec.yaml, so each is
    // the other's producer and neither can go first.
    study.set("dm_spec.yaml", study_spec("SDTM", "DM", "  src: {path: raw.csv, schema: spec.yaml}\n",
                                         "{path: dm.csv, columns: [USUBJID]}"));
    auto names = project_specification_names(study.request());
    ASSERT_TRUE(names.has_value()) << names.error().message;
    EXPECT_EQ(names->size(), 2u);
    auto run = run_project(study.request());
    ASSERT_TRUE(run.has_value());
    for (const MemberRecord& member : run->members) {
      EXPECT_EQ(handle_status(member), RunStatus::Failed);
    }
    // The loop above would pass on an empty list, so the count is what proves that both members
    // were reported.
    EXPECT_EQ(run->members.size(), 2u);
  }
  {
    // Specifications that do not load carry no name.
    ProjectStudy study;
    // The project still lists both files. Names come from loaded specifications, so the answer is
    // an empty list and not a failure.
    study.remove("dm_spec.yaml");
    study.remove("spec.yaml");
    auto names = project_specification_names(study.request());
    ASSERT_TRUE(names.has_value()) << names.error().message;
    EXPECT_TRUE(names->empty());
  }
}

TEST(ProjectOperations, ACheckListsEveryMemberAndTheProjectFindings) {
  ProjectStudy study;
  auto check = check_project(study.request());
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(member_statuses(*check), (std::vector<std::string>{"DM:succeeded", "ADAE:succeeded"}));
  EXPECT_FALSE(check_has_issues(*check));

  study.remove("spec.yaml");
  auto missing = check_project(study.request());
  ASSERT_TRUE(missing.has_value());
  ASSERT_EQ(missing->members.size(), 2u);
  // The specification that cannot be loaded keeps its place as the second member and counts as
  // failed. It has no observer, so code that reads a member's measurements must allow for null.
  EXPECT_EQ(handle_status(missing->members[1]), RunStatus::Failed);
  EXPECT_EQ(missing->members[1].observer, nullptr);
}

// A progress function that refuses every event.
class RefusingSink final : public ProgressSink {
 public:
  std::expected<void, ProgressRefusal> deliver(const ProgressEvent&) override {
    return std::unexpected(ProgressRefusal{"refused"});
  }
};

ProjectRequest with_refusing_progress(ProjectRequest request) {
  // Copies the settings of the finished context, registry included, and changes only the sink, so
  // the call sees the same files as the request it was given.
  CallHostContext settings = *request.host;
  settings.progress_sink = std::make_shared<RefusingSink>();
  request.host = build_host_context(std::move(settings));
  return request;
}

TEST(ProjectOperations, ARefusedProgressStopsAfterTheCurrentMember) {
  ProjectStudy study;
  auto check = check_project(with_refusing_progress(study.request()));
  ASSERT_TRUE(check.has_value());
  // The refusal arrives while DM is being handled. DM is allowed to finish, and ADAE is never
  // started, so it is absent from the list instead of being marked as skipped.
  EXPECT_EQ(member_statuses(*check), (std::vector<std::string>{"DM:succeeded"}));
  ASSERT_FALSE(check->extra_diagnostics.empty());
  // The cause is the last of the extra diagnostics, with its code kept in the context. The pointer
  // refers into the check, which has to stay alive while it is used.
  const JsonValue* code = check->extra_diagnostics.back().context.find("code");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(*code, json_string_value("host_progress_failure"));

  auto run = run_project(with_refusing_progress(study.request()));
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(member_statuses(*run), (std::vector<std::string>{"DM:succeeded"}));
  EXPECT_EQ(run->extra_diagnostics.size(), 1u);
}

TEST(ProjectOperations, ACancelledCallAnswersCancelled) {
  ProjectStudy study;
  ProjectRequest request = study.request();
  request.cancel = new_cancellation_token();
  // The flag is set before any call starts, so no timing is involved. The three operations below
  // share this token and must stop before they produce a result.
  request.cancel->cancelled->store(true);
  // Each error is copied into the list, so it outlives the temporary result it came from. Taking
  // error() without a check requires that the call failed.
  for (auto answer : {check_project(request).error(), run_project(request).error(),
                      project_submission(request, SubmissionOptions{}).error()}) {
    EXPECT_TRUE(std::holds_alternative<failure_kind::Cancelled>(answer.kind));
    EXPECT_EQ(answer.message, "cannot read /p/project.yaml: operation cancelled");
  }
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

// Checks the messages of ODM read failures: each begins with the source path, whether the file is
// absent or a table exceeds a limit.
TEST(ReadOdm, RefusalsReadTheSourcePath) {
  CallHostContext settings;
  const auto host = build_host_context(settings);
  OdmReadOptions options;
  options.max_archive_members = 1;
  options.max_expanded_bytes = 1 << 20;
  options.max_xml_depth = 64;
  auto missing = read_odm(*host, "/nonexistent/odm.xml", options);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message.rfind("cannot read /nonexistent/odm.xml: ", 0), 0u)
      << missing.error().message;
  EXPECT_EQ(missing.error().diagnostics.size(), 1u);
  EXPECT_FALSE(missing.error().diagnostics[0].location.has_value());

  // The limit failure is built by hand, so no file is read and the text "odm.xml" serves only as
  // the name in the message.
  auto limit = odm_table_or_failure(
      std::unexpected(OdmReadError(odm_read_error::TableFailed{"limit", "rows"})), "odm.xml");
  ASSERT_FALSE(limit.has_value());
  EXPECT_EQ(limit.error().message,
            "cannot read odm.xml: table failure (limit): table geometry exceeds fixed limit");
}

}  // namespace
}  // namespace quelt
