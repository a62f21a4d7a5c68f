// The run-scoped state of the rooms above the plan: the memos of aggregates,
// of joins and of ODM reads, and the window states. Their types stay in their rooms'
// files; a room makes its state on first use and hands the pointer the
// function that lets it go, so that the run state holds them without
// knowing their contents.
#pragma once

#include <memory>

namespace quelt {

// Lets a room's state go by the function the room gave with it.
template <class State>
struct RoomStateRelease {
  void (*release)(State* state) = nullptr;
  void operator()(State* state) const { release(state); }
};
template <class State>
using RoomStatePointer = std::unique_ptr<State, RoomStateRelease<State>>;

// The group indexes and filter answers of grouped aggregates per run window,
// the lookup indexes of keyed aggregates per (row source, key columns) and
// their filter answers per (node, row source). They only grow during a run.
struct AggregateMemos;
using AggregateMemosPointer = RoomStatePointer<AggregateMemos>;

// The key indexes of join sides over host tables and the filter answers per
// (node, host table). They only grow during a run.
struct JoinMemos;
using JoinMemosPointer = RoomStatePointer<JoinMemos>;

// The window states of the current stage, by window id.
struct WindowStateMap;
using WindowStatesPointer = RoomStatePointer<WindowStateMap>;

// The indexes of ODM long tables by (row source, coordinates); their keys
// are strict, so they are kept apart from the lookups' indexes. They only
// grow during a run.
struct OdmReadMemos;
using OdmReadMemosPointer = RoomStatePointer<OdmReadMemos>;

}  // namespace quelt
