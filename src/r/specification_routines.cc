// The routines over one specification document: its run (built now or
// streamed), its check (alone or composed on a parent), its resolution,
// its lazy object's printed line, and the plans holder a lazy object keeps
// between its runs.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/internal_error.h"
#include "facade/runs/checks.h"
#include "facade/runs/plans_holder.h"
#include "facade/runs/specification_runs.h"
#include "facade/runs/streamed_run.h"
#include "facade/texts/summary_text.h"
#include "r/argument_conversion.h"
#include "r/facade_calls.h"
#include "r/native_handle.h"
#include "r/routine_bodies.h"

namespace quelt::r {
namespace {

// The arguments a specification routine reads besides the project, the
// specification and the host.
struct SpecificationArgumentSet {
  bool parent = false;
  bool plans = false;
};

// The request a specification routine opens with, its arguments read in the
// order project, parent, specification, plans, host (parent and plans where
// `read` names them); otherwise the first unreadable argument's message.
std::expected<SpecificationRequest, std::string> open_specification_request(
    RoutineArguments& arguments, SpecificationArgumentSet read) {
  SpecificationRequest request;
  auto project = read_optional_raw_utf8_path(arguments.object("project"));
  if (!project) return std::unexpected(std::move(project).error());
  request.project_path = std::move(*project);
  if (read.parent) {
    auto parent = read_optional_raw_utf8_path(arguments.object("parent"));
    if (!parent) return std::unexpected(std::move(parent).error());
    request.parent = std::move(*parent);
  }
  auto specification = read_raw_utf8_text(arguments.object("specification"));
  if (!specification) return std::unexpected(std::move(specification).error());
  request.specification_path = std::move(*specification);
  auto tail = read_plans_and_host(arguments, read.plans, request.plans, request.host);
  if (!tail) return std::unexpected(std::move(tail).error());
  return request;
}

}  // namespace

RoutineOutcome spec_run_routine(RoutineArguments& arguments) {
  auto request = open_specification_request(arguments, {.parent = false, .plans = true});
  if (!request) return message_outcome(std::move(request).error());
  const bool stream = arguments.flag("stream");
  request->cancel = facade_token(stream ? streamed_run_token() : call_token());
  const CancelToken token = *request->cancel;
  if (stream) {
    auto run = stream_specification(*request);
    request->host.reset();
    return settle_as_handle<handle_entry::StreamedRun>(token, run);
  }
  auto run = run_specification(*request);
  request->host.reset();
  return settle_as_handle<handle_entry::BuiltRun>(token, run);
}

RoutineOutcome spec_check_routine(RoutineArguments& arguments) {
  auto request = open_specification_request(arguments, {.parent = true, .plans = false});
  if (!request) return message_outcome(std::move(request).error());
  request->cancel = facade_token(call_token());
  const CancelToken token = *request->cancel;
  auto check = request->parent ? check_fragment(*request) : check_specification(*request);
  request->host.reset();
  return settle_as_handle<handle_entry::Check>(token, check);
}

RoutineOutcome spec_resolve_routine(RoutineArguments& arguments) {
  auto request = open_specification_request(arguments, {});
  if (!request) return message_outcome(std::move(request).error());
  auto resolved = resolve_specification(*request);
  request->host.reset();
  if (!resolved) return failure_outcome(resolved.error());
  auto converted = host_value_to_r(*resolved);
  if (!converted) return message_outcome(std::move(converted).error());
  return value_outcome(*converted);
}

RoutineOutcome spec_summary_routine(RoutineArguments& arguments) {
  auto specification = read_raw_utf8_text(arguments.object("specification"));
  if (!specification) return message_outcome(std::move(specification).error());
  return value_outcome(printed_lines(spec_summary_line(*specification)));
}

RoutineOutcome plans_routine(RoutineArguments& arguments) {
  SEXP handle = arguments.object("handle");
  if (!Rf_isNull(handle) && lookup_plans(handle)) return value_outcome(handle);
  return value_outcome(new_native_handle(
      std::make_shared<HandleEntry>(std::in_place_type<handle_entry::Plans>,
                                    std::make_shared<PlansHolder>())));
}

}  // namespace quelt::r
