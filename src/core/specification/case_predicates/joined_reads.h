// Reads of another input's column through an implicit join ("ae.AESEQ":
// the input's key columns paired with the current row's values of the same
// names). Every binder that meets such a read hands it here; a read that
// cannot be bound becomes a finding with its diagnostic.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/reference_binding/joined_binding.h"
#include "core/specification/finding_cause.h"
#include "core/specification/plan_error.h"

namespace quelt {

struct TypingScope;

// Why a joined read could not be bound.
enum class JoinedReadCauseKind : std::uint8_t {
  UnknownReference = 0,
  QualifiedReference = 1,
  // `text` names the dataset; a non-zero first detail asks for a named
  // intermediate or a keyed aggregate rather than a declared key.
  NoApplicableKeys = 2,
  // `text` names the field.
  DonorKeyReference = 3,
  MatchValueReference = 4,
  // `text` names the source; the details are the expected and the actual
  // column type codes (str 0 … datetime 4).
  KeyType = 5,
  // The read needs the column at `position`, computed in a later phase.
  PhaseBoundary = 6,
};

struct JoinedReadCause {
  JoinedReadCauseKind kind = JoinedReadCauseKind::UnknownReference;
  std::uint8_t first_detail = 0;
  std::uint8_t second_detail = 0;
  std::string text;
  std::uint64_t position = 0;
  // The problem of a qualified reference (QualifiedReference only).
  ReferenceFinding problem;
};

namespace joined_read {
struct Bound {
  std::uint64_t id = 0;
  // The ids the read depends on.
  std::vector<std::uint64_t> dependencies;
};
struct CatalogFailure {
  CatalogErrorKind kind{};
};
struct InternalFailure {};
}  // namespace joined_read

using JoinedReadResult = std::variant<joined_read::Bound, JoinedReadCause,
                                      joined_read::CatalogFailure, joined_read::InternalFailure>;

// What a joined reference's outcome means to the binders of joined reads:
// a bound read is the donor column's id with the key bindings it depends
// on; a qualifier that names no lookup, or a column the donor lacks, is an
// unknown reference; a key binding the reader may not read yet is a phase
// boundary at that binding; a key read through further bindings is a
// qualified reference read in the row phase; an unmatched key is the
// catalog failure of its reason byte.
JoinedReadResult joined_read_result(reference_binding::JoinedReferenceOutcome outcome);

// Binds the read of `name` at `path` through the lookups of `scope`, whose
// typing scope names the columns by position. The answer is the read's id
// (its dependencies appended to `dependencies`), or nothing when a finding
// was appended. A row name is present inside a row template; `visible`
// lists the bindings the reader may read when it may not read them all.
std::expected<std::optional<std::uint64_t>, PlanError> check_row_dependency_phase(
    const reference_binding::JoinedBindingScope& scope, std::string_view name,
    std::string_view path, std::optional<std::string_view> row,
    std::optional<std::span<const std::uint64_t>> visible,
    std::vector<std::uint64_t>& dependencies, std::vector<FindingCause>& findings);

// The lookup diagnostic of a cause at the reader's path; nothing for the
// causes that are reported otherwise (unknown or qualified references and
// phase boundaries).
std::optional<Diagnostic> joined_reference_diagnostic(const JoinedReadCause& cause,
                                                      std::string_view path);

// The catalog's bare names by ascending position, so that a column position
// indexes its name.
std::vector<std::string_view> scope_names_by_position(const TypingScope& catalog);

}  // namespace quelt
