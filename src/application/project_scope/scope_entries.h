// The specifications a project lists, each prepared into its scope record:
// where its file is, its name, where its inputs come from, where its output
// and report go, and what went wrong on the way. One specification's
// failure never stops the others.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/document_reading/shipped_layer_set_fwd.h"
#include "adapters/project_source/project_source.h"
#include "application/project_scope/project_scope.h"

namespace quelt {

struct LoadedSpecification;

struct DeclaredSpecification {
  std::uint64_t position = 0;  // in its section's `specs`
  ProjectSection section = ProjectSection::Sdtm;
  std::string path;  // as the project lists it
};

// The project's `sdtm`, `adam` and `send` lists, in the project file's
// order; none without a prepared project.
std::vector<DeclaredSpecification> declared_project_specifications(const ProjectSource& source);

// Parallel lists: the loaded file beside each record, when it loaded.
struct ScopeSpecifications {
  std::vector<ScopeSpecification> specifications;
  std::vector<std::shared_ptr<const LoadedSpecification>> loaded;
};

// `base` is the project file's path; every file is read through the
// source's reader.
ScopeSpecifications prepare_scope_specifications(std::span<const DeclaredSpecification> declared,
                                                 ProjectSource& source, std::string_view base,
                                                 const ShippedLayerSets& layer_sets);

// The scope project of a prepared project source: its path and every
// specification it lists, prepared.
ScopeProject prepare_scope_project(ProjectSource& source, const ShippedLayerSets& layer_sets);

// A listed path that could not be resolved or read, at the label, with
// "path" the declared path: missing, not a regular file and a symbolic link
// as their resource diagnostics, anything else as the engine refusal of
// step "prepare".
std::vector<Diagnostic> entry_failure_diagnostics(std::string_view label,
                                                  std::string_view declared_path,
                                                  const FileResolveError& failure);

}  // namespace quelt
