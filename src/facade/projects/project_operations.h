// The operations that read a project without running data: the path of one
// named specification, the names in run order and the check of every
// listed specification with the project's own checks. Also what every
// project operation shares: its request, opening the project, the section
// argument and the operation's label.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/issue_location/issue_location_fwd.h"
#include "application/project_scope/project_scope.h"
#include "facade/runs/checks.h"
#include "facade/texts/failures.h"
#include "facade/host/host_context.h"

namespace quelt {

class PlansHolder;
struct ProjectSource;

struct ProjectRequest {
  std::shared_ptr<const CallHostContext> host;
  // As the caller gave it.
  std::string project_path;
  // Runs and submissions only, before it is checked.
  std::optional<std::string> section;
  // Runs only.
  std::shared_ptr<PlansHolder> plans;
  // Absent: a fresh token that is never cancelled.
  std::optional<CancelToken> cancel;
};

// A project that opened: its specifications prepared into scope records,
// its declared sections (sdtm, adam, send order), the index that locates
// the project's own diagnostics, and the prepared project with the
// resources it was read through, for the operations that go on reading it.
struct OpenedProject {
  ScopeProject scope;
  std::vector<ProjectSection> sections;
  // The declared sections that name a Define document (and so declare a
  // submission), in the same order.
  std::vector<ProjectSection> submitted_sections;
  std::shared_ptr<const IssueLocationIndex> index;
  std::shared_ptr<ProjectSource> source;
};

// Why a project did not open, with the index that locates it.
struct ProjectOpenFailure {
  std::vector<Diagnostic> diagnostics;
  std::shared_ptr<const IssueLocationIndex> index;
};

std::expected<OpenedProject, ProjectOpenFailure> open_project(const CallHostContext& host,
                                                              const std::string& project_path);

// kEverySection for none; a text that is not exactly one of the declared
// sections' four-byte names is refused with ProjectUnknownSection.
std::expected<SectionFilter, Failure> select_project_section(
    const std::optional<std::string>& text, const std::vector<ProjectSection>& declared);

// "p.yaml", or "p.yaml, section adam" with a section text.
std::string project_operation_label(const ProjectRequest& request);

// The specification path the project lists under `name`.
std::expected<std::string, Failure> project_specification_path(const ProjectRequest& request,
                                                                const std::string& name);
// The listed specifications' names in run order; unnamed ones left out.
std::expected<std::vector<std::string>, Failure> project_specification_names(
    const ProjectRequest& request);
// A check of every listed specification, with the project-level findings
// as extra diagnostics; a project that does not open is a memberless check.
std::expected<Check, Failure> check_project(const ProjectRequest& request);

// What the member of a listed specification is called in its run or check,
// and the entry its diagnostics are placed under.
const std::string& listed_member_display(const ScopeSpecification& specification);
const std::string& listed_member_source_entry(const ScopeSpecification& specification);

}  // namespace quelt
