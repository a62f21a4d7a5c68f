// What this engine is and where it runs: its version, the specification
// language versions it reads, the optional formats compiled into it, the
// host that calls it and the platform it was built for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

inline constexpr std::string_view kEngineVersion = "0.6.2";

// The codes are fixed.
enum class HostKind : std::uint8_t { Python = 0, R = 1, Cli = 2 };
std::string_view host_kind_name(HostKind host);

struct EngineInfo {
  std::vector<std::string> language_versions;
  // In the order odm, parquet, readstat, yaml; only those compiled in.
  std::vector<std::string_view> features;
  // The build's operating system and processor, such as "linux-x86_64".
  std::string platform;
  std::optional<std::string> host_version;
  std::string_view version = kEngineVersion;
  HostKind host = HostKind::R;
};

EngineInfo engine_info(HostKind host, std::optional<std::string_view> host_version);

}  // namespace quelt
