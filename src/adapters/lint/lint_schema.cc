#include "adapters/lint/lint_schema.h"

#include <array>
#include <memory>
#include <mutex>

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

// The working bundles of the classes linted so far. A class whose schema
// failed to load is asked again by the next lint.
struct LintSchemaCache {
  std::mutex mutex;
  std::array<std::unique_ptr<const LintDocumentClass>, 4> cells;
};

LintSchemaCache& lint_schema_cache() {
  static LintSchemaCache cache;
  return cache;
}

const LintDocumentClass* lint_document_class(DocumentClass document_class) {
  LintSchemaCache& cache = lint_schema_cache();
  std::unique_ptr<const LintDocumentClass>& cell =
      cache.cells[static_cast<std::size_t>(document_class)];
  {
    const std::lock_guard lock(cache.mutex);
    if (cell) return cell.get();
  }
  // Only the class of the document is loaded: a first lint of a
  // specification builds no other class's schema.
  auto set = load_shipped_schema_layer(document_class);
  if (!set || !*set) return nullptr;
  auto made = std::make_unique<const LintDocumentClass>(
      LintDocumentClass{document_class, schema_bundle_for_version((*set)->bundle, 0),
                        document_class == DocumentClass::Root});
  const std::lock_guard lock(cache.mutex);
  // A class stored in the meantime wins; the one made here is released.
  if (!cell) cell = std::move(made);
  return cell.get();
}

}  // namespace

const LintDocumentClass* read_document_class(const Document& document) {
  if (document.root_node().kind() != DocumentNodeKind::Mapping) return nullptr;
  const std::optional<std::string_view> version = root_text(document, "quelt");
  if (!version || parse_language_minor_version(*version) != 0u) return nullptr;
  const std::optional<std::string_view> type = root_text(document, "type");
  if (!type) return nullptr;
  DocumentClass document_class = DocumentClass::Root;
  if (*type == "project") {
    document_class = DocumentClass::Project;
  } else if (*type == "codelists") {
    document_class = DocumentClass::CodelistFile;
  } else if (*type == "function") {
    document_class = DocumentClass::FunctionDefinition;
  } else if (*type != "spec") {
    return nullptr;
  }
  return lint_document_class(document_class);
}

}  // namespace quelt
