/*
 * Builds bound intermediates and answers what readers ask of them. Each factory sets the kind
 * together with one of the three record pointers, and the accessors rely on that: they try the
 * lookup, then the pair, and take the failed record as what remains.
 */
#include "core/specification/intermediates/bound_intermediate.h"

#include <utility>

#include "core/internal_error.h"

namespace quelt {

BoundIntermediate BoundIntermediate::lookup(BoundLookup record) {
  QUELT_CHECK(record.donor == IntermediateDonorKind::OtherInput ||
                  record.donor == IntermediateDonorKind::BaseInput ||
                  record.donor == IntermediateDonorKind::SelfRows,
              "a lookup reads an input or SELF");
  BoundIntermediate bound;
  // The donor is read before the next line moves the record away.
  bound.kind_ = record.donor;
  bound.lookup_ = std::make_shared<const BoundLookup>(std::move(record));
  return bound;
}

BoundIntermediate BoundIntermediate::pair(std::shared_ptr<const BoundPairRelation> record) {
  QUELT_CHECK(record != nullptr, "a bound pair relation has its record");
  BoundIntermediate bound;
  bound.kind_ = IntermediateDonorKind::Pair;
  bound.pair_ = std::move(record);
  return bound;
}

BoundIntermediate BoundIntermediate::failed(FailedIntermediate record) {
  BoundIntermediate bound;
  bound.kind_ = IntermediateDonorKind::Failed;
  bound.failed_ = std::make_shared<const FailedIntermediate>(std::move(record));
  return bound;
}

const std::string& BoundIntermediate::id() const noexcept {
  if (lookup_) return lookup_->id;
  if (pair_) return pair_->id;
  // Dereferenced without a test, because the default constructor is private and the factories set
  // one pointer.
  return failed_->id;
}

const std::string& BoundIntermediate::spec_path() const noexcept {
  if (lookup_) return lookup_->spec_path;
  if (pair_) return pair_->spec_path;
  return failed_->spec_path;
}

const std::vector<IntermediateField>& BoundIntermediate::fields() const noexcept {
  if (lookup_) return lookup_->fields;
  if (pair_) return pair_->exposed;
  return failed_->exposed;
}

bool input_field_present(const LookupInputSchema& schema, std::string_view field) {
  for (std::size_t index = 0; index < schema.fields.size(); ++index) {
    if (schema.fields[index].name != field) continue;
    // The first field of that name decides. One without a flag of its own counts as present: with
    // two fields and one flag, the second is present.
    return index < schema.present.size() ? schema.present[index] : true;
  }
  return schema.unlisted_present;
}

}  // namespace quelt
