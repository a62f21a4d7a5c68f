// The port through which the run observer hears of project function calls:
// each call's entry and return, with the stage it was made from.
#pragma once

#include <cstdint>
#include <string_view>

namespace quelt {

// Where a project function was called from, for the observer.
enum class HostCallStage : std::uint8_t { Activation, Execution };

// The run observer's view of project function calls.
class FunctionCallObserver {
 public:
  virtual void function_call_entered(std::string_view function, HostCallStage stage) = 0;
  virtual void function_call_returned(std::string_view function, HostCallStage stage,
                                      bool succeeded) = 0;

 protected:
  ~FunctionCallObserver() = default;
};

}  // namespace quelt
