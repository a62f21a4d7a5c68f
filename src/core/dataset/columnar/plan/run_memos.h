// The owning pointers of the run-scoped memos of aggregates and joins and of
// the window states, whose types stay in their own files: the run state holds
// them without knowing their contents.
#pragma once

#include <memory>

namespace quelt {

// The group indexes and filter answers of grouped aggregates per run window,
// the lookup indexes of keyed aggregates per (row source, key columns) and
// their filter answers per (node, row source). They only grow during a run.
struct AggregateMemos;
void release_aggregate_memos(AggregateMemos* memos);
struct AggregateMemosDeleter {
  void operator()(AggregateMemos* memos) const { release_aggregate_memos(memos); }
};
using AggregateMemosPointer = std::unique_ptr<AggregateMemos, AggregateMemosDeleter>;

// The key indexes of join sides over host tables and the filter answers per
// (node, host table). They only grow during a run.
struct JoinMemos;
void release_join_memos(JoinMemos* memos);
struct JoinMemosDeleter {
  void operator()(JoinMemos* memos) const { release_join_memos(memos); }
};
using JoinMemosPointer = std::unique_ptr<JoinMemos, JoinMemosDeleter>;

// The window states of the current stage, by window id; made with the run.
struct WindowStateMap;
WindowStateMap* new_window_states();
void release_window_states(WindowStateMap* states);
struct WindowStatesDeleter {
  void operator()(WindowStateMap* states) const { release_window_states(states); }
};
using WindowStatesPointer = std::unique_ptr<WindowStateMap, WindowStatesDeleter>;

}  // namespace quelt
