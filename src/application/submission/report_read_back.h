// A run report stored beside a published dataset, read back into what the
// submission compares: the artifact the run wrote, whether it succeeded and
// with how many rows, and the records and bytes of each input. A report
// that cannot be read, decoded or recognised gives no summary; the caller
// reports the dataset as stale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quelt {

class ColumnTable;

struct ReportRunSucceeded {
  std::uint64_t rows = 0;
  friend bool operator==(const ReportRunSucceeded&, const ReportRunSucceeded&) = default;
};
struct ReportRunFailed {
  std::string condition;
  friend bool operator==(const ReportRunFailed&, const ReportRunFailed&) = default;
};

struct ReportInput {
  std::string name;
  std::optional<std::uint64_t> records;
  // None when the report recorded null bytes.
  std::optional<std::uint64_t> bytes;
  friend bool operator==(const ReportInput&, const ReportInput&) = default;
};

struct PublishedRunReport {
  std::string artifact;
  std::variant<ReportRunSucceeded, ReportRunFailed> status;
  std::vector<ReportInput> inputs;
  friend bool operator==(const PublishedRunReport&, const PublishedRunReport&) = default;
};

// The report's bytes read by the extension of its path's last component
// ("csv" or "parquet", in any letter case).
std::optional<PublishedRunReport> read_published_run_report(std::string_view bytes,
                                                            std::string_view path);

// A table already read (the report's 14 columns in order).
std::optional<PublishedRunReport> summarise_report_table(const ColumnTable& table);

// The "bytes" member of an input row's DETAILS object.
struct DetailBytesInvalid {};
using DetailBytes = std::variant<std::optional<std::uint64_t>, DetailBytesInvalid>;
DetailBytes report_detail_bytes(std::string_view details);

}  // namespace quelt
