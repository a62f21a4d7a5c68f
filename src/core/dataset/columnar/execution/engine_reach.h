// The engine's table of what the evaluator reaches in the rooms above it
// (evaluator/evaluator_reach_port.h), which every run of the engine carries.
#pragma once

namespace quelt {

struct EvaluatorReach;

const EvaluatorReach& engine_reach();

}  // namespace quelt
