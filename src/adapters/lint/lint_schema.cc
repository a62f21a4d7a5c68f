#include "adapters/lint/lint_schema.h"

#include "adapters/document_reading/shipped_layer_set.h"
#include "adapters/shipped_schema/shipped_layer_sets.h"
#include "core/document/document.h"
#include "core/document/language.h"

namespace quelt {
namespace {

std::optional<std::string_view> root_text(const Document& document, std::string_view key) {
  const std::optional<std::uint64_t> value = find_text_key(document, document.root_node(), key);
  if (!value || document.node(*value).kind() != DocumentNodeKind::Text) return std::nullopt;
  return document.node(*value).text_value();
}

}  // namespace

std::optional<LintDocumentClass> read_document_class(const Document& document) {
  if (document.root_node().kind() != DocumentNodeKind::Mapping) return std::nullopt;
  const std::optional<std::string_view> version = root_text(document, "quelt");
  if (!version || parse_language_minor_version(*version) != 0u) return std::nullopt;
  const std::optional<std::string_view> type = root_text(document, "type");
  if (!type) return std::nullopt;
  DocumentClass document_class = DocumentClass::Root;
  if (*type == "project") {
    document_class = DocumentClass::Project;
  } else if (*type == "codelists") {
    document_class = DocumentClass::CodelistFile;
  } else if (*type == "function") {
    document_class = DocumentClass::FunctionDefinition;
  } else if (*type != "spec") {
    return std::nullopt;
  }
  // Only the class of the document is loaded: a first lint of a
  // specification builds no other class's schema.
  auto set = load_shipped_schema_layer(document_class);
  if (!set || !*set) return std::nullopt;
  return LintDocumentClass{document_class, schema_bundle_for_version((*set)->bundle, 0),
                           document_class == DocumentClass::Root};
}

}  // namespace quelt
