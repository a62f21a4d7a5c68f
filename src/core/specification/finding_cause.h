// The cause of a binding finding, as far as the core's error records carry
// it: the ODM and aggregate-group causes with the finding attached to their
// reference, and the source cause with its diagnostic. The binder owns the
// full list of causes and extends this record with them.
#pragma once

#include <string>
#include <variant>

#include "core/specification/finding_records.h"

namespace quelt {

namespace finding_cause {
struct Odm {
  ReferenceFinding finding;
  friend bool operator==(const Odm&, const Odm&) = default;
};
struct AggregateGroup {
  ReferenceFinding finding;
  friend bool operator==(const AggregateGroup&, const AggregateGroup&) = default;
};
struct Source {
  SourceFinding finding;
  friend bool operator==(const Source&, const Source&) = default;
};
}  // namespace finding_cause

using FindingCause =
    std::variant<finding_cause::Odm, finding_cause::AggregateGroup, finding_cause::Source>;

// 'Odm { finding: RowPhase }', 'Source(SourceFinding(…))'.
std::string record_text(const FindingCause& cause);

}  // namespace quelt
