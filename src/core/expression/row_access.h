// How the evaluators reach the rows they evaluate.
//
// A row source answers two questions. Before any row is read, which field a
// name stands for (`FieldResolver`): every identifier of an expression is
// resolved once, when the expression is prepared for that source. Then, per
// row, the value of a resolved field (`RowAccess`). The columnar engine's
// frames, windows, check rows and predicate tables implement both; the
// evaluators know nothing else about them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/diagnostic/diagnostic.h"
#include "core/value/owned_cell.h"

namespace quelt {

// A field of a row source, as the source numbers its fields.
struct FieldSlot {
  std::uint64_t position = 0;
  friend bool operator==(const FieldSlot&, const FieldSlot&) = default;
};

// The row source's own failure to read a field (a failed frame read, or the
// failure of the evaluation behind a flag, case or predicate name). The
// evaluators carry it whole and never rewrite it.
struct FieldReadFailure {
  Diagnostic diagnostic;
  friend bool operator==(const FieldReadFailure&, const FieldReadFailure&) = default;
};

// What a read answers: a value the reader hands over, a cell borrowed from
// the row (valid until the row access moves to another row), or the
// reader's failure.
using FieldRead = std::variant<OwnedCell, CellRef, FieldReadFailure>;

class FieldResolver {
 public:
  // The field a name (compared byte for byte) stands for; none when the
  // source has no field of that name.
  virtual std::optional<FieldSlot> find_field(std::string_view name) const = 0;

 protected:
  ~FieldResolver() = default;
};

class RowAccess {
 public:
  // The value of a resolved field in the current row.
  virtual FieldRead read_field(FieldSlot slot) const = 0;

 protected:
  ~RowAccess() = default;
};

// The slot of `name` in a list of names sorted bytewise: its position, or
// none when the list does not hold it.
std::optional<FieldSlot> find_sorted_field(std::span<const std::string> names,
                                           std::string_view name);

}  // namespace quelt
