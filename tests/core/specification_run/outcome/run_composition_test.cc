/*
 * Drives complete_run_outcome from a prepared run and a hand-made run result to a report document
 * or to the diagnostics of a refusal, with fakes for the services and the output targets. Helpers
 * build finished, failed and stopped runs, and the fixture renders either ending as compact JSON,
 * so a table can compare it as one string. Other tests pin what the encoder is handed, that
 * targets are resolved only after a successful composition, and how activation items are matched
 * and ordered. A closing sweep over the failure variants and ingest tags checks that each ends in
 * a report or a refusal.
 */
#include "core/specification_run/outcome/run_composition.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/json/json_value.h"
#include "core/resource/file_resolve_error.h"
#include "core/specification_run/run_result.h"
#include "support/fake_run_outcome_services.h"

namespace quelt {
namespace {

namespace payload = run_failure_payload;
using testing::FakeRunOutcomeServices;

// Output fields written as "out/<key>", resolved under "/p/".
class FakeTargets final : public OutputTargetSource {
 public:
  // Keeps the requests in call order, so a test can check the sequence and also that nothing was
  // asked after a refusal.
  std::vector<std::string> asked;
  // Every key is accepted, so each planned target goes on to be resolved.
  std::optional<OutputFileField> locate_output_file_field(std::string_view key) const override {
    return OutputFileField{"/p/spec.yaml", "/p/spec.yaml", "out/" + std::string(key)};
  }
  // Builds the path by text alone, without touching the disk or failing: "out/report" becomes
  // "/p/out/report".
  std::expected<ResolvedTargetFile, FileResolveError> resolve_project_file_locked(
      const OutputFileField& field) override {
    asked.push_back(field.text);
    return ResolvedTargetFile{"/p/" + field.text, "/p/"};
  }
};

// Zero failures is a passing verification; with one failure a finished run is refused.
CheckResult check_result(std::string id, std::uint64_t failures) {
  CheckResult result;
  result.id = std::move(id);
  result.failure_count = failures;
  return result;
}

// The 7 and the 3 reappear in the encoder's source read summary, while 10 and 100 do not.
RunSourceRead clean_read(std::string input) {
  return RunSourceRead{std::move(input), {}, true, std::nullopt, 7, 10, 100, 3};
}

// The kind set here shows up as "kind":1 in the reported context.
RunSourceRead failed_read(std::string input) {
  RunSourceRead read{std::move(input), {}, false, std::nullopt, std::nullopt,
                  std::nullopt,     std::nullopt, 0};
  read.failure.kind = 1;
  return read;
}

// The fakes remember what they were given, so each composition under test gets a fixture of its
// own.
struct Fixture {
  std::vector<InputDeclaration> inputs;
  FakeRunOutcomeServices services;
  FakeTargets targets;
  Fixture() {
    inputs.resize(2);
    inputs[0].name.text = "DM";
    inputs[0].path.text = "data/dm.csv";
    inputs[1].name.text = "EX";
    inputs[1].path.text = "data/ex.csv";
    // Repeats the declared paths, because the diagnostic for a failed read takes its path from the
    // services.
    services.input_paths = {{"DM", "data/dm.csv"}, {"EX", "data/ex.csv"}};
  }
  // The flag has to go with the run: a result that holds an activation state is composed with
  // true.
  PreparedRun prepared(bool activation = false) const {
    PreparedRun run;
    run.inputs = inputs;
    run.has_activation = activation;
    return run;
  }
  // The report document, or the diagnostics of a refused composition.
  std::string compose(const RunResult& run, bool activation = false) {
    // A refusal is rendered as a JSON array and a report as an object, so the first character
    // tells them apart. The sweep at the end relies on this.
    auto completed = complete_run_outcome(prepared(activation), run, services, targets, true);
    if (!completed) return to_compact_json(JsonValue::array(diagnostics_to_json(completed.error())));
    return to_compact_json(completed->outcome.report.document);
  }
};

// The base for failed runs too. Both declared inputs have clean reads and one handler count is
// present, so a report that drops either of them is noticed.
RunResult finished_run(CheckResults final_results) {
  RunResult run;
  run.handler_counts = {HandlerCount{"columns.AGE", HandlerKind::Missing, 2}};
  run.plain_entries = {{3, 4}};
  run.finish = std::move(final_results);
  run.source_reads = {clean_read("DM"), clean_read("EX")};
  return run;
}

// Replaces only the finish, so the handler counts and source reads gathered before the failure
// remain and are expected in the report.
RunResult failed_run(RunFailure failure) {
  RunResult run = finished_run({});
  run.finish = std::move(failure);
  return run;
}

// Starts from an empty result and sets no handler counts, plain entries or finish, as these belong
// to stages after reading.
RunResult stopped_run(IngestFailure failure, std::vector<RunSourceRead> reads) {
  RunResult run;
  run.stopped_while_reading = true;
  run.ingest_failure = std::move(failure);
  run.source_reads = std::move(reads);
  return run;
}

// Expected for every refused case in the table below. The text is the same whatever the cause, so
// the table shows that a run was refused but not why.
const char* const kRefusal =
    R"([{"condition":"engine_rejected","context":{"code":"result_projection","step":"build"},)"
    R"("phase":"engine","rule":null,"spec_paths":[]}])";

TEST(RunComposition, ReportDocuments) {
  ActivationItem item{"bmi", 0, 3, {}, {}};
  RunResult activated = finished_run({check_result("unique", 0)});
  // An activation state selects another kind of document: the handler counts and source reads
  // filled in by finished_run do not appear in the expected text.
  activated.activation_state = activation_state::Single{item};

  struct Case {
    const char* name;
    RunResult run;
    bool activation;
    std::string expected;
  };
  // A failure's diagnostic is expected twice, at the top level and inside the node. For variant 18
  // the limit 100 and the actual value 120 pass through, and the report points at input.DM. For
  // the stopped run only DM is listed under source_reads, since the read of EX did not finish.
  const Case cases[] = {
      {"finished: the writer's diagnostics, counts and verifications",
       finished_run({check_result("unique", 0), check_result("not_missing", 0)}), false,
       R"({"diagnostics":[{"condition":"engine_rejected","context":{"code":"report_stack",)"
       R"("step":"report"},"phase":"engine","rule":null,"spec_paths":[]}],)"
       R"("handler_counts":[{"count":2,"handler":"missing","spec_path":"columns.AGE"}],)"
       R"("nodes":[{"handler_counts":[{"count":2,"handler":"missing","spec_path":"columns.AGE"}]}],)"
       R"("source_reads":["DM","EX"],"verifications":["unique:verification",)"
       R"("not_missing:verification"]})"},
      {"finished with a failing verification", finished_run({check_result("unique", 1)}), false,
       kRefusal},
      {"failed in a stage: its diagnostic replaces the writer's",
       failed_run(RunFailure{18, payload::Limit{1, 100, 120, 0, {}}, std::nullopt}), false,
       R"({"diagnostics":[{"condition":"engine_rejected","context":{"actual":120,)"
       R"("code":"execution_limit","limit":100,"resource":"cells","step":"execute"},)"
       R"("phase":"engine","rule":null,"spec_paths":["input.DM"]}],)"
       R"("handler_counts":[{"count":2,"handler":"missing","spec_path":"columns.AGE"}],)"
       R"("nodes":[{"diagnostics":[{"condition":"engine_rejected","context":{"actual":120,)"
       R"("code":"execution_limit","limit":100,"resource":"cells","step":"execute"},)"
       R"("phase":"engine","rule":null,"spec_paths":["input.DM"]}],)"
       R"("handler_counts":[{"count":2,"handler":"missing","spec_path":"columns.AGE"}]}],)"
       R"("source_reads":["DM","EX"],"verifications":[]})"},
      {"failed without a report form",
       failed_run(RunFailure{5, payload::None{}, std::nullopt}), false, kRefusal},
      {"stopped on its last read: no handler counts, the reads before it",
       stopped_run(ingest_failure::LastReadFailed{}, {clean_read("DM"), failed_read("EX")}), false,
       R"({"diagnostics":[{"condition":"resource_path_missing","context":{"dataset":"EX","kind":1,)"
       R"("path":"data/ex.csv"},"phase":"validation","rule":"FILE-7","spec_paths":)"
       R"(["input.EX.path"]}],"nodes":[{"diagnostics":[{"condition":"resource_path_missing",)"
       R"("context":{"dataset":"EX","kind":1,"path":"data/ex.csv"},"phase":"validation",)"
       R"("rule":"FILE-7","spec_paths":["input.EX.path"]}]}],"source_reads":["DM"],)"
       R"("verifications":[]})"},
      {"stopped with tag 20", stopped_run(ingest_failure::Unreportable{}, {clean_read("DM")}),
       false, kRefusal},
      {"stopped without reads on anything but unopened sources",
       stopped_run(ingest_failure::LastReadFailed{}, {}), false, kRefusal},
      {"activation state: the project report and the activation document", activated, true,
       R"({"activation":"activation","nodes":[{}],"observed":1})"},
  };
  // A new fixture per case keeps recorded calls from leaking into the next one.
  for (const Case& c : cases) {
    Fixture fixture;
    EXPECT_EQ(fixture.compose(c.run, c.activation), c.expected) << c.name;
  }
}

TEST(RunComposition, WhatTheOutcomeEncoderIsGiven) {
  Fixture fixture;
  // A named local, because the encoder input checked below points into this run and would dangle
  // after a temporary.
  RunResult run = finished_run({check_result("unique", 0)});
  ASSERT_TRUE(complete_run_outcome(fixture.prepared(), run, fixture.services, fixture.targets,
                                   true)
                  .has_value());
  // The fake holds the input only if composition got as far as encoding, which the assertion above
  // has established.
  const RunOutcomeInput& input = *fixture.services.encoded;
  // Compares addresses: the encoder must get the run's own results and not an equal copy.
  EXPECT_EQ(input.final_results, &std::get<CheckResults>(run.finish));
  EXPECT_TRUE(input.flag);
  ASSERT_EQ(input.plain_entries.size(), 1u);
  EXPECT_EQ(input.plain_entries[0].second, 4u);
  EXPECT_EQ(input.source_reads,
            (std::vector<SourceReadSummary>{{7, "DM", true, 3}, {7, "EX", true, 3}}));

  // A stopped run hands over no plain entries and no final results.
  Fixture stopped;
  RunResult stop = stopped_run(ingest_failure::LastReadFailed{}, {clean_read("DM"), failed_read("EX")});
  // stopped_run leaves the entries empty, so without this line the check for an empty list below
  // would prove nothing.
  stop.plain_entries = {{1, 1}};
  ASSERT_TRUE(complete_run_outcome(stopped.prepared(), stop, stopped.services, stopped.targets,
                                   false)
                  .has_value());
  EXPECT_EQ(stopped.services.encoded->final_results, nullptr);
  EXPECT_TRUE(stopped.services.encoded->plain_entries.empty());
}

TEST(RunComposition, PlannedTargetsResolvedAfterComposition) {
  Fixture fixture;
  // Plans both artifacts, which leads to the two resolve requests checked below, report first and
  // path second.
  fixture.services.artifacts = {true, true};
  auto completed = complete_run_outcome(fixture.prepared(), finished_run({}), fixture.services,
                                        fixture.targets, true);
  ASSERT_TRUE(completed.has_value());
  // The order is part of the expectation, as the vectors are compared element by element.
  EXPECT_EQ(fixture.targets.asked, (std::vector<std::string>{"out/report", "out/path"}));
  EXPECT_EQ(completed->targets.size(), 2u);
  EXPECT_FALSE(completed->target_failure.has_value());

  // Same plan, but one failing check refuses the composition. The untouched list shows that no
  // target is resolved before the composition has succeeded.
  Fixture refused;
  refused.services.artifacts = {true, true};
  EXPECT_FALSE(complete_run_outcome(refused.prepared(), finished_run({check_result("u", 1)}),
                                    refused.services, refused.targets, true)
                   .has_value());
  EXPECT_TRUE(refused.targets.asked.empty());
}

// Matching goes by address. Observation entries must point at the items inside the run, each at
// most once, and equal content is not enough.
TEST(RunComposition, ObservationsMatchActivationItemsByIdentity) {
  RunResult run;
  run.activation_state = activation_state::Items{{ActivationItem{"f", 0, 0, {}, {}},
                                                  ActivationItem{"g", 1, 0, {}, {}}}};
  // A reference into the run, since the entries below need the addresses of these very elements.
  const auto& items = std::get<activation_state::Items>(run.activation_state).items;
  // Equal to the first item in every member but stored elsewhere, which is what the second refused
  // case needs.
  ActivationItem copy = items[0];

  // Having nothing observed is accepted even though the run holds two items.
  EXPECT_TRUE(match_activation_observations(run, {}).value().empty());
  std::vector<ObservationEntry> good = {{0, &items[0], {}}, {1, &items[1], {}}};
  EXPECT_EQ(match_activation_observations(run, good).value().size(), 2u);
  struct Case {
    const char* name;
    std::vector<ObservationEntry> entries;
  };
  // The first case uses a different kind for each entry, so the repeated item is the only thing
  // left to object to.
  const Case refused[] = {
      {"the same item twice", {{0, &items[0], {}}, {1, &items[0], {}}}},
      {"an equal item that is not the run's", {{0, &copy, {}}}},
      {"kind 2 outside a single-item state", {{2, &items[1], {}}}},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(match_activation_observations(run, c.entries),
              std::unexpected(CompositionFailureKind::Contradictory))
        << c.name;
  }
  RunResult single;
  // The item has kind 3 and the entry below says kind 2. In a single-item state this pair is
  // accepted, whereas kind 2 was refused above for a list of items.
  single.activation_state = activation_state::Single{ActivationItem{"f", 3, 0, {}, {}}};
  const ActivationItem& only = std::get<activation_state::Single>(single.activation_state).item;
  EXPECT_TRUE(match_activation_observations(single, std::vector<ObservationEntry>{{2, &only, {}}})
                  .has_value());
  // Kind 3 is observed as kind 2.
  std::vector<const ActivationItem*> collected = collect_activation_items(single);
  EXPECT_EQ(observation_entries(collected)[0].kind, 2);
}

TEST(RunComposition, ActivationItemsInStateOrder) {
  RunResult run;
  // Each entry pairs an optional item with a status. In the cloned list b, with status 1, is left
  // out, and the entry without an item adds nothing, which leaves a and c.
  run.activation_state = activation_state::Entries{
      {{ActivationItem{"a", 0, 3, {}, {}}, 3}, {ActivationItem{"b", 0, 1, {}, {}}, 1},
       {std::nullopt, 4}, {ActivationItem{"c", 0, 4, {}, {}}, 4}}};
  RunFailure call{6,
                  payload::ProjectCall{ProjectCallRecord{"columns.X", "d", {}, ""},
                                       ActivationItem{"d", 0, 4, {}, {}}},
                  std::nullopt};
  // The project call in the finish carries an item of its own, and it comes after those from the
  // state: a, c, d.
  run.finish = call;
  std::vector<std::string> names;
  for (const ActivationItem& item : clone_activation_items(run)) names.push_back(item.function);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c", "d"}));
  // Status 2 or 4 items are not observed.
  std::vector<const ActivationItem*> items = collect_activation_items(run);
  EXPECT_TRUE(observation_entries(items).size() == 3u);
}

// Every failure variant and every ingest tag composes into a report with
// diagnostics, or into exactly one engine refusal; none ends the routine.
TEST(RunComposition, EveryFailureShapeComposesOrIsRefused) {
  // One ready-made diagnostic serves as content wherever a payload or ingest failure can hold it,
  // so the shape is what varies.
  Diagnostic ready = new_diagnostic_at_path(DiagnosticKind::ConversionInput, "columns.AGE");
  // Pairs a variant number with a payload of the matching type. Numbers without a case get an
  // empty payload, as variant 5 does, which the table above shows being refused.
  auto payload_of = [&](std::uint8_t variant) -> RunFailurePayload {
    switch (variant) {
      case 0: case 3: case 4: return DiagnosticBox{ready, std::nullopt};
      case 1: case 2: return payload::Diagnostics{{ready}};
      case 6: return payload::ProjectCall{ProjectCallRecord{"columns.X", "f", {}, ""}, std::nullopt};
      case 7: return payload::ColumnType{"AGE", "int64", "utf8", "detail", std::nullopt};
      // Five variants share this payload type, so the variant number and not the payload has to
      // tell them apart.
      case 9: case 10: case 12: case 13: case 25:
        return payload::Value{12, "columns.X", "LB", "lookup", 0, {}, 0, 0, std::nullopt};
      case 14: return payload::VerificationDeclaration{"verifications[0]", "r", 424};
      // The braces are required: without them the later case labels would jump past the
      // initialization of the local failure.
      case 15: case 16: {
        EvaluationFailure failure;
        failure.cause = evaluation_cause::Arithmetic{arithmetic_failure::DivisionByZero{}};
        failure.spec_path = "columns.X";
        failure.expression = "A / B";
        return payload::Evaluation{failure};
      }
      case 17: case 18: case 19: return payload::Limit{0, 1, 2, 0, {}};
      case 23: return payload::Nested{14, "rows", 3};
      case 26: return payload::EvaluationRefusal{9, std::nullopt, "", "", "rows", 4};
      case 27: return payload::Conversion{"str", "int", std::string("x"), std::nullopt};
      case 30: return payload::Nested{1, "cells", 3};
      case 32: return payload::Partition{};
      default: return payload::None{};
    }
  };
  // Both ends are included, and 32 is the highest number that payload_of treats specially.
  for (std::uint8_t variant = 0; variant <= 32; ++variant) {
    Fixture fixture;
    RunFailure failure{variant, payload_of(variant), std::nullopt};
    // These two get no payload from payload_of, so the check results, one of them failing, are
    // their only content.
    if (variant == 28 || variant == 29) failure.check_results = CheckResults{check_result("k", 1)};
    std::string composed = fixture.compose(failed_run(failure));
    // The leading bracket excludes report objects, which may contain engine_rejected diagnostics
    // themselves. The build step then sets a composition refusal apart from other engine
    // diagnostics.
    bool refused = composed.starts_with(R"([{"condition":"engine_rejected")") &&
                   composed.find(R"("step":"build")") != std::string::npos;
    bool reported = composed.find(R"("nodes":[{"diagnostics":[{)") != std::string::npos;
    // The inequality acts as an exclusive or: it fails if both hold, and also if neither does, as
    // for a report without diagnostics. The cast prints the variant as a number, since a uint8_t
    // would be streamed as a character.
    EXPECT_TRUE(refused != reported) << int(variant) << ": " << composed;
  }
  // Tags 16 to 22 each have a type of their own, while 0 to 15 share Preparation, which stores the
  // tag beside the failure.
  auto ingest_of = [&](std::uint8_t tag) -> IngestFailure {
    PreparationFailure read = preparation_failure::Built{ready};
    switch (tag) {
      // Index 1 is EX, a declared input, so this entry can be attributed.
      case 16: return ingest_failure::PerInput{{{1, read}}};
      case 17: return ingest_failure::SourceFailures{{{SourceContext{"DM", std::nullopt}, read}}};
      case 18: return ingest_failure::Specification{read};
      case 19: return ingest_failure::SourceLimit{"rows", 1, 2, std::string("EX")};
      case 20: return ingest_failure::Unreportable{};
      case 21: return ingest_failure::LastReadFailed{};
      case 22: return ingest_failure::Unopened{};
      default: return ingest_failure::Preparation{tag, read};
    }
  };
  for (std::uint8_t tag = 0; tag <= 22; ++tag) {
    Fixture fixture;
    // Tag 21 reports the last read, so that read has to be the failed one. The other tags get two
    // clean reads, which leaves the ingest failure as the only thing wrong.
    std::string composed =
        fixture.compose(stopped_run(ingest_of(tag), {clean_read("DM"), tag == 21
                                                                         ? failed_read("EX")
                                                                         : clean_read("EX")}));
    bool refused = composed.starts_with(R"([{"condition":"engine_rejected")") &&
                   composed.find(R"("step":"build")") != std::string::npos;
    bool reported = composed.find(R"("nodes":[{"diagnostics":[{)") != std::string::npos;
    EXPECT_TRUE(refused != reported) << int(tag) << ": " << composed;
    // Holds for reports and refusals alike: for a stopped run the key must be missing altogether,
    // so even an empty list under it would fail here.
    EXPECT_EQ(composed.find("handler_counts"), std::string::npos) << int(tag);
  }
}

}  // namespace
}  // namespace quelt
