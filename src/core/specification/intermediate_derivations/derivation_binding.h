// The per-record derivations of a derived intermediate: each extends the
// intermediate's field table by one field, and is bound through the binder
// over the donor's readable fields, the derivations before it, the fields of
// the current input record and the records other intermediates select for
// the donor record. The binder's unknown-name findings become the
// intermediate-derivation findings; when nothing was reported the result is
// the plan the run widens donor records with.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/intermediates/intermediate_plan.h"
#include "core/specification/pairs/pair_expressions.h"
#include "core/specification/plan_error.h"

namespace quelt {

class OperationKinds;

namespace binder {
class BinderServices;
struct BoundDerivation;
}  // namespace binder

// One bound derivation at its column position, with the spec path its run
// failures are reported at.
struct DerivedColumn {
  std::shared_ptr<const binder::BoundDerivation> derivation;
  std::string spec_path;
  std::uint64_t position = 0;
};

// The intermediates as the derivations of one derived intermediate see
// them, for the `count` positions bound before it: at `read` (ascending) the
// records the derivations read, with their selections rebound over the
// donor record; every other position holds an intermediate they do not
// read, which the run never selects for them. Only the read records are
// kept, so the plans of many derived intermediates stay linear in the
// number of intermediates.
struct DerivationScopeSources {
  std::uint64_t count = 0;
  std::vector<std::uint64_t> read;
  std::vector<BoundIntermediate> records;
  // Per read record, the source position by which the bound derivations
  // name it (a source column's `source`).
  std::vector<std::uint64_t> named_as{};

  // The rebound record at `position`; null for one the derivations do not
  // read.
  const BoundIntermediate* record_at(std::uint64_t position) const;
  // The rebound record the bound derivations name as source `source`; null
  // for any other source.
  const BoundIntermediate* record_named_as(std::uint64_t source) const;
};

// What the run widens the donor records of a derived intermediate with:
// the stored donor columns, then one column per derivation, then one per
// current read. Immutable once built and shared by every plan that reads
// it, a rebound copy of the plan included.
struct DerivedIntermediateDataset {
  // The field table (the donor's fields, then the derivations) followed by
  // one column per current read, under the internal name "\0current<k>".
  std::vector<IntermediateField> columns;
  std::uint64_t field_count = 0;
  // One code per field of the field table (the donor's, then each
  // derivation's one type, 5 when it has none).
  std::vector<std::uint8_t> column_codes;
  // The donor region: the stored donor columns, "donor.<i>".
  std::vector<std::string> donor_columns;
  std::vector<DerivedColumn> derived;
  // The entries: the `unconvertible` substitutes by their derivation's spec
  // path.
  std::vector<UnconvertibleSubstitute> substitutes;
  DerivationScopeSources sources;
};

// The plan of a derived intermediate. Its current reads say where the
// current-read columns come from; they are rebased when another derived
// intermediate reads this one over its own donor record, while the dataset
// stays shared.
struct DerivedIntermediatePlan {
  // The fields of the current input record the derivations read, each
  // carried by one current-read column.
  std::vector<CurrentRowRead> current_reads;
  // The positions of the derivations that declare a type.
  std::vector<std::uint64_t> typed_columns;
  std::shared_ptr<const DerivedIntermediateDataset> dataset;
  std::uint64_t donor_field_count = 0;
};

// Assembles the plan from the parts the binding gathered: `columns` is the
// field table of `field_count` fields followed by the current-read
// columns, `codes` one code per field of the field table.
std::shared_ptr<const DerivedIntermediatePlan> finish_derived_intermediate_plan(
    std::vector<IntermediateField> columns, std::uint64_t field_count,
    std::vector<std::uint8_t> codes, std::uint64_t donor_field_count,
    std::vector<DerivedColumn> derived, std::vector<UnconvertibleSubstitute> substitutes,
    std::vector<std::uint64_t> typed_columns, std::vector<CurrentRowRead> current_reads,
    DerivationScopeSources sources);

struct IntermediateDerivationContext {
  const IntermediatePlans& plans;
  const AstTree& tree;
  const OperationKinds& operations;
  std::span<const IntermediateDeclaration> declarations;
  // The dataset's binder services; the name tables are answered from the
  // derivation's own catalog.
  binder::BinderServices& services;
  // Binds again the key expressions of the intermediates the derivations
  // read, over the donor row.
  KeyExpressionBinder& keys;
};

struct DerivationBindingRequest {
  const IntermediatePlan& plan;
  std::string_view donor_name;
  std::span<const IntermediateField> donor_fields;
  // SELF's readable declared columns; null for an input donor.
  const std::vector<std::uint64_t>* readable;
  std::span<const BoundIntermediate> bound;
  // The inputs (pair relations registered after the declared ones) with
  // their schemas, and the base input's position among them.
  std::span<const LookupInputSchema> inputs;
  std::uint64_t base_input = 0;
};

// `fields` is the donor's fields followed by the derived fields when the
// derivations were checked; `plan` is null when there are no derivations,
// something was reported, or an intermediate bound before failed.
struct DerivationBindingResult {
  std::optional<std::vector<IntermediateField>> fields;
  std::shared_ptr<const DerivedIntermediatePlan> plan;
};

std::expected<DerivationBindingResult, PlanError> bind_intermediate_derivations(
    const IntermediateDerivationContext& context, const DerivationBindingRequest& request,
    std::vector<FindingCause>& findings);

// The internal names of the derivation column list; each begins with a NUL
// byte, so no document can write it and it must never reach a C-string
// interface.
std::string current_read_column_name(std::uint64_t index);
std::string slot_column_name(std::uint64_t index);

}  // namespace quelt
