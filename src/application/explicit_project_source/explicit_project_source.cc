/*
 * Opens a project in a chain where each step needs the one before: open the project file, load the
 * shipped schemas, pick the sections, flatten the specifications they list, prepare these against
 * the schemas, then index the results. The first three steps can end the run, and each does so
 * with diagnostics plus an index to place them. From then on the declared specifications, their
 * prepared records and their loaded files are matched by position alone, so their order must stay
 * the same.
 */
#include "application/explicit_project_source/explicit_project_source.h"

#include <array>
#include <utility>

#include "adapters/shipped_schema/shipped_layer_sets.h"
#include "application/file_entry/issues/entry_issues.h"
#include "application/issue_location/project_location.h"
#include "application/project_environment/project_failure.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/overloaded.h"
#include "core/project_preparation/prepared_project.h"
#include "core/specification_run/define_failure.h"

namespace quelt {
namespace {

// The index stays empty unless the failure is a Project one, since the other kinds carry no
// documents in which an issue could be placed.
ExplicitProjectFailure opening_failure(const EntryPreparationFailure& failure) {
  ExplicitProjectFailure out;
  out.issues = prepare_project_source_outcome(failure);
  cap_diagnostics(out.issues);
  // A project that was read keeps the documents it read.
  if (const auto* project =
          std::get_if<std::unique_ptr<entry_preparation_failure::Project>>(&failure)) {
    index_read_documents(out.index, (*project)->resources);
  }
  return out;
}

// The first section of each model, in sdtm, adam, send order.
std::vector<const SubmissionSection*> ordered_sections(const PreparedProject& project) {
  std::vector<const SubmissionSection*> ordered;
  // The outer loop fixes the order and the break keeps one section per model: a project listing
  // adam, sdtm, adam yields sdtm, then the first adam, and send adds nothing. The pointers borrow
  // from the project, so its section list must outlive them unchanged.
  for (const ProjectSection model :
       std::array{ProjectSection::Sdtm, ProjectSection::Adam, ProjectSection::Send}) {
    for (const SubmissionSection& section : project.environment.sections.sections) {
      if (section.model != model) continue;
      ordered.push_back(&section);
      break;
    }
  }
  return ordered;
}

}  // namespace

std::vector<Diagnostic> prepare_project_source_outcome(const EntryPreparationFailure& failure) {
  return std::visit(Overloaded{
                        [](const entry_preparation_failure::ShippedSchema&) {
                          return std::vector<Diagnostic>{new_failure_diagnostic(
                              FailureStep::Prepare, FailureCode::ShippedSchema)};
                        },
                        [](const entry_preparation_failure::Path& path) {
                          // The path as the caller gave it; no declaration names it.
                          return std::vector<Diagnostic>{given_path_failure_diagnostic(
                              FailureStep::Prepare, path.path, path.error)};
                        },
                        [](const std::unique_ptr<entry_preparation_failure::Project>& project) {
                          return project_failure_diagnostics(*project);
                        },
                    },
                    failure);
}

std::expected<ExplicitProjectSource, ExplicitProjectFailure> explicit_project_source(
    std::string_view project_path, std::optional<HostLanguage> host_language,
    std::shared_ptr<ResourceProvider> host) {
  auto opened = open_explicit_project_source(project_path, host_language, std::move(host));
  if (!opened) return std::unexpected(opening_failure(opened.error()));
  auto layer_sets = load_specification_schema_set();
  if (!layer_sets) {
    // Wrapped as an entry failure so that a schema set that does not load is reported by the same
    // conversion as a project that does not open.
    return std::unexpected(
        opening_failure(entry_preparation_failure::ShippedSchema{std::move(layer_sets.error())}));
  }
  ExplicitProjectSource explicit_source{std::move(*opened), {}, {}, {}, {}};
  ProjectSource& source = explicit_source.source;
  // Both optionals are dereferenced below without another test.
  QUELT_CHECK(source.body.project.has_value() && source.body.project_path.has_value(),
              "explicit project source");
  const std::string base = *source.body.project_path;

  // Taken after the source moved into `explicit_source`, so the pointers refer to the project that
  // the preparation below reads.
  const std::vector<const SubmissionSection*> sections = ordered_sections(*source.body.project);
  if (sections.empty()) {
    ExplicitProjectFailure failure;
    failure.issues.push_back(
        new_failure_diagnostic(FailureStep::Project, FailureCode::ProjectSections));
    // At the project file's root.
    failure.issues.back().spec_paths = {""};
    failure.issues.back().with("source", json_string_value(base));
    render_project_entry_location(failure.index, source);
    index_read_documents(failure.index, source.resources);
    return std::unexpected(std::move(failure));
  }
  for (const SubmissionSection* section : sections) {
    explicit_source.sections.push_back({section->model, section->define.has_value()});
    // The position restarts in each section: two sdtm specifications and one adam give 0, 1, 0. It
    // is therefore not an index into `specifications`, which runs on across sections.
    for (std::uint64_t position = 0; position < section->specs.size(); ++position) {
      explicit_source.specifications.push_back(
          DeclaredSpecification{position, section->model, section->specs[position].text});
    }
  }
  explicit_source.prepared =
      prepare_scope_specifications(explicit_source.specifications, source, base, *layer_sets);

  std::vector<ListedSpecification> listed;
  listed.reserve(explicit_source.specifications.size());
  // One index serves the records and the loaded files. The listing only borrows each loaded file,
  // which `prepared` goes on owning.
  for (std::size_t i = 0; i < explicit_source.specifications.size(); ++i) {
    const ScopeSpecification& record = explicit_source.prepared.specifications[i];
    listed.push_back(ListedSpecification{specification_label(record), display_path(record),
                                         explicit_source.prepared.loaded[i].get()});
  }
  explicit_source.index = index_project_specifications(source, listed);
  return explicit_source;
}

}  // namespace quelt
