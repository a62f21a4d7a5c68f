/*
 * Turns each problem found in a list of date forms into a diagnostic with a path and an
 * expectation.
 */
#include "core/calls/date_forms_diagnostic.h"

#include <string>

#include <fmt/format.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/value/date_forms.h"

namespace quelt {

Diagnostic date_forms_diagnostic(const DateFormProblem& problem, std::string_view call_path) {
  std::string path = std::string(call_path) + ".forms";
  std::string_view expected;
  switch (problem.kind) {
    case DateFormProblemKind::Empty:
      expected = "at least one date form";
      break;
    case DateFormProblemKind::Repeated:
      expected = "each date form once";
      // Only a repeat belongs to one entry: position 2 gives ".forms[2]". The other problems
      // concern the list as a whole and keep the plain path.
      path += fmt::format("[{}]", problem.position);
      break;
    case DateFormProblemKind::BothSlashForms:
      expected = "mdy_slash or dmy_slash, not both";
      break;
  }
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::DateFormsList, path);
  diagnostic.with("operation", json_string_value("date_text"));
  // The form is read only for a repeat, as the other kinds are described without naming a single
  // form.
  if (problem.kind == DateFormProblemKind::Repeated) {
    diagnostic.with("value", json_string_value(date_form_word(problem.form)));
  }
  diagnostic.with("expected", json_string_value(expected));
  return diagnostic;
}

std::vector<Diagnostic> report_date_form_problems(std::string_view call_path,
                                                  std::span<const DateFormProblem> problems) {
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(problems.size());
  for (const DateFormProblem& problem : problems) {
    diagnostics.push_back(date_forms_diagnostic(problem, call_path));
  }
  return diagnostics;
}

}  // namespace quelt
