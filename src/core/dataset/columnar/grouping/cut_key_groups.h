// Feeding a key-aware row cut with the rows of a table: consecutive rows
// with equal key cells form one group, which a chunk never splits. A key that
// comes back after its group closed means the rows are not grouped by key,
// and the cut gives up on alignment.
#pragma once

namespace quelt {

struct RowCut;
class RowSource;

// Feeds every row of `rows` to the cut in row order, rows counted on from
// those fed before. A row's key is its cells in the cut's key columns, equal
// when kind and value are (both zeros of a float are one value, an int never
// equals a float). A key cell that cannot be read clears the cut's
// alignment, as a repeated key does; once cleared, no further row is read.
void track_cut_key_groups(RowCut& cut, const RowSource& rows);

}  // namespace quelt
