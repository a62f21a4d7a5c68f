// The lookups every binder answers a read name with: whether a column of a
// bound source is visible, which kind a reference has, and whether a dotted
// name is one the reading context may read. None of them reports a
// diagnostic; they answer codes the binders turn into findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/finding_records.h"
#include "core/specification/intermediates/variable_reference.h"
#include "core/value/value_kinds.h"

namespace quelt::binder {

// The kind of a resolved reference: a column kind, or bool. It is the type
// code a range comparison reads.
using ReferenceKind = RangeType;

// str 0 → 0, int 1 → 1, float 2 → 2, date 3 → 4, datetime 4 → 5, anything
// else → unknown. No column kind gives bool.
constexpr ReferenceKind reference_kind_of_column(KindIndex kind) {
  switch (kind) {
    case 0: return ReferenceKind::Str;
    case 1: return ReferenceKind::Int;
    case 2: return ReferenceKind::Float;
    case 3: return ReferenceKind::Date;
    case 4: return ReferenceKind::DateTime;
    default: return ReferenceKind::Unknown;
  }
}
static_assert(reference_kind_of_column(3) == ReferenceKind::Date);
static_assert(reference_kind_of_column(kUnknownKind) == ReferenceKind::Unknown);

// The one-kind mask of a column kind; unknown is every kind (0x3f).
ValueKinds column_kind_mask(KindIndex kind);
ValueKinds reference_kind_mask(ReferenceKind kind);

// The column kind of a name in the typing scope (`lookup_identifier_type`),
// 5 when the scope does not know it or declares no type.
KindIndex typing_scope_kind(const TypingScope& scope, std::string_view name);

// The first declared source whose name equals the part of `name` before
// its first "." (only the first "." is tried), with the rest of the name.
std::optional<SourcePrefix> resolve_source_prefix(std::span<const DeclaredSource> sources,
                                                  std::string_view name);

// Whether the column at `position` of the source's column list may be read:
// override columns and the base columns a form admits are visible, appended
// columns from the extension's start on, and a projection narrows all of
// them. Never asked of a failed source.
bool source_column_is_visible(const BoundSource& source, std::size_t position);

// The first field of that name (compared byte for byte) in the source's
// column list, with whether the source lets it be read; none when the list
// has no such field (a failed source, or an input past the inputs, has no
// list).
struct SourceField {
  bool visible = false;
  std::size_t index = 0;
  friend bool operator==(const SourceField&, const SourceField&) = default;
};
std::optional<SourceField> lookup_source_field(const BoundSource& source,
                                               std::span<const InputEntry> inputs,
                                               std::string_view name);

// The kind of a possibly source-qualified name: a declared source's column
// (the first of that name decides; hidden or missing is unknown), else the
// typing scope's kind of the whole name.
ReferenceKind resolve_reference_kind(const DerivationBindingContext& context,
                                     std::string_view name);
// The same answer as a column kind (5 for unknown), for the binders that
// keep column kinds.
KindIndex resolve_reference_column_kind(const DerivationBindingContext& context,
                                        std::string_view name);
// `resolve_reference_kind` as a mask: the name typing handed to the type
// checker for aggregates and row declarations.
ValueKinds reference_kinds(const DerivationBindingContext& context, std::string_view name);

// What a reader says about its context when it resolves a dotted name.
struct DottedReferenceOptions {
  GroupKeys group_keys;
  std::vector<std::string> drivers;
  // Every driver must be the reference's qualifier.
  bool single_driver = false;
  bool any_qualifier = false;
  std::uint8_t check_mode = 0;
};

// None for a name without "." (not qualified); otherwise the reasons the
// reader may not read it, in the order found (empty: it may).
std::optional<std::vector<ReferenceFinding>> resolve_dotted_reference(
    const TypingScope& scope, std::string_view name, KindIndex expected,
    const DottedReferenceOptions& options);

// RowGroup or ColumnGroup when the group keys do not list the dotted name.
std::optional<ReferenceFinding> group_key_finding(std::string_view name,
                                                  const DottedReferenceOptions& options);

}  // namespace quelt::binder
