// Findings about an input read through the ODM item layout: raised by the
// input checks and the ODM binding before data is read, by the lowering of
// odm reads, and while the ODM long table is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/value/owned_cell.h"

namespace quelt {

// The storage type a source reports for a field.
enum class StoredType : std::uint8_t { Str, Int, Float, Date, DateTime, Unsupported };
// "str", "int", "float", "date", "datetime", "unsupported".
std::string_view stored_type_word(StoredType type);

// Where an odm read is written.
enum class OdmReadLocation : std::uint8_t { Column, Row, Intermediate, Derive };
// "column", "row", "intermediate", "derive".
std::string_view odm_read_location_word(OdmReadLocation location);

// A section an ODM input may not declare.
enum class DeclaredSectionKind : std::uint8_t { Types, Schema, Ordinal };
// "types", "schema", "ordinal".
std::string_view declared_section_word(DeclaredSectionKind section);

// When the ODM long table found an item repeated in one scope.
enum class OdmTablePhase : std::uint8_t { RowConstruction = 0, Derivation = 1 };

namespace source_problem {

struct DeclaredSection {
  std::string dataset;
  DeclaredSectionKind section{};
};
struct FieldsMissing {
  std::string dataset;
  std::vector<std::string> fields;
};
struct FieldAmbiguous {
  std::string dataset;
  std::string field;
  std::vector<std::string> stored;
};
struct FieldType {
  std::string dataset;
  std::string field;
  std::string stored_field;
  StoredType stored_type{};
};
struct ValueMissing {
  std::string dataset;
  std::string field;
  std::uint64_t record = 0;
  std::uint64_t records = 0;
};
struct InvalidContext {
  std::string spec_path;
  std::string dataset;
  OdmReadLocation location{};
};
// Several ODM records answer one item read in one scope: the read's spec
// path and text, the row template's name, the scope, the number of records
// and what differs among them. The engine's failure carries the same.
struct RecordsNotUnique {
  std::string spec_path;
  std::string item;
  std::optional<std::string> row;
  // (coordinate name, value) pairs of the scope.
  std::vector<std::pair<std::string, OwnedCell>> scope;
  std::uint64_t records = 0;
  // The columns whose values differ among the records, with those values.
  std::vector<std::pair<std::string, std::vector<OwnedCell>>> differ;
  friend bool operator==(const RecordsNotUnique&, const RecordsNotUnique&) = default;
};
struct NotUnique : RecordsNotUnique {
  OdmTablePhase phase{};
  friend bool operator==(const NotUnique&, const NotUnique&) = default;
};

}  // namespace source_problem

using SourceProblem = std::variant<source_problem::DeclaredSection, source_problem::FieldsMissing,
                                   source_problem::FieldAmbiguous, source_problem::FieldType,
                                   source_problem::ValueMissing, source_problem::InvalidContext,
                                   source_problem::NotUnique>;

}  // namespace quelt
