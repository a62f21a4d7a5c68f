/*
 * Exercises the memo of relation selections: results and frames kept per relation and row key, and
 * the undo log behind them. A test records entries, may open checkpoints, then rolls back,
 * releases or forgets and looks the keys up again. The later tests fill two memos by different
 * routes, in reserved blocks, on demand or one by one, and demand equal answers, so the storage
 * chosen for a key must never show in what is found.
 */
#include "core/dataset/columnar/relations/relation_memo.h"

#include <gtest/gtest.h>

#include <iterator>

#include "core/internal_error.h"

namespace quelt {
namespace {

// The kind is part of the identity: the same number under DriverRow is another key, which the
// reserved-places test relies on when it looks up both kinds.
constexpr RelationMemoKey kMemoRow(std::uint64_t row) {
  return RelationMemoKey{RowOriginKind::BuiltRow, row};
}

TEST(RelationMemo, HashesFollowTheMultiplicativeWordHash) {
  // rotate_left(multiplier, 5), the first step of a present optional key.
  EXPECT_EQ(std::rotl(std::uint64_t{0x517cc1b727220a95u}, 5), 0x2f9836e4e44152aau);
  // Keys of kind None ignore their number, so 7 and 9 must hash alike; otherwise keys meant to be
  // one entry would land in different buckets.
  EXPECT_EQ(relation_memo_key_hash(RelationMemoKey{RowOriginKind::None, 7}),
            relation_memo_key_hash({RowOriginKind::None, 9}));
  EXPECT_NE(relation_memo_key_hash(kMemoRow(1)),
            relation_memo_key_hash(RelationMemoKey{RowOriginKind::DriverRow, 1}));
  // A frame may be recorded under no key at all, so the empty optional needs a hash apart from
  // that of row 0.
  EXPECT_NE(optional_memo_key_hash(std::nullopt), optional_memo_key_hash(kMemoRow(0)));
  EXPECT_TRUE(RelationMemoKeyEqual()(RelationMemoKey{RowOriginKind::Absent, 1},
                                     RelationMemoKey{RowOriginKind::Absent, 2}));
}

TEST(RelationMemo, RollbackUndoesLaterInsertionsOnly) {
  // The first argument is the first relation and the second the number of relations, so this memo
  // answers for 10 and 11 only.
  RelationMemo memo(10, 2);
  const std::uint64_t outer = memo.checkpoint();
  memo.record_result(10, kMemoRow(1), RelationResult{RelationStatus::Selected, 5});
  const std::uint64_t checkpoint = memo.checkpoint();
  memo.record_result(10, kMemoRow(1), RelationResult{RelationStatus::Selected, 6});  // replaces
  memo.record_result(11, kMemoRow(2), RelationResult{RelationStatus::NoRow, 0});
  auto frame = std::make_shared<const Frame>(new_frame_builder(1));
  // The memo takes its own share of the frame, which raises the use count from 1 to 2; the
  // rollback below must give that share back.
  memo.record_frame(11, std::nullopt, FrameWindow{frame, 0, 0});
  EXPECT_EQ(memo.find_result(10, kMemoRow(1)), (RelationResult{RelationStatus::Selected, 6}));
  EXPECT_TRUE(memo.find_frame(11, std::nullopt).has_value());
  EXPECT_EQ(frame.use_count(), 2);

  memo.rollback(memo.checkpoint());  // nothing to undo
  EXPECT_TRUE(memo.find_result(11, kMemoRow(2)).has_value());

  // Undoes three insertions: the replacement of row 1's result, the new result for row 2 and the
  // frame. A replaced entry gets its former value 5 back instead of vanishing.
  memo.rollback(checkpoint);
  // The entry made before the checkpoint comes back; later keys go.
  EXPECT_EQ(memo.find_result(10, kMemoRow(1)), (RelationResult{RelationStatus::Selected, 5}));
  EXPECT_FALSE(memo.find_result(11, kMemoRow(2)).has_value());
  EXPECT_FALSE(memo.find_frame(11, std::nullopt).has_value());
  EXPECT_EQ(frame.use_count(), 1);
  memo.rollback(outer);
  EXPECT_FALSE(memo.find_result(10, kMemoRow(1)).has_value());
  // Relations just outside the range on both sides, 12 and 9, throw. A missing key inside the
  // range is an ordinary empty answer.
  EXPECT_THROW(memo.find_result(12, kMemoRow(1)), InternalError);
  EXPECT_THROW(memo.find_result(9, kMemoRow(1)), InternalError);
}

TEST(RelationMemo, LogsOnlyWhileACheckpointIsOpen) {
  RelationMemo memo(0, 1);
  // Dense row numbers, a far one that goes to the hash map, and a key
  // without a number.
  const RelationMemoKey keys[] = {
      kMemoRow(0), kMemoRow(1), RelationMemoKey{RowOriginKind::DriverRow, 1},
      kMemoRow(std::uint64_t{1} << 40), RelationMemoKey{RowOriginKind::None, 0}};
  for (std::uint64_t position = 0; position < std::size(keys); ++position) {
    memo.record_result(0, keys[position], RelationResult{RelationStatus::Selected, position});
  }
  // With no checkpoint open nobody could ask for the old values, so the five insertions leave no
  // log behind.
  EXPECT_EQ(memo.logged(), 0u);
  const std::uint64_t outer = memo.checkpoint();
  const std::uint64_t inner = memo.checkpoint();
  for (const RelationMemoKey& key : keys) memo.record_result(0, key, RelationResult{RelationStatus::NoRow, 0});
  memo.record_result(0, kMemoRow(2), RelationResult{RelationStatus::Selected, 9});
  // Releasing the inner checkpoint gives up only the right to roll back to it. The log keeps five
  // replacements and one new key, six entries, until the outer one is finished.
  memo.release(inner);
  EXPECT_EQ(memo.logged(), std::size(keys) + 1) << "the outer checkpoint still needs the log";
  memo.rollback(outer);
  EXPECT_EQ(memo.logged(), 0u);
  for (std::uint64_t position = 0; position < std::size(keys); ++position) {
    EXPECT_EQ(memo.find_result(0, keys[position]), (RelationResult{RelationStatus::Selected, position})) << position;
  }
  EXPECT_FALSE(memo.find_result(0, kMemoRow(2)).has_value());
  // A key stored in the map before the dense table reached it is found
  // once, wherever it went.
  constexpr std::uint64_t kLate = 40000;
  memo.record_result(0, kMemoRow(kLate), RelationResult{RelationStatus::Selected, 1});
  // Fills rows 3 to 39999 so that the dense table grows up to the late row, which was stored while
  // the table was still short. The next write to that row must replace the earlier entry, not add
  // a second one.
  for (std::uint64_t row = 3; row < kLate; ++row) memo.record_result(0, kMemoRow(row), RelationResult{});
  memo.record_result(0, kMemoRow(kLate), RelationResult{RelationStatus::Selected, 2});
  EXPECT_EQ(memo.find_result(0, kMemoRow(kLate)), (RelationResult{RelationStatus::Selected, 2}));
  const std::uint64_t point = memo.checkpoint();
  memo.record_result(0, kMemoRow(kLate), RelationResult{RelationStatus::NoRow, 0});
  memo.rollback(point);
  EXPECT_EQ(memo.find_result(0, kMemoRow(kLate)), (RelationResult{RelationStatus::Selected, 2}));
  // A row too large for a dense entry replaces the dense one, and back.
  const RelationResult far{RelationStatus::Selected, std::uint64_t{1} << 62};
  memo.record_result(0, kMemoRow(7), far);
  EXPECT_EQ(memo.find_result(0, kMemoRow(7)), far);
  memo.record_result(0, kMemoRow(7), RelationResult{RelationStatus::Selected, 5});
  EXPECT_EQ(memo.find_result(0, kMemoRow(7)), (RelationResult{RelationStatus::Selected, 5}));
  // Forgetting must clear the dense entry and leave no trace of the larger result that once stood
  // for row 7.
  memo.forget_result(0, kMemoRow(7));
  EXPECT_FALSE(memo.find_result(0, kMemoRow(7)).has_value());
}

TEST(RelationMemo, PendingKeysSkipAnsweredSeenAndStopAtAbsent) {
  RelationMemo memo(0, 2);
  memo.record_result(0, kMemoRow(4), RelationResult{});
  const RelationMemoKey keys[] = {
      kMemoRow(4), kMemoRow(5), kMemoRow(5), kMemoRow(6), {RowOriginKind::Absent, 0}, kMemoRow(7)};
  const std::uint64_t positions[] = {0, 1, 2, 3, 4, 5};
  MemoKeySet seen;
  // Position 0 is answered already, 1 is new, 2 repeats 1, 3 is new, and the Absent key at 4 ends
  // the scan before row 7 is reached. That leaves 1 and 3. The call adds them to the seen set, so
  // the second call finds nothing.
  EXPECT_EQ(pending_relation_keys(memo, 0, keys, positions, seen),
            (std::vector<std::uint64_t>{1, 3}));
  EXPECT_TRUE(pending_relation_keys(memo, 0, keys, positions, seen).empty());

  memo.record_result(1, kMemoRow(4), RelationResult{});
  const std::uint32_t self[] = {0};
  // Resets only the listed relation; relation 1 holds the same row key and must keep its result.
  memo.reset_relations(self);
  EXPECT_FALSE(memo.find_result(0, kMemoRow(4)).has_value());
  EXPECT_TRUE(memo.find_result(1, kMemoRow(4)).has_value());
}

// Places reserved in one block hold what single pages would: every case
// records the same results into a reserved memo and a plain one (before or
// after the reservation), takes one back, and finds the same answer for
// every number around them, of both kinds.
TEST(RelationMemo, ReservedRowPlacesAnswerAsSinglePages) {
  constexpr std::uint64_t kPage = DenseMemoTable::kPageEntries;
  struct Case {
    const char* name;
    RowOriginKind kind;
    std::uint64_t first;
    std::uint64_t count;
    std::vector<std::uint64_t> numbers;  // recorded, in this order
    bool record_first;                   // the first recorded before the reservation
    bool first_row_too_large = false;    // for a dense entry
  };
  // Numbers are chosen at the edges of a reservation. For example, first 5 with count 10 covers 5
  // to 14, so 15 is the first number outside it and needs a place made on demand.
  const Case cases[] = {
      {"from zero, across pages", RowOriginKind::BuiltRow, 0, 2 * kPage + 3,
       {0, 1, kPage - 1, kPage, 2 * kPage + 2}, false},
      {"past the reserved run", RowOriginKind::DriverRow, 5, 10, {5, 14, 15, kPage + 1, 3 * kPage}, false},
      {"a first number inside a later page", RowOriginKind::BuiltRow, kPage + 7, 4, {kPage + 7, kPage + 9, 2}, false},
      {"too far for the table", RowOriginKind::BuiltRow, 4 * kPage, 3, {4 * kPage, 4 * kPage + 2}, false},
      {"a table already holding a page", RowOriginKind::BuiltRow, 0, kPage + 1, {3, kPage}, true},
      {"a row too large for a dense entry", RowOriginKind::BuiltRow, 0, 4, {1, 2}, false, true},
      {"no count", RowOriginKind::DriverRow, 0, 0, {0, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelationMemo reserved(3, 1);
    RelationMemo plain(3, 1);
    // Each third result is NoRow, so both statuses are stored. The row is three times the number,
    // which makes a result put in the wrong place visible.
    const auto result_of = [&](std::uint64_t at) {
      const std::uint64_t row = c.first_row_too_large && at == 0 ? std::uint64_t{1} << 62 : c.numbers[at] * 3;
      return RelationResult{at % 3 == 2 ? RelationStatus::NoRow : RelationStatus::Selected, row};
    };
    std::uint64_t at = 0;
    // Both memos get the first number before the reservation, which then meets a table that
    // already holds an entry and must preserve it.
    if (c.record_first) {
      for (RelationMemo* memo : {&reserved, &plain}) {
        memo->record_result(3, RelationMemoKey{c.kind, c.numbers[0]}, result_of(0));
      }
      at = 1;
    }
    reserved.reserve_row_results(3, c.kind, c.first, c.count);
    std::vector<std::uint64_t> numbers(c.numbers.begin() + static_cast<std::ptrdiff_t>(at), c.numbers.end());
    std::vector<RelationResult> results;
    for (std::uint64_t i = at; i < c.numbers.size(); ++i) results.push_back(result_of(i));
    reserved.record_row_results(3, c.kind, numbers, results);
    plain.record_row_results(3, c.kind, numbers, results);
    // Takes back the second number of the case from both memos, so an emptied place in a reserved
    // block is compared too.
    for (RelationMemo* memo : {&reserved, &plain}) memo->forget_result(3, RelationMemoKey{c.kind, c.numbers[1]});
    // The scan runs past the fourth page, beyond the largest number recorded, and covers both
    // kinds, so entries that leaked to a neighbour or to the other kind would be found.
    for (std::uint64_t number = 0; number < 4 * kPage + 8; ++number) {
      for (const RowOriginKind kind : {RowOriginKind::DriverRow, RowOriginKind::BuiltRow}) {
        ASSERT_EQ(reserved.find_result(3, RelationMemoKey{kind, number}),
                  plain.find_result(3, RelationMemoKey{kind, number}))
            << number;
      }
    }
  }
}

// Row results recorded in blocks under a checkpoint answer, and roll back,
// as the same results recorded one by one: runs of fresh consecutive
// numbers, a gap, a number already held before the checkpoint, and a later
// insertion over a number of a run.
TEST(RelationMemo, RowResultsUnderACheckpointRollBackAsSingleResults) {
  // Two runs, 4 to 7 and 9 to 11, with 8 left out. Row 6 is already held when the block arrives,
  // so the first run is not wholly fresh.
  const std::vector<std::uint64_t> numbers = {4, 5, 6, 7, 9, 10, 11};
  for (const bool reserve : {false, true}) {
    SCOPED_TRACE(reserve ? "reserved" : "paged on demand");
    RelationMemo blocks(0, 1);
    RelationMemo singles(0, 1);
    std::vector<RelationResult> results;
    for (std::uint64_t number : numbers) {
      results.push_back(RelationResult{number % 4 == 0 ? RelationStatus::NoRow : RelationStatus::Selected, number * 2});
    }
    for (RelationMemo* memo : {&blocks, &singles}) {
      if (reserve) memo->reserve_row_results(0, RowOriginKind::BuiltRow, 0, 16);
      memo->record_result(0, kMemoRow(6), RelationResult{RelationStatus::Selected, 1});
    }
    // Each memo has its own log, so a checkpoint is valid only for the memo that returned it.
    const std::uint64_t block_checkpoint = blocks.checkpoint();
    const std::uint64_t single_checkpoint = singles.checkpoint();
    blocks.record_row_results(0, RowOriginKind::BuiltRow, numbers, results);
    for (std::size_t at = 0; at < numbers.size(); ++at) singles.record_result(0, kMemoRow(numbers[at]), results[at]);
    for (RelationMemo* memo : {&blocks, &singles}) {
      // Overwrites row 10 inside the second run after the block was logged. Rollback must undo
      // this write and then the block, leaving row 10 empty.
      memo->record_result(0, kMemoRow(10), RelationResult{RelationStatus::Selected, 3});
    }
    const auto same_answers = [&] {
      for (std::uint64_t number = 0; number < 16; ++number) {
        ASSERT_EQ(blocks.find_result(0, kMemoRow(number)), singles.find_result(0, kMemoRow(number))) << number;
      }
    };
    same_answers();
    blocks.rollback(block_checkpoint);
    singles.rollback(single_checkpoint);
    same_answers();
    EXPECT_EQ(blocks.find_result(0, kMemoRow(6)), (RelationResult{RelationStatus::Selected, 1}));
    EXPECT_FALSE(blocks.find_result(0, kMemoRow(5)).has_value());
    EXPECT_FALSE(blocks.find_result(0, kMemoRow(10)).has_value());
  }
}

}  // namespace
}  // namespace quelt
