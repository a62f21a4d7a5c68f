#include "adapters/json_wire/verification_results.h"

#include <map>
#include <string_view>
#include <utility>

#include "core/json/json_members.h"

namespace quelt {
namespace {

const VerificationDeclarationEntry* first_declaration_at(
    const VerificationDeclarationGroups& groups, std::string_view spec_path) {
  for (const auto& group : groups) {
    for (const VerificationDeclarationEntry& declaration : group) {
      if (declaration.spec_path == spec_path) return &declaration;
    }
  }
  return nullptr;
}

// The spec path a result reported under `reported` is filed under, given
// how often that path was reported before; nothing when it was reported
// more often than its declaration allows.
std::optional<std::string> filed_spec_path(const VerificationDeclarationGroups& groups,
                                           std::string_view reported, std::uint64_t& seen) {
  const VerificationDeclarationEntry* declaration = first_declaration_at(groups, reported);
  if (declaration != nullptr && declaration->member_expanded) {
    if (seen >= declaration->members.size()) return std::nullopt;
    return declaration->members[seen++];
  }
  if (seen > 0) return std::nullopt;
  seen = 1;
  return std::string(reported);
}

// Null gives no failure; an object must hold its three members.
std::optional<std::optional<VerificationResultFailure>> read_result_failure(
    const JsonValue& element) {
  const JsonValue* failure = element.as_object().find("failure");
  if (failure == nullptr) return std::nullopt;
  if (failure->is_null()) return std::optional<VerificationResultFailure>();
  if (!failure->is_object()) return std::nullopt;
  const JsonValue* log_context = failure->as_object().find("log_context");
  const JsonValue* offending_keys = failure->as_object().find("offending_keys");
  if (log_context == nullptr || !log_context->is_object() || offending_keys == nullptr ||
      !offending_keys->is_array()) {
    return std::nullopt;
  }
  const std::optional<std::string_view> condition = json_object_text_member(*failure, "condition");
  const std::optional<std::uint64_t> count =
      json_object_unsigned_member(*log_context, "failure_count");
  if (!condition || !count) return std::nullopt;
  return std::optional<VerificationResultFailure>(VerificationResultFailure{
      std::string(*condition), *count, log_context->as_object(), offending_keys->as_array()});
}

// A key that must be present as a text or null.
std::optional<std::optional<std::string>> read_text_or_null(const JsonValue& element,
                                                            std::string_view key) {
  OptionalTextMember member = json_object_optional_text(element, key);
  switch (member.state) {
    case OptionalTextMember::State::Absent:
      return std::nullopt;
    case OptionalTextMember::State::Null:
      return std::optional<std::string>();
    case OptionalTextMember::State::Text:
      return std::optional<std::string>(std::move(member.text));
  }
  return std::nullopt;
}

std::optional<VerificationResultRecord> read_result(const JsonValue& element,
                                                    const VerificationDeclarationGroups& groups,
                                                    std::map<std::string, std::uint64_t>& seen) {
  if (!element.is_object()) return std::nullopt;
  const std::optional<std::string_view> reported = json_object_text_member(element, "spec_path");
  if (!reported) return std::nullopt;
  std::optional<std::string> spec_path =
      filed_spec_path(groups, *reported, seen[std::string(*reported)]);
  if (!spec_path) return std::nullopt;
  std::optional<std::optional<VerificationResultFailure>> failure = read_result_failure(element);
  if (!failure) return std::nullopt;
  const std::optional<std::string_view> check = json_object_text_member(element, "check");
  std::optional<std::optional<std::string>> verification_id =
      read_text_or_null(element, "verification_id");
  std::optional<std::optional<std::string>> target = read_text_or_null(element, "target");
  const std::optional<std::string_view> rule = json_object_text_member(element, "rule");
  const std::optional<std::uint64_t> evaluated_count =
      json_object_unsigned_member(element, "evaluated_count");
  const std::optional<std::string_view> severity = json_object_text_member(element, "severity");
  if (!check || !verification_id || !target || !rule || !evaluated_count || !severity ||
      (*severity != "error" && *severity != "warning")) {
    return std::nullopt;
  }
  return VerificationResultRecord{
      std::move(*spec_path), std::move(*failure), std::string(*check), std::move(*verification_id),
      std::move(*target),    std::string(*rule),  *evaluated_count,    *severity == "warning"};
}

}  // namespace

std::expected<std::vector<VerificationResultRecord>, MalformedVerificationResult>
read_verification_results(std::span<const JsonValue> elements,
                          const VerificationDeclarationGroups& groups) {
  std::map<std::string, std::uint64_t> seen;
  std::vector<VerificationResultRecord> records;
  records.reserve(elements.size());
  for (std::uint64_t element = 0; element < elements.size(); ++element) {
    std::optional<VerificationResultRecord> record = read_result(elements[element], groups, seen);
    if (!record) return std::unexpected(MalformedVerificationResult{element});
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace quelt
