// The outcome of one column, dataset or output-key check as the run's result
// list holds it; the run report and the verification report read the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/value/owned_cell.h"

namespace quelt {

// The diagnostic kind number a result carries when it has none.
inline constexpr std::uint16_t kNoCheckKind = 440;

// A failing row: its key cells in the plan's key order and its row number.
// The cells belong to the FailingKeys list it was read from.
struct FailingKey {
  std::span<const OwnedCell> key;
  std::uint64_t row = 0;
};

// The failing rows of one result with their keys. Every key has the list's
// width; the cells of all keys sit in one list, key after key, so a result
// with many failing rows makes a few allocations rather than one per row.
class FailingKeys {
 public:
  class Iterator {
   public:
    using value_type = FailingKey;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const FailingKeys* keys, std::size_t index) : keys_(keys), index_(index) {}
    FailingKey operator*() const { return (*keys_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(const Iterator&, const Iterator&) = default;

   private:
    const FailingKeys* keys_ = nullptr;
    std::size_t index_ = 0;
  };

  FailingKeys() = default;
  explicit FailingKeys(std::uint64_t width) : width_(width) {}
  // The keys of `rows`, row k's cells being cells[k * width, (k + 1) * width).
  FailingKeys(std::uint64_t width, std::vector<std::uint64_t> rows, std::vector<OwnedCell> cells);

  std::uint64_t width() const { return width_; }
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  std::uint64_t row(std::size_t index) const { return rows_[index]; }
  std::span<const OwnedCell> key(std::size_t index) const {
    return std::span<const OwnedCell>(cells_).subspan(index * width_, width_);
  }
  FailingKey operator[](std::size_t index) const { return FailingKey{key(index), rows_[index]}; }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, rows_.size()); }

  // The key must have the list's width.
  void push_back(std::span<const OwnedCell> key, std::uint64_t row);

  // The same rows with the same keys; two empty lists are equal whatever
  // their widths.
  friend bool operator==(const FailingKeys& left, const FailingKeys& right);

 private:
  std::vector<OwnedCell> cells_;
  std::vector<std::uint64_t> rows_;
  std::uint64_t width_ = 0;
};

// The offending values of a codelist check, under the codelist's or the
// value-level entry's name.
struct CodelistValues {
  std::string name;
  std::vector<OwnedCell> values;
  friend bool operator==(const CodelistValues&, const CodelistValues&) = default;
};

struct CheckResult {
  // Only a not_missing check with a maximum fraction sets it: the rows it
  // examined.
  std::optional<std::uint64_t> evaluated_count;
  std::string id;
  FailingKeys failing_keys;
  std::optional<CodelistValues> codelist;
  std::optional<std::vector<OwnedCell>> unexpected_values;
  std::optional<std::vector<std::uint64_t>> group_counts;
  std::optional<std::vector<std::uint64_t>> group_sizes;
  // Per failing row, the names of the value-level entries that matched it.
  std::optional<std::vector<std::vector<std::string>>> value_level_matches;
  // The rows (or groups) the check applied to.
  std::uint64_t evaluated = 0;
  std::uint64_t failure_count = 0;
  // The frame's rows.
  std::uint64_t total = 0;
  std::uint16_t kind = kNoCheckKind;

  bool fails() const { return failure_count > 0; }
  friend bool operator==(const CheckResult&, const CheckResult&);
};

using CheckResults = std::vector<CheckResult>;

}  // namespace quelt
