// The diagnostic kind by name alone. A record or a signature that carries a
// kind needs only this; a source that names a kind includes the list
// (diagnostic_kind.h), so adding a kind rebuilds only the sources that name
// one.
#pragma once

#include <cstdint>

namespace quelt {

enum class DiagnosticKind : std::uint16_t;

}  // namespace quelt
