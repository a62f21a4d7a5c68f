/*
 * Defines the special members of the specification and its two verification variants outside the
 * header, and answers two questions about a decoded model: where its key columns stand and how a
 * location reads as text.
 */
#include "core/ast/specification.h"

#include "core/ast/ast_node.h"

namespace quelt {

ColumnVerificationKind::ColumnVerificationKind() = default;
ColumnVerificationKind::ColumnVerificationKind(const ColumnVerificationKind&) = default;
ColumnVerificationKind::ColumnVerificationKind(ColumnVerificationKind&&) noexcept = default;
ColumnVerificationKind& ColumnVerificationKind::operator=(const ColumnVerificationKind&) = default;
ColumnVerificationKind& ColumnVerificationKind::operator=(ColumnVerificationKind&&) noexcept =
    default;
ColumnVerificationKind::~ColumnVerificationKind() = default;

DatasetVerificationKind::DatasetVerificationKind() = default;
DatasetVerificationKind::DatasetVerificationKind(const DatasetVerificationKind&) = default;
DatasetVerificationKind::DatasetVerificationKind(DatasetVerificationKind&&) noexcept = default;
DatasetVerificationKind& DatasetVerificationKind::operator=(const DatasetVerificationKind&) =
    default;
DatasetVerificationKind& DatasetVerificationKind::operator=(DatasetVerificationKind&&) noexcept =
    default;
DatasetVerificationKind::~DatasetVerificationKind() = default;

Specification::Specification() = default;
Specification::Specification(const Specification&) = default;
Specification::Specification(Specification&&) noexcept = default;
Specification& Specification::operator=(const Specification&) = default;
Specification& Specification::operator=(Specification&&) noexcept = default;
Specification::~Specification() = default;

std::vector<std::uint32_t> Specification::key_column_positions() const {
  std::vector<std::uint32_t> positions;
  // Names are compared exactly, and the scan stops at the first match because column names may
  // repeat. With columns A, B, A and keys B, X, A the result is 1, 0: the unmatched X leaves no
  // gap, so result indexes need not line up with `keys`.
  for (const LocatedText& key : keys) {
    for (std::size_t index = 0; index < columns.size(); ++index) {
      if (columns[index].name.text != key.text) continue;
      positions.push_back(static_cast<std::uint32_t>(index));
      break;
    }
  }
  return positions;
}

// The location must belong to this specification, since its id is only an index into that model's
// own arena.
std::string render_location(const Specification& specification, const LocatedPath& location) {
  return render_spec_path(specification.paths(), location.path);
}

}  // namespace quelt
