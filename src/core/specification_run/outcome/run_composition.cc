/*
 * Turns a finished, failed or stopped run into its encoded outcome and resolves where the
 * artifacts go. The activation items are collected first and turned into observations, which
 * composition then matches back against the same run. From there one of three routes builds the
 * report: the projected one when the run has an activation state, the source report with check
 * results when it finished, or the source report with diagnostics when it did not. Items are
 * identified by their address inside the run result, so that object must stay in place and
 * unchanged from collection to encoding.
 */
#include "core/specification_run/outcome/run_composition.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/result.h"
#include "core/specification_run/outcome/ingest_failure_diagnostics.h"
#include "core/specification_run/outcome/run_failure_diagnostics.h"

namespace quelt {

namespace {

// The same variant number is tested as a literal 6 in run_failure_diagnostics; the two have to
// agree.
constexpr std::uint8_t kProjectCallFailure = 6;

// Null for a run that stopped while reading, whatever its finish holds, so callers never explain
// such a run by a run failure.
const RunFailure* run_failure_of(const RunResult& run) {
  if (run.stopped_while_reading) return nullptr;
  return std::get_if<RunFailure>(&run.finish);
}

// Applies the same guard as run_failure_of: with stopped_while_reading set, check results left in
// finish are not taken for final ones.
const CheckResults* final_results_of(const RunResult& run) {
  if (run.stopped_while_reading) return nullptr;
  return std::get_if<CheckResults>(&run.finish);
}

// Every read but the last clean, the last one stopped before it completed.
bool only_last_read_unfinished(std::span<const RunSourceRead> reads) {
  // Both back() and end() - 1 below need at least one read.
  if (reads.empty()) return false;
  const RunSourceRead& last = reads.back();
  // With a single read the range before the last is empty and all_of holds, so one unfinished read
  // on its own qualifies. The last read must also carry a failure text and no partial data of any
  // kind.
  return std::all_of(reads.begin(), reads.end() - 1,
                     [](const RunSourceRead& read) { return read.clean(); }) &&
         !last.complete && !last.failure.empty() && !last.snapshot && !last.records &&
         !last.bytes;
}

// The diagnostics of a run that stopped while reading its sources.
std::expected<std::vector<Diagnostic>, CompositionFailure> stopped_run_diagnostics(
    const PreparedRun& prepared, const RunResult& run, RunOutcomeServices& services) {
  // The tag is weighed against whether any source was opened. Without reads only 22 can be
  // explained. With reads, 0 to 19 come from the ingest failure and 21 from the failed read, while
  // 22 contradicts the reads and 20 or anything above 22 has no report form.
  std::uint8_t tag = ingest_failure_tag(run.ingest_failure);
  if (run.source_reads.empty()) {
    if (tag != 22) return composition_failure(CompositionFailureKind::NoReportForm);
    return unopened_source_diagnostics(prepared, run, services);
  }
  if (tag <= 19) return ingest_failure_diagnostics(prepared, run.ingest_failure);
  if (tag == 21) return failed_read_diagnostic(run.source_reads, services);
  // A run that opened a source cannot blame its unopened sources.
  return composition_failure(tag == 22 ? CompositionFailureKind::Contradictory
                                       : CompositionFailureKind::NoReportForm);
}

void set_document_entry(JsonReport& report, std::string key, JsonValue value) {
  report.document.as_object().insert(std::move(key), std::move(value));
}

}  // namespace

// The pointers lead into the run itself, and their addresses serve as keys in
// match_activation_observations and find_observation. They dangle once the run is moved or
// destroyed.
std::vector<const ActivationItem*> collect_activation_items(const RunResult& run) {
  std::vector<const ActivationItem*> items;
  std::visit(
      [&](const auto& state) {
        using State = std::decay_t<decltype(state)>;
        // Items of these two states and of the Items state are taken whatever their status; only
        // Entries and WithStatus are filtered by it. A state matching no branch, such as
        // NoActivation, adds nothing.
        if constexpr (std::is_same_v<State, activation_state::Single> ||
                      std::is_same_v<State, activation_state::SecondSingle>) {
          items.push_back(&state.item);
        } else if constexpr (std::is_same_v<State, activation_state::Items>) {
          for (const ActivationItem& item : state.items) items.push_back(&item);
        } else if constexpr (std::is_same_v<State, activation_state::Entries>) {
          for (const activation_state::Entry& entry : state.entries) {
            // An entry may have no item, so its presence is tested before the address is taken.
            if (entry.item && admitted_activation_status(entry.status)) {
              items.push_back(&*entry.item);
            }
          }
        } else if constexpr (std::is_same_v<State, activation_state::WithStatus>) {
          if (admitted_activation_status(state.status)) items.push_back(&state.item);
        }
      },
      run.activation_state);
  // This item lives in the failure payload, not in the activation state, so the visit above cannot
  // reach it. It is added last, which keeps the order of the state's items intact.
  if (const RunFailure* failure = run_failure_of(run);
      failure != nullptr && failure->variant == kProjectCallFailure) {
    const auto* call = std::get_if<run_failure_payload::ProjectCall>(&failure->payload);
    if (call != nullptr && call->item && admitted_activation_status(call->item->status)) {
      items.push_back(&*call->item);
    }
  }
  return items;
}

// The copies have new addresses, so they cannot stand in for the run's items in an observation:
// match_activation_observations would reject them as unknown.
std::vector<ActivationItem> clone_activation_items(const RunResult& run) {
  std::vector<ActivationItem> copies;
  for (const ActivationItem* item : collect_activation_items(run)) copies.push_back(*item);
  return copies;
}

std::vector<ObservationEntry> observation_entries(std::span<const ActivationItem* const> items) {
  std::vector<ObservationEntry> entries;
  for (const ActivationItem* item : items) {
    // Item kinds and entry kinds are different numberings. Item kinds 0 and 1 keep their number, 2
    // and 4 are dropped, and 3 or 5 becomes entry kind 2, so an entry of kind 2 never comes from
    // an item of kind 2.
    if (item->kind == 2 || item->kind == 4) continue;
    std::uint8_t kind = item->kind <= 1 ? item->kind : std::uint8_t{2};
    entries.push_back(ObservationEntry{kind, item, {}});
  }
  return entries;
}

std::expected<ObservationMap, CompositionFailureKind> match_activation_observations(
    const RunResult& run, std::span<const ObservationEntry> observations) {
  std::vector<const ActivationItem*> items = collect_activation_items(run);
  // A set of addresses, not of values: two equal items at different places in the run remain
  // distinct.
  std::set<const ActivationItem*> known(items.begin(), items.end());
  const auto* single = std::get_if<activation_state::Single>(&run.activation_state);
  ObservationMap matched;
  for (const ObservationEntry& entry : observations) {
    // An item from outside the run and a second entry for the same item are both refused; neither
    // is skipped or merged.
    if (!known.contains(entry.item) || matched.contains(entry.item)) {
      return std::unexpected(CompositionFailureKind::Contradictory);
    }
    // Only the Single state passes, not SecondSingle. For example, an item of kind 3 in an Items
    // state becomes an entry of kind 2, finds single null here and makes the whole composition
    // contradictory.
    if (entry.kind == 2 && (single == nullptr || entry.item != &single->item)) {
      return std::unexpected(CompositionFailureKind::Contradictory);
    }
    matched.emplace(entry.item, entry);
  }
  return matched;
}

std::expected<JsonReport, CompositionFailure> write_source_report(const PreparedRun& prepared,
                                                                  const RunResult& run,
                                                                  RunOutcomeServices& services) {
  std::span<const RunSourceRead> reads = run.source_reads;
  // With no reads there is nothing to check the report against, so the run is compared with the
  // declared inputs instead. If that succeeds, the all_of tests below hold for the empty range and
  // a report over no reads is written.
  if (reads.empty()) {
    auto requests = inputs_match_declarations(prepared.inputs, run);
    if (!requests) return composition_failure(requests.error());
  }
  if (std::all_of(reads.begin(), reads.end(), [](const RunSourceRead& read) { return read.complete; })) {
    // A read can be complete without being clean; that combination is a contradiction, not a
    // report with a gap.
    if (!std::all_of(reads.begin(), reads.end(), [](const RunSourceRead& read) { return read.clean(); })) {
      return composition_failure(CompositionFailureKind::Contradictory);
    }
    return services.write_run_outcome_json(reads);
  }
  // The one case where an incomplete read is accepted. Of three reads with the third unfinished,
  // the first two are reported; of a single unfinished read, an empty span is.
  if (run.stopped_while_reading && ingest_failure_tag(run.ingest_failure) == 21 &&
      only_last_read_unfinished(reads)) {
    return services.write_run_outcome_json(reads.first(reads.size() - 1));
  }
  return composition_failure(CompositionFailureKind::NoReportForm);
}

SourceReadSummaries summarise_source_reads(std::span<const RunSourceRead> reads,
                                           std::span<const RowTemplateCounts> plain_entries) {
  SourceReadSummaries summaries;
  summaries.reads.reserve(reads.size());
  for (const RunSourceRead& read : reads) {
    // The marker stands in when a read has no snapshot. Of the bytes only their presence is
    // recorded, not the content.
    summaries.reads.push_back(SourceReadSummary{read.snapshot ? read.snapshot : read.marker,
                                                read.input, read.bytes.has_value(), read.word});
  }
  summaries.plain_entries.assign(plain_entries.begin(), plain_entries.end());
  return summaries;
}

std::expected<EncodedRunOutcome, CompositionFailure> compose_run_outcome(
    const PreparedRun& prepared, const RunResult& run,
    std::span<const ObservationEntry> observations, RunOutcomeServices& services,
    bool outcome_flag) {
  // Matching comes before any service is called, so contradictory observations end the composition
  // with no report begun.
  std::expected<ObservationMap, CompositionFailureKind> matched =
      match_activation_observations(run, observations);
  if (!matched) return composition_failure(matched.error());
  QUELT_ASSIGN_OR_RETURN(JsonValue activation, services.activation_document(run));

  JsonReport report;
  const CheckResults* final_results = final_results_of(run);
  // The projected report is used as it comes: neither the source report nor handler counts or a
  // verifications entry are added on this route.
  if (!std::holds_alternative<activation_state::NoActivation>(run.activation_state)) {
    QUELT_ASSIGN_OR_RETURN(report, services.project_source_report(run, *matched));
  } else if (final_results != nullptr) {
    QUELT_ASSIGN_OR_RETURN(report, write_source_report(prepared, run, services));
    QUELT_ASSIGN_OR_RETURN(
        EncodedVerifications encoded,
        services.encode_verification_results(*final_results, VerificationStage::Verification));
    // A run that finished has no failing verification.
    if (!encoded.diagnostics.empty()) {
      return composition_failure(CompositionFailureKind::Contradictory);
    }
    set_report_handler_counts(report.document, run.handler_counts);
    set_document_entry(report, "verifications", JsonValue::array(std::move(encoded.values)));
  } else {
    // Filled by run_failure_diagnostics through its last argument. For a run stopped while reading
    // it stays empty, and the report gets an empty verifications array.
    JsonArray verifications;
    std::vector<Diagnostic> diagnostics;
    if (run.stopped_while_reading) {
      QUELT_ASSIGN_OR_RETURN(diagnostics, stopped_run_diagnostics(prepared, run, services));
    } else if (run.source_reads.empty()) {
      return composition_failure(CompositionFailureKind::NoReportForm);
    } else {
      // std::get throws unless finish holds a RunFailure; the branches before have already ruled
      // out a stopped run and final check results.
      QUELT_ASSIGN_OR_RETURN(diagnostics,
                             run_failure_diagnostics(prepared, run, std::get<RunFailure>(run.finish),
                                                     *matched, services, verifications));
    }
    // Written after the diagnostics, so when both steps would fail, the failure of the diagnostics
    // is the one returned.
    QUELT_ASSIGN_OR_RETURN(report, write_source_report(prepared, run, services));
    if (!run.stopped_while_reading) set_report_handler_counts(report.document, run.handler_counts);
    replace_report_diagnostics(report, std::move(diagnostics));
    set_document_entry(report, "verifications", JsonValue::array(std::move(verifications)));
  }
  // Decided by the prepared run, not by the activation state, so the entry can also be set on the
  // two routes without activation.
  if (prepared.has_activation) set_document_entry(report, "activation", std::move(activation));

  std::span<const RowTemplateCounts> plain_entries;
  // For a run that stopped while reading the span stays empty, even if the run carries plain
  // entries.
  if (!run.stopped_while_reading) plain_entries = run.plain_entries;
  SourceReadSummaries summaries = summarise_source_reads(run.source_reads, plain_entries);
  RunOutcomeInput input;
  // The pointer refers into the run, which must therefore outlive the encoding. It stays null with
  // an activation state and for a run that failed or stopped.
  if (std::holds_alternative<activation_state::NoActivation>(run.activation_state)) {
    input.final_results = final_results;
  }
  input.report = std::move(report);
  input.source_reads = std::move(summaries.reads);
  input.plain_entries = std::move(summaries.plain_entries);
  input.flag = outcome_flag;
  return services.encode_run_outcome(std::move(input));
}

std::expected<CompletedRun, std::vector<Diagnostic>> complete_run_outcome(
    const PreparedRun& prepared, const RunResult& run, RunOutcomeServices& services,
    OutputTargetSource& targets, bool outcome_flag) {
  std::vector<const ActivationItem*> items = collect_activation_items(run);
  std::vector<ObservationEntry> observations = observation_entries(items);
  std::expected<EncodedRunOutcome, CompositionFailure> composed =
      compose_run_outcome(prepared, run, observations, services, outcome_flag);
  if (!composed) return std::unexpected(composition_failure_diagnostics(composed.error()));
  // The outcome is moved in before targets are resolved, because the resolution reads its
  // artifacts from there; composed must not be used afterwards.
  CompletedRun completed{std::move(*composed), {}, std::nullopt};
  // A target failure is kept beside the outcome; it does not undo it.
  std::expected<std::vector<ResolvedOutputTarget>, TargetDiagnostics> resolved =
      resolve_planned_targets(targets, completed.outcome.artifacts, completed.target_failure);
  if (resolved) completed.targets = std::move(*resolved);
  return completed;
}

}  // namespace quelt
