/*
 * Turns the stop of a run that was still reading its inputs into diagnostics, or into a
 * composition failure when none can be given. ingest_failure_diagnostics branches on the
 * alternative the failure holds, ties preparation failures to declared inputs and hands them to
 * the preparation projection, whose refusals are translated on the way back. Failed reads and
 * unopened sources go through their own entry points, which ask the services first for an input's
 * path text and then for its diagnostic. Results are all or nothing: a refusal drops the
 * diagnostics gathered before it.
 */
#include "core/specification_run/outcome/ingest_failure_diagnostics.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/specification_run/outcome/preparation_diagnostics.h"
#include "core/specification_run/outcome/source_limit.h"

namespace quelt {

namespace {

// Translates the refusals of the projection into those of the report. The callers here pass a
// context with each failure, so NeedsContext means that the records disagree, while NotProjected
// only means that a node has no diagnostic form.
IngestDiagnostics from_projection(PreparationDiagnostics projected) {
  if (projected) return std::move(*projected);
  return composition_failure(projected.error() == ProjectionRefusal::NeedsContext
                                 ? CompositionFailureKind::Contradictory
                                 : CompositionFailureKind::NoReportForm);
}

SourceContext input_context(const InputDeclaration& input) {
  return SourceContext{input.name.text, input.path.text};
}

const InputDeclaration& input_being_decoded(const PreparedRun& prepared) {
  // The index comes from the prepared run and is checked before it is used as a subscript. With no
  // declared input even index 0 fails the check.
  QUELT_CHECK_LT(prepared.decoding_input, prepared.inputs.size(),
                 "the input being decoded is a declared input");
  return prepared.inputs[prepared.decoding_input];
}

IngestDiagnostics input_failure_diagnostics(const InputDeclaration& input,
                                            const PreparationFailure& failure) {
  // The context is a local whose address is lent to the projection, which holds it only in its own
  // work list while the call lasts.
  SourceContext context = input_context(input);
  return from_projection(preparation_failure_diagnostics(failure, &context));
}

// Compares everything the request records with the declaration, not just the name, so an input
// declared under the same name with another path, format or column type does not match. Column
// order counts too.
bool request_matches(const InputRequest& request, const InputDeclaration& input) {
  const std::array<std::uint8_t, 3> options = {static_cast<std::uint8_t>(input.format),
                                               static_cast<std::uint8_t>(input.relative_to),
                                               static_cast<std::uint8_t>(input.empty_string)};
  // The sizes are compared here, before the loop below indexes both column lists with one counter.
  if (request.options != options || request.name != input.name.text ||
      request.path != input.path.text || request.field_types.size() != input.types.size()) {
    return false;
  }
  for (std::size_t field_idx = 0; field_idx < input.types.size(); ++field_idx) {
    const auto& [name, code] = request.field_types[field_idx];
    if (name != input.types[field_idx].name.text ||
        code != static_cast<std::uint8_t>(input.types[field_idx].type)) {
      return false;
    }
  }
  // An absent text matches only an absent one: a request without an encoding differs from a
  // declaration that names one. Presence is compared first, so that neither optional is read while
  // empty.
  auto same_text = [](const std::optional<std::string>& requested,
                      const std::optional<LocatedText>& declared) {
    return requested.has_value() == declared.has_value() &&
           (!requested || *requested == declared->text);
  };
  return same_text(request.encoding, input.encoding) && same_text(request.schema, input.schema);
}

}  // namespace

IngestDiagnostics ingest_failure_diagnostics(const PreparedRun& prepared,
                                             const IngestFailure& failure) {
  if (const auto* preparation = std::get_if<ingest_failure::Preparation>(&failure)) {
    return input_failure_diagnostics(input_being_decoded(prepared), preparation->failure);
  }
  if (const auto* per_input = std::get_if<ingest_failure::PerInput>(&failure)) {
    if (prepared.inputs.size() == 1) {
      // The list must have an entry before back() is called below; a per-input failure that names
      // no failure at all contradicts itself.
      if (per_input->failures.empty()) {
        return composition_failure(CompositionFailureKind::Contradictory);
      }
      QUELT_CHECK(prepared.decoding_input == 0, "the only input is the input being decoded");
      // One input: its last failure explains the stop.
      return input_failure_diagnostics(prepared.inputs[0], per_input->failures.back().failure);
    }
    std::vector<PreparationChild> paired;
    paired.reserve(per_input->failures.size());
    for (const ingest_failure::InputFailureEntry& entry : per_input->failures) {
      // One position outside the declared inputs refuses the whole report, even if earlier entries
      // were paired. With two inputs, positions 0 and 1 pass and 2 is refused.
      if (entry.position >= prepared.inputs.size()) {
        return composition_failure(CompositionFailureKind::Contradictory);
      }
      paired.push_back({input_context(prepared.inputs[entry.position]), entry.failure});
    }
    return from_projection(preparation_failures_diagnostics(paired));
  }
  if (const auto* sources = std::get_if<ingest_failure::SourceFailures>(&failure)) {
    // These failures already carry their own source contexts, so no pairing with the declarations
    // is needed.
    return from_projection(preparation_failures_diagnostics(sources->failures));
  }
  if (const auto* specification = std::get_if<ingest_failure::Specification>(&failure)) {
    // The stop names the input being decoded, which must be declared.
    static_cast<void>(input_being_decoded(prepared));
    std::optional<std::vector<Diagnostic>> expanded =
        expand_row_error_diagnostics(specification->failure);
    if (!expanded) return composition_failure(CompositionFailureKind::NoReportForm);
    return std::move(*expanded);
  }
  if (const auto* limit = std::get_if<ingest_failure::SourceLimit>(&failure)) {
    // The limit has to be located among the declared inputs before it can be reported; if that
    // gives nothing, the stop has no report form.
    std::optional<LimitRecord> located = locate_source_limit(*limit, prepared.inputs);
    if (!located) return composition_failure(CompositionFailureKind::NoReportForm);
    return std::vector<Diagnostic>{
        limit_failure_diagnostic(*located, FailureStep::Ingest, FailureCode::SourceLimit)};
  }
  // Reached by the alternatives not tested above, Unopened among them, which
  // unopened_source_diagnostics handles instead.
  return composition_failure(CompositionFailureKind::NoReportForm);
}

std::vector<Diagnostic> filter_predicate_type_diagnostics(
    std::span<const Diagnostic> held, std::span<const DeclaredSourcePath> sources, bool flag) {
  std::vector<Diagnostic> kept;
  if (!flag) return kept;
  static constexpr std::string_view kFilterSuffix = ".filter";
  for (const Diagnostic& diagnostic : held) {
    // In the switch, break goes on to the path tests below, while continue in the default case
    // moves the loop to the next held diagnostic.
    switch (diagnostic.code) {
      case DiagnosticKind::PredicateInputType:
      case DiagnosticKind::PredicateIncompatiblePair:
      case DiagnosticKind::PredicateExpectedText:
      case DiagnosticKind::PredicateContainsExpectedText:
        break;
      default:
        continue;
    }
    // A diagnostic with no path or with several cannot be tied to a single source filter, so it is
    // passed over.
    if (diagnostic.spec_paths.size() != 1) continue;
    std::string_view path = diagnostic.spec_paths.front();
    if (path.size() <= 6 || !path.ends_with(kFilterSuffix)) continue;
    // What precedes the suffix must equal a declared source path exactly. For "input.a.filter", 14
    // characters less the 7 of ".filter" leave "input.a"; a deeper path such as "input.a.x.filter"
    // leaves "input.a.x" and is kept only if that is declared itself.
    std::string_view owner = path.substr(0, path.size() - kFilterSuffix.size());
    bool declared = std::any_of(sources.begin(), sources.end(), [&](const DeclaredSourcePath& s) {
      return s.spec_path == owner;
    });
    if (declared) kept.push_back(diagnostic);
  }
  return kept;
}

IngestDiagnostics input_path_diagnostics(RunOutcomeServices& services,
                                         std::span<const InputRequest> requests) {
  std::vector<Diagnostic> diagnostics;
  for (const InputRequest& request : requests) {
    std::optional<std::string> path = services.input_path_text(request.name);
    // An input whose path text the services do not know refuses the whole list, as does a failed
    // check below. A check that succeeds without a diagnostic is merely skipped, so the result can
    // be shorter than the requests, or empty.
    if (!path) return composition_failure(CompositionFailureKind::Contradictory);
    std::expected<std::optional<Diagnostic>, CompositionFailure> checked =
        services.input_path_diagnostic(request.failure, request.name, *path);
    if (!checked) return std::unexpected(checked.error());
    if (*checked) diagnostics.push_back(std::move(**checked));
  }
  return diagnostics;
}

IngestDiagnostics failed_read_diagnostic(std::span<const RunSourceRead> reads,
                                         RunOutcomeServices& services) {
  // Must come first: back() and end() - 1 below both need at least one read.
  if (reads.empty()) return composition_failure(CompositionFailureKind::NoReportForm);
  const RunSourceRead& last = reads.back();
  bool earlier_clean = std::all_of(reads.begin(), reads.end() - 1,
                                   [](const RunSourceRead& read) { return read.clean(); });
  // The last read has to have failed before it yielded anything: a failure is recorded, and there
  // is no completion, snapshot, records or bytes. A read that failed after leaving any of these is
  // not reported in this form.
  bool last_unfinished = !last.failure.empty() && !last.complete && !last.snapshot &&
                         !last.records && !last.bytes;
  if (!earlier_clean || !last_unfinished) {
    return composition_failure(CompositionFailureKind::NoReportForm);
  }
  std::optional<std::string> path = services.input_path_text(last.input);
  if (!path) return composition_failure(CompositionFailureKind::Contradictory);
  std::expected<std::optional<Diagnostic>, CompositionFailure> checked =
      services.input_path_diagnostic(last.failure, last.input, *path);
  if (!checked) return std::unexpected(checked.error());
  // Unlike in input_path_diagnostics, a missing diagnostic is a refusal here, because this one
  // read is all there is to explain the stop.
  if (!*checked) return composition_failure(CompositionFailureKind::NoReportForm);
  return std::vector<Diagnostic>{std::move(**checked)};
}

IngestDiagnostics unopened_source_diagnostics(const PreparedRun& prepared, const RunResult& run,
                                              RunOutcomeServices& services) {
  std::expected<std::span<const InputRequest>, CompositionFailureKind> requests =
      inputs_match_declarations(prepared.inputs, run);
  if (!requests) return composition_failure(requests.error());
  // The match above refuses an empty request list, so this cannot hold merely for want of
  // requests. A single request of another kind clears the flag, and the held filter diagnostics
  // are then ignored.
  bool all_filtered = std::all_of(requests->begin(), requests->end(),
                                  [](const InputRequest& request) {
                                    return request.failure.kind == 2;
                                  });
  std::vector<Diagnostic> filters = filter_predicate_type_diagnostics(
      prepared.held_diagnostics, prepared.declared_sources, all_filtered);
  // The sources were not opened because a filter of the specification was
  // ill-typed, which the preparation already explained.
  if (!filters.empty()) return filters;
  return input_path_diagnostics(services, *requests);
}

// Checks that the run stopped before opening a source and that its requests form an ordered
// selection of the declarations. The returned span views the requests inside the run, so the run
// must outlive it.
std::expected<std::span<const InputRequest>, CompositionFailureKind> inputs_match_declarations(
    std::span<const InputDeclaration> inputs, const RunResult& run) {
  const auto* unopened = std::get_if<ingest_failure::Unopened>(&run.ingest_failure);
  if (!run.stopped_while_reading || unopened == nullptr) {
    return std::unexpected(CompositionFailureKind::NoReportForm);
  }
  // A run that opened nothing can have no source reads, and it needs both a request and a
  // declaration to compare.
  if (!run.source_reads.empty() || unopened->requests.empty() || inputs.empty()) {
    return std::unexpected(CompositionFailureKind::Contradictory);
  }
  std::size_t next_input = 0;
  for (const InputRequest& request : unopened->requests) {
    if (request.failure.empty()) return std::unexpected(CompositionFailureKind::NoReportForm);
    // Declarations without a request are skipped, but the position never moves back. With inputs
    // a, b, c, the requests a, c match at 0 and 2; the requests c, a fail, as nothing is left
    // after c.
    while (next_input < inputs.size() && !request_matches(request, inputs[next_input])) {
      ++next_input;
    }
    if (next_input == inputs.size()) return std::unexpected(CompositionFailureKind::Contradictory);
    // Moves past the matched declaration, so that two equal requests need two equal declarations.
    ++next_input;
  }
  return std::span<const InputRequest>(unopened->requests);
}

}  // namespace quelt
