// The two sides of a pair relation (`dataset` and `inner_join`) resolved to
// typed, positioned columns, and the references inside a pair: a side's
// name, a dot and a column name, answered as a position in the pair record
// (left columns first, then right columns) with the column's type.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/specification/finding_cause_fwd.h"
#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/intermediates/intermediate_plan.h"
#include "core/specification/plan_error.h"
#include "core/specification/value_kind_inference.h"

namespace quelt {

struct PairScope;

// One column of a side: its name, its position in its source (an input's
// field index or an intermediate's column index) and its column type code
// (5 unknown).
struct PairColumn {
  std::string name;
  std::uint64_t position = 0;
  std::uint8_t type = 5;
  friend bool operator==(const PairColumn&, const PairColumn&) = default;
};

namespace pair_side {
// A declared input; the base input is source 0, the others 1, 2, … in
// declaration order.
struct Input {
  std::uint64_t source = 0;
  std::vector<PairColumn> columns;
  friend bool operator==(const Input&, const Input&) = default;
};
// A named intermediate bound earlier, by its plan position.
struct Intermediate {
  std::uint64_t index = 0;
  std::vector<PairColumn> columns;
  friend bool operator==(const Intermediate&, const Intermediate&) = default;
};
struct Unavailable {
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
}  // namespace pair_side

using ResolvedPairSide =
    std::variant<pair_side::Input, pair_side::Intermediate, pair_side::Unavailable>;

// A side as the bound pair keeps it: an input or an intermediate, by its
// index.
enum class PairSideKind : std::uint8_t { Input = 0, Intermediate = 1 };
struct BoundPairSide {
  PairSideKind kind = PairSideKind::Input;
  std::uint64_t index = 0;
  std::string name;
  std::vector<std::uint64_t> positions;
  friend bool operator==(const BoundPairSide&, const BoundPairSide&) = default;
};

struct PairSideName {
  std::string name;
  std::string spec_path;
};

// What a side may name: the declared inputs (not the pair relations
// registered after them), the base input's position, the plans and the
// intermediates bound so far.
struct PairSideScope {
  std::span<const LookupInputSchema> inputs;
  std::uint64_t base_input = 0;
  std::span<const IntermediatePlan> plans;
  std::span<const BoundIntermediate> bound;
};

// A side naming an intermediate that is not bound yet or failed is
// unavailable with no finding of its own (the intermediate's findings
// explain it). One that declares `columns`, `filter` or derivations appends
// LookupPairSide and is unavailable. A name that is neither an input nor a
// planned intermediate is Internal: the declaration checks report it first.
std::expected<ResolvedPairSide, PlanError> resolve_pair_side(const PairSideName& side,
                                                             const PairSideScope& scope,
                                                             std::vector<FindingCause>& findings);

// Only for an Input or Intermediate side.
BoundPairSide bound_pair_side(const ResolvedPairSide& side, std::string_view name);

// The pair record's scope over two resolved sides: `left` (the
// `dataset`) is the first side, `right` (the `inner_join`) the second; a
// column of unknown type (5) has no type.
PairScope pair_record_scope(std::string_view left_name, std::span<const PairColumn> left,
                            std::string_view right_name, std::span<const PairColumn> right);

// The kinds of the names a pair derivation reads: a dotted name through the
// pair scope, a bare name among the derivations inferred so far; every kind
// for anything else.
class PairColumnKinds final : public KindResolver {
 public:
  PairColumnKinds(const PairScope& scope, std::span<const std::string> derivation_names,
                  std::span<const ValueKinds> derivation_kinds)
      : scope_(scope), names_(derivation_names), kinds_(derivation_kinds) {}
  ValueKinds reference_kinds(const KindReference& reference) override;
  ValueKinds node_kinds(AstNodeId node) override;

 private:
  const PairScope& scope_;
  std::span<const std::string> names_;
  std::span<const ValueKinds> kinds_;
};

// The kinds of the names a key expression reads: only "<left>.<column>"
// has a known type.
class LeftColumnKinds final : public KindResolver {
 public:
  LeftColumnKinds(std::string_view left_name, std::span<const PairColumn> left)
      : left_name_(left_name), left_(left) {}
  ValueKinds reference_kinds(const KindReference& reference) override;
  ValueKinds node_kinds(AstNodeId node) override;

 private:
  std::string_view left_name_;
  std::span<const PairColumn> left_;
};

}  // namespace quelt
