// The relations room's state of one run: the relation memo, the memos of
// joins and of ODM reads, the intermediates' findings, and what a partition
// of a chunked run shares with the others. The run state holds it in its one
// slot for this room; it is made on first use and lives until the run ends.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/key_index.h"
#include "core/dataset/columnar/plan/run_memos.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/relations/intermediate_findings.h"
#include "core/dataset/columnar/relations/relation_memo.h"

namespace quelt {

class PlanView;
class RowSource;
struct SharedRelationFrames;

// The side rows that the requested rows of a frame matched through one
// side and key, kept for the next join of the same side and key over the
// same rows: the columns read from one table share one probe.
struct SharedJoinMatches {
  const RowSource* side = nullptr;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;
  std::uint64_t frame_version = 0;
  std::uint64_t frame_rows = 0;
  std::vector<std::uint64_t> rows;
  // Per requested row: the one side row it matches, or the joins' marks of
  // a miss (the table gather's missing entry) and of a row left to the read
  // of one row.
  std::vector<std::uint64_t> matches;
  // Whether every row is a match or a miss, one past the largest side row
  // matched, and the misses.
  bool every_row_answered = false;
  std::uint64_t side_rows_end = 0;
  std::uint64_t misses = 0;
};

// The key indexes of join sides over host tables, the filter answers per
// (node, host table) and the last matches per side and key. They only grow
// until the row phase lets them go.
struct JoinMemos {
  explicit JoinMemos(HashSeed seed) : indexes(seed) {}
  IndexCache indexes;
  // By (node, row source identity): one byte per row, 2 untested, 1 kept,
  // 0 dropped.
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::vector<std::uint8_t>> filters;
  // The last matches of each side and key; a deque, so that the matches a
  // join reads stay where they are while another side's are added.
  std::deque<SharedJoinMatches> shared;
};

// The indexes of ODM long tables by (row source, coordinates); their keys
// are strict, so they are kept apart from the lookups' indexes. They only
// grow during a run.
struct OdmReadMemos {
  explicit OdmReadMemos(HashSeed seed) : indexes(seed) {}
  IndexCache indexes;
};

struct RelationsState {
  explicit RelationsState(RelationMemo region_memo) : memo(std::move(region_memo)) {}

  // The relations of the output region: per relation the selected rows,
  // frames, indexes and filter answers of the run.
  RelationMemo memo;
  // Each none until a read of its kind first asks; the join memos again
  // once let go.
  std::optional<JoinMemos> joins;
  std::optional<OdmReadMemos> odm_reads;
  // A partition of a chunked run: every driver row, of which the run's host
  // rows hold the partition's, and the frames the partitions share. Null in
  // an unpartitioned run, and in a partition whose driver is not held whole.
  const RowSource* whole_driver = nullptr;
  std::shared_ptr<SharedRelationFrames> shared_frames;
  std::uint64_t partition = 0;
  // The findings of warning-severity intermediate verifications.
  std::vector<IntermediateFinding> intermediate_findings;
};

// Makes the relations state of the plan's run in the run state's empty slot
// for it.
RelationsState& make_relations_state(RelationsStatePointer& slot, const PlanView& plan);
// The relations state of the run, made on first use.
inline RelationsState& relations_state(RunState& run) {
  return run.relations ? *run.relations : make_relations_state(run.relations, *run.plan);
}

// The intermediates' findings of the run, taken out of the relations state
// in its slot; none when the run made no relations state.
std::vector<IntermediateFinding> take_intermediate_findings(RelationsStatePointer& slot);

// Lets the join memos go, once no step reads them; a join that asks again
// makes fresh ones.
void release_join_memos(RelationsState& state);

}  // namespace quelt
