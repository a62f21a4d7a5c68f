// The host resources an entry read, checked again once the entry is
// captured: a file the host removed or changed meanwhile is reported where
// the entry names it, any other failure as the preparation's refusal.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

class HostResources;
struct FileResolveError;

// The diagnostic placed at the declaration of the entry that names
// `resource` (a schema, an output or a source field, a layer, a listed
// specification, a file of the project's environment); none when no
// declaration names it.
using EntryReferenceLookup =
    std::function<std::optional<Diagnostic>(std::string_view resource, const FileResolveError&)>;

// None when every resource the host registered still verifies. Otherwise
// one diagnostic for the first that fails: a missing or changed resource
// the entry names is the lookup's diagnostic; every other failure is the
// engine refusal of step "prepare" with the failure's code, its context
// naming the resource as "source".
std::optional<std::vector<Diagnostic>> host_resource_change_diagnostics(
    const HostResources& resources, const EntryReferenceLookup& entry_reference);

}  // namespace quelt
