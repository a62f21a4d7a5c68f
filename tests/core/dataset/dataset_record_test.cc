/*
 * Checks the dataset record helpers on small hand-written inputs: indexes and sets built from name
 * lists, the rules for id lists and qualified reads, the walk that resolves reads in an operand
 * tree, and the record template that carries such parts. The tree tests supply their own node
 * type, which notes whether the callback reached it, and the record tests supply a trait struct of
 * plain strings and ints. Replacing operations consume the record by move and return it, so their
 * result is assigned back before the next call uses it.
 */
#include "core/dataset/dataset_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/internal_error.h"

namespace quelt {
namespace {

TEST(DatasetRecordIndex, LastOfEqualNamesWinsAndNamesOrderBytewise) {
  const std::vector<DatasetColumn> columns{{"A", 2}, {"B", 1}, {"C", 2}};
  EXPECT_EQ(dataset_column_kinds(columns), (std::vector<std::uint8_t>{2, 1, 2}));

  // "B" stands at positions 0 and 2, and the index keeps 2. Byte order puts "AB" before "B" and
  // lower-case "a" (0x61) behind the capitals, so a case-blind order would fail here.
  const std::vector<std::string> names{"B", "A", "B", "AB", "a"};
  const DatasetEntryIndex index = build_dataset_entry_index(names);
  EXPECT_EQ(index, (DatasetEntryIndex{{"A", 1}, {"AB", 3}, {"B", 2}, {"a", 4}}));
  EXPECT_EQ(dataset_entry_position(index, names.size(), "B"), 2u);
  EXPECT_EQ(dataset_entry_position(index, names.size(), "C"), std::nullopt);
  // "AB" maps to position 3, outside a list of 2 entries. An index that disagrees with its list
  // throws, while nullopt is the answer for a name the index doesn't hold.
  EXPECT_THROW(dataset_entry_position(index, 2, "AB"), InternalError);

  const DatasetEntryIndex empty = build_dataset_entry_index({});
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(dataset_entry_position(empty, 0, "A"), std::nullopt);

  // The repeated "AB" collapses to one entry. The byte 0xC3 must compare as unsigned to land after
  // "Z" (0x5A); as a signed char it would sort first.
  const std::vector<std::string> texts{"AB", "A", "\xC3\x89", "AB", "Z"};
  const DatasetNameSet set = build_dataset_name_set(texts);
  EXPECT_EQ(std::vector<std::string>(set.begin(), set.end()),
            (std::vector<std::string>{"A", "AB", "Z", "\xC3\x89"}));
}

TEST(DatasetRecordReads, IdListsAndQualifiedReads) {
  const std::vector<std::uint8_t> good{0, 2, 8}, one{1}, nine{9}, twice{2, 2};
  struct Case {
    const char* what;
    std::vector<ReadIdItem> items;
    bool kept;
  };
  // One bad item spoils the whole list: the absent item follows a good one and the list is still
  // not kept. An item without codes passes, provided its first field is true.
  const std::vector<Case> cases{
      {"empty list", {}, false},
      {"admitted codes", {{true, good}, {true, std::nullopt}}, true},
      {"absent item", {{true, good}, {false, std::nullopt}}, false},
      {"code 1", {{true, one}}, false},
      {"code 9", {{true, nine}}, false},
      {"code twice", {{true, twice}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(check_id_lists(c.items), c.kept) << c.what;

  const std::vector<ReadIdItem> items{{true, good}};
  const QualifiedReadView resolved{"DM", "AGE", "DM.AGE", "t", std::nullopt, true, false, true, {}};
  EXPECT_TRUE(check_qualified_read(resolved).has_value());
  // The second valid baseline: the same read with `resolved` off, which then needs its flag and at
  // least one id item. The resolved baseline passes with neither of these changes.
  QualifiedReadView unresolved = resolved;
  unresolved.resolved = false;
  unresolved.flag = true;
  unresolved.items = items;
  EXPECT_TRUE(check_qualified_read(unresolved).has_value());

  // Takes its argument by value and demands the exact error {3, 1}, so a refusal for some other
  // code counts as a failure too.
  const auto refused = [](QualifiedReadView read) {
    const auto result = check_qualified_read(read);
    return !result.has_value() && result.error() == ReadRefusal{3, 1};
  };
  // Before each case `read` is reset to a valid baseline and one field is changed, so a refusal
  // can come only from that field. Dropping a reset would let an earlier change hide a broken
  // rule.
  QualifiedReadView read = resolved;
  read.full_text = "DMAGE";
  EXPECT_TRUE(refused(read)) << "joined without the dot";
  read = resolved;
  read.full_text = "DM.AGX";
  EXPECT_TRUE(refused(read)) << "another name";
  read = resolved;
  read.target = "";
  EXPECT_TRUE(refused(read)) << "no target";
  read = resolved;
  read.optional_part = "";
  EXPECT_TRUE(refused(read)) << "empty optional part";
  read = resolved;
  read.optional_part = "x";
  EXPECT_FALSE(refused(read)) << "a resolved read may carry its optional part";
  read = unresolved;
  read.optional_part = "x";
  EXPECT_TRUE(refused(read)) << "an unresolved read may not";
  read = unresolved;
  read.flag = false;
  EXPECT_TRUE(refused(read)) << "without its flag";
  read = unresolved;
  read.excluded_form = true;
  EXPECT_TRUE(refused(read)) << "excluded form";
  read = unresolved;
  read.items = {};
  EXPECT_TRUE(refused(read)) << "no id items";
}

// A node owns its operands, so raw pointers into the tree stay valid as long as the root lives.
// `refuse` steers the callback's answer and `resolved` records that it accepted the node.
struct FakeTreeNode final : ReadTreeNode {
  bool read = false;
  bool refuse = false;
  bool resolved = false;
  std::vector<std::unique_ptr<FakeTreeNode>> operands;

  bool is_read() const override { return read; }
  std::uint64_t operand_count() const override { return operands.size(); }
  // at() throws for an index past the end, so a walk that ignores operand_count() fails the test
  // instead of reading stray memory.
  ReadTreeNode& operand(std::uint64_t index) override { return *operands.at(index); }
};

TreeReadAnswer fake_resolve(ReadTreeNode& node) {
  // The trees here are built from FakeTreeNode alone, which makes the unchecked downcast valid.
  auto& fake = static_cast<FakeTreeNode&>(node);
  // Refusing returns before the mark is set, so a refused read keeps `resolved` false.
  if (fake.refuse) return TreeReadAnswer::Refused;
  fake.resolved = true;
  return TreeReadAnswer::Resolved;
}

// A chain of `depth` single-operand nodes above a read; returns the read.
FakeTreeNode* chain_to_read(FakeTreeNode& root, int depth) {
  FakeTreeNode* node = &root;
  // Each pass adds one child and steps into it: depth 128 gives 129 nodes, with the root at level
  // 0 and the read at level 128.
  for (int level = 0; level < depth; ++level) {
    node->operands.push_back(std::make_unique<FakeTreeNode>());
    node = node->operands.back().get();
  }
  node->read = true;
  return node;
}

TEST(DatasetRecordReads, ResolveTreeReads) {
  FakeTreeNode deep;
  // 130 levels are too deep and the read at the bottom stays untouched, while the 128 levels below
  // still resolve.
  const FakeTreeNode* bottom = chain_to_read(deep, 130);
  EXPECT_EQ(resolve_tree_reads(deep, fake_resolve), TreeReadAnswer::TooDeep);
  EXPECT_FALSE(bottom->resolved);

  FakeTreeNode limit;
  bottom = chain_to_read(limit, 128);
  EXPECT_EQ(resolve_tree_reads(limit, fake_resolve), TreeReadAnswer::Resolved);
  EXPECT_TRUE(bottom->resolved);

  // A list node stops at the first refused read: the read after it stays unresolved.
  FakeTreeNode list;
  for (const bool refuse : {false, true, false}) {
    auto read = std::make_unique<FakeTreeNode>();
    read->read = true;
    read->refuse = refuse;
    list.operands.push_back(std::move(read));
  }
  EXPECT_EQ(resolve_tree_reads(list, fake_resolve), TreeReadAnswer::Refused);
  EXPECT_TRUE(list.operands[0]->resolved);
  EXPECT_FALSE(list.operands[2]->resolved);

  // A node that is no read and has no operands leaves nothing to resolve, which counts as
  // Resolved, not as a refusal.
  FakeTreeNode leaf;
  EXPECT_EQ(resolve_tree_reads(leaf, fake_resolve), TreeReadAnswer::Resolved);
}

// Trait argument of the record templates: each alias picks the type stored for one part. Strings
// and ints can be written as literals and compared with ==, which keeps the assertions short.
struct TestParts {
  using Head = std::pair<std::string, int>;
  using Source = std::string;
  using Template = int;
  using Pending = int;
  using Derivation = std::string;
  using Key = std::uint64_t;
  using Lookup = std::string;
  using Verification = std::string;
  using EntryValue = int;
  using Extra = int;
};

TEST(DatasetRecordAssembly, ConstructorsDeriveKindsAndReplacingOperationsRebuildTheIndex) {
  const std::vector<DatasetColumn> columns{{"USUBJID", 2}, {"AGE", 1}};
  auto record = new_dataset_record<TestParts>({"DM", 1}, {"dm"}, columns, {7}, {"d"}, {0}, {});
  // No kinds were passed in; they were derived from the columns in order, 2 then 1.
  EXPECT_EQ(record.column_kinds, (std::vector<std::uint8_t>{2, 1}));
  EXPECT_TRUE(record.pending.empty());
  EXPECT_EQ(entry_by_name(record, "A"), nullptr);

  // Both "B" entries are stored, and the name leads to the later one, 30. The lookup answers
  // correctly only if the index is rebuilt along with the values.
  record = replace_dataset_entry_set(std::move(record), {{"B", 10}, {"A", 20}, {"B", 30}});
  ASSERT_NE(entry_by_name(record, "A"), nullptr);
  EXPECT_EQ(*entry_by_name(record, "A"), 20);
  EXPECT_EQ(*entry_by_name(record, "B"), 30);
  // An index left over from the previous set would still send "B" to position 2 of an empty list.
  record = replace_dataset_entry_set(std::move(record), {});
  EXPECT_EQ(entry_by_name(record, "B"), nullptr);

  const std::vector<std::string> first{"b", "a", "b"}, second{"z"};
  record = replace_first_name_set(std::move(record), first);
  record = replace_second_name_set(std::move(record), second);
  EXPECT_TRUE(in_first_name_set(record, "a"));
  EXPECT_FALSE(in_first_name_set(record, "z"));
  EXPECT_TRUE(in_second_name_set(record, "z"));
  record = replace_dataset_verifications(std::move(record), {"v"});
  record = replace_dataset_list(std::move(record), {4});
  EXPECT_EQ(record.verifications, (std::vector<std::string>{"v"}));
  EXPECT_EQ(record.extra, (std::vector<int>{4}));

  // Finishing a builder maps the value nodes and keeps the given kinds.
  const auto finished = finish_dataset_builder<TestParts>(
      {"ADSL", 2}, {}, columns, {}, std::vector<int>{1, 2},
      [](std::vector<int> nodes) {
        std::vector<std::string> mapped;
        for (int node : nodes) mapped.push_back("node" + std::to_string(node));
        return mapped;
      },
      {5, 5});
  // The mapping receives the nodes by value and its result keeps their order.
  EXPECT_EQ(finished.derivations, (std::vector<std::string>{"node1", "node2"}));
  // The columns alone would give {2, 1}; the kinds handed over, {5, 5}, take precedence.
  EXPECT_EQ(finished.column_kinds, (std::vector<std::uint8_t>{5, 5}));
  EXPECT_TRUE(finished.keys.empty());

  const auto unbound = new_unbound_name<int>("X");
  EXPECT_EQ(unbound.name, "X");
  EXPECT_FALSE(unbound.value.has_value());
  EXPECT_EQ(unbound.count, 0u);
}

TEST(DatasetRecordAssembly, DistinctReadTargetsKeepFirstAppearanceByIdentity) {
  const std::string a = "X", b = "X";  // equal texts, two targets
  // Walking the list keeps &b, skips the null, keeps &a and drops both repeats. Comparing texts
  // instead of addresses would leave a single target.
  const std::vector<const std::string*> targets{&b, nullptr, &a, &b, &a};
  EXPECT_EQ(distinct_read_targets<std::string>(targets),
            (std::vector<const std::string*>{&b, &a}));
}

}  // namespace
}  // namespace quelt
