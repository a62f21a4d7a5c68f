// The planned output targets of a composed run: the stored report
// (`output.report`) and the derived dataset (`output.path`), resolved through
// the project's file resolver when the run ends, so that a later save
// publishes to targets the resolver accepted and a bad target is reported at
// the spec path where it was written.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct FileResolveError;

// The keys of the planned targets, in the order they are resolved.
inline constexpr std::string_view kReportTargetKey = "report";
inline constexpr std::string_view kPathTargetKey = "path";

// An `output.report` or `output.path` field as the specification source
// locates it: the document that writes it, the document it is relative to,
// and its text.
struct OutputFileField {
  std::string declaring;
  std::string base;
  std::string text;
  friend bool operator==(const OutputFileField&, const OutputFileField&) = default;
};

// The resolver's description of a resolved file: where it is, and the
// resource (root) it was found under.
struct ResolvedTargetFile {
  std::string location;
  std::string resource;
  friend bool operator==(const ResolvedTargetFile&, const ResolvedTargetFile&) = default;
};

// One resolved target: the resolver's description followed by the located
// text of the field.
struct ResolvedOutputTarget {
  ResolvedTargetFile file;
  std::string text;
  friend bool operator==(const ResolvedOutputTarget&, const ResolvedOutputTarget&) = default;
};

// What resolving a target needs of a prepared entry: its specification
// source and the host's resource registry.
class OutputTargetSource {
 public:
  virtual ~OutputTargetSource() = default;
  // The field `key` ("report" or "path") of the output section; none when the
  // specification source writes no such field.
  virtual std::optional<OutputFileField> locate_output_file_field(std::string_view key) const = 0;
  // Resolves a located field through the project's file resolver, holding
  // the host-resource lock.
  virtual std::expected<ResolvedTargetFile, FileResolveError> resolve_project_file_locked(
      const OutputFileField& field) = 0;
  // The one diagnostic of a field that could not be resolved, at
  // `spec_path`: by default the resolver failure's own conversion
  // (`target_failure_diagnostics`); a source that knows more of why the
  // target failed says so.
  virtual std::vector<Diagnostic> target_failure(const FileResolveError& failure,
                                                 std::string_view spec_path,
                                                 const OutputFileField& field);
};

// Which targets the composed outcome holds artifacts for.
struct PlannedTargetFlags {
  bool report = false;
  bool path = false;
};

using TargetDiagnostics = std::vector<Diagnostic>;

// One target: the resolved target, or exactly one diagnostic (the engine
// refusal of step "output" with code "resource_path" when the field is not
// written; the resolver's refusal converted at "output.<key>" otherwise).
std::expected<ResolvedOutputTarget, TargetDiagnostics> resolve_output_target(
    OutputTargetSource& source, std::string_view key);

// The flagged targets in the order "report", "path". The first failure stops
// the walk: its diagnostics replace the value of `target_failure` and are
// the answer, and no later target is resolved.
std::expected<std::vector<ResolvedOutputTarget>, TargetDiagnostics> resolve_planned_targets(
    OutputTargetSource& source, PlannedTargetFlags flags,
    std::optional<TargetDiagnostics>& target_failure);

}  // namespace quelt
