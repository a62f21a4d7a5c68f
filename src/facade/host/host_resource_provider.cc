/*
 * Adapts a host's resolver to the resource port: each request is forwarded field by field, and the
 * answer is moved back or its failure code translated.
 */
#include "facade/host/host_resource_provider.h"

#include "core/internal_error.h"

namespace quelt {

namespace {

class HostResolverProvider final : public ResourceProvider {
 public:
  explicit HostResolverProvider(std::shared_ptr<HostResolver> resolver)
      : resolver_(std::move(resolver)) {}

  std::expected<ResourceResponse, ResourceFailure> handle(
      const ResourceRequest& request) override {
    // The values are matched by position, so their order must follow that of HostRequest.
    const HostRequest host{request.operation, request.resource_class, request.base,
                           request.path,      request.expected,       request.content};
    auto answered = resolver_->resolve_resource(host);
    if (!answered) return std::unexpected(parse_resolver_failure_code(answered.error().code));
    ResourceResponse response;
    response.name = std::move(answered->name);
    response.content = std::move(answered->content);
    response.table = std::move(answered->table);
    return response;
  }

 private:
  std::shared_ptr<HostResolver> resolver_;
};

}  // namespace

std::shared_ptr<ResourceProvider> host_resource_provider(std::shared_ptr<HostResolver> resolver) {
  // Checked once here, because handle dereferences the resolver without a test of its own.
  QUELT_CHECK(resolver != nullptr, "a host provider holds a resolver");
  return std::make_shared<HostResolverProvider>(std::move(resolver));
}

}  // namespace quelt
