// Reads of another input's column through an implicit join ("ae.AESEQ":
// the input's key columns paired with the current row's values of the same
// names). Every binder that meets such a read hands it here; a read that
// cannot be bound becomes a finding with its diagnostic.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/specification/finding_cause.h"
#include "core/specification/plan_error.h"

namespace quelt {

struct TypingScope;

// Why a joined read could not be bound; the codes are those of the joined
// reference binder.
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

// The binder of joined reads, over the scope and row key context of the
// derivation being bound.
class JoinedReferenceBinder {
 public:
  virtual ~JoinedReferenceBinder() = default;
  virtual JoinedReadResult bind_joined_reference(std::string_view name) = 0;
};

// Binds the read of `name` at `path`. The answer is the read's id (its
// dependencies appended to `dependencies`), or nothing when a finding was
// appended. A row name is present inside a row template.
std::expected<std::optional<std::uint64_t>, PlanError> check_row_dependency_phase(
    JoinedReferenceBinder& joined, std::string_view name, std::string_view path,
    const TypingScope& catalog, std::optional<std::string_view> row,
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
