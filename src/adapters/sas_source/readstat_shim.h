// The shim that runs ReadStat over a file held in memory: in-memory I/O
// handlers, forwarding of the metadata, variable and value callbacks, the
// table budgets checked at the parse's dimension points, and ReadStat's
// result mapped to the reader's codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt {

struct Sas7bdatLayout;
struct TransportLayout;

// Codes of parse_sas_snapshot besides ReadStat's own.
inline constexpr int kSasShimOk = 0;
inline constexpr int kSasShimRecordedLimit = -2;
inline constexpr int kSasShimUnsupportedCompression = -3;
inline constexpr int kSasShimBadText = -4;
inline constexpr int kSasShimUnsupportedVersion = -5;
inline constexpr int kSasShimAllocation = -6;
inline constexpr int kSasShimDeletedRecords = -7;

struct SasLimits {
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
  std::uint64_t cells = 0;
  std::uint64_t bytes = 0;
};

// The budget a dimension check recorded: kind 1 rows, 2 columns, 3 cells,
// 4 bytes; `exact` is false when the amount overflowed 64 bits.
struct SasRecordedLimit {
  int kind = 0;
  std::uint64_t limit = 0;
  std::uint64_t actual = 0;
  bool exact = true;
};

// Each handler answers 0 to go on or 1 to stop the parse.
struct SasHandlers {
  int (*metadata)(std::int64_t rows, std::int32_t variables, int version, const char* encoding,
                  void* context) = nullptr;
  int (*variable)(int index, const char* name, std::size_t width, bool is_string,
                  void* context) = nullptr;
  int (*value)(std::int64_t row, int variable, const char* text, double number, bool missing,
               bool exact, void* context) = nullptr;
  void* context = nullptr;
};

// Parses a transport file (`transport`) or a SAS7BDAT file. `layout`, when
// given, judges the exactness of transport values; `sas7bdat`, when given,
// tells which delivered rows are deleted: they are passed over, and the
// metadata and the values count live rows only. Answers kSasShimOk, one
// of the negative codes above (a recorded limit fills `recorded`), or any
// other ReadStat error code unchanged. With `rows_start` given, a transport
// file whose observations sit where `layout` says, one variable after
// another, is parsed up to its observations only: the parse delivers no
// values and `rows_start` tells where the observations start, for the
// caller to decode.
int parse_sas_snapshot(std::string_view source, bool transport, const SasLimits& limits,
                       const SasHandlers& handlers, const TransportLayout* layout,
                       const Sas7bdatLayout* sas7bdat, SasRecordedLimit& recorded,
                       std::optional<std::uint64_t>* rows_start = nullptr);

}  // namespace quelt
