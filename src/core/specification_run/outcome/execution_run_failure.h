// The run failure of a run whose plan execution failed. Each failure of the
// columnar execution is carried into the run-failure variant whose
// treatment reports it, keeping its ready diagnostic, its check results,
// and the key of the row it failed on (or the source row) in the record
// that travels beside the diagnostic.
#pragma once

#include <span>
#include <string>

#include "core/specification_run/run_result.h"

namespace quelt {

class ExecutionError;
struct ExecutionResult;

// `key_names` are the specification's key columns in key order; a row key
// of as many cells is written under them as "keys" in the companion record,
// and the driver row a condition failed on (counted from 0) as "row".
RunFailure run_failure_of_execution(const ExecutionError& error,
                                    std::span<const std::string> key_names);

// How an executed plan finished: its check findings when it gave its
// output, else the run failure of its execution error. The findings of a
// failed run are the run's verification results, which travel beside it.
RunFinish run_finish_of_execution(const ExecutionResult& result,
                                  std::span<const std::string> key_names);

}  // namespace quelt
