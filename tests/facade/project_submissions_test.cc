/*
 * Runs project submissions against a project tree on disk and checks their sections, issues and
 * saved files. Building a submission leaves its output files unwritten; save_submission puts them
 * in place and updates the file states in the submission it is given. Problems come back in two
 * ways: some calls return a failure, others return a submission that carries issues, so the tests
 * check has_value before they look at issues.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "application/file_define/submission_fixture.h"
#include "facade/host_context.h"
#include "facade/project_submissions.h"

namespace quelt {
namespace {

using testing::SubmissionProject;

ProjectRequest submission_request(const SubmissionProject& project,
                                  std::optional<std::string> section) {
  // The path points into the temporary tree, so edits made to the fixture before the call are what
  // the submission reads. Without a section, the request covers the sections the project declares.
  ProjectRequest request;
  request.host = build_host_context(CallHostContext{});
  request.project_path = project.tree.path("project.yaml");
  request.section = std::move(section);
  return request;
}

SubmissionOptions fixed_options() {
  // A fixed version and creation time keep the results independent of the clock.
  SubmissionOptions options;
  options.engine_version = "0.6.2";
  options.created = "2026-09-11T08:30:15";
  return options;
}

TEST(ProjectSubmissions, SubmitsTheTabulationSectionWithTransportFilesAndSavesThem) {
  SubmissionProject project;
  // The edit has to match the fixture's text. The added transport line is what makes the
  // submission produce dm.xpt next to define.xml.
  project.edit("project.yaml", "  define: sub/define.xml\n",
               "  define: sub/define.xml\n  transport: xpt\n");
  auto submission = project_submission(submission_request(project, "sdtm"), fixed_options());
  ASSERT_TRUE(submission.has_value()) << submission.error().message;
  EXPECT_EQ(submission->created, "2026-09-11T08:30:15");
  ASSERT_EQ(submission->sections.size(), 1U);
  EXPECT_EQ(submission->sections[0].name, "sdtm");
  EXPECT_FALSE(submission_has_issues(*submission))
      << submission_issues(*submission).front().message;
  EXPECT_EQ(submission_summary(*submission).headline,
            "quelt submission of " + project.tree.path("project.yaml") +
                ", section sdtm: succeeded, 1 define.xml and 1 transport file, 0 issues");
  // Nothing is in place before the save.
  EXPECT_FALSE(std::filesystem::exists(project.tree.path("sub/define.xml")));
  EXPECT_FALSE(std::filesystem::exists(project.tree.path("sub/dm.xpt")));

  auto saved = save_submission(*submission, new_cancellation_token());
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  // Two files are saved: define.xml and dm.xpt.
  EXPECT_EQ(saved->size(), 2U);
  EXPECT_TRUE(std::filesystem::exists(project.tree.path("sub/dm.xpt")));
  EXPECT_TRUE(std::filesystem::exists(project.tree.path("sub/define.xml")));
  EXPECT_EQ(submission->sections[0].submission.files.back().state, SubmissionFileState::Published);

  // A second save has nothing left to publish.
  auto again = save_submission(*submission, new_cancellation_token());
  // The first save moved the files to Published in this same object, so the second call fails with
  // nothing_to_save instead of writing them again.
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().diagnostics.front().code, "nothing_to_save");
}

TEST(ProjectSubmissions, EverySectionShareOneCreationTime) {
  SubmissionProject project;
  int readings = 0;
  // Each reading is one second later than the one before, so a second reading would show in the
  // count. The first reading, 1,789,084,801 seconds, is 2026-09-11T00:00:01.
  const UtcClock clock = [&readings] {
    ++readings;
    return UtcClockReading(std::chrono::seconds(1'789'084'800 + readings));
  };
  auto submission = project_submission(submission_request(project, std::nullopt),
                                       SubmissionOptions{"0.6.2", std::nullopt}, clock);
  ASSERT_TRUE(submission.has_value()) << submission.error().message;
  EXPECT_EQ(readings, 1);
  EXPECT_EQ(submission->created, "2026-09-11T00:00:01");
}

TEST(ProjectSubmissions, EverySectionTakesTheProjectTheCallOpened) {
  SubmissionProject project;
  // Adds an adam section without specifications, which is enough to give the call a second section
  // to build.
  project.edit("project.yaml", "  define: sub/define.xml\n",
               "  define: sub/define.xml\nadam:\n  specs: []\n"
               "  standards: [{name: ADaMIG, version: '1.3', status: Final}]\n"
               "  define: sub/adam.xml\n");
  auto submission = project_submission(submission_request(project, std::nullopt), fixed_options());
  ASSERT_TRUE(submission.has_value()) << submission.error().message;
  ASSERT_FALSE(submission_has_issues(*submission))
      << submission_issues(*submission).front().message;
  ASSERT_EQ(submission->sections.size(), 2U);
  // The project is read and prepared once for the call, not again per section.
  const auto& first = submission->sections[0].submission.context.project;
  ASSERT_NE(first, nullptr);
  // Both sections must hold the very same project object; a project opened again for the second
  // section would be a different one, even with equal contents.
  EXPECT_EQ(first, submission->sections[1].submission.context.project);
}

TEST(ProjectSubmissions, FailuresAnswerTheirIssues) {
  {
    // A dataset the project lists was never published: the section fails
    // and its save refuses with the section's issues.
    SubmissionProject project;
    std::filesystem::remove(project.tree.path("sub/dm.csv"));
    auto submission = project_submission(submission_request(project, "sdtm"), fixed_options());
    // The failure belongs to the section, so the call itself still answers a submission. It is the
    // save that turns the section's issues into a failure, and it leaves no define.xml behind.
    ASSERT_TRUE(submission.has_value()) << submission.error().message;
    ASSERT_EQ(submission->sections.size(), 1U);
    EXPECT_TRUE(submission_failed(submission->sections[0].submission));
    EXPECT_TRUE(submission_has_issues(*submission));
    EXPECT_FALSE(submission_issues(*submission).empty());
    auto saved = save_submission(*submission, new_cancellation_token());
    ASSERT_FALSE(saved.has_value());
    EXPECT_FALSE(saved.error().diagnostics.empty());
    EXPECT_FALSE(std::filesystem::exists(project.tree.path("sub/define.xml")));
  }
  {
    // A section the project does not declare is refused.
    SubmissionProject project;
    // Unlike a failed section, an undeclared one fails the whole call and there is no submission
    // to inspect.
    auto submission = project_submission(submission_request(project, "adam"), fixed_options());
    ASSERT_FALSE(submission.has_value());
    EXPECT_EQ(submission.error().diagnostics.front().code, "unknown_section");
  }
  {
    // A project that does not open answers a submission without sections.
    SubmissionProject project;
    ProjectRequest request = submission_request(project, "sdtm");
    request.project_path = project.tree.path("absent.yaml");
    auto submission = project_submission(request, fixed_options());
    ASSERT_TRUE(submission.has_value()) << submission.error().message;
    // With no sections, the issues are held by the submission itself, and a save has to refuse it.
    EXPECT_TRUE(submission->sections.empty());
    EXPECT_TRUE(submission_has_issues(*submission));
    EXPECT_FALSE(save_submission(*submission, new_cancellation_token()).has_value());
  }
}

}  // namespace
}  // namespace quelt
