// The reads of named intermediates that a bound derivation makes: every
// node that reads a column of a bound source (a source column, an
// expression's or a condition's source reads, a row read handed over by the
// row check) is one read, recorded once per occurrence in walk order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::binder {

struct BoundDerivation;

// One read of a named intermediate: the position of the bound source read
// and, when the node keeps it, the name as written.
struct RowIntermediateRead {
  std::size_t source = 0;
  std::string reference;
  friend bool operator==(const RowIntermediateRead&, const RowIntermediateRead&) = default;
};

// The intermediate reads of one reader's derivations, in the order met.
class RowIntermediateRecorder {
 public:
  void record_row_intermediate_read(std::size_t source, std::string_view reference);

  const std::vector<RowIntermediateRead>& reads() const { return reads_; }
  // The source positions read, in the order met, repeats kept.
  std::vector<std::size_t> positions() const;

 private:
  std::vector<RowIntermediateRead> reads_;
};

// Walks the derivation depth first, children in stored order (a case's
// conditions, as its own reads, before its results), and records every
// intermediate read. A row read's handle is the position of the bound
// source it reads.
void collect_derivation_intermediate_reads(const BoundDerivation& derivation,
                                           RowIntermediateRecorder& recorder);

}  // namespace quelt::binder
