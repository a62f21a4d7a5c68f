// Where the data file of one declared input lies, for the inputs a prepared
// specification lists (the project scope records each with its declared
// text). An input without a `path`, or whose path does not resolve, has no
// place in that list.
#pragma once

#include <optional>
#include <string>

namespace quelt {

class FileResolver;
class SpecificationSource;

struct InputDeclarationRef {
  std::string name;
  // Carried through unchanged to the result.
  std::string carried;
};

struct ResolvedInputPath {
  std::string name;
  std::string carried;
  std::string path;
  friend bool operator==(const ResolvedInputPath&, const ResolvedInputPath&) = default;
};

// `resolver` is the entry's file resolver when it was prepared through the
// file system; without one the declared path is joined to the directory of
// the document it is relative to.
struct InputPathContext {
  const SpecificationSource& source;
  FileResolver* resolver = nullptr;
};

std::optional<ResolvedInputPath> resolve_input_path(const InputPathContext& context,
                                                    const InputDeclarationRef& input);

}  // namespace quelt
