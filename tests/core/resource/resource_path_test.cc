/*
 * Covers the text handling of resource paths and the translation of failures between the resource
 * port and the file resolver. Paths are split into a root and a list of components, and joined
 * back from them; the root is empty, a drive such as "C:", or a share such as "//srv/share". A
 * declared path is first judged, then joined to the directory of the document that names it.
 * Failures go from ResourceFailure to a code and message for a host, or to a FileResolveError and
 * back, and several of these mappings merge kinds, so a round trip need not return the original
 * value.
 */
#include "core/resource/resource_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/resource/file_resolve_error.h"
#include "core/resource/resource_port.h"

namespace quelt {
namespace {

// Apart from the spelling of one path, these are the inputs and outcomes of the table for
// check_relative_resource_path. The two functions hold one rule, so a change to it has to reach
// both tables.
TEST(ResourcePath, DeclaredPathCheck) {
  struct Case {
    std::string path;
    ResourcePathVerdict verdict;
  };
  using V = ResourcePathVerdict;
  const std::vector<Case> cases = {
      {"a/b.csv", V::Accepted},
      {"/data/a.csv", V::Accepted},
      {"C:/data/a.csv", V::Accepted},
      {"./a/../b", V::Accepted},
      {"1abc:x", V::Accepted},
      {"a b:c", V::Accepted},
      {":x", V::Accepted},
      {"ab:x/y", V::UriScheme},
      {"file:a", V::UriScheme},
      {"C:x", V::UriScheme},
      {"C:", V::UriScheme},
      {"z:", V::UriScheme},
      {"urn:isbn:1", V::UriScheme},
      {"a+b.c-d:x", V::UriScheme},
      {"ab:x\\y", V::UriScheme},
      {"C:\\data\\a.csv", V::Backslash},
      {"a\\b", V::Backslash},
      {"", V::EmptySegment},
      {"/", V::EmptySegment},
      {"a//b", V::EmptySegment},
      {"a/", V::EmptySegment},
      {"C:/", V::EmptySegment},
      {"//a", V::EmptySegment},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resource_path_verdict(c.path), c.verdict) << c.path;
  }
}

// The base names a document, so the part after its last slash is dropped before joining:
// "/dir/doc.yaml" with "x/../data/dm.csv" becomes "/dir", then "/dir/x", back to "/dir", and ends
// as "/dir/data/dm.csv". A base that ends in a slash is a directory and is kept whole, and one
// without a slash counts as lying in the root. An absolute declared path replaces the base, and
// ".." at the root stays there.
TEST(ResourcePath, JoinsDeclaredPathsToTheBaseDirectory) {
  struct Case {
    std::string base;
    std::string declared;
    // Empty when the declared path is refused, either by the path check or because it holds a NUL
    // byte.
    std::optional<std::string> joined;
  };
  // The row with the NUL byte passes its length of 3 explicitly; built from the bare literal, the
  // string would stop at the NUL and become "a", which is a valid path.
  const std::vector<Case> cases = {
      {"/dir/doc.yaml", "x/../data/dm.csv", "/dir/data/dm.csv"},
      {"/dir/doc.yaml", "/abs.csv", "/abs.csv"},
      {"/doc.yaml", "../../a.csv", "/a.csv"},
      {"/", "spec.yaml", "/spec.yaml"},
      {"/p/", "spec.yaml", "/p/spec.yaml"},
      {"doc.yaml", "a.csv", "/a.csv"},
      {"/dir/doc.yaml", "./a.csv", "/dir/a.csv"},
      {"/dir/doc.yaml", "a\\b.csv", std::nullopt},
      {"/dir/doc.yaml", "a//b.csv", std::nullopt},
      {"/dir/doc.yaml", "file:x", std::nullopt},
      {"/dir/doc.yaml", std::string("a\0b", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join_resource_path(c.base, c.declared), c.joined) << c.base << " + " << c.declared;
  }
}

// Unlike the join, this does not tidy its input: an empty component or ".." gives no result, and
// so does a path without a root. The last component is dropped as the file name, so "/p/" keeps
// "p" because only the empty text after the slash is removed.
TEST(ResourcePath, DirectoryComponents) {
  using Components = std::vector<std::string>;
  // Builds the expected value for paths whose root is the plain "/", which is stored as an empty
  // string.
  const auto at_top = [](Components components) { return ResourcePath{"", std::move(components)}; };
  EXPECT_EQ(directory_components("/a/b/doc.yaml"), at_top({"a", "b"}));
  EXPECT_EQ(directory_components("/doc.yaml"), at_top({}));
  EXPECT_EQ(directory_components("/"), at_top({}));
  EXPECT_EQ(directory_components("/p/"), at_top({"p"}));
  EXPECT_EQ(directory_components("/a//b.yaml"), std::nullopt);
  EXPECT_EQ(directory_components("/a/../b.yaml"), std::nullopt);
  EXPECT_EQ(directory_components("a/b.yaml"), std::nullopt);
  EXPECT_EQ(directory_components("C:/a//b.yaml"), std::nullopt);
  EXPECT_EQ(directory_components("C:/a/../b.yaml"), std::nullopt);
  EXPECT_EQ(directory_components("C:/x.yaml"), (ResourcePath{"C:", {}}));
  EXPECT_EQ(directory_components("//srv/share/d/x.yaml"), (ResourcePath{"//srv/share", {"d"}}));
  EXPECT_EQ(join_path_components(at_top({"a", "b"})), "/a/b");
  // A root without components still gets its slash. For a drive this matters: "C:/" can be split
  // again, whereas "C:" is refused by split_path_components.
  EXPECT_EQ(join_path_components(ResourcePath{}), "/");
  EXPECT_EQ(join_path_components(ResourcePath{"C:", {}}), "C:/");
  EXPECT_EQ(join_path_components(ResourcePath{"//srv/share", {}}), "//srv/share/");
}

// Splitting only cuts the text and does not normalise it, so "C:/a/" keeps an empty last
// component. A share is the exception: its root takes in one slash after the share name, which
// makes "//srv/share" and "//srv/share/" equal. A share needs both a server and a share name, and
// ".", "?" and ".." do not count as such names.
TEST(ResourcePath, SplitsRootsAndComponents) {
  struct Case {
    std::string text;
    std::optional<ResourcePath> split;
  };
  const std::vector<Case> cases = {
      {"/", ResourcePath{"", {}}},
      {"/a/b", ResourcePath{"", {"a", "b"}}},
      {"C:/a/", ResourcePath{"C:", {"a", ""}}},  // empty components are kept
      {"c:/", ResourcePath{"c:", {}}},           // drive letters as written
      {"C:", std::nullopt},
      {"C:x", std::nullopt},
      {"a/b", std::nullopt},
      {"//srv/share", ResourcePath{"//srv/share", {}}},
      {"//srv/share/", ResourcePath{"//srv/share", {}}},
      {"//srv/share/a", ResourcePath{"//srv/share", {"a"}}},
      {"//./pipe", std::nullopt},
      {"//?/C:", std::nullopt},
      {"//server", std::nullopt},
      {"//server/", std::nullopt},
      {"//srv/..", std::nullopt},
  };
  for (const Case& c : cases) {
    // The second argument turns on the recognition of shares; drives are part of the same table
    // and need the colon followed by a slash.
    EXPECT_EQ(split_path_components(c.text, true), c.split) << c.text;
  }
  // Without shares, "//" is the empty root and an empty component.
  EXPECT_EQ(split_path_components("//srv/share", false), (ResourcePath{"", {"", "srv", "share"}}));
  // Guards the three dereferences that follow.
  ASSERT_TRUE(parse_unc_prefix("//srv/share"));
  EXPECT_EQ(parse_unc_prefix("//srv/share")->prefix, "//srv/share");
  EXPECT_EQ(parse_unc_prefix("//srv/share")->rest, "");
  // The rest keeps its leading slash, so it reads as a path below the share, and it is empty when
  // nothing follows the share name.
  EXPECT_EQ(parse_unc_prefix("//srv/share/x")->rest, "/x");
}

// Repeated slashes, "." and a trailing slash are removed, but ".." is kept: if "a" is a symbolic
// link, "/a/../b" need not be the same file as "/b". A relative path is refused, and so is the
// byte 0xFF, which cannot occur in UTF-8.
TEST(ResourcePath, NormalisesOperatingSystemPaths) {
  EXPECT_EQ(parse_resource_path("/a//b/./c/"), "/a/b/c");
  EXPECT_EQ(parse_resource_path("/a/../b"), "/a/../b");         // ".." stays
  EXPECT_EQ(parse_resource_path("//srv/share"), "/srv/share");  // no shares here
  EXPECT_EQ(parse_resource_path("/"), "/");
  EXPECT_EQ(parse_resource_path("relative/x"), std::nullopt);
  EXPECT_EQ(parse_resource_path("/bad\xff"), std::nullopt);
  // Adds the closing slash once; "/" already has it and is returned unchanged.
  EXPECT_EQ(directory_path_text("/a/b"), "/a/b/");
  EXPECT_EQ(directory_path_text("/"), "/");
  EXPECT_EQ(child_path_text("/a/", "x.csv"), "/a/x.csv");
  // The directory has to be in the form that directory_path_text returns; "a" lacks both slashes,
  // so there is no result.
  EXPECT_EQ(child_path_text("a", "x.csv"), std::nullopt);
  // Names differing only in case are two entries; drive letters are drives.
  EXPECT_FALSE(path_text_equal("DM.csv", "dm.csv"));
  EXPECT_TRUE(path_roots_equal("C:", "c:"));
  // Only drive letters ignore case; the server name of a share is compared as written.
  EXPECT_FALSE(path_roots_equal("//SRV/share", "//srv/share"));
}

// Six of the failures share the code "rejected" and its message: a refused declaration, an invalid
// path, a root problem, a path outside the roots, a plain rejection and a limit. A host therefore
// cannot tell these apart, and the size given to limit_of does not show in the text.
TEST(ResourcePort, FailureCodesAndMessages) {
  using P = ResourceFailureKind;
  struct Case {
    ResourceFailure failure;
    const char* code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {ResourceFailure::declared(ResourcePathVerdict::Backslash), "rejected",
       "resolver rejects the request"},
      {ResourceFailure::of(P::InvalidPath), "rejected", "resolver rejects the request"},
      {ResourceFailure::of(P::Root), "rejected", "resolver rejects the request"},
      {ResourceFailure::of(P::OutsideRoots), "rejected", "resolver rejects the request"},
      {ResourceFailure::of(P::Missing), "missing", "resolver reports the resource as missing"},
      {ResourceFailure::of(P::Changed), "changed", "resolver reports the resource as changed"},
      {ResourceFailure::of(P::Cancelled), "cancelled", "resolver reports cancellation"},
      {ResourceFailure::of(P::Rejected), "rejected", "resolver rejects the request"},
      {ResourceFailure::of(P::Publication), "publication",
       "resolver reports a publication failure"},
      {ResourceFailure::of(P::Cleanup), "cleanup", "resolver reports a cleanup failure"},
      {ResourceFailure::entry_of(EntryKind::File), "file",
       "resolver reports a file where a directory is required"},
      {ResourceFailure::entry_of(EntryKind::Directory), "directory",
       "resolver reports a directory"},
      {ResourceFailure::entry_of(EntryKind::SymbolicLink), "symbolic_link",
       "resolver reports a symbolic link"},
      {ResourceFailure::entry_of(EntryKind::Junction), "junction",
       "resolver reports a junction"},
      {ResourceFailure::entry_of(EntryKind::ReparsePoint), "reparse_point",
       "resolver reports a reparse point"},
      {ResourceFailure::entry_of(EntryKind::Other), "other",
       "resolver reports an entry that is not a regular file"},
      {ResourceFailure::of(P::Unreadable), "unreadable",
       "resolver reports the resource as unreadable"},
      {ResourceFailure::limit_of(11), "rejected", "resolver rejects the request"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolver_failure_of(c.failure), (ResolverFailure{c.code, c.message}))
        << static_cast<int>(c.failure.kind);
    // Every code a host may send comes back as the failure that sent it.
    const ResourceFailure parsed = parse_resolver_failure_code(c.code);
    // The shared code is left out because parsing it can only return the plain Rejected failure,
    // not the one that was sent. The string_view makes this a comparison of characters; two bare
    // char pointers would be compared by address.
    if (std::string_view(c.code) != "rejected") {
      EXPECT_EQ(parsed, c.failure) << c.code;
    }
  }
  // Unknown text falls back to Rejected and is not an error of its own. Case matters, and "limit"
  // and "declared" are not codes, although failures can be built with functions of similar names.
  for (const char* code : {"rejected", "Missing", "", "limit", "declared"}) {
    EXPECT_EQ(parse_resolver_failure_code(code), ResourceFailure::of(P::Rejected)) << code;
  }
}

// Kinds that have a direct counterpart are converted without keeping the original. Where the new
// kind says less, as with HostFailure and Resolution, the port failure is stored along with it.
// The entry kinds are merged without such a copy: File, Directory and Other become NotRegular, and
// SymbolicLink, Junction and ReparsePoint become Link. A value outside the enum, such as 42, ends
// up as HostFailure.
TEST(FileResolveError, ConvertsEveryPortFailure) {
  using P = ResourceFailureKind;
  using F = FileResolveErrorKind;
  struct Case {
    ResourceFailure port;
    FileResolveErrorKind kind;
    bool carries_port;
  };
  const std::vector<Case> cases = {
      {ResourceFailure::declared(ResourcePathVerdict::Backslash), F::Resolution, true},
      {ResourceFailure::of(P::InvalidPath), F::InvalidPath, false},
      {ResourceFailure::of(P::Root), F::Root, false},
      {ResourceFailure::of(P::OutsideRoots), F::OutsideRoots, false},
      {ResourceFailure::of(P::Missing), F::Missing, false},
      {ResourceFailure::of(P::Changed), F::Changed, false},
      {ResourceFailure::of(P::Cancelled), F::HostFailure, true},
      {ResourceFailure::of(P::Rejected), F::HostFailure, true},
      {ResourceFailure::of(P::Publication), F::HostFailure, true},
      {ResourceFailure::of(P::Cleanup), F::HostFailure, true},
      {ResourceFailure::entry_of(EntryKind::File), F::NotRegular, false},
      {ResourceFailure::entry_of(EntryKind::Directory), F::NotRegular, false},
      {ResourceFailure::entry_of(EntryKind::Other), F::NotRegular, false},
      {ResourceFailure::entry_of(EntryKind::SymbolicLink), F::Link, false},
      {ResourceFailure::entry_of(EntryKind::Junction), F::Link, false},
      {ResourceFailure::entry_of(EntryKind::ReparsePoint), F::Link, false},
      {ResourceFailure::of(P::Unreadable), F::Unreadable, false},
      {ResourceFailure::limit_of(12), F::HostFailure, true},
      {ResourceFailure::of(static_cast<P>(42)), F::HostFailure, true},
  };
  for (const Case& c : cases) {
    const FileResolveError converted = file_resolve_error_of(c.port);
    EXPECT_EQ(converted.kind, c.kind) << static_cast<int>(c.port.kind);
    EXPECT_EQ(converted.port.has_value(), c.carries_port);
    if (c.carries_port) {
      EXPECT_EQ(*converted.port, c.port);
    }
    // Stays empty even for limit_of(12); that size is reachable only through the stored port
    // failure.
    EXPECT_FALSE(converted.limit.has_value());
  }
  EXPECT_EQ(entry_kind_code(EntryKind::SymbolicLink), "symbolic_link");
  EXPECT_EQ(entry_kind_code(EntryKind::ReparsePoint), "reparse_point");
}

// The way back returns a stored port failure unchanged and otherwise picks one representative.
// NotRegular becomes a Directory entry, so a File entry sent through both conversions comes back
// as Directory; Link likewise becomes SymbolicLink, and Base and Root both become Root. Of the
// limit {"source_bytes", 10, 11} only the actual size, 11, survives.
TEST(FileResolveError, AnswersThroughThePort) {
  using P = ResourceFailureKind;
  using F = FileResolveErrorKind;
  const ResourceFailure cancelled = ResourceFailure::of(P::Cancelled);
  const ResourceFailure declared =
      ResourceFailure::declared(ResourcePathVerdict::UriScheme);
  struct Case {
    FileResolveError failure;
    ResourceFailure port;
  };
  const std::vector<Case> cases = {
      {{F::HostFailure, cancelled, std::nullopt}, cancelled},
      {{F::Resolution, declared, std::nullopt}, declared},
      {FileResolveError::of(F::Missing), ResourceFailure::of(P::Missing)},
      {FileResolveError::of(F::Unreadable), ResourceFailure::of(P::Unreadable)},
      {FileResolveError::of(F::NotRegular), ResourceFailure::entry_of(EntryKind::Directory)},
      {FileResolveError::of(F::Root), ResourceFailure::of(P::Root)},
      {FileResolveError::of(F::Base), ResourceFailure::of(P::Root)},
      {FileResolveError::of(F::InvalidPath), ResourceFailure::of(P::InvalidPath)},
      {FileResolveError::of(F::OutsideRoots), ResourceFailure::of(P::OutsideRoots)},
      {FileResolveError::of(F::Link), ResourceFailure::entry_of(EntryKind::SymbolicLink)},
      {FileResolveError::of(F::Changed), ResourceFailure::of(P::Changed)},
      {FileResolveError::limit_of({"source_bytes", 10, 11}), ResourceFailure::limit_of(11)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resource_failure_of(c.failure), c.port)
        << static_cast<int>(c.failure.kind);
  }
}

}  // namespace
}  // namespace quelt
