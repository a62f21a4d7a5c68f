// The self-test routine and the readers of its handle. The report never
// changes once made, so the readers take no lock.
#include <memory>
#include <string>
#include <utility>

#include "facade/selftest/selftest.h"
#include "r/argument_conversion.h"
#include "r/facade_calls.h"
#include "r/native_handle.h"
#include "r/routine_bodies.h"

namespace quelt::r {
namespace {

// Runs `read` on the report behind `handle`.
template <typename Read>
RoutineOutcome with_selftest_report(SEXP handle, Read&& read) {
  auto entry = lookup_native_handle(handle, HandleKind::Selftest);
  if (!entry) return message_outcome(std::move(entry).error());
  // The report is reached through a const pointer and cast to a const type. Going without a lock
  // depends on that: a reader that changed the report would need one.
  const auto* held = std::get_if<handle_entry::Selftest>(entry->get());
  if (held == nullptr) return message_outcome("unknown selftest handle");
  // The shared pointer made by the cast lives until the whole return expression is done, so the
  // reference stays valid throughout `read`.
  return read(*std::static_pointer_cast<const SelftestReport>(held->report));
}

}  // namespace

// An unreadable version is answered before any case runs. The finished report moves to the heap
// and its handle's entry shares it, so the readers below work from this one run and do not repeat
// the cases.
RoutineOutcome selftest_routine(RoutineArguments& arguments) {
  auto version = read_raw_utf8_text(arguments.object("version"));
  if (!version) return message_outcome(std::move(version).error());
  auto report = std::make_shared<SelftestReport>(run_selftest(HostKind::R, *version));
  return value_outcome(new_native_handle(
      std::make_shared<HandleEntry>(std::in_place_type<handle_entry::Selftest>, std::move(report))));
}

RoutineOutcome selftest_status_routine(RoutineArguments& arguments) {
  return with_selftest_report(arguments.object("handle"), [](const SelftestReport& report) {
    return word_outcome(selftest_status(report));
  });
}

// Builds the table from the report's results alone. The engine details and the printed summary
// have routines of their own on the same handle.
RoutineOutcome selftest_cases_routine(RoutineArguments& arguments) {
  return with_selftest_report(arguments.object("handle"), [](const SelftestReport& report) {
    return table_outcome(selftest_cases_table(report.results));
  });
}

RoutineOutcome selftest_info_routine(RoutineArguments& arguments) {
  return with_selftest_report(arguments.object("handle"), [](const SelftestReport& report) {
    return value_outcome(engine_information_list(report.engine));
  });
}

RoutineOutcome selftest_summary_routine(RoutineArguments& arguments) {
  return with_selftest_report(arguments.object("handle"), [](const SelftestReport& report) {
    return value_outcome(printed_lines(selftest_summary_lines(report)));
  });
}

}  // namespace quelt::r
