// The declared fraction digits of float cells, resolved once per output.
#include "adapters/csv_artifact/csv_artifact_internal.h"

#include <charconv>
#include <system_error>

namespace quelt {

CsvLimit csv_decimals_refusal() {
  return CsvLimit{LimitExceeded{kOutputBytesResource, kOutputBytesLimit, std::nullopt}, true};
}

namespace {

// The declared fraction digits: an optional "+", then one or more ASCII
// digits, below 2^64.
std::optional<std::uint64_t> parse_csv_decimals(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<void, CsvLimit> resolve_csv_decimals(CsvFloatForm& form, const std::string& out) {
  form.resolved = true;
  if (!form.decimals->has_value()) return {};
  const std::optional<std::uint64_t> digits = parse_csv_decimals(**form.decimals);
  if (!digits) return std::unexpected(csv_decimals_refusal());
  std::uint64_t narrowest = 1;
  if (*digits > 0 && __builtin_add_overflow(*digits, std::uint64_t{2}, &narrowest)) {
    return std::unexpected(csv_decimals_refusal());
  }
  if (narrowest > csv_room_left(out)) return std::unexpected(csv_decimals_refusal());
  form.digits = digits;
  form.narrowest = narrowest;
  return {};
}

}  // namespace quelt
