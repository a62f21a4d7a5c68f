// Forward declarations of what a submission file's writer reads and writes:
// the composed define and dataset, the dataset's table and the byte sink.
#pragma once

namespace quelt {

class ByteSink;
class ColumnTable;
struct ComposedDataset;
struct ComposedDefine;

}  // namespace quelt
