// A bound description of two inputs written by hand, for the declarations
// that a specification's text does not reach through the rows analysis: DM
// (USUBJID) drives the implicit template keyed by USUBJID, and AE
// (USUBJID, AESEQ) is the further input a derivation of column X reads.
#pragma once

#include <memory>

namespace quelt {
struct BoundAggregate;
}  // namespace quelt

namespace quelt::binder {
struct BoundDerivation;
}  // namespace quelt::binder

namespace quelt::rows {
struct DatasetDescription;
}  // namespace quelt::rows

namespace quelt::testing {

// USUBJID derived from the base record, then X by `x`; the catalogued names
// are USUBJID and X.
std::shared_ptr<const rows::DatasetDescription> dm_ae_description(binder::BoundDerivation x);

// A reduction of AE at columns.X.derivation.aggregate, matched on USUBJID
// (AE's field 0 against output column 0), with no reducer yet.
std::shared_ptr<BoundAggregate> keyed_ae_aggregate();

}  // namespace quelt::testing
