// The documents of a project in an issue-location index: the project file,
// its function and codelist files with each entry of the project's lists
// bound to the file it names, the specifications the project lists bound
// to the entries that list them, and the documents read besides.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "application/issue_location/issue_location_index.h"

namespace quelt {

struct ProjectSource;
struct ResourceReader;

// Adds the document the reader read under `name` as a plain document; its
// position in the index, or none when the reader holds no such document or
// its text does not decode to a mapping (the name is interned all the same).
std::optional<std::size_t> add_location_source_document(IssueLocationIndex& index,
                                                        const ResourceReader& reader,
                                                        std::string_view name);

// The project file and every member file as read, "functions[i]" and
// "codelists[i]" of the project file bound to their members; the project
// file's position, none without a project or when it is not indexed.
std::optional<std::size_t> render_project_entry_location(IssueLocationIndex& index,
                                                         const ProjectSource& source);

// Every document the reader read that the index does not hold yet, as a
// plain document.
void index_read_documents(IssueLocationIndex& index, const ResourceReader& reader);

// A specification a project lists: the entry of the project file that
// lists it ("adam.specs[2]"), the name it is indexed under, and the
// specification as loaded (none when it did not load: nothing is added).
struct ListedSpecification {
  std::string entry_path;
  std::string name;
  const LoadedSpecification* loaded = nullptr;
};

// The project's documents, then each listed specification in order, bound
// to its entry of the project file when the project file is indexed, then
// the other documents the reader read.
IssueLocationIndex index_project_specifications(const ProjectSource& source,
                                                std::span<const ListedSpecification> listed);

// The same index over the specifications a submission selects.
IssueLocationIndex index_define_specifications(const ProjectSource& source,
                                               std::span<const ListedSpecification> selected);

}  // namespace quelt
