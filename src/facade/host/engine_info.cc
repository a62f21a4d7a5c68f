#include "facade/host/engine_info.h"

#include <array>
#include <utility>

#include "core/diagnostic/excerpt_text.h"
#include "core/document/language.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

struct CompiledFormat {
  std::string_view name;
  bool compiled;
};

// Every reader is compiled into this build.
constexpr std::array<CompiledFormat, 4> kCompiledFormats = {{
    {"odm", true},
    {"parquet", true},
    {"readstat", true},
    {"yaml", true},
}};

constexpr std::string_view build_system_name() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

constexpr std::string_view build_processor_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#else
  return "unknown";
#endif
}

}  // namespace

std::string_view host_kind_name(HostKind host) {
  switch (host) {
    case HostKind::Python:
      return "python";
    case HostKind::R:
      return "r";
    case HostKind::Cli:
      return "cli";
  }
  internal_error("a host kind is one of three");
}

EngineInfo engine_info(HostKind host, std::optional<std::string_view> host_version) {
  EngineInfo info;
  info.language_versions = collect_language_version_texts(kLanguageMinorVersion);
  for (const CompiledFormat& format : kCompiledFormats) {
    if (format.compiled) info.features.push_back(format.name);
  }
  // The caller's text is echoed by `info` and the self-test's answers: a
  // huge one is cut there as a message cuts an argument it quotes.
  if (host_version) info.host_version = excerpt_text(*host_version);
  info.platform = std::string(build_system_name()) + "-" + std::string(build_processor_name());
  info.host = host;
  return info;
}

}  // namespace quelt
