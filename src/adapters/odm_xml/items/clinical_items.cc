/*
 * Reads a whole ODM document from memory into a column table. The bytes go through the XML reader
 * and the clinical-data walk to a public table, which is then converted and compared with the
 * fixed column list.
 */
#include "adapters/odm_xml/items/clinical_items.h"

#include <utility>

#include "adapters/odm_xml/items/odm_walk.h"
#include "adapters/odm_xml/xml/odm_xml_reader.h"
#include "adapters/public_table/public_column_table.h"
#include "core/odm_items/clinical_item_table.h"

namespace quelt {
namespace {

OdmReadError internal_table_failure() {
  TableError error = table_error(table_error_code::Internal{});
  return odm_read_error::TableFailed{std::move(error.code), std::move(error.message)};
}

}  // namespace

std::expected<ColumnTable, OdmReadError> read_odm_clinical_items(std::string_view bytes) {
  // The size is tested before a reader is made, so an oversized document costs no parsing.
  if (bytes.size() > kOdmItemsDocumentBytes) {
    return std::unexpected(OdmReadError{odm_read_error::ReadLimitExceeded{
        OdmReadLimit{OdmLimitResource::XmlBytes, kOdmItemsDocumentBytes, {}}}});
  }
  auto table =
      read_odm_clinical_data(new_odm_xml_reader(bytes, kOdmItemsDocumentBytes, kOdmItemsDepth));
  if (!table) return std::unexpected(std::move(table).error());
  auto columns = column_table_from_public_table(std::move(*table));
  // The fields are looked at only when the conversion succeeded.
  if (!columns || columns->fields() != fixed_clinical_item_columns()) {
    return std::unexpected(internal_table_failure());
  }
  return std::move(*columns);
}

}  // namespace quelt
