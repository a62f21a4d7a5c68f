/*
 * Builds the lookup structures of a dataset record and checks or resolves the reads of its parts.
 * The entry index stores positions in a list of names, so it has to be rebuilt whenever that list
 * changes. Checking a qualified read falls back on the id list check just for reads not yet
 * resolved, while the tree walk goes depth first and leaves each read to the caller's function.
 */
#include "core/dataset/dataset_record.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/internal_error.h"

namespace quelt {

DatasetEntryIndex build_dataset_entry_index(std::span<const std::string> names) {
  std::vector<std::pair<std::string_view, std::uint64_t>> pairs;
  pairs.reserve(names.size());
  for (std::uint64_t position = 0; position < names.size(); ++position) {
    pairs.emplace_back(names[position], position);
  }
  // Equal names stay in list order under a stable sort, and insert_or_assign overwrites, so {"a",
  // "b", "a"} keeps "a" at position 2. An unstable sort could leave either position.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& lhs, const auto& rhs) { return lhs.first < rhs.first; });
  DatasetEntryIndex index;
  for (const auto& [name, position] : pairs) index.insert_or_assign(std::string(name), position);
  return index;
}

DatasetNameSet build_dataset_name_set(std::span<const std::string> names) {
  return DatasetNameSet(names.begin(), names.end());
}

std::optional<std::uint64_t> dataset_entry_position(const DatasetEntryIndex& index,
                                                    std::uint64_t entry_count,
                                                    std::string_view name) {
  const auto found = index.find(name);
  if (found == index.end()) return std::nullopt;
  // entry_by_name indexes the entries with this position without a bound test of its own, so an
  // index left from a longer list has to be caught here.
  QUELT_CHECK_LT(found->second, entry_count, "an indexed entry lies within the entries");
  return found->second;
}

}  // namespace quelt

namespace quelt {

std::vector<std::uint8_t> dataset_column_kinds(std::span<const DatasetColumn> columns) {
  std::vector<std::uint8_t> kinds;
  kinds.reserve(columns.size());
  for (const DatasetColumn& column : columns) kinds.push_back(column.kind);
  return kinds;
}

bool check_id_lists(std::span<const ReadIdItem> items) {
  if (items.empty()) return false;
  for (const ReadIdItem& item : items) {
    if (!item.present) return false;
    // A present item without a kind list is accepted as it stands; an empty kind list passes too.
    if (!item.kind_codes) continue;
    std::uint16_t seen = 0;  // one bit per admitted code
    for (const std::uint8_t code : *item.kind_codes) {
      // The range test comes before the shift, so the bit fits the 16 bits of `seen`. Codes {0, 2,
      // 2} set bits 1 and 4, then the second 2 finds its bit set and fails the whole list.
      if (code == 1 || code > 8) return false;
      const auto bit = static_cast<std::uint16_t>(1U << code);
      if ((seen & bit) != 0) return false;
      seen = static_cast<std::uint16_t>(seen | bit);
    }
  }
  return true;
}

std::expected<void, ReadRefusal> check_qualified_read(const QualifiedReadView& read) {
  const bool parts_present = !read.qualifier.empty() && !read.name.empty() &&
                             !read.full_text.empty() && !read.target.empty() &&
                             (!read.optional_part || !read.optional_part->empty());
  // The size comparison must come first: it makes the index of the dot valid and keeps the prefix,
  // dot and suffix from overlapping or leaving a gap. "ab" and "c" need exactly four bytes,
  // "ab.c".
  const bool joined = read.full_text.size() == read.qualifier.size() + 1 + read.name.size() &&
                      read.full_text.starts_with(read.qualifier) &&
                      read.full_text[read.qualifier.size()] == '.' &&
                      read.full_text.ends_with(read.name);
  bool resolvable = true;
  if (!read.resolved) {
    resolvable = !read.excluded_form && read.flag && !read.optional_part &&
                 check_id_lists(read.items);
  }
  if (parts_present && joined && resolvable) return {};
  return std::unexpected(ReadRefusal{});
}

ReadTreeNode::~ReadTreeNode() = default;

namespace {

constexpr std::uint64_t kTreeReadDepthLimit = 128;

TreeReadAnswer resolve_tree_reads_at(
    ReadTreeNode& node, std::uint64_t depth,
    const std::function<TreeReadAnswer(ReadTreeNode&)>& resolve_read) {
  // The start has depth 0, so a node 128 levels down is still visited and one at 129 ends the
  // walk, even if it is a read. This also bounds the recursion.
  if (depth > kTreeReadDepthLimit) return TreeReadAnswer::TooDeep;
  if (node.is_read()) {
    const TreeReadAnswer answer = resolve_read(node);
    QUELT_CHECK(answer == TreeReadAnswer::Resolved || answer == TreeReadAnswer::Refused,
                "read resolution resolves or refuses");
    return answer;
  }
  // The count is taken once, so resolving one operand must not reduce how many this node has.
  // Operands of a read node are not walked, and reads resolved before a stop are not undone.
  const std::uint64_t operand_count = node.operand_count();
  for (std::uint64_t operand_idx = 0; operand_idx < operand_count; ++operand_idx) {
    const TreeReadAnswer answer =
        resolve_tree_reads_at(node.operand(operand_idx), depth + 1, resolve_read);
    if (answer != TreeReadAnswer::Resolved) return answer;
  }
  return TreeReadAnswer::Resolved;
}

}  // namespace

TreeReadAnswer resolve_tree_reads(ReadTreeNode& node,
                                  const std::function<TreeReadAnswer(ReadTreeNode&)>& resolve_read) {
  return resolve_tree_reads_at(node, 0, resolve_read);
}

}  // namespace quelt
