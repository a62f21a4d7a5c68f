/*
 * Builds the index of a project in a fixed order: the project file, its member files, the listed
 * specifications, then the other documents read. The order matters because a binding needs the
 * positions in `index.sources` of both the naming file and the named one. Bindings let a path that
 * starts in the project file go on inside the file an entry names. If the project file cannot be
 * indexed, the rest is still added and only the bindings are left out.
 */
#include "application/issue_location/project_location.h"

#include <utility>
#include <vector>

#include "adapters/project_source/project_source.h"
#include "core/project_preparation/prepared_project.h"

namespace quelt {

std::optional<std::size_t> add_location_source_document(IssueLocationIndex& index,
                                                        const ResourceReader& reader,
                                                        std::string_view name) {
  for (const ListedResource& resource : reader.resources.list(ResourceClass::Document)) {
    if (resource.name != name || resource.content == nullptr) continue;
    const std::size_t before = index.sources.size();
    const std::pair<std::string, std::string_view> document{resource.name, *resource.content};
    index_source_documents(index, std::span(&document, 1));
    // One document adds at most one source, so a list that has grown holds it at the old size. If
    // nothing was added the search ends, and a later resource of the same name is not tried.
    if (index.sources.size() > before) return before;
    break;
  }
  intern_location_source_name(index, name);
  return std::nullopt;
}

std::optional<std::size_t> render_project_entry_location(IssueLocationIndex& index,
                                                         const ProjectSource& source) {
  const ProjectSourceBody& body = source.body;
  if (!body.project || !body.project_path) return std::nullopt;
  const std::optional<std::size_t> project =
      add_location_source_document(index, source.resources, *body.project_path);
  for (const ProjectSourceDocument& member : body.project->sources) {
    if (member.document == nullptr) continue;
    const std::optional<std::size_t> file =
        add_location_source_document(index, source.resources, member.document->path());
    // The member has been indexed by now whether or not the project file was; only the binding
    // needs both positions.
    if (!project || !file) continue;
    const char* list = member.kind == ProjectFileKind::Function   ? "functions["
                       : member.kind == ProjectFileKind::Codelist ? "codelists["
                                                                  : nullptr;
    // Members of other kinds are indexed but not bound here.
    if (list == nullptr) continue;
    // A function member at position 2 is bound at `functions[2]`; positions count from 0, as in
    // the paths of diagnostics.
    bind_path_to_source_node(index, *project, list + std::to_string(member.position) + "]", *file);
  }
  return project;
}

void index_read_documents(IssueLocationIndex& index, const ResourceReader& reader) {
  const std::vector<ListedResource> listed = reader.resources.list(ResourceClass::Document);
  std::vector<std::pair<std::string, std::string_view>> documents;
  documents.reserve(listed.size());
  for (const ListedResource& resource : listed) {
    if (resource.content != nullptr) documents.emplace_back(resource.name, *resource.content);
  }
  index_source_documents(index, documents);
}

namespace {

IssueLocationIndex index_listed_specifications(const ProjectSource& source,
                                               std::span<const ListedSpecification> listed) {
  IssueLocationIndex index;
  // This has to precede the loop, which binds each specification to an entry of the project file
  // by that file's position.
  const std::optional<std::size_t> project = render_project_entry_location(index, source);
  for (const ListedSpecification& specification : listed) {
    if (specification.loaded == nullptr) continue;
    const std::size_t position =
        index_source_locations(index, *specification.loaded, specification.name);
    if (project) bind_path_to_source_node(index, *project, specification.entry_path, position);
  }
  // Adding these last keeps the project's own files ahead of them, and locate_issue favours the
  // earlier source when rank and depth are equal.
  index_read_documents(index, source.resources);
  return index;
}

}  // namespace

IssueLocationIndex index_project_specifications(const ProjectSource& source,
                                                std::span<const ListedSpecification> listed) {
  return index_listed_specifications(source, listed);
}

IssueLocationIndex index_define_specifications(const ProjectSource& source,
                                               std::span<const ListedSpecification> selected) {
  return index_listed_specifications(source, selected);
}

}  // namespace quelt
