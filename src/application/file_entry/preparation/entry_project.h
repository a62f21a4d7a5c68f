// What the contract build and the run binding read of an entry's prepared
// project: its function definitions, its codelist files as one catalogue,
// the host language and the submission inventory its capture installed. It borrows the project source, which must outlive
// it.
#pragma once

#include <optional>
#include <vector>

#include "core/codelist_source/codelist_catalogue.h"
#include "core/function_definition/function_definition.h"
#include "core/producer_contract/contract_build.h"

namespace quelt {

struct ProjectSourceBody;

class EntryProject {
 public:
  explicit EntryProject(const ProjectSourceBody& body);
  EntryProject(const EntryProject&) = delete;
  EntryProject& operator=(const EntryProject&) = delete;

  // Absent for an entry without a project.
  const ContractProject* contract_project() const {
    return project_ ? &*project_ : nullptr;
  }

 private:
  std::vector<FunctionDefinition> functions_;
  CodelistCatalogue codelists_;
  std::optional<ContractProject> project_;
};

}  // namespace quelt
