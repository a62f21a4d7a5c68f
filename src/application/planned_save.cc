/*
 * Chooses the artifacts a save may write, publishes them and records the result on the run.
 * plan_save picks pointers into a RunPublication, publish_planned_files turns them into borrowing
 * entries, publish_planned_entries reopens the targets and hands them to save_outputs, and
 * apply_save_outcome stores what was published and where it stopped. The publication must
 * therefore stay alive and unchanged from planning until the outcome is applied. Positions in the
 * plan, the entries, the published texts and a stop all refer to the same order of files.
 */
#include "application/planned_save.h"

#include <algorithm>
#include <utility>

#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "core/resource/resource_diagnostic.h"

namespace quelt {
namespace {

Diagnostic save_stop_diagnostic(const SaveStopAt& stop) {
  if (stop.stop == SaveStop::SameTarget) {
    return new_failure_diagnostic(FailureStep::Output, FailureCode::InvalidTarget);
  }
  if (stop.stop == SaveStop::Cancelled) {
    return new_failure_diagnostic(FailureStep::Output, FailureCode::PublicationCancelled);
  }
  // Target, staging and publication stops share this code; the error's text, when there is one,
  // tells them apart as the reason.
  Diagnostic diagnostic =
      new_failure_diagnostic(FailureStep::Output, FailureCode::OutputPublicationFailed);
  if (stop.error) diagnostic.with("reason", JsonValue::string(publication_error_text(*stop.error)));
  return diagnostic;
}

}  // namespace

std::string published_target_text(const PublicationTarget& target) {
  return std::visit(Overloaded{
                        [](const FileTarget& file) { return file.parent + "/" + file.name; },
                        [](const HostTarget& host) { return host.resolved_name; },
                    },
                    target);
}

std::string_view artifact_slot_name(ArtifactSlot slot) {
  return slot == ArtifactSlot::Report ? "report" : "path";
}

void prepared_artifact_save_entries(std::span<const PreparedArtifact* const> artifacts,
                                    std::vector<PlannedSaveEntry>& entries) {
  entries.reserve(entries.size() + artifacts.size());
  for (const PreparedArtifact* artifact : artifacts) {
    // The target, path and chunk ends are borrowed from the artifact, so the entries must not
    // outlive it.
    entries.push_back(PlannedSaveEntry{&artifact->target, artifact->path, artifact->content,
                                       artifact->chunk_ends});
  }
}

SavePlan plan_save(const RunPublication& publication, bool succeeded, bool report_only) {
  const bool restricted = report_only || !succeeded;
  // Looking at the first artifact is enough because the report is placed before the others.
  const bool declares_report =
      !publication.artifacts.empty() && publication.artifacts.front().slot == ArtifactSlot::Report;
  // The test of prepared lets a failed preparation through to the next line, so its diagnostics
  // are answered even when only a report was wanted and none is declared.
  if (restricted && !declares_report && publication.prepared) return NothingToSave{};
  if (!publication.prepared) return publication.failure;
  PlannedSave plan;
  for (const PreparedArtifact& artifact : publication.artifacts) {
    if (restricted && artifact.slot != ArtifactSlot::Report) continue;
    plan.artifacts.push_back(&artifact);
  }
  if (plan.artifacts.empty()) return NothingToSave{};
  if (publication.report) {
    // The copy's artifact list starts empty; apply_save_outcome fills it with the files that were
    // really published. If no copy can be made, the whole save is refused before any file is
    // written.
    plan.admitted = copy_report_for_save(*publication.report);
    if (!plan.admitted) {
      return std::vector<Diagnostic>{
          new_failure_diagnostic(FailureStep::Output, FailureCode::PublicationReportLimit)};
    }
  }
  return plan;
}

std::expected<std::vector<std::string>, SaveStopAt> publish_planned_entries(
    std::span<const PlannedSaveEntry> files, const std::function<bool()>& keep_going) {
  // The targets a run or a submission kept hold no descriptor between
  // calls: the save opens their folders again, for itself alone, and every
  // descriptor it opened is closed when it returns, whether it failed or not.
  std::vector<PublicationTarget> opened;
  opened.reserve(files.size());
  for (std::size_t index = 0; index < files.size(); ++index) {
    auto target = reopen_publication_target(*files[index].target);
    // All targets are reopened before anything is staged, so a failure here stops with no file
    // published.
    if (!target) return std::unexpected(SaveStopAt{SaveStop::Target, index, target.error(), 0, 0});
    opened.push_back(*std::move(target));
  }
  // Two files of one save must not name one target: nothing is staged then.
  for (std::size_t later = 0; later < files.size(); ++later) {
    // Compares each file with all those before it: for three files 0 with 1, then 0 and 1 with 2.
    // A stop names the later file as its position.
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      auto same = publication_targets_duplicate(opened[earlier], opened[later]);
      if (!same) return std::unexpected(SaveStopAt{SaveStop::Target, later, same.error(), 0, 0});
      if (*same) {
        return std::unexpected(SaveStopAt{SaveStop::SameTarget, later, std::nullopt, 0, earlier});
      }
    }
  }
  std::vector<SavedOutput> outputs;
  outputs.reserve(files.size());
  for (std::size_t index = 0; index < files.size(); ++index) {
    const PlannedSaveEntry& file = files[index];
    // Each output points into `opened`, which must keep its size and outlive the save_outputs
    // call.
    outputs.push_back(SavedOutput{&opened[index], std::string(file.path), file.content,
                                  std::vector<std::uint64_t>(file.piece_ends.begin(),
                                                             file.piece_ends.end())});
  }
  const ChunkCallback on_chunk =
      [&keep_going](std::uint64_t) -> std::expected<ChunkAnswer, PublicationError> {
    return keep_going() ? ChunkAnswer::Continue : ChunkAnswer::Stop;
  };
  auto saved = save_outputs(outputs, on_chunk, keep_going);
  if (!saved) {
    const SaveFailure& failure = saved.error();
    return std::unexpected(std::visit(
        Overloaded{
            [&](const PublicationError& error) {
              // The failure's staging flag decides between the two stops. The count of files
              // already published is passed on, since a publication can stop after some files are
              // in place.
              return SaveStopAt{failure.staging ? SaveStop::Staging : SaveStop::Publication,
                                failure.failed, error, failure.published, 0};
            },
            [&](const StageCancelled&) {
              return SaveStopAt{SaveStop::Cancelled, failure.failed, std::nullopt,
                                failure.published, 0};
            },
        },
        failure.error));
  }
  std::vector<std::string> published;
  published.reserve(files.size());
  for (const PlannedSaveEntry& file : files) published.push_back(published_target_text(*file.target));
  return published;
}

std::expected<std::vector<std::string>, SaveStopAt> publish_planned_files(
    std::span<const PreparedArtifact* const> files, const std::function<bool()>& keep_going) {
  std::vector<PlannedSaveEntry> entries;
  prepared_artifact_save_entries(files, entries);
  return publish_planned_entries(entries, keep_going);
}

void apply_save_outcome(RunSaveState& state, const PlannedSave& plan,
                        std::span<const std::string> published,
                        const std::optional<SaveStopAt>& stop) {
  // Set for a stopped save too; what separates it from a complete one is the diagnostics.
  state.saved = true;
  state.saved_report.reset();
  if (plan.admitted) {
    // The records go onto a copy, so the plan's own report keeps its empty list.
    ImmutableReport saved = *plan.admitted;
    JsonValue* artifacts = saved.json.document.as_object().find("artifacts");
    QUELT_CHECK(artifacts != nullptr && artifacts->is_array(), "admitted artifact slots");
    const std::size_t completed = std::min(published.size(), plan.artifacts.size());
    // Pairs records with published texts by position, so `published` must list the files from the
    // plan's first one on.
    for (std::size_t file = 0; file < completed; ++file) {
      artifacts->as_array().push_back(plan.artifacts[file]->record);
    }
    state.saved_report = std::make_shared<const ImmutableReport>(std::move(saved));
  }
  state.published.assign(published.begin(), published.end());
  state.completed = published.size();
  state.entered = published.size();
  state.diagnostics.clear();
  if (!stop) return;
  QUELT_CHECK_LT(stop->position, plan.artifacts.size(), "a save stops at one of its files");
  const PreparedArtifact& file = *plan.artifacts[stop->position];
  Diagnostic diagnostic = save_stop_diagnostic(*stop);
  // A target that cannot be reached is reported as what is wrong with it.
  const std::string spec_path = "output." + std::string(artifact_slot_name(file.slot));
  // The more specific diagnostic replaces the general one only when the resource problem yields
  // one; otherwise the general one stays.
  if (stop->error && stop->error->kind == PublicationErrorKind::TargetUnreachable) {
    if (auto problem = resource_problem_diagnostic(stop->error->problem, spec_path, file.path)) {
      diagnostic = *std::move(problem);
    }
  }
  if (stop->stop == SaveStop::Target || stop->stop == SaveStop::SameTarget) {
    // These stops come before staging, so no file was entered.
    state.entered = 0;
  } else {
    // The file that stopped counts as entered. A publication stopped at position 1 after one file
    // gives entered 2 and completed 1.
    state.entered = stop->position + 1;
    diagnostic.spec_paths = {spec_path};
    diagnostic.with("path", JsonValue::string(file.path))
        .with("entered", JsonValue::number(Number::from_uint(state.entered)))
        .with("completed", JsonValue::number(Number::from_uint(state.completed)));
  }
  state.diagnostics.push_back(std::move(diagnostic));
}

void replace_save_diagnostics(RunSaveState& state, std::vector<Diagnostic> diagnostics) {
  // Starting from a fresh state also drops the report and published texts of an earlier save and
  // leaves `saved` false.
  state = RunSaveState{};
  state.diagnostics = std::move(diagnostics);
}

}  // namespace quelt
