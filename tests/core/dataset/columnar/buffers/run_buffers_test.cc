// The run's pool of working vectors: what a hand-out holds, which kept
// vector serves it, that two live hand-outs never share memory, and what
// the pool keeps and drops.
#include "core/dataset/columnar/buffers/run_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/evaluator/column_expressions.h"
#include "core/large_blocks.h"

namespace quelt {
namespace {

TEST(RunBuffers, HandsOutRoomForTheAskedSize) {
  struct Case {
    std::size_t size;
  };
  for (const Case& entry : {Case{0}, Case{1}, Case{1000}}) {
    RunBuffers buffers(0);
    const LargeVector<std::uint64_t> rows = buffers.take<std::uint64_t>(entry.size);
    EXPECT_TRUE(rows.empty());
    EXPECT_GE(rows.capacity(), entry.size);
    const LargeVector<double> filled = buffers.take_filled<double>(entry.size, 2.5);
    EXPECT_EQ(filled, LargeVector<double>(entry.size, 2.5));
  }
}

TEST(RunBuffers, ReusesTheSmallestKeptVectorThatFits) {
  RunBuffers buffers(0);
  LargeVector<std::int64_t> large = buffers.take<std::int64_t>(1000);
  LargeVector<std::int64_t> small = buffers.take<std::int64_t>(200);
  const std::int64_t* large_data = large.data();
  const std::int64_t* small_data = small.data();
  large.assign(1000, 7);
  buffers.give_back(std::move(large));
  buffers.give_back(std::move(small));
  EXPECT_EQ(buffers.counts().kept, 2u);

  // 150 fits both: the smaller is handed out, cleared and then filled.
  const LargeVector<std::int64_t> first = buffers.take_filled<std::int64_t>(150, 1);
  EXPECT_EQ(first.data(), small_data);
  EXPECT_EQ(first, LargeVector<std::int64_t>(150, 1));
  // 500 fits only the larger, which comes back empty.
  const LargeVector<std::int64_t> second = buffers.take<std::int64_t>(500);
  EXPECT_EQ(second.data(), large_data);
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(buffers.counts().reused, 2u);
  // Nothing is kept now: a third hand-out is fresh memory of its own.
  LargeVector<std::int64_t> third = buffers.take_filled<std::int64_t>(150, 3);
  EXPECT_NE(third.data(), first.data());
  EXPECT_NE(third.data(), second.data());
  EXPECT_EQ(buffers.counts().taken, 5u);
  EXPECT_EQ(buffers.counts().reused, 2u);
  EXPECT_EQ(first, LargeVector<std::int64_t>(150, 1));
}

TEST(RunBuffers, TooSmallKeptVectorsLeaveTheHandOutFresh) {
  RunBuffers buffers(0);
  LargeVector<double> kept = buffers.take<double>(10);
  const double* kept_data = kept.data();
  buffers.give_back(std::move(kept));
  const LargeVector<double> bigger = buffers.take<double>(100);
  EXPECT_NE(bigger.data(), kept_data);
  EXPECT_EQ(buffers.counts().reused, 0u);
  EXPECT_EQ(buffers.kept_bytes(), 10 * sizeof(double));
}

TEST(RunBuffers, KeepsTheLargestFewPerTypeAndNoSmallOnes) {
  RunBuffers buffers(64 * sizeof(std::uint64_t));
  for (const std::size_t size : {100, 300, 200, 400, 10}) {
    LargeVector<std::uint64_t> rows(size);
    buffers.give_back(std::move(rows));
  }
  // Three per type, the largest: 300, 200 and 400, the 100 freed when the
  // 400 came; the 10 is under the smallest kept size.
  EXPECT_EQ(buffers.kept_bytes(), 900 * sizeof(std::uint64_t));
  // Kept row lists do not serve another type.
  const LargeVector<std::int64_t> ints = buffers.take<std::int64_t>(50);
  EXPECT_EQ(buffers.counts().reused, 0u);
  buffers.release();
  EXPECT_EQ(buffers.kept_bytes(), 0u);
  LargeVector<std::uint64_t> rows = buffers.take<std::uint64_t>(500);
  EXPECT_EQ(buffers.counts().reused, 0u);
  // Once released, the pool keeps nothing given back: the stages after it
  // do not take, so the memory would be held to the end of the run.
  buffers.give_back(std::move(rows));
  EXPECT_EQ(buffers.kept_bytes(), 0u);
}

TEST(RunBuffers, ReclaimsTheValuesOfADoneColumn) {
  RunBuffers buffers(0);
  LargeVector<double> values{1.0, 2.0, 3.0};
  const double* data = values.data();
  ColumnBuffer column(column_storage::FloatValues{std::move(values), new_bit_list(3, true)});
  buffers.reclaim(std::move(column));
  const LargeVector<double> reused = buffers.take<double>(3);
  EXPECT_EQ(reused.data(), data);
  // A column without value storage gives nothing back.
  const std::uint64_t kept = buffers.kept_bytes();
  buffers.reclaim(ColumnBuffer(column_storage::AllMissing{4}));
  EXPECT_EQ(buffers.kept_bytes(), kept);
}

TEST(RunBuffers, KeepsBothVectorsOfAColumnPathAnswer) {
  RunBuffers buffers(0);
  TruthColumn truths{buffers.take_filled(100, TruthValue::Missing),
                     buffers.take_filled<std::uint8_t>(100, 0)};
  const TruthValue* truth_data = truths.values.data();
  const std::uint8_t* unsure_data = truths.unsure.data();
  buffers.give_back(std::move(truths));
  NumberColumn numbers{buffers.take_filled(100, NumericValue(Missing{})),
                       buffers.take_filled<std::uint8_t>(100, 0)};
  const NumericValue* number_data = numbers.values.data();
  // The unsure marks of the truths serve the numbers' marks.
  EXPECT_EQ(numbers.unsure.data(), unsure_data);
  buffers.give_back(std::move(numbers));
  EXPECT_EQ(buffers.take<TruthValue>(100).data(), truth_data);
  EXPECT_EQ(buffers.take<NumericValue>(100).data(), number_data);
  EXPECT_EQ(buffers.take<std::uint8_t>(100).data(), unsure_data);
}

}  // namespace
}  // namespace quelt
