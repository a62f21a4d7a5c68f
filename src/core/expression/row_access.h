// How the evaluators reach the rows they evaluate.
//
// A row source answers two questions. Before any row is read, which field a
// name stands for (`FieldResolver`): every identifier of an expression is
// resolved once, when the expression is prepared for that source. Then, per
// row, the value of a resolved field (a `RowReader`). The columnar engine's
// frames, windows, check rows and predicate tables answer both; the
// evaluators know nothing else about them.
//
// Resolution happens once per expression and goes through an interface.
// Reading happens once per field per row, so the evaluators are templates
// over the reader's own type and call its `read_field` directly: nothing is
// dispatched at run time inside the loop over rows.
#pragma once

#include <concepts>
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

// A row reader answers the value of a resolved field in its current row;
// which row is current is the reader's own state, set by its caller.
template <typename Row>
concept RowReader = requires(const Row& row, FieldSlot slot) {
  { row.read_field(slot) } -> std::same_as<FieldRead>;
};

// The slot of `name` in a list of names sorted bytewise: its position, or
// none when the list does not hold it.
std::optional<FieldSlot> find_sorted_field(std::span<const std::string> names,
                                           std::string_view name);

}  // namespace quelt
