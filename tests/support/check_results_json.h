// Check results written as compact JSON, one object per result with the
// fields in their declared order, for tests that pin a run's results whole.
#pragma once

#include <string>

#include "core/dataset/columnar/buffers/check_result.h"

namespace quelt::testing {

// A cell as JSON: null, a number, a boolean, or a text (dates and date-times
// in ISO form).
std::string cell_json(const OwnedCell& cell);
// The list of {"key":[...],"row":n} objects a result's failing keys give.
std::string failing_keys_json(const FailingKeys& keys);
std::string check_result_json(const CheckResult& result);
// One result per line.
std::string check_results_json(const CheckResults& results);

}  // namespace quelt::testing
