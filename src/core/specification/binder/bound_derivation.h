// A derivation of the specification tree with every name it reads resolved
// against its binding scope. Unbound means the binder recorded findings in
// the scope instead of binding.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/value/owned_cell.h"

namespace quelt {
struct BoundExpression;
struct BoundAggregate;
}

namespace quelt::binder {

struct BoundDerivation;
struct SourceRead;
struct AssembledCall;
struct BoundFlag;
struct BoundCondition;
struct OdmItemRead;

// What the binders of other declarations (calls, flags, windows,
// aggregates, ODM items, project calls, source references and lookups) made:
// their own record, which the binder carries without reading it.
enum class ExternalKind : std::uint8_t {
  Call,
  ProjectCall,
  Flag,
  Window,
  Aggregate,
  Odm,
  SourceReference,
  LookupSource,
  RowRead,
  Predicate,
  Filter,
  Range,
  ChildScope,
  // A column of another input read through its implicit join.
  JoinedRead,
};
struct ExternalBinding {
  ExternalKind kind = ExternalKind::Call;
  std::uint64_t handle = 0;
  friend bool operator==(const ExternalBinding&, const ExternalBinding&) = default;
};

enum class ReadKind : std::uint32_t { NamedValue = 0, DeclaredColumn = 1, SourceColumn = 2 };

// One name an expression reads: the name-table entry (NamedValue), the
// column position (DeclaredColumn) or the source and field (SourceColumn).
// In a key derivation of an intermediate, the key check also records the
// position of the earlier key the name reads.
struct BoundRead {
  ReadKind kind = ReadKind::DeclaredColumn;
  std::uint64_t target = 0;
  std::uint64_t field = 0;  // SourceColumn only
  std::string name;
  std::optional<std::uint64_t> key{};
  friend bool operator==(const BoundRead&, const BoundRead&) = default;
};

namespace bound {
struct Unbound {};
struct Literal {
  OwnedCell value;
};
struct NamedValue {
  std::uint64_t entry = 0;
  // Set when a source expression reads the entry through a filter or range.
  std::optional<ExternalBinding> filter;
  std::optional<ExternalBinding> range;
  std::vector<std::string> options;
};
struct DeclaredColumn {
  std::uint64_t position = 0;
};
struct SourceColumn {
  std::uint64_t source = 0;
  std::uint64_t column = 0;
  bool visible = false;
};
struct NameText {
  std::string text;
  std::optional<std::string> detail;
};
// A read of an earlier key of an intermediate, by the key's position: what
// the key check makes of a read of a key column.
struct KeyRead {
  std::uint64_t key = 0;
};
// A compiled expression with its reads, sorted by name.
// The special members are out of line: BoundExpression is complete only
// in the .cc.
struct Expression {
  std::unique_ptr<BoundExpression> expression;
  std::vector<BoundRead> reads;
  ExternalBinding child_scope;

  Expression(std::unique_ptr<BoundExpression> bound, std::vector<BoundRead> bound_reads,
             ExternalBinding child);
  Expression(Expression&&) noexcept;
  Expression& operator=(Expression&&) noexcept;
  ~Expression();
};
struct CaseArm;
struct Case {
  std::vector<CaseArm> arms;
};
struct CandidateList;
struct Candidates {
  std::unique_ptr<CandidateList> list;
};
struct External {
  ExternalBinding binding;
};
// A built-in operation call with its bound operands (builtin_call_binding.h).
struct Call {
  std::unique_ptr<AssembledCall> call;

  explicit Call(std::unique_ptr<AssembledCall> assembled);
  Call(Call&&) noexcept;
  Call& operator=(Call&&) noexcept;
  ~Call();
};
// A flag: its typed predicate, its references and its values (flag_binding.h).
struct Flag {
  std::unique_ptr<BoundFlag> flag;

  explicit Flag(std::unique_ptr<BoundFlag> bound);
  Flag(Flag&&) noexcept;
  Flag& operator=(Flag&&) noexcept;
  ~Flag();
};
// An aggregate over related rows, bound by the aggregate binder; the binder
// carries it without reading it.
struct Aggregate {
  std::shared_ptr<const BoundAggregate> aggregate;
};
// A source expression's read of a joined input, of the own dataset through
// a filter or selection, or with its absence answer (source_reads.h).
struct Source {
  std::shared_ptr<const SourceRead> read;
};
// One collected ODM item read (odm_item_binding.h).
struct Odm {
  std::unique_ptr<OdmItemRead> read;

  explicit Odm(std::unique_ptr<OdmItemRead> bound);
  Odm(Odm&&) noexcept;
  Odm& operator=(Odm&&) noexcept;
  ~Odm();
};
}  // namespace bound

// The special members are defined out of line, so that a translation unit
// that moves derivations does not instantiate them over every alternative.
struct BoundDerivation
    : std::variant<bound::Unbound, bound::Literal, bound::NamedValue, bound::DeclaredColumn,
                   bound::SourceColumn, bound::NameText, bound::Expression, bound::Case,
                   bound::Candidates, bound::External, bound::Call, bound::Flag,
                   bound::Aggregate, bound::Odm, bound::Source, bound::KeyRead> {
  using variant::variant;
  using variant::operator=;
  BoundDerivation();
  BoundDerivation(BoundDerivation&&) noexcept;
  BoundDerivation& operator=(BoundDerivation&&) noexcept;
  ~BoundDerivation();

  bool unbound() const noexcept { return std::holds_alternative<bound::Unbound>(*this); }
};

namespace bound {
struct CaseArm {
  std::shared_ptr<const BoundCondition> when;  // none for `otherwise`
  std::unique_ptr<BoundDerivation> then;
  std::string path;  // the then node's spec path
  std::uint64_t owner = 0;
};
// A candidate keeps its bound value, or (column scopes without boxing) the
// name it reads.
struct Candidate {
  std::string path;
  std::variant<BoundDerivation, NameText> value;
};
struct CandidateList {
  std::vector<Candidate> candidates;
  std::optional<OwnedCell> missing;
};
}  // namespace bound

// Appends the derivations held directly below `derivation`, in stored
// order: a case's results, the bound candidates, a call's operands. Nodes
// bound by other binders (aggregates, flags, windows) are not looked into.
void append_child_derivations(const BoundDerivation& derivation,
                              std::vector<const BoundDerivation*>& children);

// A compact text of the derivation for logs and tests:
// 'DeclaredColumn(3)', 'Case[Literal(1), Unbound]', 'Call(str_case: DeclaredColumn(3))',
// 'Expression(AGE + 1; DeclaredColumn AGE=2)'.
std::string debug_text(const BoundDerivation& derivation);

}  // namespace quelt::binder
