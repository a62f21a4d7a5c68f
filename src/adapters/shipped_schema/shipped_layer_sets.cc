/*
 * Serves each document class its schema layer set from a process-wide cache, building the set on
 * first request. A request looks for the class's cell under the lock, and on a miss gathers the
 * layer texts and decoded tables named by that class's fixed list and builds the set with the lock
 * released. It then takes the lock again to store the result or adopt one stored meanwhile. The
 * two multi-class loaders go through this same path, so they share its cells.
 */
#include "adapters/shipped_schema/shipped_layer_sets.h"

#include <array>
#include <mutex>
#include <utility>

#include "adapters/document_reading/read_document.h"
#include "adapters/shipped_schema/layer_registry.h"
#include "adapters/shipped_schema/layer_tables.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {
namespace {

constexpr std::array<std::string_view, 14> kRootLayers = {
    "schema_spec.yaml",
    "schema_derivation.yaml",
    "schema_expression_aggregate.yaml",
    "schema_expression_core.yaml",
    "schema_expression_date.yaml",
    "schema_expression_function.yaml",
    "schema_expression_mapping.yaml",
    "schema_expression_numeric.yaml",
    "schema_expression_odm.yaml",
    "schema_expression_str.yaml",
    "schema_expression_window.yaml",
    "schema_metadata.yaml",
    "schema_shared.yaml",
    "schema_verification.yaml",
};
constexpr std::array<std::string_view, 3> kProjectLayers = {
    "schema_project.yaml", "schema_shared.yaml", "schema_terminology.yaml"};
constexpr std::array<std::string_view, 3> kCodelistFileLayers = {
    "schema_codelists.yaml", "schema_shared.yaml", "schema_terminology.yaml"};
constexpr std::array<std::string_view, 2> kFunctionDefinitionLayers = {"schema_function.yaml",
                                                                       "schema_shared.yaml"};

// The loaded sets, one cell per class, each set at most once.
struct LayerSetCache {
  std::mutex mutex;
  // Indexed by the numeric value of DocumentClass, so the enumerators must stay within 0 to 3; an
  // empty cell means not loaded yet.
  std::array<SharedLayerSet, 4> cells;
};

LayerSetCache& layer_set_cache() {
  // A function-local static is constructed on the first call, and the language makes that safe
  // when several threads arrive together.
  static LayerSetCache cache;
  return cache;
}

}  // namespace

std::span<const std::string_view> shipped_layer_names(DocumentClass document_class) {
  switch (document_class) {
    case DocumentClass::Root:
      return kRootLayers;
    case DocumentClass::Project:
      return kProjectLayers;
    case DocumentClass::CodelistFile:
      return kCodelistFileLayers;
    case DocumentClass::FunctionDefinition:
      return kFunctionDefinitionLayers;
  }
  internal_error("document class in range");
}

// Appends without clearing, so entries already in the output stay ahead of the new ones.
void collect_shipped_layer_texts(std::span<const std::string_view> names,
                                 std::vector<ShippedLayerText>& out) {
  for (std::string_view name : names) {
    const auto text = find_shipped_layer_text(name);
    if (!text) internal_error("a closure names embedded modules");
    out.push_back(ShippedLayerText{name, *text});
  }
}

std::expected<SharedLayerSet, DocumentReadError> load_shipped_schema_layer(
    DocumentClass document_class) {
  LayerSetCache& cache = layer_set_cache();
  // Only the cell's address is taken here; its contents are read and written under the mutex.
  SharedLayerSet& cell = cache.cells[static_cast<std::size_t>(document_class)];
  {
    const std::lock_guard lock(cache.mutex);
    if (cell) return cell;
  }
  const auto names = shipped_layer_names(document_class);
  std::vector<ShippedLayerText> texts;
  texts.reserve(names.size());
  collect_shipped_layer_texts(names, texts);
  // Every shipped layer was decoded when the engine was built.
  std::vector<DecodedYamlDocument> decoded;
  decoded.reserve(names.size());
  // Walks the same names in the same order as the texts, so entry i of both vectors belongs to the
  // same layer.
  for (std::string_view name : names) {
    auto layer = decode_shipped_layer_table(name);
    if (!layer) internal_error("every shipped layer has its table");
    decoded.push_back(*std::move(layer));
  }
  // A failed build returns here, before the cell is touched.
  QUELT_ASSIGN_OR_RETURN(SharedLayerSet built,
                         build_decoded_layer_set(texts, std::move(decoded),
                                                 document_class_name(document_class)));
  const std::lock_guard lock(cache.mutex);
  // A set stored in the meantime wins; the one built here is released.
  if (!cell) cell = std::move(built);
  // The returned copy is made before the lock is released, so no other thread can be writing the
  // cell meanwhile.
  return cell;
}

// Stops at the first class that fails, though sets loaded before it stay cached. With an empty
// cache this decodes 14 + 3 + 3 + 2 = 22 layers, schema_shared.yaml once per class.
std::expected<ShippedLayerSets, DocumentReadError> load_shipped_schema_set() {
  ShippedLayerSets sets;
  for (std::size_t index = 0; index < sets.size(); ++index) {
    QUELT_ASSIGN_OR_RETURN(sets[index],
                           load_shipped_schema_layer(static_cast<DocumentClass>(index)));
  }
  return sets;
}

std::expected<ShippedLayerSets, DocumentReadError> load_specification_schema_set() {
  ShippedLayerSets sets;
  QUELT_ASSIGN_OR_RETURN(sets[static_cast<std::size_t>(DocumentClass::Root)],
                         load_shipped_schema_layer(DocumentClass::Root));
  return sets;
}

}  // namespace quelt
