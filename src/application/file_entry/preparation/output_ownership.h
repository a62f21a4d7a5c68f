// The files an entry publishes must be its own: its report never over its
// dataset, and neither over a file the producer of one of its inputs
// publishes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

struct InputProducer;
struct LoadedSpecification;
struct PreflightFinding;
struct ResourceReader;

// The findings in the order found; empty when the targets stand. Paths are
// compared byte for byte (file names are case-sensitive here). A target
// that does not resolve is no finding: the run reports it when it writes.
std::vector<PreflightFinding> check_output_target_collisions(
    const LoadedSpecification& entry, std::string_view entry_name, const ResourceReader& reader,
    std::span<const InputProducer> producers);

}  // namespace quelt
