// What a specification run records for its report beside the output table:
// the inputs read, the row counts of the row templates, the handler counts,
// the output columns and the checks evaluated, each list in run order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostic/handler_count.h"
#include "core/file/content_digest.h"
#include "core/json/json_value.h"

namespace quelt {

struct RunInputResult {
  std::string name;
  std::string path;
  std::optional<std::int64_t> records;
  std::optional<std::uint64_t> bytes;
  std::optional<std::string> schema;
  std::string profile;
  // The digest of the bytes read; none where the run read no bytes.
  std::optional<ContentDigest> digest;
};

struct RunRowEntry {
  std::string spec_path;
  std::string name;
  std::optional<std::int64_t> count;
  std::optional<std::int64_t> total;
};

struct RunColumnResult {
  std::string name;
  std::int64_t count = 0;
  std::int64_t total = 0;
  std::optional<std::uint64_t> max_length;
};

struct RunCheckViolation {
  std::string condition;
  JsonArray keys;
  std::int64_t failure_count = 0;
};

struct RunCheckResult {
  std::string spec_path;
  std::string name;
  std::string rule;
  std::optional<std::string> verification_id;
  std::optional<std::string> target;
  std::optional<RunCheckViolation> violation;
  JsonObject details;
  std::int64_t evaluated_count = 0;
  bool warning = false;
};

// The file a run publishes as its output: its size and the digest of its
// bytes, taken once they were written.
struct RunOutputFile {
  std::uint64_t bytes = 0;
  ContentDigest digest;
  friend bool operator==(const RunOutputFile&, const RunOutputFile&) = default;
};

// A document the run's specification was made from, as the report names it
// (relative to the specification's folder when it lies below it), with the
// digest of its bytes as they were read.
struct RunDocument {
  std::string path;
  ContentDigest digest;
  friend bool operator==(const RunDocument&, const RunDocument&) = default;
};

struct RunResults {
  // None for a run that published no output file.
  std::optional<RunOutputFile> output_file;
  std::vector<RunDocument> documents;
  std::vector<RunInputResult> inputs;
  std::vector<RunRowEntry> rows;
  std::vector<HandlerCount> handler_counts;
  std::vector<RunColumnResult> columns;
  std::vector<RunCheckResult> checks;
};

}  // namespace quelt
