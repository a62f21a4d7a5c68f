// The row bookkeeping of a frame: which template and origin each row has,
// and the source rows it was built from, kept as runs while the rows come
// in order and listed row by row once they do not.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/frame.h"
#include "core/internal_error.h"

namespace quelt {

namespace {
// Compacts the list in place: entries [0, first) stay and entry kept[k] moves to first + k. The
// rows in `kept` must rise strictly and start at `first` or later, so that a slot is read before
// it is overwritten. With first = 2 and kept = {3, 5}, slot 2 takes entry 3, slot 3 takes entry 5,
// and the list ends with four entries.
template <class T>
void retain_entries(std::vector<T>& values, std::uint64_t first,
                    std::span<const std::uint64_t> kept) {
  for (std::uint64_t k = 0; k < kept.size(); ++k) {
    if (kept[k] != first + k) values[first + k] = values[kept[k]];
  }
  values.resize(first + kept.size());
}

// Calls visit(tag, value, step, count) for the pieces of rows [start, end)
// of `runs`, in row order.
template <class Visit>
void visit_run_pieces(const RowRuns& runs, std::uint64_t start, std::uint64_t end, Visit visit) {
  // An empty range has to leave here, because the lookup below checks that `start` lies within the
  // runs, and runs without rows have no such row.
  if (start >= end) return;
  // The lookup leaves the index of the run holding `start` here; from then on the loop steps run
  // by run without searching again.
  std::size_t index = 0;
  (void)runs.at(start, index);
  const std::span<const RowRuns::Run> all = runs.runs();
  for (std::uint64_t row = start; row < end; ++index) {
    const RowRuns::Run& run = all[index];
    const std::uint64_t piece_end = std::min(end, runs.run_end(index));
    // A piece may begin or end inside a run. For a run of rows 10 to 19 with base 100 and step 1,
    // the range [12, 25) gives value 102 and count 8 first, then goes on at row 20 in the next
    // run.
    visit(run.tag, run.base + run.step * (row - run.first_row), run.step, piece_end - row);
    row = piece_end;
  }
}

// The number of entries from `k` on (before `count`) that share entry k's tag
// and count up from its value by one step, 0 or 1; and that step.
template <class TagOf, class ValueOf>
std::pair<std::uint64_t, std::uint8_t> counting_stretch(std::uint64_t k, std::uint64_t count,
                                                        TagOf tag_of, ValueOf value_of) {
  // The last entry, or one followed by another tag, is a stretch of its own; its step is given as
  // 0.
  if (k + 1 >= count || tag_of(k + 1) != tag_of(k)) return {1, 0};
  // The subtraction is unsigned, so a falling value wraps to a huge step and is refused by the
  // same test as a jump of two or more. The values 7, 8, 9, 12 give {3, 1}; 5, 5, 6 give {2, 0};
  // 9, 4 give {1, 0}.
  const std::uint64_t step = value_of(k + 1) - value_of(k);
  if (step > 1) return {1, 0};
  const auto tag = tag_of(k);
  std::uint64_t end = k + 2;
  while (end < count && tag_of(end) == tag && value_of(end) - value_of(end - 1) == step) ++end;
  return {end - k, static_cast<std::uint8_t>(step)};
}

// The runs of rows [0, first) and then of the kept rows of `runs`; none when
// they would need more than the most runs kept.
std::optional<RowRuns> retained_runs(const RowRuns& runs, std::uint64_t first,
                                     std::span<const std::uint64_t> kept) {
  // Works on a copy, so a caller that gets none still has the old runs to build its row lists or
  // its row map from.
  RowRuns out = runs;
  out.truncate(first);
  std::size_t hint = 0;
  for (const std::uint64_t row : kept) {
    const RowRuns::Entry entry = runs.at(row, hint);
    // Rows go in one at a time with step 0; push works out the real step once a second row
    // follows. A false answer means the kept rows are too scattered for runs.
    if (!out.push(entry.tag, entry.value, 0, 1)) return std::nullopt;
  }
  return out;
}

void reserve_at_least(auto& values, std::uint64_t count) {
  if (values.capacity() < count) values.reserve(count);
}

}  // namespace

// The row count is zeroed along with the runs, so the source is left as valid empty runs that can
// be pushed to again. unmap and retain_sources move runs out of a live object and depend on this.
RowRuns::RowRuns(RowRuns&& other) noexcept
    : runs_(std::move(other.runs_)), rows_(std::exchange(other.rows_, 0)) {
  other.runs_.clear();
}

RowRuns& RowRuns::operator=(RowRuns&& other) noexcept {
  // Without this test a self-assignment would end by clearing its own runs.
  if (this != &other) {
    runs_ = std::move(other.runs_);
    rows_ = std::exchange(other.rows_, 0);
    other.runs_.clear();
  }
  return *this;
}

// Shares the move assignment, so both ways of moving leave the source with no rows, nothing
// listed, mapped or released, and no reservation.
RowBookkeeping::RowBookkeeping(RowBookkeeping&& other) noexcept { *this = std::move(other); }

RowBookkeeping& RowBookkeeping::operator=(RowBookkeeping&& other) noexcept {
  if (this == &other) return *this;
  rows_ = std::exchange(other.rows_, 0);
  released_ = std::exchange(other.released_, false);
  reserved_rows_ = std::exchange(other.reserved_rows_, 0);
  reserved_entries_ = std::exchange(other.reserved_entries_, 0);
  template_runs_ = std::move(other.template_runs_);
  template_ids_ = std::move(other.template_ids_);
  templates_listed_ = std::exchange(other.templates_listed_, false);
  origin_runs_ = std::move(other.origin_runs_);
  origins_ = std::move(other.origins_);
  origins_listed_ = std::exchange(other.origins_listed_, false);
  source_runs_ = std::move(other.source_runs_);
  source_offsets_ = std::move(other.source_offsets_);
  source_rows_ = std::move(other.source_rows_);
  sources_listed_ = std::exchange(other.sources_listed_, false);
  row_map_ = std::move(other.row_map_);
  mapped_ = std::exchange(other.mapped_, false);
  // A vector assigned from is only promised to be in some valid state, so the lists are emptied
  // explicitly. Listing later starts by appending to them and needs them empty.
  other.row_map_.clear();
  other.template_ids_.clear();
  other.origins_.clear();
  other.source_offsets_.clear();
  other.source_rows_.clear();
  return *this;
}

// Appends `count` rows of one tag whose values start at `value` and grow by `step`. They extend
// the last run when they continue it, and open a new run otherwise. On false nothing has changed,
// so the caller can list the rows held so far and then add the refused ones itself.
bool RowRuns::push(std::uint32_t tag, std::uint64_t value, std::uint8_t step,
                   std::uint64_t count) {
  if (count == 0) return true;
  // One row has no step of its own; 0 is stored until a second row settles it.
  if (count == 1) step = 0;
  if (!runs_.empty()) {
    Run& last = runs_.back();
    // A run does not store its length: the last one reaches to the row count, which is why adding
    // rows to it only raises `rows_`.
    const std::uint64_t length = rows_ - last.first_row;
    if (last.tag == tag) {
      // Values wrap modulo 2^64 alike when stored and when read.
      const std::uint64_t gap = value - last.base;
      // The step of a one-row run is still open, and the gap to the new value decides it. After a
      // lone 5, pushing 6 with step 1 and count 3 makes 5, 6, 7, 8. Pushing 6 with step 0 and
      // count 3 would make 5, 6, 6, 6, which no single step describes, so it needs a new run.
      if (length == 1 && gap <= 1 && (count == 1 || gap == step)) {
        last.step = static_cast<std::uint8_t>(gap);
        rows_ += count;
        return true;
      }
      // A longer run accepts only its exact continuation: base 5, step 1 and length 4 expect 9
      // next, while step 0 expects 5 again. Several new rows must also share the step.
      if (length > 1 && gap == last.step * length && (count == 1 || step == last.step)) {
        rows_ += count;
        return true;
      }
    }
  }
  // The limit applies to opening a run only; rows that continue the last run are accepted even
  // when the limit is reached.
  if (runs_.size() >= kMaxRuns) return false;
  runs_.push_back(Run{rows_, value, tag, step});
  rows_ += count;
  return true;
}

// `hint` is the index of the run to try first and is set to the run found, so a caller reading
// rising rows mostly avoids the search. Any starting value is allowed, as a stale one is detected
// and replaced.
RowRuns::Entry RowRuns::at(std::uint64_t row, std::size_t& hint) const {
  QUELT_CHECK_LT(row, rows_, "a row within the runs");
  if (hint >= runs_.size() || row < runs_[hint].first_row || row >= run_end(hint)) {
    // Finds the first run starting after the row and steps back one. With runs starting at rows 0,
    // 4 and 9, row 6 finds the run at 9 and so uses index 1. The first run starts at row 0, so
    // there is a run to step back to.
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), row,
                                        [](std::uint64_t r, const Run& run) { return r < run.first_row; });
    hint = static_cast<std::size_t>(after - runs_.begin()) - 1;
  }
  const Run& run = runs_[hint];
  return Entry{run.tag, run.base + run.step * (row - run.first_row)};
}

// Drops the runs that start at or after the cut. A run crossing the cut is shortened just by
// lowering the row count, and if one row is left of it, its old step stays until the next push
// settles it anew.
void RowRuns::truncate(std::uint64_t rows) {
  if (rows >= rows_) return;
  while (!runs_.empty() && runs_.back().first_row >= rows) runs_.pop_back();
  rows_ = rows;
}

void RowRuns::clear() {
  // Swapping with a temporary gives the storage back, which clear() on the vector would not do.
  std::vector<Run>().swap(runs_);
  rows_ = 0;
}

std::uint32_t RowBookkeeping::template_at(std::uint64_t row) const {
  QUELT_CHECK_LT(row, rows_, "a frame row below the row count");
  // Templates are never read through the row map: retain rewrites them for the kept rows even when
  // it maps origins and sources.
  if (templates_listed_) return template_ids_[row];
  std::size_t hint = 0;
  return template_runs_.at(row, hint).tag;
}

std::uint64_t RowBookkeeping::template_run_end(std::uint64_t row) const {
  QUELT_CHECK_LT(row, rows_, "a frame row below the row count");
  if (!templates_listed_) {
    std::size_t hint = 0;
    (void)template_runs_.at(row, hint);
    // Neighbouring runs of one template are merged on every push.
    return template_runs_.run_end(hint);
  }
  // In the listed form the end is found by walking forward, so the cost grows with the length of
  // the stretch.
  const std::uint32_t id = template_ids_[row];
  std::uint64_t end = row + 1;
  while (end < rows_ && template_ids_[end] == id) ++end;
  return end;
}

RowOrigin RowBookkeeping::origin_at(std::uint64_t row) const {
  QUELT_CHECK_LT(row, rows_, "a frame row below the row count");
  QUELT_CHECK(!released_, "a frame keeps its origins");
  if (origins_listed_) return origins_[row];
  std::size_t hint = 0;
  // While mapped, the runs still describe the rows as they were before filtering, and the map
  // turns a current row into one of those. The tag holds the origin's kind.
  const RowRuns::Entry entry = origin_runs_.at(mapped_ ? row_map_[row] : row, hint);
  return RowOrigin{static_cast<RowOriginKind>(entry.tag), entry.value};
}

void RowBookkeeping::origins_of(std::span<const std::uint64_t> rows, std::span<RowOrigin> out) const {
  QUELT_CHECK_EQ(rows.size(), out.size(), "an origin per row");
  QUELT_CHECK(!released_, "a frame keeps its origins");
  if (origins_listed_) {
    for (std::size_t position = 0; position < rows.size(); ++position) {
      QUELT_CHECK_LT(rows[position], rows_, "a frame row below the row count");
      out[position] = origins_[rows[position]];
    }
    return;
  }
  // The run of the last row read, [run_first, run_end); rows in order stay
  // in it without a search.
  const std::span<const RowRuns::Run> runs = origin_runs_.runs();
  std::size_t hint = 0;
  // The range starts out empty, so the first row always goes through the lookup.
  std::uint64_t run_first = 1;
  std::uint64_t run_end = 0;
  for (std::size_t position = 0; position < rows.size(); ++position) {
    const std::uint64_t row = rows[position];
    QUELT_CHECK_LT(row, rows_, "a frame row below the row count");
    const std::uint64_t at = mapped_ ? row_map_[row] : row;
    // The test is on the mapped position, since the runs are numbered by it. Rows may come in any
    // order; one outside the current run costs a lookup.
    if (at < run_first || at >= run_end) {
      (void)origin_runs_.at(at, hint);
      run_first = runs[hint].first_row;
      run_end = origin_runs_.run_end(hint);
    }
    const RowRuns::Run& run = runs[hint];
    out[position] = RowOrigin{static_cast<RowOriginKind>(run.tag), run.base + run.step * (at - run_first)};
  }
}

RowSourceRows RowBookkeeping::sources_at(std::uint64_t row) const {
  QUELT_CHECK_LT(row, rows_, "a frame row below the row count");
  QUELT_CHECK(!released_, "a frame keeps its source lists");
  if (sources_listed_) {
    // Row r owns the entries from offsets[r] up to offsets[r + 1], so there is one offset more
    // than rows and the last row needs no special case. Offsets {0, 2, 2, 3} give the rows two,
    // none and one source row.
    const std::uint64_t start = source_offsets_[row];
    return RowSourceRows(std::span<const std::uint64_t>(source_rows_)
                             .subspan(start, source_offsets_[row + 1] - start));
  }
  std::size_t hint = 0;
  const RowRuns::Entry entry = source_runs_.at(mapped_ ? row_map_[row] : row, hint);
  // Tag 0 marks a row without a source row and tag 1 a row with exactly one, held as the value.
  // Rows with several have no run form and force the lists.
  return entry.tag == 0 ? RowSourceRows() : RowSourceRows::single(entry.value);
}

// True when row r has r as its single source row, for each row, read from the runs alone. Listed,
// mapped or released rows answer false without a look at their contents, so false does not prove
// that some row differs. A frame without rows answers true.
bool RowBookkeeping::rows_are_own_sources() const {
  if (sources_listed_ || released_ || mapped_) return false;
  for (std::size_t index = 0; index < source_runs_.runs().size(); ++index) {
    const RowRuns::Run& run = source_runs_.runs()[index];
    if (run.tag == 0 || run.base != run.first_row) return false;
    // The step matters only from a run's second row on; a one-row run may carry either step.
    if (source_runs_.run_end(index) - run.first_row > 1 && run.step != 1) return false;
  }
  return true;
}

std::uint64_t RowBookkeeping::source_entries() const {
  if (sources_listed_) return source_rows_.size();
  std::uint64_t entries = 0;
  if (mapped_) {
    std::size_t hint = 0;
    // The runs may cover rows that were filtered away, so only the rows named by the map are
    // counted.
    for (const std::uint64_t row : row_map_) entries += source_runs_.at(row, hint).tag != 0 ? 1 : 0;
    return entries;
  }
  for (std::size_t index = 0; index < source_runs_.runs().size(); ++index) {
    const RowRuns::Run& run = source_runs_.runs()[index];
    if (run.tag != 0) entries += source_runs_.run_end(index) - run.first_row;
  }
  return entries;
}

// Writes the first source row of each listed row into `out`, and stops with false at the first one
// that reaches `limit`. The entries before that one are already written, so `out` is only
// meaningful as a whole when the answer is true.
bool RowBookkeeping::first_sources_below(std::span<const std::uint64_t> rows, std::uint64_t limit,
                                         std::span<std::uint64_t> out) const {
  QUELT_CHECK(!released_, "a frame keeps its source lists");
  QUELT_CHECK_EQ(rows.size(), out.size(), "one first source row per listed row");
  if (sources_listed_) {
    const std::uint64_t* offsets = source_offsets_.data();
    const std::uint64_t* listed = source_rows_.data();
    for (std::size_t position = 0; position < rows.size(); ++position) {
      const std::uint64_t row = rows[position];
      QUELT_CHECK_LT(row, rows_, "an evaluated row lies in the frame");
      // Equal offsets mean an empty list, and the entry read next would belong to a later row or
      // lie past the end.
      QUELT_CHECK_LT(offsets[row], offsets[row + 1], "an output row has a source row");
      const std::uint64_t source = listed[offsets[row]];
      if (source >= limit) return false;
      out[position] = source;
    }
    return true;
  }
  std::size_t hint = 0;
  for (std::size_t position = 0; position < rows.size(); ++position) {
    const std::uint64_t row = rows[position];
    QUELT_CHECK_LT(row, rows_, "an evaluated row lies in the frame");
    const RowRuns::Entry entry = source_runs_.at(mapped_ ? row_map_[row] : row, hint);
    QUELT_CHECK(entry.tag != 0, "an output row has a source row");
    if (entry.value >= limit) return false;
    out[position] = entry.value;
  }
  return true;
}

// Remembers the largest totals asked for but allocates only for parts already listed. Parts still
// held as runs need no such storage, and pick the totals up when they are listed.
void RowBookkeeping::reserve(std::uint64_t total_rows, std::uint64_t total_entries) {
  reserved_rows_ = std::max(reserved_rows_, total_rows);
  reserved_entries_ = std::max(reserved_entries_, total_entries);
  if (templates_listed_) reserve_at_least(template_ids_, total_rows);
  if (origins_listed_) reserve_at_least(origins_, total_rows);
  if (sources_listed_) {
    reserve_at_least(source_offsets_, total_rows + 1);
    reserve_at_least(source_rows_, total_entries);
  }
}

void RowBookkeeping::list_templates() {
  if (templates_listed_) return;
  // The extra one leaves room for the row that usually causes the listing.
  reserve_at_least(template_ids_, std::max(reserved_rows_, template_runs_.rows() + 1));
  visit_run_pieces(template_runs_, 0, template_runs_.rows(),
                   [&](std::uint32_t tag, std::uint64_t, std::uint8_t, std::uint64_t count) {
                     template_ids_.resize(template_ids_.size() + count, tag);
                   });
  // The runs are given up once copied, so the rows live in one form only; the flag tells the
  // readers which.
  template_runs_.clear();
  templates_listed_ = true;
}

// Turns the map and the runs beneath it into plain lists. It has to happen before rows are added,
// because the runs still number the rows from before filtering and could not take a new row at the
// right place. With map {2, 7}, where old row 2 has source row 9 and old row 7 has none, the
// source rows become {9} and the offsets {0, 1, 1}.
void RowBookkeeping::unmap() {
  if (!mapped_) return;
  mapped_ = false;
  const std::vector<std::uint64_t> map = std::move(row_map_);
  row_map_.clear();
  const RowRuns origin_runs = std::move(origin_runs_);
  const RowRuns source_runs = std::move(source_runs_);
  origins_listed_ = true;
  sources_listed_ = true;
  reserve_at_least(origins_, std::max(reserved_rows_, map.size() + 1));
  reserve_at_least(source_offsets_, std::max(reserved_rows_, map.size() + 1) + 1);
  reserve_at_least(source_rows_, std::max(reserved_entries_, map.size() + 1));
  source_offsets_.push_back(0);
  // Origins and sources break into runs at different rows, so each keeps its own hint.
  std::size_t origin_hint = 0;
  std::size_t source_hint = 0;
  for (const std::uint64_t row : map) {
    const RowRuns::Entry origin = origin_runs.at(row, origin_hint);
    origins_.push_back(RowOrigin{static_cast<RowOriginKind>(origin.tag), origin.value});
    const RowRuns::Entry source = source_runs.at(row, source_hint);
    if (source.tag != 0) source_rows_.push_back(source.value);
    source_offsets_.push_back(source_rows_.size());
  }
}

void RowBookkeeping::list_origins() {
  // Unmapping lists both origins and sources, so a mapped frame is finished at the next test.
  unmap();
  if (origins_listed_) return;
  reserve_at_least(origins_, std::max(reserved_rows_, origin_runs_.rows() + 1));
  visit_run_pieces(origin_runs_, 0, origin_runs_.rows(),
                   [&](std::uint32_t tag, std::uint64_t value, std::uint8_t step, std::uint64_t count) {
                     for (std::uint64_t k = 0; k < count; ++k) {
                       origins_.push_back(RowOrigin{static_cast<RowOriginKind>(tag), value + step * k});
                     }
                   });
  origin_runs_.clear();
  origins_listed_ = true;
}

void RowBookkeeping::list_sources() {
  unmap();
  if (sources_listed_) return;
  const std::uint64_t rows = source_runs_.rows();
  reserve_at_least(source_offsets_, std::max(reserved_rows_, rows + 1) + 1);
  // The entries are counted while the runs still hold them; rows without a source row take an
  // offset but no entry.
  reserve_at_least(source_rows_, std::max(reserved_entries_, source_entries() + 1));
  // The leading 0 is the start of the first row's list; each row then adds only its end.
  source_offsets_.push_back(0);
  visit_run_pieces(source_runs_, 0, rows,
                   [&](std::uint32_t tag, std::uint64_t value, std::uint8_t step, std::uint64_t count) {
                     for (std::uint64_t k = 0; k < count; ++k) {
                       if (tag != 0) source_rows_.push_back(value + step * k);
                       source_offsets_.push_back(source_rows_.size());
                     }
                   });
  source_runs_.clear();
  sources_listed_ = true;
}

void RowBookkeeping::append_sources(std::span<const std::uint64_t> sources) {
  if (!sources_listed_) {
    // Nothing or one source row fits a run. The push is tried only then, and if it is refused the
    // earlier rows are listed before this one is added below.
    if (sources.size() <= 1 &&
        source_runs_.push(sources.empty() ? 0 : 1, sources.empty() ? 0 : sources[0], 0, 1)) {
      return;
    }
    list_sources();
  }
  source_rows_.insert(source_rows_.end(), sources.begin(), sources.end());
  source_offsets_.push_back(source_rows_.size());
}

void RowBookkeeping::append(std::uint32_t template_id, RowOrigin origin,
                            std::span<const std::uint64_t> sources) {
  unmap();
  // Templates, origins and sources each leave the run form on their own, so one scattered part
  // does not force the others into lists. A refused push has not stored the row, so it is added
  // once, after the listing.
  if (templates_listed_ || !template_runs_.push(template_id, 0, 0, 1)) {
    list_templates();
    template_ids_.push_back(template_id);
  }
  if (origins_listed_ ||
      !origin_runs_.push(static_cast<std::uint32_t>(origin.kind), origin.value, 0, 1)) {
    list_origins();
    origins_.push_back(origin);
  }
  append_sources(sources);
  ++rows_;
}

void RowBookkeeping::append_rows(std::uint32_t template_id, std::span<const RowOrigin> origins,
                                 std::span<const std::uint64_t> sources) {
  const std::uint64_t count = origins.size();
  QUELT_CHECK(sources.empty() || sources.size() == count,
              "one source row per appended row, or none");
  unmap();
  if (templates_listed_ || !template_runs_.push(template_id, 0, 0, count)) {
    list_templates();
    template_ids_.resize(template_ids_.size() + count, template_id);
  }
  std::uint64_t k = 0;
  if (!origins_listed_) {
    const auto kind_of = [&](std::uint64_t i) { return static_cast<std::uint32_t>(origins[i].kind); };
    const auto value_of = [&](std::uint64_t i) { return origins[i].value; };
    while (k < count) {
      const auto [length, step] = counting_stretch(k, count, kind_of, value_of);
      // Running out of runs can happen midway. The first k origins are then in the runs and get
      // listed with the older rows, and the insert below adds the rest from k on. If origins were
      // listed from the start, k is still 0 and the whole span is inserted.
      if (!origin_runs_.push(kind_of(k), origins[k].value, step, length)) break;
      k += length;
    }
    if (k < count) list_origins();
  }
  if (k < count) origins_.insert(origins_.end(), origins.begin() + static_cast<std::ptrdiff_t>(k), origins.end());
  if (sources.empty()) {
    if (sources_listed_ || !source_runs_.push(0, 0, 0, count)) {
      list_sources();
      // Rows without source rows repeat the current end as their offset, which makes their lists
      // empty.
      source_offsets_.resize(source_offsets_.size() + count, source_rows_.size());
    }
  } else {
    k = 0;
    if (!sources_listed_) {
      // Each row has exactly one source row here, so the tag is the same throughout and only the
      // values split the stretches.
      const auto tag_of = [](std::uint64_t) { return 1u; };
      const auto value_of = [&](std::uint64_t i) { return sources[i]; };
      while (k < count) {
        const auto [length, step] = counting_stretch(k, count, tag_of, value_of);
        if (!source_runs_.push(1, sources[k], step, length)) break;
        k += length;
      }
      if (k < count) list_sources();
    }
    std::uint64_t end = source_rows_.size();
    source_rows_.insert(source_rows_.end(), sources.begin() + static_cast<std::ptrdiff_t>(k), sources.end());
    reserve_at_least(source_offsets_, source_offsets_.size() + (count - k));
    // Each remaining row adds one entry, so its end is one past the previous end. When the runs
    // took everything, k equals `count` and nothing is added.
    for (; k < count; ++k) source_offsets_.push_back(++end);
  }
  rows_ += count;
}

void RowBookkeeping::append_range_templates(const RowBookkeeping& other, std::uint64_t start,
                                            std::uint64_t end) {
  if (other.templates_listed_) {
    list_templates();
    template_ids_.insert(template_ids_.end(), other.template_ids_.begin() + static_cast<std::ptrdiff_t>(start),
                         other.template_ids_.begin() + static_cast<std::ptrdiff_t>(end));
    return;
  }
  visit_run_pieces(other.template_runs_, start, end,
                   [&](std::uint32_t tag, std::uint64_t, std::uint8_t, std::uint64_t count) {
                     // When a push is refused, this piece is listed and the flag changes, so the
                     // pieces after it go straight to the list.
                     if (!templates_listed_ && template_runs_.push(tag, 0, 0, count)) return;
                     list_templates();
                     template_ids_.resize(template_ids_.size() + count, tag);
                   });
}

void RowBookkeeping::append_range_origins(const RowBookkeeping& other, std::uint64_t start,
                                          std::uint64_t end) {
  // The other frame's runs cannot be copied piece by piece while a map reorders them, so its
  // origins are read row by row.
  if (other.mapped_) {
    list_origins();
    for (std::uint64_t row = start; row < end; ++row) origins_.push_back(other.origin_at(row));
    return;
  }
  if (other.origins_listed_) {
    list_origins();
    origins_.insert(origins_.end(), other.origins_.begin() + static_cast<std::ptrdiff_t>(start),
                    other.origins_.begin() + static_cast<std::ptrdiff_t>(end));
    return;
  }
  visit_run_pieces(other.origin_runs_, start, end,
                   [&](std::uint32_t tag, std::uint64_t value, std::uint8_t step, std::uint64_t count) {
                     if (!origins_listed_ && origin_runs_.push(tag, value, step, count)) return;
                     list_origins();
                     for (std::uint64_t k = 0; k < count; ++k) {
                       origins_.push_back(RowOrigin{static_cast<RowOriginKind>(tag), value + step * k});
                     }
                   });
}

// Adds the source lists of the other frame's rows [start, end), each source row raised by
// `offset`. In each form the overflow checks cover the whole range before the first entry is
// appended.
void RowBookkeeping::append_range_sources(const RowBookkeeping& other, std::uint64_t start,
                                          std::uint64_t end, std::uint64_t offset) {
  if (other.mapped_) {
    for (std::uint64_t row = start; row < end; ++row) {
      const RowSourceRows sources = other.sources_at(row);
      if (!sources.empty()) {
        QUELT_CHECK_LE(offset, UINT64_MAX - sources.front(), "a shifted source row fits 64 bits");
      }
    }
    list_sources();
    for (std::uint64_t row = start; row < end; ++row) {
      const RowSourceRows sources = other.sources_at(row);
      // A mapped row is read from a run, so it has at most one source row and the front is the
      // entire list.
      if (!sources.empty()) source_rows_.push_back(sources.front() + offset);
      source_offsets_.push_back(source_rows_.size());
    }
    return;
  }
  if (!other.sources_listed_) {
    if (offset != 0) {
      visit_run_pieces(other.source_runs_, start, end,
                       [&](std::uint32_t tag, std::uint64_t value, std::uint8_t step, std::uint64_t count) {
                         if (tag == 0) return;
                         // Values in a piece never fall, so its last one is the highest: value 10,
                         // step 1 and count 5 reach 14, and 14 is what must still fit after the
                         // shift.
                         QUELT_CHECK_LE(offset, UINT64_MAX - (value + step * (count - 1)),
                                        "a shifted source row fits 64 bits");
                       });
    }
    visit_run_pieces(other.source_runs_, start, end,
                     [&](std::uint32_t tag, std::uint64_t value, std::uint8_t step, std::uint64_t count) {
                       // Rows without a source row keep the value 0 instead of being shifted;
                       // otherwise they could not join a neighbouring run of such rows.
                       const std::uint64_t shifted = tag == 0 ? 0 : value + offset;
                       if (!sources_listed_ && source_runs_.push(tag, shifted, step, count)) return;
                       list_sources();
                       for (std::uint64_t k = 0; k < count; ++k) {
                         if (tag != 0) source_rows_.push_back(shifted + step * k);
                         source_offsets_.push_back(source_rows_.size());
                       }
                     });
    return;
  }
  const std::uint64_t entries_start = other.source_offsets_[start];
  const std::uint64_t entries_end = other.source_offsets_[end];
  const std::uint64_t* const rows_in = other.source_rows_.data() + entries_start;
  const std::uint64_t entry_count = entries_end - entries_start;
  if (offset != 0 && entry_count != 0) {
    const std::uint64_t highest = *std::max_element(rows_in, rows_in + entry_count);
    QUELT_CHECK_LE(offset, UINT64_MAX - highest, "a shifted source row fits 64 bits");
  }
  list_sources();
  const std::uint64_t base = source_rows_.size();
  // Sized first and then written through plain pointers, so the copies below
  // are straight loops the compiler can vectorise.
  source_rows_.resize(base + entry_count);
  std::uint64_t* const rows_out = source_rows_.data() + base;
  for (std::uint64_t i = 0; i < entry_count; ++i) rows_out[i] = rows_in[i] + offset;
  const std::uint64_t offsets_base = source_offsets_.size();
  source_offsets_.resize(offsets_base + (end - start));
  // Starts one past `start` because the beginning of the first copied list is already here as this
  // frame's last offset.
  const std::uint64_t* const offsets_in = other.source_offsets_.data() + start + 1;
  std::uint64_t* const offsets_out = source_offsets_.data() + offsets_base;
  // With base 10 and entries_start 4 the shift is 6, and an offset of 7 becomes 13. With base 2
  // the shift wraps, yet adding it to 7 wraps back and gives 5.
  const std::uint64_t shift = base - entries_start;  // modular: every offset is at least entries_start
  for (std::uint64_t i = 0; i < end - start; ++i) offsets_out[i] = offsets_in[i] + shift;
}

void RowBookkeeping::append_range(const RowBookkeeping& other, std::uint64_t start,
                                  std::uint64_t end, std::uint64_t offset) {
  if (end <= start) return;
  // The appends read the other frame's vectors and runs while growing this frame's own, which
  // could move the storage being read if both were the same.
  QUELT_CHECK(this != &other, "rows appended from another frame");
  QUELT_CHECK_LE(end, other.rows_, "appended rows within the other frame");
  QUELT_CHECK(!released_ && !other.released_, "appended frames keep their row lists");
  unmap();
  // Sources go first because their overflow checks should come before templates and origins have
  // grown; the row count is raised last, once the three parts agree.
  append_range_sources(other, start, end, offset);
  append_range_templates(other, start, end);
  append_range_origins(other, start, end);
  rows_ += end - start;
}

void RowBookkeeping::truncate(std::uint64_t rows) {
  if (rows >= rows_) return;
  if (templates_listed_) {
    template_ids_.resize(rows);
  } else {
    template_runs_.truncate(rows);
  }
  if (mapped_) {
    // Shortening the map is enough: the runs beneath keep their old rows, which are simply no
    // longer named.
    row_map_.resize(rows);
  } else if (!released_) {
    if (origins_listed_) {
      origins_.resize(rows);
    } else {
      origin_runs_.truncate(rows);
    }
    if (sources_listed_) {
      source_offsets_.resize(rows + 1);
      // The offsets are cut first, leaving offsets[rows] as the last one, and that is exactly the
      // number of entries still in use.
      source_rows_.resize(source_offsets_[rows]);
    } else {
      source_runs_.truncate(rows);
    }
  }
  rows_ = rows;
}

void RowBookkeeping::retain_templates(std::uint64_t first, std::span<const std::uint64_t> kept) {
  if (!templates_listed_) {
    // Falls back to listing when the kept rows need too many runs. The old runs are untouched by
    // the attempt, so listing still sees the unfiltered rows that `kept` refers to.
    if (std::optional<RowRuns> runs = retained_runs(template_runs_, first, kept)) {
      template_runs_ = std::move(*runs);
      return;
    }
    list_templates();
  }
  retain_entries(template_ids_, first, kept);
}

void RowBookkeeping::retain_origins(std::uint64_t first, std::span<const std::uint64_t> kept) {
  if (!origins_listed_) {
    if (std::optional<RowRuns> runs = retained_runs(origin_runs_, first, kept)) {
      origin_runs_ = std::move(*runs);
      return;
    }
    // Only the rows that stay are listed.
    std::vector<RowOrigin> listed;
    listed.reserve(first + kept.size());
    // The rows before `first` all stay and are copied in pieces; the kept ones follow one by one
    // with a running hint.
    visit_run_pieces(origin_runs_, 0, first,
                     [&](std::uint32_t tag, std::uint64_t value, std::uint8_t step, std::uint64_t count) {
                       for (std::uint64_t k = 0; k < count; ++k) {
                         listed.push_back(RowOrigin{static_cast<RowOriginKind>(tag), value + step * k});
                       }
                     });
    std::size_t hint = 0;
    for (const std::uint64_t row : kept) {
      const RowRuns::Entry entry = origin_runs_.at(row, hint);
      listed.push_back(RowOrigin{static_cast<RowOriginKind>(entry.tag), entry.value});
    }
    origins_ = std::move(listed);
    origin_runs_.clear();
    origins_listed_ = true;
    return;
  }
  retain_entries(origins_, first, kept);
}

void RowBookkeeping::retain_sources(std::uint64_t first, std::span<const std::uint64_t> kept) {
  if (!sources_listed_) {
    if (std::optional<RowRuns> runs = retained_runs(source_runs_, first, kept)) {
      source_runs_ = std::move(*runs);
      return;
    }
    // Only the rows that stay are listed.
    RowRuns runs = std::move(source_runs_);
    // From here on the old rows exist only in the local runs, and the members are rebuilt as lists
    // from empty.
    source_runs_.clear();
    sources_listed_ = true;
    source_offsets_.reserve(first + kept.size() + 1);
    source_offsets_.push_back(0);
    visit_run_pieces(runs, 0, first,
                     [&](std::uint32_t tag, std::uint64_t value, std::uint8_t step, std::uint64_t count) {
                       for (std::uint64_t k = 0; k < count; ++k) {
                         if (tag != 0) source_rows_.push_back(value + step * k);
                         source_offsets_.push_back(source_rows_.size());
                       }
                     });
    std::size_t hint = 0;
    for (const std::uint64_t row : kept) {
      const RowRuns::Entry entry = runs.at(row, hint);
      if (entry.tag != 0) source_rows_.push_back(entry.value);
      source_offsets_.push_back(source_rows_.size());
    }
    return;
  }
  // Source-row lists move down in place: a kept row's entries never start
  // before the position they move to.
  std::uint64_t write = source_offsets_[first];
  for (std::uint64_t k = 0; k < kept.size(); ++k) {
    // Offsets are overwritten while still being read. This holds because `kept` rises: a slot is
    // rewritten before its later use as a start only if no row was dropped so far, and then the
    // new value equals the old one. With offsets {0, 2, 3, 6} and kept {0, 2}, entries 3 to 5 move
    // to 2 to 4 and the offsets become {0, 2, 5}.
    const std::uint64_t start = source_offsets_[kept[k]];
    const std::uint64_t end = source_offsets_[kept[k] + 1];
    for (std::uint64_t i = start; i < end; ++i) source_rows_[write++] = source_rows_[i];
    source_offsets_[first + k + 1] = write;
  }
  source_offsets_.resize(first + kept.size() + 1);
  source_rows_.resize(write);
}

// Keeps rows [0, first) and then the listed rows, numbered as they are now; these must rise
// strictly from `first` on. `kept` is taken by value because it may itself become the row map.
void RowBookkeeping::retain(std::uint64_t first, std::vector<std::uint64_t> kept) {
  QUELT_CHECK_LE(first, rows_, "the first filtered row within the frame");
  const std::uint64_t rows = first + kept.size();
  retain_templates(first, kept);
  if (mapped_) {
    // Filtering again only shortens the map, whose entries already name rows of the runs: map {2,
    // 7, 9} with kept {0, 2} becomes {2, 9}.
    retain_entries(row_map_, first, kept);
  } else if (!released_ && !origins_listed_ && !sources_listed_) {
    std::optional<RowRuns> origins = retained_runs(origin_runs_, first, kept);
    // The map serves origins and sources together, so both must fit into runs or neither is
    // replaced; sources are not tried once origins have failed.
    std::optional<RowRuns> sources = origins ? retained_runs(source_runs_, first, kept) : std::nullopt;
    if (origins && sources) {
      origin_runs_ = std::move(*origins);
      source_runs_ = std::move(*sources);
    } else {
      // Scattered rows: both are read through the kept rows.
      if (first != 0) {
        // The map has to cover the untouched rows too, which map to themselves: first = 2 and kept
        // {4, 9} give {0, 1, 4, 9}.
        std::vector<std::uint64_t> map(first);
        for (std::uint64_t row = 0; row < first; ++row) map[row] = row;
        map.insert(map.end(), kept.begin(), kept.end());
        kept = std::move(map);
      }
      row_map_ = std::move(kept);
      mapped_ = true;
    }
  } else if (!released_) {
    // Reached when at least one of the two is listed; each is then filtered in its own form, as
    // the map only works over runs.
    retain_origins(first, kept);
    retain_sources(first, kept);
  }
  rows_ = rows;
}

// Frees the origins and source lists for good while templates and the row count stay readable.
// Afterwards origin_at, origins_of, sources_at and first_sources_below fail their checks, and
// append_range refuses the frame on either side.
void RowBookkeeping::release_row_lists() {
  std::vector<RowOrigin>().swap(origins_);
  std::vector<std::uint64_t>().swap(source_offsets_);
  std::vector<std::uint64_t>().swap(source_rows_);
  std::vector<std::uint64_t>().swap(row_map_);
  mapped_ = false;
  origin_runs_.clear();
  source_runs_.clear();
  released_ = true;
}

// Moving in a fresh object also resets the released mark and the reserved totals, not just the
// rows.
void RowBookkeeping::clear() { *this = RowBookkeeping(); }

}  // namespace quelt
