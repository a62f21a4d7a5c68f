// What a scope tells the static analysis of an expression about the names
// it reads. Each binder builds a scope of its own shape; the numeric-kind
// walk and typing see every one of them through these two interfaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt {

class ValueKinds;
enum class ValueType : std::uint8_t;

class TypeScope {
 public:
  virtual ~TypeScope() = default;
  // The kinds a name can take here: the one kind of a declared type, every
  // kind for a name of no known type, or the kind set the scope infers.
  virtual ValueKinds name_kinds(std::string_view name) const = 0;
};

// A scope that answers a static type for each name; its kinds follow from
// that type.
class ValueTypeScope : public TypeScope {
 public:
  // None when the scope cannot tell the name's type.
  virtual std::optional<ValueType> type_of(std::string_view name) const = 0;
  ValueKinds name_kinds(std::string_view name) const final;
};

}  // namespace quelt
