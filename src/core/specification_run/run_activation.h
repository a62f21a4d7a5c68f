// The activation stage of a run: the project functions its specification
// calls are activated before any source is read, and the run gets the table
// it calls them through. A run that calls none consults no host, records no
// activation stage and gets the empty table.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "core/project_activation/activation.h"

namespace quelt {

class RunObserver;

class RunActivation {
 public:
  RunActivation() = default;
  RunActivation(std::vector<ActivatedFunction> functions, HostContext host,
                ActivationObservations observations);
  // The empty table when nothing was activated.
  const ActivatedFunctionTable& functions() const;
  const ActivationObservations& observations() const { return observations_; }

 private:
  std::unique_ptr<ActivatedFunctionList> table_;
  ActivationObservations observations_;
};

// `record`, when given, receives what activation observed, whether it
// succeeded or failed.
std::expected<RunActivation, ActivationFailure> activate_run_functions(
    RunObserver* observer, std::optional<HostLanguage> host_language,
    std::optional<ActivationLock> lock, std::span<const ProjectFunctionEntry* const> functions,
    HostContext host, ActivationObservations* record = nullptr);

}  // namespace quelt
