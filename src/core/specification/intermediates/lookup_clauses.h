// The clauses of one plain intermediate checked and bound against its donor:
// the `key` entries, the `nearest` selection, the `order_by` terms and the
// `unique` verifications, and whether a verification may stand beside a
// filter or derivations that read the current input record.
//
// Every problem is appended as a finding and checking goes on; `failed` is
// set for the problems that leave the intermediate unusable (keys, nearest,
// order terms), never for verification problems. A PlanError marks a state
// the earlier passes exclude or a hard error of the key binder.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/intermediates/intermediate_plan.h"

namespace quelt {

struct TypingScope;

// The donor an intermediate reads, as its clauses see it: its name in texts
// (an input's name, or "SELF"), its field table with readability and type
// codes, and an input donor's schema.
struct LookupClauseDonor {
  std::string_view name;
  bool self = false;
  std::span<const DonorField> fields;
  const LookupInputSchema* schema = nullptr;
};

struct LookupClauseContext {
  std::string_view id;
  // The intermediate's rendered spec path.
  std::string_view spec_path;
  // The typing catalog of the current row.
  const TypingScope& catalog;
  bool lenient = false;
  const KeyBindingContext& keys;
};

// The type check, the donor-column check and the binding of every entry, in
// three passes over the declared order.
std::expected<std::vector<BoundLookupKey>, PlanError> check_lookup_keys(
    std::span<const PlannedKey> keys, const LookupClauseDonor& donor,
    const LookupClauseContext& context, std::vector<FindingCause>& findings, bool& failed);

std::expected<std::optional<BoundNearestSelection>, PlanError> check_lookup_nearest(
    const PlannedNearest& nearest, const LookupClauseDonor& donor,
    const LookupClauseContext& context, std::vector<FindingCause>& findings, bool& failed);

// A term names a field as "<donor>.<field>", or by its bare name over SELF.
std::vector<BoundOrderTerm> check_lookup_order(std::span<const PlannedOrderTerm> terms,
                                               const LookupClauseDonor& donor,
                                               const LookupClauseContext& context,
                                               std::vector<FindingCause>& findings, bool& failed);

// Unknown columns are reported and left out; the verification stays.
std::vector<BoundUniqueVerification> check_lookup_verifications(
    std::span<const PlannedVerification> verifications, const LookupClauseDonor& donor,
    const LookupClauseContext& context, std::uint64_t word, std::vector<FindingCause>& findings);

// Per verification: the correlated-filter finding, then the correlated-
// derivations finding.
void check_verification_correlation(std::span<const BoundUniqueVerification> verifications,
                                    std::string_view id, bool filter_reads_current,
                                    bool derivations_read_current,
                                    std::vector<FindingCause>& findings);

}  // namespace quelt
