/*
 * Checks how a run that stopped while reading its inputs becomes either a list of diagnostics or a
 * CompositionFailure. The builders at the top make declared inputs, matching requests and read
 * errors, so a test spells out only what it varies. Expected diagnostics come from the same
 * constructor functions as the library offers, which means the tests pin which failure is picked,
 * in what order and with what context, rather than the text. A refusal has one of two kinds: the
 * failure has no form in a report, or it disagrees with the prepared run.
 */
#include "core/specification_run/outcome/ingest_failure_diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/odm_source/odm_read_diagnostic.h"
#include "core/source_declaration/source_diagnostic.h"
#include "core/specification_run/run_result.h"
#include "support/fake_run_outcome_services.h"

namespace quelt {
namespace {

namespace pf = preparation_failure;
using testing::FakeRunOutcomeServices;

// The field name marks an error: tests give otherwise equal errors the fields A, B and C to see
// which one was kept and where it lands in the list.
SourceDecodeError unknown_field(std::string dataset, std::string field) {
  return source_decode_error::TypeUnknownField{std::move(dataset), std::move(field)};
}

PreparationFailure read_error(std::string dataset, std::string field) {
  return pf::TabularReadError{unknown_field(std::move(dataset), std::move(field))};
}

// The path is derived from the name, so "DM" is declared at "data/DM.csv". The remaining members
// keep their defaults, and request_for carries format, relative_to and empty_string over from
// there.
struct Inputs {
  std::vector<InputDeclaration> inputs;
  explicit Inputs(std::vector<std::string> names) : inputs(names.size()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      inputs[i].name.text = names[i];
      inputs[i].path.text = "data/" + names[i] + ".csv";
    }
  }
  // The decoding argument is a zero-based index into the inputs: with {"DM", "EX"}, 1 selects EX.
  PreparedRun prepared(std::uint64_t decoding = 0) const {
    PreparedRun run;
    run.inputs = inputs;
    run.decoding_input = decoding;
    return run;
  }
};

// Mirrors a declaration, so the request matches it unless a test changes something afterwards.
// Only the failure kind is free.
InputRequest request_for(const InputDeclaration& input, std::uint8_t failure_kind) {
  InputRequest request;
  // The braces fill the options by position, so this order must stay in step with the type of
  // InputRequest's options.
  request.options = {static_cast<std::uint8_t>(input.format),
                     static_cast<std::uint8_t>(input.relative_to),
                     static_cast<std::uint8_t>(input.empty_string)};
  request.name = input.name.text;
  request.path = input.path.text;
  request.failure.kind = failure_kind;
  return request;
}

// Used where the failure is coherent but cannot be expressed as diagnostics, unlike
// kContradicting, which is used where failure and run disagree.
const CompositionFailure kUnreportable{CompositionFailureKind::NoReportForm, std::nullopt};
const CompositionFailure kContradicting{CompositionFailureKind::Contradictory, std::nullopt};

TEST(IngestFailureDiagnostics, WhichInputAFailureBelongsTo) {
  const Inputs one({"DM"});
  const Inputs two({"DM", "EX"});
  // All three entries carry index 0. With a single declared input only the last one, field C, is
  // expected back.
  ingest_failure::PerInput three_failures{{{0, read_error("DM", "A")},
                                           {0, read_error("DM", "B")},
                                           {0, read_error("DM", "C")}}};
  // Index 2 is one past the end for two inputs. The entry for index 0 is fine on its own, but the
  // whole list is still refused.
  ingest_failure::PerInput past_last{{{0, read_error("DM", "A")}, {2, read_error("X", "B")}}};
  // Index 1 stands before index 0 on purpose: the expected order is EX, DM, so the result follows
  // the list and not the declarations.
  ingest_failure::PerInput both{{{1, read_error("EX", "B")}, {0, read_error("DM", "A")}}};
  OdmReadFailure odm{odm_read_error::NotSnapshot{}, "data/ex.xml", std::nullopt};
  // The failure passed in has no dataset. The expected one has EX, which can only come from the
  // decoding index 1.
  OdmReadFailure odm_of_ex = odm;
  odm_of_ex.dataset = "EX";

  struct Case {
    const char* name;
    // Points at the locals above, which outlive the table.
    const Inputs* inputs;
    std::uint64_t decoding;
    IngestFailure failure;
    IngestDiagnostics expected;
  };
  // For source limits the resource decides the outcome: for the same input EX, "rows" is located
  // at input.EX while "bytes" is refused. A reader budget names no input itself, so its input.EX
  // is taken from the decoding index.
  const Case cases[] = {
      {"one input keeps the last of its failures", &one, 0, three_failures,
       std::vector<Diagnostic>{source_read_error_diagnostic(unknown_field("DM", "C"))}},
      {"a failure names no declared input", &two, 0, past_last, std::unexpected(kContradicting)},
      {"failures of several inputs in list order", &two, 0, both,
       std::vector<Diagnostic>{source_read_error_diagnostic(unknown_field("EX", "B")),
                               source_read_error_diagnostic(unknown_field("DM", "A"))}},
      {"one input with an empty list", &one, 0, ingest_failure::PerInput{},
       std::unexpected(kContradicting)},
      {"the input being decoded gives the context", &two, 1,
       ingest_failure::Preparation{3, pf::OdmReadError{odm}},
       std::vector<Diagnostic>{odm_read_error_diagnostic(odm_of_ex)}},
      {"a failure without a diagnostic form", &two, 1,
       ingest_failure::Preparation{3, pf::Unsupported{"codec"}}, std::unexpected(kUnreportable)},
      {"a reader budget of the input being decoded", &two, 1,
       ingest_failure::Preparation{0, pf::TabularReadError{SourceReadLimit{"cells", 8, 9}}},
       std::vector<Diagnostic>{new_limit_failure_diagnostic(
           FailureStep::Ingest, FailureCode::SourceLimit, "cells", 8, 9, {"input.EX"})}},
      {"source limit of an input", &two, 0, ingest_failure::SourceLimit{"rows", 5, 6, "EX"},
       std::vector<Diagnostic>{new_limit_failure_diagnostic(
           FailureStep::Ingest, FailureCode::SourceLimit, "rows", 5, 6, {"input.EX"})}},
      {"source limit the locator does not admit", &two, 0,
       ingest_failure::SourceLimit{"bytes", 5, 6, "EX"}, std::unexpected(kUnreportable)},
      {"row problems of the specification", &two, 0,
       ingest_failure::Specification{pf::RowProblems{
           {new_failure_diagnostic(FailureStep::Bind, FailureCode::Internal)}}},
       std::vector<Diagnostic>{new_failure_diagnostic(FailureStep::Bind, FailureCode::Internal)}},
      {"tag 20 is never reported", &two, 0, ingest_failure::Unreportable{},
       std::unexpected(kUnreportable)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ingest_failure_diagnostics(c.inputs->prepared(c.decoding), c.failure), c.expected)
        << c.name;
  }
}

TEST(IngestFailureDiagnostics, LastReadFailed) {
  FakeRunOutcomeServices services;
  services.input_paths = {{"DM", "data/dm.csv"}, {"EX", "data/ex.csv"}};
  // The third member tells a finished read from an unfinished one. The failed read also lacks the
  // values 10 and 100 that the clean one has.
  RunSourceRead clean{"DM", {}, true, std::nullopt, std::nullopt, 10, 100, 0};
  RunSourceRead failed{"EX", {}, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0};
  // Comes back as "kind" 1 in the context of the expected diagnostic.
  failed.failure.kind = 1;

  Diagnostic expected = new_diagnostic_at_path(DiagnosticKind::ResourceMissing, "input.EX.path");
  expected.with("dataset", JsonValue::string("EX"))
      .with("path", JsonValue::string("data/ex.csv"))
      .with("kind", JsonValue::integer(1));
  std::vector<RunSourceRead> reads = {clean, failed};
  EXPECT_EQ(failed_read_diagnostic(reads, services), std::vector<Diagnostic>{expected});

  // Each of these reads could be reported alone, but two unfinished ones leave no single read to
  // blame.
  std::vector<RunSourceRead> two_unfinished = {failed, failed};
  EXPECT_EQ(failed_read_diagnostic(two_unfinished, services), std::unexpected(kUnreportable));
  // The same reads gave a diagnostic above, so this shows that the path is looked up in the
  // services and that a missing entry is a contradiction.
  services.input_paths.erase("EX");
  EXPECT_EQ(failed_read_diagnostic(reads, services), std::unexpected(kContradicting));
}

TEST(IngestFailureDiagnostics, UnopenedSourcesBlameAnIllTypedFilterOrTheirPaths) {
  const Inputs inputs({"DM", "EX"});
  std::vector<DeclaredSourcePath> sources = {{"DM", "input.DM"}, {"EX", "input.EX"}};
  Diagnostic filter =
      new_diagnostic_at_path(DiagnosticKind::PredicateExpectedText, "input.EX.filter");
  filter.with("column", JsonValue::string("AGE"));
  // Only the third entry may be chosen. LB is not among the declared sources, the second entry has
  // another kind, and the last one sits on input.DM.where instead of a filter.
  std::vector<Diagnostic> held = {
      new_diagnostic_at_path(DiagnosticKind::PredicateExpectedText, "input.LB.filter"),
      new_diagnostic_at_path(DiagnosticKind::ConversionInput, "input.DM.filter"),
      filter,
      new_diagnostic_at_path(DiagnosticKind::PredicateInputType, "input.DM.where"),
  };
  PreparedRun prepared = inputs.prepared();
  prepared.held_diagnostics = held;
  prepared.declared_sources = sources;

  RunResult run;
  run.stopped_while_reading = true;
  // Both requests carry kind 2, so the one held filter diagnostic answers for the pair, although
  // it concerns only EX.
  run.ingest_failure = ingest_failure::Unopened{
      {request_for(inputs.inputs[0], 2), request_for(inputs.inputs[1], 2)}};
  FakeRunOutcomeServices services;
  services.input_paths = {{"DM", "data/dm.csv"}, {"EX", "data/ex.csv"}};
  EXPECT_EQ(unopened_source_diagnostics(prepared, run, services), std::vector<Diagnostic>{filter});

  // Not every request was refused for its filter: the paths explain it.
  std::get<ingest_failure::Unopened>(run.ingest_failure).requests[0].failure.kind = 1;
  // An input for which the services have no path diagnostic is left out without failing the call,
  // so DM alone remains.
  services.inputs_without_path_diagnostic = {"EX"};
  IngestDiagnostics paths = unopened_source_diagnostics(prepared, run, services);
  // Both checks must stop the test, because front() on a missing or empty list is undefined.
  ASSERT_TRUE(paths.has_value());
  ASSERT_EQ(paths->size(), 1u);
  EXPECT_EQ(paths->front().spec_paths, std::vector<std::string>{"input.DM.path"});
}

// The requests have to form a subsequence of the declarations: inputs may be skipped, but not
// reordered, altered or absent altogether.
TEST(IngestFailureDiagnostics, RequestsMatchDeclarationsInOrder) {
  const Inputs inputs({"DM", "EX", "AE"});
  RunResult run;
  run.stopped_while_reading = true;
  // std::span has no equality operator, so a match is reduced to its size. Each call replaces the
  // requests held in the shared run, while its other members carry over.
  auto with_requests = [&](std::vector<InputRequest> requests) {
    run.ingest_failure = ingest_failure::Unopened{std::move(requests)};
    std::expected<std::span<const InputRequest>, CompositionFailureKind> matched =
        inputs_match_declarations(inputs.inputs, run);
    return matched ? std::expected<std::size_t, CompositionFailureKind>(matched->size())
                   : std::unexpected(matched.error());
  };
  // DM and AE match with EX skipped between them; the same two in reverse order are refused next.
  EXPECT_EQ(with_requests({request_for(inputs.inputs[0], 1), request_for(inputs.inputs[2], 1)}),
            2u);
  EXPECT_EQ(with_requests({request_for(inputs.inputs[2], 1), request_for(inputs.inputs[0], 1)}),
            std::unexpected(CompositionFailureKind::Contradictory));
  // The name still agrees with the declaration, so the path alone breaks the match.
  InputRequest renamed = request_for(inputs.inputs[1], 1);
  renamed.path = "data/other.csv";
  EXPECT_EQ(with_requests({renamed}), std::unexpected(CompositionFailureKind::Contradictory));
  // Adds a field type that the declaration does not have.
  InputRequest typed = request_for(inputs.inputs[1], 1);
  typed.field_types = {{"AGE", 1}};
  EXPECT_EQ(with_requests({typed}), std::unexpected(CompositionFailureKind::Contradictory));
  // A request without a failure is not a mismatch, so the refusal has the other kind.
  EXPECT_EQ(with_requests({request_for(inputs.inputs[0], InputFailure::kNone)}),
            std::unexpected(CompositionFailureKind::NoReportForm));
  EXPECT_EQ(with_requests({}), std::unexpected(CompositionFailureKind::Contradictory));
  // This read stays for the rest of the test. A recorded read contradicts a run whose sources were
  // never opened, even if the requests match.
  run.source_reads.push_back(RunSourceRead{});
  EXPECT_EQ(with_requests({request_for(inputs.inputs[0], 1)}),
            std::unexpected(CompositionFailureKind::Contradictory));
  // The read is still present, yet the answer changes from Contradictory to NoReportForm, so the
  // stopped flag takes precedence.
  run.stopped_while_reading = false;
  EXPECT_EQ(with_requests({request_for(inputs.inputs[0], 1)}),
            std::unexpected(CompositionFailureKind::NoReportForm));
}

}  // namespace
}  // namespace quelt
