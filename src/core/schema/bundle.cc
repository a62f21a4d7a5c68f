/*
 * Answers lookups on a loaded schema bundle and on its working copies. Names go through an index
 * to a position, and the position is checked before the list is read, so a corrupt index ends in
 * an internal error instead of an out-of-range access. The name indexes, definitions and layers
 * are shared between copies, while classes and withheld fields belong to each copy. A
 * mutex-guarded memo, also shared, keeps the outcomes of the default check.
 */
#include "core/schema/bundle.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "core/internal_error.h"

namespace quelt {

namespace {

// The named type a type expression's root names, if any.
const NamedType* root_named_type(const SchemaBundle& bundle, const TypeExpression& expression) {
  // Only the root node is examined, so an expression whose root is not a type name gives null,
  // even if names occur deeper inside it.
  const auto name = type_name_node_text(expression, expression.root_node());
  if (!name) return nullptr;
  const auto found = find_named_type(bundle, *name);
  return found ? found->second : nullptr;
}

}  // namespace

const SchemaDefinition& SchemaBundle::definition(std::uint32_t index) const {
  QUELT_CHECK_LT(index, shared_->definitions.size(), "a definition index is in range");
  return shared_->definitions[index];
}

const Document& SchemaBundle::layer_document(std::uint32_t layer) const {
  QUELT_CHECK_LT(layer, shared_->layers.size(), "a layer index is in range");
  return shared_->layers[layer].document;
}

// The class index is shared but the class count is this copy's own, so a working copy must keep
// every class at its loaded position even when it drops fields.
SchemaNameTables SchemaBundle::name_tables() const noexcept {
  return SchemaNameTables{shared_->named_type_index, shared_->named_types.size(),
                          shared_->class_index, classes_.size()};
}

// Keyed by the set of withheld fields: a loaded bundle uses the empty map as its key, and two
// copies withholding the same fields find the same outcome. The mutex is needed because const
// bundles write here.
struct SchemaBundle::Memo {
  std::mutex mutex;
  std::map<GatedFields, std::shared_ptr<const DefaultCheckOutcome>> default_checks;
};

std::shared_ptr<SchemaBundle::Memo> SchemaBundle::new_memo() { return std::make_shared<Memo>(); }

// The shared pointer is copied while the lock is held, so the caller's outcome stays alive even if
// another thread replaces the entry afterwards.
std::shared_ptr<const DefaultCheckOutcome> SchemaBundle::recall_default_check() const {
  std::lock_guard lock(shared_->memo->mutex);
  const auto& known = shared_->memo->default_checks;
  const auto found = known.find(gated_fields_);
  return found == known.end() ? nullptr : found->second;
}

// Recall and remember lock separately, so two threads may both miss and compute; the later store
// replaces the earlier one.
void SchemaBundle::remember_default_check(
    std::shared_ptr<const DefaultCheckOutcome> outcome) const {
  std::lock_guard lock(shared_->memo->mutex);
  shared_->memo->default_checks.insert_or_assign(gated_fields_, std::move(outcome));
}

const SchemaClass* find_schema_class(const SchemaBundle& bundle, std::string_view name) {
  const auto found = bundle.class_index().find(name);
  if (found == bundle.class_index().end()) return nullptr;
  QUELT_CHECK_LT(found->second, bundle.classes().size(), "the class index names a class");
  return &bundle.classes()[found->second];
}

const SchemaClass& bundle_root_class(const SchemaBundle& bundle) {
  QUELT_CHECK_LT(bundle.root_class(), bundle.classes().size(), "the root class is a class");
  return bundle.classes()[bundle.root_class()];
}

// The pointer refers into the bundle's shared list and is valid only while that bundle, or a copy
// sharing its data, lives.
std::optional<std::pair<std::uint32_t, const NamedType*>> find_named_type(
    const SchemaBundle& bundle, std::string_view name) {
  const auto found = bundle.named_type_index().find(name);
  if (found == bundle.named_type_index().end()) return std::nullopt;
  QUELT_CHECK_LT(found->second, bundle.named_types().size(),
                 "the named type index names a named type");
  return std::pair{found->second, &bundle.named_types()[found->second]};
}

std::optional<std::uint32_t> find_gated_field(const SchemaBundle& bundle, std::string_view owner,
                                              std::string_view field_key) {
  const GatedFields& gated = bundle.gated_fields();
  // The map is keyed by owned strings, so both views are copied for the lookup; the value found is
  // the minor version the field needs.
  const auto found = gated.find(GatedFieldKey{std::string(owner), std::string(field_key)});
  if (found != gated.end()) return found->second;
  return std::nullopt;
}

// For example, with key "now" and an empty mapping as argument, the result is true if the chosen
// alternative is a registry and another names a definition whose values include "now". A non-empty
// mapping gives false at once, because its entries say more than the keyword could.
bool keyword_long_form_alternative(const SchemaBundle& bundle, const Document& document,
                                   std::span<const TypeExpression> alternatives,
                                   const TypeExpression& chosen, std::string_view key,
                                   std::uint64_t node) {
  const NamedType* chosen_type = root_named_type(bundle, chosen);
  if (chosen_type == nullptr || chosen_type->kind != NamedTypeKind::Registry) return false;
  const DocumentNode& argument = document.node(node);
  if (argument.kind() != DocumentNodeKind::Mapping || !argument.entries().empty()) return false;
  for (const TypeExpression& alternative : alternatives) {
    const NamedType* named = root_named_type(bundle, alternative);
    // Registries and alternatives without a root name are skipped; this check must precede the
    // next line, since index is a position in definitions only for this kind.
    if (named == nullptr || named->kind != NamedTypeKind::Definition) continue;
    const auto& values = bundle.definition(named->index).descriptor.values;
    if (values && std::find(values->begin(), values->end(), key) != values->end()) return true;
  }
  return false;
}

}  // namespace quelt
