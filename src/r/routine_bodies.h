// The bodies of the routines this module answers itself, for the frame's
// dispatch.
#pragma once

#include "r/routine_frame.h"

namespace quelt::r {

RoutineOutcome answer_interface_request(RoutineArguments& arguments);
RoutineOutcome live_handle_census(RoutineArguments& arguments);
RoutineOutcome engine_information_routine(RoutineArguments& arguments);
RoutineOutcome condition_catalogue_routine(RoutineArguments& arguments);

// The release text "0.6.2".
SEXP core_version_text();

}  // namespace quelt::r
