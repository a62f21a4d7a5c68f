// The holder of a run's inputs, told as the run stops reading them so that
// it may let their memory go, and asked for an input column that a read may
// own instead of copying.
#pragma once

#include <cstdint>

namespace quelt {

class RowSource;
class TableColumn;

class InputHolderPort {
 public:
  // Once the rows are derived and checked, before the output order: the
  // inputs are not read again, so the holder may let them go.
  virtual void release_inputs() = 0;
  // As the row phase of an unpartitioned run goes: with 0 once the
  // templates' rows are built, and with k once k column stages have run.
  // The holder may let go of the columns no later stage reads.
  virtual void release_read_columns(std::uint64_t stages) = 0;
  // Asked by a read of field `field` of a source over the source's rows in
  // order: true when the holder gave that column's storage to `column`, the
  // stage running being its one reader and the holder its only holder; the
  // column is then found again only by decoding anew.
  virtual bool take_read_column(const RowSource* source, std::uint64_t field,
                                TableColumn& column) = 0;

 protected:
  ~InputHolderPort() = default;
};

}  // namespace quelt
