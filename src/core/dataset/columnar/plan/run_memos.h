// The run-scoped state of the rooms above the plan, one slot per room: the
// relations room's (the relation memo, join and ODM read memos), the
// grouping room's (aggregate memos, window states) and the execution room's
// (what its stages carry over). Their types stay in their rooms' files;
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
struct GroupingState;
using GroupingStatePointer = RoomStatePointer<GroupingState>;

// The relations room's state: the relation memo, the memos of joins and of
// ODM reads, the intermediates' findings, and what a partition of a chunked
// run shares with the others.
struct RelationsState;
using RelationsStatePointer = RoomStatePointer<RelationsState>;

// The execution room's state: what its stages carry from one to the next
// (the driver row count, the check results, the key grain's distinct rows,
// the latest step's kind).
struct ExecutionState;
using ExecutionStatePointer = RoomStatePointer<ExecutionState>;

}  // namespace quelt
