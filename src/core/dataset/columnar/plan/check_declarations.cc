/*
 * Gives typed access to the declaration a check holds and turns a deferred check into the error
 * that ends the run. The accessor's body lives here, so other files can use it only for the types
 * instantiated below.
 */
#include "core/dataset/columnar/plan/check_declarations.h"

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/expression/bound_expression.h"
#include "core/internal_error.h"
#include "core/portable_regex/portable_regex.h"

namespace quelt {

// A default check has kind NotMissing but holds no declaration, so `fields` must be set before
// `check_fields_of` is called on it.
PlanCheck::PlanCheck() = default;
PlanCheck::PlanCheck(const PlanCheck&) = default;
PlanCheck::PlanCheck(PlanCheck&&) noexcept = default;
PlanCheck& PlanCheck::operator=(const PlanCheck&) = default;
PlanCheck& PlanCheck::operator=(PlanCheck&&) noexcept = default;
PlanCheck::~PlanCheck() = default;

// Looks at the alternative held, not at `kind`; whoever builds a check must keep the two in
// agreement.
template <class Fields>
const Fields& check_fields_of(const PlanCheck& check) {
  const auto* fields = std::get_if<Fields>(&check.fields);
  QUELT_CHECK(fields != nullptr, "a column or dataset check holds its declaration");
  return *fields;
}

// A new alternative that other files read needs its own line here, or the program will not link.
template const check_fields::NotMissing& check_fields_of(const PlanCheck&);
template const check_fields::PerValue& check_fields_of(const PlanCheck&);
template const check_fields::ValueLevelEntries& check_fields_of(const PlanCheck&);
template const check_fields::ValueLevelUnmatched& check_fields_of(const PlanCheck&);
template const check_fields::DeferredDiagnostic& check_fields_of(const PlanCheck&);
template const check_fields::DeferredRefusal& check_fields_of(const PlanCheck&);
template const check_fields::GroupedCount& check_fields_of(const PlanCheck&);
template const check_fields::Assert& check_fields_of(const PlanCheck&);
template const check_fields::ReadOnly& check_fields_of(const PlanCheck&);
template const check_fields::Columns& check_fields_of(const PlanCheck&);
template const check_fields::WholeRowCount& check_fields_of(const PlanCheck&);

// Any kind other than DeferredDiagnostic is taken as a refusal, and the accessor stops on one that
// holds no refusal. Only the refusal carries the check's id.
ExecutionError deferred_check_failure(const PlanCheck& check, CheckResults results) {
  if (check.kind == PlanCheckKind::DeferredDiagnostic) {
    return ExecutionError(execution_failure::CheckDiagnostic{
        check_fields_of<check_fields::DeferredDiagnostic>(check).diagnostic, std::move(results)});
  }
  const auto& refusal = check_fields_of<check_fields::DeferredRefusal>(check);
  return ExecutionError(
      execution_failure::CheckRefusal{check.id, refusal.text, refusal.code, std::move(results)});
}

}  // namespace quelt
