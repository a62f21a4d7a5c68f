// The failures of the Parquet reader as source decoding receives them, and
// the state a partitioned scan keeps to decode row ranges again.
#pragma once

#include <string>
#include <variant>

#include "core/source_decoding/source_decode_error.h"

namespace quelt {

namespace parquet_read_error {
// The file does not hold the long ODM item layout it was read for.
struct OdmLayout {};
// One of the five failures of the file's data, each its own condition.
struct Data {
  ParquetErrorKind kind;
};
// Any other failure (a budget, an internal failure): decoding stops.
struct Other {
  std::string detail;
};
}  // namespace parquet_read_error

using ParquetReadError = std::variant<parquet_read_error::OdmLayout, parquet_read_error::Data,
                                      parquet_read_error::Other>;

// What the Parquet reader keeps of a scan to decode row ranges again; the
// reader derives its own state from it.
struct ParquetScanState {
  virtual ~ParquetScanState() = default;
};

}  // namespace quelt
