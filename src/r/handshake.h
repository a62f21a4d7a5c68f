// The interface negotiation: the request R sends, the engine's offer, the
// rules that accept or refuse a request, and the records answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "facade/host/engine_info.h"

namespace quelt::r {

struct InterfaceOffer {
  std::vector<std::string> supported;
  std::string core_version;
  std::vector<std::string> language_versions;
};

InterfaceOffer build_interface_offer(const EngineInfo& information);

struct RequestEntry;

// The request as read from R before any rule applies.
struct RequestValue {
  enum class Kind : std::uint8_t { Unsupported, Integer, Text, Sequence, Map, List };
  Kind kind = Kind::Unsupported;
  std::int64_t integer = 0;
  std::string text;
  std::vector<RequestValue> items;                            // Sequence, List
  std::vector<RequestEntry> entries;  // Map
};

struct RequestEntry {
  std::string key;
  RequestValue value;
};

enum class RefusalReason : std::uint8_t {
  VersionMismatch = 0,
  MalformedRequest = 1,
  MissingFeature = 2,
  MissingInterface = 3,
};
std::string_view refusal_reason_name(RefusalReason reason);

struct InterfaceAcceptance {
  std::vector<std::string> enabled;
  std::vector<std::string> supported;
  std::string core_version;
  std::vector<std::string> language_versions;
};

struct InterfaceRefusal {
  std::vector<std::string> missing_features;
  std::optional<std::uint32_t> requested_version;
  std::optional<std::uint32_t> supported_version;
  RefusalReason reason = RefusalReason::MalformedRequest;
};

using InterfaceAnswer = std::variant<InterfaceAcceptance, InterfaceRefusal>;

bool is_feature_name(std::string_view text);
InterfaceAnswer parse_interface_request(const RequestValue& request, const InterfaceOffer& offer);

}  // namespace quelt::r
