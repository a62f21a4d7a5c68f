#include "adapters/source_reference/run_input_resources.h"

#include <utility>

namespace quelt {

std::optional<HostInput> ReaderRunResources::host_input(std::string_view name) {
  if (provided_ != nullptr) {
    const auto found = provided_->find(name);
    if (found != provided_->end() && found->second.table) {
      return HostInput{found->second.table, nullptr, found->second.bytes, found->second.digest};
    }
  }
  if (registry_ == nullptr) return std::nullopt;
  std::optional<RegisteredResource> registered = registry_->find_registered_resource(name);
  if (!registered) return std::nullopt;
  const std::uint64_t size = registered->content ? registered->content->size() : 0;
  // The host hands the bytes over whole: their digest is taken once, here.
  std::optional<ContentDigest> digest;
  if (registered->content) digest = digest_bytes(*registered->content);
  return HostInput{nullptr, std::move(registered->content), size, digest};
}

std::expected<void, FileResolveError> ReaderRunResources::locate_input(
    const RunInputDeclaration& input) {
  auto located = reader_.resources.locate_document(document_location::NamedSource{input.location});
  if (!located) return std::unexpected(std::move(located).error());
  return {};
}

std::expected<InputBytes, FileResolveError> ReaderRunResources::read_input(
    const RunInputDeclaration& input) {
  auto read = open_source_reference(reader_, DataSourceReference{input.location});
  if (!read) return std::unexpected(std::move(read).error());
  return InputBytes{std::move(read->content), read->digest};
}

}  // namespace quelt
