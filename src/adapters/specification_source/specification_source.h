// The read-only view of a loaded specification that says which file of its
// chain writes a value: the entry, a parent or a fragment. Declared file
// paths are read from the document that writes them and are relative to it,
// unless the composed specification marks them relative to the entry.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.h"

#include "core/inheritance/inheritance_chain.h"
#include "core/inheritance_preparation/inherited_composition.h"

namespace quelt {

struct LoadedSpecification;

struct ReferenceFault;

// For each resource a specification's documents name, by its located name:
// the documents that name it and the text each writes, in first-seen order
// (the document loader's record of the references it located).
using ResourceIndex =
    std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>>;

class SpecificationSource {
 public:
  // The loaded specification must outlive the source.
  explicit SpecificationSource(const LoadedSpecification& loaded);
  SpecificationSource(const LoadedSpecification& loaded, ResourceIndex resources);

  // The chain layer whose attributed path covers `spec_path` (equal to it,
  // or a prefix followed by "." or "["), the longest winning and the later
  // of equal length; none when no attribution covers it.
  const ChainLayer* find_covering_entry(std::string_view spec_path) const;
  std::optional<std::string_view> declaring_document_name(std::string_view spec_path) const;
  // The text of the composed document's root `domain`, when it is text.
  std::optional<std::string_view> spec_domain_text() const;

  // A declared path field: the document that writes it, the document it is
  // relative to, and its text.
  struct DeclaredFileField {
    std::string_view declaring;
    std::string_view base;
    std::string_view value;
    friend bool operator==(const DeclaredFileField&, const DeclaredFileField&) = default;
  };
  // `field` is "path" or "schema"; an input written as its path alone
  // answers "path".
  std::optional<DeclaredFileField> locate_input_file_field(std::string_view input,
                                                           std::string_view field) const;
  std::optional<std::string_view> input_path_text(std::string_view input) const;
  // `field` is "path" or "report".
  std::optional<DeclaredFileField> locate_output_file_field(std::string_view field) const;

  // The diagnostic of a resource's failure at the place where `document`
  // names it (as `resource`): its "parent", an "include" entry, or a
  // dictionary path of a section that document wrote; none when it names it
  // nowhere.
  std::optional<Diagnostic> locate_inheritance_reference(std::string_view document,
                                                         std::string_view resource,
                                                         const ReferenceFault& failure) const;
  // The same for the first reference to a located resource name that can be
  // placed. A failure of the entry itself is the caller's to place.
  std::optional<Diagnostic> resolve_named_resource(std::string_view name,
                                                   const ReferenceFault& failure) const;

 private:
  std::optional<DeclaredFileField> locate_file_field(std::string_view section,
                                                     std::optional<std::string_view> entry,
                                                     std::string_view field) const;

  const LoadedSpecification& loaded_;
  ResourceIndex resources_;
};

}  // namespace quelt
