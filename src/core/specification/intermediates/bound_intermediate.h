// The bound form of one named intermediate: a lookup over a donor table with
// its keys, selection, order and verifications; a pair relation; or the
// record of an intermediate that did not bind.
//
// The records are immutable once built and held through shared pointers, so
// that the scope a derived intermediate binds in (a copy of the list with a
// few entries replaced) and the pair binder's context copy pointers, not
// records: binding 1,024 intermediates stays linear in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast_terms.h"
#include "core/ast/call_option_kinds.h"
#include "core/ast/keep_policy.h"
#include "core/ast/specification_kinds.h"
#include "core/specification/intermediates/key_operand.h"
#include "core/specification/intermediates/nearest_lookup.h"
#include "core/specification/intermediates/range_lookup.h"
#include "core/specification/intermediates/variable_reference.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct BoundExpression;
struct BoundPair;
struct BoundPairRelation;
struct DerivedIntermediatePlan;
struct DerivedRelation;
namespace binder {
struct BoundPredicate;
}  // namespace binder

// One field of an intermediate's field table: its name and column type code
// (str 0, int 1, float 2, date 3, datetime 4, 5 unknown).
struct IntermediateField {
  std::string name;
  std::uint8_t type = 5;
  friend bool operator==(const IntermediateField&, const IntermediateField&) = default;
};

// A key entry as bound: its match value and the donor field it matches, with
// the spec path its findings are reported at.
struct BoundLookupKey {
  KeyBinding binding;
  std::uint64_t field = 0;
  std::string spec_path;
};

// The checked `nearest` with the paths of the clause and of its `to` value.
struct BoundNearestSelection {
  BoundNearest nearest;
  bool datetime_source = false;
  std::string to_path;
  std::string spec_path;
};

struct BoundOrderTerm {
  std::uint64_t field = 0;
  bool descending = false;
  bool nulls_first = true;
  friend bool operator==(const BoundOrderTerm&, const BoundOrderTerm&) = default;
};

// A `unique` verification over field positions. `word` is carried unchanged
// from the plan to the run: the intermediate's plan position.
struct BoundUniqueVerification {
  std::string spec_path;
  std::vector<std::uint64_t> fields;
  std::optional<std::string> id;
  VerificationSeverity severity = VerificationSeverity::Error;
  std::uint64_t word = 0;
  friend bool operator==(const BoundUniqueVerification&, const BoundUniqueVerification&) = default;
};

// A name the filter, a key or a derivation reads from the current row's
// sources: the source ordinal (0 the unnumbered source, k + 1 declared
// source k), the field id and the name as written.
struct CurrentRowRead {
  std::uint64_t source = 0;
  std::uint64_t field = 0;
  std::string name;
  friend bool operator==(const CurrentRowRead&, const CurrentRowRead&) = default;
};

// A bound `filter` of an intermediate, with the current-row fields it reads.
// `bound` is the binder's whole predicate: its reads of the donor's fields,
// and the type findings that travel with it when they were not reported.
struct BoundLookupFilter {
  std::shared_ptr<const BoundExpression> predicate;
  std::string spec_path;
  bool reads_current = false;
  std::vector<CurrentRowRead> reads;
  std::shared_ptr<const binder::BoundPredicate> bound{};
};

struct BoundLookup {
  IntermediateDonorKind donor = IntermediateDonorKind::OtherInput;
  // OtherInput: the position among the inputs other than the base input.
  std::uint64_t other_input = 0;
  // An input donor's position among the inputs (pair relations after the
  // declared ones).
  std::uint64_t input = 0;
  // SelfRows: the declared columns it may read.
  std::vector<std::uint64_t> readable_self;
  std::string id;
  std::string spec_path;
  std::vector<IntermediateField> fields;
  std::uint64_t donor_field_count = 0;
  std::shared_ptr<const DerivedIntermediatePlan> derived;
  bool derivations_read_current = false;
  // The current-row fields the derivations read.
  std::vector<CurrentRowRead> derivation_reads;
  std::vector<BoundLookupKey> keys;
  std::optional<BoundNearestSelection> nearest;
  std::optional<BoundLookupFilter> filter;
  std::vector<BoundOrderTerm> order;
  std::optional<std::vector<std::uint64_t>> readable_columns;
  std::optional<BoundRange> range;
  std::vector<BoundUniqueVerification> verifications;
  std::optional<OwnedCell> absent;
  bool require_match = false;
  KeepPolicy keep = KeepPolicy::None;
};

// An intermediate that did not bind. A pair relation that reported keeps the
// fields it declares (their declared types, 5 when untyped) so that readers
// of the relation are still checked without a cascade of findings.
struct FailedIntermediate {
  std::string id;
  std::string spec_path;
  std::vector<IntermediateField> exposed;
};

class BoundIntermediate {
 public:
  static BoundIntermediate lookup(BoundLookup record);
  static BoundIntermediate pair(std::shared_ptr<const BoundPairRelation> record);
  static BoundIntermediate failed(FailedIntermediate record);

  // 0 a lookup over another input, 1 over the base input, 2 over SELF,
  // 3 a pair relation, 4 failed.
  IntermediateDonorKind kind() const noexcept { return kind_; }
  bool is_failed() const noexcept { return kind_ == IntermediateDonorKind::Failed; }
  const std::string& id() const noexcept;
  const std::string& spec_path() const noexcept;
  // The fields a reader sees: a lookup's field table, a pair's exposed
  // fields, a failed pair's declared fields.
  const std::vector<IntermediateField>& fields() const noexcept;

  const BoundLookup* as_lookup() const noexcept { return lookup_.get(); }
  const BoundPairRelation* as_pair() const noexcept { return pair_.get(); }
  const FailedIntermediate* as_failed() const noexcept { return failed_.get(); }

 private:
  BoundIntermediate() = default;

  IntermediateDonorKind kind_ = IntermediateDonorKind::Failed;
  std::shared_ptr<const BoundLookup> lookup_;
  std::shared_ptr<const BoundPairRelation> pair_;
  std::shared_ptr<const FailedIntermediate> failed_;
};

// The pair relation's own record: what the pair binder builds. Defined by
// the pair binder; the intermediate list only holds it.
struct BoundPairRelation {
  std::string id;
  std::string spec_path;
  std::vector<IntermediateField> exposed;
  std::vector<std::uint64_t> exposed_positions;
  std::vector<BoundUniqueVerification> verifications;
  // The sides, keys, record columns and filter.
  std::shared_ptr<const BoundPair> pair;
  // The derivations over the pair record.
  std::shared_ptr<const DerivedRelation> derivations;
};

// A declared input's table schema as lookups read it: its fields, whether
// each is present, and whether names it does not list are present.
struct LookupInputSchema {
  std::string name;
  std::vector<IntermediateField> fields;
  std::vector<bool> present;
  bool unlisted_present = true;
};

// Whether the schema declares `field` present (the flag of unlisted names
// when it does not list it).
bool input_field_present(const LookupInputSchema& schema, std::string_view field);

// A named input or pair relation with its field names, as qualified reads
// reach it.
struct QualifiedSource {
  std::string name;
  std::vector<std::string> fields;
  friend bool operator==(const QualifiedSource&, const QualifiedSource&) = default;
};

struct BoundIntermediates {
  std::vector<QualifiedSource> qualified_sources;
  std::vector<BoundIntermediate> bound;
  // Intermediates whose failure only repeats an earlier one.
  std::vector<std::string> withheld;
};

}  // namespace quelt
