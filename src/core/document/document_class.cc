/*
 * Translates between document classes and their words through one table, indexed by the numeric
 * value of the class.
 */
#include "core/document/document_class.h"

#include <array>

namespace quelt {
namespace {

struct ClassWords {
  std::string_view name;
  std::string_view type;
};
// Rows must follow the enumerator values, since the functions cast between class and index:
// CodelistFile is 2, so its words stand in the third row.
constexpr std::array<ClassWords, 4> kClassWords = {{
    {"root_class", "spec"},
    {"project_class", "project"},
    {"codelist_file_class", "codelists"},
    {"function_definition_class", "function"},
}};

}  // namespace

std::string_view document_class_name(DocumentClass document_class) {
  return kClassWords[static_cast<std::size_t>(document_class)].name;
}

std::string_view document_type_word(DocumentClass document_class) {
  return kClassWords[static_cast<std::size_t>(document_class)].type;
}

std::optional<DocumentClass> document_class_from_type_word(std::string_view word) {
  // The comparison is exact, and a word found in no row gives nothing.
  for (std::size_t i = 0; i < kClassWords.size(); ++i) {
    if (kClassWords[i].type == word) return static_cast<DocumentClass>(i);
  }
  return std::nullopt;
}

}  // namespace quelt
