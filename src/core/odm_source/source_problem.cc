/*
 * Turns three enums about ODM inputs into fixed lower-case words by using each enumerator's number
 * as an index into a constant table.
 */
#include "core/odm_source/source_problem.h"

#include <array>

namespace quelt {
namespace {

// Entries stand in enumerator order: StoredType::Date is 3 and picks "date". An enumerator added
// in the middle needs its word at the same position.
constexpr std::array<std::string_view, 6> kStoredTypeWords = {"str",  "int",      "float",
                                                              "date", "datetime", "unsupported"};
constexpr std::array<std::string_view, 4> kLocationWords = {"column", "row", "intermediate",
                                                            "derive"};
constexpr std::array<std::string_view, 3> kSectionWords = {"types", "schema", "ordinal"};

}  // namespace

std::string_view stored_type_word(StoredType type) {
  // at() throws std::out_of_range for a number past the table.
  return kStoredTypeWords.at(static_cast<std::size_t>(type));
}

std::string_view odm_read_location_word(OdmReadLocation location) {
  return kLocationWords.at(static_cast<std::size_t>(location));
}

std::string_view declared_section_word(DeclaredSectionKind section) {
  return kSectionWords.at(static_cast<std::size_t>(section));
}

}  // namespace quelt
