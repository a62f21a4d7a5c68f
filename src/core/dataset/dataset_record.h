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
#include <utility>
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

// An entry of a dataset record: a name and what the binder keeps under it.
template <class Value>
struct DatasetEntry {
  std::string name;
  Value value;
};

// A name that has not been bound yet: no value, counted 0 times.
template <class Value>
struct UnboundName {
  std::string name;
  std::optional<Value> value;
  std::uint64_t count = 0;
};

template <class Value>
UnboundName<Value> new_unbound_name(std::string_view name) {
  return UnboundName<Value>{std::string(name), std::nullopt, 0};
}

// The record the binders of a dataset's rows, intermediates and pairs
// assemble step by step and the plan builder reads. What most parts hold
// belongs to the binder that supplies them, named by `Parts`:
//   Head          the two values given first (a pair or a small struct)
//   Source        an element of the sources list
//   Template      an element of the templates list
//   Pending       an element of the pending list (made empty, kept empty)
//   Derivation    an element of the derivations list
//   Key           an element of the keys list
//   Lookup        an element of the lookups list
//   Verification  a verification record
//   EntryValue    the value of a named entry
//   Extra         an element of the extra list
// The record derives the column kinds from the columns, the entry index from
// the entries and keeps the two name sets ordered.
template <class Parts>
struct DatasetRecord {
  typename Parts::Head head;
  std::vector<typename Parts::Source> sources;
  std::vector<DatasetColumn> columns;
  std::vector<std::uint8_t> column_kinds;
  std::vector<typename Parts::Template> templates;
  std::vector<typename Parts::Pending> pending;
  std::vector<typename Parts::Derivation> derivations;
  std::vector<typename Parts::Key> keys;
  std::vector<typename Parts::Lookup> lookups;
  std::vector<typename Parts::Verification> verifications;
  std::vector<DatasetEntry<typename Parts::EntryValue>> entries;
  std::vector<typename Parts::Extra> extra;
  DatasetNameSet first_names;
  DatasetEntryIndex entry_index;
  DatasetNameSet second_names;
};

template <class Parts>
DatasetRecord<Parts> new_dataset_record(typename Parts::Head head,
                                        std::vector<typename Parts::Source> sources,
                                        std::vector<DatasetColumn> columns,
                                        std::vector<typename Parts::Template> templates,
                                        std::vector<typename Parts::Derivation> derivations,
                                        std::vector<typename Parts::Key> keys,
                                        std::vector<typename Parts::Lookup> lookups) {
  DatasetRecord<Parts> record;
  record.head = std::move(head);
  record.sources = std::move(sources);
  record.columns = std::move(columns);
  record.templates = std::move(templates);
  record.derivations = std::move(derivations);
  record.keys = std::move(keys);
  record.lookups = std::move(lookups);
  record.column_kinds = dataset_column_kinds(record.columns);
  return record;
}

// As new_dataset_record, with the derivations made from value nodes by the
// binder's mapping (`map_nodes` takes the nodes and gives the derivations).
template <class Parts, class Nodes, class MapNodes>
DatasetRecord<Parts> new_dataset_record_from_nodes(
    typename Parts::Head head, std::vector<typename Parts::Source> sources,
    std::vector<DatasetColumn> columns, std::vector<typename Parts::Template> templates,
    Nodes&& nodes, MapNodes&& map_nodes, std::vector<typename Parts::Key> keys,
    std::vector<typename Parts::Lookup> lookups) {
  return new_dataset_record<Parts>(std::move(head), std::move(sources), std::move(columns),
                                   std::move(templates), map_nodes(std::forward<Nodes>(nodes)),
                                   std::move(keys), std::move(lookups));
}

// As new_dataset_record_from_nodes with no keys and no lookups, the column
// kinds given rather than derived.
template <class Parts, class Nodes, class MapNodes>
DatasetRecord<Parts> finish_dataset_builder(typename Parts::Head head,
                                            std::vector<typename Parts::Source> sources,
                                            std::vector<DatasetColumn> columns,
                                            std::vector<typename Parts::Template> templates,
                                            Nodes&& nodes, MapNodes&& map_nodes,
                                            std::vector<std::uint8_t> column_kinds) {
  DatasetRecord<Parts> record = new_dataset_record_from_nodes<Parts>(
      std::move(head), std::move(sources), std::move(columns), std::move(templates),
      std::forward<Nodes>(nodes), std::forward<MapNodes>(map_nodes), {}, {});
  record.column_kinds = std::move(column_kinds);
  return record;
}

// The record with its entries replaced and the entry index rebuilt from them.
template <class Parts>
DatasetRecord<Parts> replace_dataset_entry_set(
    DatasetRecord<Parts> record, std::vector<DatasetEntry<typename Parts::EntryValue>> entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& entry : entries) names.push_back(entry.name);
  record.entry_index = build_dataset_entry_index(names);
  record.entries = std::move(entries);
  return record;
}

template <class Parts>
DatasetRecord<Parts> replace_dataset_verifications(
    DatasetRecord<Parts> record, std::vector<typename Parts::Verification> verifications) {
  record.verifications = std::move(verifications);
  return record;
}

template <class Parts>
DatasetRecord<Parts> replace_dataset_list(DatasetRecord<Parts> record,
                                          std::vector<typename Parts::Extra> extra) {
  record.extra = std::move(extra);
  return record;
}

template <class Parts>
DatasetRecord<Parts> replace_first_name_set(DatasetRecord<Parts> record,
                                            std::span<const std::string> names) {
  record.first_names = build_dataset_name_set(names);
  return record;
}

template <class Parts>
DatasetRecord<Parts> replace_second_name_set(DatasetRecord<Parts> record,
                                             std::span<const std::string> names) {
  record.second_names = build_dataset_name_set(names);
  return record;
}

// The value of the entry the index maps the name to, or null.
template <class Parts>
const typename Parts::EntryValue* entry_by_name(const DatasetRecord<Parts>& record,
                                                std::string_view name) {
  const std::optional<std::uint64_t> position =
      dataset_entry_position(record.entry_index, record.entries.size(), name);
  return position ? &record.entries[*position].value : nullptr;
}

template <class Parts>
bool in_first_name_set(const DatasetRecord<Parts>& record, std::string_view name) {
  return record.first_names.contains(name);
}

template <class Parts>
bool in_second_name_set(const DatasetRecord<Parts>& record, std::string_view name) {
  return record.second_names.contains(name);
}

// The targets of a read list, in order of first appearance, each once
// (compared by identity); null stands for an entry that names no target.
template <class Target>
std::vector<const Target*> distinct_read_targets(std::span<const Target* const> targets) {
  std::vector<const Target*> distinct;
  std::set<const Target*> seen;
  for (const Target* target : targets) {
    if (target != nullptr && seen.insert(target).second) distinct.push_back(target);
  }
  return distinct;
}

}  // namespace quelt
