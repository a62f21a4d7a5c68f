// The hot paths of the columnar engine over a frame of 10 million rows with
// an Int, a Float, a Text and a Date column (10 % missing in Float and Text):
// append, a 50 % retain, a two-key order (Int ascending, Text descending) and
// a take in that order. Each runs beside a baseline over plain std::vectors
// (std::string for texts): vector inserts for the append, a plain gather loop
// for retain and take, and std::stable_sort of a row index by the two key
// vectors for the order.
//
// The engine runs each of append, retain and take twice: over the four
// column buffers alone (_Columns, the like of the baseline), and as the frame
// operation (_Frame), which also carries the frame's per-row template ids,
// origins and source-row lists. Here every row has template 0, origin
// DriverRow r and source row r, so the frame keeps them as runs until the
// retain scatters the origins and source rows into arrays.
//
// Besides the time, every benchmark reports
// - peak_bytes: the most memory the operation held at once beyond what was
//   allocated before it started (its inputs), counted by a global
//   operator new that tracks live bytes;
// - peak_over_data: peak_bytes over the bytes of the column data the
//   operation works on (for the engine the buffers: values, validity words,
//   text offsets and bytes; for the baseline the vectors and string heaps).
//
// QUELT_BENCH_ROWS sets another row count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "../tests/support/fake_plan_view.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/grouping/output_order.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/large_blocks.h"
#include "live_bytes.h"
#include "smoke.h"

namespace {

using quelt::ColumnBuffer;
using quelt::Frame;

// The same data twice: as plain vectors and as a frame.
struct PlainColumns {
  quelt::LargeVector<std::int64_t> ints;
  quelt::LargeVector<double> floats;
  std::vector<std::string> texts;
  quelt::LargeVector<quelt::CalendarDate> dates;
};

struct BenchData {
  PlainColumns plain;
  Frame frame;
  std::vector<std::uint8_t> mask;    // every other row, at random
  std::vector<std::uint64_t> kept;   // the rows the mask keeps
};

std::uint64_t plain_bytes(const PlainColumns& columns) {
  std::uint64_t bytes = columns.ints.capacity() * 8 + columns.floats.capacity() * 8 +
                        columns.dates.capacity() * sizeof(quelt::CalendarDate) +
                        columns.texts.capacity() * sizeof(std::string);
  for (const std::string& text : columns.texts) {
    if (text.capacity() > 15) bytes += text.capacity() + 1;
  }
  return bytes;
}

std::uint64_t buffer_bytes(const ColumnBuffer& buffer) {
  return std::visit(
      [](const auto& data) -> std::uint64_t {
        using S = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<S, quelt::column_storage::AllMissing>) {
          return 0;
        } else if constexpr (std::is_same_v<S, quelt::column_storage::Owned>) {
          return data.cells.capacity() * sizeof(quelt::OwnedCell);
        } else if constexpr (std::is_same_v<S, quelt::column_storage::Text>) {
          return data.offsets.capacity() * data.offsets.bytes_per_range() +
                 data.bytes.capacity() + data.validity.words().size() * 8;
        } else {
          return data.values.capacity() * sizeof(data.values[0]) + data.validity.words().size() * 8;
        }
      },
      buffer.storage());
}

std::uint64_t frame_bytes(const Frame& frame) {
  std::uint64_t bytes = 0;
  for (const ColumnBuffer& column : frame.columns) bytes += buffer_bytes(column);
  return bytes;
}

const BenchData& bench_data() {
  static const BenchData data = [] {
    BenchData built;
    const std::uint64_t rows = quelt::bench::rows(10'000'000);
    std::mt19937_64 random(20240611);
    PlainColumns& plain = built.plain;
    plain.ints.resize(rows);
    plain.floats.resize(rows);
    plain.texts.resize(rows);
    plain.dates.resize(rows);
    for (std::uint64_t r = 0; r < rows; ++r) {
      plain.ints[r] = static_cast<std::int64_t>(random() % 1000);
      plain.floats[r] = static_cast<double>(random() % 1'000'000) / 100.0;
      plain.texts[r] = "SUBJ-" + std::to_string(random() % 100'000);
      plain.dates[r] = quelt::CalendarDate{static_cast<std::uint16_t>(2000 + random() % 20),
                                           static_cast<std::uint8_t>(1 + random() % 12),
                                           static_cast<std::uint8_t>(1 + random() % 28)};
    }
    Frame& frame = built.frame = quelt::new_frame_builder(4);
    std::vector<quelt::RowOrigin> origins(rows);
    for (std::uint64_t r = 0; r < rows; ++r) origins[r] = {quelt::RowOriginKind::DriverRow, r};
    std::vector<std::uint64_t> sources(rows);
    std::iota(sources.begin(), sources.end(), std::uint64_t{0});
    quelt::append_builder_rows(frame, 0, origins, sources);
    quelt::column_storage::IntValues ints{plain.ints, quelt::new_bit_list(rows, true)};
    quelt::column_storage::FloatValues floats{plain.floats, quelt::new_bit_list(rows, true)};
    quelt::column_storage::DateValues dates{plain.dates, quelt::new_bit_list(rows, true)};
    quelt::column_storage::Text texts;
    texts.offsets.reserve(rows);
    texts.validity = quelt::new_bit_list(rows, true);
    for (std::uint64_t r = 0; r < rows; ++r) {
      const bool missing = r % 10 == 3;
      const std::uint64_t start = texts.bytes.size();
      if (!missing) texts.bytes += plain.texts[r];
      texts.offsets.push_back({start, texts.bytes.size()});
      if (missing) texts.validity.set(r, false);
      if (r % 10 == 7) floats.validity.set(r, false);
    }
    frame.columns[0] = ColumnBuffer(std::move(ints));
    frame.columns[1] = ColumnBuffer(std::move(floats));
    frame.columns[2] = ColumnBuffer(std::move(texts));
    frame.columns[3] = ColumnBuffer(std::move(dates));
    for (quelt::BitList& bits : frame.completed) bits = quelt::new_bit_list(rows, true);
    built.mask.resize(rows);
    for (std::uint64_t r = 0; r < rows; ++r) {
      built.mask[r] = random() % 2;
      if (built.mask[r] != 0) built.kept.push_back(r);
    }
    return built;
  }();
  return data;
}

// The output order of the bench frame: ascending by column 0, then
// descending by column 2.
quelt::testing::FakePlanView order_plan() {
  quelt::testing::FakePlanView plan;
  plan.templates = {{quelt::ColumnId{0}, quelt::ColumnId{4}, 0, 0}};
  plan.keys = {quelt::PlanOrderKey{quelt::ColumnId{0}, 0, 0},
               quelt::PlanOrderKey{quelt::ColumnId{2}, 1, 0}};
  return plan;
}

const quelt::LargeVector<std::uint64_t>& order_permutation() {
  // No stop poll is installed, so the order never stops.
  static const quelt::LargeVector<std::uint64_t> order =
      *quelt::order_output_rows(order_plan(), bench_data().frame);
  return order;
}

// Runs `operation` once per iteration, `prepare` outside the timing, and
// reports the peak memory of the last run.
template <class Prepare, class Operation>
void measure(benchmark::State& state, std::uint64_t data_bytes, Prepare prepare,
             Operation operation) {
  std::int64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto input = prepare();
    const std::int64_t before = quelt::bench::start_peak_measurement();
    state.ResumeTiming();
    auto output = operation(input);
    benchmark::DoNotOptimize(output);
    state.PauseTiming();
    peak = quelt::bench::peak_bytes_since(before);
    { [[maybe_unused]] auto drop = std::move(output); }
    { [[maybe_unused]] auto drop = std::move(input); }
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(quelt::bench::rows(10'000'000));
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["peak_over_data"] = static_cast<double>(peak) / static_cast<double>(data_bytes);
}

void BM_Append_Frame(benchmark::State& state) {
  const Frame& source = bench_data().frame;
  measure(
      state, frame_bytes(source), [] { return quelt::new_frame_builder(4); },
      [&source](Frame& target) {
        const std::uint64_t rows = source.row_count();
        (void)quelt::reserve_frame_rows(target, rows, rows);
        quelt::append_frame_rows(target, source, 0, rows, 0);
        return 0;
      });
}

void BM_Append_Columns(benchmark::State& state) {
  const Frame& source = bench_data().frame;
  measure(
      state, frame_bytes(source), [] { return std::vector<ColumnBuffer>(4); },
      [&source](std::vector<ColumnBuffer>& target) {
        const std::uint64_t rows = source.row_count();
        for (std::size_t c = 0; c < target.size(); ++c) {
          quelt::append_column_rows(target[c], source.columns[c], 0, rows);
        }
        return 0;
      });
}

void BM_Append_Baseline(benchmark::State& state) {
  const PlainColumns& source = bench_data().plain;
  measure(
      state, plain_bytes(source), [] { return PlainColumns(); },
      [&source](PlainColumns& target) {
        target.ints.insert(target.ints.end(), source.ints.begin(), source.ints.end());
        target.floats.insert(target.floats.end(), source.floats.begin(), source.floats.end());
        target.texts.insert(target.texts.end(), source.texts.begin(), source.texts.end());
        target.dates.insert(target.dates.end(), source.dates.begin(), source.dates.end());
        return 0;
      });
}

void BM_Retain_Frame(benchmark::State& state) {
  const BenchData& data = bench_data();
  measure(
      state, frame_bytes(data.frame), [&data] { return Frame(data.frame); },
      [&data](Frame& frame) {
        quelt::retain_marked_rows(frame, 0, data.mask);
        return 0;
      });
}

void BM_Retain_Columns(benchmark::State& state) {
  const BenchData& data = bench_data();
  measure(
      state, frame_bytes(data.frame), [&data] { return data.frame.columns; },
      [&data](std::vector<ColumnBuffer>& columns) {
        std::vector<std::uint64_t> kept;
        kept.reserve(data.mask.size());
        for (std::uint64_t r = 0; r < data.mask.size(); ++r) {
          if (data.mask[r] != 0) kept.push_back(r);
        }
        for (ColumnBuffer& column : columns) quelt::retain_column_rows(column, 0, kept);
        return 0;
      });
}

template <class Values>
Values plain_gather(const Values& values, std::span<const std::uint64_t> rows) {
  Values out;
  out.reserve(rows.size());
  for (std::uint64_t row : rows) out.push_back(values[row]);
  return out;
}

PlainColumns gather_plain(PlainColumns& columns, std::span<const std::uint64_t> rows) {
  PlainColumns out;
  out.ints = plain_gather(columns.ints, rows);
  decltype(columns.ints)().swap(columns.ints);
  out.floats = plain_gather(columns.floats, rows);
  decltype(columns.floats)().swap(columns.floats);
  out.texts = plain_gather(columns.texts, rows);
  std::vector<std::string>().swap(columns.texts);
  out.dates = plain_gather(columns.dates, rows);
  decltype(columns.dates)().swap(columns.dates);
  return out;
}

void BM_Retain_Baseline(benchmark::State& state) {
  const BenchData& data = bench_data();
  measure(
      state, plain_bytes(data.plain), [&data] { return PlainColumns(data.plain); },
      [&data](PlainColumns& columns) {
        // The mask read into kept rows is part of the work.
        std::vector<std::uint64_t> kept;
        kept.reserve(data.mask.size());
        for (std::uint64_t r = 0; r < data.mask.size(); ++r) {
          if (data.mask[r] != 0) kept.push_back(r);
        }
        return gather_plain(columns, kept);
      });
}

void BM_Order_Frame(benchmark::State& state) {
  const BenchData& data = bench_data();
  const quelt::testing::FakePlanView plan = order_plan();
  measure(
      state, frame_bytes(data.frame), [] { return 0; },
      [&data, &plan](int) { return quelt::order_output_rows(plan, data.frame); });
}

void BM_Order_Baseline(benchmark::State& state) {
  const PlainColumns& plain = bench_data().plain;
  measure(
      state, plain_bytes(plain), [] { return 0; },
      [&plain](int) {
        std::vector<std::uint64_t> rows(plain.ints.size());
        std::iota(rows.begin(), rows.end(), std::uint64_t{0});
        std::stable_sort(rows.begin(), rows.end(), [&plain](std::uint64_t a, std::uint64_t b) {
          if (plain.ints[a] != plain.ints[b]) return plain.ints[a] < plain.ints[b];
          return plain.texts[b] < plain.texts[a];
        });
        return rows;
      });
}

void BM_Take_Frame(benchmark::State& state) {
  const BenchData& data = bench_data();
  const quelt::LargeVector<std::uint64_t>& order = order_permutation();
  measure(
      state, frame_bytes(data.frame), [&data] { return Frame(data.frame); },
      [&order](Frame& frame) { return quelt::take_frame_rows(std::move(frame), order); });
}

void BM_Take_Columns(benchmark::State& state) {
  const BenchData& data = bench_data();
  const quelt::LargeVector<std::uint64_t>& order = order_permutation();
  measure(
      state, frame_bytes(data.frame), [&data] { return data.frame.columns; },
      [&order](std::vector<ColumnBuffer>& columns) {
        std::vector<ColumnBuffer> out(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
          quelt::append_gathered_rows(out[c], columns[c], order);
          columns[c] = ColumnBuffer();
        }
        return out;
      });
}

void BM_Take_Baseline(benchmark::State& state) {
  const BenchData& data = bench_data();
  const quelt::LargeVector<std::uint64_t>& order = order_permutation();
  measure(
      state, plain_bytes(data.plain), [&data] { return PlainColumns(data.plain); },
      [&order](PlainColumns& columns) { return gather_plain(columns, order); });
}

}  // namespace

BENCHMARK(BM_Append_Columns)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Append_Frame)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Append_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Retain_Columns)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Retain_Frame)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Retain_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Order_Frame)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Order_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Take_Columns)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Take_Frame)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Take_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
