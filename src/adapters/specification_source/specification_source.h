// The read-only view of a loaded specification that says which file of its
// chain writes a value: the entry, a parent or a fragment. Declared file
// paths are read from the document that writes them and are relative to it,
// unless the composed specification marks them relative to the entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/inheritance/inheritance_chain.h"
#include "core/inheritance_preparation/inherited_composition.h"

namespace quelt {

struct LoadedSpecification;

class SpecificationSource {
 public:
  // The loaded specification must outlive the source.
  explicit SpecificationSource(const LoadedSpecification& loaded);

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

 private:
  std::optional<DeclaredFileField> locate_file_field(std::string_view section,
                                                     std::optional<std::string_view> entry,
                                                     std::string_view field) const;

  const LoadedSpecification& loaded_;
};

}  // namespace quelt
