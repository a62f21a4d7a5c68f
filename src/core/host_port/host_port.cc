/*
 * Forwards a call to the host and turns a NaN or infinite result into Missing, so the caller never
 * receives a non-finite float; failures and refused results pass through unchanged.
 */
#include "core/host_port/host_port.h"

#include <cmath>

namespace quelt {

HostFailure::~HostFailure() = default;

HostInvocation invoke_binding(HostPort& port, HostBinding binding,
                              std::span<const HostArgument> arguments) {
  HostInvocation answer = port.invoke(binding, arguments);
  if (auto* value = std::get_if<OwnedCell>(&answer)) {
    if (const auto* number = std::get_if<double>(value);
        number != nullptr && !std::isfinite(*number)) {
      *value = Missing{};
    }
  }
  return answer;
}

}  // namespace quelt
