// What the binders of rows, intermediates and pairs share while they
// assemble a dataset record: its derived column kinds, the index from entry
// names to entry positions, the ordered name sets, and the checks and walks
// they run over the reads of its parts. Names order bytewise, a shorter text
// before a longer one that it begins.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

using DatasetNameSet = std::set<std::string, std::less<>>;
using DatasetEntryIndex = std::map<std::string, std::uint64_t, std::less<>>;

// Maps every name to its position in the list; of equal names the one that
// comes last in the list is kept.
DatasetEntryIndex build_dataset_entry_index(std::span<const std::string> names);

// The texts as an ordered set, each once.
DatasetNameSet build_dataset_name_set(std::span<const std::string> names);

// The position the index maps the name to; `entry_count` is the length of
// the entry list the index was built from, and a position beyond it is a
// broken invariant.
std::optional<std::uint64_t> dataset_entry_position(const DatasetEntryIndex& index,
                                                    std::uint64_t entry_count,
                                                    std::string_view name);

struct DatasetColumn {
  std::string name;
  std::uint8_t kind = 0;  // the cell kind code
};

// One kind byte per column, in column order.
std::vector<std::uint8_t> dataset_column_kinds(std::span<const DatasetColumn> columns);

// One item of a read's id list: absent, or present with its optional list
// of kind codes.
struct ReadIdItem {
  bool present = false;
  std::optional<std::span<const std::uint8_t>> kind_codes;
};

// True only for a non-empty list of present items whose kind codes are
// among 0 and 2 to 8, none twice within an item.
bool check_id_lists(std::span<const ReadIdItem> items);

// The parts of a qualified read record that its check reads.
struct QualifiedReadView {
  std::string_view qualifier;
  std::string_view name;
  std::string_view full_text;
  std::string_view target;
  std::optional<std::string_view> optional_part;
  bool resolved = false;
  // What resolution asks of a read not yet resolved.
  bool excluded_form = false;
  bool flag = false;
  std::span<const ReadIdItem> items;
};

struct ReadRefusal {
  std::uint8_t kind = 3;
  std::uint8_t reason = 1;
  friend bool operator==(const ReadRefusal&, const ReadRefusal&) = default;
};

// Keeps a record whose parts are present and whose full text is the
// qualifier, ".", and the name; a read not yet resolved must also be one
// that resolution accepts.
std::expected<void, ReadRefusal> check_qualified_read(const QualifiedReadView& read);

// The answer of a walk that resolves the reads of a value tree.
enum class TreeReadAnswer : std::uint8_t {
  TooDeep = 0,   // the tree goes more than 128 levels below its start
  Refused = 1,   // the first read that resolution refused
  Resolved = 5,  // every read resolved
};

// A value node as the read resolution walk sees it.
class ReadTreeNode {
 public:
  virtual ~ReadTreeNode();

  virtual bool is_read() const = 0;
  virtual std::uint64_t operand_count() const = 0;
  virtual ReadTreeNode& operand(std::uint64_t index) = 0;
};

// Resolves every read node of the tree, in order, through `resolve_read`
// (which answers Resolved or Refused), stopping at the first answer that is
// not Resolved.
TreeReadAnswer resolve_tree_reads(ReadTreeNode& node,
                                  const std::function<TreeReadAnswer(ReadTreeNode&)>& resolve_read);

}  // namespace quelt
