// Why preparing a specification's inputs for a run failed. The failure is a
// tree: a group holds one child per input or archive member, each with the
// source context it failed in, and the leaves say what went wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/odm_source/odm_read_error.h"
#include "core/odm_source/source_problem.h"
#include "core/source_declaration/source_decode_error.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"

namespace quelt {

// The input a failure belongs to: its dataset name, and the path of the
// source when it is known.
struct SourceContext {
  std::string dataset;
  std::optional<std::string> path;
  friend bool operator==(const SourceContext&, const SourceContext&) = default;
};

// An exceeded limit and the spec paths to report it at.
struct LimitRecord {
  std::string resource;
  std::uint64_t limit = 0;
  std::optional<std::uint64_t> actual;
  std::vector<std::string> spec_paths;
  friend bool operator==(const LimitRecord&, const LimitRecord&) = default;
};

// A reader budget that a source exceeded; it names no spec path, the input
// it was read for does.
struct SourceReadLimit {
  std::string resource;
  std::uint64_t limit = 0;
  std::optional<std::uint64_t> actual;
  friend bool operator==(const SourceReadLimit&, const SourceReadLimit&) = default;
};

struct PreparationChild;

namespace preparation_failure {
struct Limit {
  LimitRecord record;
};
// An error of the specification checks. Only the findings of the declaration
// checks have a diagnostic form; any other error carries its text alone.
struct SpecificationError {
  std::optional<std::vector<PreflightFinding>> findings;
  std::string text;
};
// The problems of the row checks, each already converted when it was raised.
struct RowProblems {
  std::vector<Diagnostic> diagnostics;
};
// A tabular reader refused the source, or stopped at one of its budgets.
struct TabularReadError {
  std::variant<SourceDecodeError, SourceReadLimit> error;
};
struct RecordProblems {
  std::vector<SourceDecodeError> problems;
};
struct FieldProblems {
  std::vector<SourceProblem> problems;
};
struct OdmReadError {
  OdmReadFailure failure;
};
// A failure that no diagnostic describes.
struct Unsupported {
  std::string text;
};
struct Built {
  Diagnostic diagnostic;
};
struct Group {
  std::vector<PreparationChild> children;
};
}  // namespace preparation_failure

struct PreparationFailure
    : std::variant<preparation_failure::Limit, preparation_failure::SpecificationError,
                   preparation_failure::RowProblems, preparation_failure::TabularReadError,
                   preparation_failure::RecordProblems, preparation_failure::FieldProblems,
                   preparation_failure::OdmReadError, preparation_failure::Unsupported,
                   preparation_failure::Built, preparation_failure::Group> {
  using variant::variant;
  using variant::operator=;
  PreparationFailure();
  PreparationFailure(const PreparationFailure&);
  PreparationFailure(PreparationFailure&&) noexcept;
  PreparationFailure& operator=(const PreparationFailure&);
  PreparationFailure& operator=(PreparationFailure&&) noexcept;
  ~PreparationFailure();
};

struct PreparationChild {
  SourceContext context;
  PreparationFailure failure;
};

}  // namespace quelt
