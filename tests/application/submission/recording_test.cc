/*
 * Covers what happens around the writing of a submission: admitting its targets beforehand, and
 * recording afterwards how publication went. The recording tests publish nothing. They hand a
 * made-up outcome to the recording functions and then look at the file states, the issues and
 * whether publication is closed. A temporary directory tree is still needed, because targets are
 * opened on the real file system.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/submission/submission_recording.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "support/publication_fixture.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::TempTree;
using testing::open_absolute_target;

// The value comes back as compact JSON, so strings keep their quotes and numbers have none.
// Expected texts must be written the same way, as with "1" for an artifact index.
std::string recorded_text(const Diagnostic& diagnostic, std::string_view key) {
  const JsonValue* value = diagnostic.context.find(key);
  return value == nullptr ? "<absent>" : to_compact_json(*value);
}

SubmissionFile memory_file(const TempTree& tree, const std::string& relative) {
  SubmissionFile file;
  file.path = relative;
  file.content = std::make_shared<const std::string>("bytes of " + relative);
  // The target repeats the path text the project declares, as located.
  auto target = open_publication_target(OutputLocation(testing::output_location_in(tree, relative)),
                                        relative);
  EXPECT_TRUE(target.has_value()) << relative;
  // After a failed open the file is returned without a target. The expectation above reports it
  // but does not stop the helper, since a fatal assertion cannot be used in a function that
  // returns a value.
  if (target) file.target = std::move(*target);
  return file;
}

// An adam submission whose three files (two transport files and the
// Define document) lie in the tree's out/ directory.
Submission three_file_submission(const TempTree& tree) {
  tree.mkdir("out");
  Submission submission;
  // The section shows up in expected locations, such as adam.define for the Define document.
  submission.section = SubmissionSectionCode::Adam;
  // The order is relied on: outcomes name files by index, so 0 is adsl.xpt, 1 is adae.xpt and 2 is
  // define.xml.
  for (const char* name : {"out/adsl.xpt", "out/adae.xpt", "out/define.xml"}) {
    submission.files.push_back(memory_file(tree, name));
  }
  return submission;
}

// Lists the states in file order, so one comparison covers every file, including those that should
// have stayed untouched.
std::vector<SubmissionFileState> states_of(const Submission& submission) {
  std::vector<SubmissionFileState> states;
  for (const SubmissionFile& file : submission.files) states.push_back(file.state);
  return states;
}

TEST(SubmissionAdmission, RefusesOneDirectoryReachedUnderTwoNames) {
  TempTree tree;
  tree.mkdir("out");
  // The link makes two different path texts lead to one directory, so comparing the texts would
  // not find the collision.
  tree.symlink(tree.path("out"), "alias");
  std::vector<SubmissionFile> files;
  for (const char* path : {"out/adsl.xpt", "alias/adsl.xpt"}) {
    SubmissionFile file;
    file.path = path;
    // Both opens must succeed, since it is the admission of the whole set that has to refuse the
    // pair.
    auto target = open_absolute_target(path, tree.path(path));
    ASSERT_TRUE(target.has_value()) << path;
    file.target = std::move(*target);
    files.push_back(std::move(file));
  }
  auto admitted = admit_publication_targets(files);
  ASSERT_FALSE(admitted.has_value());
  const auto& refused = std::get<submission_failure::PathDiagnostics>(admitted.error());
  ASSERT_EQ(refused.diagnostics.size(), 1u);
  EXPECT_EQ(refused.diagnostics[0].kind, DiagnosticKind::DefineTransportCollision);
  EXPECT_EQ(refused.diagnostics[0].spec_path, "define.targets");
  EXPECT_EQ(to_compact_json(*refused.diagnostics[0].context.find("detail")),
            "\"out/adsl.xpt and alias/adsl.xpt name one physical publication target\"");

  // Names that differ in case are two files on this file system.
  std::vector<SubmissionFile> distinct;
  distinct.push_back(memory_file(tree, "out/ae.xpt"));
  distinct.push_back(memory_file(tree, "out/AE.xpt"));
  EXPECT_TRUE(admit_publication_targets(distinct).has_value());
}

TEST(SubmissionAdmission, RefusesATargetThatIsADirectory) {
  TempTree tree;
  tree.mkdir("out");
  std::vector<SubmissionFile> files;
  files.push_back(memory_file(tree, "out/dm.xpt"));
  // The target is opened while the name is still free. Creating the directory only afterwards
  // leaves the refusal to admission.
  files.push_back(memory_file(tree, "out/define.xml"));
  // Something that is no regular file took the name after it was located.
  tree.mkdir("out/define.xml");
  auto admitted = admit_publication_targets(files);
  ASSERT_FALSE(admitted.has_value());
  const auto& refused = std::get<submission_failure::PublicationTargetFailure>(admitted.error());
  // Index 1 is define.xml, which shows that dm.xpt before it was passed over as good.
  EXPECT_EQ(refused.file, 1u);
}

TEST(SubmissionRecording, OnePublishedThenFailedClosesPublication) {
  TempTree tree;
  Submission submission = three_file_submission(tree);
  // Shows that all three files are ready to publish at the start, so the empty list at the end is
  // the effect of the recording.
  ASSERT_EQ(staged_submission_files(submission).size(), 3u);
  // The first number counts the files already published from the front, and the outcome names the
  // one that failed by index. With 1 and index 1, adsl.xpt is published, adae.xpt failed and
  // define.xml was never reached.
  record_submission_publication(
      submission, 1,
      submission_publication::PublishFailed{
          1, PublicationError::of(PublicationErrorKind::TemporaryNamesExist)});
  EXPECT_EQ(states_of(submission),
            (std::vector{SubmissionFileState::Published, SubmissionFileState::Failed,
                         SubmissionFileState::NotPublished}));
  EXPECT_TRUE(submission_failed(submission));
  ASSERT_EQ(submission.issues.size(), 1u);
  const Diagnostic& issue = submission.issues[0];
  EXPECT_EQ(issue.code, DiagnosticKind::OutputPublicationFailed);
  EXPECT_EQ(issue.spec_paths, std::vector<std::string>{"define"});
  EXPECT_EQ(recorded_text(issue, "path"), "\"out/adae.xpt\"");
  // The artifact is the zero-based index of the failed file, written as a number.
  EXPECT_EQ(recorded_text(issue, "artifact"), "1");
  EXPECT_EQ(recorded_text(issue, "cause"), "\"publication temporary names already exist\"");
  // A second save of the submission has nothing of it to publish.
  EXPECT_TRUE(staged_submission_files(submission).empty());
}

TEST(SubmissionRecording, OutcomesBecomeTheirFailures) {
  struct Case {
    std::string name;
    SubmissionPublicationOutcome outcome;
    // How many files, from the front of the list, were published before the outcome. Only the
    // unwound case has some, and its first two files must stay marked as published.
    std::size_t published;
    DiagnosticKind kind;
    std::string key;
    // Only the start of the recorded text. The ended case leaves its quote open because the rest
    // of the message is not pinned down.
    std::string value;
  } cases[] = {
      {"unwound", submission_publication::Unwound{2}, 2, DiagnosticKind::OutputPublicationFailed,
       "cause", "\"publication unwound\""},
      {"same target", submission_publication::SameTarget{0, 2}, 0,
       DiagnosticKind::DefineTransportCollision, "detail",
       "\"out/adsl.xpt and out/define.xml name one physical publication target\""},
      {"ended", submission_publication::Ended{0}, 0, DiagnosticKind::OutputPublicationFailed,
       "cause", "\"host resource publication failed: "},
      {"cancelled host", submission_publication::TargetRefused{
           0, PublicationError::host_failed(ResourceFailure::of(ResourceFailureKind::Cancelled))},
       0, DiagnosticKind::ApplicationRejected, "code", "\"publication_cancelled\""},
      {"cleanup host", submission_publication::TargetRefused{
           0, PublicationError::host_failed(ResourceFailure::of(ResourceFailureKind::Cleanup))},
       0, DiagnosticKind::ApplicationRejected, "code", "\"cleanup_incomplete\""},
      {"other host", submission_publication::TargetRefused{
           0, PublicationError::host_failed(ResourceFailure::of(ResourceFailureKind::Rejected))},
       0, DiagnosticKind::ApplicationRejected, "code", "\"host_publication_failure\""},
      {"path mismatch", submission_publication::TargetRefused{
           1, PublicationError::of(PublicationErrorKind::PathMismatch)},
       0, DiagnosticKind::ApplicationRejected, "code", "\"path_mismatch\""},
      {"byte limit", submission_publication::TargetRefused{
           1, PublicationError::output_byte_limit(12)},
       0, DiagnosticKind::ApplicationRejected, "code", "\"publication_limit\""},
      {"changed", submission_publication::TargetRefused{
           1, PublicationError::of(PublicationErrorKind::TargetChanged)},
       0, DiagnosticKind::ApplicationRejected, "code", "\"target_changed\""},
  };
  for (const Case& c : cases) {
    // Recording changes the submission and closes it, so each case needs one of its own.
    TempTree tree;
    Submission submission = three_file_submission(tree);
    record_submission_publication(submission, c.published, c.outcome);
    // The issue is read by index below, so an empty list has to end the test here.
    ASSERT_FALSE(submission.issues.empty()) << c.name;
    const Diagnostic& issue = submission.issues[0];
    EXPECT_EQ(issue.code, c.kind) << c.name;
    EXPECT_TRUE(recorded_text(issue, c.key).starts_with(c.value))
        << c.name << ": " << recorded_text(issue, c.key);
    EXPECT_TRUE(submission.publication_closed) << c.name;
    for (std::size_t index = 0; index < submission.files.size(); ++index) {
      // Checks both directions: files below the count are published and no other file is. Whether
      // the others are failed or not published is left to the tests that compare whole state
      // lists.
      EXPECT_EQ(submission.files[index].state == SubmissionFileState::Published,
                index < c.published)
          << c.name << " file " << index;
    }
  }
}

// A target behind a link is the path's own fault, reported once as the
// target diagnostic, not as an engine refusal.
TEST(SubmissionRecording, UnreachableTargetIsReportedAsItsTargetDiagnostic) {
  TempTree tree;
  Submission submission = three_file_submission(tree);
  // Index 2 is refused with nothing published, so the two files before it are recorded as not
  // published even though their own targets had no fault.
  record_submission_publication(
      submission, 0,
      submission_publication::TargetRefused{
          2, PublicationError::target_unreachable(ResourceProblem::Symlink)});
  ASSERT_EQ(submission.issues.size(), 1u);
  EXPECT_EQ(submission.issues[0].code, DiagnosticKind::PublicationTargetSymlink);
  // The location names the refused file's place in the section, unlike a failure during
  // publishing, which is recorded at define.
  EXPECT_EQ(submission.issues[0].spec_paths, std::vector<std::string>{"adam.define"});
  EXPECT_EQ(recorded_text(submission.issues[0], "path"), "\"out/define.xml\"");
  EXPECT_EQ(states_of(submission),
            (std::vector{SubmissionFileState::NotPublished, SubmissionFileState::NotPublished,
                         SubmissionFileState::Failed}));
}

TEST(SubmissionRecording, AllPublishedKeepsTheSubmissionSucceeded) {
  TempTree tree;
  Submission submission = three_file_submission(tree);
  // The count must cover all three files, as it decides which are marked published.
  record_submission_publication(submission, 3, submission_publication::AllPublished{});
  EXPECT_FALSE(submission_failed(submission));
  EXPECT_TRUE(submission.issues.empty());
  EXPECT_EQ(states_of(submission), std::vector<SubmissionFileState>(3, SubmissionFileState::Published));
}

TEST(SubmissionRecording, FailedUseCaseLetsItsBytesGoAndCapsIssues) {
  TempTree tree;
  Submission submission = three_file_submission(tree);
  // One more than the limit, so exactly one diagnostic has to be dropped.
  std::vector<Diagnostic> many(kSubmissionIssueLimit + 1,
                               new_diagnostic_at_path(DiagnosticKind::StaleArtifact, "adam"));
  fail_opened_submission(submission, submission_failure::Diagnostics{std::move(many)});
  // Releasing the content frees the memory of a submission that will not be written, so code that
  // runs after a failure must not expect bytes here.
  for (const SubmissionFile& file : submission.files) EXPECT_EQ(file.content, nullptr) << file.path;
  EXPECT_EQ(submission.issues.size(), kSubmissionIssueLimit);
  EXPECT_EQ(states_of(submission),
            std::vector<SubmissionFileState>(3, SubmissionFileState::NotPublished));
  EXPECT_TRUE(staged_submission_files(submission).empty());
}

TEST(SubmissionRecording, UnwindRecordsTheGivenDiagnostics) {
  TempTree tree;
  Submission submission = three_file_submission(tree);
  std::vector<Diagnostic> diagnostics;
  diagnostics.push_back(new_diagnostic_at_path(DiagnosticKind::OutputPublicationFailed, "define"));
  // Takes no count of published files, and all three end up as not published. The diagnostics
  // become both the issues and the stored failure.
  unwind_submission_publication(submission, std::move(diagnostics));
  EXPECT_TRUE(submission.publication_closed);
  ASSERT_EQ(submission.issues.size(), 1u);
  // Reading through the optional relies on the unwind having set a failure.
  EXPECT_TRUE(std::holds_alternative<submission_failure::Diagnostics>(*submission.failure));
  EXPECT_EQ(states_of(submission),
            std::vector<SubmissionFileState>(3, SubmissionFileState::NotPublished));
}

}  // namespace
}  // namespace quelt
