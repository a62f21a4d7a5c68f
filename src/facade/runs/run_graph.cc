#include "facade/runs/run_graph.h"

#include <utility>

#include "adapters/public_table/public_column_table.h"
#include "application/file_entry/report/entry_report.h"
#include "application/file_entry/run/entry_activation.h"
#include "application/issue_location/issue_location_index.h"
#include "application/measurements/run_record_finish.h"
#include "core/dataset/columnar/plan/host_observer_port.h"
#include "core/internal_error.h"
#include "core/stop_poll/stop_poll.h"
#include "facade/host/engine_info.h"
#include "facade/observers/owner_observer.h"
#include "facade/observers/progress.h"

namespace quelt {
namespace {

// The run's stop check: the token, asked at the executors' checkpoints and,
// as the thread's stop poll, inside the decoding of inputs and the sorts.
class TokenStopCheck final : public HostObserver, public StopPoll {
 public:
  explicit TokenStopCheck(const CancelToken& cancel) : cancel_(cancel) {}
  bool stop_at(const RowStage&) override { return poll_cancellation(cancel_); }
  bool stop_requested() override { return poll_cancellation(cancel_); }

 private:
  const CancelToken& cancel_;
};

// The outputs handed to readers so far, as the tables they decode, by
// output key; null when an output cannot be made into a column table.
using DecodedUpstream = std::map<std::string, std::shared_ptr<const ColumnTable>>;

std::shared_ptr<const ColumnTable> decoded_output(const std::string& key,
                                                  const UpstreamOutputs& upstream,
                                                  DecodedUpstream& decoded) {
  const auto known = decoded.find(key);
  if (known != decoded.end()) return known->second;
  std::shared_ptr<const ColumnTable> table;
  const auto found = upstream.find(key);
  if (found != upstream.end() && found->second.table) {
    if (auto converted = column_table_from_public_table(*found->second.table)) {
      table = std::make_shared<const ColumnTable>(*std::move(converted));
    }
  }
  decoded.emplace(key, table);
  return table;
}

// The member's inputs that read a completed producer's output, with that
// output. A completed producer whose output cannot be handed on is reported
// as not completed for the input rather than letting the input read a file
// this run did not write.
std::shared_ptr<const ProvidedInputTables> upstream_inputs(const GraphMember& member,
                                                           const std::vector<GraphMember>& members,
                                                           const std::vector<bool>& completed,
                                                           const UpstreamOutputs& upstream,
                                                           DecodedUpstream& decoded,
                                                           std::vector<Diagnostic>& unfinished) {
  auto inputs = std::make_shared<ProvidedInputTables>();
  for (const GraphProducerLink& link : member.producer_links) {
    if (!link.input || !completed[link.step]) continue;
    const GraphMember& producer = members[link.step];
    std::shared_ptr<const ColumnTable> table;
    if (producer.output_key) table = decoded_output(*producer.output_key, upstream, decoded);
    if (!table) {
      unfinished.push_back(link.diagnostic);
      continue;
    }
    const UpstreamOutput& output = upstream.at(*producer.output_key);
    (*inputs)[*link.input] = ProvidedInput{std::move(table), output.bytes, output.digest};
  }
  return inputs;
}

// The dataset file a run's save publishes: what a reader of that file would
// have read. None for a run that holds no such file.
const PreparedArtifact* published_dataset(const RunOutcome& outcome) {
  const auto* report = std::get_if<std::shared_ptr<const EntryRunReport>>(&outcome.result);
  if (report == nullptr || *report == nullptr || (*report)->publication == nullptr) return nullptr;
  for (const PreparedArtifact& artifact : (*report)->publication->artifacts) {
    if (artifact.slot == ArtifactSlot::Path && artifact.content) return &artifact;
  }
  return nullptr;
}

// Its size (zero without one) and digest.
UpstreamOutput published_output(const RunOutcome& outcome) {
  UpstreamOutput output{outcome.output_table, 0, std::nullopt};
  if (const PreparedArtifact* artifact = published_dataset(outcome)) {
    output.bytes = artifact->content->size();
    output.digest = artifact->digest;
  }
  return output;
}

}  // namespace

std::vector<Diagnostic> unfinished_producer_diagnostics(
    const std::vector<GraphProducerLink>& links, const std::vector<bool>& completed) {
  std::vector<Diagnostic> diagnostics;
  for (const GraphProducerLink& link : links) {
    QUELT_CHECK_LT(link.step, completed.size(), "an in-scope producer is a step of the run");
    if (!completed[link.step]) diagnostics.push_back(link.diagnostic);
  }
  return diagnostics;
}

RunOutcome member_without_run(std::vector<Diagnostic> diagnostics,
                              const std::string& specification_path,
                              const std::shared_ptr<OperationProgress>& progress) {
  auto observer = std::make_shared<OwnerObserver>(specification_path, progress);
  finish_source_run_record(observer->measurements(), BuildStatus::Refused);
  RunOutcome outcome = new_run_outcome(std::move(diagnostics), observer,
                                       std::make_shared<const IssueLocationIndex>(), false);
  outcome.name = specification_path;
  return outcome;
}

EntryRunReport start_specification_run(const CallHostContext& host, PreparedEntry& entry,
                                       const ProvidedInputTables* upstream,
                                       OwnerObserver& observer, const CancelToken& cancel,
                                       bool keep_frame) {
  // A run that calls project functions needs the host to call them.
  if (std::optional<Diagnostic> refusal =
          missing_host_port_refusal(entry, host.host_port != nullptr)) {
    EntryRunReport report;
    report.report_table = empty_run_report_table();
    report.diagnostics.push_back(*std::move(refusal));
    return report;
  }
  TokenStopCheck stop(cancel);
  // Every caller of this function turns a stop into the call's cancellation
  // once it returns, whatever the run reports.
  const StopPollScope stop_poll(&stop);
  EntryRunSettings settings;
  settings.observer = &observer;
  settings.call_observer = &observer;
  settings.stop_check = &stop;
  settings.keep_frame = keep_frame;
  settings.host_port = host.host_port.get();
  settings.host_language = host.host_language;
  settings.execution = host.execution;
  settings.runtime = host.host_name;
  settings.runtime_version = host.host_version;
  settings.engine_version = std::string(kEngineVersion);
  settings.provided_inputs = upstream;
  EntryRunReport report = run_entry_report(entry, engine_source_decoder(), no_activated_functions(), settings);
  // A kept frame that cannot be cut into batches is let go with the limit it
  // broke; one that can completes the run's outcome from the frame.
  if (report.frame) {
    if (std::optional<Diagnostic> refusal = streamed_output_refusal(*report.frame)) {
      report.frame.reset();
      report.output_diagnostics.push_back(*std::move(refusal));
      end_output_stage(settings, report);
    } else {
      complete_kept_frame_outcome(entry, settings, report);
    }
  }
  // A run that ended before its output was prepared still reports the
  // stage, empty.
  if (!report.output_stage_reported) {
    observer.observe(measurement_event::StageEntered{ApplicationPhase::OutputPreparation});
    observer.observe(measurement_event::StageCompleted{!report.output_diagnostics.empty(),
                                                       ApplicationPhase::OutputPreparation});
  }
  return report;
}

RunOutcome execute_run_to_table(const CallHostContext& host, const CompiledPlan& plan,
                                const std::shared_ptr<const ProvidedInputTables>& upstream,
                                const std::shared_ptr<OwnerObserver>& observer,
                                const CancelToken& cancel, bool keep_frame) {
  if (const auto* refused = std::get_if<plan_body::Refused>(&plan.body)) {
    observer->observe(measurement_event::StageEntered{ApplicationPhase::Finished});
    return new_run_outcome(refused->diagnostics, observer, refused->index, false);
  }
  const auto& prepared = std::get<plan_body::Prepared>(plan.body);
  observer->observe(measurement_event::StageEntered{ApplicationPhase::BuildService});
  auto report = std::make_shared<EntryRunReport>(
      start_specification_run(host, *prepared.entry, upstream.get(), *observer, cancel,
                              keep_frame));
  observer->observe(measurement_event::StageCompleted{false, ApplicationPhase::BuildService});
  observer->observe(measurement_event::StageEntered{ApplicationPhase::Finished});
  const bool interrupted = report->interrupted;
  return new_run_outcome(std::shared_ptr<const EntryRunReport>(std::move(report)), observer,
                         prepared.index, interrupted);
}

RunOutcome execute_run(const CallHostContext& host, const CompiledPlan& plan,
                       const std::shared_ptr<const ProvidedInputTables>& upstream,
                       const std::shared_ptr<OwnerObserver>& observer, const CancelToken& cancel) {
  return execute_run_to_table(host, plan, upstream, observer, cancel, false);
}

std::optional<Check> run_graph(const std::vector<GraphMember>& members,
                               const std::shared_ptr<const CallHostContext>& host,
                               PlansHolder& holder,
                               const std::shared_ptr<OperationProgress>& progress,
                               const CancelToken& cancel) {
  Check check;
  check.extra_index = std::make_shared<const IssueLocationIndex>();
  std::vector<bool> completed(members.size(), false);
  UpstreamOutputs upstream;
  DecodedUpstream decoded;
  for (std::size_t step = 0; step < members.size(); ++step) {
    const GraphMember& member = members[step];
    if (poll_cancellation(cancel)) return std::nullopt;
    std::vector<Diagnostic> unfinished =
        unfinished_producer_diagnostics(member.producer_links, completed);
    auto inputs = upstream_inputs(member, members, completed, upstream, decoded, unfinished);
    if (progress->failed.load()) break;
    const std::string& display = member.display_path ? *member.display_path
                                                     : member.paths.specification_path;
    MemberRecord record;
    record.name = member.member_name;
    record.source_entry = member.source_entry;
    if (!member.preparation_issues.empty() || !unfinished.empty()) {
      auto outcome = std::make_unique<RunOutcome>(member_without_run(
          member.preparation_issues.empty() ? std::move(unfinished) : member.preparation_issues,
          member.paths.specification_path, progress));
      outcome->source_entry = member.source_entry;
      record.observer = outcome->observer;
      record.outcome = std::move(outcome);
      check.members.push_back(std::move(record));
      continue;
    }
    auto observer = std::make_shared<OwnerObserver>(display, progress);
    // A reused plan answers the context it was compiled under, which holds
    // no host port or progress sink: the run goes on under this call's.
    RunPlan plan = prepare_run_plan(host, holder, member.paths, member.plan_key, *observer);
    auto outcome = std::make_unique<RunOutcome>(
        execute_run(*host, *plan.plan, inputs, observer, cancel));
    if (plan.compiled) store_run_plan(*host, holder, member.paths, member.plan_key, plan.plan);
    if (outcome->interrupted || poll_cancellation(cancel)) return std::nullopt;
    finish_source_run_record(observer->measurements(),
                             run_succeeded(*outcome) ? BuildStatus::Accepted : BuildStatus::Refused);
    outcome->name = plan_domain(*plan.plan).value_or(member.paths.specification_path);
    outcome->source_entry = member.source_entry;
    const bool succeeded = run_succeeded(*outcome);
    UpstreamOutput output = published_output(*outcome);
    record.observer = observer;
    record.outcome = std::move(outcome);
    check.members.push_back(std::move(record));
    if (succeeded) {
      completed[step] = true;
      if (member.output_key && output.table) upstream[*member.output_key] = std::move(output);
    }
  }
  return check;
}

}  // namespace quelt
