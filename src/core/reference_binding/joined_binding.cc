/*
 * Turns a dotted name into a read of a donor column, or into the reason why it cannot be one. The
 * qualifier picks the lookup entry, and the entry's keys come either from the outcome stored with
 * it or from a fresh check against the scope's key context. Both ways yield the same variant: a
 * list of key positions, or a finished outcome that is returned as it stands. The positions then
 * become pairs of donor column id and binding in a reference that the caller owns.
 */
#include "core/reference_binding/joined_binding.h"

#include <algorithm>
#include <type_traits>

#include "core/expression/typing_scope.h"
#include "core/internal_error.h"
#include "core/value/owned_cell.h"

namespace quelt::reference_binding {
namespace {

// The reason byte that this code itself puts in Unmatched; an error from the resolver passes
// through with its own byte.
constexpr std::uint8_t kUnmatchedKey = 4;

// The applicable keys with the values a key context gave them, or the
// outcome that ends the binding.
struct ApplicableKeys {
  std::vector<std::uint64_t> keys;
  std::optional<std::vector<ContextKey>> context_keys;
};
using KeysOrOutcome = std::variant<ApplicableKeys, JoinedReferenceOutcome>;

JoinedReferenceOutcome refused(JoinedRefusal reason) {
  return joined_outcome::Refused{std::move(reason)};
}

const LookupKey& key_at(const LookupEntry& entry, std::uint64_t position) {
  QUELT_CHECK_LT(position, entry.keys.size(), "a stored key position indexes the lookup's keys");
  return entry.keys[position];
}

std::string donor_identifier(std::string_view qualifier, std::string_view key) {
  std::string identifier(qualifier);
  identifier += '.';
  identifier += key;
  return identifier;
}

ValueKinds kind_set(ColumnTypeIndex kind) {
  return value_kinds_of_column_type(kind, UnresolvedKinds::Empty);
}

// The outcome stored when the lookup was bound.
KeysOrOutcome stored_keys(const LookupEntry& entry, std::string_view qualifier) {
  return std::visit(
      [&](const auto& outcome) -> KeysOrOutcome {
        using O = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<O, key_outcome::NoApplicableKey>) {
          return refused(joined_refusal::NoApplicableKeys{std::string(qualifier), entry.hint});
        } else if constexpr (std::is_same_v<O, key_outcome::KindMismatch>) {
          return refused(joined_refusal::KeyKindMismatch{key_at(entry, outcome.key).name,
                                                         outcome.found, outcome.declared});
        } else if constexpr (std::is_same_v<O, key_outcome::MissingDonorKey>) {
          return refused(joined_refusal::DonorKeyReference{
              donor_identifier(qualifier, key_at(entry, outcome.key).name)});
        } else if constexpr (std::is_same_v<O, key_outcome::UnresolvedMatchValue>) {
          return refused(joined_refusal::MatchValueReference{key_at(entry, outcome.key).name});
        } else {
          // Applicable is the one alternative left for this branch; a new one without a keys list
          // would not compile here. There are no resolved codes to carry without a key context.
          return ApplicableKeys{outcome.keys, std::nullopt};
        }
      },
      entry.outcome);
}

// Every key of the entry worked out again against the scope's key context;
// the first key that fails ends the binding.
KeysOrOutcome context_keys(const JoinedBindingScope& scope, const LookupEntry& entry,
                           std::string_view qualifier) {
  if (entry.keys.empty()) {
    return refused(joined_refusal::NoApplicableKeys{std::string(qualifier), entry.hint});
  }
  QUELT_CHECK(static_cast<bool>(scope.resolve_dotted), "a key context comes with its resolver");
  ApplicableKeys applicable;
  // Engaged before the loop, so that the reference holds a list, not an absent value, whenever its
  // keys were worked out against a context.
  applicable.context_keys.emplace();
  for (std::uint64_t position = 0; position < entry.keys.size(); ++position) {
    const LookupKey& key = entry.keys[position];
    const auto donor = entry.donor_columns.find(key.name);
    if (donor == entry.donor_columns.end()) {
      return refused(joined_refusal::DonorKeyReference{donor_identifier(qualifier, key.name)});
    }
    if (!key.match) return refused(joined_refusal::MatchValueReference{key.name});
    // With the key context "cur" and a key "ID" the name looked up is "cur.ID"; the qualifier of
    // the reference itself is used only in refusals.
    const std::string text = donor_identifier(*scope.key_context, key.name);
    const DottedKeyResolution resolved = scope.resolve_dotted(text);
    if (!resolved) return joined_outcome::Unmatched{resolved.error()};
    // Only a name that resolves without reading through bindings can serve as a context key.
    if (!resolved->bindings.empty()) {
      return refused(joined_refusal::KeyBound{resolved->code, text});
    }
    if (!lookup_dotted_name(*scope.typing, text)) return joined_outcome::Unmatched{kUnmatchedKey};
    const std::optional<ColumnType> found_type = lookup_identifier_type(*scope.typing, text);
    const ColumnTypeIndex found =
        found_type ? static_cast<ColumnTypeIndex>(*found_type) : kUnresolvedColumnType;
    const ColumnTypeIndex declared = donor->second.kind;
    // An unresolved kind on either side lets the key pass. When both are known, their sets of
    // value kinds are tested, not the equality of the two column types.
    const bool either_unknown = found == kUnresolvedColumnType || declared == kUnresolvedColumnType;
    if (!either_unknown && !value_kinds_compatible(kind_set(found), kind_set(declared))) {
      return refused(joined_refusal::KeyKindMismatch{key.name, found, declared});
    }
    applicable.keys.push_back(position);
    // keys and context_keys grow together, so the entries at one index are about the same key.
    applicable.context_keys->push_back(ContextKey{position, resolved->code});
  }
  return applicable;
}

}  // namespace

JoinedReferenceOutcome bind_joined_reference(const JoinedBindingScope& scope, std::string_view text,
                                             std::optional<std::span<const std::uint64_t>> visible) {
  QUELT_CHECK(scope.typing != nullptr && scope.lookups != nullptr,
              "a joined binding scope has its typing scope and lookups");
  // Only the first dot splits the name: "a.b.c" has the qualifier "a" and the column name "b.c".
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return joined_outcome::NotJoined{};
  const std::string_view qualifier = text.substr(0, dot);
  const std::string_view column_name = text.substr(dot + 1);
  const auto lookup = scope.lookups->find(qualifier);
  if (lookup == scope.lookups->end()) return joined_outcome::NotJoined{};
  const LookupEntry& entry = lookup->second;
  const auto column = entry.donor_columns.find(column_name);
  // The qualifier is now known to be a lookup's, so no later failure may be NotJoined, which would
  // send the caller on to resolve the name another way.
  if (column == entry.donor_columns.end()) return refused(joined_refusal::UnknownDonorColumn{});

  const bool with_context = scope.key_context.has_value();
  KeysOrOutcome keys =
      with_context ? context_keys(scope, entry, qualifier) : stored_keys(entry, qualifier);
  if (auto* outcome = std::get_if<JoinedReferenceOutcome>(&keys)) return std::move(*outcome);
  ApplicableKeys& applicable = std::get<ApplicableKeys>(keys);

  auto reference = std::make_unique<JoinedReference>();
  std::vector<std::uint64_t> bindings;
  for (const std::uint64_t position : applicable.keys) {
    const LookupKey& key = key_at(entry, position);
    if (!key.match) return joined_outcome::Unmatched{kUnmatchedKey};
    // A visible list that is present but empty hides every binding, so the first applicable key is
    // refused; an absent list checks nothing.
    if (visible && !with_context && std::ranges::find(*visible, key.binding) == visible->end()) {
      return refused(joined_refusal::NotVisible{key.binding});
    }
    const auto key_column = entry.donor_columns.find(key.name);
    if (key_column == entry.donor_columns.end()) return joined_outcome::Unmatched{kUnmatchedKey};
    reference->matches.emplace_back(key_column->second.id, key.binding);
    if (!with_context) bindings.push_back(key.binding);
  }
  reference->text = std::string(text);
  reference->context_keys = std::move(applicable.context_keys);
  reference->join = entry.join;
  reference->count = entry.count;
  reference->column = column->second.id;
  return joined_outcome::Joined{std::move(reference), column->second.kind, std::move(bindings)};
}

}  // namespace quelt::reference_binding
