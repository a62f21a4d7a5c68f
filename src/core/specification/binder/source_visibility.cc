/*
 * Answers whether a column can be read through a bound source, what kind a name has, and which
 * findings a dotted name earns. Names are cut at their first dot; the part before it picks a
 * declared source, whose position then indexes the bound sources, and lookup, visibility and kind
 * all work on one column position in that source's list. When no declared source matches, the
 * whole name goes to the typing scope. An unresolved kind travels as kUnknownKind and widens to
 * the mask of all kinds instead of failing. The dotted-reference check takes a separate path that
 * reads the typing scope and the caller's options, not the bound sources.
 */
#include "core/specification/binder/source_visibility.h"

#include <algorithm>
#include <variant>

#include "core/expression/typing_scope.h"
#include "core/specification/binder/column_overrides.h"
#include "core/value/owned_cell.h"

namespace quelt::binder {
namespace {

// Both views point into the name that was split, so that name must outlive the result.
struct DotSplit {
  std::string_view qualifier;
  std::string_view rest;
};

// "a.b.c" splits into "a" and "b.c". A leading or trailing dot still splits, leaving an empty
// qualifier or an empty rest.
std::optional<DotSplit> split_first_dot(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return DotSplit{name.substr(0, dot), name.substr(dot + 1)};
}

bool position_listed(const std::vector<std::size_t>& positions, std::size_t position) {
  return std::find(positions.begin(), positions.end(), position) != positions.end();
}

// The kind of a qualified name read through source `source_index`: the
// first column of that name decides.
KindIndex qualified_source_kind(const DerivationBindingContext& context, std::size_t source_index,
                                std::string_view column) {
  // The index comes from the declared sources, so a shorter bound list must answer unknown here
  // instead of being read past its end.
  if (source_index >= context.bound_sources.size()) return kUnknownKind;
  const BoundSource& source = context.bound_sources[source_index];
  if (source.base == SourceBase::Failed) return kUnknownKind;
  if (source.base == SourceBase::Input && source.input_index >= context.inputs.size()) {
    return kUnknownKind;
  }
  const std::optional<SourceField> field = lookup_source_field(source, context.inputs, column);
  // Callers cannot tell a hidden column from a missing one, since both come back as unknown.
  if (!field || !field->visible) return kUnknownKind;
  return source_column_kind(context.column_kinds, source, context.inputs, field->index);
}

// The casts are only meaningful for real column kinds, so the caller must rule out kUnknownKind on
// both sides first.
ReferenceFinding incompatible_input_type(KindIndex expected, KindIndex actual) {
  return reference_finding::IncompatibleInputType{static_cast<ColumnType>(expected),
                                                  static_cast<ColumnType>(actual)};
}

bool names_include(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<SourceField> lookup_source_field(const BoundSource& source,
                                               std::span<const InputEntry> inputs,
                                               std::string_view name) {
  const SourceColumnList list = source_column_names(source, inputs);
  const auto found = std::ranges::find(list.names, name);
  if (found == list.names.end()) return std::nullopt;
  // The index counts hidden columns too. It is a position in the full list, which is what the
  // visibility and kind lookups expect.
  const auto index = static_cast<std::size_t>(found - list.names.begin());
  return SourceField{source_column_is_visible(source, index), index};
}

ValueKinds column_kind_mask(KindIndex kind) {
  // Testing with >= keeps the cast below it to known kinds; kUnknownKind and any larger value
  // accept everything.
  if (kind >= kUnknownKind) return ValueKinds::all();
  return value_kinds_of(static_cast<ColumnType>(kind));
}

ValueKinds reference_kind_mask(ReferenceKind kind) {
  switch (kind) {
    case ReferenceKind::Str: return ValueKinds::from_bits(ValueKinds::kStr);
    case ReferenceKind::Int: return ValueKinds::from_bits(ValueKinds::kInt);
    case ReferenceKind::Float: return ValueKinds::from_bits(ValueKinds::kFloat);
    case ReferenceKind::Bool: return ValueKinds::from_bits(ValueKinds::kBool);
    case ReferenceKind::Date: return ValueKinds::from_bits(ValueKinds::kDate);
    case ReferenceKind::DateTime: return ValueKinds::from_bits(ValueKinds::kDateTime);
    case ReferenceKind::Unknown: break;
  }
  return ValueKinds::all();
}

KindIndex typing_scope_kind(const TypingScope& scope, std::string_view name) {
  const std::optional<ColumnType> type = lookup_identifier_type(scope, name);
  return type ? static_cast<KindIndex>(*type) : kUnknownKind;
}

std::optional<SourcePrefix> resolve_source_prefix(std::span<const DeclaredSource> sources,
                                                  std::string_view name) {
  const std::optional<DotSplit> split = split_first_dot(name);
  if (!split) return std::nullopt;
  // Sources are tried in declared order, so the first of two equal names wins. The rest is copied
  // into an owned string and is not checked against the source's columns.
  for (std::size_t source_idx = 0; source_idx < sources.size(); ++source_idx) {
    if (sources[source_idx].name == split->qualifier) {
      return SourcePrefix{source_idx, std::string(split->rest)};
    }
  }
  return std::nullopt;
}

bool source_column_is_visible(const BoundSource& source, std::size_t position) {
  // An override list decides for the positions it covers, whatever the base is. With two override
  // columns, positions 0 and 1 are visible even if a Selected base does not list them, while
  // position 2 falls back to the base rule.
  bool base_visible = source.override_columns && position < source.override_columns->size();
  if (!base_visible) {
    switch (source.base) {
      case SourceBase::Input:
      case SourceBase::Named:
        // No upper bound is tested for these two forms, so the position should come from the
        // source's own column list.
        base_visible = true;
        break;
      case SourceBase::Selected:
        base_visible = position_listed(source.readable, position);
        break;
      case SourceBase::Record:
        base_visible = position < source.columns.size();
        break;
      case SourceBase::Failed:
        break;
    }
  }
  // The extension's columns are numbered like the whole list, not from its start. With start 3 and
  // five columns, positions 3 and 4 pass and 5 is refused.
  if (!base_visible) {
    // An appended column of the extension.
    if (!source.extension || position < source.extension->start ||
        position >= source.extension->columns.size()) {
      return false;
    }
  }
  // The projection comes last so that it also narrows override and appended columns. An absent
  // projection hides nothing, while an empty one hides every column.
  return !source.projection || position_listed(*source.projection, position);
}

KindIndex resolve_reference_column_kind(const DerivationBindingContext& context,
                                        std::string_view name) {
  // A matching prefix is final: if that source lacks the column the answer is unknown, and the
  // typing scope is not asked for the dotted name.
  if (const std::optional<SourcePrefix> prefix =
          resolve_source_prefix(context.declared_sources, name)) {
    return qualified_source_kind(context, prefix->source, prefix->rest);
  }
  return typing_scope_kind(context.typing_scope(), name);
}

ReferenceKind resolve_reference_kind(const DerivationBindingContext& context,
                                     std::string_view name) {
  return reference_kind_of_column(resolve_reference_column_kind(context, name));
}

ValueKinds reference_kinds(const DerivationBindingContext& context, std::string_view name) {
  return reference_kind_mask(resolve_reference_kind(context, name));
}

std::optional<ReferenceFinding> group_key_finding(std::string_view name,
                                                  const DottedReferenceOptions& options) {
  const std::optional<DotSplit> split = split_first_dot(name);
  if (!split) return std::nullopt;
  if (const auto* grouped = std::get_if<group_keys::Grouped>(&options.group_keys)) {
    // Every entry for the qualifier must list the full dotted name. For "a.x", one entry of "a"
    // listing "a.x" does not make up for another that omits it. Entries of other sources are
    // skipped, and no entry for the qualifier means no finding.
    for (const group_keys::GroupedEntry& entry : grouped->entries) {
      if (entry.source != split->qualifier) continue;
      if (!names_include(entry.names, name)) return reference_finding::ColumnGroup{};
    }
    return std::nullopt;
  }
  const auto& flat = std::get<group_keys::Flat>(options.group_keys);
  // A missing list sets no restriction, but a list that is present and empty refuses every dotted
  // name.
  if (!flat.names || names_include(*flat.names, name)) return std::nullopt;
  return reference_finding::RowGroup{};
}

std::optional<std::vector<ReferenceFinding>> resolve_dotted_reference(
    const TypingScope& scope, std::string_view name, KindIndex expected,
    const DottedReferenceOptions& options) {
  const std::optional<DotSplit> split = split_first_dot(name);
  if (!split) return std::nullopt;
  const std::string_view qualifier = split->qualifier;
  std::vector<ReferenceFinding> findings;
  if (options.single_driver) {
    const bool other_driver =
        std::any_of(options.drivers.begin(), options.drivers.end(),
                    [&](const std::string& driver) { return driver != qualifier; });
    // The empty list needs its own test because any_of is false on it. Repeats of the qualifier
    // are accepted.
    if (options.drivers.empty() || other_driver) {
      findings.push_back(reference_finding::DriverMismatch{});
      return findings;
    }
  }
  if (!lookup_dotted_name(scope, name)) {
    findings.push_back(reference_finding::UnknownField{});
    return findings;
  }
  const bool driver = names_include(options.drivers, qualifier);
  const bool first_driver = !options.drivers.empty() && options.drivers.front() == qualifier;
  if (std::holds_alternative<group_keys::Grouped>(options.group_keys)) {
    // In modes 0 and 1 this return also skips the kind comparison at the end; in higher modes a
    // non-driver still reaches it.
    if (options.check_mode <= 1 && !driver && !options.any_qualifier) return findings;
    if (options.check_mode == 0) {
      if (std::optional<ReferenceFinding> group = group_key_finding(name, options)) {
        findings.push_back(std::move(*group));
      }
    }
  } else if (!options.any_qualifier) {
    // With drivers a and b, mode 0 tests "a.x" against the group keys, gives "b.x" a RowPhase and
    // leaves "c.x" alone. Mode 2 gives both "b.x" and "c.x" a RowPhase and skips the group keys.
    if (options.check_mode == 0 && driver) {
      if (first_driver) {
        if (std::optional<ReferenceFinding> group = group_key_finding(name, options)) {
          findings.push_back(std::move(*group));
        }
      } else {
        findings.push_back(reference_finding::RowPhase{});
      }
    } else if (options.check_mode == 2 && !first_driver) {
      findings.push_back(reference_finding::RowPhase{});
    }
  }
  const KindIndex found = typing_scope_kind(scope, name);
  // Kinds must match exactly, so an int column where float is expected is a finding. This one can
  // follow a group or phase finding, whereas the driver and unknown-field findings above end the
  // check alone.
  if (found != kUnknownKind && expected != kUnknownKind && found != expected) {
    findings.push_back(incompatible_input_type(expected, found));
  }
  return findings;
}

}  // namespace quelt::binder
