// A host registry world for the facade's tests: files of one directory
// (/p) reachable from the root and from the specifications beside them, and
// a small DM specification over raw.csv.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "adapters/host_resources/memory_resolver.h"
#include "facade/host/host_context.h"
#include "facade/runs/specification_request.h"

namespace quelt::testing {

inline constexpr std::string_view kHeader = "quelt: '1.0'\ntype: spec\n";

inline std::string dm_spec(std::string_view label = "Age") {
  return std::string(kHeader) +
         "model: SDTM\ndomain: DM\nkeys: [USUBJID]\ninput: {raw: raw.csv}\n"
         "columns:\n"
         "  - {name: USUBJID, type: str, label: Unique Subject Identifier, "
         "derivation: raw.USUBJID}\n"
         "  - {name: AGE, type: int, label: " +
         std::string(label) +
         ", derivation: raw.AGE}\n"
         "output: {path: dm.csv, columns: [USUBJID, AGE]}\n";
}

// A registry world: every file of /p reachable from the root and from the
// specification beside it.
class World {
 public:
  World() : memory_(std::make_shared<MemoryResolver>()) {}

  void add(const std::string& name, const std::string& text) {
    const auto bytes = std::make_shared<const std::string>(text);
    for (const std::string base : {"/", "/p/spec.yaml", "/p/other.yaml", "/p/base.yaml"}) {
      memory_->register_resource(base, "/p/" + name, "/p/" + name, bytes);
      memory_->register_resource(base, name, "/p/" + name, bytes);
    }
  }

  // `name` is found no more.
  void remove(const std::string& name) {
    for (const std::string base : {"/", "/p/spec.yaml", "/p/other.yaml", "/p/base.yaml"}) {
      memory_->register_marker(base, "/p/" + name, MemoryMissing{});
      memory_->register_marker(base, name, MemoryMissing{});
    }
  }

  CallHostContext settings(std::optional<HostLanguage> language = std::nullopt) const {
    CallHostContext settings;
    settings.host_name = "r";
    settings.resource_registry = memory_;
    settings.host_language = language;
    return settings;
  }

  std::shared_ptr<const CallHostContext> host(
      std::optional<HostLanguage> language = std::nullopt) const {
    return build_host_context(settings(language));
  }

  SpecificationRequest request(std::string path = "/p/spec.yaml") const {
    SpecificationRequest request;
    request.specification_path = std::move(path);
    request.host = host();
    return request;
  }

  // What a save published under `location` ("memory:/p/...").
  SharedBytes published(const std::string& location) const {
    return memory_->take_published_output(location);
  }

 private:
  std::shared_ptr<MemoryResolver> memory_;
};

// raw.csv of `rows` subjects S0, S1, ... aged 20 + row % 50, every seventh
// age missing.
inline std::string raw_rows_csv(std::uint64_t rows) {
  std::string text = "USUBJID,AGE\n";
  for (std::uint64_t row = 0; row < rows; ++row) {
    text += "S" + std::to_string(row) + ",";
    if (row % 7 != 3) text += std::to_string(20 + row % 50);
    text += "\n";
  }
  return text;
}

}  // namespace quelt::testing
