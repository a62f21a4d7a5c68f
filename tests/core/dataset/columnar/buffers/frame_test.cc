/*
 * Runs frames through random operation sequences beside a plain model of vectors and optionals,
 * and compares cells, completion, templates, origins and source rows after each step. Fixed cases
 * then pin down exact results: storing, retaining, truncating, appending and taking rows, and the
 * errors for broken shapes. A frame's row bookkeeping has two storages, runs and arrays, so the
 * random sequences start from both and the storage cases replay one script on each and compare the
 * rendered text. The model and the frame have to be changed together in each step, as the
 * comparison has no other source of truth. Taking rows consumes the frame, which is why it comes
 * last or works on a copy.
 */
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/frame_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/internal_error.h"
#include "core/large_blocks.h"
#include "support/column_cells.h"
#include "support/counting_stop_poll.h"

namespace quelt {
namespace {

using testing::buffer_cells;
using testing::buffer_of;
using testing::CountingStopPoll;

// The reference: per column one entry per row, none for a cell no step has
// completed (it reads Missing), else the completed cell.
struct ModelRow {
  std::uint32_t template_id = 0;
  RowOrigin origin;
  // Kept in the order given, with offsets already added. An empty list is a valid row that has no
  // source rows.
  std::vector<std::uint64_t> sources;
};
struct FrameModel {
  // Indexed column first, then row. Each inner vector has to stay as long as `rows`, so a step
  // that adds or drops rows changes both.
  std::vector<std::vector<std::optional<OwnedCell>>> columns;
  std::vector<ModelRow> rows;
};

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, so
// the caller has to look for a fatal failure itself.
void expect_frame_matches(const Frame& frame, const FrameModel& model, int step) {
  ASSERT_EQ(frame.row_count(), model.rows.size()) << step;
  for (std::uint64_t c = 0; c < model.columns.size(); ++c) {
    ASSERT_EQ(frame.columns[c].rows(), model.rows.size()) << step;
    ASSERT_EQ(frame.completed[c].size(), model.rows.size()) << step;
    for (std::uint64_t r = 0; r < model.rows.size(); ++r) {
      const std::optional<OwnedCell>& expected = model.columns[c][r];
      // A cell completed with Missing and a cell not completed read the same here. Only the
      // completion check that follows tells them apart.
      ASSERT_EQ(read_builder_owned_cell(frame, r, c), expected.value_or(Missing{}))
          << "step " << step << " row " << r << " column " << c;
      ASSERT_EQ(cell_completed(frame, r, c), expected.has_value()) << step;
    }
  }
  for (std::uint64_t c = 0; c < model.columns.size(); ++c) {
    // Appended after what the list held.
    LargeVector<std::uint64_t> expected{7};
    // The rows without a completed cell, in ascending order. A row completed with Missing has a
    // value in the model and so is not listed.
    for (std::uint64_t r = 0; r < model.rows.size(); ++r) {
      if (!model.columns[c][r].has_value()) expected.push_back(r);
    }
    LargeVector<std::uint64_t> incomplete{7};
    append_incomplete_rows(frame, c, incomplete);
    ASSERT_EQ(incomplete, expected) << "step " << step << " column " << c;
  }
  // The origins read in one pass: rows in order, then from the last back.
  std::vector<std::uint64_t> every_row(model.rows.size());
  for (std::uint64_t r = 0; r < every_row.size(); ++r) every_row[r] = r;
  // The second pass asks for the same rows in descending order, so a lookup that only moves
  // forward through the stored runs would fail here.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<RowOrigin> origins(every_row.size());
    row_origins(frame, every_row, origins);
    for (std::uint64_t k = 0; k < every_row.size(); ++k) {
      ASSERT_EQ(origins[k], model.rows[every_row[k]].origin) << step << " pass " << pass;
    }
    std::reverse(every_row.begin(), every_row.end());
  }
  for (std::uint64_t r = 0; r < model.rows.size(); ++r) {
    ASSERT_EQ(row_template_id(frame, r), model.rows[r].template_id) << step;
    ASSERT_EQ(row_origin(frame, r), model.rows[r].origin) << step;
    const RowSourceRows sources = row_source_rows(frame, r);
    ASSERT_EQ(std::vector<std::uint64_t>(sources.rows().begin(), sources.rows().end()),
              model.rows[r].sources)
        << step;
    // The end is the first later row with another template, or the row count. With templates 0, 0,
    // 1 the ends for rows 0, 1 and 2 are 2, 2 and 3. The checks below demand both halves: the run
    // stops at a change and holds no change inside.
    const std::uint64_t run_end = frame.bookkeeping().template_run_end(r);
    ASSERT_GT(run_end, r) << step;
    ASSERT_TRUE(run_end == model.rows.size() ||
                model.rows[run_end].template_id != model.rows[r].template_id)
        << step;
    for (std::uint64_t k = r; k < run_end; ++k) {
      ASSERT_EQ(model.rows[k].template_id, model.rows[r].template_id) << step;
    }
  }
}

// Random operation sequences, compared with the reference after each step.
// A frame with no rows whose templates, origins and source rows are all kept
// as arrays: it held rows too scattered for runs.
Frame array_stored_frame(std::uint64_t columns) {
  Frame frame = new_frame_builder(columns);
  // Appends kMaxRuns + 1 rows, each with another template than its neighbour and with values 0, 5,
  // 10 that do not count up by one. No two rows can share a run, so the limit is passed and the
  // bookkeeping goes over to arrays.
  for (std::uint64_t r = 0; r <= RowRuns::kMaxRuns; ++r) {
    append_builder_row(frame, static_cast<std::uint32_t>(r % 2), RowOriginKind::DriverRow, 5 * r,
                       std::vector<std::uint64_t>{5 * r});
  }
  // Dropping the rows does not bring the runs back, which the random test confirms before its
  // first step.
  truncate_frame_rows(frame, 0);
  return frame;
}

// Random operation sequences, compared with the reference after each step,
// on frames that start with runs and on frames that start with arrays.
TEST(FrameModel, RandomOperationSequencesMatchTheReference) {
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    std::mt19937_64 random(seed);
    const std::uint64_t column_count = 1 + random() % 3;
    std::vector<CellKind> kinds;
    // Draws 1 to 6, so the kind with value 0 is left out. The kind is fixed for the whole
    // sequence, so later writes mostly meet a column of their own kind.
    for (std::uint64_t c = 0; c < column_count; ++c) kinds.push_back(static_cast<CellKind>(1 + random() % 6));
    Frame frame = seed % 2 == 0 ? array_stored_frame(column_count) : new_frame_builder(column_count);
    ASSERT_EQ(frame.bookkeeping().stored_as_runs(), seed % 2 == 1);
    FrameModel model;
    model.columns.resize(column_count);
    // A new row starts with no completed cell in any column, whichever append made it.
    auto add_model_row = [&](ModelRow row) {
      for (auto& column : model.columns) column.push_back(std::nullopt);
      model.rows.push_back(std::move(row));
    };
    for (int step = 0; step < 120; ++step) {
      const std::uint64_t rows = model.rows.size();
      const std::uint64_t column = random() % column_count;
      // Values 8 and 9 both fall to the last branch, so appending the frame to itself comes up
      // twice as often as a truncate or a retain. An empty frame can only reach the first two
      // branches, which keeps the `random() % rows` of the later ones from dividing by zero.
      const auto operation = random() % 10;
      if (operation == 0 && random() % 2 == 0) {
        // Rows that count up, as a driver appends them; now and then one
        // off the count.
        const std::uint64_t count = 1 + random() % 30;
        // Three times in four the values go on from the row count, so a batch can extend the rows
        // before it; otherwise it starts anywhere below 100.
        const std::uint64_t start = random() % 4 == 0 ? random() % 100 : rows;
        const auto template_id = static_cast<std::uint32_t>(random() % 2);
        const auto kind = static_cast<RowOriginKind>(random() % 4);
        std::vector<RowOrigin> origins;
        std::vector<std::uint64_t> sources;
        for (std::uint64_t k = 0; k < count; ++k) {
          // About one value in sixteen lies 3 too high: with start 10 and k 2 it is 15 instead of
          // 12, and the next row is back at 13. That breaks the count in the middle of a batch.
          const std::uint64_t value = start + k + (random() % 16 == 0 ? 3 : 0);
          origins.push_back({kind, value});
          sources.push_back(value);
          add_model_row({template_id, origins.back(), {value}});
        }
        append_builder_rows(frame, template_id, origins, sources);
      } else if (operation <= 1 || rows == 0) {
        std::vector<std::uint64_t> sources(random() % 3);
        for (auto& source : sources) source = random() % 50;
        const auto template_id = static_cast<std::uint32_t>(random() % 3);
        // The append returns the index of the new row, which is the row count from before the
        // call.
        EXPECT_EQ(append_builder_row(frame, template_id, RowOriginKind::DriverRow, rows, sources),
                  rows);
        add_model_row({template_id, {RowOriginKind::DriverRow, rows}, sources});
      } else if (operation == 2) {
        // May be 0, so appending an empty batch has to leave the frame as it was.
        const std::uint64_t count = random() % 4;
        const bool with_sources = random() % 2 == 0;
        std::vector<RowOrigin> origins;
        std::vector<std::uint64_t> sources;
        for (std::uint64_t k = 0; k < count; ++k) {
          origins.push_back({RowOriginKind::BuiltRow, random() % 9});
          if (with_sources) sources.push_back(random() % 9);
          add_model_row({7, origins.back(),
                         with_sources ? std::vector<std::uint64_t>{sources.back()}
                                      : std::vector<std::uint64_t>{}});
        }
        // The source list holds either one entry per origin or nothing at all, and nothing means
        // that none of these rows has a source row.
        append_builder_rows(frame, 7, origins, sources);
      } else if (operation == 3) {
        const std::uint64_t row = random() % rows;
        if (random() % 3 == 0) {
          // A cell borrowed from the column it is written into.
          const std::uint64_t from = random() % rows;
          // Copied out before the write, because `from` may be the row written to and the borrowed
          // cell lives in the column that changes.
          const OwnedCell cell = read_builder_owned_cell(frame, from, column);
          write_frame_cell(frame, row, column, read_builder_cell(frame, from, column));
          // An uncompleted `from` cell reads as Missing, yet writing it completes the target, so
          // the model stores a Missing value here and not nullopt.
          model.columns[column][row] = cell;
        } else {
          const OwnedCell cell = testing::random_cell(random, kinds[column], 12);
          if (random() % 2 == 0) {
            write_frame_cell(frame, row, column, borrow_cell(cell));
          } else {
            write_frame_owned_cell(frame, row, column, cell);
          }
          model.columns[column][row] = cell;
        }
      } else if (operation == 4) {
        const std::uint64_t row = random() % rows;
        clear_cell_validity(frame, row, column);
        // Clearing takes back the completion as well as the value: the row counts as incomplete
        // again.
        model.columns[column][row] = std::nullopt;
      } else if (operation == 5) {
        std::vector<std::uint64_t> targets;
        // Half of the time the list names every row in order, the form that lets a store into a
        // column without completed cells take the whole buffer. The other lists are in random
        // order, may repeat rows and may be empty.
        if (random() % 2 == 0) {
          for (std::uint64_t r = 0; r < rows; ++r) targets.push_back(r);
        } else {
          for (std::uint64_t k = random() % (rows + 1); k > 0; --k) targets.push_back(random() % rows);
        }
        std::vector<OwnedCell> cells;
        for (std::size_t k = 0; k < targets.size(); ++k) {
          cells.push_back(testing::random_cell(random, kinds[column], 12));
          // Cell k goes to row targets[k], and for a repeated row the last one stays: targets 3,
          // 1, 3 leave the third cell in row 3.
          model.columns[column][targets[k]] = cells.back();
        }
        store_column_rows(frame, targets, column, buffer_of(cells));
      } else if (operation == 6) {
        // Cuts at most a third of the rows, so the sequences still grow: 9 rows leave 6 to 9.
        // Cutting nothing is among the cases.
        const std::uint64_t n = rows - random() % (rows / 3 + 1);
        truncate_frame_rows(frame, n);
        for (auto& cells : model.columns) cells.resize(n);
        model.rows.resize(n);
      } else if (operation == 7) {
        // May equal the row count, which gives an empty mask and has to keep every row.
        const std::uint64_t first = random() % (rows + 1);
        // mask[k] speaks for row first + k. Rows below `first` have no entry and stay.
        std::vector<std::uint8_t> mask(rows - first);
        for (auto& byte : mask) byte = random() % 3 != 0;
        retain_marked_rows(frame, first, mask);
        // Begins as a copy so that it has the right number of columns, is cut to the untouched
        // rows, and then takes the marked rows in their old order.
        FrameModel kept = model;
        kept.rows.resize(first);
        for (auto& cells : kept.columns) cells.resize(first);
        for (std::uint64_t r = first; r < rows; ++r) {
          if (mask[r - first] == 0) continue;
          kept.rows.push_back(model.rows[r]);
          for (std::uint64_t c = 0; c < column_count; ++c) kept.columns[c].push_back(model.columns[c][r]);
        }
        model = std::move(kept);
      } else {
        // The rows are read from a copy, so source and target are separate frames while the target
        // grows.
        const Frame other = frame;
        const std::uint64_t start = random() % rows;
        // The range is half open and may be empty: with 5 rows and start 3 the end is 3, 4 or 5.
        const std::uint64_t end = start + random() % (rows - start + 1);
        const std::uint64_t offset = random() % 20;
        append_frame_rows(frame, other, start, end, offset);
        for (std::uint64_t r = start; r < end; ++r) {
          ModelRow row = model.rows[r];
          // The offset moves source rows only. The origin value, the template and the cells with
          // their completion carry over unchanged.
          for (auto& source : row.sources) source += offset;
          model.rows.push_back(row);
          // Pushing an element of the same vector is allowed by the standard library, even when
          // the push reallocates. Row r lies below the old row count, so the rows added in this
          // loop do not shift it.
          for (auto& cells : model.columns) cells.push_back(cells[r]);
        }
      }
      expect_frame_matches(frame, model, step);
      // Without this the sequence would go on with a frame and a model that already differ, and
      // bury the first failure under later ones.
      if (::testing::Test::HasFatalFailure()) return;
    }
    std::vector<std::uint64_t> selection;
    // The size may exceed the row count by one, so repeats are common. The check for an empty
    // model comes before the body, where the modulo would otherwise divide by zero.
    for (std::uint64_t k = random() % (model.rows.size() + 2); k > 0 && !model.rows.empty(); --k) {
      selection.push_back(random() % model.rows.size());
    }
    // Consumes the frame. The taken buffers carry no completion, so cells not completed come out
    // as Missing.
    const std::vector<ColumnBuffer> taken = take_frame_rows(std::move(frame), selection);
    ASSERT_EQ(taken.size(), column_count);
    for (std::uint64_t c = 0; c < column_count; ++c) {
      std::vector<OwnedCell> expected;
      for (std::uint64_t row : selection) expected.push_back(model.columns[c][row].value_or(Missing{}));
      EXPECT_EQ(buffer_cells(taken[c]), expected) << seed;
    }
  }
}

// Row r gets template 0, origin value r and the source rows sources[r]; none of its cells is
// completed.
Frame frame_with_rows(std::uint64_t columns, const std::vector<std::vector<std::uint64_t>>& sources) {
  Frame frame = new_frame_builder(columns);
  for (std::uint64_t r = 0; r < sources.size(); ++r)
    append_builder_row(frame, 0, RowOriginKind::DriverRow, r, sources[r]);
  return frame;
}

// Every row's source rows, one after the other.
std::vector<std::uint64_t> listed_sources(const Frame& frame) {
  // Row boundaries are lost: rows {7, 8} and {} give the same list as {7} and {8}. Tests that care
  // about the boundaries check the row count or the origins too.
  std::vector<std::uint64_t> listed;
  for (std::uint64_t row = 0; row < frame.row_count(); ++row) {
    const RowSourceRows sources = row_source_rows(frame, row);
    listed.insert(listed.end(), sources.rows().begin(), sources.rows().end());
  }
  return listed;
}

TEST(Frame, StoreTakesTheBufferWholeOnlyForAFreshIdentity) {
  Frame frame = frame_with_rows(1, {{}, {}, {}});
  EXPECT_EQ(frame.row_count(), 3u);
  store_column_rows(frame, std::vector<std::uint64_t>{0, 1, 2}, 0,
                    buffer_of({std::string("a"), Missing{}, std::string("c")}));
  EXPECT_EQ(frame.columns[0].variant(), BufferVariant::Text);
  // The Missing cell in row 1 counts as completed too, because the store named its row.
  EXPECT_EQ(frame.completed[0], new_bit_list(3, true));

  Frame partial = frame_with_rows(1, {{}, {}, {}});
  // Rows out of order and not all of them: 20 goes to row 2 and 0 to row 0, while row 1 stays
  // uncompleted and reads Missing.
  store_column_rows(partial, std::vector<std::uint64_t>{2, 0}, 0,
                    buffer_of({std::int64_t{20}, std::int64_t{0}}));
  EXPECT_EQ(buffer_cells(partial.columns[0]),
            (std::vector<OwnedCell>{std::int64_t{0}, Missing{}, std::int64_t{20}}));
  EXPECT_FALSE(cell_completed(partial, 1, 0));
  // With a completed cell the identity list writes cell by cell: text cells
  // written into an Int column make it Owned.
  store_column_rows(partial, std::vector<std::uint64_t>{0, 1, 2}, 0,
                    buffer_of({std::string("x"), std::string("y"), std::string("z")}));
  EXPECT_EQ(partial.columns[0].variant(), BufferVariant::Owned);
  clear_cell_validity(partial, 1, 0);
  EXPECT_EQ(read_builder_owned_cell(partial, 1, 0), OwnedCell(Missing{}));
  EXPECT_FALSE(cell_completed(partial, 1, 0));
}

TEST(Frame, RowListsFollowRetainTruncateAndAppend) {
  Frame frame = frame_with_rows(1, {{1}, {2}, {3}, {4}, {5}});
  // The mask covers rows 2, 3 and 4, so only row 3, whose source row is 4, is dropped.
  retain_marked_rows(frame, 2, std::vector<std::uint8_t>{1, 0, 1});
  EXPECT_EQ(listed_sources(frame), (std::vector<std::uint64_t>{1, 2, 3, 5}));
  // The origin moves with its row: the new row 3 is the former row 4 and still carries the value
  // 4.
  EXPECT_EQ(row_origin(frame, 3), (RowOrigin{RowOriginKind::DriverRow, 4}));

  Frame cut = frame_with_rows(1, {{7, 8}, {}, {1, 2, 3}});
  truncate_frame_rows(cut, 1);
  EXPECT_EQ(cut.row_count(), 1u);
  EXPECT_EQ(listed_sources(cut), (std::vector<std::uint64_t>{7, 8}));
  // The entries of the cut rows are gone from the count as well: 2 are left of 5.
  EXPECT_EQ(cut.bookkeeping().source_entries(), 2u);

  Frame target = new_frame_builder(1);
  append_frame_rows(target, frame_with_rows(1, {{0, 3}}), 0, 1, 10);
  EXPECT_EQ(listed_sources(target), (std::vector<std::uint64_t>{10, 13}));
}

TEST(Frame, TakeAndCheckedReads) {
  Frame frame = frame_with_rows(1, {{}, {}, {}});
  store_column_rows(frame, std::vector<std::uint64_t>{0, 1, 2}, 0,
                    buffer_of({std::int64_t{0}, std::int64_t{1}, std::int64_t{2}}));
  // A checked read hands an index outside the frame back as an error value, with the row and
  // column that were asked for, and does not throw.
  EXPECT_EQ(read_checked_cell(frame, 3, 0), std::unexpected(OutOfBounds{3, 0}));
  EXPECT_EQ(read_checked_cell(frame, 0, 1), std::unexpected(OutOfBounds{0, 1}));
  // The view starts at frame row 1 and covers 2 rows, so its row 1 is frame row 2. View row 2 is
  // out of bounds, and the error names the row in the view's own numbering.
  const FrameView view{&frame, 1, 2};
  EXPECT_EQ(read_frame_cell(view, 1, 0), CellRef(std::int64_t{2}));
  EXPECT_EQ(read_frame_cell(view, 2, 0), std::unexpected(OutOfBounds{2, 0}));

  const std::vector<ColumnBuffer> reordered =
      take_frame_rows(Frame(frame), std::vector<std::uint64_t>{2, 0});
  EXPECT_EQ(buffer_cells(reordered[0]), (std::vector<OwnedCell>{std::int64_t{2}, std::int64_t{0}}));
  const std::vector<ColumnBuffer> none = take_frame_rows(Frame(frame), {});
  // An empty selection does not keep the Int variant: the result is an AllMissing buffer without
  // rows.
  EXPECT_EQ(none[0].variant(), BufferVariant::AllMissing);
  EXPECT_EQ(none[0].rows(), 0u);
  // The address is noted before the frame is moved away. Finding it again in the result shows that
  // a selection of all rows in order hands over the column's storage instead of copying it.
  const auto* before = frame.columns[0].get_if<column_storage::IntValues>()->values.data();
  const std::vector<ColumnBuffer> same =
      take_frame_rows(std::move(frame), std::vector<std::uint64_t>{0, 1, 2});
  EXPECT_EQ(same[0].get_if<column_storage::IntValues>()->values.data(), before);
}

// Rows that count up as a plain driver appends them: template `id`, origin
// DriverRow first + k, source row first + k.
void append_counting_rows(Frame& frame, std::uint32_t id, std::uint64_t first, std::uint64_t count) {
  std::vector<RowOrigin> origins;
  std::vector<std::uint64_t> sources;
  for (std::uint64_t k = 0; k < count; ++k) {
    origins.push_back({RowOriginKind::DriverRow, first + k});
    sources.push_back(first + k);
  }
  // One source row per origin, so the two lists have equal length.
  append_builder_rows(frame, id, origins, sources);
}

// Per row "t<template> <origin kind><value> [sources] <column 0 cell>", "."
// for a cell no step completed.
std::string frame_rows_text(const Frame& frame) {
  std::string text;
  for (std::uint64_t row = 0; row < frame.row_count(); ++row) {
    const RowOrigin origin = row_origin(frame, row);
    // The origin kind's numeric value picks its letter, so the order of the four letters has to
    // follow the enum and a fifth kind needs a letter of its own.
    text += (row == 0 ? "t" : "; t") + std::to_string(row_template_id(frame, row)) + " " +
            "NDBA"[static_cast<int>(origin.kind)] + std::to_string(origin.value) + " [";
    const RowSourceRows sources = row_source_rows(frame, row);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      text += (i == 0 ? "" : ",") + std::to_string(sources[i]);
    }
    text += "] ";
    if (!cell_completed(frame, row, 0)) {
      text += ".";
    } else {
      const OwnedCell cell = read_builder_owned_cell(frame, row, 0);
      // The text can only show integers. A completed cell of another kind, Missing included,
      // prints "?" and so stays distinct from the "." of an uncompleted one.
      const auto* value = std::get_if<std::int64_t>(&cell);
      text += value != nullptr ? std::to_string(*value) : "?";
    }
  }
  return text;
}

// Each case runs on a frame that keeps its rows as runs and on one that keeps
// them as arrays: both read the same, and the first keeps its runs when the
// rows allow it. A case may add text of its own (a take, a range read).
struct FrameStorageCase {
  const char* name;
  // Gets the frame to change and a function that makes further empty frames of the same storage,
  // so a case that needs a second frame stays within one storage. Text it returns is put after " |
  // ".
  std::function<std::string(Frame&, const std::function<Frame()>&)> run;
  std::string expected;  // empty: only the two storages are compared
  // Checked only for the frame that began with runs. The other one has to remain in arrays in each
  // case.
  bool keeps_runs;
};

TEST(FrameStorage, RunsAndArraysReadTheSame) {
  const std::vector<FrameStorageCase> cases = {
      {"rows of one template",
       [](Frame& frame, const auto&) {
         append_counting_rows(frame, 3, 0, 3);
         append_counting_rows(frame, 3, 3, 1);
         return std::string();
       },
       "t3 D0 [0] .; t3 D1 [1] .; t3 D2 [2] .; t3 D3 [3] .", true},
      {"rows of mixed templates",
       [](Frame& frame, const auto&) {
         // The templates become 0, 0, 1, 1, 0, so the run at row 0 ends at 2 and the one at row 3
         // ends at 4.
         append_counting_rows(frame, 0, 0, 2);
         append_counting_rows(frame, 1, 2, 2);
         append_builder_row(frame, 0, RowOriginKind::BuiltRow, 9, {});
         return std::to_string(frame.bookkeeping().template_run_end(0)) + " " +
                std::to_string(frame.bookkeeping().template_run_end(3));
       },
       "t0 D0 [0] .; t0 D1 [1] .; t1 D2 [2] .; t1 D3 [3] .; t0 B9 [] . | 2 4", true},
      {"rows of another frame with an offset",
       [](Frame& frame, const auto& make) {
         Frame other = make();
         append_counting_rows(other, 2, 0, 6);
         // Two adjoining ranges, rows 2 to 4 and then row 5. Source rows gain 100 while the
         // origins keep the values 2 to 5.
         append_frame_rows(frame, other, 2, 5, 100);
         append_frame_rows(frame, other, 5, 6, 100);
         return std::string();
       },
       "t2 D2 [102] .; t2 D3 [103] .; t2 D4 [104] .; t2 D5 [105] .", true},
      {"a retained block",
       [](Frame& frame, const auto&) {
         append_counting_rows(frame, 0, 0, 6);
         // Row 0 lies before the mask; rows 1 and 5 are dropped, which leaves one unbroken block,
         // 2 to 4. The row appended next continues it with the value 5.
         retain_marked_rows(frame, 1, std::vector<std::uint8_t>{0, 1, 1, 1, 0});
         append_counting_rows(frame, 0, 5, 1);
         return std::string();
       },
       "t0 D0 [0] .; t0 D2 [2] .; t0 D3 [3] .; t0 D4 [4] .; t0 D5 [5] .", true},
      {"scattered retained rows",
       [](Frame& frame, const auto&) {
         append_counting_rows(frame, 0, 0, 4 * RowRuns::kMaxRuns);
         std::vector<std::uint8_t> mask(frame.row_count() - 2);
         // Keeps odd k, which are rows 3, 5, 7 and so on behind the untouched rows 0 and 1. Row 3
         // of the result is therefore the old row 5. The 2 * kMaxRuns - 1 isolated rows are too
         // many for runs.
         for (std::size_t k = 0; k < mask.size(); ++k) mask[k] = k % 2;
         retain_marked_rows(frame, 2, mask);
         std::string text = std::to_string(frame.row_count()) + " " +
                            std::to_string(row_origin(frame, 3).value) + " " +
                            std::to_string(row_source_rows(frame, 3).front());
         // A mask of ones must change nothing. The cut and the second thinning then work on rows
         // already held as arrays.
         retain_marked_rows(frame, 3, std::vector<std::uint8_t>(frame.row_count() - 3, 1));
         truncate_frame_rows(frame, frame.row_count() - 1);
         std::vector<std::uint8_t> every_third(frame.row_count() - 1);
         for (std::size_t k = 0; k < every_third.size(); ++k) every_third[k] = k % 3 == 0;
         retain_marked_rows(frame, 1, every_third);
         return text + " " + std::to_string(frame.bookkeeping().source_entries());
       },
       "", false},
      {"rows appended after scattered retained rows",
       [](Frame& frame, const auto& make) {
         append_counting_rows(frame, 0, 0, 4 * RowRuns::kMaxRuns);
         std::vector<std::uint8_t> mask(frame.row_count());
         // Keeps the rows 1, 4, 7, 10 and so on. `other` receives three of them, 4, 7 and 10, with
         // 1000 added to their source rows.
         for (std::size_t k = 0; k < mask.size(); ++k) mask[k] = k % 3 == 1;
         retain_marked_rows(frame, 0, mask);
         Frame other = make();
         append_frame_rows(other, frame, 1, 4, 1000);
         // Only two rows are left, but the bookkeeping stays in arrays, so the appends that follow
         // meet array storage in both variants.
         truncate_frame_rows(frame, 2);
         append_counting_rows(frame, 0, 7, 2);
         append_frame_rows(frame, other, 0, 3, 0);
         return std::string();
       },
       "t0 D1 [1] .; t0 D4 [4] .; t0 D7 [7] .; t0 D8 [8] .; t0 D4 [1004] .; t0 D7 [1007] .; "
       "t0 D10 [1010] .",
       false},
      {"a truncated run",
       [](Frame& frame, const auto&) {
         append_counting_rows(frame, 0, 0, 3);
         append_counting_rows(frame, 1, 3, 3);
         // Cuts inside the second template's rows, leaving one of them. The later cut to 2 removes
         // that template altogether and shortens the first one, and each append has to continue
         // from the shortened end.
         truncate_frame_rows(frame, 4);
         append_counting_rows(frame, 1, 4, 1);
         truncate_frame_rows(frame, 2);
         append_counting_rows(frame, 0, 2, 1);
         return std::string();
       },
       "t0 D0 [0] .; t0 D1 [1] .; t0 D2 [2] .", true},
      {"cells written after a retain, then a take with repeats",
       [](Frame& frame, const auto&) {
         append_counting_rows(frame, 0, 0, 5);
         retain_marked_rows(frame, 0, std::vector<std::uint8_t>{1, 0, 1, 1, 0});
         // Row numbers are those after the retain: row 1 is the old row 2 and row 2 the old row 3.
         write_frame_cell(frame, 1, 0, CellRef(std::int64_t{42}));
         store_column_rows(frame, std::vector<std::uint64_t>{2}, 0, buffer_of({std::int64_t{7}}));
         const std::string before = frame_rows_text(frame);
         const std::vector<ColumnBuffer> taken =
             take_frame_rows(Frame(frame), std::vector<std::uint64_t>{2, 1, 2, 0});
         std::string text;
         // A buffer knows nothing of completion, so "." stands for Missing here. Rows 2, 1, 2, 0
         // give 7, 42, 7 and Missing.
         for (const OwnedCell& cell : buffer_cells(taken[0])) {
           const auto* value = std::get_if<std::int64_t>(&cell);
           text += value != nullptr ? std::to_string(*value) + "," : ".,";
         }
         return text + (before == frame_rows_text(frame) ? "" : " changed");
       },
       "t0 D0 [0] .; t0 D2 [2] 42; t0 D3 [3] 7 | 7,42,7,.,", true},
      {"a row of several source rows",
       [](Frame& frame, const auto&) {
         append_counting_rows(frame, 0, 0, 2);
         // A single row with two source rows is enough to give up the runs. The count is of
         // entries, not rows: 1 + 1 + 2 + 1 + 1 = 6.
         append_builder_row(frame, 0, RowOriginKind::DriverRow, 2, std::vector<std::uint64_t>{2, 8});
         append_counting_rows(frame, 0, 3, 2);
         return std::to_string(frame.bookkeeping().source_entries());
       },
       "t0 D0 [0] .; t0 D1 [1] .; t0 D2 [2,8] .; t0 D3 [3] .; t0 D4 [4] . | 6", false},
      {"repeated origins without source rows",
       [](Frame& frame, const auto&) {
         // Equal origins in a row fit into runs as well as counting ones do, and an empty source
         // list gives 0 entries.
         append_builder_rows(frame, kNoRowTemplate, std::vector<RowOrigin>(3), {});
         return std::to_string(frame.bookkeeping().source_entries());
       },
       "t4294967295 N0 [] .; t4294967295 N0 [] .; t4294967295 N0 [] . | 0", true},
      {"first source rows over a list of rows",
       [](Frame& frame, const auto&) {
         append_counting_rows(frame, 0, 10, 3);
         append_counting_rows(frame, 1, 20, 2);
         const std::vector<std::uint64_t> rows{4, 0, 2, 3};
         std::vector<std::uint64_t> out(rows.size());
         // Source rows are written in the order of the list, 21, 10, 12, 20. The limit is
         // exclusive: 22 lies above them all, while with 21 the call returns false because row 4's
         // source row is 21.
         std::string text = frame.bookkeeping().first_sources_below(rows, 22, out) ? "" : "none";
         for (const std::uint64_t source : out) text += std::to_string(source) + ",";
         return text + (frame.bookkeeping().first_sources_below(rows, 21, out) ? "" : " none");
       },
       "t0 D10 [10] .; t0 D11 [11] .; t0 D12 [12] .; t1 D20 [20] .; t1 D21 [21] . | "
       "21,10,12,20, none",
       true},
  };
  for (const FrameStorageCase& c : cases) {
    std::string texts[2];
    for (int arrays = 0; arrays < 2; ++arrays) {
      // Captures the storage choice by value, so frames made inside a case match the one under
      // test.
      const std::function<Frame()> make = [arrays] {
        return arrays != 0 ? array_stored_frame(1) : new_frame_builder(1);
      };
      Frame frame = make();
      const std::string extra = c.run(frame, make);
      texts[arrays] = frame_rows_text(frame) + (extra.empty() ? "" : " | " + extra);
      if (arrays == 0) {
        EXPECT_EQ(frame.bookkeeping().stored_as_runs(), c.keeps_runs) << c.name;
      } else {
        EXPECT_FALSE(frame.bookkeeping().stored_as_runs()) << c.name;
      }
    }
    EXPECT_EQ(texts[0], texts[1]) << c.name;
    // A case whose numbers depend on kMaxRuns has no fixed text and relies on the comparison of
    // the two storages.
    if (!c.expected.empty()) {
      EXPECT_EQ(texts[0], c.expected) << c.name;
    }
  }
}

// Reads of first source rows hand back the rows themselves only when each
// row's one source row is that row.
TEST(FrameStorage, RowsThatAreTheirOwnSources) {
  const struct {
    const char* name;
    std::vector<std::vector<std::uint64_t>> sources;
    bool own;
  } cases[] = {
      {"counting from zero", {{0}, {1}, {2}}, true},
      {"counting from one", {{1}, {2}, {3}}, false},
      {"a gap", {{0}, {1}, {3}}, false},
      {"a repeat", {{0}, {0}}, false},
      {"a row without", {{0}, {}, {2}}, false},
      {"a row with two", {{0}, {1, 2}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_with_rows(1, c.sources).bookkeeping().rows_are_own_sources(), c.own) << c.name;
  }
  Frame frame = frame_with_rows(1, {{0}, {1}, {2}, {3}});
  // Leaves rows 0, 2 and 3, so row 1 now has source row 2 and the answer turns false. Cut to row 0
  // alone, the frame fulfils the rule again.
  retain_marked_rows(frame, 1, std::vector<std::uint8_t>{0, 1, 1});
  EXPECT_FALSE(frame.bookkeeping().rows_are_own_sources());
  truncate_frame_rows(frame, 1);
  EXPECT_TRUE(frame.bookkeeping().rows_are_own_sources());
}

TEST(Frame, BrokenShapesAreInternalErrors) {
  Frame two = new_frame_builder(2);
  append_builder_row(two, 0, RowOriginKind::None, 0, {});
  // A source frame with fewer columns would leave columns short.
  EXPECT_THROW(append_frame_rows(two, frame_with_rows(1, {{}}), 0, 1, 0), InternalError);
  // A column that grew past the frame's rows is not cut silently.
  push_missing_cell(two.columns[1]);
  // Column 1 now holds one cell more than the frame has rows, and the append refuses to work on
  // such a frame.
  EXPECT_THROW(append_builder_row(two, 0, RowOriginKind::None, 0, {}), InternalError);
  EXPECT_THROW(retain_marked_rows(two, 0, {}), InternalError);
  // The builder read throws for a column that does not exist, where the checked read returns an
  // error value.
  EXPECT_THROW(read_builder_cell(two, 0, 2), InternalError);
}

// Taking the output rows asks the thread's stop poll before each column: a
// stop leaves the columns not yet gathered as they were.
TEST(FrameRows, AStopLeavesTheColumnsNotYetGathered) {
  const Frame frame = testing::frame_of_cells({{std::int64_t{0}, std::int64_t{1}, std::int64_t{2}},
                                               {std::int64_t{3}, std::int64_t{4}, std::int64_t{5}},
                                               {std::int64_t{6}, std::int64_t{7}, std::int64_t{8}}});
  const std::vector<std::uint64_t> selection{2, 0};
  // Says stop on the second question: column 0 is gathered, column 1 is not, and the count of 2
  // shows that no further question follows a stop.
  CountingStopPoll second(2);
  std::vector<ColumnBuffer> taken;
  {
    const StopPollScope scope(&second);
    taken = take_frame_rows(Frame(frame), selection);
  }
  EXPECT_EQ(second.asked, 2u);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(buffer_cells(taken[0]), (std::vector<OwnedCell>{std::int64_t{2}, std::int64_t{0}}));
  EXPECT_EQ(buffer_cells(taken[1]),
            (std::vector<OwnedCell>{std::int64_t{3}, std::int64_t{4}, std::int64_t{5}}));
  // After a stop the columns can differ in length, here 2, 3 and 3 rows, so a stopped result is
  // not a usable table.
  EXPECT_EQ(taken[2].rows(), 3u);
  CountingStopPoll never(UINT64_MAX);
  // Declared after `never`, so the scope ends before the poll it points to is destroyed.
  const StopPollScope scope(&never);
  const std::vector<ColumnBuffer> whole = take_frame_rows(Frame(frame), selection);
  EXPECT_EQ(buffer_cells(whole[2]), (std::vector<OwnedCell>{std::int64_t{8}, std::int64_t{6}}));
  EXPECT_EQ(never.asked, 3u);
}

}  // namespace
}  // namespace quelt
