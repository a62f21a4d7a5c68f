// The grouping with its hash function supplied, so that a test can make
// every key collide and see the chains resolve them.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/dataset/columnar/buffers/group.h"

namespace quelt {

using KeyBytesHash = std::uint64_t (*)(std::string_view bytes, HashSeed seed);

std::expected<RowGroups, CapacityFailure> group_positions_with_hash(std::uint64_t count,
                                                                    std::uint64_t key_count,
                                                                    const KeyCellReader& reader,
                                                                    HashSeed seed,
                                                                    KeyBytesHash hash);

}  // namespace quelt
