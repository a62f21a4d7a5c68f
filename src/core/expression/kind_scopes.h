// The smaller scopes in which binders ask for the numeric kinds of an
// expression (to list its float NULLIF calls), beside the five typing
// scopes. Each borrows the binder's own lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expression/typing_scopes.h"

namespace quelt {

// A list of columns by name: the first column of the name decides; an
// unlisted name is unknown.
class ColumnListScope final : public ValueTypeScope {
 public:
  explicit ColumnListScope(const std::vector<NamedColumn>& columns) : columns_(columns) {}
  std::optional<ValueType> type_of(std::string_view name) const override;

 private:
  const std::vector<NamedColumn>& columns_;
};

// The columns of a source read through a qualifier: only a dotted name
// counts, by the text after its first ".".
class QualifiedSourceColumnsScope final : public ValueTypeScope {
 public:
  explicit QualifiedSourceColumnsScope(const std::vector<NamedColumn>& columns)
      : columns_(columns) {}
  std::optional<ValueType> type_of(std::string_view name) const override;

 private:
  const std::vector<NamedColumn>& columns_;
};

// A scope's own columns read through its own name: only a dotted name whose
// text before the first "." is that name counts.
class OwnQualifierScope final : public ValueTypeScope {
 public:
  OwnQualifierScope(std::string_view own_name, const std::vector<NamedColumn>& columns)
      : own_name_(own_name), columns_(columns) {}
  std::optional<ValueType> type_of(std::string_view name) const override;

 private:
  std::string_view own_name_;
  const std::vector<NamedColumn>& columns_;
};

// A verification's names, each with the position of its column; the
// declared type is read at that position. A listed position past the
// column list is a broken invariant of the verification binder.
class VerificationScope final : public ValueTypeScope {
 public:
  VerificationScope(const std::vector<std::pair<std::string, std::uint64_t>>& names,
                    const std::vector<std::optional<ColumnType>>& columns)
      : names_(names), columns_(columns) {}
  std::optional<ValueType> type_of(std::string_view name) const override;

 private:
  const std::vector<std::pair<std::string, std::uint64_t>>& names_;
  const std::vector<std::optional<ColumnType>>& columns_;
};

// A lookup verification: its own columns first, then what the producer's
// contract answers for the name.
class LookupVerificationScope final : public TypeScope {
 public:
  LookupVerificationScope(const std::vector<NamedColumn>& columns, const TypeScope& contract)
      : columns_(columns), contract_(contract) {}
  ValueKinds name_kinds(std::string_view name) const override;

 private:
  const std::vector<NamedColumn>& columns_;
  const TypeScope& contract_;
};

}  // namespace quelt
