// Where bound derivations read named intermediates, and whether their
// readers can supply the `between` values of those intermediates. A range
// value read through another intermediate cannot be supplied while that
// intermediate drives the reader's rows, a range value must come from the
// dataset the reader's rows come from, and some range values can never be
// supplied. The walk follows range values from one intermediate to the
// next, each intermediate once per derivation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/specification/finding_cause_fwd.h"
#include "core/specification/lookup_diagnostic.h"

namespace quelt {
struct ReferenceCheckContext;
}  // namespace quelt

namespace quelt::binder {
struct BoundDerivation;
struct BoundSource;
struct DeclaredSource;
struct RangeRead;
class LookupFindingIndex;
}  // namespace quelt::binder

namespace quelt::rows {

struct BoundRowTemplate;
class SpecificationNames;

// Where one reader's rows come from: a bound source that drives them
// (`marked`, with its position), and the number of the dataset they are
// read from (an input's position plus one, 0 for the base input).
struct RangeEntry {
  bool marked = false;
  std::size_t intermediate = 0;  // only when marked
  std::uint64_t value = 0;
  friend bool operator==(const RangeEntry&, const RangeEntry&) = default;
};

// The entry of a bound row template, made from its driver.
RangeEntry row_range_entry(const BoundRowTemplate& bound);

// Bound derivations and the entries of the readers they serve.
struct DerivationGroup {
  std::vector<const binder::BoundDerivation*> derivations;
  std::vector<RangeEntry> entries;
};

// The `between` value paths reported in one check of a dataset's reads: a
// path is reported at most once however many derivations reach it.
using ReportedRangePaths = std::set<std::string>;

// One check of a dataset's range reads: the bound and declared sources and
// the records behind the binder's handles it reads, the paths reported so
// far, the Lookup findings already given and the list findings go to.
struct RangeReadCheck {
  std::span<const binder::BoundSource> bound_sources;
  std::span<const binder::DeclaredSource> declared;
  const SpecificationNames* records = nullptr;
  ReportedRangePaths& reported;
  binder::LookupFindingIndex& lookup_index;
  std::vector<FindingCause>& findings;
};

// For every derivation of every group: its own range lookups (see
// check_derivation_range_reads), then every intermediate it reads and,
// through their range values, the ones those read, each range lookup
// checked once per derivation.
void check_row_intermediate_ranges(std::span<const DerivationGroup> groups,
                                   std::span<const binder::BoundSource> bound_sources,
                                   std::span<const binder::DeclaredSource> declared,
                                   const SpecificationNames* records,
                                   std::vector<FindingCause>& findings);

// The range lookups a derivation holds itself, checked like those of the
// intermediates it reads: the `between` of every read through an implicit
// join and of every source read through a named intermediate, each under
// the variable its read names (none for a bare read). The ranges are the
// records `records` keeps behind the binder's handles; without records, or
// for a handle they do not know, nothing is checked.
void check_derivation_range_reads(const binder::BoundDerivation& derivation,
                                  std::span<const RangeEntry> entries,
                                  const RangeReadCheck& check);

// The bound-source positions the derivation reads, depth first in stored
// order, repeats kept.
void collect_expression_intermediates(const binder::BoundDerivation& derivation,
                                      std::vector<std::size_t>& positions);

// Hands every intermediate the derivation reads, in walk order, to the
// intermediate-reference check. The walk meets bound-source positions, in
// which the intermediates follow the inputs' sources from
// `first_intermediate` on; the check takes the intermediate's own position,
// and a read of an input's source is no intermediate read.
void walk_expression_intermediates(const binder::BoundDerivation& derivation,
                                   ReferenceCheckContext& context,
                                   std::size_t first_intermediate);

}  // namespace quelt::rows
