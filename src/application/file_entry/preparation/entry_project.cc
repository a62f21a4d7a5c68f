/*
 * Gathers a project source body's functions, codelist files and submission datasets into one
 * contract project, which stays absent when the body has no project.
 */
#include "application/file_entry/preparation/entry_project.h"

#include "adapters/project_source/project_source.h"

namespace quelt {

EntryProject::EntryProject(const ProjectSourceBody& body) {
  if (!body.project) return;
  if (body.project_functions) {
    for (const ProjectFunctionEntry& entry : *body.project_functions) {
      functions_.push_back(entry.definition);
    }
  }
  for (const CodelistSource& source : body.project->members.codelist_sources) {
    codelists_.files.push_back(&source);
  }
  // Keeps the address of codelists_, so a copy would point into the original.
  project_ = ContractProject{functions_, body.project->host_language, &codelists_, {}};
  if (body.submission_inventory) project_->dataset_names = body.submission_inventory->dataset_names;
}

}  // namespace quelt
