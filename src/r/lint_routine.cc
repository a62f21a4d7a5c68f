// The `lint` routine: the lint table of every file the paths name, the files
// rewritten first when `fix` is TRUE.

#include <string>
#include <utility>
#include <vector>

#include "facade/reads/lint_operation.h"
#include "r/argument_conversion.h"
#include "r/facade_calls.h"
#include "r/routine_bodies.h"

namespace quelt::r {

RoutineOutcome lint_routine(RoutineArguments& arguments) {
  auto paths = read_raw_utf8_path_list(arguments.object("paths"));
  if (!paths) return message_outcome(std::move(paths).error());
  auto report = lint_paths(*paths, arguments.flag("fix"));
  if (!report) return failure_outcome(report.error());
  return table_outcome(lint_findings_table(*report));
}

}  // namespace quelt::r
