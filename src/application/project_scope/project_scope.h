// The scope of a project run: which of the project's listed specifications
// take part, in which order they run (each after the specifications whose
// outputs its inputs read through a schema link), which input is fed by
// which specification, and what is wrong with the project as a whole. It
// reads no file: every path it compares was resolved when the
// specifications were prepared.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/front_end/sections/study_sections.h"

namespace quelt {

// The section a specification is listed under (sdtm 0, adam 1, send 2).
using ProjectSection = SectionModel;
// A section's code, or kEverySection.
using SectionFilter = std::uint8_t;
inline constexpr SectionFilter kEverySection = 3;

std::string_view project_section_text(ProjectSection section);

// A declared file path: resolved, and as the document wrote it.
struct ScopeTarget {
  std::string resolved;
  std::string declared;
  friend bool operator==(const ScopeTarget&, const ScopeTarget&) = default;
};

struct ScopeInput {
  std::string name;
  std::optional<ScopeTarget> path;
  // The resolved path of the specification file that produces the input.
  std::optional<std::string> schema;
  friend bool operator==(const ScopeInput&, const ScopeInput&) = default;
};

// One specification the project lists, as preparation found it.
struct ScopeSpecification {
  std::string declared_path;
  std::string resolved_path;
  std::vector<ScopeInput> inputs;  // in document order
  std::vector<Diagnostic> diagnostics;
  std::optional<std::string> source_path;  // where the file was read from
  std::optional<std::string> name;         // the document's `domain`
  std::optional<ScopeTarget> output_path;
  std::optional<ScopeTarget> output_report;
  std::uint64_t position = 0;  // in its section's `specs`
  ProjectSection section = ProjectSection::Sdtm;
  friend bool operator==(const ScopeSpecification&, const ScopeSpecification&) = default;
};

// The source path when the file was read, else the resolved path.
const std::string& display_path(const ScopeSpecification& specification);
// "adam.specs[2]".
std::string specification_label(ProjectSection section, std::uint64_t position);
std::string specification_label(const ScopeSpecification& specification);

// The project file's path and its specifications in listing order; a
// specification's place in the list is its specification index.
struct ScopeProject {
  std::string path;
  std::vector<ScopeSpecification> specifications;
};

struct ScopeLink {
  std::string input;
  std::uint64_t producer = 0;  // the producer's specification index
  friend bool operator==(const ScopeLink&, const ScopeLink&) = default;
};

struct ScopeMember {
  std::vector<ScopeLink> links;  // in input order
  std::vector<Diagnostic> diagnostics;
  std::uint64_t specification = 0;
  friend bool operator==(const ScopeMember&, const ScopeMember&) = default;
};

struct ProjectScope {
  std::vector<ScopeMember> members;  // in run order
  std::vector<Diagnostic> diagnostics;
  friend bool operator==(const ProjectScope&, const ProjectScope&) = default;
};

// The specifications of the section `filter` names (every one for
// kEverySection) in run order, with their links and diagnostics, and the
// project's duplicate names and output collisions. Never fails.
ProjectScope resolve_project_scope(const ScopeProject& project, SectionFilter filter);

// One ProjectDuplicateName per name two or more specifications carry, in
// the bytewise order of the names; every specification takes part.
std::vector<Diagnostic> check_duplicate_specification_names(const ScopeProject& project);

// One ReportPathCollision per output slot of a selected specification that
// writes what an earlier slot of another selected specification writes.
std::vector<Diagnostic> check_scope_output_collisions(
    std::span<const ScopeSpecification> specifications, std::span<const std::uint64_t> selected);

// The inputs of specification `index` that read, without a schema, a path
// a selected specification writes as its output.
std::vector<Diagnostic> check_unlinked_producers(const ScopeProject& project, std::uint64_t index,
                                                 std::span<const std::uint64_t> selected);

// One ProjectProducerNotCompleted per link of the member, with the link's
// producer.
std::vector<std::pair<std::uint64_t, Diagnostic>> producer_not_completed_diagnostics(
    const ScopeProject& project, const ScopeMember& member);

// Adds "source" and "entry" (both `path`) to every diagnostic lacking them.
void set_diagnostic_source_entry(std::span<Diagnostic> diagnostics, std::string_view path);

Diagnostic duplicate_name_diagnostic(std::string_view name,
                                     std::span<const std::pair<std::string, std::string>> entries);
Diagnostic unlinked_producer_diagnostic(std::string_view input, std::string_view path,
                                        std::string_view producer);
Diagnostic producer_cycle_diagnostic(std::string_view input, std::span<const std::string> cycle);
Diagnostic producer_not_completed_diagnostic(std::string_view input, std::string_view producer);

}  // namespace quelt
