/*
 * Composes submissions from a small on-disk project with project_submission, then publishes them
 * with save_submission, and checks both the returned values and the files in the project's tree.
 * Composition leaves its result in memory, and the save moves it to disk and updates file and
 * section states inside that same submission object, so later checks read the object again after a
 * save. Failures surface at two levels: an outer error when the request is refused, or a returned
 * submission that carries issues and then cannot be saved. The second half attaches a progress
 * sink to the request's host and checks the events, the timing rows and the effect of a refused
 * event.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "application/submission/submission_fixture.h"
#include "support/publication_fixture.h"
#include "facade/host/host_context.h"
#include "facade/observers/progress.h"
#include "facade/projects/project_submissions.h"
#include "facade/projects/saves.h"

namespace quelt {
namespace {

using testing::SubmissionProject;

// A `section` of nullopt leaves the choice of sections to project_submission, while a name asks
// for that one section. The rest of the request is the same for each caller, so differences
// between tests come from edits to the project or from the options.
ProjectRequest submission_request(const SubmissionProject& project,
                                  std::optional<std::string> section) {
  ProjectRequest request;
  request.host = build_host_context(CallHostContext{});
  request.project_path = project.tree.path("project.yaml");
  request.section = std::move(section);
  return request;
}

// A given `created` makes the creation time comparable as an exact string. The tests that leave it
// out either pass their own clock or do not check the time.
SubmissionOptions fixed_options() {
  SubmissionOptions options;
  options.engine_version = "0.6.2";
  options.created = "2026-09-11T08:30:15";
  return options;
}

TEST(ProjectSubmissions, SubmitsTheTabulationSectionWithTransportFilesAndSavesThem) {
  SubmissionProject project;
  // The new text repeats the define line and adds the transport key at the same indentation, which
  // keeps it inside the section that declares the Define.
  project.edit("project.yaml", "  define: sub/define.xml\n",
               "  define: sub/define.xml\n  transport: xpt\n");
  auto submission = project_submission(submission_request(project, "sdtm"), fixed_options());
  ASSERT_TRUE(submission.has_value()) << submission.error().message;
  EXPECT_EQ(submission->created, "2026-09-11T08:30:15");
  ASSERT_EQ(submission->sections.size(), 1U);
  EXPECT_EQ(submission->sections[0].name, "sdtm");
  // The streamed message is evaluated only when the expectation fails, so front() is called only
  // after issues have been reported.
  EXPECT_FALSE(submission_has_issues(*submission))
      << submission_issues(*submission).front().message;
  // The whole headline is compared, including the section name of a named request and the singular
  // "1 transport file"; the default request further down expects no section name and the plural
  // for zero.
  EXPECT_EQ(submission_summary(*submission).headline,
            "quelt submission of " + project.tree.path("project.yaml") +
                ", section sdtm: succeeded, 1 define.xml and 1 transport file, 0 issues");
  // Nothing is in place before the save.
  EXPECT_FALSE(std::filesystem::exists(project.tree.path("sub/define.xml")));
  EXPECT_FALSE(std::filesystem::exists(project.tree.path("sub/dm.xpt")));

  auto saved = save_submission(*submission, new_cancellation_token());
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  // The two paths are the transport file sub/dm.xpt and the Define document sub/define.xml.
  EXPECT_EQ(saved->size(), 2U);
  EXPECT_TRUE(std::filesystem::exists(project.tree.path("sub/dm.xpt")));
  EXPECT_TRUE(std::filesystem::exists(project.tree.path("sub/define.xml")));
  // The save records its result in the submission it was given, and that state is what leaves the
  // next save with nothing to do.
  EXPECT_EQ(submission->sections[0].submission.files.back().state, SubmissionFileState::Published);

  // A second save has nothing left to publish.
  auto again = save_submission(*submission, new_cancellation_token());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().diagnostics.front().code, "nothing_to_save");
}

TEST(ProjectSubmissions, EverySectionShareOneCreationTime) {
  SubmissionProject project;
  int readings = 0;
  // The counter steps before it is used, so the first reading is 1'789'084'801 seconds, which is
  // 2026-09-11T00:00:01. A second reading would return 00:00:02 and raise `readings` to 2, so the
  // two checks below catch a repeated reading both by count and by value.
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
  // The added adam section declares its own Define path, so a request without a section composes
  // it next to sdtm although its specs list is empty.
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
  // Two null pointers would compare equal, so this check has to come before the comparison, which
  // is about both sections pointing at one and the same project object.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, submission->sections[1].submission.context.project);
}

// Without a section argument only the sections that declare a submission
// (a Define document) are composed; named, a section is composed whatever
// it declares. The summary counts the files of sections without issues and
// has no line per section.
TEST(ProjectSubmissions, OnlySectionsDeclaringASubmissionAreComposedByDefault) {
  SubmissionProject project;
  // This adam section has no define key, which is the one difference from the edit in the previous
  // test and is what drops it from the default selection.
  project.edit("project.yaml", "  define: sub/define.xml\n",
               "  define: sub/define.xml\nadam:\n  specs: []\n"
               "  standards: [{name: ADaMIG, version: '1.3', status: Final}]\n");
  auto every = project_submission(submission_request(project, std::nullopt), fixed_options());
  ASSERT_TRUE(every.has_value()) << every.error().message;
  ASSERT_EQ(every->sections.size(), 1U);
  EXPECT_EQ(every->sections[0].name, "sdtm");
  EXPECT_FALSE(submission_has_issues(*every)) << submission_issues(*every).front().message;
  const Summary summary = submission_summary(*every);
  EXPECT_EQ(summary.headline, "quelt submission of " + project.tree.path("project.yaml") +
                                  ": succeeded, 1 define.xml and 0 transport files, 0 issues");
  EXPECT_TRUE(summary.lines.empty());

  // Naming the section brings it into the composition. It then fails, but the call still returns a
  // value: the failure belongs to the section, not to the request.
  auto named = project_submission(submission_request(project, "adam"), fixed_options());
  ASSERT_TRUE(named.has_value()) << named.error().message;
  ASSERT_EQ(named->sections.size(), 1U);
  EXPECT_TRUE(submission_failed(named->sections[0].submission));
  const Summary failed = submission_summary(*named);
  // The searched text stops after the transport count, so the check does not depend on how many
  // issues the failed section reports.
  EXPECT_NE(failed.headline.find(": failed, 0 define.xml and 0 transport files, "),
            std::string::npos)
      << failed.headline;
  EXPECT_TRUE(failed.lines.empty());
}

TEST(ProjectSubmissions, FailuresAnswerTheirIssues) {
  {
    // A dataset the project lists was never published: the section fails
    // and its save refuses with the section's issues.
    SubmissionProject project;
    // The file is removed after the fixture has set the project up, so the project still lists the
    // dataset while its data is gone.
    std::filesystem::remove(project.tree.path("sub/dm.csv"));
    auto submission = project_submission(submission_request(project, "sdtm"), fixed_options());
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
    // The unedited project has no adam section, so the request itself is refused with an outer
    // error and there is no submission to inspect, unlike the missing dataset above.
    auto submission = project_submission(submission_request(project, "adam"), fixed_options());
    ASSERT_FALSE(submission.has_value());
    EXPECT_EQ(submission.error().diagnostics.front().code, "unknown_section");
  }
  {
    // A project that does not open answers a submission without sections.
    SubmissionProject project;
    ProjectRequest request = submission_request(project, "sdtm");
    // A missing project file comes back as a value with issues and no sections, not as an outer
    // error, so a caller has to look at the issues even when the call returned a submission.
    request.project_path = project.tree.path("absent.yaml");
    auto submission = project_submission(request, fixed_options());
    ASSERT_TRUE(submission.has_value()) << submission.error().message;
    EXPECT_TRUE(submission->sections.empty());
    EXPECT_TRUE(submission_has_issues(*submission));
    EXPECT_FALSE(save_submission(*submission, new_cancellation_token()).has_value());
  }
}

// The transport file waits in memory from the composition; the save stages
// it with the Define document in one pass. A save cancelled once everything is staged, or whose directory another
// save holds, publishes nothing and leaves no staging behind.
TEST(ProjectSubmissions, AStoppedSaveReleasesTheStagedTransportFile) {
  // Both ways of stopping a save share the checks after it, and each round builds a fresh project
  // so that nothing from the first round can affect the second.
  for (const bool cancelled : {true, false}) {
    SubmissionProject project;
    project.edit("project.yaml", "  define: sub/define.xml\n",
                 "  define: sub/define.xml\n  transport: xpt\n");
    auto submission = project_submission(submission_request(project, "sdtm"), fixed_options());
    ASSERT_TRUE(submission.has_value()) << submission.error().message;
    ASSERT_FALSE(submission_has_issues(*submission));
    CancelToken cancel = new_cancellation_token();
    std::optional<PublicationLocks> other_save;
    std::optional<StagedFile> held;
    // The poll answers true on its second call alone: the counter gives 1 (false), 2 (true), 3
    // (false). The save therefore has to stop on that single answer.
    if (cancelled) {
      // The first poll comes before staging, the second once all is staged.
      cancel.poll = [polls = 0]() mutable { return ++polls == 2; };
    } else {
      // The other save works on a different file in the same directory, sub, so the conflict comes
      // from the directory and not from a shared target file.
      project.tree.write("sub/other.csv", "x");
      auto target = testing::open_target_in(project.tree, "sub/other.csv");
      ASSERT_TRUE(target.has_value());
      // The locks live outside this branch because they must still be held while save_submission
      // runs below.
      other_save.emplace();
      auto staged = stage_candidate(std::get<FileTarget>(*target), *other_save,
                                    project.tree.path("sub/other.csv"));
      ASSERT_TRUE(staged.has_value());
      held = std::move(*staged);
    }
    auto saved = save_submission(*submission, cancel);
    ASSERT_FALSE(saved.has_value()) << cancelled;
    // An empty path list in the error means that no file had been published when the save stopped.
    EXPECT_TRUE(saved.error().paths.empty());
    if (cancelled) {
      EXPECT_NE(saved.error().message.find("operation cancelled"), std::string::npos);
    } else {
      ASSERT_FALSE(saved.error().diagnostics.empty());
      EXPECT_NE(saved.error().diagnostics[0].context.text.find("locked"), std::string::npos)
          << saved.error().diagnostics[0].context.text;
    }
    // The staged file is released before the locks it was staged under, and both before the
    // leftover check, which looks at the same directory. In the cancelled round both optionals are
    // empty and the resets do nothing.
    held.reset();
    other_save.reset();
    EXPECT_FALSE(std::filesystem::exists(project.tree.path("sub/dm.xpt")));
    EXPECT_FALSE(std::filesystem::exists(project.tree.path("sub/define.xml")));
    EXPECT_TRUE(testing::staging_leftovers(project.tree.path("sub")).empty());
    // A stopped save closes the section: it cannot be saved again.
    EXPECT_TRUE(submission_failed(submission->sections[0].submission));
    // By now the lock is gone and the token is new, so this refusal can only come from the state
    // the stopped save left in the submission.
    EXPECT_FALSE(save_submission(*submission, new_cancellation_token()).has_value());
  }
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

// Records every event; refuses from the `refuse_from`-th on.
class SectionEventSink final : public ProgressSink {
 public:
  // The threshold counts accepted events: 0 refuses the first event, 1 would refuse the second,
  // and the default SIZE_MAX accepts them all in practice.
  explicit SectionEventSink(std::size_t refuse_from = SIZE_MAX) : refuse_from_(refuse_from) {}
  std::expected<void, ProgressRefusal> deliver(const ProgressEvent& event) override {
    // The event is stored before the threshold is tested, so a refused event is counted in
    // `events` too.
    events.push_back(event);
    if (events.size() > refuse_from_) return std::unexpected(ProgressRefusal{"refused"});
    return {};
  }
  std::vector<ProgressEvent> events;

 private:
  std::size_t refuse_from_;
};

// The section stays unset, so callers get the default selection unless they set one. The sink is
// shared, which lets a test read the recorded events after the call.
ProjectRequest request_with_sink(const testing::SubmissionProject& project,
                                 std::shared_ptr<ProgressSink> sink) {
  CallHostContext settings;
  settings.progress_sink = std::move(sink);
  ProjectRequest request;
  request.host = build_host_context(std::move(settings));
  request.project_path = project.tree.path("project.yaml");
  return request;
}

TEST(ProjectSubmissionProgress, EachSectionReportsAndTimesItsComposition) {
  testing::SubmissionProject project;
  auto sink = std::make_shared<SectionEventSink>();
  ProjectRequest request = request_with_sink(project, sink);
  request.section = "sdtm";
  auto submission = project_submission(request, {"0.6.2", "2026-09-11T08:30:15"});
  ASSERT_TRUE(submission.has_value()) << submission.error().message;
  ASSERT_EQ(sink->events.size(), 2u);
  // A section's composition reports a Start without a status and an End with one; both carry the
  // section name and the Composition phase.
  EXPECT_EQ(sink->events[0], (ProgressEvent{std::nullopt, std::nullopt, "sdtm", ProgressKind::Start,
                                            std::nullopt, ProgressPhase::Composition}));
  EXPECT_EQ(sink->events[1], (ProgressEvent{std::nullopt, std::nullopt, "sdtm", ProgressKind::End,
                                            RunStatus::Succeeded, ProgressPhase::Composition}));
  const std::vector<TimingRow> rows = submission_timing_rows(*submission);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "sdtm");
  EXPECT_EQ(rows[0].phase, ProgressPhase::Composition);
  EXPECT_EQ(rows[0].outcome, RunStatus::Succeeded);
  // The duration varies from run to run, so only its presence is checked.
  EXPECT_TRUE(rows[0].elapsed.has_value());

  // A section that fails ends its composition failed.
  std::filesystem::remove(project.tree.path("sub/dm.csv"));
  // The request still holds the same sink, which already has the events of the first call, so this
  // part checks the timing rows instead of the event list.
  auto failed = project_submission(request, {"0.6.2", "2026-09-11T08:30:15"});
  ASSERT_TRUE(failed.has_value()) << failed.error().message;
  ASSERT_EQ(submission_timing_rows(*failed).size(), 1u);
  EXPECT_EQ(submission_timing_rows(*failed)[0].outcome, RunStatus::Failed);
}

TEST(ProjectSubmissionProgress, ARefusedEventStopsLaterSectionsAndIsReported) {
  testing::SubmissionProject project;
  std::string adsl = testing::kDmSpecification;
  // "domain: DM" is 10 characters long, matching the replaced length. If the text were absent,
  // find would return npos and replace would throw std::out_of_range, so a changed specification
  // cannot slip through unnoticed.
  adsl.replace(adsl.find("domain: DM"), 10, "domain: ADSL");
  project.tree.write("adsl_spec.yaml", adsl);
  project.edit("project.yaml", "  define: sub/define.xml\n",
               "  define: sub/define.xml\nadam:\n  specs: [adsl_spec.yaml]\n"
               "  standards: [{name: ADaMIG, version: '1.1', status: Final}]\n"
               "  define: adam/define.xml\n");
  {
    // Both sections are composed while the sink accepts.
    auto sink = std::make_shared<SectionEventSink>();
    // This run shows that the edited project really yields two sections, so the single section
    // below is due to the refusal and not to the project.
    auto both = project_submission(request_with_sink(project, sink), {"0.6.2", std::nullopt});
    ASSERT_TRUE(both.has_value()) << both.error().message;
    ASSERT_EQ(both->sections.size(), 2u);
    EXPECT_EQ(submission_timing_rows(*both).size(), 2u);
  }
  // The first event is refused: the first section is still composed, the
  // second is not, and the refusal is the submission's own issue.
  auto sink = std::make_shared<SectionEventSink>(0);
  auto stopped = project_submission(request_with_sink(project, sink), {"0.6.2", std::nullopt});
  ASSERT_TRUE(stopped.has_value()) << stopped.error().message;
  // One recorded event means that nothing was delivered after the refusal, not even the End event
  // of the section that was still composed.
  EXPECT_EQ(sink->events.size(), 1u);
  ASSERT_EQ(stopped->sections.size(), 1u);
  EXPECT_EQ(stopped->sections[0].name, "sdtm");
  // The refusal is kept in the submission's own list, apart from the issues of its sections, yet
  // submission_has_issues still counts it.
  ASSERT_EQ(stopped->extra_issues.size(), 1u);
  EXPECT_EQ(stopped->extra_issues[0].code, "engine_rejected");
  EXPECT_NE(stopped->extra_issues[0].message.find("host_progress_failure"), std::string::npos)
      << stopped->extra_issues[0].message;
  EXPECT_NE(stopped->extra_issues[0].message.find("define"), std::string::npos);
  EXPECT_TRUE(submission_has_issues(*stopped));
  // The timings still hold the composed section, measured in full.
  ASSERT_EQ(submission_timing_rows(*stopped).size(), 1u);
  // The refusal does not turn the section's outcome into a failure: its row says Succeeded
  // although the submission as a whole has issues.
  EXPECT_EQ(submission_timing_rows(*stopped)[0].outcome, RunStatus::Succeeded);
}

}  // namespace
}  // namespace quelt
