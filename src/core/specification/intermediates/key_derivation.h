// The check of a key column's derivation in an intermediate: a key may be
// derived only from keys declared before it. The check reads the binder's
// bound derivation, refuses one that is too deep or uses a form a key may
// not use, and rewrites every read into a read of the earlier key it names.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "core/specification/binder/bound_derivation.h"
#include "core/value/value_kinds.h"

namespace quelt {

// One earlier key, in declaration order; a rewritten read refers to it by
// its position in the list.
namespace key_entry {
struct Named {  // a key of a source, named
  std::string name;
  std::uint64_t source = 0;
  std::uint64_t id = 0;
  friend bool operator==(const Named&, const Named&) = default;
};
struct Plain {
  std::string name;
  std::uint64_t id = 0;
  friend bool operator==(const Plain&, const Plain&) = default;
};
struct Qualified {
  std::string name;  // the qualified name
  std::uint64_t id = 0;
  friend bool operator==(const Qualified&, const Qualified&) = default;
};
struct ById {  // matched by id only
  std::uint64_t id = 0;
  friend bool operator==(const ById&, const ById&) = default;
};
}  // namespace key_entry

using KeyEntry =
    std::variant<key_entry::Named, key_entry::Plain, key_entry::Qualified, key_entry::ById>;

// Why a key derivation is refused: one code for every cause (a derivation
// nested too deep, a form a key may not use, a read of something that is no
// earlier key, an expression whose references no longer match). The caller
// wraps it into its binding error for the key column.
enum class KeyDerivationRefusal : std::uint8_t { Refused = 3 };

struct KeyedDerivation {
  // The bound derivation: every read of a key column became a
  // `binder::bound::KeyRead`, and every read of an expression records its
  // key, unless `exempt`.
  binder::BoundDerivation derivation;
  std::vector<KeyEntry> keys;
  std::vector<std::string> names;
  // Set when the derivation holds a node that another binder bound (an
  // aggregate, a flag, an ODM item, a source read or another external
  // record): its reads are not the key check's to see, and the derivation
  // is kept as bound.
  bool exempt = false;
  ValueKinds kinds;
};

// Derivations nested deeper than this (the root at depth 0) are refused.
inline constexpr std::uint64_t kKeyDerivationDepthLimit = 128;

struct KeyDerivationScan {
  bool refused = false;
  bool exempt = false;
};

// The pre-check: refuses a node deeper than the limit, an unbound node, a
// name the binder kept as text and a named value read through a filter, a
// range or options; marks the nodes other binders bound as exempting.
KeyDerivationScan scan_key_derivation(const binder::BoundDerivation& node, std::uint64_t depth);

// The position of the first key the read names: a declared column of the
// scope (by its position) a plain key of that id; a named value (by its
// entry) a named, qualified or id-only key of that id; a column of a source
// a named key of that source and id whose name, after its first ".", is the
// column part of the read's name (a read without a name matches on source
// and id; a key name without a "." never matches).
std::expected<std::uint64_t, KeyDerivationRefusal> find_key_for_read(
    const std::vector<KeyEntry>& keys, const binder::BoundRead& read);

// Rewrites every read below `node` into a key read, in place; refuses at the
// first read that names no earlier key and at any form a key may not use.
std::expected<void, KeyDerivationRefusal> rewrite_key_reads(binder::BoundDerivation& node,
                                                            const std::vector<KeyEntry>& keys);

// The whole check; the inputs are consumed, and dropped on refusal.
std::expected<KeyedDerivation, KeyDerivationRefusal> check_key_derivation(
    binder::BoundDerivation derivation, std::vector<KeyEntry> keys, std::vector<std::string> names,
    ValueKinds kinds);

}  // namespace quelt
