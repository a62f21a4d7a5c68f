#include "adapters/host_resources/host_resources.h"

#include <exception>
#include <mutex>

#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {

// A resource read through the provider, as the record keeps it; outside the
// anonymous namespace because HostResources::Record holds it.
struct HostResourceEntry {
  std::optional<FileIdentity> identity;
  SharedBytes content;
  std::string base;
  std::string path;
  std::string name;
  std::optional<std::string> location;
  ResourceClass resource_class = ResourceClass::Document;
};

namespace {

bool same_bytes(const SharedBytes& a, const SharedBytes& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

// Where a recorded resource was read from: the provider's location, else the
// path joined to its base, else the provider's name for it.
std::string recorded_location(const HostResourceEntry& entry) {
  if (entry.location) return *entry.location;
  return join_resource_path(entry.base, entry.path).value_or(entry.name);
}

bool usable_name(std::string_view text) {
  return !text.empty() && text.find('\0') == std::string_view::npos;
}

// A response is used only whole: a name, a usable location when one is
// given, and content exactly when something was read.
std::expected<ResourceResponse, ResourcePortFailure> admit(
    std::expected<ResourceResponse, ResourcePortFailure> response, ResourceOperation operation) {
  if (!response) return response;
  const bool location_ok = !response->location || usable_name(*response->location);
  const bool content_ok = operation == ResourceOperation::Read ? response->content != nullptr
                                                               : response->content == nullptr;
  if (!usable_name(response->name) || !location_ok || !content_ok) {
    return std::unexpected(ResourcePortFailure::of(ResourcePortFailureKind::Rejected));
  }
  return response;
}

}  // namespace

struct HostResources::Record {
  std::mutex mutex;
  bool poisoned = false;
  std::vector<HostResourceEntry> entries;

  // Holds the mutex; an exception leaving the scope marks the record
  // poisoned.
  class Lock {
   public:
    explicit Lock(Record& record)
        : record_(record), lock_(record.mutex), exceptions_(std::uncaught_exceptions()) {}
    ~Lock() {
      if (std::uncaught_exceptions() > exceptions_) record_.poisoned = true;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    Record& record_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  const HostResourceEntry* find(std::string_view base, std::string_view path,
                                ResourceClass resource_class) {
    for (const HostResourceEntry& entry : entries) {
      if (entry.base == base && entry.path == path && entry.resource_class == resource_class) {
        return &entry;
      }
    }
    return nullptr;
  }

  std::vector<HostResourceEntry> named(std::string_view name) {
    std::vector<HostResourceEntry> found;
    for (const HostResourceEntry& entry : entries) {
      if (entry.name == name) found.push_back(entry);
    }
    return found;
  }
};

HostResources::HostResources(std::shared_ptr<ResourceProvider> provider, std::string base)
    : provider_(std::move(provider)), base_(std::move(base)), record_(std::make_unique<Record>()) {
  QUELT_CHECK(provider_ != nullptr, "host resources hold a provider");
}
HostResources::HostResources(HostResources&&) noexcept = default;
HostResources& HostResources::operator=(HostResources&&) noexcept = default;
HostResources::~HostResources() = default;

namespace {

// Reads a recorded resource again and checks that it is still the same.
std::expected<void, ResourcePortFailure> verify_entry(ResourceProvider& provider,
                                                      const HostResourceEntry& entry) {
  const std::uint64_t length = entry.content ? entry.content->size() : 0;
  ResourceRequest request{ResourceOperation::Read,
                          entry.resource_class,
                          entry.base,
                          entry.path,
                          std::string_view(entry.name),
                          length};
  auto response = admit(provider.handle(request), ResourceOperation::Read);
  if (!response) {
    if (response.error().kind == ResourcePortFailureKind::Limit) {
      return port_failure(ResourcePortFailureKind::Changed);  // it grew
    }
    return std::unexpected(response.error());
  }
  if (response->name != entry.name || !same_bytes(response->content, entry.content)) {
    return port_failure(ResourcePortFailureKind::Changed);
  }
  return {};
}

std::expected<void, ResourcePortFailure> verify_entries(
    ResourceProvider& provider, const std::vector<HostResourceEntry>& entries) {
  for (const HostResourceEntry& entry : entries) {
    auto verified = verify_entry(provider, entry);
    if (!verified) return verified;
  }
  return {};
}

}  // namespace

std::expected<HostRead, ResourcePortFailure> HostResources::read(std::string_view base,
                                                                 std::string_view path,
                                                                 ResourceClass resource_class,
                                                                 std::uint64_t limit) {
  std::optional<HostResourceEntry> cached;
  std::vector<HostResourceEntry> same_name;
  {
    Record::Lock lock(*record_);
    if (record_->poisoned) return port_failure(ResourcePortFailureKind::Rejected);
    if (const HostResourceEntry* entry = record_->find(base, path, resource_class)) {
      cached = *entry;
      same_name = record_->named(entry->name);
    }
  }
  if (cached) {
    if (cached->content->size() > limit) {
      return std::unexpected(ResourcePortFailure::limit_of(cached->content->size()));
    }
    QUELT_RETURN_IF_ERROR(verify_entries(*provider_, same_name));
    return HostRead{cached->content, false, recorded_location(*cached)};
  }

  ResourceRequest request{ResourceOperation::Read, resource_class, base, path, std::nullopt, limit};
  QUELT_ASSIGN_OR_RETURN(const ResourceResponse response,
                         admit(provider_->handle(request), ResourceOperation::Read));
  if (response.content->size() > limit) {
    return std::unexpected(ResourcePortFailure::limit_of(response.content->size()));
  }

  std::optional<HostResourceEntry> earlier;
  {
    Record::Lock lock(*record_);
    if (record_->poisoned) return port_failure(ResourcePortFailureKind::Rejected);
    auto named = record_->named(response.name);
    if (!named.empty()) earlier = named.front();
  }
  // The same resource reached by another path must still hold what was
  // read the first time.
  if (earlier && !same_bytes(earlier->content, response.content)) {
    return port_failure(ResourcePortFailureKind::Changed);
  }

  Record::Lock lock(*record_);
  if (record_->poisoned) return port_failure(ResourcePortFailureKind::Rejected);
  if (const HostResourceEntry* recorded = record_->find(base, path, resource_class)) {
    // Another read recorded it while the provider was answering.
    if (recorded->name != response.name || !same_bytes(recorded->content, response.content)) {
      return port_failure(ResourcePortFailureKind::Changed);
    }
    return HostRead{recorded->content, false, recorded_location(*recorded)};
  }
  record_->entries.push_back(HostResourceEntry{response.identity, response.content,
                                               std::string(base), std::string(path), response.name,
                                               response.location, resource_class});
  return HostRead{response.content, !earlier.has_value(),
                  recorded_location(record_->entries.back())};
}

std::expected<std::string, ResourcePortFailure> HostResources::resolve_path(
    std::string_view base, std::string_view path, ResourceClass resource_class) {
  ResourceRequest request{
      ResourceOperation::Locate, resource_class, base, path, std::nullopt, std::nullopt};
  QUELT_ASSIGN_OR_RETURN(const ResourceResponse response,
                         admit(provider_->handle(request), ResourceOperation::Locate));
  if (response.location) return *response.location;
  auto joined = join_resource_path(base, path);
  if (!joined) return port_failure(ResourcePortFailureKind::Rejected);
  return *joined;
}

std::expected<std::size_t, ResourcePortFailure> HostResources::recorded_count() const {
  Record::Lock lock(*record_);
  if (record_->poisoned) return port_failure(ResourcePortFailureKind::Rejected);
  return record_->entries.size();
}

std::vector<ListedResource> HostResources::list(std::optional<ResourceClass> resource_class) const {
  Record::Lock lock(*record_);
  std::vector<ListedResource> listed;
  for (const HostResourceEntry& entry : record_->entries) {
    if (!resource_class || entry.resource_class == *resource_class) {
      listed.push_back(ListedResource{entry.name, entry.content});
    }
  }
  return listed;
}

std::expected<void, RecordedResourceFailure> HostResources::verify(std::size_t count) {
  std::vector<HostResourceEntry> entries;
  {
    Record::Lock lock(*record_);
    if (record_->poisoned || record_->entries.size() < count) {
      return std::unexpected(
          RecordedResourceFailure{ResourcePortFailure::of(ResourcePortFailureKind::Rejected), ""});
    }
    entries.assign(record_->entries.begin(), record_->entries.begin() + count);
  }
  for (const HostResourceEntry& entry : entries) {
    auto verified = verify_entry(*provider_, entry);
    if (verified) continue;
    return std::unexpected(RecordedResourceFailure{verified.error(), recorded_location(entry)});
  }
  return {};
}

}  // namespace quelt
