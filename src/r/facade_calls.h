// What the routines that call the facade share: the call's host context
// built from R's arguments, the facade's token over an R interrupt token,
// a facade failure as the routine's answer, and printed lines and tables
// as R values.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "facade/failures.h"
#include "facade/host_context.h"
#include "r/argument_conversion.h"
#include "r/interrupt.h"
#include "r/routine_frame.h"

namespace quelt {
struct Summary;
}

namespace quelt::r {

// The host context of one routine call: R as the host language, its
// version, the port over the capabilities when given and the progress
// function as the progress sink when given.
std::shared_ptr<const CallHostContext> r_host_context(std::string version,
                                                      std::shared_ptr<HostCapabilities> capabilities,
                                                      std::shared_ptr<ProgressFunction> progress);

// The facade's token asking `token`.
CancelToken facade_token(InterruptToken token);

// A failure of kind Cancelled as "the call was cancelled"; any other as its
// message, issues and paths.
RoutineOutcome failure_outcome(const Failure& failure);
RoutineOutcome cancelled_outcome();

// The head line, the body lines, then the last line when there is one.
SEXP printed_lines(const Summary& summary);

// The table as a data frame, or its conversion failure as the answer.
RoutineOutcome table_outcome(const PublicTable& table);

// The word as a character vector of one element.
RoutineOutcome word_outcome(std::string_view word);

}  // namespace quelt::r
