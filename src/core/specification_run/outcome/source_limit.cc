/*
 * Turns a limit met while reading sources into a record that names declared inputs, or into
 * nothing when no input can be named for it.
 */
#include "core/specification_run/outcome/source_limit.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/ast/specification.h"
#include "core/specification_run/run_result.h"

namespace quelt {

std::optional<LimitRecord> locate_source_limit(const ingest_failure::SourceLimit& limit,
                                               std::span<const InputDeclaration> inputs) {
  static constexpr std::array<std::string_view, 4> kSourceResources = {"rows", "cells", "columns",
                                                                       "sources"};
  if (std::find(kSourceResources.begin(), kSourceResources.end(), limit.resource) ==
      kSourceResources.end()) {
    return std::nullopt;
  }
  LimitRecord located{limit.resource, limit.limit, limit.actual, {}};
  for (const InputDeclaration& input : inputs) {
    // A limit that names an input matches by name, whatever its resource. One without a name
    // matches every input for "sources" and none for "rows", "cells" or "columns", which leaves
    // the paths empty.
    if (limit.input ? input.name.text == *limit.input : limit.resource == "sources") {
      located.spec_paths.push_back("input." + input.name.text);
    }
  }
  if (located.spec_paths.empty()) return std::nullopt;
  return located;
}

}  // namespace quelt
