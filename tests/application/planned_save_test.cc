// Planned saves: which artifacts a run may save, and the files of a save
// published in order into a host registry, stopping at a repeated target.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapters/host_resources/memory_resolver.h"
#include "application/planned_save.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "facade/host/host_resource_provider.h"

namespace quelt {
namespace {

// Targets of one save share the registry's provider, as a run's do.
PreparedArtifact memory_artifact(const std::shared_ptr<MemoryResolver>& memory,
                                 const std::string& path, ArtifactSlot slot,
                                 const std::string& content) {
  // The map outlives the call, so a second artifact over the same resolver finds the provider made
  // for the first. The reference taken below lets the assignment fill the map entry itself.
  static std::map<const MemoryResolver*, std::shared_ptr<ResourceProvider>> providers;
  auto& provider = providers[memory.get()];
  if (!provider) provider = host_resource_provider(memory);
  auto target = open_publication_target(
      HostOutputLocation{provider, "/p/spec.yaml", path, "memory:/p/" + path}, path);
  // A fatal assertion cannot be used here, because the function returns a value.
  EXPECT_TRUE(target.has_value());
  JsonObject record;
  // This record is what a saved report lists for the file, as the {"name":"r.csv"} checked further
  // down shows.
  record.insert("name", JsonValue::string(path));
  return PreparedArtifact{path, std::make_shared<const std::string>(content), *std::move(target),
                          slot, {}, JsonValue::object(std::move(record)), std::nullopt};
}

TEST(PlannedSave, PlansTheReportFirstAndOnlyTheReportForAFailedRun) {
  auto memory = std::make_shared<MemoryResolver>();
  RunPublication publication;
  publication.artifacts.push_back(memory_artifact(memory, "r.csv", ArtifactSlot::Report, "r\n"));
  publication.artifacts.push_back(memory_artifact(memory, "d.csv", ArtifactSlot::Path, "d\n"));
  // Turns a plan into text that can be compared: the slot names in save order, each followed by a
  // space, or "nothing". The publication is captured by reference, so the calls after the erase
  // below see the shorter list.
  const auto planned = [&](bool succeeded, bool report_only) {
    const SavePlan plan = plan_save(publication, succeeded, report_only);
    std::string slots;
    if (const auto* files = std::get_if<PlannedSave>(&plan)) {
      for (const PreparedArtifact* file : files->artifacts) {
        slots += std::string(artifact_slot_name(file->slot)) + " ";
      }
    }
    return std::holds_alternative<NothingToSave>(plan) ? std::string("nothing") : slots;
  };
  EXPECT_EQ(planned(true, false), "report path ");
  EXPECT_EQ(planned(false, false), "report ");
  EXPECT_EQ(planned(true, true), "report ");

  // With the report gone the dataset is still there, but a failed run or a report-only save may
  // not take it, so nothing is left to save.
  publication.artifacts.erase(publication.artifacts.begin());
  EXPECT_EQ(planned(false, false), "nothing");
  EXPECT_EQ(planned(true, true), "nothing");

  RunPublication unprepared;
  // An unprepared publication yields its stored failure in place of a plan, even though the run is
  // passed as succeeded.
  unprepared.prepared = false;
  unprepared.failure.push_back(Diagnostic{});
  EXPECT_EQ(std::get<std::vector<Diagnostic>>(plan_save(unprepared, true, false)).size(), 1u);
}

TEST(PlannedSave, PublishesInOrderOrNothingWhenTwoFilesShareATarget) {
  auto memory = std::make_shared<MemoryResolver>();
  const PreparedArtifact report = memory_artifact(memory, "r.csv", ArtifactSlot::Report, "r\n");
  const PreparedArtifact data = memory_artifact(memory, "d.csv", ArtifactSlot::Path, "d\n");
  // Same path and location as the report, but another slot and content: the clash is decided by
  // the target, not by what is written there.
  const PreparedArtifact again = memory_artifact(memory, "r.csv", ArtifactSlot::Path, "x\n");
  const auto go_on = [] { return true; };

  const PreparedArtifact* clash[] = {&report, &again};
  auto refused = publish_planned_files(clash, go_on);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stop, SaveStop::SameTarget);
  // The position is that of the second file, the one that repeats a target.
  EXPECT_EQ(refused.error().position, 1u);
  // The report came first and had a free target of its own, yet it was not written. The clash is
  // found before the first file is published.
  EXPECT_EQ(memory->take_published_output("memory:/p/r.csv"), nullptr);
  // One state serves all the outcomes below. Each call must replace the counts and diagnostics of
  // the one before, not add to them.
  RunSaveState state;
  apply_save_outcome(state, PlannedSave{{&report, &again}, std::nullopt}, {}, refused.error());
  // No file was begun, so the count is 0, and the diagnostic names no output path.
  EXPECT_EQ(state.entered, 0u);
  ASSERT_EQ(state.diagnostics.size(), 1u);
  EXPECT_TRUE(state.diagnostics[0].spec_paths.empty());

  const PreparedArtifact* both[] = {&report, &data};
  auto published = publish_planned_files(both, go_on);
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(*published, (std::vector<std::string>{"memory:/p/r.csv", "memory:/p/d.csv"}));
  EXPECT_EQ(*memory->take_published_output("memory:/p/d.csv"), "d\n");
  // Both locations are handed over and there is no stop, so completed is 2 and the diagnostic of
  // the refused save is gone.
  apply_save_outcome(state, PlannedSave{{&report, &data}, std::nullopt}, *published, std::nullopt);
  EXPECT_EQ(state.completed, 2u);
  EXPECT_TRUE(state.diagnostics.empty());

  // A stop at the dataset after the report: entered 2, completed 1, at
  // output.path, and the saved report lists the report file only.
  ImmutableReport admitted;
  // The admitted report starts with an empty artifact list; the entries of published files are
  // added when the outcome is applied.
  JsonObject document;
  document.insert("artifacts", JsonValue::array());
  admitted.json.document = JsonValue::object(std::move(document));
  const std::string first[] = {"memory:/p/r.csv"};
  // One location was published and the stop is at position 1: that file was entered but not
  // completed, which gives 2 and 1.
  apply_save_outcome(state, PlannedSave{{&report, &data}, admitted}, first,
                     SaveStopAt{SaveStop::Publication, 1, std::nullopt, 1, 0});
  EXPECT_EQ(state.entered, 2u);
  EXPECT_EQ(state.completed, 1u);
  ASSERT_EQ(state.diagnostics.size(), 1u);
  // The path follows the slot of the file that stopped: output.path for the dataset here,
  // output.report for the report below.
  EXPECT_EQ(state.diagnostics[0].spec_paths, (std::vector<std::string>{"output.path"}));
  ASSERT_NE(state.saved_report, nullptr);
  EXPECT_EQ(to_compact_json(state.saved_report->json.document),
            R"({"artifacts":[{"name":"r.csv"}]})");

  // A target directory that is gone is reported as the missing target.
  apply_save_outcome(state, PlannedSave{{&report, &data}, std::nullopt}, {},
                     SaveStopAt{SaveStop::Publication, 0,
                                PublicationError::target_unreachable(ResourceProblem::Missing), 0, 0});
  // Still one diagnostic, since the one from the stopped dataset was replaced.
  ASSERT_EQ(state.diagnostics.size(), 1u);
  EXPECT_EQ(state.diagnostics[0].code, DiagnosticKind::PublicationTargetMissing);
  EXPECT_EQ(state.diagnostics[0].spec_paths, (std::vector<std::string>{"output.report"}));
  // The context carries the artifact's own path, not the full location memory:/p/r.csv.
  EXPECT_EQ(state.diagnostics[0].context.find("path")->as_string(), "r.csv");
}

}  // namespace
}  // namespace quelt
