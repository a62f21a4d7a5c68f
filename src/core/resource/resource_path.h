// Resource path texts: the check of a path as a document declares it, the
// grammar of absolute resource paths (a root, then components), and the
// joining of a declared path to the path of the document that declares it.
// Pure functions over text; nothing here touches the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

// The verdict of the declared-path check; the numbers are the resource
// error kinds the refusals are reported as.
enum class ResourcePathVerdict : std::uint8_t {
  UriScheme = 4,     // a URL scheme, or a drive letter not followed by a separator
  Backslash = 5,     // a backslash anywhere
  EmptySegment = 6,  // an empty "/"-separated segment after the root
  Accepted = 9,
};

// The declared-path spelling check (check_relative_resource_path) as the
// port's verdict.
ResourcePathVerdict resource_path_verdict(std::string_view path);

// Whether a "/"-separated text holds a "." or ".." component. A target the
// engine writes is named by plain names only: such a component could lead
// a write out of the folder the text seems to name.
bool has_dot_component(std::string_view path);

// An absolute resource path: its root, then one text per component. The
// root is empty for a path that begins with "/", a drive letter and ":" for
// a drive path ("C:"), or the share prefix ("//server/share").
struct ResourcePath {
  std::string root;
  std::vector<std::string> components;
  friend bool operator==(const ResourcePath&, const ResourcePath&) = default;
};

// A network share prefix ("//server/share") and what follows it (empty or
// beginning with "/").
struct UncPrefix {
  std::string_view prefix;
  std::string_view rest;
};

// The share prefix of a text that begins with "//": server and share must be
// non-empty and none of ".", "?" and "..", and a "/" must follow the server.
std::optional<UncPrefix> parse_unc_prefix(std::string_view text);

// Splits an absolute '/'-separated text into its root and components (empty
// components kept: "C:/a/" has the components "a" and ""). Nothing for a
// relative text, a drive letter alone or a drive-relative text ("C:x"), and,
// when shares are allowed, for a "//" text whose share prefix does not parse.
std::optional<ResourcePath> split_path_components(std::string_view text, bool allow_share);

// The directory of an absolute document path (shares allowed): the path
// without its last component, every remaining component a name (not empty,
// "." or ".."). A path holding only its root is its own directory.
std::optional<ResourcePath> directory_components(std::string_view document_path);

// The components of an operating-system path: repeated separators collapse,
// "." components and trailing separators disappear, ".." stays; the text
// must be valid UTF-8. Nothing for a path that does not split.
std::optional<ResourcePath> absolute_path_components(std::string_view os_path);

// The root, "/", and the components joined with "/": "/", "C:/" or
// "//server/share/" for a path holding only its root.
std::string join_path_components(const ResourcePath& path);

// The normalised absolute text of an operating-system path.
std::optional<std::string> parse_resource_path(std::string_view os_path);
// As parse_resource_path, ending in "/".
std::optional<std::string> directory_path_text(std::string_view os_path);
// The path of `name` inside the directory `directory`.
std::optional<std::string> child_path_text(std::string_view directory, std::string_view name);

// Whether two path texts (components, or whole paths) name one entry. The
// file systems the engine runs on here tell names apart by letter case, so
// the texts compare byte for byte.
bool path_text_equal(std::string_view left, std::string_view right);

// Whether two roots of resource paths are one: drive letters name drives,
// not entries, and ignore ASCII case ("C:" is "c:"); every other root
// compares as path_text_equal.
bool path_roots_equal(std::string_view left, std::string_view right);

// Joins a declared path to the directory of `base` without a file resolver:
// a declared path beginning with "/" stands alone; "." and empty segments
// are skipped, ".." drops the last segment (and is ignored at the top).
// Nothing when the declared path fails the declared-path check or holds a
// NUL byte.
std::optional<std::string> join_resource_path(std::string_view base, std::string_view declared);

}  // namespace quelt
