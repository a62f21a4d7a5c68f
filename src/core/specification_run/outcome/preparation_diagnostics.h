// The diagnostics of a failed preparation: the failure tree is walked in
// document order and every leaf becomes its diagnostics. When some leaf has
// no diagnostic form, or needs an input it was not given, the projection
// says so and the caller reports the failure as a whole.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/engine_refusal.h"

namespace quelt {

struct InputDeclaration;
struct LimitRecord;
struct PreparationChild;
struct PreparationFailure;
struct SourceContext;

enum class ProjectionRefusal : std::uint8_t {
  // Some node has no projection.
  NotProjected,
  // A node needs a source context that was not given.
  NeedsContext,
};

using PreparationDiagnostics = std::expected<std::vector<Diagnostic>, ProjectionRefusal>;

// A failure handed over for projection, with the context of the input it
// belongs to when the caller knows it.
struct ContextedFailure {
  const PreparationFailure* failure = nullptr;
  const SourceContext* context = nullptr;
};

// The read errors of each tree in one pass; NotProjected as soon as a node
// of another kind (a limit, a specification or row error, an unsupported
// failure, a reader budget) is reached.
PreparationDiagnostics source_failure_diagnostics(std::span<const ContextedFailure> failures);

// Every kind of node: read errors, the declaration checks' findings, row
// problems and limits (the limit refusal of step "ingest", "source_limit").
PreparationDiagnostics preparation_failure_diagnostics(const PreparationFailure& failure,
                                                       const SourceContext* context);

// The read errors of the whole list in one pass when it has only those;
// otherwise each pair projected fully, in order.
PreparationDiagnostics preparation_failures_diagnostics(
    std::span<const PreparationChild> failures);

// The limit a failure carries: a limit node's record as it is, or a reader
// budget located at "input.<dataset>" of the context.
std::optional<LimitRecord> source_limit_of_failure(const PreparationFailure& failure,
                                                   const SourceContext* context);

Diagnostic limit_failure_diagnostic(const LimitRecord& limit, FailureStep step,
                                    FailureCode code);
std::vector<Diagnostic> wrap_source_failure(const LimitRecord& limit, FailureStep step,
                                            FailureCode code);

// A table that exceeded a geometry limit. `carries_limit` is clear only in
// the refusal of the resource "shape", which has none.
struct TableLimitRecord {
  bool carries_limit = true;
  std::string resource;
  std::uint64_t limit = 0;
  std::optional<std::uint64_t> actual;
  // Position 0 is the driving input, 1, 2, ... the other inputs in
  // declaration order.
  std::optional<std::uint64_t> source_position;
  std::vector<std::string> spec_paths;
};

// The limit of a table located at the declared inputs; none for a resource
// that names no input table, or a position past the last input.
std::optional<LimitRecord> table_limit_failure(const TableLimitRecord& record,
                                               std::span<const InputDeclaration> inputs,
                                               std::uint64_t driving_input);

// The diagnostics a specification-preparation failure stands for: the row
// checks' problems one by one, a built diagnostic as it is; none for any
// other failure.
std::optional<std::vector<Diagnostic>> expand_row_error_diagnostics(
    const PreparationFailure& failure);

// "input.<name>" for each input, in declaration order. Names are written as
// they are, never bracketed or quoted.
std::vector<std::string> input_spec_path_texts(std::span<const InputDeclaration> inputs);

}  // namespace quelt
