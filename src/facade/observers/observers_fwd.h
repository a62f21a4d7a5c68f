// The names of the observers of an operation, for the headers that hold them
// by pointer or reference; owner_observer.h and progress.h define them.
#pragma once

namespace quelt {

class OwnerObserver;
struct OperationProgress;

}  // namespace quelt
