// The classes of documents the engine reads, by the header's "type".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt {

enum class DocumentClass : std::uint8_t {
  Root = 0,  // a specification
  Project = 1,
  CodelistFile = 2,
  FunctionDefinition = 3,
};

// "root_class", "project_class", "codelist_file_class",
// "function_definition_class".
std::string_view document_class_name(DocumentClass document_class);
// The header's type word: "spec", "project", "codelists", "function".
std::string_view document_type_word(DocumentClass document_class);
// The class a type word names (exact, case-sensitive).
std::optional<DocumentClass> document_class_from_type_word(std::string_view word);

}  // namespace quelt
