// The resource port over a host's resolver: what the engine asks of the file
// system, asked of the host instead.
#pragma once

#include <memory>

#include "core/resource/host_resolver.h"

namespace quelt {

// A provider that hands each request to `resolver` without its byte limit
// (the engine checks the length of what comes back itself), answers the
// host's name, content and table with no identity and no location (the
// engine joins host paths itself), and turns a failure's code text into the
// port's failure, dropping its message.
std::shared_ptr<ResourceProvider> host_resource_provider(std::shared_ptr<HostResolver> resolver);

}  // namespace quelt
