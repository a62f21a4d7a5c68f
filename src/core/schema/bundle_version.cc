// The working copy of a loaded bundle for one declared language version.

#include <string>
#include <vector>

#include "core/schema/bundle.h"

namespace quelt {

namespace {

// Drops the fields newer than the declared version, recording each under
// its owner.
void withhold_later_fields(const SchemaBundle& bundle, std::uint32_t declared_minor,
                           const std::string& owner, std::vector<ClassField>& fields,
                           GatedFields& gated) {
  std::erase_if(fields, [&](const ClassField& field) {
    const auto since = bundle.definition(field.definition).descriptor.since;
    if (!since || declared_minor >= *since) return false;
    gated.insert_or_assign(GatedFieldKey{owner, field.key}, *since);
    return true;
  });
}

}  // namespace

SchemaBundle schema_bundle_for_version(const SchemaBundle& loaded, std::uint32_t declared_minor) {
  // The layers, definitions and name tables are shared with the loaded
  // bundle, which never changes; the class and registry field lists are the
  // copy's own.
  SchemaBundle copy = loaded;
  for (SchemaClass& schema_class : copy.classes_) {
    withhold_later_fields(copy, declared_minor, schema_class.name, schema_class.fields,
                          copy.gated_fields_);
  }
  for (SchemaRegistry& registry : copy.registries_) {
    for (RegistryEntry& entry : registry.entries) {
      if (auto* fields = std::get_if<RegistryFields>(&entry.body)) {
        withhold_later_fields(copy, declared_minor, entry.key, fields->fields, copy.gated_fields_);
      }
    }
  }
  return copy;
}

const SchemaBundle& VersionedBundles::for_minor(std::uint32_t declared_minor) {
  auto found = working_.find(declared_minor);
  if (found == working_.end()) {
    found =
        working_.emplace(declared_minor, schema_bundle_for_version(loaded_, declared_minor)).first;
  }
  return found->second;
}

}  // namespace quelt
