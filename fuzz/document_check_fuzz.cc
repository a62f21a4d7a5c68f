// Whole documents through check, in the host's in-memory registry beside a
// small raw.csv: the bytes up to the first NUL are /p/spec.yaml, and the
// bytes after it, when there is one, are /p/project.yaml. The specification
// is checked alone, and with a project the project is checked and the
// specification checked under it; every issue of each check is located and
// the check summarised.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/host_resources/memory_resolver.h"
#include "facade/host/host_context.h"
#include "facade/projects/project_operations.h"
#include "facade/runs/checks.h"
#include "facade/runs/specification_request.h"

namespace {

void settle(const std::expected<quelt::Check, quelt::Failure>& check) {
  if (!check) return;
  (void)quelt::gather_member_issues(*check);
  (void)quelt::summarise_check(*check);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  std::vector<std::pair<std::string, std::string>> files{
      {"spec.yaml", std::string(input.substr(0, cut))}, {"raw.csv", "USUBJID,AGE\nS1,34\nS2,\n"}};
  if (cut != std::string_view::npos) files.emplace_back("project.yaml", std::string(input.substr(cut + 1)));

  auto memory = std::make_shared<quelt::MemoryResolver>();
  std::vector<std::string> bases{"/"};
  for (const auto& [name, text] : files) bases.push_back("/p/" + name);
  for (const auto& [name, text] : files) {
    const auto bytes = std::make_shared<const std::string>(text);
    for (const std::string& base : bases) {
      memory->register_resource(base, "/p/" + name, "/p/" + name, bytes);
      memory->register_resource(base, name, "/p/" + name, bytes);
    }
  }
  quelt::CallHostContext settings;
  settings.host_name = "r";
  settings.resource_registry = memory;
  const auto host = quelt::build_host_context(std::move(settings));

  quelt::SpecificationRequest alone;
  alone.specification_path = "/p/spec.yaml";
  alone.host = host;
  settle(quelt::check_specification(alone));
  if (cut == std::string_view::npos) return 0;

  quelt::ProjectRequest project;
  project.host = host;
  project.project_path = "/p/project.yaml";
  settle(quelt::check_project(project));
  quelt::SpecificationRequest under = alone;
  under.project_path = "/p/project.yaml";
  settle(quelt::check_specification(under));
  return 0;
}
