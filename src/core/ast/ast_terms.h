// The small records that tree forms and model declarations share: ranges,
// order terms, case entries, match keys, aggregate fields, references and
// call arguments, all naming nodes by id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/literal_slot.h"
#include "core/ast/located_path.h"
#include "core/ast/spec_path_id.h"

namespace quelt {

enum class ColumnType : std::uint8_t;

// The between option of a source, an aggregate or an intermediate.
struct BetweenRange {
  std::optional<AstNodeId> lower;
  std::optional<AstNodeId> upper;
  AstNodeId value = 0;  // the value that is ranged
  LocatedPath location{};  // the `between` field
  friend bool operator==(const BetweenRange&, const BetweenRange&) = default;
};

enum class NullsPlacement : std::uint8_t { First = 0, Last = 1, Unspecified = 2 };

struct OrderTerm {
  AstNodeId node = 0;  // the variable's name node
  LocatedPath location{};  // the term's list position
  NullsPlacement nulls = NullsPlacement::Unspecified;
  bool descending = false;
  friend bool operator==(const OrderTerm&, const OrderTerm&) = default;
};

struct CaseEntry {
  std::optional<AstNodeId> condition;  // absent for the fallback (`otherwise`)
  AstNodeId value = 0;
  LocatedPath place;  // the list element's own place
  friend bool operator==(const CaseEntry&, const CaseEntry&) = default;
};

// How an aggregate or an intermediate names its keys.
enum class KeySelector : std::uint32_t {
  Names = 0,   // a list of key names
  Terms = 1,   // a list of key terms, each a node
  None = 2,    // no keys
  NoList = 3,  // no keys; for an intermediate, a plain read of its target
};

// One pair of a key written as a mapping: the column named by the entry key
// and the lowered value it is matched with.
struct MatchPair {
  LocatedText name{};
  AstNodeId node = 0;
  friend bool operator==(const MatchPair&, const MatchPair&) = default;
};

// A `key` field as written: columns equal on both sides (Names), pairs of a
// column and a value (Terms), or none. `location` is the `key` field's.
struct MatchKey {
  KeySelector selector = KeySelector::NoList;
  std::vector<LocatedText> columns{};  // Names
  std::vector<MatchPair> pairs{};      // Terms
  LocatedPath location{};
  friend bool operator==(const MatchKey&, const MatchKey&) = default;
};

// The declared column type of an aggregate's output field, as the tree codes
// it (5: not declared).
enum class FieldTypeCode : std::uint8_t {
  Str = 0,
  Int = 1,
  Float = 2,
  Date = 3,
  DateTime = 4,
  Unknown = 5
};
std::optional<ColumnType> column_type_of(FieldTypeCode code);
FieldTypeCode field_type_code_of(ColumnType type);

struct AggregateField {
  std::string name;
  AstNodeId derivation = 0;
  FieldTypeCode type = FieldTypeCode::Unknown;
  LocatedPath location{};             // the key under `derivations`
  LocatedPath derivation_location{};  // the inner `derivation` key
  LiteralSlot unconvertible{};
  friend bool operator==(const AggregateField&, const AggregateField&) = default;
};

// How a declaration names another declaration.
struct NodeReference {
  std::optional<AstNodeId> first_qualifier;
  std::optional<AstNodeId> second_qualifier;
  AstNodeId name = 0;
  SpecPathId path = kSpecPathRoot;
  friend bool operator==(const NodeReference&, const NodeReference&) = default;
};

struct FunctionArgument {
  std::string name;
  AstNodeId node = 0;
  LocatedPath location{};
  friend bool operator==(const FunctionArgument&, const FunctionArgument&) = default;
};

}  // namespace quelt
