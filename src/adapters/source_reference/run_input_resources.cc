/*
 * Supplies a run's inputs and the means to read them again later. host_input answers from tables
 * and resources already in memory, and nullopt sends the caller on to locate_input and read_input,
 * which use the reader. read_input also attaches an InputReread that owns its path, size and
 * digest, so it does not depend on the ReaderRunResources that made it. Both kinds of reread end
 * in same_bytes_again, which accepts nothing but the bytes of the first read.
 */
#include "adapters/source_reference/run_input_resources.h"

#include <string>
#include <utility>

#include "adapters/file_resolver/file_resolver.h"
#include "core/limit_exceeded.h"

namespace quelt {
namespace {

// The bytes of a read again, when their size and the digest taken as they
// were read are those of the run's read.
std::expected<SharedBytes, InputRereadLoss> same_bytes_again(
    std::expected<ResourceResponse, ResourceFailure> response, std::uint64_t size,
    const ContentDigest& digest) {
  // Only a missing resource counts as Gone. Any other failure, such as one that can no longer be
  // read, is reported as Changed.
  if (!response) {
    return std::unexpected(response.error().kind == ResourceFailureKind::Missing
                               ? InputRereadLoss::Gone
                               : InputRereadLoss::Changed);
  }
  // The size is compared before the digest, so content of another length is refused without being
  // hashed. A response without content is Changed as well.
  if (response->content == nullptr || response->content->size() != size) {
    return std::unexpected(InputRereadLoss::Changed);
  }
  // The digest the response carries is used when there is one; the bytes are hashed here only
  // without it.
  const ContentDigest found =
      response->digest ? *response->digest : digest_bytes(*response->content);
  if (found != digest) return std::unexpected(InputRereadLoss::Changed);
  return std::move(response->content);
}

// An input read again through the host's provider that read it, at the
// same place and under the same budget.
class ProviderInputReread final : public InputReread {
 public:
  // The provider is shared and the strings are owned, so the reread stays usable after the reader
  // is gone.
  ProviderInputReread(std::shared_ptr<ResourceProvider> provider, std::string base,
                      std::string path, std::uint64_t size, ContentDigest digest)
      : provider_(std::move(provider)),
        base_(std::move(base)),
        path_(std::move(path)),
        size_(size),
        digest_(digest) {}

  std::expected<SharedBytes, InputRereadLoss> read_again() const override {
    const ResourceRequest request{ResourceOperation::Read, ResourceClass::Source, base_, path_,
                                  std::nullopt, kSourceBytesLimit, nullptr};
    return same_bytes_again(provider_->handle(request), size_, digest_);
  }

 private:
  std::shared_ptr<ResourceProvider> provider_;
  std::string base_;
  std::string path_;
  std::uint64_t size_ = 0;
  ContentDigest digest_;
};

// A file read again at the path the run resolved, its folder opened for
// the read alone: the handle of a run holds no folder open.
class FileInputReread final : public InputReread {
 public:
  FileInputReread(std::string path, std::uint64_t size, ContentDigest digest)
      : path_(std::move(path)), size_(size), digest_(digest) {}

  std::expected<SharedBytes, InputRereadLoss> read_again() const override {
    auto parent = open_parent_resolver(path_);
    // A vanished folder gives Gone, just as a vanished file does, and other failures to open it
    // give Changed.
    if (!parent) {
      return std::unexpected(parent.error().kind == FileResolveErrorKind::Missing
                                 ? InputRereadLoss::Gone
                                 : InputRereadLoss::Changed);
    }
    const ResourceRequest request{ResourceOperation::Read, ResourceClass::Source, path_,
                                  parent->file_name, std::nullopt, kSourceBytesLimit, nullptr};
    return same_bytes_again(parent->opened.resolver->handle(request), size_, digest_);
  }

 private:
  std::string path_;
  std::uint64_t size_ = 0;
  ContentDigest digest_;
};

}  // namespace

std::optional<HostInput> ReaderRunResources::host_input(std::string_view name) {
  // Handed-in tables take precedence over the registry. An entry that has no table does not end
  // the search: the same name is then looked up among the registered resources.
  if (provided_ != nullptr) {
    const auto found = provided_->find(name);
    if (found != provided_->end() && found->second.table) {
      return HostInput{found->second.table, nullptr, found->second.bytes, found->second.digest};
    }
  }
  if (registry_ == nullptr) return std::nullopt;
  std::optional<RegisteredResource> registered = registry_->find_registered_resource(name);
  if (!registered) return std::nullopt;
  // A registered resource without content is still an answer, with size 0 and no digest, and does
  // not fall back to reading.
  const std::uint64_t size = registered->content ? registered->content->size() : 0;
  // The host hands the bytes over whole: their digest is taken once, here.
  std::optional<ContentDigest> digest;
  if (registered->content) digest = digest_bytes(*registered->content);
  return HostInput{nullptr, std::move(registered->content), size, digest};
}

std::expected<void, FileResolveError> ReaderRunResources::locate_input(
    const RunInputDeclaration& input) {
  // Only success or failure is passed on; the location found is dropped, and read_input resolves
  // the path anew.
  auto located = reader_.resources.locate_document(document_location::NamedSource{input.location});
  if (!located) return std::unexpected(std::move(located).error());
  return {};
}

std::expected<InputBytes, FileResolveError> ReaderRunResources::read_input(
    const RunInputDeclaration& input) {
  auto read = open_source_reference(reader_, DataSourceReference{input.location});
  if (!read) return std::unexpected(std::move(read).error());
  std::shared_ptr<const InputReread> again;
  // A reread needs something to compare with, so without content or a digest `again` stays null. A
  // file resolver is preferred and reuses the resolved location, while a provider is asked again
  // with the base path and the declared location. This has to come before the return below, which
  // moves the content away.
  if (read->content != nullptr && read->digest) {
    if (reader_.resolver != nullptr) {
      again = std::make_shared<const FileInputReread>(read->location, read->content->size(),
                                                      *read->digest);
    } else if (reader_.resources.provider() != nullptr) {
      again = std::make_shared<const ProviderInputReread>(reader_.resources.provider(),
                                                          reader_.base_path(), input.location,
                                                          read->content->size(), *read->digest);
    }
  }
  return InputBytes{std::move(read->content), read->digest, std::move(again)};
}

}  // namespace quelt
