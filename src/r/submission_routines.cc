// The project submission routine and the readers and save of its handle.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "facade/host/engine_info.h"
#include "facade/texts/issue_table.h"
#include "facade/observers/progress.h"
#include "facade/projects/project_submissions.h"
#include "facade/projects/saves.h"
#include "r/argument_conversion.h"
#include "r/facade_calls.h"
#include "r/native_handle.h"
#include "r/routine_bodies.h"

namespace quelt::r {
namespace {

// Runs `work` on the submission behind `handle`, under its lock.
template <typename Work>
RoutineOutcome with_submission(SEXP handle, Work&& work) {
  // `work` runs inside with_locked_handle, so whatever it returns must be complete by then and
  // must not refer back into the submission.
  return with_locked_handle<ProjectSubmission>(handle, HandleKind::Submission,
                                               &handle_entry::Submission::outcome,
                                               "unknown submission handle",
                                               std::forward<Work>(work));
}

}  // namespace

// The arguments are read in the order section, created, project, host, and the first unreadable
// one answers with its message. Nothing is built until all four are read, so a bad argument leaves
// no partial submission.
RoutineOutcome project_submission_routine(RoutineArguments& arguments) {
  auto section = read_optional_raw_utf8_path(arguments.object("section"));
  if (!section) return message_outcome(std::move(section).error());
  auto created = read_optional_raw_utf8_path(arguments.object("created"));
  if (!created) return message_outcome(std::move(created).error());
  auto project = read_raw_utf8_text(arguments.object("project"));
  if (!project) return message_outcome(std::move(project).error());
  auto host = read_host_arguments(arguments);
  if (!host) return message_outcome(std::move(host).error());
  ProjectRequest request;
  request.project_path = std::move(*project);
  request.section = std::move(*section);
  // The token is made from the running call, so a break by the user during the building can be
  // seen through it.
  request.cancel = facade_token(call_token());
  request.host = std::move(*host).context();
  SubmissionOptions options;
  options.engine_version = std::string(kEngineVersion);
  options.created = std::move(*created);
  // A copy is kept beside the request because settle_as_handle needs the token after the building
  // has ended.
  const CancelToken token = *request.cancel;
  auto submission = project_submission(request, options);
  // The request's hold on the host ends here, before the result is turned into a handle, and not
  // at the end of the function.
  request.host.reset();
  return settle_as_handle<handle_entry::Submission>(token, submission);
}

// Any issue at all makes the submission "failed"; there is no third word for a partial result.
RoutineOutcome submission_status_routine(RoutineArguments& arguments) {
  return with_submission(arguments.object("handle"), [](const ProjectSubmission& submission) {
    return word_outcome(submission_has_issues(submission) ? "failed" : "succeeded");
  });
}

// The single text is wrapped in a vector of one element because text_vector takes a list of texts.
RoutineOutcome submission_created_routine(RoutineArguments& arguments) {
  return with_submission(arguments.object("handle"), [](const ProjectSubmission& submission) {
    return value_outcome(text_vector(std::vector<std::string>{submission.created}));
  });
}

RoutineOutcome submission_issues_routine(RoutineArguments& arguments) {
  return with_submission(arguments.object("handle"), [](const ProjectSubmission& submission) {
    return table_outcome(issues_table(submission_issues(submission)));
  });
}

RoutineOutcome submission_timings_routine(RoutineArguments& arguments) {
  return with_submission(arguments.object("handle"), [](const ProjectSubmission& submission) {
    return table_outcome(timings_table(submission_timing_rows(submission)));
  });
}

RoutineOutcome submission_summary_routine(RoutineArguments& arguments) {
  return with_submission(arguments.object("handle"), [](const ProjectSubmission& submission) {
    return value_outcome(printed_lines(submission_summary(submission)));
  });
}

// save_held_object is given two callables: one that reaches the submission under its lock, and one
// that saves it with the token it receives. The submission comes as non-const here, unlike in the
// readers above.
RoutineOutcome submission_save_routine(RoutineArguments& arguments) {
  return save_held_object(
      [&](auto&& work) { return with_submission(arguments.object("handle"), work); },
      [](ProjectSubmission& submission, const CancelToken& token) {
        return save_submission(submission, token);
      });
}

}  // namespace quelt::r
