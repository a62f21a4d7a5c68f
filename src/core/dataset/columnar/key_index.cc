#include "core/dataset/columnar/key_index.h"

#include <algorithm>
#include <new>

#include "core/internal_error.h"
#include "core/result.h"
#include "core/value/scalar_order.h"

namespace quelt {
namespace {

std::expected<CellRef, ExecutionError> read_index_cell(const FrameView& view,
                                                       std::string_view name, std::uint64_t row,
                                                       std::uint64_t column) {
  auto cell = read_frame_cell(view, row, column);
  if (!cell) {
    return std::unexpected(ExecutionError(
        execution_failure::FieldRead{std::string(name), cell.error(), std::nullopt, row}));
  }
  return *cell;
}

ValueKind logical_type_at(std::span<const ValueKind> types, std::uint64_t position) {
  return position < types.size() ? types[position] : ValueKind::Missing;
}

// Equal keeps matching; a Bool pair matches by equality; a Missing side
// stops matching; kinds without order are the key type conflict.
std::expected<bool, MatchFailure> term_matches_cell(const SelectionTerm& term, const CellRef& cell,
                                                    std::uint64_t position) {
  if (std::holds_alternative<bool>(term.value) && std::holds_alternative<bool>(cell)) {
    return std::get<bool>(term.value) == std::get<bool>(cell);
  }
  const ScalarOrder order = compare_scalar_values(cell, term.value);
  if (!order) {
    if (order.error() == ScalarOrderError::MissingOperand) return false;
    return std::unexpected(MatchFailure(
        match_failure::KeyType{value_kind_of(term.value), value_kind_of(cell), position}));
  }
  return *order == 0;
}

}  // namespace

RelatedIndex::RelatedIndex(std::vector<std::uint64_t> key_columns, HashSeed seed)
    : key_columns_(std::move(key_columns)), rows_(0, BytesHash{seed}, BytesEqual{}) {}
RelatedIndex::RelatedIndex(RelatedIndex&&) noexcept = default;
RelatedIndex& RelatedIndex::operator=(RelatedIndex&&) noexcept = default;
RelatedIndex::~RelatedIndex() = default;

void RelatedIndex::insert(std::string key, std::uint64_t row) {
  const auto [entry, inserted] = rows_.try_emplace(std::move(key), IndexRows{row, {}});
  if (!inserted) entry->second.more.push_back(row);
}

std::vector<std::uint64_t> RelatedIndex::find(std::string_view key) const {
  if (rows_.empty()) return {};
  const auto found = rows_.find(key);
  if (found == rows_.end()) return {};
  std::vector<std::uint64_t> rows;
  rows.reserve(1 + found->second.more.size());
  rows.push_back(found->second.first);
  rows.insert(rows.end(), found->second.more.begin(), found->second.more.end());
  return rows;
}

const IndexRows* RelatedIndex::find_rows(std::string_view key) const {
  if (rows_.empty()) return nullptr;
  const auto found = rows_.find(key);
  return found == rows_.end() ? nullptr : &found->second;
}

std::expected<std::optional<RelatedIndex>, ExecutionError> build_key_index(
    const FrameView& view, std::string_view name, std::span<const std::uint64_t> key_columns,
    std::span<const ValueKind> expected, std::span<const std::uint64_t> rows, HashSeed seed) {
  try {
    RelatedIndex index(std::vector<std::uint64_t>(key_columns.begin(), key_columns.end()), seed);
    std::string key;
    for (std::uint64_t row : rows) {
      key.clear();
      bool complete = true;
      for (std::uint64_t position = 0; position < key_columns.size() && complete; ++position) {
        QUELT_ASSIGN_OR_RETURN(const CellRef cell,
                               read_index_cell(view, name, row, key_columns[position]));
        if (std::holds_alternative<Missing>(cell)) {
          complete = false;
          break;
        }
        if (!value_kind_fits_logical_type(cell, logical_type_at(expected, position))) {
          return std::optional<RelatedIndex>();
        }
        append_key_scalar(key, cell, /*strict=*/false);
      }
      if (complete) index.insert(key, row);
    }
    return std::optional<RelatedIndex>(std::move(index));
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
}

std::vector<std::uint64_t> lookup_index_key(
    const RelatedIndex& index, std::span<const std::pair<std::uint64_t, CellRef>> bound) {
  std::string key;
  for (std::uint64_t column : index.key_columns()) {
    const auto found = std::find_if(bound.begin(), bound.end(),
                                    [column](const auto& pair) { return pair.first == column; });
    if (found == bound.end()) return {};
    append_key_scalar(key, found->second, /*strict=*/false);
  }
  return index.find(key);
}

std::vector<std::uint64_t> lookup_index_cells(const RelatedIndex& index,
                                              std::span<const OwnedCell> cells,
                                              const std::optional<CellRef>& trailing,
                                              bool strict) {
  std::string key;
  for (const OwnedCell& cell : cells) append_key_scalar(key, borrow_cell(cell), strict);
  if (trailing) append_key_scalar(key, *trailing, strict);
  return index.find(key);
}

std::expected<RangeAnswer, MatchFailure> range_holds_at_row(const RangeBounds& range,
                                                            const CellRef& value,
                                                            const FrameView& view,
                                                            std::string_view name,
                                                            std::uint64_t row) {
  if (std::holds_alternative<Missing>(value)) return RangeAnswer::Outside;
  std::optional<CellRef> lower;
  std::optional<CellRef> upper;
  if (range.lower) {
    auto cell = read_index_cell(view, name, row, *range.lower);
    if (!cell) return std::unexpected(MatchFailure(std::move(cell).error()));
    lower = *cell;
  }
  if (range.upper) {
    auto cell = read_index_cell(view, name, row, *range.upper);
    if (!cell) return std::unexpected(MatchFailure(std::move(cell).error()));
    upper = *cell;
  }
  if ((lower && std::holds_alternative<Missing>(*lower)) ||
      (upper && std::holds_alternative<Missing>(*upper))) {
    return RangeAnswer::Outside;
  }
  const auto conflict = [&] {
    return std::unexpected(MatchFailure(match_failure::RangeType{
        value_kind_of(value), lower ? value_kind_of(*lower) : ValueKind::Missing,
        upper ? value_kind_of(*upper) : ValueKind::Missing}));
  };
  if (lower) {
    const ScalarOrder order = compare_scalar_values(*lower, value);
    if (!order) return conflict();
    if (*order > 0) return RangeAnswer::Outside;
  }
  if (upper) {
    const ScalarOrder order = compare_scalar_values(value, *upper);
    if (!order) return conflict();
    if (*order > 0) return RangeAnswer::Outside;
  }
  return RangeAnswer::Inside;
}

std::expected<TermMatches, MatchFailure> match_rows_by_terms(
    std::span<const std::uint64_t> rows, std::span<const SelectionTerm> terms,
    std::span<const ValueKind> column_types, const std::optional<RangeBounds>& range,
    const CellRef& range_value, const FrameView& view, std::string_view name) {
  TermMatches matches;
  QUELT_RETURN_IF_ERROR(match_rows_by_terms_into(rows, terms, column_types, range, range_value, view,
                                                 name, matches));
  return matches;
}

std::expected<void, MatchFailure> match_rows_by_terms_into(
    std::span<const std::uint64_t> rows, std::span<const SelectionTerm> terms,
    std::span<const ValueKind> column_types, const std::optional<RangeBounds>& range,
    const CellRef& range_value, const FrameView& view, std::string_view name,
    TermMatches& matches) {
  matches.first_key_match.reset();
  matches.rows.clear();
  for (std::uint64_t row : rows) {
    bool matching = true;
    for (std::uint64_t position = 0; position < terms.size(); ++position) {
      const SelectionTerm& term = terms[position];
      if (!matching && position < column_types.size() &&
          column_types[position] != ValueKind::Missing &&
          value_kind_fits_logical_type(term.value, column_types[position])) {
        continue;
      }
      auto cell = read_index_cell(view, name, row, term.column);
      if (!cell) return std::unexpected(MatchFailure(std::move(cell).error()));
      QUELT_ASSIGN_OR_RETURN(const bool equal, term_matches_cell(term, *cell, position));
      matching = matching && equal;
    }
    if (!matching) continue;
    if (!matches.first_key_match) matches.first_key_match = row;
    if (range) {
      QUELT_ASSIGN_OR_RETURN(const RangeAnswer answer,
                             range_holds_at_row(*range, range_value, view, name, row));
      if (answer == RangeAnswer::Outside) continue;
    }
    matches.rows.push_back(row);
  }
  return {};
}

IndexCache::IndexCache(HashSeed seed) : entries_(0, KeyHash{seed}) {}

std::size_t IndexCache::KeyHash::operator()(const IndexCacheKey& key) const {
  std::string bytes;
  append_key_scalar(bytes, static_cast<std::int64_t>(key.source), true);
  for (std::uint64_t column : key.columns) {
    append_key_scalar(bytes, static_cast<std::int64_t>(column), true);
  }
  return static_cast<std::size_t>(hash_key_bytes(bytes, seed));
}

std::optional<CachedIndex> IndexCache::find(const IndexCacheKey& key) const {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::optional<CachedIndex> IndexCache::store(IndexCacheKey key, CachedIndex value) {
  const auto found = entries_.find(key);
  if (found == entries_.end()) {
    entries_.emplace(std::move(key), std::move(value));
    return std::nullopt;
  }
  CachedIndex previous = std::move(found->second);
  found->second = std::move(value);
  return previous;
}

}  // namespace quelt
