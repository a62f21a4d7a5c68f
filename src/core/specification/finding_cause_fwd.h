// The name of a binder finding, for headers that pass findings by reference
// or hold them in containers without reading them (finding_cause.h holds the
// type).
#pragma once

namespace quelt {

struct FindingCause;

}  // namespace quelt
