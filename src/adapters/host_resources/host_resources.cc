/*
 * Keeps a record of what a provider answered, so that a resource read twice either still holds the
 * same content or fails as changed. A read looks up its request in the record: a known one is read
 * again and compared, a new one is checked against records of the same name or identity and then
 * appended. The provider is called with the record's mutex released, so entries are copied out
 * first and the record is searched again afterwards. Records are appended in order, which lets a
 * count taken earlier mark a prefix to verify or to keep. Document locating goes through the same
 * provider but records nothing.
 */
#include "adapters/host_resources/host_resources.h"

#include <bit>
#include <cstddef>
#include <exception>
#include <mutex>

#include "core/column_table/column_table.h"
#include "core/expression/ascii.h"
#include "core/internal_error.h"
#include "core/resource/resource_path.h"
#include "core/result.h"

namespace quelt {

// A resource read through the provider, as the record keeps it; outside the
// anonymous namespace because HostResources::Record holds it.
struct HostResourceEntry {
  // Absent when the provider gave none or when match_same_file cleared it. Unlike the other
  // fields, it is changed after the entry has been recorded.
  std::optional<FileIdentity> identity;
  SharedBytes content;  // empty, never null, for a table
  std::optional<ContentDigest> digest;  // none for a table
  // Base, path and resource class together are the key of the request; the name is the provider's
  // answer, so several entries with different keys can share one name.
  std::string base;
  std::string path;
  std::string name;
  std::optional<std::string> location;
  std::shared_ptr<const ColumnTable> table;
  ResourceClass resource_class = ResourceClass::Document;
};

namespace {

// One shared empty string stands in for the content of a table, so code that asks an entry for its
// content size needs no null check.
const SharedBytes& no_bytes() {
  static const SharedBytes empty = std::make_shared<const std::string>();
  return empty;
}

// A null pointer counts as empty bytes. This matters when a table is read again: the response has
// null content while its entry holds the shared empty string, and the two must compare equal.
// Telling a table from an empty file is left to same_table.
bool same_bytes(const SharedBytes& a, const SharedBytes& b) {
  if (a == b) return true;
  const std::string_view left = a ? std::string_view(*a) : std::string_view();
  const std::string_view right = b ? std::string_view(*b) : std::string_view();
  return left == right;
}

// Two absent tables are equal by the pointer test, which also saves a cell by cell comparison when
// both sides share one table.
bool same_table(const std::shared_ptr<const ColumnTable>& a,
                const std::shared_ptr<const ColumnTable>& b) {
  return a == b || column_tables_equal(a.get(), b.get());
}

// Where a recorded resource was read from: the provider's location, else the
// path joined to its base, else the provider's name for it.
std::string recorded_location(const HostResourceEntry& entry) {
  // The name is the last resort, used when the path cannot be joined to its base, so this cannot
  // fail and can label an error.
  if (entry.location) return *entry.location;
  return join_resource_path(entry.base, entry.path).value_or(entry.name);
}

// An embedded NUL is refused because the text would end there wherever it is handled as a C
// string.
bool usable_name(std::string_view text) {
  return !text.empty() && text.find('\0') == std::string_view::npos;
}

// A response is used only whole: a usable name and location, and content or
// a table only as the answer to a read.
std::expected<ResourceResponse, ResourceFailure> admit(
    std::expected<ResourceResponse, ResourceFailure> response, ResourceOperation operation) {
  // A failure of the provider passes through unchanged, so callers can still tell Limit or
  // Cancelled from the Rejected given for a malformed response.
  if (!response) return response;
  const bool location_ok = !response->location || usable_name(*response->location);
  const bool payload_ok = operation == ResourceOperation::Read ||
                          (response->content == nullptr && response->table == nullptr);
  if (!usable_name(response->name) || !location_ok || !payload_ok) {
    return port_failure(ResourceFailureKind::Rejected);
  }
  return response;
}

// What a read answers: bytes, or for a source a table standing for empty
// content, never both.
std::expected<void, ResourceFailure> check_read_payload(const ResourceResponse& response,
                                                            ResourceClass resource_class) {
  const bool has_content = response.content != nullptr;
  const bool has_table = response.table != nullptr;
  // Equal flags mean that both payloads are present or both are missing, and either is refused. A
  // table alone is refused too unless a source was asked for.
  if (has_content == has_table || (has_table && resource_class != ResourceClass::Source)) {
    return port_failure(ResourceFailureKind::Rejected);
  }
  return {};
}

// Two missing identities count as the same; one missing and one present do not.
bool same_object(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

// The state shared by reads that may run at the same time. Pointers and references into the
// entries hold only while the mutex is held, since an append can move the whole vector.
struct HostResources::Record {
  std::mutex mutex;
  // Set when an exception leaves a locked scope, where a change may have been left half done.
  // Reads, counts and verification check it and answer Rejected.
  bool poisoned = false;
  std::vector<HostResourceEntry> entries;

  // Holds the mutex; an exception leaving the scope marks the record
  // poisoned.
  class Lock {
   public:
    // The number of exceptions in flight is remembered at entry, so a lock taken while another
    // exception is already unwinding does not poison the record by itself: with one in flight at
    // entry, only a count of two or more at exit does.
    explicit Lock(Record& record)
        : record_(record), lock_(record.mutex), exceptions_(std::uncaught_exceptions()) {}
    ~Lock() {
      // The destructor body runs before the members are destroyed, so the flag is written with the
      // mutex still held. Returning an error value is not an exception and leaves the record
      // usable.
      if (std::uncaught_exceptions() > exceptions_) record_.poisoned = true;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    Record& record_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // The caller must hold the lock and copy what it needs before releasing it, as the result points
  // into the vector.
  HostResourceEntry* find(std::string_view base, std::string_view path,
                          ResourceClass resource_class) {
    for (HostResourceEntry& entry : entries) {
      if (entry.base == base && entry.path == path && entry.resource_class == resource_class) {
        return &entry;
      }
    }
    return nullptr;
  }

  // Returns copies in recording order, so the caller can release the lock and call the provider
  // with them; the first one is the oldest record of that name.
  std::vector<HostResourceEntry> named(std::string_view name) const {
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
// The moves and the destructor are defaulted here, where Record is a complete type. A moved-from
// object has no record left, and the methods that lock the record must not be called on it.
HostResources::HostResources(HostResources&&) noexcept = default;
HostResources& HostResources::operator=(HostResources&&) noexcept = default;
HostResources::~HostResources() = default;

namespace {

// Reads a recorded resource again and checks that it is still the same; a
// new identity of the same resource (the host's files may be replaced by
// equal ones) is taken over by every record of its request.
std::expected<void, ResourceFailure> verify_entry(ResourceProvider& provider,
                                                      HostResources::Record& record,
                                                      const HostResourceEntry& entry) {
  // The recorded size is the limit of the new read, so no more is asked for than an unchanged
  // resource needs. For a recorded 100 bytes, a resource that now has 101 comes back as Limit,
  // which is reported as Changed below. The request views strings of the entry, which must outlive
  // the call.
  ResourceRequest request{
      ResourceOperation::Read,      entry.resource_class,  entry.base, entry.path,
      std::string_view(entry.name), entry.content->size(), nullptr};
  auto response = admit(provider.handle(request), ResourceOperation::Read);
  if (!response) {
    if (response.error().kind == ResourceFailureKind::Limit) {
      return port_failure(ResourceFailureKind::Changed);  // it grew
    }
    return std::unexpected(response.error());
  }
  QUELT_RETURN_IF_ERROR(check_read_payload(*response, entry.resource_class));
  // Content and table are both compared: an empty file replaced by an empty-content table passes
  // the byte test and is caught by the table test.
  if (response->name != entry.name || !same_bytes(response->content, entry.content) ||
      !same_table(response->table, entry.table)) {
    return port_failure(ResourceFailureKind::Changed);
  }
  if (!same_object(response->identity, entry.identity)) {
    // The lock is taken only after the provider has answered. Callers must not hold it already,
    // because std::mutex cannot be locked twice by one thread. An entry whose identity was cleared
    // gets the current one back here.
    HostResources::Record::Lock lock(record);
    for (HostResourceEntry& recorded : record.entries) {
      if (recorded.base == entry.base && recorded.path == entry.path &&
          recorded.resource_class == entry.resource_class) {
        recorded.identity = response->identity;
      }
    }
  }
  return {};
}

std::expected<void, ResourceFailure> verify_entries(
    ResourceProvider& provider, HostResources::Record& record,
    const std::vector<HostResourceEntry>& entries) {
  // Stops at the first entry that fails; entries verified before it may already have taken over a
  // new identity.
  for (const HostResourceEntry& entry : entries) {
    QUELT_RETURN_IF_ERROR(verify_entry(provider, record, entry));
  }
  return {};
}

// The earlier record of a file read now under a name no record carries:
// a record of the same identity that the provider still finds at that
// identity. When every such record has moved on, they must all hold what
// was read now, and lose their identity.
std::expected<std::optional<HostResourceEntry>, ResourceFailure> match_same_file(
    ResourceProvider& provider, HostResources::Record& record, const FileIdentity& identity,
    const SharedBytes& content, const std::shared_ptr<const ColumnTable>& table) {
  // Candidates are copied under the lock and then located without it, since the provider is called
  // once for each.
  std::vector<HostResourceEntry> candidates;
  {
    HostResources::Record::Lock lock(record);
    if (record.poisoned) return port_failure(ResourceFailureKind::Rejected);
    for (const HostResourceEntry& entry : record.entries) {
      if (entry.identity && *entry.identity == identity) candidates.push_back(entry);
    }
  }
  for (const HostResourceEntry& candidate : candidates) {
    ResourceRequest request{ResourceOperation::Locate,
                            candidate.resource_class,
                            candidate.base,
                            candidate.path,
                            std::string_view(candidate.name),
                            std::nullopt,
                            nullptr};
    auto located = admit(provider.handle(request), ResourceOperation::Locate);
    if (!located) {
      // Cancellation ends the whole search. Another failure only means that this candidate is no
      // longer found, and the next one is tried.
      if (located.error().kind == ResourceFailureKind::Cancelled) {
        return std::unexpected(located.error());
      }
      continue;
    }
    // The path still leads to this identity, so the old and the new name reach one file, as two
    // hard links do. The caller then compares the contents.
    if (located->identity && *located->identity == identity) return candidate;
  }
  if (candidates.empty()) return std::nullopt;
  for (const HostResourceEntry& candidate : candidates) {
    if (!same_bytes(candidate.content, content) || !same_table(candidate.table, table)) {
      return port_failure(ResourceFailureKind::Changed);
    }
  }
  // With its identity cleared, an old record is no longer a candidate when that identity turns up
  // in a later read. Returning no match makes the caller treat the present read as a new resource.
  HostResources::Record::Lock lock(record);
  for (HostResourceEntry& entry : record.entries) {
    if (entry.identity && *entry.identity == identity) entry.identity.reset();
  }
  return std::nullopt;
}

}  // namespace

std::expected<HostRead, ResourceFailure> HostResources::read(std::string_view base,
                                                                 std::string_view path,
                                                                 ResourceClass resource_class,
                                                                 std::uint64_t limit) {
  // Copies taken under the lock, so that verification can run after it is released.
  std::optional<HostResourceEntry> cached;
  std::vector<HostResourceEntry> same_name;
  {
    Record::Lock lock(*record_);
    if (record_->poisoned) return port_failure(ResourceFailureKind::Rejected);
    if (const HostResourceEntry* entry = record_->find(base, path, resource_class)) {
      cached = *entry;
      same_name = record_->named(entry->name);
    }
  }
  if (cached) {
    // The limit belongs to the call, not to the record: 500 bytes recorded under a limit of 1000
    // are refused to a later read limited to 100, without asking the provider.
    if (cached->content->size() > limit) {
      return std::unexpected(ResourceFailure::limit_of(cached->content->size()));
    }
    // Not only this entry but all records of its name are read again, because the same resource
    // may have been recorded under other bases, paths or classes.
    QUELT_RETURN_IF_ERROR(verify_entries(*provider_, *record_, same_name));
    return HostRead{cached->content, cached->digest, false, recorded_location(*cached)};
  }

  ResourceRequest request{
      ResourceOperation::Read, resource_class, base, path, std::nullopt, limit, nullptr};
  QUELT_ASSIGN_OR_RETURN(ResourceResponse response,
                         admit(provider_->handle(request), ResourceOperation::Read));
  QUELT_RETURN_IF_ERROR(check_read_payload(response, resource_class));
  // The limit was sent with the request, but the provider's answer is measured again before it is
  // used.
  if (response.content && response.content->size() > limit) {
    return std::unexpected(ResourceFailure::limit_of(response.content->size()));
  }
  if (!response.content) {
    // From here on content is never null, as entries require. A table carries no digest, so one
    // sent along with it is dropped.
    response.content = no_bytes();
    response.digest.reset();
  } else if (!response.digest) {
    // A provider that hands over bytes it holds takes no digest of them.
    response.digest = digest_bytes(*response.content);
  }

  std::optional<HostResourceEntry> earlier;
  std::vector<HostResourceEntry> earlier_named;
  {
    Record::Lock lock(*record_);
    if (record_->poisoned) return port_failure(ResourceFailureKind::Rejected);
    // A record of the same name takes precedence; the search by identity runs only when there is
    // none and the provider gave an identity.
    earlier_named = record_->named(response.name);
    if (!earlier_named.empty()) earlier = earlier_named.front();
  }
  if (!earlier && response.identity) {
    QUELT_ASSIGN_OR_RETURN(earlier, match_same_file(*provider_, *record_, *response.identity,
                                                    response.content, response.table));
  }
  if (earlier) {
    // The same resource reached by another path must still hold what was
    // read the first time.
    if (!same_bytes(earlier->content, response.content) ||
        !same_table(earlier->table, response.table)) {
      return port_failure(ResourceFailureKind::Changed);
    }
    // A record found by identity normally has another name and was just located by
    // match_same_file, so only a match by name needs its records read again.
    if (earlier->name == response.name) {
      QUELT_RETURN_IF_ERROR(verify_entries(*provider_, *record_, earlier_named));
    }
  }

  // Held until the return, so that the second search and the append are one step and a request is
  // not recorded twice. An exception during the append, such as a failed allocation, poisons the
  // record.
  Record::Lock lock(*record_);
  if (record_->poisoned) return port_failure(ResourceFailureKind::Rejected);
  if (const HostResourceEntry* recorded = record_->find(base, path, resource_class)) {
    // Another read recorded it while the provider was answering.
    if (recorded->name != response.name || !same_bytes(recorded->content, response.content) ||
        !same_table(recorded->table, response.table)) {
      return port_failure(ResourceFailureKind::Changed);
    }
    // The read that recorded first wins: its content and digest are handed out, and the flag is
    // false because this call added nothing.
    return HostRead{recorded->content, recorded->digest, false, recorded_location(*recorded)};
  }
  record_->entries.push_back(HostResourceEntry{response.identity, response.content,
                                               response.digest, std::string(base),
                                               std::string(path), response.name, response.location,
                                               response.table, resource_class});
  // The flag is true only if no earlier record matched by name or identity. A known resource
  // reached by a second path is appended too, but reported with false.
  return HostRead{response.content, response.digest, !earlier.has_value(),
                  recorded_location(record_->entries.back())};
}

std::expected<std::string, ResourceFailure> HostResources::resolve_path(
    std::string_view base, std::string_view path, ResourceClass resource_class) {
  ResourceRequest request{
      ResourceOperation::Locate, resource_class, base, path, std::nullopt, std::nullopt, nullptr};
  QUELT_ASSIGN_OR_RETURN(const ResourceResponse response,
                         admit(provider_->handle(request), ResourceOperation::Locate));
  // The provider's own location is preferred. Without one, a path that cannot be joined is an
  // error here, whereas recorded_location falls back to the name.
  if (response.location) return *response.location;
  auto joined = join_resource_path(base, path);
  if (!joined) return port_failure(ResourceFailureKind::Rejected);
  return *joined;
}

std::expected<std::string, ResourceFailure> HostResources::resolve_name(std::string_view base,
                                                                            std::string_view path) {
  ResourceRequest request{ResourceOperation::Resolve,
                          ResourceClass::Other,
                          base,
                          path,
                          std::nullopt,
                          std::nullopt,
                          nullptr};
  QUELT_ASSIGN_OR_RETURN(const ResourceResponse response,
                         admit(provider_->handle(request), ResourceOperation::Resolve));
  // Not empty and free of NUL, since admit has refused other names.
  return response.name;
}

// Null has three causes that the caller cannot tell apart: a poisoned record, a source not
// recorded under exactly this base and path, and a source recorded as bytes.
std::shared_ptr<const ColumnTable> HostResources::recorded_source_table(
    std::string_view base, std::string_view path) const {
  Record::Lock lock(*record_);
  if (record_->poisoned) return nullptr;
  if (const HostResourceEntry* entry = record_->find(base, path, ResourceClass::Source)) {
    return entry->table;
  }
  return nullptr;
}

// The count also serves as a mark: since reads only append, it can be passed later to verify or
// forget_after to mean the entries recorded so far.
std::expected<std::size_t, ResourceFailure> HostResources::recorded_count() const {
  Record::Lock lock(*record_);
  if (record_->poisoned) return port_failure(ResourceFailureKind::Rejected);
  return record_->entries.size();
}

// Keeps recording order and leaves tables out, as they have no bytes to show. Without a class, all
// other entries are listed, and a resource recorded under two paths appears twice.
std::vector<ListedResource> HostResources::list(std::optional<ResourceClass> resource_class) const {
  Record::Lock lock(*record_);
  std::vector<ListedResource> listed;
  for (const HostResourceEntry& entry : record_->entries) {
    if (entry.table) continue;
    if (!resource_class || entry.resource_class == *resource_class) {
      listed.push_back(ListedResource{entry.name, entry.content, entry.digest});
    }
  }
  return listed;
}

// Reads the first `count` entries again in recording order and stops at the first failure, naming
// its location. A count larger than the record is refused with an empty location, as no single
// entry is at fault.
std::expected<void, RecordedResourceFailure> HostResources::verify(std::size_t count) {
  std::vector<HostResourceEntry> entries;
  {
    Record::Lock lock(*record_);
    if (record_->poisoned || record_->entries.size() < count) {
      return std::unexpected(
          RecordedResourceFailure{ResourceFailure::of(ResourceFailureKind::Rejected), ""});
    }
    entries.assign(record_->entries.begin(), record_->entries.begin() + count);
  }
  for (const HostResourceEntry& entry : entries) {
    auto verified = verify_entry(*provider_, *record_, entry);
    if (verified) continue;
    return std::unexpected(RecordedResourceFailure{verified.error(), recorded_location(entry)});
  }
  return {};
}

std::expected<void, RecordedResourceFailure> check_new_host_resources(
    const HostResources& resources) {
  auto count = resources.recorded_count();
  if (!count) return std::unexpected(RecordedResourceFailure{count.error(), ""});
  // Verification runs on a copy, so the identities it takes over do not reach the caller's record.
  // The count was taken before the copy, so entries added in between are not verified.
  HostResources again = resources.snapshot();
  return again.verify(*count);
}

// Drops the newest entries: with five recorded and a count of 3, the last two go. A count at or
// above the size changes nothing.
void HostResources::forget_after(std::size_t count) {
  Record::Lock lock(*record_);
  if (record_->entries.size() > count) {
    record_->entries.erase(record_->entries.begin() + static_cast<std::ptrdiff_t>(count),
                           record_->entries.end());
  }
}

// The copy has its own mutex and entries but shares the provider, the bytes and the tables. Later
// reads through one object are not recorded in the other.
HostResources HostResources::snapshot() const {
  HostResources copy(provider_, base_);
  Record::Lock lock(*record_);
  copy.record_->entries = record_->entries;
  return copy;
}

namespace {

// Needs the forward slash after the colon: "C:/a" qualifies, while "C:a" and "C:\a" do not.
bool is_drive_path(std::string_view text) {
  return text.size() >= 3 && is_ascii_letter(text[0]) && text.substr(1, 2) == ":/";
}

// A referenced document is shown as written beside the document that
// references it.
std::optional<std::string> reference_display(std::string_view base, std::string_view declared) {
  if (declared.starts_with('/') || is_drive_path(declared)) return std::string(declared);
  const std::size_t slash = base.rfind('/');
  // A relative reference needs an absolute base, otherwise there is nothing to show. The slash
  // search comes first so that the cut below has a valid position.
  if (slash == std::string_view::npos || !(base.starts_with('/') || is_drive_path(base))) {
    return std::nullopt;
  }
  // The last component of the base is replaced and nothing is normalised: "/docs/a" with "../b"
  // gives "/docs/../b", and "/a" with "b" gives "/b".
  std::string display(base.substr(0, slash));
  display += '/';
  display += declared;
  return display;
}

}  // namespace

std::expected<LocatedDocument, FileResolveError> HostResources::locate_document(
    const DocumentLocation& location) {
  // Turns a resource failure into the error type of this method, so each branch below can simply
  // return it.
  const auto resolved_with =
      [&](std::string_view base, std::string_view path,
          ResourceClass resource_class) -> std::expected<std::string, FileResolveError> {
    auto resolved = resolve_path(base, path, resource_class);
    if (!resolved) return std::unexpected(file_resolve_error_of(resolved.error()));
    return std::move(*resolved);
  };
  if (const auto* source = std::get_if<document_location::NamedSource>(&location)) {
    QUELT_ASSIGN_OR_RETURN(std::string resolved,
                           resolved_with(base_, source->declared, ResourceClass::Source));
    // A named source is shown as it was declared, not as the path it resolved to.
    return LocatedDocument{std::move(resolved), source->declared};
  }
  if (const auto* plain = std::get_if<document_location::Path>(&location)) {
    QUELT_ASSIGN_OR_RETURN(
        std::string resolved,
        resolved_with(plain->base.value_or(base_), plain->path, ResourceClass::Document));
    // Copied before the next line moves the resolved text away.
    std::string display = resolved;
    return LocatedDocument{std::move(resolved), std::move(display)};
  }
  if (const auto* reference = std::get_if<document_location::Reference>(&location)) {
    // For this kind the written path must pass the path rules before the provider is asked; the
    // verdict itself becomes the error.
    if (reference->kind == 3) {
      const ResourcePathVerdict verdict = resource_path_verdict(reference->path);
      if (verdict != ResourcePathVerdict::Accepted) {
        return std::unexpected(file_resolve_error_of(ResourceFailure::declared(verdict)));
      }
    }
    QUELT_ASSIGN_OR_RETURN(std::string resolved, resolved_with(reference->base, reference->path,
                                                               ResourceClass::Document));
    if (reference->kind != 3 && reference->kind != 4) {
      std::string display = resolved;
      return LocatedDocument{std::move(resolved), std::move(display)};
    }
    // Kinds 3 and 4 are shown as written. This comes after resolving, so a failure to resolve is
    // reported ahead of a display that cannot be built.
    auto display = reference_display(reference->base, reference->path);
    if (!display) return std::unexpected(FileResolveError::of(FileResolveErrorKind::InvalidPath));
    return LocatedDocument{std::move(resolved), std::move(*display)};
  }
  return std::unexpected(FileResolveError::of(FileResolveErrorKind::InvalidPath));
}

namespace {

bool same_column_cells(const TableColumn& left, const TableColumn& right, std::uint64_t rows) {
  // The size test keeps the row index within both columns: a column shorter than the row count
  // makes the tables unequal instead of being read past its end.
  if (left.kind() != right.kind() || left.size() < rows || right.size() < rows) return false;
  for (std::uint64_t row = 0; row < rows; ++row) {
    // Starts as false, so a kind that no case handles compares as unequal.
    bool equal = false;
    switch (left.kind()) {
      case ColumnKind::Str:
        equal = text_cell_at(left.text(), row) == text_cell_at(right.text(), row);
        break;
      case ColumnKind::Int:
        equal = value_cell_at(left.ints(), row) == value_cell_at(right.ints(), row);
        break;
      case ColumnKind::Float: {
        const auto a = value_cell_at(left.floats(), row);
        const auto b = value_cell_at(right.floats(), row);
        // Floats are compared by their bits: a NaN equals a NaN of the same bits, which == would
        // deny, and 0.0 differs from -0.0, which == would call equal. A missing cell equals only
        // another missing cell.
        equal = a.has_value() == b.has_value() &&
                (!a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b));
        break;
      }
      case ColumnKind::Date:
        equal = left.dates()[row] == right.dates()[row];
        break;
      case ColumnKind::DateTime:
        equal = left.datetimes()[row] == right.datetimes()[row];
        break;
    }
    if (!equal) return false;
  }
  return true;
}

}  // namespace

bool column_tables_equal(const ColumnTable* left, const ColumnTable* right) {
  // A missing table equals only another missing one; it is not the same as a table without rows.
  if (left == nullptr || right == nullptr) return left == right;
  // Equal fields give both tables the same number of columns, so one index serves both in the loop
  // below.
  if (left->fields() != right->fields() || left->rows() != right->rows()) return false;
  for (std::uint64_t column = 0; column < left->fields().size(); ++column) {
    if (!same_column_cells(left->column(column), right->column(column), left->rows())) {
      return false;
    }
  }
  return true;
}

}  // namespace quelt
