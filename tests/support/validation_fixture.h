// Reading the layer sets and documents of the validation tests, and showing
// findings as one line each.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/bundle.h"
#include "core/schema/validation_finding.h"
#include "support/layer_set.h"

namespace quelt::testing {

// The bundle of tests/fixtures/schema_validation/<name>.layers (a line
// "=== <file name>" starts each layer; the first is the entry layer; the
// root class is "root_class"). Nothing, with the faults reported as test
// failures, when it does not load.
std::optional<SchemaBundle> load_validation_bundle(std::string_view name);

// "Kind at path: key=value key=value", the values resolved against the
// document and the bundle and written as compact JSON, in context order.
std::string describe_finding(const ValidationFinding& finding, const SchemaBundle& bundle,
                             const Document& document);
std::vector<std::string> describe_findings(const std::vector<ValidationFinding>& findings,
                                           const SchemaBundle& bundle, const Document& document);

}  // namespace quelt::testing
