/*
 * Resolves the output paths an entry declares and compares them, first with each other and then
 * with the output paths of its inputs' producers; each equal pair becomes one finding.
 * resolve_target turns one declared text into a path, and resolved_targets collects these for one
 * specification. The check uses that helper for the entry and for its producers alike, so both
 * sides are compared in resolved form.
 */
#include "application/file_entry/preparation/output_ownership.h"

#include <optional>
#include <set>
#include <utility>

#include "adapters/document_reading/specification_loading.h"
#include "adapters/project_source/resource_reader.h"
#include "application/file_entry/preparation/entry_records.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"

namespace quelt {
namespace {

constexpr std::string_view kOutputPathField = "output.path";
constexpr std::string_view kOutputReportField = "output.report";

struct ResolvedTarget {
  std::string_view field;
  std::string path;
};

// Composition re-expresses the paths a parent layer declares relative to
// the specification's own file, so they resolve beside it.
std::optional<std::string> resolve_target(const ResourceReader& reader, std::string_view name,
                                          const LocatedText& declared) {
  // Empty text counts as no target and never reaches the resolver.
  if (declared.text.empty()) return std::nullopt;
  auto resolved = resolve_relative_resource(reader, name, declared.text);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

// `output.path`, then `output.report` when one is declared, each that
// resolves.
std::vector<ResolvedTarget> resolved_targets(const ResourceReader& reader,
                                             const LoadedSpecification& specification,
                                             std::string_view name) {
  const OutputDeclaration& output = specification.specification.output;
  std::vector<ResolvedTarget> targets;
  if (auto path = resolve_target(reader, name, output.path)) {
    targets.push_back({kOutputPathField, std::move(*path)});
  }
  if (output.report) {
    if (auto report = resolve_target(reader, name, *output.report)) {
      targets.push_back({kOutputReportField, std::move(*report)});
    }
  }
  return targets;
}

}  // namespace

std::vector<PreflightFinding> check_output_target_collisions(
    const LoadedSpecification& entry, std::string_view entry_name, const ResourceReader& reader,
    std::span<const InputProducer> producers) {
  std::vector<PreflightFinding> findings;
  const std::vector<ResolvedTarget> targets = resolved_targets(reader, entry, entry_name);
  // Two targets mean that both resolved, so index 0 is the dataset and index 1 the report.
  if (targets.size() == 2 && targets[0].path == targets[1].path) {
    findings.push_back(preflight_finding::OutputTarget{
        output_target_problem::ReportIsOutput{targets[1].path}});
  }
  std::set<std::string_view> seen;
  for (const InputProducer& producer : producers) {
    // The name is recorded before the null check, so the first record of an input decides: a
    // repeat is skipped even when the first had no producer.
    if (!seen.insert(producer.input_name).second || producer.producer == nullptr) continue;
    // The producer's own paths resolve beside its own layers.
    for (const ResolvedTarget& written :
         resolved_targets(reader, *producer.producer, producer.resolved_path)) {
      // Fields may cross: an entry's report at the path of a producer's dataset gives a Collision
      // of output.report with output.path.
      for (const ResolvedTarget& target : targets) {
        if (target.path != written.path) continue;
        findings.push_back(preflight_finding::OutputTarget{output_target_problem::Collision{
            written.path, std::string(target.field), std::string(written.field)}});
      }
    }
  }
  return findings;
}

}  // namespace quelt
