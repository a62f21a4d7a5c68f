// The routines over a project: the path of a listed specification, a lazy
// project object's printed line, the names in run order, the project check,
// the project run and the readers of its handle; also `read_odm`.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "facade/runs/checks.h"
#include "facade/texts/issue_table.h"
#include "facade/reads/odm_items.h"
#include "facade/observers/progress.h"
#include "facade/projects/project_operations.h"
#include "facade/projects/project_runs.h"
#include "facade/texts/summary_text.h"
#include "r/argument_conversion.h"
#include "r/facade_calls.h"
#include "r/native_handle.h"
#include "r/odm_items_frame.h"
#include "r/routine_bodies.h"

namespace quelt::r {
namespace {

// Runs `work` on the project run behind `handle`, under its lock.
template <typename Work>
RoutineOutcome with_project_run(SEXP handle, Work&& work) {
  // The entry kind, the member that holds the payload and the payload's type are named together
  // here and must agree, because the payload is a shared pointer to void and carries no static
  // type of its own.
  return with_locked_handle<ProjectRun>(handle, HandleKind::ProjectRun,
                                        &handle_entry::ProjectRun::run,
                                        "unknown project run handle", std::forward<Work>(work));
}

// Runs `work` on the run of the member the `name` argument names.
template <typename Work>
RoutineOutcome with_project_member(RoutineArguments& arguments, Work&& work) {
  // The handle is looked up and locked before the name is read, so when both are bad the handle's
  // failure is the one reported. The member belongs to the locked run, so `work` gets a reference
  // it must not keep past its own return.
  return with_project_run(arguments.object("handle"), [&](ProjectRun& run) {
    auto name = read_raw_utf8_text(arguments.object("name"));
    if (!name) return message_outcome(std::move(name).error());
    // A name that cannot be read ends as a plain message, while a readable name that matches no
    // member ends as a facade failure.
    auto member = find_project_run_member(run, *name);
    if (!member) return failure_outcome(member.error());
    return work(**member);
  });
}

// The arguments a project routine reads besides the project and the host.
struct ProjectArgumentSet {
  // With both left false, as the callers passing `{}` have it, only project and host are read.
  bool section = false;
  bool plans = false;
};

// The request a project routine opens with, its arguments read in the order
// section, project, plans, host (section and plans where `read` names them);
// otherwise the first unreadable argument's message.
std::expected<ProjectRequest, std::string> open_project_request(RoutineArguments& arguments,
                                                                ProjectArgumentSet read) {
  // Reading stops at the first bad argument, so the order decides which message the caller sees:
  // with section and project both unreadable, the section's message is returned and project is not
  // looked at.
  ProjectRequest request;
  if (read.section) {
    auto section = read_optional_raw_utf8_path(arguments.object("section"));
    if (!section) return std::unexpected(std::move(section).error());
    request.section = std::move(*section);
  }
  auto project = read_raw_utf8_text(arguments.object("project"));
  if (!project) return std::unexpected(std::move(project).error());
  request.project_path = std::move(*project);
  // The plans and the host are written straight into the request; `tail` only tells whether that
  // worked.
  auto tail = read_plans_and_host(arguments, read.plans, request.plans, request.host);
  if (!tail) return std::unexpected(std::move(tail).error());
  return request;
}

}  // namespace

// The name is read between project and host, so the request is built by hand here:
// open_project_request goes from project to plans and host with no place for another argument.
RoutineOutcome project_spec_routine(RoutineArguments& arguments) {
  auto project = read_raw_utf8_text(arguments.object("project"));
  if (!project) return message_outcome(std::move(project).error());
  auto name = read_raw_utf8_text(arguments.object("name"));
  if (!name) return message_outcome(std::move(name).error());
  auto host = read_host_arguments(arguments);
  if (!host) return message_outcome(std::move(host).error());
  ProjectRequest request;
  request.project_path = std::move(*project);
  request.host = std::move(*host).context();
  auto path = project_specification_path(request, *name);
  // The host is let go as soon as the facade has answered, on success and failure alike, before
  // the answer is turned into an R value. The routines below that open a request keep the same
  // order.
  request.host.reset();
  if (!path) return failure_outcome(path.error());
  return value_outcome(text_vector(std::vector<std::string>{*path}));
}

// The line is made from the project text alone: no request is opened and no host is read, so an
// unreadable text is the one failure handled here.
RoutineOutcome project_summary_routine(RoutineArguments& arguments) {
  auto project = read_raw_utf8_text(arguments.object("project"));
  if (!project) return message_outcome(std::move(project).error());
  return value_outcome(printed_lines(project_summary_line(*project)));
}

RoutineOutcome project_names_routine(RoutineArguments& arguments) {
  auto request = open_project_request(arguments, {});
  if (!request) return message_outcome(std::move(request).error());
  auto names = project_specification_names(*request);
  request->host.reset();
  if (!names) return failure_outcome(names.error());
  return value_outcome(text_vector(*names));
}

// The result is kept behind a Check handle, not a ProjectRun one, so the project_run readers
// below, which ask for the ProjectRun kind, are not meant for it.
RoutineOutcome project_check_routine(RoutineArguments& arguments) {
  auto request = open_project_request(arguments, {});
  if (!request) return message_outcome(std::move(request).error());
  request->cancel = facade_token(call_token());
  // The token is copied out of the request so that settle_as_handle is given the same token the
  // check ran under.
  const CancelToken token = *request->cancel;
  auto check = check_project(*request);
  request->host.reset();
  return settle_as_handle<handle_entry::Check>(token, check);
}

// Unlike the names and check routines, this one also reads section and plans, so an unreadable
// section is reported ahead of an unreadable project.
RoutineOutcome project_run_routine(RoutineArguments& arguments) {
  auto request = open_project_request(arguments, {.section = true, .plans = true});
  if (!request) return message_outcome(std::move(request).error());
  request->cancel = facade_token(call_token());
  const CancelToken token = *request->cancel;
  auto run = run_project(*request);
  request->host.reset();
  return settle_as_handle<handle_entry::ProjectRun>(token, run);
}

// The whole run is told in one of two words, chosen by whether it has issues. A single member's
// status goes through run_status_word instead, so the two readers need not share a vocabulary.
RoutineOutcome project_run_status_routine(RoutineArguments& arguments) {
  return with_project_run(arguments.object("handle"), [](const ProjectRun& run) {
    return word_outcome(check_has_issues(run) ? "failed" : "succeeded");
  });
}

RoutineOutcome project_run_names_routine(RoutineArguments& arguments) {
  return with_project_run(arguments.object("handle"), [](const ProjectRun& run) {
    return value_outcome(text_vector(project_run_member_names(run)));
  });
}

// The members' issues are gathered first, so the caller gets one table for the whole run;
// project_run_member_issues_routine builds the same kind of table from one member's issues.
RoutineOutcome project_run_issues_routine(RoutineArguments& arguments) {
  return with_project_run(arguments.object("handle"), [](const ProjectRun& run) {
    return table_outcome(issues_table(gather_member_issues(run)));
  });
}

RoutineOutcome project_run_report_routine(RoutineArguments& arguments) {
  return with_project_run(arguments.object("handle"), [](const ProjectRun& run) {
    return table_outcome(*project_run_report(run));
  });
}

RoutineOutcome project_run_summary_routine(RoutineArguments& arguments) {
  return with_project_run(arguments.object("handle"), [](const ProjectRun& run) {
    return value_outcome(printed_lines(project_run_summary(run)));
  });
}

RoutineOutcome project_run_timings_routine(RoutineArguments& arguments) {
  return with_project_run(arguments.object("handle"), [](const ProjectRun& run) {
    return table_outcome(timings_table(collect_member_timings(run.members)));
  });
}

// save_held_object is handed the means to lock the run, not a run already locked, so it decides
// when with_project_run is entered. It also supplies the token that save_project_run receives.
RoutineOutcome project_run_save_routine(RoutineArguments& arguments) {
  return save_held_object(
      [&](auto&& work) { return with_project_run(arguments.object("handle"), work); },
      [](ProjectRun& run, const CancelToken& token) { return save_project_run(run, token); });
}

// The table is one the run already holds and goes through optional_table, whereas the issues and
// timings readers build theirs on the spot.
RoutineOutcome project_run_output_routine(RoutineArguments& arguments) {
  return with_project_member(arguments,
                             [](const RunOutcome& run) { return optional_table(run.output_table); });
}

RoutineOutcome project_run_member_status_routine(RoutineArguments& arguments) {
  return with_project_member(arguments, [](const RunOutcome& run) {
    return word_outcome(run_status_word(run_status(run)));
  });
}

RoutineOutcome project_run_member_issues_routine(RoutineArguments& arguments) {
  return with_project_member(
      arguments, [](const RunOutcome& run) { return table_outcome(issues_table(run.issues)); });
}

RoutineOutcome project_run_member_report_routine(RoutineArguments& arguments) {
  return with_project_member(arguments,
                             [](const RunOutcome& run) { return optional_table(run.report_table); });
}

RoutineOutcome project_run_member_summary_routine(RoutineArguments& arguments) {
  return with_project_member(arguments, [](const RunOutcome& run) {
    return value_outcome(printed_lines(run_summary_lines(run)));
  });
}

RoutineOutcome project_run_member_timings_routine(RoutineArguments& arguments) {
  return with_project_member(arguments, [](const RunOutcome& run) {
    return table_outcome(timings_table(run_timing_rows(run)));
  });
}

// The limits are read first, then archive_member, then source, so an unreadable archive_member is
// reported ahead of an unreadable source.
RoutineOutcome read_odm_routine(RoutineArguments& arguments) {
  OdmReadOptions options;
  options.max_archive_members = arguments.count("max_archive_members");
  options.max_expanded_bytes = arguments.count("max_expanded_bytes");
  options.max_xml_depth = arguments.count("max_xml_depth");
  auto member = read_optional_raw_utf8_path(arguments.object("archive_member"));
  if (!member) return message_outcome(std::move(member).error());
  options.archive_member = std::move(*member);
  auto source = read_raw_utf8_text(arguments.object("source"));
  if (!source) return message_outcome(std::move(source).error());
  // No host arguments are read by this routine: the context is made here and serves this one read.
  auto host = r_host_context(std::string(), nullptr, nullptr);
  auto items = read_odm_items(*host, *source, options);
  host.reset();
  if (!items) return failure_outcome(items.error());
  // The items are moved in so that each column's storage can go once R holds its vector; `items`
  // must not be read after this.
  auto frame = clinical_items_to_data_frame(std::move(*items));
  if (!frame) return message_outcome(std::move(frame).error());
  // The frame comes back unprotected, so nothing that allocates in R may come between making it
  // and handing it on.
  return value_outcome(*frame);
}

}  // namespace quelt::r
