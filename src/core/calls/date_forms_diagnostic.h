// The diagnostics of a date_text call's list of date forms.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct DateFormProblem;

// DateFormsList at call path + ".forms" (and "[position]" for a repeated
// form), with "operation" "date_text", "expected" and, for a repeated form,
// its word as "value".
Diagnostic date_forms_diagnostic(const DateFormProblem& problem, std::string_view call_path);
// One diagnostic per problem, in the problems' order.
std::vector<Diagnostic> report_date_form_problems(std::string_view call_path,
                                                  std::span<const DateFormProblem> problems);

}  // namespace quelt
