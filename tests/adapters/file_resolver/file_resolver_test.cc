#include "adapters/file_resolver/file_resolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/file/content_digest.h"
#include "core/stop_poll/stop_poll.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::TempTree;

std::shared_ptr<FileResolver> resolver_at(const std::string& root) {
  auto opened = open_resolver_root(root, root, {});
  EXPECT_TRUE(opened.has_value());
  return opened ? opened->resolver : nullptr;
}

std::expected<ResourceResponse, ResourceFailure> read(FileResolver& resolver,
                                                          const std::string& base,
                                                          std::string_view path,
                                                          std::optional<std::uint64_t> limit) {
  return resolver.handle(ResourceRequest{ResourceOperation::Read, ResourceClass::Document, base,
                                         path, std::nullopt, limit, nullptr});
}

TEST(ReadBounded, StopsAtTheBudgetWhateverTheFileClaims) {
  // A pipe claims no size at all and keeps producing bytes: the read stops
  // one byte past the budget and leaves the rest unread.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  const std::string flood(100, 'x');
  ASSERT_EQ(::write(write_end.get(), flood.data(), flood.size()), 100);
  auto bounded = read_bounded(read_end.get(), 10);
  ASSERT_FALSE(bounded.has_value());
  EXPECT_EQ(bounded.error(), ResourceFailure::limit_of(11));
  char rest[128];
  EXPECT_EQ(::read(read_end.get(), rest, sizeof rest), 89);

  // Within the budget the whole content is read.
  ASSERT_EQ(::write(write_end.get(), flood.data(), 10), 10);
  write_end = UniqueFd();
  auto whole = read_bounded(read_end.get(), 10);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole, std::string(10, 'x'));
}

TEST(ReadBounded, RefusesAFileThatGrowsPastTheBudgetWhileRead) {
  TempTree tree;
  tree.write("grow.txt", "12345");
  UniqueFd reader(::open(tree.path("grow.txt").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  // The size check passes on the 5 bytes the file holds at first...
  EXPECT_EQ(read_bounded(reader.get(), 65536), std::string("12345"));
  ASSERT_EQ(::lseek(reader.get(), 0, SEEK_SET), 0);
  // ...then the file grows before the read loop runs: the loop stops one
  // byte past the budget instead of trusting the size it was told.
  tree.write("grow.txt", std::string(70000, 'y'));
  auto bounded = read_at_most(reader.get(), 65536, 5);
  ASSERT_FALSE(bounded.has_value());
  EXPECT_EQ(bounded.error(), ResourceFailure::limit_of(65537));
}

// The claimed size is read in place; whatever the file holds beyond it is
// read on, and a file shorter than it claims yields the bytes it holds.
TEST(ReadBounded, ReadsTheWholeFileWhateverSizeItClaimed) {
  struct Case {
    std::uint64_t content;
    std::uint64_t claimed;
    std::uint64_t limit;
  };
  const Case cases[] = {
      {200000, 200000, 200000},  // exactly the budget
      {200000, 5, 1000000},      // more than claimed, over several chunks
      {70000, 65536, 70000},     // more than claimed, up to the budget
      {10, 4096, 4096},          // less than claimed
      {0, 0, 10},                // empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.content << " bytes claimed as " << c.claimed);
    TempTree tree;
    std::string content(c.content, '\0');
    for (std::uint64_t i = 0; i < c.content; ++i) content[i] = static_cast<char>('a' + i % 26);
    tree.write("file.txt", content);
    UniqueFd reader(::open(tree.path("file.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader.valid());
    auto read = read_at_most(reader.get(), c.limit, c.claimed);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, content);
  }
}

// A file that grew past the budget after it claimed its size is refused,
// whatever room the string first read into happens to have.
TEST(ReadBounded, AFileGrownPastTheBudgetIsRefused) {
  for (const std::uint64_t claimed : {std::uint64_t{20}, std::uint64_t{100}, std::uint64_t{70000}}) {
    SCOPED_TRACE(claimed);
    TempTree tree;
    tree.write("file.txt", std::string(claimed + 5, 'x'));
    UniqueFd reader(::open(tree.path("file.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader.valid());
    auto read = read_at_most(reader.get(), claimed, claimed);
    ASSERT_FALSE(read.has_value()) << read->size() << " bytes read within a budget of " << claimed;
  }
}

TEST(FileResolver, ReadsDocumentsUnderTheRoot) {
  TempTree tree;
  tree.write("spec.yaml", "quelt: '1.0'\n");
  tree.write("data/dm.csv", "USUBJID\n01\n");
  auto resolver = resolver_at(tree.root());
  ASSERT_NE(resolver, nullptr);
  const std::string base = tree.path("spec.yaml");

  auto spec = read(*resolver, base, "spec.yaml", 100);
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(*spec->content, "quelt: '1.0'\n");
  EXPECT_EQ(spec->name, tree.path("spec.yaml"));
  EXPECT_EQ(spec->location, spec->name);
  ASSERT_TRUE(spec->identity.has_value());

  auto dm = read(*resolver, base, "./data/../data/dm.csv", std::nullopt);
  ASSERT_TRUE(dm.has_value());
  EXPECT_EQ(*dm->content, "USUBJID\n01\n");
  EXPECT_EQ(dm->name, tree.path("data/dm.csv"));

  auto located =
      resolver->handle(ResourceRequest{ResourceOperation::Locate, ResourceClass::Source, base,
                                       "data/dm.csv", std::nullopt, std::nullopt, nullptr});
  ASSERT_TRUE(located.has_value());
  EXPECT_EQ(located->content, nullptr);
  EXPECT_EQ(located->identity, dm->identity);

  EXPECT_EQ(resolver->resolve_declared_resource(base, "data/x/../dm.csv"),
            tree.path("data/dm.csv"));
}

TEST(FileResolver, RefusesWhatIsNotARegularFileReachedWithoutLinks) {
  TempTree tree;
  tree.write("real/dm.csv", "a\n");
  tree.mkdir("folder");
  tree.symlink(tree.path("real/dm.csv"), "link.csv");
  tree.symlink(tree.path("real"), "linked");
  ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0600), 0);
  auto resolver = resolver_at(tree.root());
  ASSERT_NE(resolver, nullptr);
  const std::string base = tree.path("spec.yaml");

  struct Case {
    std::string path;
    ResourceFailure failure;
  };
  const std::vector<Case> cases = {
      {"link.csv", ResourceFailure::entry_of(EntryKind::SymbolicLink)},
      {"linked/dm.csv", ResourceFailure::entry_of(EntryKind::SymbolicLink)},
      {"folder", ResourceFailure::entry_of(EntryKind::Directory)},
      {"real/dm.csv/x", ResourceFailure::entry_of(EntryKind::File)},
      {"pipe", ResourceFailure::entry_of(EntryKind::Other)},
      {"missing.csv", ResourceFailure::of(ResourceFailureKind::Missing)},
      {"nowhere/missing.csv", ResourceFailure::of(ResourceFailureKind::Missing)},
      {"a\\b.csv", ResourceFailure::declared(ResourcePathVerdict::Backslash)},
      {"a//b.csv", ResourceFailure::declared(ResourcePathVerdict::EmptySegment)},
      {"file:x", ResourceFailure::declared(ResourcePathVerdict::UriScheme)},
      {std::string("a\0b", 3), ResourceFailure::of(ResourceFailureKind::InvalidPath)},
  };
  for (const Case& c : cases) {
    auto response = read(*resolver, base, c.path, 100);
    ASSERT_FALSE(response.has_value()) << c.path;
    EXPECT_EQ(response.error(), c.failure) << c.path;
  }
  // A base that is not an absolute document path.
  EXPECT_EQ(read(*resolver, "spec.yaml", "real/dm.csv", 100).error(),
            ResourceFailure::of(ResourceFailureKind::InvalidPath));
  // Operations of the publication side are not the file system's.
  EXPECT_EQ(resolver
                ->handle(ResourceRequest{ResourceOperation::Stage, ResourceClass::Other, base,
                                         "real/dm.csv", std::nullopt, std::nullopt, nullptr})
                .error(),
            ResourceFailure::of(ResourceFailureKind::Rejected));
}

TEST(FileResolver, ByteLimits) {
  TempTree tree;
  tree.sized("exact.bin", 8388608);
  tree.sized("over.bin", 8388609);
  tree.sized("huge.bin", 10737418241ull);  // sparse: refused before any byte is read
  auto resolver = resolver_at(tree.root());
  ASSERT_NE(resolver, nullptr);
  const std::string base = tree.path("spec.yaml");

  auto exact = read(*resolver, base, "exact.bin", 8388608);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->content->size(), 8388608u);
  EXPECT_EQ(read(*resolver, base, "over.bin", 8388608).error(),
            ResourceFailure::limit_of(8388609));
  EXPECT_EQ(read(*resolver, base, "huge.bin", 10737418240ull).error(),
            ResourceFailure::limit_of(10737418241ull));
  EXPECT_EQ(resolver->open_resolved_source_file(base, "over.bin", 100).error(),
            ResourceFailure::limit_of(8388609));
}

TEST(FileResolver, ReadsPastAZeroClaimedSizeOnlyUpToTheLimit) {
  // Files under /proc claim a size of 0 and still hold content.
  if (!std::filesystem::exists("/proc/self/cmdline")) GTEST_SKIP() << "no /proc";
  auto resolver = resolver_at("/proc/self");
  ASSERT_NE(resolver, nullptr);
  const std::string base = resolver->root_paths().front() + "/";
  auto whole = read(*resolver, base, "cmdline", 4096);
  ASSERT_TRUE(whole.has_value());
  ASSERT_GT(whole->content->size(), 4u);
  EXPECT_EQ(read(*resolver, base, "cmdline", 4).error(), ResourceFailure::limit_of(5));
}

TEST(FileResolver, PathsOutsideTheRootsAreWalkedFromTheTop) {
  TempTree tree;
  tree.write("project/specs/ae.yaml", "a");
  tree.write("project/data/ae.csv", "b");
  auto resolver = resolver_at(tree.path("project/specs"));
  ASSERT_NE(resolver, nullptr);
  const std::string base = tree.path("project/specs/ae.yaml");

  auto outside = read(*resolver, base, "../data/ae.csv", 10);
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(outside->name, tree.path("project/data/ae.csv"));
  auto absolute = read(*resolver, base, tree.path("project/data/ae.csv"), 10);
  ASSERT_TRUE(absolute.has_value());
  EXPECT_EQ(*absolute->content, "b");

  // A single name beside a document must lie under a root.
  EXPECT_EQ(resolver->resolve_and_open_file(tree.path("project/data/x.yaml"), "ae.csv").error(),
            ResourceFailure::of(ResourceFailureKind::OutsideRoots));
  auto opened = resolver->resolve_and_open_file(base, "ae.yaml");
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->handle.valid());
  EXPECT_EQ(opened->name, tree.path("project/specs/ae.yaml"));
  for (const char* name : {"", ".", "..", "a/b", "c:d", "a\\b"}) {
    EXPECT_EQ(resolver->resolve_and_open_file(base, name).error(),
              ResourceFailure::of(ResourceFailureKind::InvalidPath))
        << name;
  }
}

TEST(FileResolver, RegistersTheDirectoryOfEachDocumentReadOnce) {
  TempTree tree;
  tree.write("p/project.yaml", "a");
  tree.write("p/specs/ae.yaml", "b");
  tree.write("p/specs/dm.yaml", "c");
  auto resolver = resolver_at(tree.path("p"));
  ASSERT_NE(resolver, nullptr);
  resolver->register_read_path(tree.path("p/specs/ae.yaml"));
  resolver->register_read_path(tree.path("p/specs/dm.yaml"));
  resolver->register_read_path(tree.path("p/project.yaml"));
  resolver->register_read_path(tree.path("p/gone/x.yaml"));  // silently not a root
  EXPECT_EQ(resolver->root_paths(),
            (std::vector<std::string>{tree.path("p"), tree.path("p/specs")}));
  EXPECT_EQ(resolver->read_paths().size(), 4u);
}

TEST(FileResolver, OpensTheParentOfANamedFile) {
  TempTree tree;
  tree.write("study/spec.yaml", "a");
  tree.symlink(tree.path("study"), "alias");
  tree.write("plain.txt", "x");

  auto opened = open_parent_resolver(tree.path("study/spec.yaml"));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->file_name, "spec.yaml");
  EXPECT_EQ(opened->opened.base, tree.path("study") + "/");

  EXPECT_EQ(open_parent_resolver(tree.path("alias/spec.yaml")).error().kind,
            FileResolveErrorKind::NotRegular);
  EXPECT_EQ(open_parent_resolver(tree.path("plain.txt/spec.yaml")).error().kind,
            FileResolveErrorKind::NotRegular);
  EXPECT_EQ(open_parent_resolver(tree.path("absent/spec.yaml")).error().kind,
            FileResolveErrorKind::Missing);
  EXPECT_EQ(open_parent_resolver("").error().kind, FileResolveErrorKind::InvalidPath);
  EXPECT_EQ(open_parent_resolver(tree.path("study/")).error().kind,
            FileResolveErrorKind::InvalidPath);

  EXPECT_EQ(open_resolver_root(tree.path("absent"), tree.root(), {}).error().kind,
            FileResolveErrorKind::Root);
  EXPECT_EQ(open_resolver_root(tree.root(), tree.path("plain.txt"), {}).error().kind,
            FileResolveErrorKind::Base);
}

TEST(FileResolver, EachRefusalOfAFixtureTreeWithItsText) {
  // A tree with a link, a FIFO, a name differing only in case, and paths
  // that leave the root: what a host would be told for each.
  TempTree tree;
  tree.write("proj/specs/dm.yaml", "spec");
  tree.write("proj/data/dm.csv", "lower");
  tree.write("proj/data/DM.csv", "upper");
  tree.write("proj/data/ae.csv", "ae");
  tree.write("elsewhere/real/lb.csv", "lb");
  tree.symlink(tree.path("elsewhere/real"), "proj/linked");
  ASSERT_EQ(::mkfifo(tree.path("proj/data/fifo.csv").c_str(), 0600), 0);
  auto resolver = resolver_at(tree.path("proj/specs"));
  ASSERT_NE(resolver, nullptr);
  const std::string base = tree.path("proj/specs/dm.yaml");

  struct Case {
    std::string path;
    std::string_view code;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"../linked/lb.csv", "symbolic_link", "resolver reports a symbolic link"},
      {"../data/fifo.csv", "other", "resolver reports an entry that is not a regular file"},
      {"../data/Dm.csv", "missing", "resolver reports the resource as missing"},
      {"../data", "directory", "resolver reports a directory"},
      {"../data/ae.csv/x", "file", "resolver reports a file where a directory is required"},
      {"C:/data/dm.csv", "rejected", "resolver rejects the request"},  // no drives here
      {"../data/a//b.csv", "rejected", "resolver rejects the request"},
  };
  for (const Case& c : cases) {
    auto response = read(*resolver, base, c.path, 100);
    ASSERT_FALSE(response.has_value()) << c.path;
    EXPECT_EQ(resolver_failure_of(response.error()),
              (ResolverFailure{std::string(c.code), std::string(c.message)}))
        << c.path;
  }
  // Two names differing only in case are two files.
  EXPECT_EQ(*read(*resolver, base, "../data/dm.csv", 100)->content, "lower");
  EXPECT_EQ(*read(*resolver, base, "../data/DM.csv", 100)->content, "upper");
  // A link above a root's canonical path does not matter.
  tree.symlink(tree.path("proj"), "alias");
  auto through_alias = resolver_at(tree.path("alias/specs"));
  ASSERT_NE(through_alias, nullptr);
  auto aliased = read(*through_alias, tree.path("alias/specs/dm.yaml"), "dm.yaml", 100);
  ASSERT_TRUE(aliased.has_value());
  EXPECT_EQ(aliased->name, tree.path("proj/specs/dm.yaml"));
}

TEST(FileResolver, NoticesAFileReplacedUnderItsName) {
  TempTree tree;
  tree.write("dm.csv", "first");
  auto resolver = resolver_at(tree.root());
  ASSERT_NE(resolver, nullptr);
  const std::string base = tree.path("spec.yaml");
  auto first = read(*resolver, base, "dm.csv", 100);
  ASSERT_TRUE(first.has_value());

  // Another file moved over the name: a new identity under the same name.
  tree.write("next.csv", "first");
  ASSERT_EQ(::rename(tree.path("next.csv").c_str(), tree.path("dm.csv").c_str()), 0);
  auto second = read(*resolver, base, "dm.csv", 100);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->identity, first->identity);
  // A locate that expects another name is told the resource changed.
  auto located = resolver->handle(ResourceRequest{ResourceOperation::Locate, ResourceClass::Source,
                                                  base, "dm.csv", std::string_view("/elsewhere"),
                                                  std::nullopt, nullptr});
  EXPECT_EQ(located.error(), ResourceFailure::of(ResourceFailureKind::Changed));
}

// The bytes this process has read through read(2) and its kin so far.
std::uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// Sets a file's times an hour back, as an input written well before a run.
void age_file(const std::string& path) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A writer racing the read: the first time the read asks the stop poll,
// the file is written over in place, keeping its size.
class WritingStopPoll final : public StopPoll {
 public:
  explicit WritingStopPoll(std::function<void()> write) : write_(std::move(write)) {}
  bool stop_requested() override {
    if (write_) std::exchange(write_, nullptr)();
    return false;
  }

 private:
  std::function<void()> write_;
};

TEST(FileResolver, ReadsAFileOnceWithTheDigestOfItsBytes) {
  TempTree tree;
  const std::string content(20u << 20, 'x');
  tree.write("lb.csv", content);
  age_file(tree.path("lb.csv"));
  auto resolver = resolver_at(tree.root());
  ASSERT_NE(resolver, nullptr);
  const std::string base = tree.path("spec.yaml");
  const std::uint64_t before = bytes_read_by_process();
  auto read_once = read(*resolver, base, "lb.csv", std::nullopt);
  const std::uint64_t spent = bytes_read_by_process() - before;
  ASSERT_TRUE(read_once.has_value());
  EXPECT_EQ(*read_once->content, content);
  EXPECT_EQ(read_once->digest, digest_bytes(content));
  // Once, not a second time to compare.
  EXPECT_GE(spent, content.size());
  EXPECT_LT(spent, content.size() + content.size() / 2);

  // A file written over while it is read, even keeping its size, is changed:
  // a file at rest by its times, one written just before (whose times may
  // not move within their tick) by a second read.
  for (const bool at_rest : {true, false}) {
    tree.write("lb.csv", content);
    if (at_rest) age_file(tree.path("lb.csv"));
    WritingStopPoll poll([&] {
      std::fstream file(tree.path("lb.csv"), std::ios::in | std::ios::out | std::ios::binary);
      file.write("y", 1);
    });
    const StopPollScope scope(&poll);
    auto raced = read(*resolver, base, "lb.csv", std::nullopt);
    ASSERT_FALSE(raced.has_value()) << at_rest;
    EXPECT_EQ(raced.error(), ResourceFailure::of(ResourceFailureKind::Changed)) << at_rest;
  }
}

// The descriptors of this process open on `path`.
std::size_t descriptors_on(const std::string& path) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored) == path) ++count;
  }
  return count;
}

// A locate keeps the file open for the read that follows, which takes it
// out; what the name holds at the read is what is read, whatever happened
// to the name since the locate.
TEST(FileResolver, AReadAfterALocateReadsWhatTheNameHoldsThen) {
  struct Case {
    const char* name;
    std::function<void(TempTree&)> between;
    std::optional<std::string> content;  // none: the read fails
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](TempTree&) {}, "first"},
      {"another file moved over the name",
       [](TempTree& tree) {
         tree.write("next.csv", "second");
         ASSERT_EQ(::rename(tree.path("next.csv").c_str(), tree.path("lb.csv").c_str()), 0);
       },
       "second"},
      {"the file removed",
       [](TempTree& tree) { ASSERT_EQ(::unlink(tree.path("lb.csv").c_str()), 0); }, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempTree tree;
    tree.write("lb.csv", "first");
    age_file(tree.path("lb.csv"));
    auto resolver = resolver_at(tree.root());
    ASSERT_NE(resolver, nullptr);
    const std::string base = tree.path("spec.yaml");
    auto located = resolver->handle(ResourceRequest{ResourceOperation::Locate,
                                                    ResourceClass::Source, base, "lb.csv",
                                                    std::nullopt, std::nullopt, nullptr});
    ASSERT_TRUE(located.has_value());
    EXPECT_EQ(descriptors_on(tree.path("lb.csv")), 1u);
    test.between(tree);
    auto taken = read(*resolver, base, "lb.csv", std::nullopt);
    EXPECT_EQ(descriptors_on(tree.path("lb.csv")), 0u);
    if (!test.content) {
      EXPECT_FALSE(taken.has_value());
      continue;
    }
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(*taken->content, *test.content);
    EXPECT_EQ(taken->identity == located->identity, *test.content == "first");
  }

  // Past the files held at once, the oldest is closed; every read still
  // finds its file.
  TempTree tree;
  auto resolver = resolver_at(tree.root());
  ASSERT_NE(resolver, nullptr);
  const std::string base = tree.path("spec.yaml");
  for (int file = 0; file < 20; ++file) {
    tree.write("in" + std::to_string(file) + ".csv", std::to_string(file));
    ASSERT_TRUE(resolver
                    ->handle(ResourceRequest{ResourceOperation::Locate, ResourceClass::Source,
                                             base, "in" + std::to_string(file) + ".csv",
                                             std::nullopt, std::nullopt, nullptr})
                    .has_value());
  }
  EXPECT_EQ(descriptors_on(tree.path("in0.csv")), 0u);
  EXPECT_EQ(descriptors_on(tree.path("in19.csv")), 1u);
  for (int file = 0; file < 20; ++file) {
    auto taken = read(*resolver, base, "in" + std::to_string(file) + ".csv", std::nullopt);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(*taken->content, std::to_string(file));
  }
}

TEST(FileResolver, ResolvesProjectFilesWithTheDirectoryTheWalkStartsFrom) {
  TempTree tree;
  tree.write("p/project.yaml", "a");
  tree.write("p/lock/renv.lock", "b");
  auto resolver = resolver_at(tree.path("p"));
  ASSERT_NE(resolver, nullptr);
  auto resolved = resolver->resolve_project_file(tree.path("p/project.yaml"), "lock/renv.lock");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->path, tree.path("p/lock/renv.lock"));
  ASSERT_TRUE(resolved->root_handle.valid());
  EXPECT_EQ(probe_child(resolved->root_handle.get(), "lock")->kind, ProbedKind::Directory);
  EXPECT_EQ(resolved->components, (std::vector<std::string>{"lock", "renv.lock"}));
  EXPECT_EQ(resolver->resolve_project_file(tree.path("p/project.yaml"), "lock/..").error().kind,
            FileResolveErrorKind::InvalidPath);
  EXPECT_EQ(resolver->resolve_project_file("relative.yaml", "x").error().kind,
            FileResolveErrorKind::InvalidPath);
}

TEST(FileResolver, CanonicalTextsAndSharePathsOfDocumentsRead) {
  TempTree tree;
  tree.write("study/spec.yaml", "a");
  tree.symlink(tree.path("study"), "alias");
  EXPECT_EQ(canonical_file_text(tree.path("alias/spec.yaml")), tree.path("study/spec.yaml"));
  EXPECT_EQ(canonical_file_text(tree.path("alias/new.yaml")), tree.path("study/new.yaml"));
  EXPECT_EQ(canonical_file_text(tree.path("absent/x.yaml")).error().kind,
            FileResolveErrorKind::Missing);
  EXPECT_EQ(canonical_file_text("x.yaml").error().kind, FileResolveErrorKind::InvalidPath);
  EXPECT_EQ(canonical_file_text(tree.path("study/")).error().kind,
            FileResolveErrorKind::InvalidPath);
  EXPECT_EQ(canonical_directory_text(tree.path("alias")), tree.path("study") + "/");
  EXPECT_EQ(canonical_directory_text(tree.path("absent")).error().kind,
            FileResolveErrorKind::Missing);

  // A share path is refused as a declared path unless a document was read
  // from exactly that text; shares name nothing on this system.
  auto resolver = resolver_at(tree.path("study"));
  ASSERT_NE(resolver, nullptr);
  const std::string base = tree.path("study/spec.yaml");
  EXPECT_EQ(read(*resolver, base, "//srv/share/x.yaml", 10).error(),
            ResourceFailure::declared(ResourcePathVerdict::EmptySegment));
  resolver->register_read_path("//srv/share/x.yaml");
  EXPECT_EQ(read(*resolver, base, "//srv/share/x.yaml", 10).error(),
            ResourceFailure::of(ResourceFailureKind::Root));
}

}  // namespace
}  // namespace quelt
