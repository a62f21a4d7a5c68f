// The run-scoped state of the rooms above the plan: the grouping room's
// (aggregate memos, window states) in one slot, the memos of joins and of
// ODM reads. Their types stay in their rooms' files;
// a room makes its state on first use and hands the pointer the function
// that lets it go, so that the run state holds them without knowing their
// contents.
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

// The grouping room's state: the memos of aggregates over related rows and
// the window states.
struct GroupingRunState;
using GroupingStatePointer = RoomStatePointer<GroupingRunState>;

// The key indexes of join sides over host tables and the filter answers per
// (node, host table). They only grow during a run.
struct JoinMemos;
using JoinMemosPointer = RoomStatePointer<JoinMemos>;

// The indexes of ODM long tables by (row source, coordinates); their keys
// are strict, so they are kept apart from the lookups' indexes. They only
// grow during a run.
struct OdmReadMemos;
using OdmReadMemosPointer = RoomStatePointer<OdmReadMemos>;

}  // namespace quelt
