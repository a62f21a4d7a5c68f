// A run report stored beside a published dataset, read back into what the
// submission compares: the artifact the run wrote, whether it succeeded and
// with how many rows, and the records, bytes and digest of each input, the
// digest of the published dataset and of each document the specification
// was made from, where the report recorded them. A report
// that cannot be read, decoded or recognised gives no summary; the caller
// reports the dataset as stale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/file/content_digest.h"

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
  // None when the report recorded no digest (a report written before runs
  // recorded them, or an input handed over as a table).
  std::optional<ContentDigest> digest;
  friend bool operator==(const ReportInput&, const ReportInput&) = default;
};

struct ReportDocument {
  std::string path;
  ContentDigest digest;
  friend bool operator==(const ReportDocument&, const ReportDocument&) = default;
};

struct PublishedRunReport {
  std::string artifact;
  std::variant<ReportRunSucceeded, ReportRunFailed> status;
  std::vector<ReportInput> inputs;
  // From the run row's DETAILS: the digest of the dataset the run
  // published, and the documents its specification was made from. A report
  // without the artifact's digest predates them and is checked by its sizes
  // and counts alone.
  std::optional<ContentDigest> artifact_digest;
  std::vector<ReportDocument> documents;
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

// The digest member of an input row's DETAILS object: none when absent,
// invalid when it is not a digest's text (or the DETAILS no object).
struct DetailDigestInvalid {};
using DetailDigest = std::variant<std::optional<ContentDigest>, DetailDigestInvalid>;
DetailDigest report_detail_digest(std::string_view details);

}  // namespace quelt
