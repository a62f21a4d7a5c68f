#include "core/dataset/columnar/plan/host_function_port.h"

#include <cstdint>

#include "core/project_activation/activation.h"

namespace quelt {

bool HostFunctionPort::offers(std::string_view function) const {
  for (std::uint64_t slot = 0;; ++slot) {
    const ActivatedFunction* activated = activated_->activated_function(slot);
    if (activated == nullptr) return false;
    if (activated->signature.name == function) return true;
  }
}

}  // namespace quelt
