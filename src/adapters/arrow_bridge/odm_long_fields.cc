/*
 * Keeps the names in their given order and copies each into its field, so the views need not
 * outlive the call.
 */
#include "adapters/arrow_bridge/odm_long_fields.h"

#include <string>

namespace quelt {

std::vector<ArrowField> odm_long_text_fields(std::span<const std::string_view> names) {
  std::vector<ArrowField> fields;
  fields.reserve(names.size());
  for (std::string_view name : names) {
    fields.push_back(ArrowField{std::string(name), ArrowDataType{"u", {}}, true});
  }
  return fields;
}

}  // namespace quelt
