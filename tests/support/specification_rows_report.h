// The production row analysis of a specification text for tests: decoded,
// its intermediates planned, its inputs' declared `types` taken as the
// decoded sources' columns, and its rows analysed into the description.
// The report is the description's summary, or the plan error with the
// diagnostics of every finding, one per line.
#pragma once

#include <string>
#include <string_view>

namespace quelt {
struct Specification;
namespace rows {
struct DatasetDescription;
}  // namespace rows
}  // namespace quelt

namespace quelt::testing {

std::string specification_rows_report(std::string_view yaml);

// One line per bound row template (driver form and derivations), column
// derivation, implicit declaration, then the output order, the root filter
// and the bound sources of the intermediates.
std::string rows_entry_summary(const Specification& specification,
                               const rows::DatasetDescription& description);

}  // namespace quelt::testing
