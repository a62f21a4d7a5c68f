// Specification runs over the in-memory host registry: the plans holder's
// reuse and recompilation, refused plans, the run graph's producer
// skipping, and checks.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/application_measurements/application_measurements.h"
#include "adapters/host_resources/memory_resolver.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "facade/runs/checks.h"
#include "facade/host/host_value.h"
#include "facade/observers/owner_observer.h"
#include "facade/observers/progress.h"
#include "facade/runs/plans_holder.h"
#include "facade/runs/run_graph.h"
#include "facade/runs/specification_runs.h"
#include "registry_world.h"
#include "support/python_oracle.h"

namespace quelt {
namespace {

using testing::dm_spec;
using testing::World;

// The record is read while `locked` holds the measurements, and the text is returned by value, so
// the caller keeps nothing that points into the locked record. The outcome must carry an observer,
// since it is dereferenced unchecked.
std::optional<std::string> plan_outcome(const RunOutcome& outcome) {
  LockedMeasurements locked(outcome.observer->measurements());
  return locked.record().plan;
}

// Keeps every progress event.
class EventLog final : public ProgressSink {
 public:
  // Public so that a test can read the events, in the order of delivery, once the run is over; the
  // test keeps its own shared pointer to the sink for that.
  std::vector<ProgressEvent> events;
  std::expected<void, ProgressRefusal> deliver(const ProgressEvent& event) override {
    // The event comes by reference, so a copy is kept. The empty return is the success value of
    // the expected, so this sink refuses no event and cannot itself stop a run.
    events.push_back(event);
    return {};
  }
};

// Each code is closed by a semicolon, so two issues read "a;b;" and an empty list gives an empty
// text. The tests print it beside a failed assertion to show what the run reported.
std::string conditions_of(const std::vector<Issue>& issues) {
  std::string text;
  for (const Issue& issue : issues) text += std::string(issue.code) + ";";
  return text;
}

TEST(SpecificationRun, BuildsTheOutputTableOfARegistrySpecification) {
  World world;
  world.add("spec.yaml", dm_spec());
  // S2 has an empty age. It must pass as a missing value of the int column: the run succeeds
  // without issues and S2 still counts among the two rows.
  world.add("raw.csv", "USUBJID,AGE\nS1,34\nS2,\n");
  auto outcome = run_specification(world.request());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  ASSERT_TRUE(outcome->issues.empty()) << conditions_of(outcome->issues);
  EXPECT_EQ(run_status(*outcome), RunStatus::Succeeded);
  EXPECT_EQ(outcome->name, "DM");
  ASSERT_NE(outcome->output_table, nullptr);
  EXPECT_EQ(outcome->output_table->rows(), 2u);
  EXPECT_EQ(outcome->output_table->names(), (std::vector<std::string>{"USUBJID", "AGE"}));
  ASSERT_NE(outcome->report_table, nullptr);
  EXPECT_EQ(outcome->report_table->names().size(), 14u);

  EXPECT_EQ(run_summary_lines(*outcome).headline,
            "quelt run of DM: succeeded, 2 rows x 2 columns, 0 issues");
  // Phase names are joined in row order, each followed by a space. The space closes the last name
  // compared below, so "input " cannot match a longer name that merely starts with "input".
  std::string phases;
  for (const TimingRow& row : run_timing_rows(*outcome)) {
    phases += std::string(progress_phase_name(row.phase)) + " ";
    EXPECT_EQ(row.outcome, RunStatus::Succeeded);
  }
  // A reverse search that may start only at position 0 is a prefix test. Only the first two phases
  // and the last are fixed, so phases in between can change without breaking this test.
  EXPECT_EQ(phases.rfind("preparation input ", 0), 0u) << phases;
  EXPECT_TRUE(phases.ends_with("output ")) << phases;
}

// A chunked run shows each partition to the host's progress sink as it
// starts, between the derivation's start and end: five subjects in
// partitions of two rows.
TEST(SpecificationRun, EachPartitionReachesTheProgressSinkInsideTheDerivation) {
  World world;
  world.add("spec.yaml", dm_spec());
  // Rows 0 to 4 give ages 20, 21, 22, missing and 24, since row 3 is the one whose remainder by 7
  // is 3. One partition therefore also carries a missing age.
  world.add("raw.csv", testing::raw_rows_csv(5));
  const auto sink = std::make_shared<EventLog>();
  CallHostContext settings = world.settings();
  settings.progress_sink = sink;
  settings.execution = HostExecution{2, 1, ExecutionMode::ByChunks};
  SpecificationRequest request = world.request();
  // The request built by the world already has a host, but one without this sink and execution
  // mode, so it is replaced before the run starts.
  request.host = build_host_context(std::move(settings));
  auto outcome = run_specification(request);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(run_status(*outcome), RunStatus::Succeeded) << conditions_of(outcome->issues);
  std::vector<std::string> derivation;
  for (const ProgressEvent& event : sink->events) {
    // Events of other phases are dropped. A line is the event's kind, then its number and its row
    // count where present, so start and end stay single words while a partition reads "partition 1
    // 2".
    if (event.phase != ProgressPhase::Derivation) continue;
    std::string line(progress_kind_name(event.kind));
    if (event.number) line += " " + std::to_string(*event.number);
    if (event.rows) line += " " + std::to_string(*event.rows);
    EXPECT_EQ(event.name, "/p/spec.yaml");
    derivation.push_back(line);
  }
  // Five rows in twos give partitions of 2, 2 and 1 rows, numbered from 1; the short last one
  // reports its real size. All of them must lie between start and end.
  EXPECT_EQ(derivation, (std::vector<std::string>{"start", "partition 1 2", "partition 2 2",
                                                  "partition 3 1", "end"}));
}

// A run stopped by its input (an age that is no integer, a file that is not
// there) is composed as every run is: its outcome lists the reads it made
// and carries the run's diagnostics, in its node as well.
TEST(SpecificationRun, AStopWhileReadingIsComposedWithTheReadsItMade) {
  struct Case {
    const char* name;
    // No value means that raw.csv is never registered, which differs from registering an empty
    // file.
    std::optional<std::string> raw;
    const char* outcome;
  };
  // The expected text prints four lists: the reads, the document's diagnostics, those of its first
  // node, and the verifications. Bad content is captured before it fails to parse, so its read is
  // listed; a file that is not found leaves no read.
  const Case cases[] = {
      {"undecodable", "USUBJID,AGE\nS1,old\n",
       "['raw.csv captured'] ['field_parse_failed'] ['field_parse_failed'] []\n"},
      {"missing", std::nullopt,
       "[] ['resource_path_missing'] ['resource_path_missing'] []\n"},
  };
  std::string spec = dm_spec();
  const std::string untyped = "input: {raw: raw.csv}";
  // The declared type makes the reading of the input fail on "old". An input without `types` keeps
  // its cells as text, so the bad age would not stop the run at that stage. The replaced text must
  // occur in dm_spec(), or replace throws for a position past the end.
  spec.replace(spec.find(untyped), untyped.size(), "input: {raw: {path: raw.csv, types: {AGE: int}}}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.add("spec.yaml", spec);
    if (c.raw) world.add("raw.csv", *c.raw);
    auto outcome = run_specification(world.request());
    // The stop is no error of the call: the expected holds an outcome whose status is Failed, and
    // that is what lets its observations be written below.
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(run_status(*outcome), RunStatus::Failed);
    const std::optional<std::string> document = run_observations_text(*outcome, false);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(testing::run_python(
                  "import json, sys\n"
                  "d = json.load(open(sys.argv[1]))\n"
                  "conditions = lambda ds: [x['condition'] for x in ds]\n"
                  "print([r['path'] + ' ' + r['outcome'] for r in d['source_reads']],\n"
                  "      conditions(d['diagnostics']), conditions(d['nodes'][0]['diagnostics']),\n"
                  "      d['verifications'])\n",
                  *document),
              c.outcome);
  }
}

// A registry that locates every resource but refuses to read the bytes of
// one: the run finds its input and fails when it reads it.
class UnreadableSource final : public HostResolver {
 public:
  UnreadableSource(std::shared_ptr<HostResolver> inner, std::string path)
      : inner_(std::move(inner)), path_(std::move(path)) {}
  std::expected<HostResponse, ResolverFailure> resolve_resource(const HostRequest& request) override {
    // Only the read operation is refused; every other request goes to the inner resolver, so the
    // resource is still located. Matching the end of the path catches both "extra.csv" and
    // "/p/extra.csv".
    if (request.operation == ResourceOperation::Read && request.path.ends_with(path_)) {
      return std::unexpected(ResolverFailure{"unreadable", "the disk gave an I/O error"});
    }
    return inner_->resolve_resource(request);
  }

 private:
  std::shared_ptr<HostResolver> inner_;
  std::string path_;
};

// A read that fails once its input was located stops the run at that
// input: the reads before it are listed, the failed one is the diagnostic.
TEST(SpecificationRun, AReadThatFailsIsTheStopAtItsInput) {
  auto memory = std::make_shared<MemoryResolver>();
  const auto add = [&](const std::string& name, const std::string& text) {
    const auto bytes = std::make_shared<const std::string>(text);
    // Each file is registered under its full and its bare name, from the root and from the
    // specification, because the request names the specification by full path while the
    // specification names its inputs by bare name.
    for (const std::string base : {"/", "/p/spec.yaml"}) {
      memory->register_resource(base, "/p/" + name, "/p/" + name, bytes);
      memory->register_resource(base, name, "/p/" + name, bytes);
    }
  };
  // AGE comes from the second input, joined on the subject.
  std::string spec = dm_spec();
  // Edits `spec` in place through the captured reference, replacing the first occurrence only. A
  // change to the wording of dm_spec() makes the search fail and replace throw, rather than
  // leaving the specification silently unedited.
  const auto replace = [&](const std::string& from, const std::string& to) {
    spec.replace(spec.find(from), from.size(), to);
  };
  replace("input: {raw: raw.csv}",
          "input: {raw: raw.csv, extra: {path: extra.csv, key: [USUBJID]}}\nbase: raw");
  replace("derivation: raw.AGE", "derivation: extra.AGE");
  add("spec.yaml", spec);
  // raw.csv has no AGE column, so the age can come only from extra.csv and the run cannot finish
  // without the read that is refused.
  add("raw.csv", "USUBJID\nS1\n");
  add("extra.csv", "USUBJID,AGE\nS1,34\n");
  CallHostContext settings;
  settings.host_name = "r";
  settings.resource_registry = std::make_shared<UnreadableSource>(memory, "extra.csv");
  SpecificationRequest request;
  request.specification_path = "/p/spec.yaml";
  request.host = build_host_context(settings);
  auto outcome = run_specification(request);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(run_status(*outcome), RunStatus::Failed);
  ASSERT_EQ(outcome->diagnostics.size(), 1u) << conditions_of(outcome->issues);
  // The diagnostic points at the path of the input named extra, not at the AGE column that needs
  // it.
  EXPECT_EQ(outcome->diagnostics[0].spec_paths, (std::vector<std::string>{"input.extra.path"}));
  const std::optional<std::string> document = run_observations_text(*outcome, false);
  ASSERT_TRUE(document.has_value());
  // raw.csv is listed as captured because it was read before the stop. The refused read of
  // extra.csv leaves no entry among the source reads and shows up only as the diagnostic.
  EXPECT_EQ(testing::run_python("import json, sys\n"
                                "d = json.load(open(sys.argv[1]))\n"
                                "print([r['path'] + ' ' + r['outcome'] for r in d['source_reads']],\n"
                                "      [x['spec_paths'] for x in d['diagnostics']])\n",
                                *document),
            "['raw.csv captured'] [['input.extra.path']]\n");
}

// The outcome holds the source table of each input the run read, its rows
// decoded again from the bytes the run read when the outcome is written.
TEST(SpecificationRun, TheOutcomeHoldsTheSourceTableOfEachInputRead) {
  World world;
  world.add("spec.yaml", dm_spec());
  world.add("raw.csv", "USUBJID,AGE\nS1,34\nS2,\n");
  auto outcome = run_specification(world.request());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  ASSERT_EQ(run_status(*outcome), RunStatus::Succeeded);
  const std::optional<std::string> document = run_observations_text(*outcome, false);
  ASSERT_TRUE(document.has_value());
  // The same cell appears at two stages: the source table holds the text '34' as the file gives
  // it, the derived table the integer 34 of the int column. The missing age is None in both.
  EXPECT_EQ(testing::run_python("import json, sys\n"
                                "d = json.load(open(sys.argv[1]))\n"
                                "for t in d['tables']:\n"
                                "    print(t['stage'], t['name'], t['columns'],\n"
                                "          [[c['value'] for c in r] for r in t['rows']])\n",
                                *document),
            "source raw ['USUBJID', 'AGE'] [['S1', '34'], ['S2', None]]\n"
            "derived output ['USUBJID', 'AGE'] [['S1', 34], ['S2', None]]\n");
}

// The rows of a source table are read again when the outcome is written,
// whether the run decoded the input whole or scanned it by partitions: an
// input that holds other bytes by then, or is gone, writes no rows but says
// why, and the output's table is written as ever.
TEST(SpecificationRun, AnInputChangedAfterTheRunLeavesItsSourceTableWithoutRows) {
  // The second case changes one digit and keeps the length, so a comparison of sizes alone would
  // not notice it; the third loses a row. The first registers equal bytes again, which must count
  // as unchanged.
  const struct {
    std::optional<std::string> after;  // none: removed
    std::string_view source;
  } cases[] = {
      {"USUBJID,AGE\nS1,34\nS2,\n", "[['S1', '34'], ['S2', None]] None"},
      {"USUBJID,AGE\nS1,35\nS2,\n", "None resource_path_content_changed"},
      {"USUBJID,AGE\nS1,34\n", "None resource_path_content_changed"},
      {std::nullopt, "None resource_path_missing"},
  };
  for (const auto& c : cases) {
    // Each change is tried after a run that decoded the input whole and after one that scanned it
    // in partitions of one row. Both must give the same text; the flag is printed on failure to
    // tell them apart.
    for (const bool by_partitions : {false, true}) {
      World world;
      world.add("spec.yaml", dm_spec());
      world.add("raw.csv", "USUBJID,AGE\nS1,34\nS2,\n");
      SpecificationRequest request = world.request();
      if (by_partitions) {
        CallHostContext settings = world.settings();
        settings.execution = HostExecution{1, 1, ExecutionMode::ByChunks};
        request.host = build_host_context(std::move(settings));
      }
      auto outcome = run_specification(request);
      ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
      ASSERT_EQ(run_status(*outcome), RunStatus::Succeeded);
      // The change must fall between the finished run and the writing of its observations: made
      // earlier, the run itself would read the new bytes or fail.
      if (c.after) {
        world.add("raw.csv", *c.after);
      } else {
        world.remove("raw.csv");
      }
      const std::optional<std::string> document = run_observations_text(*outcome, false);
      ASSERT_TRUE(document.has_value());
      // The `and` in the script passes a null `rows` through as None instead of looping over it. A
      // table without a condition prints None in the last place, so the derived table's line is
      // the same in all the cases.
      EXPECT_EQ(testing::run_python(
                    "import json, sys\n"
                    "d = json.load(open(sys.argv[1]))\n"
                    "for t in d['tables']:\n"
                    "    rows = t['rows'] and [[c['value'] for c in r] for r in t['rows']]\n"
                    "    print(t['stage'], t['name'], rows, t.get('condition'))\n",
                    *document),
                "source raw " + std::string(c.source) +
                    "\nderived output [['S1', 34], ['S2', None]] None\n")
          << by_partitions;
    }
  }
}

TEST(PlansHolder, ReusesRecompilesAndNeverStoresARefusal) {
  World world;
  world.add("spec.yaml", dm_spec());
  world.add("other.yaml", dm_spec());
  world.add("raw.csv", "USUBJID,AGE\nS1,34\n");
  SpecificationRequest request = world.request();
  // The holder is shared: the copies of this request made below point to the same one, so each run
  // sees the plan that the run before it left. The order of the steps is therefore part of the
  // test.
  request.plans = std::make_shared<PlansHolder>();
  // A run that returns an error gives no value here, so the comparison with the expected word
  // fails as well instead of reading an outcome that is not there.
  const auto plan_of = [&](const SpecificationRequest& run) {
    auto outcome = run_specification(run);
    EXPECT_TRUE(outcome.has_value());
    return outcome ? plan_outcome(*outcome) : std::nullopt;
  };

  EXPECT_EQ(plan_of(request), "compiled");
  EXPECT_EQ(request.plans->plans.size(), 1u);
  EXPECT_EQ(plan_of(request), "reused");

  // Another host language prepares again and replaces the stored plan.
  SpecificationRequest python = request;
  python.host = world.host(HostLanguage::Python);
  EXPECT_EQ(plan_of(python), "compiled");
  // The second run in the same language shows that the new plan was stored, not merely compiled
  // for one run.
  EXPECT_EQ(plan_of(python), "reused");

  // An edited specification reads back changed: compiled again.
  world.add("spec.yaml", dm_spec("Age in Years"));
  // Only a column's label differs, which changes no cell of the output, yet the stored plan may
  // not be used again.
  EXPECT_EQ(plan_of(python), "compiled");

  // Another path evicts the stored plan at the run's start.
  SpecificationRequest other = request;
  other.specification_path = "/p/other.yaml";
  EXPECT_EQ(plan_of(other), "compiled");
  // Two specifications have been compiled by now, but the holder has one plan, and its key names
  // the later path.
  ASSERT_EQ(request.plans->plans.size(), 1u);
  EXPECT_EQ(request.plans->plans.begin()->first.specification, "/p/other.yaml");

  // A refused preparation is recorded and never stored.
  SpecificationRequest missing = request;
  missing.specification_path = "/p/missing.yaml";
  EXPECT_EQ(plan_of(missing), "refused");
  // The run for the missing path evicted the plan of other.yaml at its start and then stored
  // nothing, so the holder ends up empty. The repeated run must be refused afresh, not answered as
  // reused.
  EXPECT_TRUE(request.plans->plans.empty());
  EXPECT_EQ(plan_of(missing), "refused");
}

TEST(SpecificationRun, ARefusedPlanAnswersItsIssuesAndTheCancelledTokenAnswersNothing) {
  World world;
  auto refused = run_specification(world.request("/p/missing.yaml"));
  // A refused plan is still an outcome, with issues and a null output table. Code that reads the
  // table must test it for null even when the call returned a value.
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(run_status(*refused), RunStatus::Failed);
  EXPECT_FALSE(refused->issues.empty());
  EXPECT_EQ(refused->output_table, nullptr);

  SpecificationRequest request = world.request("/p/missing.yaml");
  request.cancel = new_cancellation_token();
  // The token is set before the run starts. The path is missing as well, yet the message speaks of
  // the cancellation, so the token is noticed before the absence is reported.
  request.cancel->cancelled->store(true);
  auto cancelled = run_specification(request);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message, "cannot read /p/missing.yaml: operation cancelled");
}

// Returns the first entry with the key, or null both when the value is no map and when the key is
// absent. The pointer leads into `value` and is valid only as long as that lives.
const HostValue* host_member(const HostValue& value, std::string_view key) {
  const auto* map = std::get_if<HostMap>(&value.storage());
  if (map == nullptr) return nullptr;
  for (const HostMapEntry& entry : *map) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

TEST(ResolveSpecification, AnswersTheArtifactAsAHostValueOrTheRefusalsIssues) {
  World world;
  world.add("spec.yaml", dm_spec());
  auto resolved = resolve_specification(world.request());
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
  const HostValue* format = host_member(*resolved, "format");
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(*format, HostValue(HostValue::Storage(std::string("quelt.resolved-specification"))));
  EXPECT_EQ(*host_member(*resolved, "artifact_version"),
            HostValue(HostValue::Storage(std::int64_t{1})));
  // The member is present but holds the default host value, since the request names no project.
  EXPECT_EQ(*host_member(*resolved, "project"), HostValue());
  const HostValue* entries = host_member(*resolved, "entries");
  ASSERT_NE(entries, nullptr);
  const auto* list = std::get_if<HostList>(&entries->storage());
  // The element count is asserted together with the type because `list->front()` below needs a
  // list that is not empty.
  ASSERT_TRUE(list != nullptr && list->size() == 1);
  const HostValue* layers = host_member(list->front(), "layers");
  ASSERT_NE(layers, nullptr);
  EXPECT_EQ(*layers, HostValue(HostValue::Storage(
                         HostList{HostValue(HostValue::Storage(std::string("/p/spec.yaml")))})));

  auto refused = resolve_specification(world.request("/p/missing.yaml"));
  // Unlike a run, which answers a missing specification with a failed outcome, resolving gives an
  // error. Its kind is Rejected and the diagnostics travel inside the failure.
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<failure_kind::Rejected>(refused.error().kind));
  EXPECT_FALSE(refused.error().diagnostics.empty());
  EXPECT_TRUE(refused.error().message.starts_with("cannot resolve /p/missing.yaml"))
      << refused.error().message;
}

TEST(RunGraph, AFailedProducerSkipsItsDependants) {
  World world;
  world.add("spec.yaml", dm_spec());
  world.add("raw.csv", "USUBJID,AGE\nS1,34\n");
  std::vector<GraphMember> members(3);
  members[0].paths.specification_path = "/p/missing.yaml";
  members[1].paths.specification_path = "/p/spec.yaml";
  members[2].paths.specification_path = "/p/spec.yaml";
  Diagnostic not_completed;
  not_completed.code = DiagnosticKind::ProjectProducerNotCompleted;
  // The first field of a link is the producer's index in `members`, here the missing
  // specification. The link is added twice on purpose: each one yields its own diagnostic, so the
  // skipped member ends with two.
  members[1].producer_links.push_back(GraphProducerLink{0, not_completed, std::nullopt});
  members[1].producer_links.push_back(GraphProducerLink{0, not_completed, std::nullopt});
  // The third reads the second, which is skipped: skipped in turn.
  members[2].producer_links.push_back(GraphProducerLink{1, not_completed, std::nullopt});
  PlansHolder holder;
  auto graph = run_graph(members, world.host(), holder, new_operation_progress(nullptr),
                         new_cancellation_token());
  ASSERT_TRUE(graph.has_value());
  ASSERT_EQ(graph->members.size(), 3u);
  EXPECT_EQ(handle_status(graph->members[0]), RunStatus::Failed);
  // The specification of this member is good and its input exists, so only the failed producer can
  // explain the skip. A skipped member still owns an outcome, read below for its diagnostics.
  EXPECT_EQ(handle_status(graph->members[1]), RunStatus::Skipped);
  EXPECT_EQ(handle_status(graph->members[2]), RunStatus::Skipped);
  const auto& skipped = std::get<std::unique_ptr<RunOutcome>>(graph->members[1].outcome);
  EXPECT_EQ(skipped->diagnostics.size(), 2u);
  EXPECT_TRUE(check_has_issues(*graph));

  // An interrupt noticed once the first member started discards the graph.
  CancelToken interrupted = new_cancellation_token();
  int polls = 0;
  // The first poll answers false and the second true, so the graph gets past one check before the
  // interrupt shows. The counter is captured by reference and must outlive every call of the poll.
  interrupted.poll = [&polls] { return ++polls > 1; };
  std::vector<GraphMember> one(1);
  // A specification that can be run, so the missing graph comes from the interrupt alone.
  one[0].paths.specification_path = "/p/spec.yaml";
  EXPECT_FALSE(run_graph(one, world.host(), holder, new_operation_progress(nullptr), interrupted)
                   .has_value());
  EXPECT_GT(polls, 1);
}

// A template filter compares a value the template derives with a number.
// Every declared column states its type, so the filter is typed from it: a
// column without one is refused by the check at its `type`, before any row
// is read; declared int, the filter keeps the records numbered below 3.
TEST(SpecificationCheck, ATemplateFilterReadsATypedColumn) {
  // `seq_type` is inserted right after the column's name, so it must bring its own comma: an empty
  // text leaves the type out, ", type: int" declares it.
  const auto spec = [](std::string_view seq_type) {
    return std::string(testing::kHeader) +
           "domain: LB\nkeys: [USUBJID, LBSEQ]\ninput: {raw: raw.csv}\n"
           "rows:\n  - id: labs\n    filter: \"LBSEQ < 3\"\n"
           "    derivations: {USUBJID: raw.USUBJID, LBSEQ: raw.SEQ}\n"
           "columns:\n  - {name: USUBJID, type: str, derivation: USUBJID}\n"
           "  - {name: LBSEQ" +
           std::string(seq_type) + ", derivation: LBSEQ}\n"
           "output: {path: lb.csv, columns: [USUBJID, LBSEQ]}\n";
  };
  World world;
  world.add("raw.csv", "USUBJID,SEQ\nS1,1\nS1,2\nS1,3\n");
  world.add("spec.yaml", spec(""));
  auto untyped = check_specification(world.request());
  ASSERT_TRUE(untyped.has_value());
  std::string found;
  // Each issue becomes its code, " at" and its paths, closed by a semicolon. The comparison with
  // the whole text thus also fails on a second issue or a second path.
  for (const Issue& issue : gather_member_issues(*untyped)) {
    found += std::string(issue.code) + " at";
    for (const std::string& path : issue.spec_path) found += " " + path;
    found += ";";
  }
  EXPECT_EQ(found, "missing_required_field at columns.LBSEQ.type;");

  world.add("spec.yaml", spec(", type: int"));
  auto typed = run_specification(world.request());
  ASSERT_TRUE(typed.has_value()) << typed.error().message;
  ASSERT_TRUE(typed->issues.empty()) << conditions_of(typed->issues);
  ASSERT_NE(typed->output_table, nullptr);
  // Of the sequence numbers 1, 2 and 3 the filter keeps 1 and 2, so two rows remain for S1, told
  // apart by LBSEQ as the second key.
  EXPECT_EQ(typed->output_table->rows(), 2u);
}

TEST(SpecificationCheck, AnUnreadableFileIsAFailedMemberAndAProgressFailureAnExtraIssue) {
  World world;
  auto check = check_specification(world.request("/p/missing.yaml"));
  // The missing file is no error of the call: the check has one member, which is failed and
  // carries the issues.
  ASSERT_TRUE(check.has_value());
  ASSERT_EQ(check->members.size(), 1u);
  EXPECT_EQ(handle_status(check->members[0]), RunStatus::Failed);
  EXPECT_TRUE(check_has_issues(*check));
  EXPECT_FALSE(gather_member_issues(*check).empty());

  world.add("spec.yaml", dm_spec());
  world.add("raw.csv", "USUBJID,AGE\nS1,34\n");
  auto clean = check_specification(world.request());
  ASSERT_TRUE(clean.has_value());
  EXPECT_FALSE(check_has_issues(*clean)) << conditions_of(gather_member_issues(*clean));

  // The observer's progress record failed: one extra issue, first.
  auto progress = new_operation_progress(nullptr);
  // The observer is given this same progress object, so the flag set here is what the check finds.
  // The checked entry is left empty, so the single issue can come only from the flag.
  progress->failed = true;
  auto observer = std::make_shared<OwnerObserver>("/p/spec.yaml", progress);
  const Check failed_progress = make_check("/p/spec.yaml", CheckedEntry{}, observer);
  const std::vector<Issue> issues = gather_member_issues(failed_progress);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, "engine_rejected");
  EXPECT_EQ(issues[0].context.text, R"({"code":"host_progress_failure","step":"check"})");
  EXPECT_TRUE(check_has_issues(failed_progress));

  SpecificationRequest cancelled = world.request();
  cancelled.cancel = new_cancellation_token();
  cancelled.cancel->cancelled->store(true);
  // The specification exists and has just passed its check, so the error comes from the token
  // alone. Here cancellation is an error of the call and not a failed member.
  EXPECT_EQ(check_specification(cancelled).error().message,
            "cannot read /p/spec.yaml: operation cancelled");
}

}  // namespace
}  // namespace quelt
