/*
 * Reads one document through a scripted provider, then changes what the provider answers and
 * checks which diagnostic the change check gives. Each case builds its own provider and
 * HostResources and makes a successful first read, so that the later answer has something to be
 * compared with. A callback plays the entry's lookup: it records the resources it is asked about
 * and places a diagnostic only when the case says so. The outcome is flattened into one string and
 * compared with the case table.
 */
#include "application/project_scope/host_resource_changes.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/host_resources/host_resources.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {
namespace {

// Answers every path with the current text, or with the current failure.
class ScriptedResource final : public ResourceProvider {
 public:
  std::string content = "v1";
  // While set, the failure wins over content, so a case with a failure never gets as far as
  // comparing text.
  std::optional<ResourceFailureKind> failure;
  std::expected<ResourceResponse, ResourceFailure> handle(const ResourceRequest& request) override {
    if (failure) return std::unexpected(ResourceFailure::of(*failure));
    ResourceResponse response;
    response.name = "/d/" + std::string(request.path);
    // The response owns a copy of the text, so assigning content later does not alter what an
    // earlier read was given.
    response.content = std::make_shared<const std::string>(content);
    return response;
  }
};

std::string text_of(const Diagnostic& diagnostic, const char* key) {
  const JsonValue* value = diagnostic.context.find(key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string("<none>");
}

// A resource that still verifies gives nothing; one that no longer does is
// the entry's own diagnostic when the entry names it and the failure is a
// missing or changed file, else the preparation's refusal naming it.
TEST(HostResourceChanges, TheFirstFailingResourceDecides) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<ResourceFailureKind> failure;
    bool named;  // the entry's lookup places the resource
    std::optional<std::string> expected;  // "kind step code source", none when nothing
  };
  const Case cases[] = {
      {"unchanged", "v1", std::nullopt, true, std::nullopt},
      {"changed, named by the entry", "v2", std::nullopt, true, "ResourceContentChanged at y"},
      {"changed, named nowhere", "v2", std::nullopt, false,
       "ApplicationRejected prepare resource_changed /d/x.yaml"},
      {"missing, named by the entry", "v1", ResourceFailureKind::Missing, true,
       "ResourceMissing at y"},
      {"unreadable, named by the entry", "v1", ResourceFailureKind::Unreadable, true,
       "ApplicationRejected prepare resource_unreadable /d/x.yaml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = std::make_shared<ScriptedResource>();
    HostResources resources(provider, "/d/spec.yaml");
    // This read has to succeed with "v1" before the script changes below; it is the state the
    // check verifies against.
    ASSERT_TRUE(resources.read(resources.base(), "x.yaml", ResourceClass::Document, 10));
    // The provider is shared with resources, so these assignments decide its next answer.
    provider->content = c.content;
    provider->failure = c.failure;
    std::vector<std::string> looked_up;
    const auto lookup = [&](std::string_view resource,
                            const FileResolveError& error) -> std::optional<Diagnostic> {
      looked_up.emplace_back(resource);
      if (!c.named) return std::nullopt;
      // The path "y" marks a diagnostic as made by this callback; seeing "at y" in the summary
      // proves the lookup's own diagnostic was passed on.
      Diagnostic placed = new_diagnostic_at_path(error.kind == FileResolveErrorKind::Missing
                                                     ? DiagnosticKind::ResourceMissing
                                                     : DiagnosticKind::ResourceContentChanged,
                                                 "y");
      return placed;
    };
    const std::optional<std::vector<Diagnostic>> found =
        host_resource_change_diagnostics(resources, lookup);
    if (!c.expected) {
      EXPECT_FALSE(found.has_value());
      continue;
    }
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1u);
    const Diagnostic& diagnostic = found->front();
    // A refusal is summed up by its step, code and source, a placed diagnostic by its kind and
    // first path. Changed text that the lookup does not place gives "ApplicationRejected prepare
    // resource_changed /d/x.yaml"; placed, it gives "ResourceContentChanged at y".
    const std::string summary =
        diagnostic.code == DiagnosticKind::ApplicationRejected
            ? "ApplicationRejected " + text_of(diagnostic, "step") + " " +
                  text_of(diagnostic, "code") + " " + text_of(diagnostic, "source")
            : std::string(diagnostic.code == DiagnosticKind::ResourceMissing
                              ? "ResourceMissing"
                              : "ResourceContentChanged") +
                  " at " + diagnostic.spec_paths.at(0);
    EXPECT_EQ(summary, *c.expected);
    // Only a missing or changed file is sought among the entry's
    // declarations.
    const bool sought = !c.failure || *c.failure == ResourceFailureKind::Missing;
    // The whole list is compared, so a second lookup of the same resource would fail too.
    // "changed, named nowhere" still expects one lookup, since the callback is asked before it
    // declines; the unreadable case expects none, although its entry would have placed the
    // resource.
    EXPECT_EQ(looked_up, sought ? std::vector<std::string>{"/d/x.yaml"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quelt
