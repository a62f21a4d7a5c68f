/*
 * Turns function call stages into their fixed names and implements the scoped lock that gives
 * access to the measurement record.
 */
#include "core/application_measurements/application_measurements.h"

#include <exception>

#include "core/internal_error.h"

namespace quelt {

const char* function_call_stage_name(FunctionCallStage stage) {
  switch (stage) {
    case FunctionCallStage::Activation:
      return "activation";
    case FunctionCallStage::ExecutionAdmission:
      return "execution_admission";
    case FunctionCallStage::ExecutionDerivation:
      return "execution_derivation";
    case FunctionCallStage::OutputKeys:
      return "output_keys";
    case FunctionCallStage::Verification:
      return "verification";
    case FunctionCallStage::ExecutionFinished:
      return "execution_finished";
  }
  // Reached only by a value outside the enumeration.
  internal_error("a function call stage is one of six");
}

LockedMeasurements::LockedMeasurements(ApplicationMeasurements& measurements)
    : measurements_(measurements),
      lock_(measurements.mutex),
      exceptions_on_entry_(std::uncaught_exceptions()) {}

LockedMeasurements::~LockedMeasurements() {
  // Counts are compared so that a guard made while another exception is already unwinding does not
  // poison the record by itself: 1 on entry and 1 on exit is no new failure. The lock member is
  // released after this body, so the flag is written under the mutex.
  if (std::uncaught_exceptions() > exceptions_on_entry_) measurements_.poisoned = true;
}

}  // namespace quelt
