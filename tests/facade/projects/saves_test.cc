// Saves of a run: the declared output published into the host registry or
// beside the specification on disk and read back with Python's csv module,
// a failed run saving nothing (or only its declared report), a cancelled
// save leaving nothing behind, and the report published before the dataset
// with the saved report listing what was published.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "adapters/report_storage/immutable_report.h"
#include "facade/runs/checks.h"
#include "facade/observers/owner_observer.h"
#include "facade/projects/saves.h"
#include "facade/runs/specification_runs.h"
#include "facade/runs/streamed_run.h"
#include "facade/runs/registry_world.h"
#include "support/python_oracle.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::dm_spec;
using testing::raw_rows_csv;
using testing::World;

// Each record of a CSV text as Python's csv module reads it, one line per
// record with "|" between fields.
std::optional<std::string> python_csv_records(const std::string& text) {
  return testing::run_python(
      "import csv, sys\n"
      "with open(sys.argv[1], newline='') as f:\n"
      "    for record in csv.reader(f):\n"
      "        print('|'.join(record))\n",
      text);
}

TEST(RunSave, PublishesTheDeclaredOutputIntoTheRegistry) {
  World world;
  world.add("spec.yaml", dm_spec());
  world.add("raw.csv", "USUBJID,AGE\nS1,34\n\"S,2\",\n");
  auto outcome = run_specification(world.request());
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(run_status(*outcome), RunStatus::Succeeded);
  auto written = save_run(*outcome, new_cancellation_token());
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(*written, (std::vector<std::string>{"memory:/p/dm.csv"}));
  const SharedBytes published = world.published("memory:/p/dm.csv");
  ASSERT_NE(published, nullptr);
  const std::optional<std::string> records = python_csv_records(*published);
  ASSERT_TRUE(records.has_value());
  EXPECT_EQ(*records, "USUBJID|AGE\nS1|34\nS,2|\n");
  EXPECT_EQ(outcome->save.completed, 1u);
  {
    LockedMeasurements locked(outcome->observer->measurements());
    ASSERT_EQ(locked.record().saves.size(), 1u);
    EXPECT_EQ(locked.record().saves[0].outcome, "succeeded");
  }

  // A repeated save replaces the state; a cancelled one publishes nothing.
  ASSERT_TRUE(save_run(*outcome, new_cancellation_token()).has_value());
  CancelToken cancel = new_cancellation_token();
  cancel.cancelled->store(true);
  auto cancelled = save_run(*outcome, cancel);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message, "cannot save DM: operation cancelled");
}

TEST(RunSave, AFailedRunSavesNothingAndAnswersItsIssues) {
  World world;
  world.add("spec.yaml", dm_spec());  // raw.csv is missing
  auto outcome = run_specification(world.request());
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(run_status(*outcome), RunStatus::Failed);
  auto written = save_run(*outcome, new_cancellation_token());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message.rfind("cannot save DM: ", 0), 0u) << written.error().message;
  EXPECT_TRUE(written.error().paths.empty());
  EXPECT_EQ(world.published("memory:/p/dm.csv"), nullptr);
  LockedMeasurements locked(outcome->observer->measurements());
  EXPECT_TRUE(locked.record().saves.empty());
}

TEST(RunSave, PublishesBesideTheSpecificationOnDisk) {
  testing::TempTree tree;
  tree.write("spec.yaml", dm_spec());
  tree.write("raw.csv", "USUBJID,AGE\nS1,34\n");
  SpecificationRequest request;
  request.specification_path = tree.path("spec.yaml");
  request.host = build_host_context(CallHostContext{});
  auto outcome = run_specification(request);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->issues.empty());
  auto written = save_run(*outcome, new_cancellation_token());
  ASSERT_TRUE(written.has_value()) << written.error().message;
  ASSERT_EQ(written->size(), 1u);
  std::ifstream in(tree.path("dm.csv"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(python_csv_records(text), "USUBJID|AGE\nS1|34\n");
}

// The DM specification declaring a report file beside its output.
std::string dm_spec_with_report() {
  std::string text = dm_spec();
  const std::string output = "output: {path: dm.csv,";
  text.replace(text.find(output), output.size(), "output: {path: dm.csv, report: dm_report.csv,");
  return text;
}

// The saved report's "artifacts" as "name:profile" lines.
std::optional<std::string> saved_artifacts(const RunOutcome& outcome) {
  if (outcome.save.saved_report == nullptr) return std::nullopt;
  auto text = serialize_immutable_report(*outcome.save.saved_report, false);
  if (!text) return std::nullopt;
  return testing::run_python(
      "import json, sys\n"
      "for a in json.load(open(sys.argv[1]))['artifacts']:\n"
      "    print(a['name'] + ':' + a['profile'] + ':' + str(len(a['records'])))\n",
      *text);
}

TEST(RunSave, PublishesTheReportThenTheDataset) {
  World world;
  world.add("spec.yaml", dm_spec_with_report());
  world.add("raw.csv", "USUBJID,AGE\nS1,34\nS2,\n");
  auto outcome = run_specification(world.request());
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(run_status(*outcome), RunStatus::Succeeded);
  auto written = save_run(*outcome, new_cancellation_token());
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(*written, (std::vector<std::string>{"memory:/p/dm_report.csv", "memory:/p/dm.csv"}));
  EXPECT_EQ(python_csv_records(*world.published("memory:/p/dm.csv")), "USUBJID|AGE\nS1|34\nS2|\n");

  // The report file holds the run report table: its fourteen columns, then
  // one record per row of the table the run hands out.
  const SharedBytes report = world.published("memory:/p/dm_report.csv");
  ASSERT_NE(report, nullptr);
  const std::optional<std::string> records = python_csv_records(*report);
  ASSERT_TRUE(records.has_value());
  EXPECT_EQ(records->substr(0, records->find('\n')),
            "ARTIFACT|KIND|SPEC_PATH|NAME|ID|TARGET|RULE|SEVERITY|OUTCOME|CONDITION|COUNT|TOTAL|"
            "KEYS|DETAILS");
  ASSERT_NE(outcome->report_table, nullptr);
  EXPECT_GT(outcome->report_table->rows(), 0u);
  EXPECT_EQ(static_cast<std::uint64_t>(std::count(records->begin(), records->end(), '\n')),
            outcome->report_table->rows() + 1);
  // Every row names the dataset by its declared output path; the run row
  // holds the size and digest of the dataset published and of the
  // specification, the input row the bytes, records and digest the run
  // read, as a submission compares them.
  const auto digest = [](std::string_view bytes) { return content_digest_text(digest_bytes(bytes)); };
  const std::size_t run_row = records->find('\n') + 1;
  EXPECT_EQ(records->substr(run_row, records->find('\n', run_row) - run_row),
            "dm.csv|run|output||||||succeeded||2|||{\"bytes\":22,\"specification\":[{\"path\":"
            "\"spec.yaml\",\"xxh3_128\":\"" +
                digest(dm_spec_with_report()) + "\"}],\"xxh3_128\":\"" +
                digest(*world.published("memory:/p/dm.csv")) + "\"}");
  EXPECT_NE(records->find("dm.csv|input|input.raw|raw|||||||2|||"
                          "{\"bytes\":22,\"path\":\"raw.csv\",\"profile\":\"csv\",\"xxh3_128\":\"" +
                          digest("USUBJID,AGE\nS1,34\nS2,\n") + "\"}"),
            std::string::npos)
      << *records;

  EXPECT_EQ(outcome->save.entered, 2u);
  EXPECT_EQ(outcome->save.completed, 2u);
  EXPECT_EQ(saved_artifacts(*outcome), "dm_report:csv:" +
                                           std::to_string(outcome->report_table->rows() + 1) +
                                           "\ndm:csv:3\n");
}

TEST(RunSave, AFailedRunSavesOnlyItsDeclaredReport) {
  World world;
  world.add("spec.yaml", dm_spec_with_report());  // raw.csv is missing
  auto outcome = run_specification(world.request());
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(run_status(*outcome), RunStatus::Failed);
  auto written = save_run(*outcome, new_cancellation_token());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().paths, std::vector<std::string>{"memory:/p/dm_report.csv"});
  const SharedBytes report = world.published("memory:/p/dm_report.csv");
  ASSERT_NE(report, nullptr);
  const std::optional<std::string> records = python_csv_records(*report);
  ASSERT_TRUE(records.has_value());
  EXPECT_NE(records->find("resource_path_missing"), std::string::npos) << *records;
  EXPECT_EQ(world.published("memory:/p/dm.csv"), nullptr);
  EXPECT_EQ(saved_artifacts(*outcome), "dm_report:csv:" +
                                           std::to_string(outcome->report_table->rows() + 1) +
                                           "\n");
}

TEST(RunSave, AStagingFailureOnTheDatasetPublishesNothingAndNamesTheDataset) {
  testing::TempTree tree;
  tree.write("spec.yaml", dm_spec_with_report());
  tree.write("raw.csv", "USUBJID,AGE\nS1,34\n");
  SpecificationRequest request;
  request.specification_path = tree.path("spec.yaml");
  request.host = build_host_context(CallHostContext{});
  auto outcome = run_specification(request);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(run_status(*outcome), RunStatus::Succeeded);
  // A directory that is not empty now stands where the dataset goes.
  tree.write("dm.csv/keep", "x");
  auto written = save_run(*outcome, new_cancellation_token());
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().paths.empty());
  EXPECT_FALSE(std::ifstream(tree.path("dm_report.csv")).good());
  EXPECT_EQ(outcome->save.entered, 2u);
  EXPECT_EQ(outcome->save.completed, 0u);
  ASSERT_EQ(outcome->save.diagnostics.size(), 1u);
  EXPECT_EQ(outcome->save.diagnostics[0].spec_paths, std::vector<std::string>{"output.path"});
  EXPECT_EQ(saved_artifacts(*outcome), "");
}


// Reads a streamed run's output to its end batch by batch; the failure's
// message when a read fails.
std::string read_to_end(const std::shared_ptr<StreamedRun>& run) {
  std::unique_ptr<BatchReader> reader = open_batch_reader(run);
  for (;;) {
    auto batch = next_stream_batch(*reader);
    if (!batch) return batch.error().message;
    if (!*batch) return "";
  }
}

// What a save of the run published under the two declared targets.
struct SavedFiles {
  std::vector<std::string> written;
  std::string report;
  std::string dataset;
};

SavedFiles save_and_take(RunOutcome& outcome, const World& world) {
  SavedFiles files;
  auto written = save_run(outcome, new_cancellation_token());
  files.written = written ? *written : written.error().paths;
  for (auto [location, text] : {std::pair{"memory:/p/dm_report.csv", &files.report},
                                std::pair{"memory:/p/dm.csv", &files.dataset}}) {
    if (const SharedBytes bytes = world.published(location)) *text = *bytes;
  }
  return files;
}

// A streamed run read through its stream to the end holds what the built
// run of the same specification holds: its status, its report and the
// files its save publishes, byte for byte; so does a failed one, whose
// stream answers its issues.
TEST(StreamedRunSave, AStreamReadToItsEndSavesWhatTheBuiltRunSaves) {
  struct Case {
    const char* name;
    std::optional<std::string> raw;
    RunStatus status;
    std::vector<std::string> written;
  };
  const std::vector<Case> cases = {
      {"three batches", raw_rows_csv(140'000), RunStatus::Succeeded,
       {"memory:/p/dm_report.csv", "memory:/p/dm.csv"}},
      {"no rows", raw_rows_csv(0), RunStatus::Succeeded,
       {"memory:/p/dm_report.csv", "memory:/p/dm.csv"}},
      {"failed", std::nullopt, RunStatus::Failed, {"memory:/p/dm_report.csv"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    World world;
    world.add("spec.yaml", dm_spec_with_report());
    if (test.raw) world.add("raw.csv", *test.raw);
    auto built = run_specification(world.request());
    ASSERT_TRUE(built.has_value());
    ASSERT_EQ(run_status(*built), test.status);
    const SavedFiles expected = save_and_take(*built, world);
    EXPECT_EQ(expected.written, test.written);

    auto run = stream_specification(world.request());
    ASSERT_TRUE(run.has_value());
    const std::string read = read_to_end(*run);
    EXPECT_EQ(read.empty(), test.status == RunStatus::Succeeded) << read;
    auto guard = settle_run_for_reading(*run);
    ASSERT_TRUE(guard.has_value()) << guard.error().message;
    RunOutcome& streamed = ended_run_of_guard(*guard);
    EXPECT_EQ(run_status(streamed), test.status);
    EXPECT_EQ(streamed.output_table, nullptr);
    EXPECT_EQ(run_summary_lines(streamed).headline, run_summary_lines(*built).headline);
    ASSERT_NE(streamed.report_table, nullptr);
    EXPECT_EQ(streamed.report_table->rows(), built->report_table->rows());
    const SavedFiles saved = save_and_take(streamed, world);
    EXPECT_EQ(saved.written, test.written);
    EXPECT_EQ(saved.report, expected.report);
    EXPECT_EQ(saved.dataset, expected.dataset);
    EXPECT_EQ(saved_artifacts(streamed), saved_artifacts(*built));
  }
}

// The held-observations document and the stored report: the report with
// "artifacts" empty before a save and listing what the save published
// after it; a run refused before it executed holds no report.
TEST(RunObservations, TheStoredReportBeforeAndAfterASave) {
  World world;
  world.add("spec.yaml", dm_spec_with_report());
  world.add("raw.csv", "USUBJID,AGE\nS1,34\n");
  const auto artifacts_of = [](const std::optional<std::string>& text) {
    if (!text) return std::optional<std::string>();
    return testing::run_python(
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "r = d['report'] if 'protocol' in d else d\n"
        "print(d.get('protocol'), d.get('measurements', {}).get('protocol'),\n"
        "      [a['name'] for a in r['artifacts']])\n",
        *text);
  };
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "built");
    std::optional<RunOutcome> built;
    std::shared_ptr<StreamedRun> stream;
    std::optional<StreamGuard> guard;
    RunOutcome* outcome = nullptr;
    if (streamed) {
      auto run = stream_specification(world.request());
      ASSERT_TRUE(run.has_value());
      stream = *run;
      ASSERT_EQ(read_to_end(stream), "");
      auto settled = settle_run_for_reading(stream);
      ASSERT_TRUE(settled.has_value());
      guard.emplace(*std::move(settled));
      outcome = &ended_run_of_guard(*guard);
    } else {
      auto run = run_specification(world.request());
      ASSERT_TRUE(run.has_value());
      built = *std::move(run);
      outcome = &*built;
    }
    EXPECT_EQ(artifacts_of(run_observations_text(*outcome, false)), "None None []\n");
    EXPECT_EQ(artifacts_of(run_observations_text(*outcome, true)),
              "held-observations/1 application-measurements/1 []\n");
    ASSERT_TRUE(save_run(*outcome, new_cancellation_token()).has_value());
    EXPECT_EQ(artifacts_of(run_observations_text(*outcome, false)),
              "None None ['dm_report', 'dm']\n");
    EXPECT_EQ(artifacts_of(run_observations_text(*outcome, true)),
              "held-observations/1 application-measurements/1 ['dm_report', 'dm']\n");
  }

  auto refused = run_specification(world.request("/p/missing.yaml"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(run_observations_text(*refused, false), std::nullopt);
  const std::optional<std::string> document = run_observations_text(*refused, true);
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(document->rfind(R"({"protocol":"held-observations/1","report":null,"measurements":)", 0),
            0u)
      << *document;
}

}  // namespace
}  // namespace quelt
