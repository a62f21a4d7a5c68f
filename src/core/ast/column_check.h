// The checks a specification attaches to one output column: the declared
// verifications (not_missing, allowed_values, range, max_length, matches)
// and those derived from the column's submission metadata (mandatory
// values, data types, codelists, inventories, value-level entries).
//
// The alternative's position in ColumnCheckParameters is the check's
// variant number, which ties each check to the diagnostic kind its failures
// report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/value/iso_data_type.h"
#include "core/value/owned_cell.h"

namespace quelt {

namespace column_check {

// Variants 0 and 1 stand for declarations the checks refused (with a
// reason, or with a ready diagnostic); they are no column checks.
struct RefusedDeclaration {};
struct RefusedWithDiagnostic {};
// 2: the cell is present.
struct NotMissing {};
// 3: the cell of a mandatory submission variable is present.
struct Mandatory {};
// 4: a text is written in the ISO 8601 form of the declared data type.
struct DataType {
  IsoDataType type = IsoDataType::Date;
};
// 5: the cell equals one of the values, by kind and value.
struct AllowedValues {
  std::vector<OwnedCell> values;
};
// 6: the cell equals one term of a codelist.
struct Codelist {
  std::string codelist;
  std::vector<OwnedCell> terms;
};
// 7: the cell belongs to one of several codelists, each chosen by its own
// conditions.
struct Codelists {
  std::vector<std::string> codelists;
};
// 8: the cell is one of the values of the submission's inventory.
struct Inventory {
  std::vector<OwnedCell> values;
};
// 9: a text is at most `limit` characters long; the limit is a canonical
// decimal integer text of any size, possibly negative.
struct MaxLength {
  std::string limit;
};
// 10: at most one value-level entry selects each row.
struct ValueLevelMultiple {};
// 11: the value-level entry selects at least one row.
struct ValueLevelUnmatched {
  std::string entry;
};
// 12: the cell lies within the bounds.
struct Range {
  std::optional<OwnedCell> lower;
  std::optional<OwnedCell> upper;
};
// 13: a text is at most `limit` characters long.
struct MaxLengthCount {
  std::uint64_t limit = 0;
};
// 14: as 9, for the length of a value-level entry.
struct MaxLengthText {
  std::string limit;
};
// 15: a text matches the portable pattern.
struct Matches {
  std::string pattern;
};

}  // namespace column_check

// The special members are defined out of line, so that a translation unit that
// copies parameters does not instantiate them over every alternative.
struct ColumnCheckParameters
    : std::variant<column_check::RefusedDeclaration, column_check::RefusedWithDiagnostic,
                   column_check::NotMissing, column_check::Mandatory, column_check::DataType,
                   column_check::AllowedValues, column_check::Codelist, column_check::Codelists,
                   column_check::Inventory, column_check::MaxLength,
                   column_check::ValueLevelMultiple, column_check::ValueLevelUnmatched,
                   column_check::Range, column_check::MaxLengthCount, column_check::MaxLengthText,
                   column_check::Matches> {
  using variant::variant;
  using variant::operator=;
  ColumnCheckParameters();
  ColumnCheckParameters(const ColumnCheckParameters&);
  ColumnCheckParameters(ColumnCheckParameters&&) noexcept;
  ColumnCheckParameters& operator=(const ColumnCheckParameters&);
  ColumnCheckParameters& operator=(ColumnCheckParameters&&) noexcept;
  ~ColumnCheckParameters();
};

struct ColumnCheck {
  ColumnCheckParameters parameters;
  // The rendered spec path the check's outcomes are reported under.
  std::string spec_path;
  std::optional<std::string> verification_id;

  std::size_t variant() const noexcept { return parameters.index(); }
};

}  // namespace quelt

// The number of alternatives, as for the variant itself.
template <>
struct std::variant_size<quelt::ColumnCheckParameters>
    : std::variant_size<quelt::ColumnCheckParameters::variant> {};
