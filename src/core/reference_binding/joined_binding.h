// Qualified references read through a lookup of the scope ("lab.LBORRES":
// the lookup's qualifier, ".", and a column of its donor): the donor column,
// the lookup's applicable keys and the current-row bindings they match.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/value/value_kinds.h"

namespace quelt {
struct TypingScope;
}  // namespace quelt

namespace quelt::reference_binding {

// One key of a lookup: the donor column it matches, whether it has a match
// value, and the binding that supplies the value.
struct LookupKey {
  std::string name;
  bool match = false;
  std::uint64_t binding = 0;
};

// The key outcome worked out when the lookup was bound; each failure names
// the key by its position in the lookup's key list.
namespace key_outcome {
struct NoApplicableKey {};
struct KindMismatch {
  std::uint64_t key = 0;
  ColumnTypeIndex found = kUnresolvedColumnType;
  ColumnTypeIndex declared = kUnresolvedColumnType;
};
struct MissingDonorKey {
  std::uint64_t key = 0;
};
struct UnresolvedMatchValue {
  std::uint64_t key = 0;
};
struct Applicable {
  std::vector<std::uint64_t> keys;  // positions, in key order
};
}  // namespace key_outcome
using KeyOutcome =
    std::variant<key_outcome::NoApplicableKey, key_outcome::KindMismatch,
                 key_outcome::MissingDonorKey, key_outcome::UnresolvedMatchValue,
                 key_outcome::Applicable>;

// The join a lookup reads its donor through; every reference bound through
// the lookup shares it.
struct LookupJoin {
  std::uint64_t id = 0;
};

struct DonorColumn {
  std::uint64_t id = 0;
  ColumnTypeIndex kind = kUnresolvedColumnType;
};

struct LookupEntry {
  std::vector<LookupKey> keys;
  KeyOutcome outcome = key_outcome::NoApplicableKey{};
  std::shared_ptr<const LookupJoin> join;
  std::map<std::string, DonorColumn, std::less<>> donor_columns;
  // The reason reported when no key applies.
  std::uint8_t hint = 0;
  std::optional<std::uint64_t> count;
};

// A dotted name resolved for a key context: the reference's code and the
// bindings it reads through; or the reason byte it does not resolve.
struct DottedKeyReference {
  std::uint16_t code = 0;
  std::vector<std::uint64_t> bindings;
};
using DottedKeyResolution = std::expected<DottedKeyReference, std::uint8_t>;
// The binder's resolution of a dotted name under any kind.
using DottedKeyResolver = std::function<DottedKeyResolution(std::string_view)>;

// The scope a qualified reference is bound in: its typing scope, its
// lookups by qualifier and, when the scope asks for keys under a name of
// its own, the key context with the binder's resolver of dotted names.
struct JoinedBindingScope {
  const TypingScope* typing = nullptr;
  const std::map<std::string, LookupEntry, std::less<>>* lookups = nullptr;
  std::optional<std::string> key_context;
  DottedKeyResolver resolve_dotted;
};

// A key worked out against a key context: its position and what its dotted
// name resolved to.
struct ContextKey {
  std::uint64_t key = 0;
  std::uint16_t code = 0;
};

struct JoinedReference {
  std::string text;
  // (key column id, binding), in key order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> matches;
  std::optional<std::vector<ContextKey>> context_keys;
  std::shared_ptr<const LookupJoin> join;
  std::optional<std::uint64_t> count;
  std::uint64_t column = 0;
};

namespace joined_refusal {
struct UnknownDonorColumn {};
struct KeyBound {
  std::uint16_t code = 0;
  std::string text;
};
struct NoApplicableKeys {
  std::string qualifier;
  std::uint8_t hint = 0;
};
struct DonorKeyReference {
  std::string identifier;
};
struct MatchValueReference {
  std::string key;
};
struct KeyKindMismatch {
  std::string key;
  ColumnTypeIndex found = kUnresolvedColumnType;
  ColumnTypeIndex declared = kUnresolvedColumnType;
};
struct NotVisible {
  std::uint64_t binding = 0;
};
}  // namespace joined_refusal
using JoinedRefusal =
    std::variant<joined_refusal::UnknownDonorColumn, joined_refusal::KeyBound,
                 joined_refusal::NoApplicableKeys, joined_refusal::DonorKeyReference,
                 joined_refusal::MatchValueReference, joined_refusal::KeyKindMismatch,
                 joined_refusal::NotVisible>;

namespace joined_outcome {
// No "." or no lookup of that qualifier: the caller resolves the name
// another way.
struct NotJoined {};
struct Joined {
  std::unique_ptr<JoinedReference> reference;
  ColumnTypeIndex kind = kUnresolvedColumnType;
  // The applicable keys' bindings; empty with a key context.
  std::vector<std::uint64_t> bindings;
};
struct Refused {
  JoinedRefusal reason;
};
struct Unmatched {
  std::uint8_t reason = 0;
};
}  // namespace joined_outcome
using JoinedReferenceOutcome =
    std::variant<joined_outcome::NotJoined, joined_outcome::Joined, joined_outcome::Refused,
                 joined_outcome::Unmatched>;

// Binds `text` as a read of a donor column through the lookup its qualifier
// names. The column is looked up before the keys; without a key context the
// lookup's stored key outcome decides, with one every key is worked out
// against the scope. A visible list (ignored with a key context) must hold
// every applicable key's binding.
JoinedReferenceOutcome bind_joined_reference(const JoinedBindingScope& scope, std::string_view text,
                                             std::optional<std::span<const std::uint64_t>> visible);

}  // namespace quelt::reference_binding
