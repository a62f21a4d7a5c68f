// Forward declarations of what a dataset's planning starts from: the row
// analysis's description of the dataset and the analysed declaration made
// from it.
#pragma once

namespace quelt::analysed {
struct AnalyzedDeclaration;
}  // namespace quelt::analysed

namespace quelt::rows {
struct DatasetDescription;
}  // namespace quelt::rows
