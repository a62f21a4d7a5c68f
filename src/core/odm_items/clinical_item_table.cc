/*
 * Supplies the column layout of the clinical-item table and judges single ODM attribute values.
 * The attribute checks share no state and can run in any order. FileType and TransactionType give
 * an error or nothing, and tell a recognised but transactional value (NotSnapshot) from an unknown
 * one (AttributeInvalid). IsNull gives a bool or an error, and the version test a plain yes or no.
 */
#include "core/odm_items/clinical_item_table.h"

#include <array>
#include <string>

#include "core/column_table/column_table_build.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// A name's place in this array is its column position in the table.
constexpr std::array<std::string_view, kClinicalItemColumnCount> kClinicalItemColumnNames = {
    "ODMVersion",
    "FileOID",
    "StudyOID",
    "MetaDataVersionOID",
    "SubjectKey",
    "StudySubjectID",
    "SubjectStatus",
    "StudyEventOID",
    "StudyEventRepeatKey",
    "EventName",
    "StartDate",
    "EventStatus",
    "EventWorkflowStatus",
    "FormOID",
    "FormRepeatKey",
    "FormName",
    "FormLayoutOID",
    "FormStatus",
    "FormWorkflowStatus",
    "OpenQueries",
    "ItemGroupOID",
    "ItemGroupRepeatKey",
    "ItemGroupName",
    "TransactionType",
    "ItemOID",
    "ItemName",
    "Value",
    "ValuePresent",
    "IsNull",
    "SourceOrdinal"};

// Zero-based index of "SourceOrdinal" in the array above. Inserting, removing or moving a name
// before it means changing this too, or the Int kind lands on another column.
constexpr std::size_t kSourceOrdinalPosition = 29;

// Only A-Z are shifted, so the result doesn't depend on the locale and bytes outside ASCII must
// match exactly.
bool equal_folding_ascii_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t index = 0; index < a.size(); ++index) {
    char x = a[index];
    char y = b[index];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

OdmReadError odm_attribute_invalid(std::string_view element, std::string_view attribute,
                                   std::string_view value) {
  return odm_read_error::AttributeInvalid{std::string(element), std::string(attribute),
                                          std::string(value)};
}

OdmReadError odm_transactional(std::string_view element, std::string_view attribute,
                               std::string_view value) {
  return odm_read_error::NotSnapshot{std::string(element), std::string(attribute),
                                     std::string(value)};
}

}  // namespace

std::vector<ColumnField> fixed_clinical_item_columns() {
  std::vector<ColumnField> columns;
  columns.reserve(kClinicalItemColumnCount);
  for (std::size_t position = 0; position < kClinicalItemColumnNames.size(); ++position) {
    columns.push_back(
        ColumnField{std::string(kClinicalItemColumnNames[position]),
                    position == kSourceOrdinalPosition ? ColumnKind::Int : ColumnKind::Str});
  }
  QUELT_CHECK(!check_unique_column_names(columns).has_value(),
              "fixed clinical-item columns are unique and named");
  return columns;
}

bool odm_version_in_family(std::string_view version, std::string_view family) {
  if (version == family) return true;
  // The length test comes first: it guarantees a character after the family and at least one after
  // the dot, which keeps the index below in range. For family "1.3", "1.3." fails on length and
  // "1.30.1" fails because a 0 stands where the dot must be.
  if (version.size() <= family.size() + 1 || version.substr(0, family.size()) != family ||
      version[family.size()] != '.') {
    return false;
  }
  std::string_view rest = version.substr(family.size() + 1);
  // Digits seen since the last dot. A dot arriving while this is zero means an empty group, as in
  // "1.3.2..1".
  std::size_t group_length = 0;
  for (const char c : rest) {
    if (c == '.') {
      if (group_length == 0) return false;
      group_length = 0;
    } else if (c >= '0' && c <= '9') {
      ++group_length;
    } else {
      return false;
    }
  }
  // A trailing dot leaves the last group empty, so "1.3.2." is refused here.
  return group_length != 0;
}

std::optional<OdmReadError> check_file_type_attribute(std::optional<std::string_view> value) {
  if (!value || *value == "Snapshot") return std::nullopt;
  if (*value == "Transactional") return odm_transactional("ODM", "FileType", *value);
  return odm_attribute_invalid("ODM", "FileType", *value);
}

std::optional<OdmReadError> check_transaction_type_attribute(
    std::string_view element, std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  // These comparisons are case-sensitive, unlike those for IsNull: "insert" is reported as
  // invalid.
  if (*value == "Insert" || *value == "Update" || *value == "Upsert" || *value == "Context") {
    return std::nullopt;
  }
  if (*value == "Remove") return odm_transactional(element, "TransactionType", *value);
  return odm_attribute_invalid(element, "TransactionType", *value);
}

// Absence and an explicit "no" both give false, so the caller can't tell them apart from the
// result. The value isn't trimmed: "TRUE" is true, but "yes" with a space around it is an error.
std::expected<bool, OdmReadError> parse_is_null_attribute(std::optional<std::string_view> value) {
  if (!value) return false;
  for (const std::string_view word : {"1", "yes", "true"}) {
    if (equal_folding_ascii_letters(*value, word)) return true;
  }
  for (const std::string_view word : {"0", "no", "false"}) {
    if (equal_folding_ascii_letters(*value, word)) return false;
  }
  return std::unexpected(odm_attribute_invalid("ItemData", "IsNull", *value));
}

}  // namespace quelt
