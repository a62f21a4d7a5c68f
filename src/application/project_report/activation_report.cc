/*
 * Turns the record of an activation into the report's JSON section, after testing that record
 * against the project and then against the claimed outcome. The entry points are nested:
 * project_activation_report calls check_project_activation_report, which calls
 * activation_report_sections. Each check stops at the first broken rule and passes its text up as
 * an InconsistentActivation. Their order matters, because later checks use function and case
 * indices that earlier ones have proved to be in range.
 */
#include "application/project_report/activation_report.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "core/internal_error.h"
#include "core/overloaded.h"
#include "core/project_function/value_equality.h"

namespace quelt {
namespace {

using Rule = std::expected<void, InconsistentActivation>;

Rule holds(bool condition, std::string_view rule) {
  if (condition) return {};
  return std::unexpected(InconsistentActivation{std::string(rule)});
}

// Leaves the enclosing function at the first rule that does not hold. It returns a bare
// std::unexpected, not a Rule, so it also works in activation_report_sections, whose success type
// is JsonValue. The do/while wrapper makes it a single statement.
#define QUELT_ACTIVATION_RULE(condition, rule)             \
  do {                                                     \
    if (Rule checked = holds((condition), (rule)); !checked) \
      return std::unexpected(std::move(checked).error());  \
  } while (false)

// The index is not checked here, so a caller must already know that it is below activated.size().
std::uint64_t case_count(const ActivationProject& project, std::uint64_t function) {
  return project.activated[function]->definition.tests.size();
}

std::uint64_t case_total(const ActivationProject& project) {
  std::uint64_t total = 0;
  for (std::uint64_t function = 0; function < project.activated.size(); ++function) {
    total += case_count(project, function);
  }
  return total;
}

// True for an outcome that ended the case, well or badly. Any other outcome marks an unfinished
// case, which check_tests accepts only in last place.
bool settled(CaseOutcome outcome) {
  return outcome == CaseOutcome::Passed || outcome == CaseOutcome::ResultMismatch ||
         outcome == CaseOutcome::InvocationFailed;
}

// Also true for an empty list, so callers rely on a separate comparison of the number of bindings.
bool all_bound(const ActivationObservations& record) {
  return std::ranges::all_of(record.bindings, [](const BindingObservation& binding) {
    return binding.outcome == BindingOutcome::Bound;
  });
}

// When the project has a lock and no binding is recorded yet, no branch applies and every lock
// state is accepted, since activation may have stopped at any stage of the lock.
Rule check_lock(const ActivationProject& project, const ActivationObservations& record) {
  if (project.activated.empty()) {
    QUELT_ACTIVATION_RULE(record.lock == LockObservation::NotAttempted &&
                              record.bindings.empty() && record.cases.empty(),
                          "no activated function: no lock, binding or test");
  } else if (!project.body.project || !project.body.project->lock) {
    // Bindings may be present here: without a lock nothing has to be verified before them.
    QUELT_ACTIVATION_RULE(record.lock == LockObservation::NotAttempted,
                          "no lock file: the lock is not requested");
  } else if (!record.bindings.empty()) {
    QUELT_ACTIVATION_RULE(record.lock == LockObservation::Verified,
                          "bindings follow a verified lock");
  }
  return {};
}

// Accepts a prefix of the activated functions, since activation may stop part way. Bindings for
// functions 0 and 1 of three fit; bindings for 0 and 2 do not, because position 1 then holds
// function 2.
Rule check_bindings(const ActivationProject& project, const ActivationObservations& record) {
  for (std::uint64_t position = 0; position < record.bindings.size(); ++position) {
    const BindingObservation& binding = record.bindings[position];
    QUELT_ACTIVATION_RULE(binding.function == position,
                          "one binding per activated function, in order");
    // A rejected binding does not stop the ones after it, so both outcomes may stand in the
    // middle.
    if (position + 1 < record.bindings.size()) {
      QUELT_ACTIVATION_RULE(binding.outcome == BindingOutcome::Bound ||
                                binding.outcome == BindingOutcome::Rejected,
                            "only the last binding is unfinished");
    }
    QUELT_ACTIVATION_RULE(activated_function_source(project, binding.function).has_value(),
                          "a bound function resolves in the project");
  }
  return {};
}

// Walks the record beside the sequence a run would produce, with function and next_case as the
// expected place. Success proves every recorded function and case index to be in range, which
// check_passed_results relies on.
Rule check_tests(const ActivationProject& project, const ActivationObservations& record) {
  if (record.cases.empty()) return {};
  QUELT_ACTIVATION_RULE(record.bindings.size() == project.activated.size() && all_bound(record),
                        "tests run once every function is bound");
  // The cases in activation order: each function's cases in turn.
  std::uint64_t function = 0;
  std::uint64_t next_case = 0;
  for (std::size_t at = 0; at < record.cases.size(); ++at) {
    // A loop rather than a single step, because a function may have no cases. With case counts 2,
    // 0 and 1, the third observation moves from function 0 over function 1 to function 2, case 0.
    // The size test comes first, since case_count must not see an index past the end.
    while (function < project.activated.size() && next_case >= case_count(project, function)) {
      ++function;
      next_case = 0;
    }
    const CaseObservation& observed = record.cases[at];
    // An observation beyond the last case fails here too, as the loop above has then run function
    // up to activated.size().
    QUELT_ACTIVATION_RULE(function < project.activated.size() && observed.function == function &&
                              observed.case_position == next_case,
                          "tests run in function and case order");
    if (at + 1 < record.cases.size()) {
      QUELT_ACTIVATION_RULE(settled(observed.outcome), "only the last test is unfinished");
    }
    ++next_case;
  }
  return {};
}

// Expects a record that has passed the lock, binding and test checks. A record without the
// expected lock state or with bindings still to come is judged in the first branch; the code after
// it can assume both are complete.
Rule check_outcome(const ActivationProject& project, const ActivationObservations& record,
                   const ActivationOutcome& outcome) {
  const bool lock_held = project.body.project && project.body.project->lock;
  const LockObservation expected_lock =
      lock_held ? LockObservation::Verified : LockObservation::NotAttempted;
  const bool lock_rejected = record.lock == LockObservation::Failed && record.bindings.empty() &&
                             record.cases.empty();
  // Null for the two outcomes that are no failure. Both paths below return for those before they
  // dereference the pointer.
  const auto* failure = std::get_if<ActivationFailure>(&outcome);
  if (record.lock != expected_lock || record.bindings.size() != project.activated.size()) {
    if (std::holds_alternative<ActivationNotRequested>(outcome)) return {};
    if (std::holds_alternative<ActivationCompleted>(outcome)) {
      // A project can have a lock and no activated function. check_lock then demands NotAttempted
      // while expected_lock is Verified, so a completed activation arrives here and is accepted.
      return holds(project.activated.empty(), "a completed activation bound every function");
    }
    if (std::holds_alternative<activation_failure::LockRejected>(*failure)) {
      return holds(lock_rejected, "a rejected lock ends activation before binding");
    }
    return holds(!std::holds_alternative<activation_failure::BindingsRejected>(*failure) &&
                     !std::holds_alternative<activation_failure::CasesFailed>(*failure),
                 "rejected bindings and failed cases follow a verified lock and every binding");
  }
  const auto not_passed = std::ranges::count_if(record.cases, [](const CaseObservation& each) {
    return each.outcome != CaseOutcome::Passed;
  });
  if (std::holds_alternative<ActivationCompleted>(outcome)) {
    // The size comparison is needed beside the count: a run cut short after passing cases also has
    // not_passed at 0.
    return holds(project.activated.empty() ||
                     (all_bound(record) && record.cases.size() == case_total(project) &&
                      not_passed == 0),
                 "a completed activation passed every case");
  }
  if (std::holds_alternative<ActivationNotRequested>(outcome)) return {};
  if (std::holds_alternative<activation_failure::LockRejected>(*failure)) {
    // The lock equals expected_lock here, which is never Failed, so lock_rejected is false and
    // this outcome is refused.
    return holds(lock_rejected, "a rejected lock ends activation before binding");
  }
  if (const auto* rejected = std::get_if<activation_failure::BindingsRejected>(failure)) {
    QUELT_ACTIVATION_RULE(!rejected->bindings.empty() && record.cases.empty(),
                          "rejected bindings list a binding and run no test");
    // check_bindings lets the last binding be unfinished; this outcome does not.
    QUELT_ACTIVATION_RULE(std::ranges::all_of(record.bindings,
                                              [](const BindingObservation& binding) {
                                                return binding.outcome == BindingOutcome::Bound ||
                                                       binding.outcome == BindingOutcome::Rejected;
                                              }),
                          "every binding is bound or rejected");
    const auto count = std::ranges::count_if(record.bindings, [](const BindingObservation& binding) {
      return binding.outcome == BindingOutcome::Rejected;
    });
    // The totals are compared first, then each listed entry. With bindings Bound, Rejected,
    // Rejected the list needs two entries, and each must name function 1 or 2.
    QUELT_ACTIVATION_RULE(static_cast<std::size_t>(count) == rejected->bindings.size(),
                          "every rejected binding is listed");
    for (const RejectedBinding& listed : rejected->bindings) {
      // The bound is tested first because the number comes from the outcome, not from the checked
      // record. It serves as a position since check_bindings proved that the binding of function N
      // stands at position N.
      QUELT_ACTIVATION_RULE(listed.function < record.bindings.size() &&
                                record.bindings[listed.function].outcome == BindingOutcome::Rejected,
                            "a listed binding was rejected");
    }
    return {};
  }
  if (const auto* failed = std::get_if<activation_failure::CasesFailed>(failure)) {
    QUELT_ACTIVATION_RULE(!failed->failures.empty() && all_bound(record) &&
                              record.cases.size() == case_total(project) && !record.cases.empty(),
                          "failed cases follow every case");
    QUELT_ACTIVATION_RULE(static_cast<std::size_t>(not_passed) == failed->failures.size(),
                          "every case that did not pass is listed");
    // Listed failures may come in any order, so they are looked up by function and case.
    // check_tests has made these keys unique. The map points into record.cases and copies nothing.
    std::map<std::pair<std::uint64_t, std::uint64_t>, const CaseObservation*> by_case;
    for (const CaseObservation& observed : record.cases) {
      by_case[{observed.function, observed.case_position}] = &observed;
    }
    for (const CaseFailure& listed : failed->failures) {
      // A listed failure must agree with the record in kind as well as place: a failed call has no
      // value, and a mismatch holds the same value under plain ==, not under the comparison at
      // decimals that check_passed_results uses.
      QUELT_ACTIVATION_RULE(
          std::visit(Overloaded{
                         [&](const case_failure::CallFailed& call) {
                           const auto found = by_case.find({call.function, call.case_position});
                           return found != by_case.end() &&
                                  found->second->outcome == CaseOutcome::InvocationFailed &&
                                  !found->second->actual;
                         },
                         [&](const case_failure::ResultMismatch& mismatch) {
                           const auto found =
                               by_case.find({mismatch.function, mismatch.case_position});
                           return found != by_case.end() &&
                                  found->second->outcome == CaseOutcome::ResultMismatch &&
                                  found->second->actual && *found->second->actual == mismatch.actual;
                         },
                     },
                     listed),
          "a listed case failure is the recorded one");
    }
  }
  // A failure of any other kind has no rule of its own and is accepted.
  return {};
}

// Repeats the comparison for each case marked as passed instead of relying on the recorded
// outcome. The indices are used unchecked, so check_tests must have succeeded before.
Rule check_passed_results(const ActivationProject& project, const ActivationObservations& record) {
  for (const CaseObservation& observed : record.cases) {
    if (observed.outcome != CaseOutcome::Passed) continue;
    const FunctionDefinition& definition = project.activated[observed.function]->definition;
    QUELT_ACTIVATION_RULE(observed.actual.has_value() &&
                              values_equal_at_decimals(*observed.actual,
                                                       definition.tests[observed.case_position].result,
                                                       definition.comparison_decimals),
                          "a passed case returned its expected result");
  }
  return {};
}

}  // namespace

// The words differ from the enumerators in places: NotAttempted reads as "not_requested" and
// Failed as "rejected". A value outside the enumerators reaches the internal error.
std::string_view lock_state_word(LockObservation lock) {
  switch (lock) {
    case LockObservation::NotAttempted:
      return "not_requested";
    case LockObservation::Attempted:
      return "attempted";
    case LockObservation::Verified:
      return "verified";
    case LockObservation::Failed:
      return "rejected";
    case LockObservation::Interrupted:
      return "interrupted";
  }
  internal_error("a lock state");
}

// Needs no outcome, and builds no JSON until all three checks have passed.
std::expected<JsonValue, InconsistentActivation> activation_report_sections(
    const ActivationProject& project, const ActivationObservations& record) {
  if (Rule lock = check_lock(project, record); !lock) return std::unexpected(lock.error());
  if (Rule bindings = check_bindings(project, record); !bindings) {
    return std::unexpected(bindings.error());
  }
  if (Rule tests = check_tests(project, record); !tests) return std::unexpected(tests.error());

  JsonArray bindings;
  bindings.reserve(record.bindings.size());
  for (const BindingObservation& binding : record.bindings) {
    std::optional<JsonValue> entry = write_activation_binding(project, binding);
    // An entry that cannot be written is a broken rule, so the section is never returned with an
    // entry left out.
    QUELT_ACTIVATION_RULE(entry.has_value(), "a bound function resolves in the project");
    bindings.push_back(*std::move(entry));
  }
  JsonArray tests;
  tests.reserve(record.cases.size());
  for (const CaseObservation& observed : record.cases) {
    std::optional<JsonValue> entry = write_activation_observation(project, observed);
    QUELT_ACTIVATION_RULE(entry.has_value(), "a tested function resolves in the project");
    tests.push_back(*std::move(entry));
  }
  JsonObject section;
  section.insert("bindings", JsonValue::array(std::move(bindings)));
  section.insert("lock", json_string_value(lock_state_word(record.lock)));
  section.insert("tests", JsonValue::array(std::move(tests)));
  return JsonValue::object(std::move(section));
}

// The sections come first because building them runs the checks that the two later ones depend on.
std::expected<JsonValue, InconsistentActivation> check_project_activation_report(
    const ActivationProject& project, const ActivationObservations& record,
    const ActivationOutcome& outcome) {
  auto sections = activation_report_sections(project, record);
  if (!sections) return sections;
  if (Rule fits = check_outcome(project, record, outcome); !fits) {
    return std::unexpected(fits.error());
  }
  if (Rule passed = check_passed_results(project, record); !passed) {
    return std::unexpected(passed.error());
  }
  return sections;
}

// The text of the broken rule becomes the message of the internal error.
JsonValue project_activation_report(const ActivationProject& project,
                                    const ActivationObservations& record,
                                    const ActivationOutcome& outcome) {
  auto section = check_project_activation_report(project, record, outcome);
  if (!section) internal_error(section.error().rule);
  return *std::move(section);
}

}  // namespace quelt

#undef QUELT_ACTIVATION_RULE
