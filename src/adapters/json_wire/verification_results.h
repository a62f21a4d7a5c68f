// The verification results of a run outcome read back for the run report,
// strictly and all or nothing, each filed under the spec path of the
// declaration it came from.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json/json_value.h"

namespace quelt {

struct VerificationResultFailure {
  std::string condition;
  std::uint64_t failure_count = 0;
  // The entries of "log_context", failure_count included, in key order.
  JsonObject log_context;
  // Copied unchanged; its elements are not examined.
  JsonArray offending_keys;
  friend bool operator==(const VerificationResultFailure&,
                         const VerificationResultFailure&) = default;
};

struct VerificationResultRecord {
  std::string spec_path;
  std::optional<VerificationResultFailure> failure;
  std::string check;
  std::optional<std::string> verification_id;
  std::optional<std::string> target;
  std::string rule;
  std::uint64_t evaluated_count = 0;
  // Severity "warning"; "error" otherwise.
  bool warning = false;
  friend bool operator==(const VerificationResultRecord&,
                         const VerificationResultRecord&) = default;
};

// A declared verification as results are matched to it. A member-expanded
// declaration reports one result per member under its own spec path, and
// each of those results is filed under the next member's spec path.
struct VerificationDeclarationEntry {
  std::string spec_path;
  bool member_expanded = false;
  std::vector<std::string> members;
};
using VerificationDeclarationGroups = std::vector<std::vector<VerificationDeclarationEntry>>;

// The position of the first element that breaks a rule: a missing key, a
// value of the wrong form, an unsigned integer out of form or range, a
// severity other than "error" and "warning", a spec path reported more
// often than its declaration allows.
struct MalformedVerificationResult {
  std::uint64_t element = 0;
  friend bool operator==(const MalformedVerificationResult&,
                         const MalformedVerificationResult&) = default;
};

std::expected<std::vector<VerificationResultRecord>, MalformedVerificationResult>
read_verification_results(std::span<const JsonValue> elements,
                          const VerificationDeclarationGroups& groups);

}  // namespace quelt
