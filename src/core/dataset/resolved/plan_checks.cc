// The checks of the output region: intermediate uniqueness, the column
// verifications, each output key column, the whole key and the dataset
// verifications, in that order.
#include <algorithm>
#include <span>
#include <vector>

#include "core/ast/specification_kinds.h"
#include "core/dataset/check_kind.h"
#include "core/dataset/resolved/plan_build_internal.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt::resolved {

namespace {

// Everything a check entry needs apart from its reads and predicate nodes, which are passed beside
// it. The position is held at 64 bits so that callers can hand over a plain loop index;
// push_plan_check narrows it.
struct CheckRequest {
  CheckDeclaration declaration;
  CheckOrigin origin = CheckOrigin::OutputKeys;
  std::uint32_t origin_id = 0;
  std::string name;
  std::uint64_t position = 0;
  CheckSeverity severity = CheckSeverity::Error;
  PlanCheckKind kind = PlanCheckKind::KeyColumn;
};

// Appends one check whose reads live in the plan's shared read table; the entry keeps just a
// half-open range into it. With 10 reads in the table and 2 handed in, the range is {10, 12}; with
// none handed in it is {10, 10}, which is empty. The place in plan.checks is the check's id, so
// the order of calls matters.
ResolutionStatus push_plan_check(PlanBuilder& builder, CheckRequest request,
                                 std::span<const PlanRead> reads,
                                 std::vector<std::uint32_t> predicate_nodes) {
  ResolvedPlan& plan = builder.plan;
  // All three narrowings come before the first change to the plan, so a value that does not fit in
  // 32 bits returns an error and leaves neither stray reads nor a half-built check behind.
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t first, checked_u32(plan.reads.size()));
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t end, checked_u32(plan.reads.size() + reads.size()));
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t position, checked_u32(request.position));
  plan.reads.insert(plan.reads.end(), reads.begin(), reads.end());
  CheckEntry check;
  check.declaration = std::move(request.declaration);
  check.predicate_nodes = std::move(predicate_nodes);
  check.origin = request.origin;
  check.origin_id = request.origin_id;
  check.name = std::make_shared<const std::string>(std::move(request.name));
  check.reads = U32Range{first, end};
  check.position = position;
  check.severity = request.severity;
  check.kind = request.kind;
  plan.checks.push_back(std::move(check));
  return {};
}

// Turns an output position into a column id of this scope and records a read of it. Repeats are
// kept, so a position listed twice gives two reads.
ResolutionStatus append_column_read(const ReadScope& scope, std::uint64_t position,
                                    std::vector<PlanRead>& reads) {
  QUELT_ASSIGN_OR_RETURN(const ColumnId id, output_column_id(scope, position));
  reads.push_back(PlanRead{kColumnRead, id.value, 0});
  return {};
}

// Severity is looked up by name alone, so two verifications that share a name also share a
// severity. Intermediate verifications do not come through here, as their entries carry a severity
// of their own.
CheckSeverity severity_of(const ReadScope& scope, const std::string& name) {
  return scope.declaration->warning_names.contains(name) ? CheckSeverity::Warning
                                                         : CheckSeverity::Error;
}

// Lowers an optional predicate and appends its root node. A null predicate succeeds and appends
// nothing, so the place of a node in the list depends on which predicates are present.
ResolutionStatus append_predicate(PlanBuilder& builder, const ReadScope& scope,
                                  const analysed::PredicateRef& predicate,
                                  std::vector<std::uint32_t>& nodes) {
  if (predicate == nullptr) return {};
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t id,
                         lower_predicate_node(builder, scope, predicate, read_context::Plain{}));
  nodes.push_back(id);
  return {};
}

// The lists of output column positions a dataset verification reads
// besides its predicates, by its kind: a row count's group_by, the columns
// of unique and all_or_none; the other kinds read none.
std::vector<std::span<const std::uint64_t>> verification_read_lists(
    const analysed::BoundVerification& verification) {
  // The returned spans borrow the position lists of the verification, so they must not be used
  // after it is gone.
  switch (check_kind_of_verification(verification.variant)) {
    case PlanCheckKind::RowCount:
      if (verification.group_by.has_value()) return {std::span(*verification.group_by)};
      return {};
    case PlanCheckKind::Unique:
    case PlanCheckKind::AllOrNone:
      return {std::span(verification.columns)};
    default:
      return {};
  }
}

// Collects the column reads first, then lowers the predicates in a fixed order for the kind, then
// pushes the check. A failure in any of these returns before the check is added, though nodes
// lowered until then have already gone through the builder.
ResolutionStatus build_dataset_check(PlanBuilder& builder, const ReadScope& scope,
                                     const analysed::VerificationEntry& entry,
                                     std::uint64_t position) {
  // Checked before the reference is bound, because both the reads and the kind are taken from the
  // declaration.
  QUELT_CHECK(entry.verification != nullptr, "a dataset verification holds its declaration");
  const analysed::BoundVerification& verification = *entry.verification;
  std::vector<PlanRead> reads;
  std::vector<std::uint32_t> nodes;
  for (const std::span<const std::uint64_t> list : verification_read_lists(verification)) {
    for (const std::uint64_t column : list) {
      QUELT_RETURN_IF_ERROR(append_column_read(scope, column, reads));
    }
  }
  const PlanCheckKind kind = check_kind_of_verification(verification.variant);
  switch (kind) {
    case PlanCheckKind::RowCount:
      // The filter goes in before the condition. With both present the nodes are {filter,
      // condition}; with one of them null the list has a single node, and its index does not tell
      // which of the two it is.
      QUELT_RETURN_IF_ERROR(append_predicate(builder, scope, verification.filter, nodes));
      QUELT_RETURN_IF_ERROR(append_predicate(builder, scope, verification.condition, nodes));
      break;
    case PlanCheckKind::Assert:
      // The condition of an assert may be null, the required predicate may not. The required node
      // is therefore the last one in the list, whether or not a condition precedes it.
      QUELT_RETURN_IF_ERROR(append_predicate(builder, scope, verification.condition, nodes));
      QUELT_CHECK(verification.required != nullptr, "an assert holds its required predicate");
      QUELT_RETURN_IF_ERROR(append_predicate(builder, scope, verification.required, nodes));
      break;
    case PlanCheckKind::ReadOnly:
      QUELT_CHECK(verification.required != nullptr, "a read-only verification holds its predicate");
      QUELT_RETURN_IF_ERROR(append_predicate(builder, scope, verification.required, nodes));
      break;
    default:
      break;
  }
  // The origin id stays 0 because a dataset check belongs to no single column or intermediate; its
  // position in the dataset list and its name tell it apart.
  CheckRequest request{entry.verification, CheckOrigin::Dataset,           0,   entry.name,
                       position,           severity_of(scope, entry.name), kind};
  return push_plan_check(builder, std::move(request), reads, std::move(nodes));
}

}  // namespace

// Pushes the groups in sequence, and that sequence fixes the check ids. Positions start again from
// 0 in each list, so a position identifies a check only together with its origin and origin id.
// The first error ends the build and leaves the checks pushed before it in the plan.
ResolutionStatus build_plan_checks(PlanBuilder& builder, const ReadScope& scope) {
  const analysed::AnalyzedDeclaration& declaration = *scope.declaration;

  for (std::size_t position = 0; position < declaration.intermediates.size(); ++position) {
    // One operand is widened to 64 bits so that the sum cannot wrap before checked_u32 sees it.
    // With a first intermediate of 4, position 2 gives id 6.
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t id,
                           checked_u32(std::uint64_t{scope.first_intermediate} + position));
    const auto& verifications = declaration.intermediates[position].verifications;
    for (std::size_t index = 0; index < verifications.size(); ++index) {
      const analysed::IntermediateVerification& entry = verifications[index];
      const CheckSeverity severity = entry.severity == VerificationSeverity::Warning
                                         ? CheckSeverity::Warning
                                         : CheckSeverity::Error;
      CheckRequest request{entry,    CheckOrigin::Intermediate,        id, entry.name, index,
                           severity, PlanCheckKind::IntermediateUnique};
      // Neither reads nor predicate nodes are attached; the intermediate is found through the
      // origin id.
      QUELT_RETURN_IF_ERROR(push_plan_check(builder, std::move(request), {}, {}));
    }
  }

  for (const analysed::ColumnVerifications& list : declaration.column_verifications) {
    // Resolved once per list and before the entries are looked at, so a column that cannot be
    // resolved is an error even when its list is empty.
    QUELT_ASSIGN_OR_RETURN(const ColumnId column, output_column_id(scope, list.column));
    for (std::size_t index = 0; index < list.entries.size(); ++index) {
      const analysed::VerificationEntry& entry = list.entries[index];
      QUELT_CHECK(entry.verification != nullptr, "a column verification holds its declaration");
      // The verified column is the first read, followed by referenced columns not yet held. For
      // column 5 with references resolving to 7, 5 and 7 the reads are {5, 7}.
      std::vector<PlanRead> reads{PlanRead{kColumnRead, column.value, 0}};
      for (const std::uint64_t referenced : entry.verification->references) {
        QUELT_ASSIGN_OR_RETURN(const ColumnId other, output_column_id(scope, referenced));
        const PlanRead read{kColumnRead, other.value, 0};
        const bool known = std::any_of(reads.begin(), reads.end(), [&](const PlanRead& held) {
          return held.kind == read.kind && held.first == read.first;
        });
        if (!known) reads.push_back(read);
      }
      CheckRequest request{entry.verification,
                           CheckOrigin::Column,
                           column.value,
                           entry.name,
                           index,
                           severity_of(scope, entry.name),
                           check_kind_of_verification(entry.verification->variant)};
      QUELT_RETURN_IF_ERROR(push_plan_check(builder, std::move(request), reads, {}));
    }
  }

  // Gathers the reads of the single key columns as they are pushed, because the whole key check
  // after the loop reads them all together.
  std::vector<PlanRead> key_reads;
  for (std::size_t position = 0; position < declaration.keys.size(); ++position) {
    QUELT_ASSIGN_OR_RETURN(const ColumnId column,
                           output_column_id(scope, declaration.keys[position]));
    const PlanRead read{kColumnRead, column.value, 0};
    key_reads.push_back(read);
    CheckRequest request{KeyUniqueness{},
                         CheckOrigin::OutputKeys,
                         0,
                         "keys[" + std::to_string(position) + "]",
                         position,
                         CheckSeverity::Error,
                         PlanCheckKind::KeyColumn};
    // The span points at a local of this iteration, which is enough because push_plan_check copies
    // the reads into the plan before it returns.
    QUELT_RETURN_IF_ERROR(push_plan_check(builder, std::move(request), std::span(&read, 1), {}));
  }
  // Pushed even when no keys are declared; its range of reads is then empty. It shares origin and
  // position 0 with the first key column, so the kind and the name distinguish the two.
  CheckRequest whole{KeyUniqueness{},      CheckOrigin::OutputKeys, 0, "keys", 0,
                     CheckSeverity::Error, PlanCheckKind::WholeKey};
  QUELT_RETURN_IF_ERROR(push_plan_check(builder, std::move(whole), key_reads, {}));

  for (std::size_t position = 0; position < declaration.dataset_verifications.size(); ++position) {
    QUELT_RETURN_IF_ERROR(
        build_dataset_check(builder, scope, declaration.dataset_verifications[position], position));
  }
  return {};
}

}  // namespace quelt::resolved
