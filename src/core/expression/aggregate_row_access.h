// The row reader of aggregate evaluation: the fields an aggregate lists, read
// from its current related row.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "core/expression/row_access.h"

namespace quelt {

// The related rows of one aggregate, as the aggregate engine holds them.
class RelatedRowCells {
 public:
  // The cell at (row, field); the view stays valid while the rows live.
  virtual std::expected<CellRef, FieldReadFailure> read_related_row_cell(
      std::size_t row, std::size_t field) const = 0;

 protected:
  ~RelatedRowCells() = default;
};

// Resolves a name to its position in the aggregate's table of field names
// (sorted by bytes); a name the table lacks is a broken invariant, since the
// aggregate lists every name its expression reads. Reads copy the current
// related row's cell; with no current row every field reads as Missing.
class AggregateRowAccess final : public FieldResolver {
 public:
  AggregateRowAccess(std::span<const std::string> sorted_field_names, const RelatedRowCells& rows)
      : names_(sorted_field_names), rows_(rows) {}

  void set_current_row(std::optional<std::size_t> row) { current_ = row; }

  std::optional<FieldSlot> find_field(std::string_view name) const override;
  FieldRead read_field(FieldSlot slot) const;

 private:
  std::span<const std::string> names_;
  const RelatedRowCells& rows_;
  std::optional<std::size_t> current_;
};

// The position of `name` in a table of names sorted by bytes.
std::size_t lookup_aggregate_field(std::span<const std::string> sorted_field_names,
                                   std::string_view name);

}  // namespace quelt
